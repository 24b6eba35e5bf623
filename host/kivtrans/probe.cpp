#include "probe.h"

#include <memory>

#include "picture.h"
#include "render.h"
#include "util.h"

namespace kivtrans {

namespace {

// What the host can see of a file a transition reads: "" when it is a regular file.
std::string FileProblem(const std::string& what, const std::string& path) {
  if (path.empty()) return "it names no " + what;
  if (!IsFile(path)) return "its " + what + " \"" + path + "\" is missing or not a regular file";
  return "";
}

// Why the matte of an alpha-matte transition cannot serve: the library renders a matte it cannot
// decode as all black, a cut at the first frame, and reports success; "" when it decodes.
std::string MatteProblem(const std::string& path) {
  std::string problem = FileProblem("matte", path);
  if (!problem.empty()) return problem;
  Image matte(CreateImage());
  std::u16string wide = Utf16(path);
  if (matte.get() && LoadImageFile(matte.get(), wide.c_str()) && GetImageBits(matte.get())) return "";
  return "its matte \"" + path + "\" cannot be decoded";
}

// The likeliest cause of a failed test frame, by kind.
std::string CauseOf(const TransitionInfo& info) {
  if (info.kind == "merge") {
    std::string problem = FileProblem("merge video", info.filePath);
    if (!problem.empty()) return problem;
    // A merge that draws through a shader beside its video (the video's name and ".frag").
    if (IsFile(info.filePath + ".frag"))
      return "its merge video \"" + info.filePath + "\" cannot be decoded, or its shader \"" + info.filePath +
             ".frag\" cannot run (no GPU, or it does not build)";
    return "its merge video \"" + info.filePath + "\" (or a medium of its layer file) cannot be opened or decoded";
  }
  if (info.kind == "shader")
    return "its shader does not compile or does not run (kivtrans check shows the compiler's message)";
  if (info.kind == "alpha") return "its matte \"" + info.filePath + "\" decodes, yet no frame renders";
  return "it renders neither packed nor planar pictures";
}

}  // namespace

bool RendersTestFrame(IKIVResource* resource, const std::string& kind, int width, int height, double progress) {
  bool rendered = false;
  try {
    Image from = Image::Allocate(width, height), to = Image::Allocate(width, height);
    std::unique_ptr<FrameSource> source =
        OpenDirect(resource, from, to, width, height, false, true, {}, Fit::Stretch, MayUseTheOtherSlot(kind));
    Picture picture(width, height);
    source->RenderAt(progress, picture);
    rendered = true;
  } catch (const Failure&) {
  }
  resource->ReleaseCache();  // the frames rendered next may have another size
  return rendered;
}

std::string WhyNotRendering(IKIVResource* resource, const TransitionInfo& info) {
  if (info.kind == "alpha") {
    std::string problem = MatteProblem(info.filePath);
    if (!problem.empty()) return problem;
  }
  // On a clone, so that the transition itself stays as it was listed: opening a merge
  // transition's video gives it the video's length in place of the catalogue's.
  IVideoTransResource* transition = nullptr;
  IVideoTransResource* copy = nullptr;
  void** out = reinterpret_cast<void**>(&transition);
  if (SUCCEEDED(resource->QueryInterface(IID_IVideoTransResource, out)) && transition) {
    if (FAILED(transition->Clone(&copy))) copy = nullptr;
    transition->Release();
  }
  const bool rendered = RendersTestFrame(copy ? copy : resource, info.kind, kProbeWidth, kProbeHeight, kProbeProgress);
  if (copy) copy->Release();
  if (rendered) return "";
  return "no test frame renders: " + CauseOf(info) + "; the library's log tells more";
}

}  // namespace kivtrans

#include "commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "library.h"
#include "output.h"
#include "render.h"
#include "text_draw.h"
#include "util.h"

namespace kivtrans {

Arguments::Arguments(const std::vector<std::string>& args, const std::vector<std::string>& withValue,
                     const std::vector<std::string>& flags) {
  auto known = [](const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      m_help = true;
    } else if (known(withValue, a)) {
      if (i + 1 >= args.size()) UsageFail(a + " wants a value");
      m_values[a] = args[++i];
    } else if (a.size() > 2 && a.rfind("--", 0) == 0 && a.find('=') != std::string::npos &&
               known(withValue, a.substr(0, a.find('=')))) {
      m_values[a.substr(0, a.find('='))] = a.substr(a.find('=') + 1);
    } else if (known(flags, a)) {
      m_values[a] = "";
    } else if (a.size() > 1 && a[0] == '-') {
      UsageFail("unknown option " + a);
    } else {
      m_positionals.push_back(a);
    }
  }
}

std::string Arguments::Get(const std::string& option, const std::string& fallback) const {
  auto it = m_values.find(option);
  return it == m_values.end() ? fallback : it->second;
}

namespace {

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void NoPositionals(const Arguments& args) {
  if (!args.Positionals().empty()) UsageFail("unexpected argument \"" + args.Positionals().front() + "\"");
}

// The from and to pictures: the given files, else the default pictures of the resource folder.
std::pair<Image, Image> LoadPictures(const Arguments& args, const std::string& folder) {
  std::string from = args.Get("--from", JoinPath(folder, "TrFrom.bmp"));
  std::string to = args.Get("--to", JoinPath(folder, "TrTo.bmp"));
  return {Image::Load(from), Image::Load(to)};
}

// Unique file names from transition names.
class NameMaker {
 public:
  // `name`.ext, else `name`-`kind`.ext, else with a number.
  std::string Make(const std::string& name, const std::string& kind, const std::string& ext) {
    std::string base = Slug(name), candidate = base + ext;
    if (m_used.insert(candidate).second) return candidate;
    base += "-" + kind;
    candidate = base + ext;
    for (int n = 2; !m_used.insert(candidate).second; ++n) candidate = base + "-" + std::to_string(n) + ext;
    return candidate;
  }

 private:
  std::set<std::string> m_used;
};

void RenderAll(FrameSource& source, FrameSink& sink, const std::string& label) {
  ProgressBar bar(label, source.FrameCount());
  Picture picture(source.Width(), source.Height());
  for (int i = 0; i < source.FrameCount(); ++i) {
    StopIfInterrupted();
    source.Render(i, picture);
    sink.Write(picture);
    bar.Update(i + 1);
  }
  sink.Commit();
  bar.Finish();
}

// Releases a resource of the manager at the end of the scope.
struct Held {
  IKIVResource* resource;
  ~Held() { resource->Release(); }
};

// A render command as its arguments give it.
struct RenderRequest {
  bool all = false, sized = false, planar = false, haveAt = false;
  int width = 0, height = 0;
  double at = 0;
  std::string out, fromPath, toPath;
  std::string format;                  // of every file with --all
  OutputKind kind = OutputKind::Mp4;  // of the one output otherwise
};

// The frame source a request asks for: the media stream, or the rendering slots with --size or
// --planar.
std::unique_ptr<FrameSource> SourceFor(const TransitionLibrary& lib, IKIVResource* resource, const TransitionInfo& info,
                                       const RenderRequest& request, const std::pair<Image, Image>& pictures) {
  if (!request.sized && !request.planar) return OpenStream(resource, request.fromPath, request.toPath);
  int w = request.sized ? request.width : pictures.first.Width();
  int h = request.sized ? request.height : pictures.first.Height();
  return OpenDirect(resource, pictures.first, pictures.second, w, h, request.planar);
}

// The options every render takes: the key or --all, the output, the size, the pictures, --at.
RenderRequest ParseRenderOptions(const Arguments& args) {
  RenderRequest request;
  request.all = args.Has("--all");
  if (request.all ? !args.Positionals().empty() : args.Positionals().size() != 1)
    UsageFail(request.all ? "--all takes no KEY" : "render takes one KEY (an identifier or a name; see kivtrans list)");
  if (!args.Has("-o")) UsageFail("render wants an output: -o OUT");
  request.out = args.Get("-o");
  if (args.Has("--size")) {
    request.sized = true;
    ParseSize(args.Get("--size"), &request.width, &request.height);
  }
  request.planar = args.Has("--planar");
  request.fromPath = args.Get("--from");
  request.toPath = args.Get("--to");
  if ((args.Has("--from") && request.fromPath.empty()) || (args.Has("--to") && request.toPath.empty()))
    UsageFail("--from and --to want a picture file");
  if (args.Has("--at")) {
    if (request.all) UsageFail("--at renders one transition; it does not go with --all");
    request.haveAt = true;
    request.at = ParseNumber("--at", args.Get("--at"));
    if (request.at < 0 || request.at > 1) UsageFail("--at wants a progress from 0 (from picture) to 1 (to picture)");
  }
  return request;
}

// What is written: with --all, files of --format in a folder; otherwise what the output's name tells.
void ParseRenderOutput(const Arguments& args, RenderRequest& request) {
  if (request.all) {
    request.format = args.Get("--format", "mp4");
    if (request.format != "mp4" && request.format != "y4m" && request.format != "gif" && request.format != "png")
      UsageFail("--format is mp4, y4m, gif or png, not \"" + request.format + "\"");
    if (IsFile(request.out)) UsageFail("--all writes into a folder; \"" + request.out + "\" is a file");
    return;
  }
  if (args.Has("--format")) UsageFail("--format goes with --all; otherwise the output's name tells the format");
  request.kind = OutputKindOf(request.out);
  if (request.haveAt && request.kind != OutputKind::Still) UsageFail("--at writes one picture: name a .png, .bmp or .jpg");
  if (request.kind == OutputKind::Mp4 && request.sized && (request.width % 2 || request.height % 2))
    UsageFail("H.264 in MP4 takes an even width and height, not " + args.Get("--size") +
              " (a .y4m or PNG frames take any size)");
}

OutputKind OutputKindOfFormat(const std::string& format) {
  return format == "mp4"   ? OutputKind::Mp4
         : format == "y4m" ? OutputKind::Y4m
         : format == "gif" ? OutputKind::Gif
                           : OutputKind::PngFolder;
}

int RenderOne(const TransitionLibrary& lib, const std::string& key, const RenderRequest& request,
              const std::pair<Image, Image>& pictures) {
  IKIVResource* resource = lib.Find(key);
  TransitionInfo info = lib.Describe(resource, 0);
  Held hold{resource};
  std::unique_ptr<FrameSource> source = SourceFor(lib, resource, info, request, pictures);
  if (request.haveAt) {
    Picture picture(source->Width(), source->Height());
    source->RenderAt(request.at, picture);
    SaveStill(picture, request.out);
  } else {
    std::unique_ptr<FrameSink> sink = OpenSink(request.out, request.kind, source->Width(), source->Height(), source->FrameRate());
    RenderAll(*source, *sink, info.name);
  }
  std::printf("wrote %s\n", request.out.c_str());
  return kExitDone;
}

int RenderEvery(const TransitionLibrary& lib, const RenderRequest& request, const std::pair<Image, Image>& pictures) {
  StagedFolder folder(request.out);
  NameMaker names;
  int written = 0;
  for (const TransitionInfo& info : lib.List()) {
    if (!info.loaded) continue;
    IKIVResource* resource = nullptr;
    if (FAILED(lib.Manager()->GetResourceByIndex(info.index, &resource)) || !resource) continue;
    Held hold{resource};
    std::unique_ptr<FrameSource> source = SourceFor(lib, resource, info, request, pictures);
    const std::string name = names.Make(info.name, info.kind, request.format == "png" ? "" : "." + request.format);
    std::unique_ptr<FrameSink> sink = OpenSink(folder.Path(name), OutputKindOfFormat(request.format), source->Width(),
                                               source->Height(), source->FrameRate());
    RenderAll(*source, *sink, info.name);
    ++written;
  }
  folder.Commit();
  std::printf("wrote %d transitions into %s\n", written, request.out.c_str());
  return kExitDone;
}

// The contact sheet: a column group of up to kPerColumn transitions, each a label over five
// frames at kPoints, side by side.
constexpr double kPoints[] = {0.0, 0.25, 0.5, 0.75, 1.0};
constexpr int kFrames = 5;
constexpr int kMargin = 14, kGap = 6, kLabel = 20, kHeader = 22, kPerColumn = 30;
constexpr long kLargestSheet = 16384;
constexpr BYTE kBackground[4] = {0x22, 0x1E, 0x1C, 255};  // B, G, R, A

// A sheet command as its arguments give it, and the sheet as it is drawn.
struct SheetJob {
  std::string out, ext;
  int cw = 160, ch = 90;  // one frame
  std::vector<TransitionInfo> list;
  int n = 0, groups = 0, groupW = 0;
  long width = 0, height = 0;
  Image sheet;
  int failures = 0;

  int GroupX(int group) const { return kMargin + group * (groupW + 2 * kMargin); }
};

SheetJob ParseSheetArguments(const Arguments& args) {
  NoPositionals(args);
  if (!args.Has("-o")) UsageFail("sheet wants an output: -o SHEET.png");
  SheetJob job;
  job.out = args.Get("-o");
  job.ext = Extension(job.out);
  if (job.ext != ".png" && job.ext != ".bmp" && job.ext != ".jpg" && job.ext != ".jpeg")
    UsageFail("the sheet is a .png, .bmp or .jpg picture");
  if (args.Has("--size")) ParseSize(args.Get("--size"), &job.cw, &job.ch);
  return job;
}

void ListLoaded(const TransitionLibrary& lib, SheetJob& job) {
  for (const TransitionInfo& t : lib.List())
    if (t.loaded) job.list.push_back(t);
  if (job.list.empty()) UsageFail("no transitions in " + lib.ResourceFolder());
  job.n = static_cast<int>(job.list.size());
}

// Sizes the sheet for its transitions and fills it with the background.
void LayOutSheet(SheetJob& job) {
  job.groups = (job.n + kPerColumn - 1) / kPerColumn;
  const int rows = std::min(job.n, kPerColumn);
  job.groupW = kFrames * job.cw + (kFrames - 1) * kGap;
  job.width = 2L * kMargin + job.groups * job.groupW + (job.groups - 1) * 2L * kMargin;
  job.height = kMargin + kHeader + static_cast<long>(rows) * (kLabel + job.ch + kGap) + kMargin;
  if (job.width > kLargestSheet || job.height > kLargestSheet)
    UsageFail("the sheet would be larger than 16384 pixels: choose a smaller --size");
  job.sheet = Image::Allocate(static_cast<int>(job.width), static_cast<int>(job.height));
  BYTE* bits = GetImageBits(job.sheet.get());
  for (long i = 0; i < job.width * job.height; ++i)
    for (int c = 0; c < 4; ++c) bits[4 * i + c] = kBackground[c];
}

// The progress of each frame column, over every group.
void DrawHeader(SheetJob& job, TextDrawer& text) {
  for (int g = 0; g < job.groups; ++g)
    for (int c = 0; c < kFrames; ++c) {
      int x = job.GroupX(g) + c * (job.cw + kGap);
      text.Draw(job.sheet.get(), x, kMargin + 13, std::to_string(static_cast<int>(kPoints[c] * 100)) + "%", 0x9A9A9A, job.cw);
    }
}

// Copies `picture` into the sheet with its top-left corner at (x, y) from the sheet's top.
void Paste(SheetJob& job, Picture& picture, int x, int y) {
  HIMAGE frame = picture.AsPacked();
  for (int row = 0; row < job.ch; ++row) {
    // Both pictures are stored bottom row first: picture row `row` from the top.
    const BYTE* src = GetImageBits(frame) + static_cast<ptrdiff_t>(job.ch - 1 - row) * GetImagePitch(frame);
    BYTE* dst = GetImageBits(job.sheet.get()) + static_cast<ptrdiff_t>(job.height - 1 - (y + row)) * GetImagePitch(job.sheet.get());
    std::memcpy(dst + 4 * x, src, static_cast<size_t>(job.cw) * 4);
  }
}

// Transition `i`: its name and kind, then its frames, or a note where it cannot be rendered.
void DrawRow(SheetJob& job, const TransitionLibrary& lib, const std::pair<Image, Image>& pictures, TextDrawer& text,
             TextDrawer& small, int i) {
  const TransitionInfo& info = job.list[static_cast<size_t>(i)];
  const int x0 = job.GroupX(i / kPerColumn);
  const int y0 = kMargin + kHeader + (i % kPerColumn) * (kLabel + job.ch + kGap);
  int drawn = text.Draw(job.sheet.get(), x0, y0 + 14, info.name, 0xEEEEEE, job.groupW);
  small.Draw(job.sheet.get(), x0 + drawn + 8, y0 + 14, info.kind + (info.tag.empty() ? "" : " \u00b7 " + info.tag), 0x8A8A8A,
             job.groupW - drawn - 8);
  IKIVResource* resource = nullptr;
  bool ok = SUCCEEDED(lib.Manager()->GetResourceByIndex(info.index, &resource)) && resource;
  try {
    if (!ok) Fail(kExitFailure, "not found");
    std::unique_ptr<FrameSource> source = OpenDirect(resource, pictures.first, pictures.second, job.cw, job.ch, false, true);
    Picture picture(job.cw, job.ch);
    for (int c = 0; c < kFrames; ++c) {
      source->RenderAt(kPoints[c], picture);
      Paste(job, picture, x0 + c * (job.cw + kGap), y0 + kLabel);
    }
  } catch (const Failure& failure) {
    ++job.failures;
    std::fprintf(stderr, "kivtrans: \"%s\" cannot be rendered: %s\n", info.name.c_str(), failure.message.c_str());
    text.Draw(job.sheet.get(), x0, y0 + kLabel + job.ch / 2, "cannot be rendered", 0x5050E0, job.groupW);
  }
  if (resource) resource->Release();
}

void DrawRows(SheetJob& job, const TransitionLibrary& lib, const std::pair<Image, Image>& pictures, TextDrawer& text,
              TextDrawer& small) {
  ProgressBar bar("sheet", job.n);
  for (int i = 0; i < job.n; ++i) {
    StopIfInterrupted();
    DrawRow(job, lib, pictures, text, small, i);
    bar.Update(i + 1);
  }
  bar.Finish();
}

int SaveSheet(const SheetJob& job, StagedFile& file) {
  std::u16string wide = Utf16(file.TempPath());
  if (!SaveImageFile(job.sheet.get(), wide.c_str(), job.ext == ".png" ? 2 : job.ext == ".bmp" ? 1 : 3, 0))
    Fail(kExitFailure, "cannot write \"" + job.out + "\"");
  file.Commit();
  std::printf("wrote %s (%d transitions)\n", job.out.c_str(), job.n);
  if (job.failures) Fail(kExitFailure, std::to_string(job.failures) + " transition(s) could not be rendered");
  return kExitDone;
}

}  // namespace

int ListCommand(const Arguments& args) {
  NoPositionals(args);
  TransitionLibrary lib(args.Get("--resources", kDefaultResources), 160, 90);
  std::vector<TransitionInfo> list = lib.List();
  if (args.Has("--json")) {
    std::printf("[");
    for (size_t i = 0; i < list.size(); ++i) {
      const TransitionInfo& t = list[i];
      std::printf("%s\n  {\"index\": %d, \"loaded\": %s", i ? "," : "", t.index, t.loaded ? "true" : "false");
      if (t.loaded)
        std::printf(", \"id\": %s, \"name\": %s, \"kind\": %s, \"duration_ms\": %d, \"available\": %s, \"tag\": %s, "
                    "\"file\": %s, \"thumbnail\": %s",
                    JsonText(t.id).c_str(), JsonText(t.name).c_str(), JsonText(t.kind).c_str(), t.durationMs,
                    t.available ? "true" : "false", JsonText(t.tag).c_str(), JsonText(t.filePath).c_str(),
                    JsonText(t.thumbnail).c_str());
      std::printf("}");
    }
    std::printf("%s]\n", list.empty() ? "" : "\n");
    return kExitDone;
  }
  size_t idW = 10, nameW = 4, tagW = 3;
  for (const TransitionInfo& t : list) {
    idW = std::max(idW, t.id.size());
    nameW = std::max(nameW, t.name.size());
    tagW = std::max(tagW, t.tag.size());
  }
  std::printf("%zu transitions in %s\n", list.size(), lib.ResourceFolder().c_str());
  std::printf("%-3s  %-*s  %-*s  %-6s  %6s  %-5s  %-*s  %s\n", "#", static_cast<int>(idW), "identifier",
              static_cast<int>(nameW), "name", "kind", "ms", "avail", static_cast<int>(tagW), "tag", "thumbnail");
  for (const TransitionInfo& t : list) {
    if (!t.loaded) {
      std::printf("%-3d  (an entry whose transition failed to load)\n", t.index);
      continue;
    }
    std::printf("%-3d  %-*s  %-*s  %-6s  %6d  %-5s  %-*s  %s\n", t.index, static_cast<int>(idW), t.id.c_str(),
                static_cast<int>(nameW), t.name.c_str(), t.kind.c_str(), t.durationMs, t.available ? "yes" : "no",
                static_cast<int>(tagW), t.tag.c_str(), t.thumbnail.c_str());
  }
  return kExitDone;
}

int RenderCommand(const Arguments& args) {
  RenderRequest request = ParseRenderOptions(args);
  ParseRenderOutput(args, request);
  TransitionLibrary lib(args.Get("--resources", kDefaultResources), 160, 90);
  // Pictures for the rendering slots: loaded up front, so that a bad file is refused before
  // anything is written.
  std::pair<Image, Image> pictures = LoadPictures(args, lib.ResourceFolder());
  // The size every frame has (the from picture's for a stream): a codec's limit refuses it before
  // any picture is scaled or any stream made.
  if (!request.haveAt)
    CheckFrameSize(request.all ? OutputKindOfFormat(request.format) : request.kind,
                   request.sized ? request.width : pictures.first.Width(),
                   request.sized ? request.height : pictures.first.Height());
  if (request.all) return RenderEvery(lib, request, pictures);
  return RenderOne(lib, args.Positionals().front(), request, pictures);
}

int SheetCommand(const Arguments& args) {
  SheetJob job = ParseSheetArguments(args);
  StagedFile file(job.out);  // refuses an unwritable output before the work starts
  TransitionLibrary lib(args.Get("--resources", kDefaultResources), 80, 60);
  std::pair<Image, Image> pictures = LoadPictures(args, lib.ResourceFolder());
  ListLoaded(lib, job);
  LayOutSheet(job);
  TextDrawer text(13), small(11);
  DrawHeader(job, text);
  DrawRows(job, lib, pictures, text, small);
  return SaveSheet(job, file);
}

int ThumbsCommand(const Arguments& args) {
  NoPositionals(args);
  if (!args.Has("-o")) UsageFail("thumbs wants an output folder: -o DIR");
  int tw = 160, th = 90;
  if (args.Has("--size")) ParseSize(args.Get("--size"), &tw, &th);
  const std::string out = args.Get("-o");
  if (IsFile(out)) UsageFail("\"" + out + "\" is a file, not a folder");
  StagedFolder folder(out);
  TransitionLibrary lib(args.Get("--resources", kDefaultResources), tw, th);
  NameMaker names;
  int written = 0, failures = 0;
  for (const TransitionInfo& info : lib.List()) {
    StopIfInterrupted();
    if (!info.loaded) continue;
    IKIVResource* resource = nullptr;
    if (FAILED(lib.Manager()->GetResourceByIndex(info.index, &resource)) || !resource) continue;
    IThumbnail* thumb = nullptr;
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    const std::string name = names.Make(info.name, info.kind, ".png");
    if (FAILED(resource->GetThumbnail(&thumb)) || !thumb || FAILED(thumb->GetDib(&header, &bits))) {
      ++failures;
      std::fprintf(stderr, "kivtrans: \"%s\" has no thumbnail picture (%s)\n", info.name.c_str(),
                   info.thumbnail.empty() ? "no file" : info.thumbnail.c_str());
    } else {
      std::u16string wide = Utf16(folder.Path(name));
      if (FAILED(thumb->SaveImage(wide.c_str(), 2, 0))) Fail(kExitFailure, "cannot write " + folder.FinalPath(name));
      ++written;
    }
    if (thumb) thumb->Release();
    resource->Release();
  }
  folder.Commit();
  std::printf("wrote %d thumbnails into %s\n", written, out.c_str());
  if (failures) Fail(kExitFailure, std::to_string(failures) + " transition(s) have no thumbnail picture");
  return kExitDone;
}

}  // namespace kivtrans

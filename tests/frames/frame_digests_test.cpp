// The sample pack's plug-in, alpha-matte and blank transitions rendered as a host renders them,
// every frame reduced to a 64-bit digest of its visible bytes and compared with sample_frames.txt.
// The same file holds for the Linux and the Windows build: both give byte-identical frames.
// KIV_WRITE_FRAME_DIGESTS=PATH writes the table instead (after a deliberate change of the pixels).
//
// The shader transitions run on the GPU driver, whose output is the driver's: the Linux build
// writes their frames at build time (KIV_WRITE_SHADER_FRAMES=PATH, into its bin folder), and each
// build compares its own with them: byte-identical where the context is OpenGL ES (EGL on Linux,
// WGL's ES profile on Windows), within one level on a desktop core profile. The merge transitions'
// overlays are encoded at build time by the machine's ffmpeg, so their frames are written the same
// way (KIV_WRITE_MERGE_FRAMES=PATH) rather than kept as digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Ref.h"
#include "common/Portable.h"
#include "kiv/transition.h"
#if defined(_WIN32)
#include "gl_context.h"
#endif

namespace {

std::u16string Wide(const std::string& s) {
  std::u16string out;
  for (char c : s) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::u16string Take(BSTR b) {
  std::u16string s = b ? std::u16string(b, SysStringLen(b)) : std::u16string();
  SysFreeString(b);
  return s;
}

std::string ResourceFolder() {
  const char* folder = std::getenv("KIV_RESOURCES");
  return folder ? folder : "Resources";
}

// FNV-1a over the bytes that show (row padding left out).
struct Digest {
  uint64_t value = 1469598103934665603ull;
  void Add(const BYTE* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
  }
  std::string Hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
  }
};

// A value of every element named `element` in a catalogue file of the pack.
std::set<std::u16string> CatalogueValues(const std::string& file, const char16_t* attribute) {
  std::set<std::u16string> values;
  Ref<IXmlDocument> doc;
  if (FAILED(CreateKIVXml(doc.out())) || !doc) return values;
  if (doc->LoadXmlFile(Wide(ResourceFolder() + "/" + file).c_str()) && doc->FindElement(u"TransInfos") &&
      doc->EnterElement()) {
    for (int i = 0; doc->FindChildElement(u"TransInfo", i); ++i) values.insert(doc->GetChildAttribute(attribute));
  }
  return values;
}

struct Planar {
  std::vector<BYTE> y, u, v;
  YUVImage image{};
  Planar(int width, int height) {
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    y.assign(static_cast<size_t>(width) * height, 0);
    u.assign(static_cast<size_t>(cw) * ch, 0);
    v.assign(static_cast<size_t>(cw) * ch, 0);
    image.planeY = y.data();
    image.planeU = u.data();
    image.planeV = v.data();
    image.width = width;
    image.height = height;
    image.strideY = width;
    image.strideU = image.strideV = cw;
  }
};

class SampleFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    HMODULE library = LoadLibraryW(kivtest::Wide(kivtest::ExecutableFolder() / kivtest::PathOf(KIV_LIBRARY_FILE)).c_str());
    ASSERT_NE(library, nullptr);
    auto create = reinterpret_cast<PFN_CreateTransitionMgrInstance>(GetProcAddress(library, "CreateTransitionMgrInstance"));
    ASSERT_NE(create, nullptr);
    ASSERT_EQ(create(m_manager.out()), S_OK);
    Ref<IXmlDocument> config;
    ASSERT_EQ(CreateKIVXml(config.out()), S_OK);
    config->CreateRootElement(u"KIVTransitionMgr");
    config->SetChildAttribute(u"ResourcePath", Wide(ResourceFolder()).c_str());
    m_manager->InitResourceMgr(config.get());
    m_from = CreateImage();
    m_to = CreateImage();
    ASSERT_TRUE(LoadImageFile(m_from, Wide(ResourceFolder() + "/TrFrom.bmp").c_str()));
    ASSERT_TRUE(LoadImageFile(m_to, Wide(ResourceFolder() + "/TrTo.bmp").c_str()));
  }
  void TearDown() override {
    DestroyImage(m_from);
    DestroyImage(m_to);
  }

  // The digests of one transition: packed and planar at five progress points.
  void Render(IKIVResource* resource, const std::string& key, std::map<std::string, std::string>& table) {
    const int w = GetImageWidth(m_from), h = GetImageHeight(m_from);
    Planar from(w, h), to(w, h);
    ImageToYUV(from.image.planeY, w, from.image.planeU, from.image.strideU, from.image.planeV, from.image.strideV,
               m_from);
    ImageToYUV(to.image.planeY, w, to.image.planeU, to.image.strideU, to.image.planeV, to.image.strideV, m_to);
    for (double position : {0.0, 0.5, 1.0, 1.5, 2.0}) {
      TransParam param{};
      param.totalLen = 2.0;
      param.currentPos = position;
      char at[16];
      std::snprintf(at, sizeof at, "%.2f", position);
      HIMAGE out = CreateImage();
      AllocImage(out, w, h, 32);
      std::memset(GetImageBits(out), 0, static_cast<size_t>(GetImageDataSize(out)));
      HRESULT hr = resource->DoImageTransitions(out, m_from, m_to, &param);
      Digest packed;
      for (int row = 0; row < h; ++row) packed.Add(GetImageBits(out) + static_cast<size_t>(row) * GetImagePitch(out), w * 4u);
      table[key + " packed " + at] = SUCCEEDED(hr) ? packed.Hex() : "failed";
      DestroyImage(out);

      Planar result(w, h);
      hr = resource->DoTransitions(&result.image, &from.image, &to.image, &param);
      Digest planar;
      planar.Add(result.y.data(), result.y.size());
      planar.Add(result.u.data(), result.u.size());
      planar.Add(result.v.data(), result.v.size());
      table[key + " planar " + at] = SUCCEEDED(hr) ? planar.Hex() : "failed";
    }
  }

  Ref<IKIVResourceMgr> m_manager;
  HIMAGE m_from = nullptr;
  HIMAGE m_to = nullptr;
};

// Every fifth pixel of a picture, every fifth row: a small picture with the pack's content.
HIMAGE Subsampled(HIMAGE source, int step) {
  const int w = GetImageWidth(source) / step, h = GetImageHeight(source) / step;
  HIMAGE image = CreateImage();
  AllocImage(image, w, h, 32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memcpy(GetImageBits(image) + static_cast<size_t>(y) * GetImagePitch(image) + x * 4u,
                  GetImageBits(source) + static_cast<size_t>(y * step) * GetImagePitch(source) + x * step * 4u, 4);
  return image;
}

// One frame of the shader table: its name ("Circle Open packed 0.50") and its visible bytes.
using FrameTable = std::map<std::string, std::vector<BYTE>>;

void WriteFrames(const std::string& path, const FrameTable& frames) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& [what, bytes] : frames) out << what << '\n' << bytes.size() << '\n' << std::string(bytes.begin(), bytes.end());
}

FrameTable ReadFrames(const std::string& path) {
  FrameTable frames;
  std::ifstream in(path, std::ios::binary);
  std::string what, size;
  while (std::getline(in, what) && std::getline(in, size)) {
    std::vector<BYTE> bytes(std::stoul(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) break;
    frames[what] = std::move(bytes);
  }
  return frames;
}

// Whether this build's context is OpenGL ES (then its frames are the Linux build's, byte for byte).
bool EsContext() {
#if defined(_WIN32)
  const kiv::gl::DisplayInfo* info = kiv::gl::OpenDisplay(nullptr);
  if (info) std::printf("context: %s\n", info->platform.c_str());
  return info && info->es;
#else
  return true;
#endif
}

// The named transitions at the ends and the middle, packed and planar, on pictures subsampled to
// 128 x 72; returns how many were unavailable here.
int RenderFrames(IKIVResourceMgr* manager, const std::set<std::u16string>& names, HIMAGE source_from,
                 HIMAGE source_to, FrameTable& frames) {
  HIMAGE from = Subsampled(source_from, 5), to = Subsampled(source_to, 5);
  const int w = GetImageWidth(from), h = GetImageHeight(from);
  Planar fromPlanar(w, h), toPlanar(w, h);
  ImageToYUV(fromPlanar.image.planeY, w, fromPlanar.image.planeU, fromPlanar.image.strideU, fromPlanar.image.planeV,
             fromPlanar.image.strideV, from);
  ImageToYUV(toPlanar.image.planeY, w, toPlanar.image.planeU, toPlanar.image.strideU, toPlanar.image.planeV,
             toPlanar.image.strideV, to);
  int unavailable = 0;
  for (const std::u16string& name : names) {
    Ref<IKIVResource> resource;
    EXPECT_EQ(manager->GetResourceByKey(name.c_str(), resource.out(), 0), S_OK) << Narrow(name);
    if (!resource || resource->IsAvailable(1) != 1) {
      ++unavailable;
      continue;
    }
    for (double position : {0.0, 1.0, 2.0}) {
      TransParam param{};
      param.totalLen = 2.0;
      param.currentPos = position;
      char at[16];
      std::snprintf(at, sizeof at, "%.2f", position / 2.0);
      HIMAGE out = CreateImage();
      AllocImage(out, w, h, 32);
      EXPECT_EQ(resource->DoImageTransitions(out, from, to, &param), S_OK) << Narrow(name) << " " << at;
      std::vector<BYTE>& packed = frames[Narrow(name) + " packed " + at];
      for (int row = 0; row < h; ++row) {
        const BYTE* bytes = GetImageBits(out) + static_cast<size_t>(row) * GetImagePitch(out);
        packed.insert(packed.end(), bytes, bytes + w * 4);
      }
      DestroyImage(out);
      Planar result(w, h);
      EXPECT_EQ(resource->DoTransitions(&result.image, &fromPlanar.image, &toPlanar.image, &param), S_OK)
          << Narrow(name) << " " << at;
      std::vector<BYTE>& planar = frames[Narrow(name) + " planar " + at];
      for (const auto* plane : {&result.y, &result.u, &result.v}) planar.insert(planar.end(), plane->begin(), plane->end());
    }
  }
  DestroyImage(from);
  DestroyImage(to);
  return unavailable;
}

// With the variable set (the Linux build, at build time), writes the frames to its path and says
// so; else reads the expected frames from `path` and says nothing.
std::string WriteOrRead(const char* variable, const FrameTable& frames, const char* path, FrameTable& expected) {
  if (const char* write = std::getenv(variable)) {
    WriteFrames(write, frames);
    return "wrote " + std::to_string(frames.size()) + " frames to " + write;
  }
  expected = ReadFrames(path);
  return {};
}

// Each expected frame against this build's, within the tolerance its name is given (in levels).
template <typename Tolerance>
void CompareFrames(const FrameTable& frames, const FrameTable& expected, Tolerance tolerance) {
  EXPECT_EQ(frames.size(), expected.size());
  for (const auto& [what, bytes] : expected) {
    auto found = frames.find(what);
    if (found == frames.end()) {
      ADD_FAILURE() << what << ": not rendered";
      continue;
    }
    ASSERT_EQ(found->second.size(), bytes.size()) << what;
    int largest = 0;
    size_t differing = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const int d = std::abs(int(found->second[i]) - int(bytes[i]));
      largest = std::max(largest, d);
      differing += d != 0;
    }
    EXPECT_LE(largest, tolerance(what)) << what << ": " << differing << " of " << bytes.size() << " bytes differ, by up to " << largest;
  }
}

TEST_F(SampleFrames, ShaderFramesEqualTheLinuxBuilds) {
  FrameTable frames;
  const int unavailable =
      RenderFrames(m_manager.get(), CatalogueValues("ShaderTransConfig.xml", u"TransName"), m_from, m_to, frames);
  FrameTable expected;  // written empty where this machine has no GPU context
  if (const std::string wrote = WriteOrRead("KIV_WRITE_SHADER_FRAMES", frames, KIV_SHADER_FRAMES, expected); !wrote.empty())
    GTEST_SKIP() << wrote;
  if (expected.empty()) GTEST_SKIP() << "the Linux build wrote no shader frames (no GPU context there): " KIV_SHADER_FRAMES;
  if (frames.empty()) GTEST_SKIP() << "no GPU context here: " << unavailable << " shader transitions unavailable";
  const int tolerance = EsContext() ? 0 : 1;
  CompareFrames(frames, expected, [&](const std::string&) { return tolerance; });
}

// The merge transitions: their overlays are decoded by the media component (the same FFmpeg and
// libvpx on both builds), so every type gives the same bytes; only the custom shader of
// "MergeVideoShader" runs on the GPU driver, within one level on a desktop core profile. (On a
// software rasteriser the shipped key runs on the CPU, on both builds alike.)
TEST_F(SampleFrames, MergeFramesEqualTheLinuxBuilds) {
  std::map<std::string, std::u16string> types;  // name -> MergeType
  Ref<IXmlDocument> doc;
  ASSERT_EQ(CreateKIVXml(doc.out()), S_OK);
  if (doc->LoadXmlFile(Wide(ResourceFolder() + "/MergeTransConfig.xml").c_str()) && doc->FindElement(u"TransInfos") &&
      doc->EnterElement()) {
    for (int i = 0; doc->FindChildElement(u"TransInfo", i); ++i) {
      // One text at a time: each call may reuse the buffer of the last.
      const std::string name = Narrow(doc->GetChildAttribute(u"TransName"));
      types[name] = doc->GetChildAttribute(u"MergeType");
    }
  }
  FrameTable frames;
  const int unavailable =
      RenderFrames(m_manager.get(), CatalogueValues("MergeTransConfig.xml", u"TransName"), m_from, m_to, frames);
  FrameTable expected;  // written empty where the pack has no merge transitions
  if (const std::string wrote = WriteOrRead("KIV_WRITE_MERGE_FRAMES", frames, KIV_MERGE_FRAMES, expected); !wrote.empty())
    GTEST_SKIP() << wrote;
  if (expected.empty()) GTEST_SKIP() << "the Linux build wrote no merge frames (no ffmpeg there): " KIV_MERGE_FRAMES;
  ASSERT_FALSE(types.empty()) << "the pack here has no merge transitions";
  EXPECT_EQ(unavailable, 0);
  const bool es = EsContext();
  CompareFrames(frames, expected, [&](const std::string& what) {
    const std::string name = what.substr(0, what.find(what.find(" packed ") != std::string::npos ? " packed " : " planar "));
    return types[name] == u"MergeVideoShader" && !es ? 1 : 0;
  });
}

TEST_F(SampleFrames, EqualTheDigestsOfEveryBuild) {
  const auto plugins = CatalogueValues("CommonTransConfig.xml", u"GUID");
  const auto mattes = CatalogueValues("AlphaTransConfig.xml", u"TransName");
  const auto shaders = CatalogueValues("ShaderTransConfig.xml", u"TransName");
  ASSERT_FALSE(plugins.empty());
  ASSERT_FALSE(mattes.empty());
  std::map<std::string, std::string> table;
  int32_t count = 0;
  ASSERT_EQ(m_manager->GetResourceCount(&count), S_OK);
  for (int32_t i = 0; i < count; ++i) {
    Ref<IKIVResource> resource;
    ASSERT_EQ(m_manager->GetResourceByIndex(i, resource.out()), S_OK);
    std::u16string id = Take([&] { BSTR b = nullptr; resource->GetID(&b); return b; }());
    std::u16string name = Take([&] { BSTR b = nullptr; resource->GetName(&b); return b; }());
    // A plug-in entry whose name a shader takes is the shader's (GPU output is not compared).
    bool plugin = plugins.count(id) && !shaders.count(name);
    if (plugin || mattes.count(name)) Render(resource.get(), Narrow(plugin ? id : name), table);
  }
  Ref<IKIVResource> blank;
  // A key the catalogue lacks hands out a blank transition (the call still reports E_FAIL).
  m_manager->GetResourceByKey(u"{00000000-0000-0000-0000-000000000000}", blank.out(), 1);
  ASSERT_TRUE(blank);
  Render(blank.get(), "blank", table);

  if (const char* write = std::getenv("KIV_WRITE_FRAME_DIGESTS")) {
    std::ofstream out(write, std::ios::binary);
    for (const auto& [what, digest] : table) out << what << ' ' << digest << '\n';
    GTEST_SKIP() << "wrote " << table.size() << " digests to " << write;
  }
  std::ifstream in(KIV_FRAME_DIGESTS, std::ios::binary);
  ASSERT_TRUE(in) << KIV_FRAME_DIGESTS;
  std::map<std::string, std::string> expected;
  std::string line;
  while (std::getline(in, line)) {
    size_t cut = line.rfind(' ');
    if (cut != std::string::npos) expected[line.substr(0, cut)] = line.substr(cut + 1);
  }
  EXPECT_EQ(table.size(), expected.size());
  for (const auto& [what, digest] : expected) {
    auto found = table.find(what);
    if (found == table.end()) {
      ADD_FAILURE() << what << ": not rendered";
    } else {
      EXPECT_EQ(found->second, digest) << what;
    }
  }
}

}  // namespace

// The sample pack's plug-in, alpha-matte and blank transitions rendered as a host renders them,
// every frame reduced to a 64-bit digest of its visible bytes and compared with sample_frames.txt.
// The same file holds for the Linux and the Windows build: both give byte-identical frames.
// KIV_WRITE_FRAME_DIGESTS=PATH writes the table instead (after a deliberate change of the pixels).
#include <gtest/gtest.h>

#include <cstdio>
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

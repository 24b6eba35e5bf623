// Catalogue entries that set their shader's uniforms, on the real effect manager: numbers of every
// kind, pictures for samplers (read once per cache), an unbound sampler black, one shader file
// serving several entries, and the settings kept by the clones that lookups hand out.
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>

#include "TransResourceObj.h"
#include "VideoTransMgrObj.h"
#include "common/LogCapture.h"
#include "common/Pictures.h"
#include "gl_test_util.h"

using namespace gltest;
using kivtest::ImagePtr;
using kivtest::MakeImage;
using kivtest::PixelAt;

namespace {

// A 24-bit BMP of 2 x 2 pixels, given top row first as 0xRRGGBB.
void WriteBmp(const std::filesystem::path& path, const uint32_t (&rgb)[4]) {
  const uint8_t header[54] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,
                              1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0};
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  for (int row : {1, 0}) {  // bottom row first, each padded to 4 bytes
    for (int x = 0; x < 2; ++x) {
      const uint32_t c = rgb[row * 2 + x];
      const char bgr[3] = {static_cast<char>(c & 255), static_cast<char>((c >> 8) & 255), static_cast<char>(c >> 16)};
      out.write(bgr, 3);
    }
    out.write("\0\0", 2);
  }
}

// Pixel 0 shows the numbers, 1 the integer and bool ones, 2 the picture bound to "luma" at its
// bottom-left texel, 3 the sampler nothing binds.
constexpr char kShader[] =
    "uniform float amplitude; // = 1.0\n"
    "uniform vec2 offset; // = vec2(0.5)\n"
    "uniform ivec2 grid;\n"
    "uniform bool flip;\n"
    "uniform sampler2D luma;\n"
    "uniform sampler2D unbound;\n"
    "vec4 transition(vec2 uv) {\n"
    "  if (uv.x < 0.25) return vec4(amplitude / 255.0, offset, 1.0);\n"
    "  if (uv.x < 0.5) return vec4(vec2(grid) / 255.0, flip ? 1.0 : 0.0, 1.0);\n"
    "  if (uv.x < 0.75) return texture2D(luma, vec2(0.25, 0.25));\n"
    "  return texture2D(unbound, uv) + mix(getFromColor(uv), getToColor(uv), progress) * 0.0;\n"
    "}\n";

constexpr char kCatalogue[] = R"xml(<?xml version="1.0" encoding="utf-8"?>
<TransInfos>
  <TransInfo GUID="{A}" TransName="Bound A" FragFileName="bind.glsl">
    <Uniform Name="amplitude" Value="30"/>
    <Uniform Name="offset" Value="vec2(0.2, 0.4)"/>
    <Uniform Name="grid" Value="ivec2(3, 7)"/>
    <Uniform Name="flip" Value="true"/>
    <Uniform Name="luma" File="maps/luma.bmp"/>
  </TransInfo>
  <TransInfo GUID="{B}" TransName="Bound B" FragFileName="bind.glsl">
    <Uniform Name="amplitude" Value="60"/>
    <Uniform Name="luma" File="../Thumbnail/outside.bmp"/>
    <Uniform Name="progress" Value="1"/>
    <Uniform Name="offset" Value="0.2"/>
    <Uniform Name="grid" Value="two"/>
    <Uniform Value="1"/>
    <Uniform Name="flip" Value="1" File="maps/luma.bmp"/>
  </TransInfo>
  <TransInfo GUID="{C}" TransName="Bound C" FragFileName="bind.glsl">
    <Uniform Name="luma" File="maps/missing.png"/>
  </TransInfo>
</TransInfos>
)xml";

// Counts the pictures the library decodes.
int g_loads = 0;
BOOL CountingLoad(HIMAGE image, const WCHAR* path) {
  ++g_loads;
  return kiv::ImageProcSeam().Real().LoadImageFile(image, path);
}

class UniformBindings : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    if (IsSkipped()) return;
    m_folder = Folder() / "bindings";
    std::filesystem::create_directories(m_folder / "Shader" / "maps");
    std::filesystem::create_directories(m_folder / "Thumbnail");
    std::ofstream(m_folder / "Shader" / "bind.glsl") << kShader;
    WriteBmp(m_folder / "Shader" / "maps" / "luma.bmp", {0x0A141E, 0x28323C, 0x46505A, 0x646E78});
    WriteBmp(m_folder / "Thumbnail" / "outside.bmp", {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF});
    std::ofstream(m_folder / "ShaderTransConfig.xml") << kCatalogue;
    m_log = std::make_unique<kivtest::LogCapture>();
    NewObject<CVideoTransMgrObj>().release()->QueryInterface(IID_IVideoTransMgr, m_manager.outVoid());
    ASSERT_TRUE(m_manager);
    m_manager->LoadResources(FromAnsi(m_folder.string()).c_str());
  }

  Ref<IVideoTransResource> Find(const std::u16string& key) {
    Ref<IKIVResource> r;
    m_manager->GetResourceByKey(key.c_str(), r.out(), 0);
    Ref<IVideoTransResource> t;
    if (r) r->QueryInterface(IID_IVideoTransResource, t.outVoid());
    return t;
  }

  // The four pixels of the test row at progress 0.5 (their BGRA values).
  static std::vector<uint32_t> Row(IVideoTransResource* r, int w = 4, int h = 1) {
    ImagePtr out(MakeImage(w, h)), from(MakeImage(w, h, 0xFF808080)), to(MakeImage(w, h, 0xFF404040));
    TransParam p = kivtest::Param(1.0, 2.0);
    EXPECT_EQ(r->DoImageTransitions(out.get(), from.get(), to.get(), &p), S_OK);
    std::vector<uint32_t> row;
    for (int x = 0; x < 4; ++x) row.push_back(PixelAt(out.get(), x * w / 4, 0));
    return row;
  }

  std::filesystem::path m_folder;
  std::unique_ptr<kivtest::LogCapture> m_log;  // from before the load
  Ref<IVideoTransMgr> m_manager;
};

TEST_F(UniformBindings, EntriesSharingAShaderRenderTheirOwnSettingsAndClonesKeepThem) {
  Ref<IVideoTransResource> a = Find(u"{A}"), b = Find(u"{B}");  // clones, as lookups hand out
  ASSERT_TRUE(a && b);
  // A: 30, (0.2, 0.4) -> R 30, G 51, B 102; grid (3, 7), flip; luma's bottom-left texel 0x46505A;
  // the unbound sampler black.
  EXPECT_EQ(Row(a.get()), (std::vector<uint32_t>{0xFF1E3366, 0xFF0307FF, 0xFF46505A, 0xFF000000}));
  // B: 60 and one value for both components of the offset; its refused settings leave the rest
  // unset: grid 0, flip false, luma black.
  EXPECT_EQ(Row(b.get()), (std::vector<uint32_t>{0xFF3C3333, 0xFF000000, 0xFF000000, 0xFF000000}));
  // C sets nothing but its picture: the file's commented defaults hold (1.0, vec2(0.5)).
  EXPECT_EQ(Row(Find(u"{C}").get())[0], 0xFF018080u);

  Ref<IVideoTransResource> again;
  ASSERT_EQ(a->Clone(again.out()), S_OK);
  EXPECT_EQ(Row(again.get(), 8, 2), Row(a.get())) << "a clone of a clone, at another size";

  const std::string xml = m_folder.string() + "/ShaderTransConfig.xml";  // joined as the library joins
  for (const char* refused : {"TransInfo #2: Uniform #2 \"luma\" File [../Thumbnail/outside.bmp] is not a file inside the Shader folder; not set",
                              "TransInfo #2: Uniform #3 \"progress\" is set by the transition itself; not set",
                              "TransInfo #2: Uniform #5 \"grid\" Value \"two\" is no number or vector of 1 to 4 components; not set",
                              "TransInfo #2: Uniform #6 has no Name; not set",
                              "TransInfo #2: Uniform #7 \"flip\" has both Value and File; not set"})
    EXPECT_EQ(m_log->count("[" + xml + "] " + refused), 1u) << refused;
}

TEST_F(UniformBindings, PicturesAreReadOncePerCacheAndAMissingOneIsLoggedOnce) {
  const kiv::ImageProcApi counting = [] {
    kiv::ImageProcApi api = kiv::ImageProcSeam().Real();
    api.LoadImageFile = CountingLoad;
    return api;
  }();
  kiv::ScopedSeam<kiv::ImageProcApi> seam(kiv::ImageProcSeam(), &counting);
  Ref<IVideoTransResource> a = Find(u"{A}"), c = Find(u"{C}");
  ASSERT_TRUE(a && c);
  g_loads = 0;
  for (int frame = 0; frame < 3; ++frame) Row(a.get());
  Row(a.get(), 8, 2);  // a new size: a new effect, the same picture
  EXPECT_EQ(g_loads, 1);
  a->ReleaseCache();
  Row(a.get());
  EXPECT_EQ(g_loads, 2) << "read again after ReleaseCache";

  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(Row(c.get())[2], 0xFF000000u) << "a missing picture samples black";
  Row(c.get(), 8, 2);
  const std::string missing = m_folder.string() + "/Shader/maps/missing.png";
  EXPECT_EQ(m_log->count("cannot read shader picture [" + missing + "]: missing"), 1u);
}

}  // namespace

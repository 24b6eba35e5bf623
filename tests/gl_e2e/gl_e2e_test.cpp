// Shader transitions as a host meets them: dlopen, CreateTransitionMgrInstance, the sample
// resource folder, and frames of every shader transition on packed and planar pictures.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Ref.h"
#include "common/HostSide.h"
#include "kiv/gleffect.h"
#include "kiv/transition.h"

namespace {

using kivtest::Take;
using kivtest::W;

struct Shader {
  std::u16string id, name;
  std::string file;
};

std::vector<Shader> ShaderCatalogue() {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_file(KIV_PACK_DIR "/ShaderTransConfig.xml"));
  std::vector<Shader> list;
  for (pugi::xml_node n : doc.child("TransInfos").children("TransInfo"))
    list.push_back({W(n.attribute("GUID").value()), W(n.attribute("TransName").value()),
                    std::string(KIV_PACK_DIR "/Shader/") + n.attribute("FragFileName").value()});
  return list;
}

HIMAGE Picture(int w, int h, int seed) {
  HIMAGE image = CreateImage();
  AllocImage(image, w, h, 32);
  BYTE* p = GetImageBits(image);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      BYTE* px = p + y * GetImagePitch(image) + x * 4;
      px[0] = static_cast<BYTE>(x * 7 + seed), px[1] = static_cast<BYTE>(y * 5 + seed * 3);
      px[2] = static_cast<BYTE>((x * y + seed) * 3), px[3] = 255;
    }
  return image;
}

std::vector<BYTE> Bytes(HIMAGE image) { return {GetImageBits(image), GetImageBits(image) + GetImageDataSize(image)}; }

int MaxDiff(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  int m = a.size() == b.size() ? 0 : 256;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

TransParam Param(double pos, double len) {
  TransParam p{};
  p.totalLen = len;
  p.currentPos = pos;
  return p;
}

// A planar picture made from a smooth packed one, so that it lies inside the RGB gamut and comes
// back through the RGB conversions unchanged but for rounding.
struct Planes {
  Planes(int w, int h, int seed)
      : Y(static_cast<size_t>(w) * h), U(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2)), V(U.size()) {
    HIMAGE image = CreateImage();
    AllocImage(image, w, h, 32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        BYTE* px = GetImageBits(image) + y * GetImagePitch(image) + x * 4;
        px[0] = static_cast<BYTE>(20 + x / 2 + seed), px[1] = static_cast<BYTE>(30 + y / 2 + seed);
        px[2] = static_cast<BYTE>(200 - x / 2 - seed), px[3] = 255;
      }
    const int cw = (w + 1) / 2;
    ImageToYUV(Y.data(), w, U.data(), cw, V.data(), cw, image);
    DestroyImage(image);
    record = YUVImage{0, 0, Y.data(), U.data(), V.data(), nullptr, w, h, w, cw, cw, 0};
  }
  std::vector<BYTE> Y, U, V;
  YUVImage record;
};

class ShaderEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!EffectManager()) return;  // every test skips
    manager = kivtest::OpenHostManager(kivtest::SampleResourceFolder());
    ASSERT_TRUE(manager);
  }
  static void TearDownTestSuite() { manager.reset(); }
  void SetUp() override {
    if (!manager) GTEST_SKIP() << "no OpenGL ES 3 context through EGL on this machine";
  }

  // The GPU effect manager, made directly (empty where no context can be had).
  static Ref<IGLEffectMgr> EffectManager() {
    Ref<IGLEffectMgr> gl;
    CreateGLEffectMgr(gl.out());
    return gl;
  }

  static Ref<IKIVResource> Find(const std::u16string& key) {
    Ref<IKIVResource> r;
    manager->GetResourceByKey(key.c_str(), r.out(), 0);
    return r;
  }

  // The same shader rendered by the effect manager directly, packed, at one progress.
  static std::vector<BYTE> Direct(const std::string& file, HIMAGE from, HIMAGE to, float t) {
    const int w = GetImageWidth(from), h = GetImageHeight(from);
    Ref<IShaderEffect> e;
    EffectManager()->CreateShaderEffect(w, h, file.c_str(), e.out());
    std::vector<BYTE> out(static_cast<size_t>(w) * h * 4);
    if (!e) return {};
    e->AddImageInput(w, h);
    e->AddImageInput(w, h);
    e->AddFloatParam("global_time", t);
    e->AddFloatParam("current_pos", 2.0f * t);
    e->AddFloatParam("total_len", 2.0f);
    e->Prepare();
    e->SetImageInput(0, GetImageBits(from));
    e->SetImageInput(1, GetImageBits(to));
    e->Render(out.data());
    return out;
  }

  static inline Ref<IKIVResourceMgr> manager;
};

TEST_F(ShaderEndToEnd, EveryShaderTransitionIsListedAndReplacesThePluginOfItsName) {
  std::vector<std::u16string> listed;
  int32_t count = 0;
  manager->GetResourceCount(&count);
  for (int32_t i = 0; i < count; ++i) {
    Ref<IKIVResource> r;
    if (FAILED(manager->GetResourceByIndex(i, r.out())) || !r) continue;
    BSTR id = nullptr;
    r->GetID(&id);
    listed.push_back(Take(id));
  }
  for (const Shader& s : ShaderCatalogue()) EXPECT_NE(std::find(listed.begin(), listed.end(), s.id), listed.end());
  // "Clock Wipe" is a shader transition here: the plug-in transition of that name is not listed.
  EXPECT_EQ(std::find(listed.begin(), listed.end(), u"{A6CE0841-FE28-4755-A6F2-2ADFD464F41E}"), listed.end());
  Ref<IKIVResource> clock = Find(u"Clock Wipe");
  ASSERT_TRUE(clock);
  BSTR id = nullptr;
  clock->GetID(&id);
  EXPECT_EQ(Take(id), u"{99A1C8D5-9FF7-454E-A0FF-487974ADD6BD}");
}

// Packed frames: from at the start, to at the end, and half way exactly what the effect manager
// renders from the same file at progress 0.5 (so progress reaches the shader as "global_time").
TEST_F(ShaderEndToEnd, PackedFramesOfEveryShaderTransition) {
  const int w = 160, h = 90;
  HIMAGE from = Picture(w, h, 1), to = Picture(w, h, 90), out = Picture(w, h, 0);
  for (const Shader& s : ShaderCatalogue()) {
    Ref<IKIVResource> r = Find(s.id);
    ASSERT_TRUE(r);
    TransParam start = Param(0.0, 2.0), end = Param(2.0, 2.0), middle = Param(1.0, 2.0);
    ASSERT_EQ(r->DoImageTransitions(out, from, to, &start), S_OK);
    EXPECT_LE(MaxDiff(Bytes(out), Bytes(from)), 1);
    ASSERT_EQ(r->DoImageTransitions(out, from, to, &end), S_OK);
    EXPECT_LE(MaxDiff(Bytes(out), Bytes(to)), 1);
    ASSERT_EQ(r->DoImageTransitions(out, from, to, &middle), S_OK);
    EXPECT_EQ(Bytes(out), Direct(s.file, from, to, 0.5f));
  }
  DestroyImage(from);
  DestroyImage(to);
  DestroyImage(out);
}

// Planar frames: the pictures go up as planes, are converted on the GPU, and come back planar.
TEST_F(ShaderEndToEnd, PlanarFramesOfEveryShaderTransition) {
  const int w = 161, h = 91;
  Planes from(w, h, 3), to(w, h, 120), out(w, h, 0);
  for (const Shader& s : ShaderCatalogue()) {
    Ref<IKIVResource> r = Find(s.id);
    ASSERT_TRUE(r);
    for (double pos : {0.0, 2.0}) {
      TransParam p = Param(pos, 2.0);
      ASSERT_EQ(r->DoTransitions(&out.record, &from.record, &to.record, &p), S_OK);
      const Planes& want = pos == 0 ? from : to;
      // Planes -> RGB -> planes: within the rounding of the two conversions.
      EXPECT_LE(MaxDiff(out.Y, want.Y), 3) << std::string(s.file) << " at " << pos;
      EXPECT_LE(MaxDiff(out.U, want.U), 3);
      EXPECT_LE(MaxDiff(out.V, want.V), 3);
    }
    TransParam middle = Param(1.0, 2.0);
    ASSERT_EQ(r->DoTransitions(&out.record, &from.record, &to.record, &middle), S_OK);
    EXPECT_GT(MaxDiff(out.Y, from.Y), 8);
    EXPECT_GT(MaxDiff(out.Y, to.Y), 8);
  }
}

// A new output size rebuilds the effect; ReleaseCache drops it and the next frame renders the same
// pixels.
TEST_F(ShaderEndToEnd, SizeChangeAndReleaseCacheRebuildTheEffect) {
  Ref<IKIVResource> r = Find(u"Ripple");
  ASSERT_TRUE(r);
  std::string file;
  for (const Shader& s : ShaderCatalogue())
    if (s.name == u"Ripple") file = s.file;
  TransParam middle = Param(1.0, 2.0);
  for (auto [w, h] : {std::pair{128, 72}, {64, 36}, {64, 36}}) {
    HIMAGE from = Picture(w, h, 5), to = Picture(w, h, 50), out = Picture(w, h, 0);
    ASSERT_EQ(r->DoImageTransitions(out, from, to, &middle), S_OK);
    const std::vector<BYTE> first = Bytes(out);
    EXPECT_EQ(first, Direct(file, from, to, 0.5f)) << w << "x" << h;
    EXPECT_EQ(r->ReleaseCache(), S_OK);
    std::memset(GetImageBits(out), 0, static_cast<size_t>(GetImageDataSize(out)));
    ASSERT_EQ(r->DoImageTransitions(out, from, to, &middle), S_OK);
    EXPECT_EQ(Bytes(out), first);
    DestroyImage(from);
    DestroyImage(to);
    DestroyImage(out);
  }
}

}  // namespace

// Shader transition frames on the real effect manager, against the effect driven by hand: packed
// frames are the effect's own bytes (rendered straight into out), planar frames are those of the
// pictures converted on the CPU (in strips of rows, as whole pictures would give) and match the
// conversion to RGB on the GPU (the effect's planar inputs) within one level, and planar pictures
// that are windows into larger frames render as tight ones.
#include <algorithm>
#include <string>
#include <vector>

#include "TransResourceObj.h"
#include "common/Pictures.h"
#include "gl_test_util.h"
#include "kiv/imageproc.h"

using namespace gltest;

namespace {

const std::string kPack = KIV_PACK_DIR;
// circle_open samples at every pixel's centre; ripple between pixels, so linear filtering shows.
const char* const kShaders[] = {"circle_open.frag", "ripple.frag"};

Ref<IVideoTransResource> ShaderTransition(const std::string& file) {
  TransPluginInfo info{};
  CopyToField(info.name, 66, u"Shader");
  CopyToField(info.guid, 128, u"{shader}");
  CopyToField(info.filePath, 512, FromAnsi(kPack + "/Shader/" + file));
  info.transType = kTransTypeShader;
  auto object = NewObject<CTransResourceObj>(80, 60);
  Ref<IVideoTransResource> r;
  if (object->InitTransRes(TransInfoEntry{info, nullptr}, u"/nonexistent/thumb.bmp"))
    object.release()->QueryInterface(IID_IVideoTransResource, r.outVoid());
  return r;
}

void Fill(std::vector<uint8_t>& plane, unsigned seed) {
  const std::vector<uint8_t> noise = Noise(static_cast<int>(plane.size()), 1, seed);
  std::copy_n(noise.begin(), plane.size(), plane.begin());
}

// Samples of the picture (width x height luma, chroma (width + 1) / 2 x (height + 1) / 2) only.
int PlanarDiff(const YUVImage& a, const YUVImage& b) {
  int m = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane ? (a.width + 1) / 2 : a.width, h = plane ? (a.height + 1) / 2 : a.height;
    const BYTE* pa = plane == 0 ? a.planeY : plane == 1 ? a.planeU : a.planeV;
    const BYTE* pb = plane == 0 ? b.planeY : plane == 1 ? b.planeU : b.planeV;
    const int sa = plane == 0 ? a.strideY : plane == 1 ? a.strideU : a.strideV;
    const int sb = plane == 0 ? b.strideY : plane == 1 ? b.strideU : b.strideV;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) m = std::max(m, std::abs(int(pa[y * sa + x]) - int(pb[y * sb + x])));
  }
  return m;
}

TEST_F(GLTest, PackedShaderFramesAreTheEffectsOwnBytes) {
  const int w = 67, h = 37;
  for (const char* file : kShaders) {
    SCOPED_TRACE(file);
    Ref<IVideoTransResource> r = ShaderTransition(file);
    ASSERT_TRUE(r);
    kivtest::ImagePtr out(kivtest::MakeImage(w, h, 0x5a5a5a5a)), from(kivtest::MakeImage(w, h)),
        to(kivtest::MakeImage(w, h));
    const std::vector<uint8_t> a = Noise(w, h, 1), b = Noise(w, h, 2);
    std::copy(a.begin(), a.end(), GetImageBits(from.get()));
    std::copy(b.begin(), b.end(), GetImageBits(to.get()));

    Ref<IShaderEffect> e = Effect(w, h, kPack + "/Shader/" + file);
    ASSERT_TRUE(e);
    e->AddImageInput(w, h);
    e->AddImageInput(w, h);
    for (const char* p : {"global_time", "current_pos", "total_len"}) e->AddFloatParam(p, 0.0f);
    e->Prepare();
    for (double pos : {0.3, 1.1}) {
      TransParam p = kivtest::Param(pos, 2.0);
      ASSERT_EQ(r->DoImageTransitions(out.get(), from.get(), to.get(), &p), S_OK);
      e->SetFloatParam("global_time", static_cast<float>(pos / 2.0));
      e->SetFloatParam("current_pos", static_cast<float>(pos));
      e->SetFloatParam("total_len", 2.0f);
      e->SetImageInput(0, a.data());
      e->SetImageInput(1, b.data());
      std::vector<uint8_t> expected(a.size());
      ASSERT_EQ(e->Render(expected.data()), S_OK);
      const BYTE* bits = GetImageBits(out.get());
      EXPECT_EQ(std::vector<uint8_t>(bits, bits + expected.size()), expected) << "at " << pos;
    }
  }
}

// The effect's planar inputs (converted to RGB on the GPU) and then ImageToYUV: what planar frames
// were before the resource converted its pictures with YUVToImage.
void GpuConvertedFrame(IShaderEffect* e, const YUVImage& from, const YUVImage& to, float progress, YUVImage* out) {
  e->SetFloatParam("global_time", progress);
  e->SetYUVInput(0, from.planeY, from.planeU, from.planeV);
  e->SetYUVInput(1, to.planeY, to.planeU, to.planeV);
  kivtest::ImagePtr rgb(kivtest::MakeImage(from.width, from.height));
  ASSERT_EQ(e->Render(GetImageBits(rgb.get())), S_OK);
  ImageToYUV(out->planeY, out->strideY, out->planeU, out->strideU, out->planeV, out->strideV, rgb.get());
}

TEST_F(GLTest, PlanarShaderFramesMatchTheConversionOnTheGpuWithinOneLevel) {
  for (const char* file : kShaders)
    for (const auto& [w, h] : {std::pair{64, 36}, std::pair{37, 21}}) {
      SCOPED_TRACE(std::string(file) + " " + std::to_string(w) + "x" + std::to_string(h));
      Ref<IVideoTransResource> r = ShaderTransition(file);
      ASSERT_TRUE(r);
      kivtest::Planar from(w, h), to(w, h), out(w, h), expected(w, h);
      for (auto* plane : {&from.Y, &from.U, &from.V, &to.Y, &to.U, &to.V}) Fill(*plane, unsigned(plane->size() + w));
      Ref<IShaderEffect> e = Effect(w, h, kPack + "/Shader/" + file);
      ASSERT_TRUE(e);
      ASSERT_EQ(e->AddYUVInput(w, h), 0);
      ASSERT_EQ(e->AddYUVInput(w, h), 1);
      e->AddFloatParam("global_time", 0.0f);
      e->Prepare();
      for (double pos : {0.0, 0.7, 2.0}) {
        TransParam p = kivtest::Param(pos, 2.0);
        ASSERT_EQ(r->DoTransitions(out.get(), from.get(), to.get(), &p), S_OK);
        GpuConvertedFrame(e.get(), from.record, to.record, static_cast<float>(pos / 2.0), expected.get());
        EXPECT_LE(PlanarDiff(out.record, expected.record), 1) << "at " << pos;
      }
    }
}

// The planar frame in strips of rows against whole pictures: from and to converted with
// YUVToImage, rendered by the effect in one piece and converted back with ImageToYUV. Byte for
// byte, at heights of whole strips, with a shorter last strip, and under one strip.
TEST_F(GLTest, PlanarShaderFramesInStripsGiveTheWholePicturesBytes) {
  for (const char* file : kShaders)
    for (const auto& [w, h] : {std::pair{40, 128}, std::pair{67, 151}, std::pair{37, 21}}) {
      SCOPED_TRACE(std::string(file) + " " + std::to_string(w) + "x" + std::to_string(h));
      Ref<IVideoTransResource> r = ShaderTransition(file);
      ASSERT_TRUE(r);
      kivtest::Planar from(w, h), to(w, h), out(w, h), expected(w, h);
      for (auto* plane : {&from.Y, &from.U, &from.V, &to.Y, &to.U, &to.V}) Fill(*plane, unsigned(plane->size() + h));
      Ref<IShaderEffect> e = Effect(w, h, kPack + "/Shader/" + file);
      ASSERT_TRUE(e);
      e->AddImageInput(w, h);
      e->AddImageInput(w, h);
      e->AddFloatParam("global_time", 0.0f);
      e->Prepare();
      kivtest::ImagePtr a(kivtest::MakeImage(w, h)), b(kivtest::MakeImage(w, h)), rgb(kivtest::MakeImage(w, h));
      const YUVImage& f = from.record;
      const YUVImage& t = to.record;
      ASSERT_TRUE(YUVToImage(a.get(), f.planeY, f.strideY, f.planeU, f.strideU, f.planeV, f.strideV));
      ASSERT_TRUE(YUVToImage(b.get(), t.planeY, t.strideY, t.planeU, t.strideU, t.planeV, t.strideV));
      for (double pos : {0.0, 0.7, 1.3}) {
        TransParam p = kivtest::Param(pos, 2.0);
        ASSERT_EQ(r->DoTransitions(out.get(), from.get(), to.get(), &p), S_OK);
        e->SetFloatParam("global_time", static_cast<float>(pos / 2.0));
        e->SetImageInput(0, GetImageBits(a.get()));
        e->SetImageInput(1, GetImageBits(b.get()));
        ASSERT_EQ(e->Render(GetImageBits(rgb.get())), S_OK);
        YUVImage& x = expected.record;
        ImageToYUV(x.planeY, x.strideY, x.planeU, x.strideU, x.planeV, x.strideV, rgb.get());
        EXPECT_EQ(PlanarDiff(out.record, expected.record), 0) << "at " << pos;
      }
    }
}

TEST_F(GLTest, PlanarShaderFramesOfWindowsIntoLargerFramesRenderAsTightPictures) {
  const int w = 37, h = 21;
  Ref<IVideoTransResource> r = ShaderTransition("ripple.frag");
  ASSERT_TRUE(r);
  kivtest::Planar from(w, h), to(w, h), tight(w, h);
  kivtest::Planar wideFrom(w, h, 0, 0, 0, 9), wideTo(w, h, 0, 0, 0, 9), wideOut(w, h, 0x77, 0x77, 0x77, 9);
  for (auto* plane : {&from.Y, &from.U, &from.V, &to.Y, &to.U, &to.V}) Fill(*plane, unsigned(plane->size()));
  for (auto [tightPicture, widePicture] : {std::pair{&from, &wideFrom}, std::pair{&to, &wideTo}}) {
    const YUVImage& t = tightPicture->record;
    YUVImage& s = widePicture->record;
    for (int y = 0; y < h; ++y) std::copy_n(t.planeY + y * t.strideY, w, s.planeY + y * s.strideY);
    for (int y = 0; y < (h + 1) / 2; ++y) {
      std::copy_n(t.planeU + y * t.strideU, (w + 1) / 2, s.planeU + y * s.strideU);
      std::copy_n(t.planeV + y * t.strideV, (w + 1) / 2, s.planeV + y * s.strideV);
    }
  }
  TransParam p = kivtest::Param(0.9, 2.0);
  ASSERT_EQ(r->DoTransitions(tight.get(), from.get(), to.get(), &p), S_OK);
  ASSERT_EQ(r->DoTransitions(wideOut.get(), wideFrom.get(), wideTo.get(), &p), S_OK);
  EXPECT_EQ(PlanarDiff(wideOut.record, tight.record), 0);
  // The host's row padding is left as it was.
  for (int y = 0; y < h; ++y)
    for (int x = w; x < wideOut.record.strideY; ++x) ASSERT_EQ(wideOut.Y[size_t(y) * wideOut.record.strideY + x], 0x77);
}

}  // namespace

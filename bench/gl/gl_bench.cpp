// Shader transition frames at 1920 x 1080 through the real GPU effect manager (llvmpipe where
// there is no GPU): whole packed and planar frames, and the split into input upload, render (draw
// and read-back) and the bare read-back of a frame.
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "floor/bandwidth_floor.h"
#include "gl_context.h"
#include "kiv/gleffect.h"

namespace {

constexpr int W = 1920, H = 1080;
const std::string kShader = std::string(KIV_PACK_DIR) + "/Shader/ripple.frag";

std::vector<uint8_t> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

struct Frame {
  IGLEffectMgr* mgr = nullptr;
  IShaderEffect* effect = nullptr;
  std::vector<uint8_t> from, to, out;
  std::vector<uint8_t> y, u, v;
  bool planar;

  explicit Frame(bool isPlanar) : planar(isPlanar) {
    CreateGLEffectMgr(&mgr);
    if (!mgr) return;
    mgr->CreateShaderEffect(W, H, kShader.c_str(), &effect);
    if (!effect) return;
    out.resize(kivbench::PackedBytes(W, H));
    if (planar) {
      y = Noise(size_t(W) * H, 1);
      u = Noise(size_t(W / 2) * (H / 2), 2);
      v = Noise(size_t(W / 2) * (H / 2), 3);
      effect->AddYUVInput(W, H);
      effect->AddYUVInput(W, H);
      effect->AddFloatParam("global_time", 0.0f);
    } else {
      from = Noise(out.size(), 4);
      to = Noise(out.size(), 5);
      effect->AddImageInput(W, H);
      effect->AddImageInput(W, H);
      for (const char* p : {"global_time", "current_pos", "total_len"}) effect->AddFloatParam(p, 0.0f);
    }
    effect->Prepare();
    Upload();
  }
  ~Frame() {
    if (effect) effect->Release();
    if (mgr) mgr->Release();
  }
  void Upload() {
    if (planar) {
      effect->SetYUVInput(0, y.data(), u.data(), v.data());
      effect->SetYUVInput(1, y.data(), v.data(), u.data());
    } else {
      effect->SetImageInput(0, from.data());
      effect->SetImageInput(1, to.data());
    }
  }
  void Params(float t) {
    effect->SetFloatParam("global_time", t);
    if (!planar) {
      effect->SetFloatParam("current_pos", 2.0f * t);
      effect->SetFloatParam("total_len", 2.0f);
    }
  }
  size_t InputBytes() const { return 2 * (planar ? kivbench::PlanarBytes(W, H) : kivbench::PackedBytes(W, H)); }
};

bool Ready(benchmark::State& state, const Frame& f) {
  if (f.effect) return true;
  state.SkipWithError("no OpenGL ES 3 context through EGL");
  return false;
}

// One whole frame as the transition resource runs it: parameters, both uploads, render, read-back.
void BM_ShaderFrame(benchmark::State& state) {
  Frame f(state.range(0) != 0);
  if (!Ready(state, f)) return;
  float t = 0.0f;
  for (auto _ : state) {
    f.Params(t);
    f.Upload();
    f.effect->Render(f.out.data());
    benchmark::DoNotOptimize(f.out.data());
    t = t >= 1.0f ? 0.0f : t + 0.01f;
  }
  state.SetLabel(f.planar ? "planar 1920x1080" : "packed 1920x1080");
  kivbench::ReportFloor(state, f.InputBytes(), kivbench::PackedBytes(W, H));
}
BENCHMARK(BM_ShaderFrame)->Arg(0)->Arg(1)->ArgName("planar")->Unit(benchmark::kMillisecond)->UseRealTime();

// The two input uploads alone (planar: with the conversion to RGB on the GPU). A render follows
// every few uploads so that the driver cannot drop uploads nobody reads.
void BM_Upload(benchmark::State& state) {
  Frame f(state.range(0) != 0);
  if (!Ready(state, f)) return;
  for (auto _ : state) {
    f.Upload();
    state.PauseTiming();
    f.effect->Render(f.out.data());
    state.ResumeTiming();
  }
  state.SetLabel(f.planar ? "planar 1920x1080" : "packed 1920x1080");
  kivbench::ReportFloor(state, f.InputBytes(), f.InputBytes());
}
BENCHMARK(BM_Upload)->Arg(0)->Arg(1)->ArgName("planar")->Unit(benchmark::kMillisecond)->UseRealTime();

// Render alone: the draw of the shader and the read-back of the frame.
void BM_Render(benchmark::State& state) {
  Frame f(false);
  if (!Ready(state, f)) return;
  float t = 0.0f;
  for (auto _ : state) {
    f.Params(t);
    f.effect->Render(f.out.data());
    benchmark::DoNotOptimize(f.out.data());
    t = t >= 1.0f ? 0.0f : t + 0.01f;
  }
  state.SetLabel("ripple 1920x1080");
  kivbench::ReportFloor(state, 2 * kivbench::PackedBytes(W, H), kivbench::PackedBytes(W, H));
}
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare read-back of a 1920 x 1080 BGRA frame that is already drawn.
void BM_ReadBack(benchmark::State& state) {
  kiv::gl::Context context;
  std::string why;
  if (!context.Create(&why)) return state.SkipWithError(why.c_str());
  kiv::gl::CurrentScope current(context);
  GLuint texture = 0, fbo = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, W, H, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  std::vector<uint8_t> out(kivbench::PackedBytes(W, H));
  for (auto _ : state) {
    glReadPixels(0, 0, W, H, GL_BGRA_EXT, GL_UNSIGNED_BYTE, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &texture);
  kivbench::ReportFloor(state, kivbench::PackedBytes(W, H), kivbench::PackedBytes(W, H));
}
BENCHMARK(BM_ReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

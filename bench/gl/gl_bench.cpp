// Shader transition frames at 1920 x 1080 through the real GPU effect manager (llvmpipe where
// there is no GPU): whole packed and planar frames, and the split into input upload, render (draw
// and read-back) and the bare read-back of a frame. Then "Circle Open" as a host renders it (the
// manager's resource, DoImageTransitions and DoTransitions) side by side with FFmpeg's
// xfade=transition=circleopen in one run, alternately, on the sample pack's pictures scaled to
// 1920 x 1080, with one table of the medians at the end.
//
// The GPU driver's threads are its own: llvmpipe takes LP_NUM_THREADS (unset: one per core it may
// run on); the peer runs on the calling thread. One-thread figures: LP_NUM_THREADS=1 taskset -c N.
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ffmpeg_peer.h"
#include "floor/bandwidth_floor.h"
#include "gl_context.h"
#include "kiv/gleffect.h"
#include "kiv/imageproc.h"
#include "kiv/transition.h"
#include "Text.h"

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

// One whole frame on the effect: parameters, both uploads, render, read-back. Planar: the effect's
// planar inputs, converted to RGB on the GPU (shader transitions convert on the CPU instead; their
// whole frames are the BM_CircleOpen rows).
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

// ---- "Circle Open" through the resource, next to xfade circleopen ----

using kivpeers::FilterGraph;
using kivpeers::PeerFrame;
using Clock = std::chrono::steady_clock;

constexpr int kCW = (W + 1) / 2, kCH = (H + 1) / 2;
constexpr int kPositions = 16;

// Position k of 16, strictly inside the transition: progress (k + 0.5) / 16.
TransParam ParamAt(int k) {
  TransParam p{};
  p.totalLen = 2.0;
  p.currentPos = (k + 0.5) / kPositions * p.totalLen;
  return p;
}

HIMAGE NewImage() {
  HIMAGE image = CreateImage();
  AllocImage(image, W, H, 32);
  return image;
}

HIMAGE LoadScaled(const WString& path) {
  HIMAGE file = CreateImage();
  HIMAGE image = NewImage();
  LoadImageFile(file, path.c_str());
  ResizeImage(file, image, 0);
  DestroyImage(file);
  return image;
}

struct Planes {
  std::vector<uint8_t> y = std::vector<uint8_t>(size_t(W) * H), u = std::vector<uint8_t>(size_t(kCW) * kCH),
                       v = std::vector<uint8_t>(size_t(kCW) * kCH);
  YUVImage record{};
  Planes() {
    record.width = W, record.height = H;
    record.planeY = y.data(), record.planeU = u.data(), record.planeV = v.data();
    record.strideY = W, record.strideU = kCW, record.strideV = kCW;
  }
};

// The same pictures as FFmpeg's frames: gbrap (G, B, R, A planes, top row first), yuv420p, and
// yuv444p with each chroma sample repeated over its 2 x 2 block.
void ToGbrap(HIMAGE image, AVFrame* f) {
  static constexpr int kByteOfPlane[4] = {1, 0, 2, 3};
  for (int y = 0; y < H; ++y) {
    const BYTE* row = GetImageBits(image) + size_t(H - 1 - y) * GetImagePitch(image);
    for (int k = 0; k < 4; ++k)
      for (int x = 0; x < W; ++x) f->data[k][y * f->linesize[k] + x] = row[4 * x + kByteOfPlane[k]];
  }
}
void ToYuv(const Planes& p, AVFrame* f, bool full) {
  for (int y = 0; y < H; ++y) {
    std::memcpy(f->data[0] + y * f->linesize[0], p.y.data() + size_t(y) * W, W);
    for (int c = 1; c < 3; ++c) {
      const uint8_t* plane = c == 1 ? p.u.data() : p.v.data();
      if (full)
        for (int x = 0; x < W; ++x) f->data[c][y * f->linesize[c] + x] = plane[size_t(y / 2) * kCW + x / 2];
      else if (y < kCH)
        std::memcpy(f->data[c] + y * f->linesize[c], plane + size_t(y) * kCW, kCW);
    }
  }
}

struct Scene {
  IKIVResourceMgr* manager = nullptr;
  IKIVResource* circleOpen = nullptr;
  HIMAGE from = nullptr, to = nullptr, out = nullptr;
  Planes planarFrom, planarTo, planarOut;
  PeerFrame rgbFrom{AV_PIX_FMT_GBRAP, W, H}, rgbTo{AV_PIX_FMT_GBRAP, W, H};
  PeerFrame yuvFrom{AV_PIX_FMT_YUV420P, W, H}, yuvTo{AV_PIX_FMT_YUV420P, W, H};
  PeerFrame yuv444From{AV_PIX_FMT_YUV444P, W, H}, yuv444To{AV_PIX_FMT_YUV444P, W, H};

  Scene() {
    const WString resources = GetAppFolder() + u"/Resources";
    CreateTransitionMgrInstance(&manager);
    manager->LoadResources(resources.c_str());
    manager->GetResourceByKey(u"Circle Open", &circleOpen, 0);
    from = LoadScaled(resources + u"/TrFrom.bmp");
    to = LoadScaled(resources + u"/TrTo.bmp");
    out = NewImage();
    ImageToYUV(planarFrom.y.data(), W, planarFrom.u.data(), kCW, planarFrom.v.data(), kCW, from);
    ImageToYUV(planarTo.y.data(), W, planarTo.u.data(), kCW, planarTo.v.data(), kCW, to);
    ToGbrap(from, rgbFrom.frame);
    ToGbrap(to, rgbTo.frame);
    ToYuv(planarFrom, yuvFrom.frame, false);
    ToYuv(planarTo, yuvTo.frame, false);
    ToYuv(planarFrom, yuv444From.frame, true);
    ToYuv(planarTo, yuv444To.frame, true);
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

struct PeerRow {
  std::string ours, peer;
  std::function<HRESULT(int)> render;
  std::unique_ptr<FilterGraph> graph;
  AVFrame *a, *b;
  std::vector<double> oursMs{}, peerMs{};
};

// xfade over 1 s at time base 1/32, started by one frame at pts 0 outside the measurement: pts
// 2k + 1 is progress (k + 0.5) / 16. Fed yuv420p, FFmpeg converts both inputs to yuv444p first.
std::unique_ptr<FilterGraph> CircleOpenPeer(AVPixelFormat format, AVFrame* a, AVFrame* b) {
  auto graph = std::make_unique<FilterGraph>(2, format, W, H,
                                             "[in0][in1]xfade=transition=circleopen:duration=1:offset=0[out]", true);
  if (graph->error().empty() && graph->Run({a, b}, 0) != 1) return nullptr;
  return graph;
}

void SideBySide(benchmark::State& state, PeerRow* row) {
  if (!TheScene().circleOpen) return state.SkipWithError("no shader transition \"Circle Open\" (no GPU?)");
  if (!row->graph || !row->graph->error().empty()) return state.SkipWithError("the peer's graph failed");
  double ours = 0, peer = 0;
  int64_t frames = 0;
  int k = 0;
  for (auto _ : state) {
    const int position = k++ % kPositions;
    const auto t0 = Clock::now();
    const HRESULT hr = row->render(position);
    const auto t1 = Clock::now();
    const int n = row->graph->Run({row->a, row->b}, 2 * position + 1);
    const auto t2 = Clock::now();
    if (FAILED(hr) || n != 1) return state.SkipWithError("a frame failed");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    ours += std::chrono::duration<double>(t1 - t0).count();
    peer += std::chrono::duration<double>(t2 - t1).count();
    ++frames;
  }
  row->oursMs.push_back(ours / double(frames) * 1e3);
  row->peerMs.push_back(peer / double(frames) * 1e3);
  state.counters["peer_ms"] = peer / double(frames) * 1e3;
  state.counters["vs_peer"] = ours / peer;
}

std::vector<std::unique_ptr<PeerRow>> CircleOpenRows() {
  Scene& s = TheScene();
  std::vector<std::unique_ptr<PeerRow>> rows;
  auto packed = [&s](int k) {
    const TransParam p = ParamAt(k);
    return s.circleOpen->DoImageTransitions(s.out, s.from, s.to, &p);
  };
  auto planar = [&s](int k) {
    const TransParam p = ParamAt(k);
    return s.circleOpen->DoTransitions(&s.planarOut.record, &s.planarFrom.record, &s.planarTo.record, &p);
  };
  auto add = [&rows](std::string ours, std::string peer, std::function<HRESULT(int)> render, AVPixelFormat format,
                     AVFrame* a, AVFrame* b) {
    rows.push_back(std::make_unique<PeerRow>(
        PeerRow{std::move(ours), std::move(peer), std::move(render), CircleOpenPeer(format, a, b), a, b}));
  };
  add("Circle Open, packed (BGRA)", "xfade circleopen (gbrap)", packed, AV_PIX_FMT_GBRAP, s.rgbFrom.frame,
      s.rgbTo.frame);
  add("Circle Open, planar (4:2:0)", "xfade circleopen (yuv420p, converted to yuv444p)", planar, AV_PIX_FMT_YUV420P,
      s.yuvFrom.frame, s.yuvTo.frame);
  add("Circle Open, planar (4:2:0)", "xfade circleopen (fed yuv444p)", planar, AV_PIX_FMT_YUV444P, s.yuv444From.frame,
      s.yuv444To.frame);
  return rows;
}

std::string Slug(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (std::isalnum(static_cast<unsigned char>(ch)))
      out += ch;
    else if (!out.empty() && out.back() != '_')
      out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::vector<std::unique_ptr<PeerRow>> rows = CircleOpenRows();
  for (auto& r : rows)
    benchmark::RegisterBenchmark(("BM_CircleOpen/" + Slug(r->ours) + "/vs/" + Slug(r->peer)).c_str(), SideBySide,
                                 r.get())
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2 * kPositions)
        ->Repetitions(3)
        ->DisplayAggregatesOnly(true);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  const char* lp = std::getenv("LP_NUM_THREADS");
  std::printf("\nCores this process may run on: %d; llvmpipe threads: %s; the peer: 1 thread\n", cores,
              lp ? lp : "LP_NUM_THREADS unset (one per core above)");
  std::printf("\n| ours | ms | peer | ms | ours / peer |\n|---|---:|---|---:|---:|\n");
  double packedMs = 0, planarMs = 0;
  for (const auto& r : rows) {
    if (r->oursMs.empty()) continue;
    const double ours = median(r->oursMs), peer = median(r->peerMs);
    double& slot = r->ours.find("packed") != std::string::npos ? packedMs : planarMs;
    if (slot == 0) slot = ours;  // the first row of each: both planar rows render the same frames
    std::printf("| %s | %.2f | %s | %.2f | %.2f |\n", r->ours.c_str(), ours, r->peer.c_str(), peer, ours / peer);
  }
  if (packedMs > 0 && planarMs > 0) std::printf("\nplanar / packed frame of ours: %.2f\n", planarMs / packedMs);
  return 0;
}

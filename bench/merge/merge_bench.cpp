// Merge transition frames at 1920 x 1080 on the sample overlay videos (320 x 180, scaled up by
// the media platform), next to the cost of decoding and scaling the overlay frame alone:
//  - BM_DecodeOverlay: the overlay stream as the resource opens it, one frame read and one step;
//  - BM_MergeFrame: DoImageTransitions playing forwards (type 1 without a GPU: the luma key;
//    type 2: the luma matte; type 3: the alpha overlay), which includes that decoding;
//  - BM_MergeFramePlanar: DoTransitions of types 1 and 2.
// The floor counts what a frame touches beyond decoding: from, to and the merge picture read, out
// written (packed); for the decoder the planar frame written.
#include <cstdlib>
#include <string>
#include <vector>

#include "MergeTransResourceObj.h"
#include "MediaMixLayer.h"
#include "Text.h"
#include "floor/bandwidth_floor.h"
#include "seams/components.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kFramesPerPass = 50;  // 2 s at 25 fps

const char* const kVideos[] = {"", "LightLeak.mp4", "InkSpread.mp4", "ShapeBurst.webm"};

WString VideoPath(int type) {
  const char* root = std::getenv("KIV_RESOURCES");
  WString folder = root ? FromAnsi(root) : GetAppFolder() + u"/Resources";
  return folder + u"/Merge/" + FromAnsi(kVideos[type]);
}

const kiv::GLEffectApi kNoGPU = {[](IGLEffectMgr** out) { *out = nullptr; }};

HIMAGE Picture(uint32_t seed) {
  HIMAGE image = CreateImage();
  AllocImage(image, kWidth, kHeight, 32);
  BYTE* p = GetImageBits(image);
  for (size_t i = 0; i < kivbench::PackedBytes(kWidth, kHeight); ++i) p[i] = uint8_t(i * 7 + seed * 31 + (i >> 12));
  return image;
}

void BM_DecodeOverlay(benchmark::State& state) {
  IMediaStream* stream = nullptr;
  int32_t frames = 0;
  if (!OpenScaledMediaStream(VideoPath(int(state.range(0))), kWidth, kHeight, 25.0, &stream, &frames)) {
    state.SkipWithError("sample overlay video missing (build kiv_merge)");
    return;
  }
  for (auto _ : state) {
    const MediaFrame* frame = stream->ReadFrame();
    if (!frame) {
      stream->Seek(0.0, 1);
      frame = stream->ReadFrame();
    }
    benchmark::DoNotOptimize(frame);
    stream->NextFrame();
  }
  stream->Release();
  kivbench::ReportFloor(state, 0, kivbench::PlanarBytes(kWidth, kHeight));
}
BENCHMARK(BM_DecodeOverlay)->Arg(1)->Arg(2)->Arg(3)->ArgName("type")->Unit(benchmark::kMillisecond);

void BM_MergeFrame(benchmark::State& state) {
  kiv::ScopedSeam<kiv::GLEffectApi> noGpu(kiv::GLEffectSeam(), &kNoGPU);
  const int type = int(state.range(0));
  auto* r = new CMergeTransResourceObj(type, 80, 60, u"{bench}");
  r->AddRef();
  r->Initialize(VideoPath(type).c_str(), u"thumb.bmp", u"Bench");
  HIMAGE from = Picture(1), to = Picture(2), out = Picture(3);
  TransParam p{};
  p.totalLen = 2.0;
  int n = 0;
  for (auto _ : state) {
    p.currentPos = (n++ % kFramesPerPass) / 25.0;
    if (r->DoImageTransitions(out, from, to, &p) != S_OK) {
      state.SkipWithError("the merge video cannot be opened (build kiv_merge)");
      break;
    }
  }
  r->Release();
  for (HIMAGE i : {from, to, out}) DestroyImage(i);
  const size_t bytes = kivbench::PackedBytes(kWidth, kHeight);
  kivbench::ReportFloor(state, 3 * bytes, bytes);
}
BENCHMARK(BM_MergeFrame)->Arg(1)->Arg(2)->Arg(3)->ArgName("type")->Unit(benchmark::kMillisecond);

void BM_MergeFramePlanar(benchmark::State& state) {
  const int type = int(state.range(0));
  auto* r = new CMergeTransResourceObj(type, 80, 60, u"{bench}");
  r->AddRef();
  r->Initialize(VideoPath(type).c_str(), u"thumb.bmp", u"Bench");
  const int cw = (kWidth + 1) / 2, ch = (kHeight + 1) / 2;
  std::vector<uint8_t> planes[3][3];
  YUVImage images[3];
  for (int i = 0; i < 3; ++i) {
    planes[i][0].assign(size_t(kWidth) * kHeight, uint8_t(40 + 60 * i));
    planes[i][1].assign(size_t(cw) * ch, uint8_t(100 + 20 * i));
    planes[i][2].assign(size_t(cw) * ch, uint8_t(150 - 20 * i));
    images[i] = YUVImage{0, 0, planes[i][0].data(), planes[i][1].data(), planes[i][2].data(), nullptr, kWidth,
                         kHeight, kWidth, cw, cw, 0};
  }
  TransParam p{};
  p.totalLen = 2.0;
  int n = 0;
  for (auto _ : state) {
    p.currentPos = (n++ % kFramesPerPass) / 25.0;
    if (r->DoTransitions(&images[2], &images[0], &images[1], &p) != S_OK) {
      state.SkipWithError("the merge video cannot be opened (build kiv_merge)");
      break;
    }
  }
  r->Release();
  kivbench::ReportFloor(state, 2 * kivbench::PlanarBytes(kWidth, kHeight) + kivbench::PlanarBytes(kWidth, kHeight),
                        kivbench::PlanarBytes(kWidth, kHeight));
}
BENCHMARK(BM_MergeFramePlanar)->Arg(1)->Arg(2)->ArgName("type")->Unit(benchmark::kMillisecond);

}  // namespace

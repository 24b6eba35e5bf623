// Both alpha-matte kernels at 1920 x 1080 on a linear wipe matte, at the start, in the middle and
// near the end of the sweep, classic (an entry without Softness or Invert) and as a sweep
// (Softness 0.25, the classic band's width; Softness 0, a hard step). The floor counts what a frame
// touches: from, to and the matte read, out written (the planar kernel reads the 32-bit matte too).
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "AlphaMatteKernels.h"
#include "AlphaTransResourceObj.h"
#include "Text.h"
#include "floor/bandwidth_floor.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

std::vector<uint8_t> WipeMatte() {
  std::vector<uint8_t> matte(kivbench::PackedBytes(kWidth, kHeight));
  for (int r = 0; r < kHeight; ++r)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 4; ++c) matte[(size_t(r) * kWidth + x) * 4 + c] = uint8_t(x * 255 / (kWidth - 1));
  return matte;
}

std::vector<uint8_t> Noise(size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(bytes);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

double Position(benchmark::State& state) { return double(state.range(0)) / 100.0; }

// Argument "sweep": 0 classic, 1 Softness 0.25, 2 Softness 0.
std::optional<kiv::MatteSweep> SweepOf(int64_t arg) {
  if (arg == 0) return std::nullopt;
  return kiv::MatteSweep{arg == 1 ? kiv::kDefaultSoftness : 0.0, false};
}

void BM_BlendImageByMatte(benchmark::State& state) {
  const size_t bytes = kivbench::PackedBytes(kWidth, kHeight);
  auto from = Noise(bytes, 1), to = Noise(bytes, 2), out = Noise(bytes, 3), matte = WipeMatte();
  const auto path = state.range(1) ? kiv::MattePath::Fast : kiv::MattePath::Reference;
  const auto sweep = SweepOf(state.range(2));
  for (auto _ : state) {
    if (sweep)
      kiv::BlendImageByMatte(out.data(), from.data(), to.data(), kWidth * 4, kWidth, kHeight, matte.data(),
                             kWidth * 4, *sweep, Position(state), 1.0, path);
    else
      kiv::BlendImageByMatte(out.data(), from.data(), to.data(), kWidth * 4, kWidth, kHeight, matte.data(),
                             kWidth * 4, Position(state), 1.0, path);
    benchmark::ClobberMemory();
  }
  kivbench::ReportFloor(state, 3 * bytes, bytes);
}
BENCHMARK(BM_BlendImageByMatte)
    ->ArgsProduct({{0, 50, 90}, {1, 0}, {0, 1, 2}})
    ->ArgNames({"pos%", "fast", "sweep"})
    ->Unit(benchmark::kMicrosecond);

void BM_BlendYUVByMatte(benchmark::State& state) {
  const int cw = (kWidth + 1) / 2, ch = (kHeight + 1) / 2;
  std::vector<uint8_t> planes[3][3];  // from, to, out x Y, U, V
  for (int i = 0; i < 3; ++i) {
    planes[i][0] = Noise(size_t(kWidth) * kHeight, 10 + i);
    planes[i][1] = Noise(size_t(cw) * ch, 20 + i);
    planes[i][2] = Noise(size_t(cw) * ch, 30 + i);
  }
  YUVImage images[3]{};
  for (int i = 0; i < 3; ++i) {
    images[i].planeY = planes[i][0].data(), images[i].planeU = planes[i][1].data(), images[i].planeV = planes[i][2].data();
    images[i].width = kWidth, images[i].height = kHeight;
    images[i].strideY = kWidth, images[i].strideU = cw, images[i].strideV = cw;
  }
  auto matte = WipeMatte();
  const auto path = state.range(1) ? kiv::MattePath::Fast : kiv::MattePath::Reference;
  const auto sweep = SweepOf(state.range(2));
  for (auto _ : state) {
    if (sweep)
      kiv::BlendYUVByMatte(images[2], images[0], images[1], matte.data(), kWidth * 4, *sweep, Position(state), 1.0,
                           path);
    else
      kiv::BlendYUVByMatte(images[2], images[0], images[1], matte.data(), kWidth * 4, Position(state), 1.0, path);
    benchmark::ClobberMemory();
  }
  const size_t frame = kivbench::PlanarBytes(kWidth, kHeight);
  kivbench::ReportFloor(state, 2 * frame + kivbench::PackedBytes(kWidth, kHeight), frame);
}
BENCHMARK(BM_BlendYUVByMatte)
    ->ArgsProduct({{0, 50, 90}, {1, 0}, {0, 1, 2}})
    ->ArgNames({"pos%", "fast", "sweep"})
    ->Unit(benchmark::kMicrosecond);

// Through the resource: the cached matte (scaled once from a 640 x 360 file; the resource keeps its
// values, a quarter of the bytes) and the packed kernel, as a stream or host frame pays it.
void BM_AlphaResourceFrame(benchmark::State& state) {
  const std::string file = "/tmp/kivbench_matte_" + std::to_string(getpid()) + ".bmp";
  HIMAGE matte = CreateImage();
  AllocImage(matte, 640, 360, 32);
  BYTE* m = GetImageBits(matte);
  for (int r = 0; r < 360; ++r)
    for (int x = 0; x < 640; ++x)
      for (int c = 0; c < 4; ++c) m[(r * 640 + x) * 4 + c] = BYTE(x * 255 / 639);
  const WString path = FromAnsi(file);
  SaveImageFile(matte, path.c_str(), 1, 0);
  DestroyImage(matte);

  auto* resource = new CAlphaTransResourceObj;
  resource->AddRef();
  resource->InitAlphaTransRes(path.c_str(), u"", u"bench", u"");
  resource->SetMatteSweep(SweepOf(state.range(1)));
  const size_t bytes = kivbench::PackedBytes(kWidth, kHeight);
  HIMAGE images[3];
  for (int i = 0; i < 3; ++i) {
    images[i] = CreateImage();
    AllocImage(images[i], kWidth, kHeight, 32);
    auto noise = Noise(bytes, 40 + i);
    std::memcpy(GetImageBits(images[i]), noise.data(), bytes);
  }
  TransParam param{};
  param.totalLen = 1.0;
  param.currentPos = Position(state);
  resource->DoImageTransitions(images[2], images[0], images[1], &param);  // builds the matte
  for (auto _ : state) {
    resource->DoImageTransitions(images[2], images[0], images[1], &param);
    benchmark::ClobberMemory();
  }
  kivbench::ReportFloor(state, 2 * bytes + bytes / 4, bytes);
  for (HIMAGE image : images) DestroyImage(image);
  resource->Release();
  std::remove(file.c_str());
}
BENCHMARK(BM_AlphaResourceFrame)
    ->ArgsProduct({{50}, {0, 1}})
    ->ArgNames({"pos%", "sweep"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

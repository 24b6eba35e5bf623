// The image library's frame paths at 1920 x 1080, each next to the memory-bandwidth floor of the
// bytes it must read and write.
#include <cstring>
#include <random>
#include <vector>

#include "floor/bandwidth_floor.h"
#include "kiv/imageproc.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// Owns one 32-bit image for the life of the benchmark. The fixed seed gives the same noise in each
// run, so timings compare like with like. The destructor destroys the handle, so a Frame must stay
// the sole owner of its image.
struct Frame {
  HIMAGE image = CreateImage();
  Frame(int w, int h, unsigned seed) {
    AllocImage(image, w, h, 32);
    std::mt19937 random(seed);
    BYTE* bits = GetImageBits(image);
    for (int i = 0; i < GetImageDataSize(image); ++i) bits[i] = static_cast<BYTE>(random());
  }
  ~Frame() { DestroyImage(image); }
};

// Tightly packed 4:2:0 planes: 1920 * 1080 = 2,073,600 luma bytes and 960 * 540 = 518,400 bytes
// for each chroma plane. Having no row padding is what lets the calls pass kW and kW / 2 as
// pitches.
struct Planes {
  std::vector<BYTE> y = std::vector<BYTE>(size_t{kW} * kH, 100);
  std::vector<BYTE> u = std::vector<BYTE>(size_t{kW / 2} * (kH / 2), 90);
  std::vector<BYTE> v = std::vector<BYTE>(size_t{kW / 2} * (kH / 2), 160);
};

void BM_ImageToYUV(benchmark::State& state) {
  Frame source(kW, kH, 1);
  Planes planes;
  for (auto _ : state) {
    ImageToYUV(planes.y.data(), kW, planes.u.data(), kW / 2, planes.v.data(), kW / 2, source.image);
    // Makes the compiler treat the written pixels as observed, so the stores cannot be dropped.
    benchmark::ClobberMemory();
  }
  kivbench::ReportFloor(state, kivbench::PackedBytes(kW, kH), kivbench::PlanarBytes(kW, kH));
}
BENCHMARK(BM_ImageToYUV)->Unit(benchmark::kMicrosecond);

// The converter is a template argument, so both variants run through one identical loop.
template <BOOL (*Convert)(HIMAGE, const BYTE*, int, const BYTE*, int, const BYTE*, int)>
void BM_PlanesToImage(benchmark::State& state) {
  Frame target(kW, kH, 2);
  Planes planes;
  for (auto _ : state) {
    Convert(target.image, planes.y.data(), kW, planes.u.data(), kW / 2, planes.v.data(), kW / 2);
    benchmark::ClobberMemory();
  }
  kivbench::ReportFloor(state, kivbench::PlanarBytes(kW, kH), kivbench::PackedBytes(kW, kH));
}
BENCHMARK(BM_PlanesToImage<YUVToImage>)->Name("BM_YUVToImage")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanesToImage<YUVToImage2>)->Name("BM_YUVToImage2")->Unit(benchmark::kMicrosecond);

// args: target width, target height, mode
void BM_ResizeImage(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Frame source(kW, kH, 3), target(w, h, 4);
  for (auto _ : state) {
    ResizeImage(source.image, target.image, static_cast<int>(state.range(2)));
    benchmark::ClobberMemory();
  }
  // The whole source counts as read even for a 160 x 120 target; only the write side shrinks with
  // the output.
  kivbench::ReportFloor(state, kivbench::PackedBytes(kW, kH), kivbench::PackedBytes(w, h));
}
BENCHMARK(BM_ResizeImage)
    ->ArgNames({"w", "h", "mode"})
    ->Args({160, 120, 1})
    ->Args({160, 120, 0})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_OverlayImage(benchmark::State& state) {
  Frame destination(kW, kH, 5), source(kW, kH, 6);
  for (auto _ : state) {
    OverlayImage(destination.image, source.image, 0, 0);
    benchmark::ClobberMemory();
  }
  // Two reads, as blending needs the destination's old pixels too. The destination is not
  // refilled, so each pass blends onto the last result.
  kivbench::ReportFloor(state, 2 * kivbench::PackedBytes(kW, kH), kivbench::PackedBytes(kW, kH));
}
BENCHMARK(BM_OverlayImage)->Unit(benchmark::kMicrosecond);

}  // namespace

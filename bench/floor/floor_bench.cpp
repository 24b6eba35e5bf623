// The floor itself, for the two frame paths every transition has at 1920 x 1080: a packed frame
// (read from and to, write out) and a planar 4:2:0 frame (the same on planes).
#include <cstring>
#include <vector>

#include "floor/bandwidth_floor.h"

namespace {

void BM_FloorPacked1080p(benchmark::State& state) {
  const size_t frame = kivbench::PackedBytes(1920, 1080);
  std::vector<uint8_t> a(frame, 1), b(frame, 2), out(frame);
  for (auto _ : state) {
    for (size_t i = 0; i < frame; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i]) >> 1);
    benchmark::ClobberMemory();
  }
  kivbench::ReportFloor(state, 2 * frame, frame);
}
BENCHMARK(BM_FloorPacked1080p)->Unit(benchmark::kMicrosecond);

void BM_FloorPlanar1080p(benchmark::State& state) {
  const size_t frame = kivbench::PlanarBytes(1920, 1080);
  std::vector<uint8_t> a(frame, 1), b(frame, 2), out(frame);
  for (auto _ : state) {
    for (size_t i = 0; i < frame; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i]) >> 1);
    benchmark::ClobberMemory();
  }
  kivbench::ReportFloor(state, 2 * frame, frame);
}
BENCHMARK(BM_FloorPlanar1080p)->Unit(benchmark::kMicrosecond);

}  // namespace

// BlendWithAlpha at 1920 x 1080: opaque and translucent layers, vector modes and table modes. The
// floor counts what the routine touches: layer and base read, destination written.
#include <random>
#include <string>

#include "BlendModes.h"
#include "floor/bandwidth_floor.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

struct Frame {
  HIMAGE layer, base, out;
  Frame(bool opaque) {
    layer = CreateImage(), base = CreateImage(), out = CreateImage();
    AllocImage(layer, kWidth, kHeight, 32);
    AllocImage(base, kWidth, kHeight, 32);
    AllocImage(out, kWidth, kHeight, 32);
    std::mt19937 rng(11);
    BYTE* l = GetImageBits(layer);
    BYTE* b = GetImageBits(base);
    for (size_t i = 0; i < kivbench::PackedBytes(kWidth, kHeight); ++i) {
      l[i] = BYTE(rng());
      b[i] = BYTE(rng());
      if (i % 4 == 3 && opaque) l[i] = 255;
    }
  }
  ~Frame() {
    DestroyImage(layer);
    DestroyImage(base);
    DestroyImage(out);
  }
};

void BM_BlendWithAlpha(benchmark::State& state) {
  const int mode = int(state.range(0));
  const bool opaque = state.range(1) != 0;
  Frame frame(opaque);
  for (auto _ : state) {
    BlendWithAlpha(frame.layer, frame.base, frame.out, mode);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(kiv::BlendModeName(mode)) + (opaque ? ", opaque" : ", translucent"));
  const size_t bytes = kivbench::PackedBytes(kWidth, kHeight);
  kivbench::ReportFloor(state, 2 * bytes, bytes);
}
// Vector modes (1 darken, 2 multiply, 16 difference) and table modes (3 colour burn, 10 soft
// light, 12 vivid light), each with an opaque and a translucent layer.
BENCHMARK(BM_BlendWithAlpha)
    ->ArgsProduct({{1, 2, 16, 3, 10, 12}, {1, 0}})
    ->ArgNames({"mode", "opaque"})
    ->Unit(benchmark::kMicrosecond);

// The pixel loop on both paths (table reference and vector), for comparison.
void BM_BlendPixels(benchmark::State& state) {
  const int mode = int(state.range(0));
  const bool opaque = state.range(1) != 0;
  const auto path = state.range(2) ? kiv::BlendPath::Fast : kiv::BlendPath::Reference;
  Frame frame(opaque);
  const size_t pixels = size_t(kWidth) * kHeight;
  for (auto _ : state) {
    kiv::BlendPixels(GetImageBits(frame.layer), GetImageBits(frame.base), GetImageBits(frame.out), pixels, mode, path);
    benchmark::ClobberMemory();
  }
  state.SetLabel(kiv::BlendModeName(mode));
  const size_t bytes = kivbench::PackedBytes(kWidth, kHeight);
  kivbench::ReportFloor(state, 2 * bytes, bytes);
}
BENCHMARK(BM_BlendPixels)
    ->ArgsProduct({{2, 10}, {1, 0}, {0, 1}})
    ->ArgNames({"mode", "opaque", "fast"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// Every plug-in transition at 1920 x 1080 in its render format, over frames spread across the
// transition, next to the bandwidth floor of reading two frames and writing one (packed frames,
// 4:2:0 planes, or the full-size planes of the 4:4:4 working copies).
#include <string>

#include "floor/bandwidth_floor.h"
#include "plugins/plugin_frames.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

size_t FrameBytes(int32_t format) {
  switch (format) {
    case kRenderFormatImage: return kivbench::PackedBytes(kWidth, kHeight);
    case kRenderFormatYUV420: return kivbench::PlanarBytes(kWidth, kHeight);
    default: return 3 * size_t(kWidth) * kHeight;
  }
}

void RenderTransition(benchmark::State& state, const kivtest::Transition* t) {
  kivtest::Frame frame(t->info->renderFormat, kWidth, kHeight);
  frame.Fill(kivtest::Noise(1), kivtest::Noise(2));
  int i = 0;
  for (auto _ : state) {
    // 16 positions strictly inside the transition, so no frame is a plain copy.
    const TransParam param = kivtest::ParamAt((i++ % 16 + 0.5) / 16.0);
    benchmark::DoNotOptimize(frame.Render(*t->info, param));
    benchmark::ClobberMemory();
  }
  const size_t bytes = FrameBytes(t->info->renderFormat);
  kivbench::ReportFloor(state, 2 * bytes, bytes);
}

const bool kRegistered = [] {
  static const char* const kFormats[] = {"yuv420", "yuv444", "packed"};
  for (const kivtest::Transition& t : kivtest::AllTransitions()) {
    std::string name = "BM_" + t.stem + "/" + t.Name() + "/" + kFormats[t.info->renderFormat] + "/1920x1080";
    for (char& c : name) c = c == ' ' ? '_' : c;
    benchmark::RegisterBenchmark(name.c_str(), RenderTransition, &t)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

// The host's own share of a frame: a frame into each kind of output, the conversion of the packed
// frame included (BT.709 at 1080 rows); a GIF's palette filters run at the end, outside the loop.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "floor/bandwidth_floor.h"
#include "kivtrans/output.h"
#include "kivtrans/picture.h"

namespace {

using namespace kivtrans;

void FillGradient(Picture& picture) {
  HIMAGE image = picture.Packed();
  const int w = GetImageWidth(image), h = GetImageHeight(image), pitch = GetImagePitch(image);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      BYTE* p = GetImageBits(image) + y * pitch + 4 * x;
      p[0] = static_cast<BYTE>(x * 255 / w), p[1] = static_cast<BYTE>(y * 255 / h), p[2] = static_cast<BYTE>((x ^ y) & 255), p[3] = 255;
    }
  picture.MarkPacked();
}

// A packed frame converted to 4:2:0 and handed to the sink (for H.264: the encoder's share too).
void BM_SinkFrame(benchmark::State& state, OutputKind kind, const char* name) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Picture picture(w, h);
  FillGradient(picture);
  const std::string path = "/tmp/kivtrans-bench-" + std::to_string(getpid()) + name;
  {
    std::unique_ptr<FrameSink> sink = OpenSink(path, kind, w, h, 25.0);
    for (auto _ : state) {
      picture.MarkPacked();  // the next frame: convert again
      sink->Write(picture);
    }
  }  // not committed: the temporary file goes
  kivbench::ReportFloor(state, kivbench::PackedBytes(w, h), kivbench::PlanarBytes(w, h));
}
BENCHMARK_CAPTURE(BM_SinkFrame, Mp4, OutputKind::Mp4, ".mp4")->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SinkFrame, Y4m, OutputKind::Y4m, ".y4m")->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SinkFrame, Y4m601, OutputKind::Y4m, ".y4m")->Args({1280, 718})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SinkFrame, Webm, OutputKind::Webm, ".webm")->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SinkFrame, Mkv, OutputKind::Mkv, ".mkv")->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace

// The host's own share of a frame: a frame into each kind of output, the conversion of the packed
// frame included (BT.709 at 1080 rows); a GIF's palette filters run at the end, outside the loop.
// Beside it, for a transition between two 1080p H.264 clips (made by ffmpeg at start-up): the
// clips' frames decoded and converted, the library's render alone, a frame from the clips (read
// ahead on a host thread while the library renders), and the whole 2 s transition into H.264 as
// kivtrans renders it, against real time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "floor/bandwidth_floor.h"
#include "kivtrans/clip.h"
#include "kivtrans/library.h"
#include "kivtrans/output.h"
#include "kivtrans/picture.h"
#include "kivtrans/render.h"
#include "kivtrans/util.h"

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

constexpr const char* kCrossDissolve = "{61045143-9DD4-40D7-A984-EDA2DCBF944D}";

// Two 3 s clips of 1920 x 1080 at 25 fps in H.264 (veryfast, one key frame every 2 s), removed at exit.
struct Clips {
  std::string folder, from, to;
  Clips() {
    char pattern[] = "/tmp/kivtrans-bench-clips-XXXXXX";
    if (!mkdtemp(pattern)) return;
    folder = pattern;
    from = folder + "/from.mp4";
    to = folder + "/to.mp4";
    for (const auto& [source, path] : {std::pair<const char*, std::string>{"testsrc2", from}, {"testsrc", to}}) {
      const std::string command = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i ") + source +
                                  "=size=1920x1080:rate=25:duration=3 -c:v libx264 -preset veryfast -g 50 "
                                  "-pix_fmt yuv420p '" + path + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) folder.clear();
    }
  }
  ~Clips() {
    if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
  }
};

const Clips& TheClips() {
  static Clips clips;
  return clips;
}

// Calls that fail (a missing ffmpeg, a library that cannot load) skip the benchmark.
template <typename F>
bool Guarded(benchmark::State& state, F f) {
  try {
    f();
    return true;
  } catch (const Failure& failure) {
    state.SkipWithError(failure.message.c_str());
    return false;
  }
}

// The frames of both clips at one output frame's time, decoded and converted to packed pictures.
void BM_ClipFrames(benchmark::State& state) {
  if (TheClips().folder.empty()) return state.SkipWithError("ffmpeg made no clips");
  Guarded(state, [&] {
    VideoClip from(TheClips().from), to(TheClips().to);
    int k = 0;
    for (auto _ : state) {
      if (k == 75) {
        state.PauseTiming();
        from.SeekTo(0);
        to.SeekTo(0);
        k = 0;
        state.ResumeTiming();
      }
      benchmark::DoNotOptimize(from.FrameAt(k / 25.0).get());
      benchmark::DoNotOptimize(to.FrameAt(k / 25.0).get());
      ++k;
    }
  });
}
BENCHMARK(BM_ClipFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library's render of one 1080p Cross Dissolve frame from two pictures (DoTransitions).
void BM_LibraryRender(benchmark::State& state) {
  Guarded(state, [&] {
    TransitionLibrary lib("$AppPath$Resources", 160, 90);
    IKIVResource* resource = lib.Find(kCrossDissolve);
    Image a = Image::Allocate(1920, 1080), b = Image::Allocate(1920, 1080);
    {
      std::unique_ptr<FrameSource> source = OpenDirect(resource, a, b, 1920, 1080, true, true, Timing{25, 2});
      Picture out(1920, 1080);
      int k = 0;
      for (auto _ : state) source->Render(k++ % source->FrameCount(), out);
    }
    ReleaseResource(resource);
  });
}
BENCHMARK(BM_LibraryRender)->Unit(benchmark::kMillisecond)->UseRealTime();

// A frame of the transition between the two clips as kivtrans makes it before the encoder.
void BM_FrameFromClips(benchmark::State& state) {
  if (TheClips().folder.empty()) return state.SkipWithError("ffmpeg made no clips");
  Guarded(state, [&] {
    TransitionLibrary lib("$AppPath$Resources", 160, 90);
    IKIVResource* resource = lib.Find(kCrossDissolve);
    {
      VideoClip from(TheClips().from), to(TheClips().to);
      Image none;
      std::unique_ptr<FrameSource> source;
      Picture out(1920, 1080);
      int k = 0;
      for (auto _ : state) {
        if (!source || k == source->FrameCount()) {
          state.PauseTiming();
          source.reset();
          source = OpenClips(resource, &from, none, &to, none, 1920, 1080, true, Timing{25, 2}, Fit::Crop);
          k = 0;
          state.ResumeTiming();
        }
        source->Render(k++, out);
      }
    }
    ReleaseResource(resource);
  });
}
BENCHMARK(BM_FrameFromClips)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole 2 s transition between the clips into H.264 (51 frames), start-up included: the
// library, the clips, the encoder and its last frames. x_realtime: the run's time over 2.04 s.
void BM_TransitionIntoH264(benchmark::State& state) {
  if (TheClips().folder.empty()) return state.SkipWithError("ffmpeg made no clips");
  const std::string out = TheClips().folder + "/edit.mp4";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool done = Guarded(state, [&] {
      TransitionLibrary lib("$AppPath$Resources", 160, 90);
      IKIVResource* resource = lib.Find(kCrossDissolve);
      {
        VideoClip from(TheClips().from), to(TheClips().to);
        Image none;
        std::unique_ptr<FrameSource> source =
            OpenClips(resource, &from, none, &to, none, from.Width(), from.Height(), false, Timing{25, 0}, Fit::Crop);
        std::unique_ptr<FrameSink> sink =
            OpenSink(out, OutputKind::Mp4, source->Width(), source->Height(), source->FrameRate());
        Picture picture(source->Width(), source->Height());
        for (int i = 0; i < source->FrameCount(); ++i) {
          source->Render(i, picture);
          sink->Write(picture);
        }
        sink->Commit();
      }
      ReleaseResource(resource);
    });
    if (!done) return;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["x_realtime"] = seconds / static_cast<double>(state.iterations()) / (51 / 25.0);
}
BENCHMARK(BM_TransitionIntoH264)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

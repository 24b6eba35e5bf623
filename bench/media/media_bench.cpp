// Frames per second of a 1920 x 1080 H.264 overlay video (30 fps, made by ffmpeg at start-up):
//  - FfmpegDecode: FFmpeg's own decoding of the file (libavcodec, one thread, frames discarded);
//  - DecodedStream: the media platform's decoded-file stream alone;
//  - DecodeScaleConvert: decoded stream -> scaler -> converter, at 1920 x 1080 (same size) and
//    1280 x 720, at 30 fps (one decoded frame per output frame) and 25 fps (1.2);
//  - MixLayerFrame: a media mix layer's frame, which adds the conversion to a packed picture.
// Each reports its time next to the memory-bandwidth floor of the bytes it moves besides decoding.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "MediaMixLayer.h"
#include "floor/bandwidth_floor.h"
#include "kiv/media.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

struct Clip {
  std::string folder, path;
  Clip() {
    char pattern[] = "/tmp/kiv_media_bench_XXXXXX";
    if (!mkdtemp(pattern)) return;
    folder = pattern;
    path = folder + "/overlay.mp4";
    std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=4 "
        "-c:v libx264 -preset veryfast -crf 20 -g 30 -pix_fmt yuv420p '" + path + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) path.clear();
  }
  ~Clip() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

const std::string& ClipPath() {
  static Clip clip;
  return clip.path;
}

WString WidePath() { return FromAnsi(ClipPath()); }

void FfmpegDecode(benchmark::State& state) {
  AVFormatContext* format = nullptr;
  if (ClipPath().empty() || avformat_open_input(&format, ClipPath().c_str(), nullptr, nullptr) < 0) {
    state.SkipWithError("no clip");
    return;
  }
  avformat_find_stream_info(format, nullptr);
  int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(context, format->streams[index]->codecpar);
  context->thread_count = 1;
  avcodec_open2(context, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (auto _ : state) {
    while (avcodec_receive_frame(context, frame) != 0) {
      if (av_read_frame(format, packet) < 0) {
        av_seek_frame(format, index, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(context);
        continue;
      }
      if (packet->stream_index == index) avcodec_send_packet(context, packet);
      av_packet_unref(packet);
    }
    benchmark::DoNotOptimize(frame->data[0]);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  kivbench::ReportFloor(state, 0, kivbench::PlanarBytes(kWidth, kHeight));
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
}

// Reads one frame per iteration and steps on, starting over at the end; releases the stream.
void Play(benchmark::State& state, IMediaStream* stream) {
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
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The decoded-file stream alone, at the clip's own 30 fps: one decoded frame per iteration.
void DecodedStream(benchmark::State& state) {
  IMediaStreamFactory* factory = nullptr;
  IMediaStream* stream = nullptr;
  CreateMediaStreamFactoryInstance(&factory);
  if (!factory || FAILED(factory->OpenMediaFile(WidePath().c_str(), 0, &stream)) || !stream) {
    if (factory) factory->Release();
    state.SkipWithError("cannot open the clip");
    return;
  }
  factory->Release();
  Play(state, stream);
  size_t decoded = kivbench::PlanarBytes(kWidth, kHeight);
  kivbench::ReportFloor(state, decoded, decoded);  // the decoded frame copied out
}

// Arguments: output width, height and frame rate (30 = one decoded frame per output frame,
// 25 = 1.2 decoded frames per output frame).
void DecodeScaleConvert(benchmark::State& state) {
  int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  double rate = static_cast<double>(state.range(2));
  IMediaStream* stream = nullptr;
  int32_t frames = 0;
  if (!OpenScaledMediaStream(WidePath(), width, height, rate, &stream, &frames)) {
    state.SkipWithError("cannot open the clip");
    return;
  }
  Play(state, stream);
  // Besides decoding: the decoded frame copied out, its alpha plane checked, and (when the size
  // changes) the planes read by the scaler and written at the output size.
  size_t decoded = kivbench::PlanarBytes(kWidth, kHeight);
  bool scaled = width != kWidth || height != kHeight;
  size_t output = scaled ? kivbench::PlanarBytes(width, height) : 0;
  kivbench::ReportFloor(state, decoded + size_t(kWidth) * kHeight + (scaled ? decoded : 0), decoded + output);
}

void MixLayerFrame(benchmark::State& state) {
  int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  CMediaMixLayer layer;
  layer.Describe(WidePath(), false, 0, false, 0);
  layer.SetFrameRate(25.0);
  layer.SetSize(width, height);
  if (!layer.Stream() || layer.FrameCount() <= 0) {
    state.SkipWithError("cannot open the clip");
    return;
  }
  int32_t index = 1;  // the layer plays at 25 fps
  for (auto _ : state) {
    layer.SeekFrame(index++);
    benchmark::DoNotOptimize(layer.FramePicture());
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  size_t decoded = kivbench::PlanarBytes(kWidth, kHeight);
  bool scaled = width != kWidth || height != kHeight;
  size_t output = scaled ? kivbench::PlanarBytes(width, height) : 0;
  kivbench::ReportFloor(state,
                        decoded + size_t(kWidth) * kHeight + (scaled ? decoded : 0) +
                            kivbench::PlanarBytes(width, height),
                        decoded + output + kivbench::PackedBytes(width, height));
}

}  // namespace

BENCHMARK(FfmpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodedStream)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeScaleConvert)
    ->Args({1920, 1080, 30})
    ->Args({1920, 1080, 25})
    ->Args({1280, 720, 30})
    ->Args({1280, 720, 25})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MixLayerFrame)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMillisecond);

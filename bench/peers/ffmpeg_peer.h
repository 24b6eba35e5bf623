// FFmpeg's filters as the peer of our render paths: a filter graph of buffer sources, one filter
// (xfade, maskedmerge, blend) and a buffer sink, run in this process on the calling thread only.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct AVCodecContext;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFormatContext;
struct AVPacket;
struct SwsContext;

#include <cstdint>
#include <string>
#include <vector>

namespace kivpeers {

// A frame of FFmpeg's own allocation (planes aligned as its filters expect); freed with the object.
struct PeerFrame {
  PeerFrame(AVPixelFormat format, int width, int height);
  ~PeerFrame();
  PeerFrame(const PeerFrame&) = delete;
  PeerFrame& operator=(const PeerFrame&) = delete;
  AVFrame* frame;
};

class FilterGraph {
 public:
  // `inputs` buffer sources of `format`, width x height, time base 1/32 at 25 fps, named [in0],
  // [in1], ...; `filter` joins them into [out], e.g. "[in0][in1]xfade=transition=fade[out]".
  // Slice threading is off: the filter runs on the caller's thread. Where the filter does not
  // take `format`, FFmpeg inserts its own conversion of each input; `convert` false refuses that
  // (`filters`: how many filters `filter` chains, so that any conversion added shows).
  FilterGraph(int inputs, AVPixelFormat format, int width, int height, const std::string& filter, bool convert,
              int filters = 1);
  ~FilterGraph();
  FilterGraph(const FilterGraph&) = delete;
  FilterGraph& operator=(const FilterGraph&) = delete;

  // Empty when the graph was built as asked, else what went wrong.
  const std::string& error() const { return error_; }

  // The pixel format the filter works in (the input's, or what FFmpeg converted it to).
  AVPixelFormat working_format() const { return working_; }

  // Sends one frame per input, all stamped `pts`, and takes every frame the sink has ready;
  // answers how many came out (-1 on an error). The frames are referenced, not copied.
  int Run(const std::vector<AVFrame*>& frames, int64_t pts);

  // The last frame that came out (valid until the next Run).
  const AVFrame* last() const { return out_; }

 private:
  AVFilterGraph* graph_ = nullptr;
  std::vector<AVFilterContext*> sources_;
  AVFilterContext* sink_ = nullptr;
  AVFrame* out_ = nullptr;
  AVFrame* next_ = nullptr;
  std::string error_;
  AVPixelFormat working_ = AV_PIX_FMT_NONE;
};

// A video file decoded and scaled as the peer of our merge transitions' overlay: one decoder
// thread (the caller's), libvpx for VP8/VP9 (so that an alpha channel is decoded, as the media
// platform does), bilinear scaling to width x height in `format`, from the start again at the end.
class OverlayDecoder {
 public:
  OverlayDecoder(const std::string& path, AVPixelFormat format, int width, int height);
  ~OverlayDecoder();
  OverlayDecoder(const OverlayDecoder&) = delete;
  OverlayDecoder& operator=(const OverlayDecoder&) = delete;

  const std::string& error() const { return error_; }

  // The next frame, decoded and scaled (valid until the next call), or null on an error.
  AVFrame* Next();

 private:
  bool Decode(AVFrame* into);
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* decoded_ = nullptr;
  SwsContext* sws_ = nullptr;
  PeerFrame scaled_;
  int stream_ = -1;
  std::string error_;
};

}  // namespace kivpeers

#include "clip.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "util.h"

namespace kivtrans {

namespace {

// A decoder's threads: FFmpeg's frame threads cost a frame each; a few are plenty for 1080p.
constexpr int kDecoderThreads = 4;

int SwsMatrix(AVColorSpace space, int height) {
  switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;  // what players assume untagged
  }
}

}  // namespace

struct VideoClip::Objects {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  int stream = -1;
  AVRational timeBase{1, 1};
  ~Objects() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

VideoClip::VideoClip(const std::string& path) : m_path(path), m_ff(std::make_unique<Objects>()) {
  av_log_set_level(AV_LOG_ERROR);
  const std::string url = "file:" + path;  // never read as another protocol
  if (!IsFile(path)) UsageFail("no clip or picture file \"" + path + "\"");
  if (avformat_open_input(&m_ff->format, url.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(m_ff->format, nullptr) < 0)
    UsageFail("cannot read \"" + path + "\": neither a picture the image library reads nor a video FFmpeg decodes");
  const AVCodec* decoder = nullptr;
  m_ff->stream = av_find_best_stream(m_ff->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (m_ff->stream < 0 || !decoder) UsageFail("the clip \"" + path + "\" holds no video FFmpeg decodes");
  AVStream* stream = m_ff->format->streams[m_ff->stream];
  m_ff->timeBase = stream->time_base;
  m_ff->codec = avcodec_alloc_context3(decoder);
  m_ff->frame = av_frame_alloc();
  m_ff->packet = av_packet_alloc();
  if (!m_ff->codec || !m_ff->frame || !m_ff->packet) Fail(kExitFailure, "FFmpeg cannot make a decoder");
  avcodec_parameters_to_context(m_ff->codec, stream->codecpar);
  m_ff->codec->thread_count = kDecoderThreads;
  if (avcodec_open2(m_ff->codec, decoder, nullptr) < 0) UsageFail("cannot decode the clip \"" + path + "\"");
  m_width = m_ff->codec->width;
  m_height = m_ff->codec->height;
  if (m_width <= 0 || m_height <= 0) UsageFail("the clip \"" + path + "\" has no frame size");
  const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) m_rate = av_q2d(rate);
  if (stream->duration > 0) m_duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  else if (m_ff->format->duration > 0) m_duration = static_cast<double>(m_ff->format->duration) / AV_TIME_BASE;
  SeekTo(0);
  if (!FrameAt(0).get()) UsageFail("the clip \"" + path + "\" has no frame FFmpeg decodes");
}

VideoClip::~VideoClip() = default;

void VideoClip::SeekTo(double seconds) {
  const int64_t target = static_cast<int64_t>(seconds / av_q2d(m_ff->timeBase));
  av_seek_frame(m_ff->format, m_ff->stream, target, AVSEEK_FLAG_BACKWARD);
  avcodec_flush_buffers(m_ff->codec);
  m_ended = m_pending = false;
  m_shown = m_next = -1;
}

bool VideoClip::DecodeNext() {
  for (;;) {
    const int status = avcodec_receive_frame(m_ff->codec, m_ff->frame);
    if (status == 0) {
      const int64_t pts = m_ff->frame->best_effort_timestamp;
      m_next = pts == AV_NOPTS_VALUE ? m_next + 1.0 / m_rate : static_cast<double>(pts) * av_q2d(m_ff->timeBase);
      return true;
    }
    if (status == AVERROR_EOF) return false;
    if (status != AVERROR(EAGAIN)) UsageFail("cannot decode the clip \"" + m_path + "\"");
    // More input: the next packet of the video stream, or the end.
    int read = 0;
    while ((read = av_read_frame(m_ff->format, m_ff->packet)) >= 0 && m_ff->packet->stream_index != m_ff->stream)
      av_packet_unref(m_ff->packet);
    if (avcodec_send_packet(m_ff->codec, read >= 0 ? m_ff->packet : nullptr) < 0 && read >= 0)
      UsageFail("cannot decode the clip \"" + m_path + "\"");
    av_packet_unref(m_ff->packet);
  }
}

// The decoded frame into the packed picture, with the clip's own matrix and range.
void VideoClip::Convert() {
  AVFrame* f = m_ff->frame;
  m_ff->scaler = sws_getCachedContext(m_ff->scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), m_width,
                                      m_height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!m_ff->scaler) UsageFail("cannot convert the frames of \"" + m_path + "\"");
  const int* matrix = sws_getCoefficients(SwsMatrix(f->colorspace, f->height));
  sws_setColorspaceDetails(m_ff->scaler, matrix, f->color_range == AVCOL_RANGE_JPEG ? 1 : 0, matrix, 1, 0, 1 << 16, 1 << 16);
  if (!m_picture.get()) m_picture = Image::Allocate(m_width, m_height);
  // Packed pictures are stored bottom row first: write from the last row up.
  const int pitch = GetImagePitch(m_picture.get());
  uint8_t* rows[4] = {GetImageBits(m_picture.get()) + static_cast<ptrdiff_t>(m_height - 1) * pitch, nullptr, nullptr, nullptr};
  const int strides[4] = {-pitch, 0, 0, 0};
  sws_scale(m_ff->scaler, f->data, f->linesize, 0, f->height, rows, strides);
  BYTE* bits = GetImageBits(m_picture.get());
  for (int y = 0; y < m_height; ++y)
    for (int x = 0; x < m_width; ++x) bits[static_cast<ptrdiff_t>(y) * pitch + 4 * x + 3] = 255;
  m_shown = m_next;
}

const Image& VideoClip::FrameAt(double seconds) {
  // One frame is decoded ahead and held until its start time comes (half a millisecond of slack
  // for rounded time stamps); the first frame after a seek is shown whatever its time.
  for (;;) {
    if (!m_pending) {
      if (m_ended || !DecodeNext()) {
        m_ended = true;
        break;
      }
      m_pending = true;
    }
    if (m_shown >= 0 && m_next > seconds + 0.0005) break;
    Convert();
    m_pending = false;
  }
  return m_picture;
}

bool IsVideoClip(const std::string& path) {
  if (!IsFile(path)) return false;
  Image image(CreateImage());
  const std::u16string wide = Utf16(path);
  if (LoadImageFile(image.get(), wide.c_str()) && GetImageBits(image.get())) return false;  // a picture
  return true;  // not a picture: FFmpeg is asked, and says why not when it cannot
}

namespace {

// The frames of a transition between two clips (or a clip and a still): the from clip from the
// start of the overlap, the to clip from its start.
class ClipSource : public FrameSource {
 public:
  ClipSource(IKIVResource* resource, VideoClip* from, const Image& fromStill, VideoClip* to, const Image& toStill,
             int width, int height, bool planar, Timing timing, Fit fit)
      : m_fromClip(from), m_toClip(to), m_fromStill(fromStill), m_toStill(toStill) {
    if (timing.rate <= 0) timing.rate = from ? from->FrameRate() : to->FrameRate();
    if (timing.duration <= 0) {
      int32_t ms = 0;
      resource->GetDuration(&ms);
      timing.duration = ms / 1000.0;
    }
    for (VideoClip* clip : {from, to})
      if (clip && clip->Duration() > 0 && clip->Duration() + 0.0005 < timing.duration)
        UsageFail("a clip of " + std::to_string(clip->Duration()) + " s is shorter than the transition's overlap of " +
                  std::to_string(timing.duration) + " s (--duration sets it)");
    m_fromStart = from ? std::max(0.0, from->Duration() - timing.duration) : 0;
    if (from) from->SeekTo(m_fromStart);
    m_direct = OpenChanging(resource, Picture0(from, fromStill, m_fromStart), Picture0(to, toStill, 0), width, height,
                            planar, timing, fit);
    m_width = width;
    m_height = height;
    m_frames = m_direct->FrameCount();
    m_rate = m_direct->FrameRate();
  }

  void Render(int index, Picture& out) override {
    const double t = index / m_rate;
    m_direct->SetPictures(m_fromClip ? m_fromClip->FrameAt(m_fromStart + t) : m_fromStill,
                          m_toClip ? m_toClip->FrameAt(t) : m_toStill);
    m_direct->Render(index, out);
  }

  void RenderAt(double progress, Picture& out) override {
    Render(static_cast<int>(std::lround(progress * (m_frames - 1))), out);
  }

 private:
  static const Image& Picture0(VideoClip* clip, const Image& still, double at) { return clip ? clip->FrameAt(at) : still; }

  VideoClip* m_fromClip;
  VideoClip* m_toClip;
  const Image& m_fromStill;
  const Image& m_toStill;
  double m_fromStart = 0;
  std::unique_ptr<ChangingSource> m_direct;
};

}  // namespace

std::unique_ptr<FrameSource> OpenClips(IKIVResource* resource, VideoClip* from, const Image& fromStill, VideoClip* to,
                                       const Image& toStill, int width, int height, bool planar, Timing timing, Fit fit) {
  return std::make_unique<ClipSource>(resource, from, fromStill, to, toStill, width, height, planar, timing, fit);
}

}  // namespace kivtrans

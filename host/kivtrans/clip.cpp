#include "clip.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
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
  AVFrame* held = nullptr;  // the frame to show next, converted only when it is shown
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  int stream = -1;
  AVRational timeBase{1, 1};
  ~Objects() {
    sws_freeContext(scaler);
    av_frame_free(&held);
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
  m_ff->held = av_frame_alloc();
  m_ff->packet = av_packet_alloc();
  if (!m_ff->codec || !m_ff->frame || !m_ff->held || !m_ff->packet) Fail(kExitFailure, "FFmpeg cannot make a decoder");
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
  m_ended = m_pending = m_held = false;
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
  AVFrame* f = m_ff->held;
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
  // libswscale makes frames without alpha opaque; a clip's own alpha is not kept either.
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  if (!format || (format->flags & AV_PIX_FMT_FLAG_ALPHA)) {
    BYTE* bits = GetImageBits(m_picture.get());
    for (int y = 0; y < m_height; ++y)
      for (int x = 0; x < m_width; ++x) bits[static_cast<ptrdiff_t>(y) * pitch + 4 * x + 3] = 255;
  }
}

const Image& VideoClip::FrameAt(double seconds) {
  // One frame is decoded ahead and held until its start time comes (half a millisecond of slack
  // for rounded time stamps); the first frame after a seek is shown whatever its time. Frames
  // passed over (after a seek, or for a slower output rate) are never converted.
  for (;;) {
    if (!m_pending) {
      if (m_ended || !DecodeNext()) {
        m_ended = true;
        break;
      }
      m_pending = true;
    }
    if ((m_shown >= 0 || m_held) && m_next > seconds + 0.0005) break;
    av_frame_unref(m_ff->held);
    av_frame_move_ref(m_ff->held, m_ff->frame);
    m_held = true;
    m_shown = m_next;
    m_pending = false;
  }
  if (m_held) {
    Convert();
    m_held = false;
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

// Frames read from clips: the clips' frames of the next output frame are decoded and converted on
// a thread of the host while this one renders the current frame from copies of its pictures.
class ReadingSource : public FrameSource {
 public:

  void Render(int index, Picture& out) final {
    if (Wait() != index) Fetch(index);
    Take(index, out);
    if (index + 1 < m_frames) {
      m_aheadIndex = index + 1;
      m_ahead = std::async(std::launch::async, [this, index] { Fetch(index + 1); });
    }
    Draw(index, out);
  }

  void RenderAt(double progress, Picture& out) override {
    Render(static_cast<int>(std::lround(progress * (m_frames - 1))), out);
  }

  // Reads the clips' frames of `index` (on the helper thread; in order of index).
  virtual void Fetch(int index) = 0;
  // Copies what Fetch read where the frame is made from, or into `out` itself; the clips may be
  // read again from then on.
  virtual void Take(int index, Picture& out) = 0;
  // Renders frame `index` from what Take copied.
  virtual void Draw(int index, Picture& out) = 0;

 protected:
  // Lets the reading ahead finish, its failure unheard: first in the destructor of every source,
  // before what Fetch reads goes.
  void StopReading() noexcept {
    try {
      Wait();
    } catch (...) {
    }
  }

 private:
  // The frame read ahead, once its reading is done (its failure thrown here); -1 when none.
  int Wait() {
    if (!m_ahead.valid()) return -1;
    const int index = m_aheadIndex;
    m_aheadIndex = -1;
    m_ahead.get();
    return index;
  }

  std::future<void> m_ahead;
  int m_aheadIndex = -1;
};

// The frames of a transition between two clips (or a clip and a still): the from clip from the
// start of the overlap, the to clip from its start.
class ClipSource : public ReadingSource {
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
  ~ClipSource() override { StopReading(); }

  void Fetch(int index) override {
    const double t = index / m_rate;
    if (m_fromClip) m_fromClip->FrameAt(m_fromStart + t);
    if (m_toClip) m_toClip->FrameAt(t);
  }
  void Take(int, Picture&) override {
    m_direct->SetPictures(m_fromClip ? m_fromClip->Current() : m_fromStill, m_toClip ? m_toClip->Current() : m_toStill);
  }
  void Draw(int index, Picture& out) override { m_direct->Render(index, out); }

 private:
  static const Image& Picture0(VideoClip* clip, const Image& still, double at) { return clip ? clip->FrameAt(at) : still; }

  VideoClip* m_fromClip;
  VideoClip* m_toClip;
  const Image& m_fromStill;
  const Image& m_toStill;
  double m_fromStart = 0;
  std::unique_ptr<ChangingSource> m_direct;
};

// Shows a clip's frame as the output frame, fitted to it.
void ShowFitted(const Image& frame, Fit fit, Picture& out) {
  if (frame.Width() == out.Width() && frame.Height() == out.Height()) {
    CopyImage(out.Packed(), frame.get());
  } else {
    Image fitted = frame.Fitted(out.Width(), out.Height(), fit);
    CopyImage(out.Packed(), fitted.get());
  }
  out.MarkPacked();
}

// The whole edit: the from clip's frames before the overlap, the transition, the to clip's
// frames after it. Frames are rendered in order (the clips are read forward).
class JoinSource : public ReadingSource {
 public:
  JoinSource(IKIVResource* resource, VideoClip& from, VideoClip& to, int width, int height, bool planar, Timing timing,
             Fit fit)
      : m_from(from), m_to(to), m_fit(fit) {
    for (VideoClip* clip : {&from, &to})
      if (clip->Duration() <= 0) UsageFail("a clip of unknown length cannot be joined: its container tells no duration");
    m_overlap = std::make_unique<ClipSource>(resource, &from, m_none, &to, m_none, width, height, planar, timing, fit);
    m_width = width;
    m_height = height;
    m_rate = m_overlap->FrameRate();
    m_overlapFrames = m_overlap->FrameCount() - 1;
    m_head = std::max(0, static_cast<int>(std::lround(from.Duration() * m_rate)) - m_overlapFrames);
    const int tail = std::max(0, static_cast<int>(std::lround(to.Duration() * m_rate)) - m_overlapFrames);
    m_frames = m_head + m_overlapFrames + tail;
    m_from.SeekTo(0);  // the overlap's reading above went to its start
  }
  ~JoinSource() override { StopReading(); }

  int HeadFrames() const { return m_head; }
  int OverlapFrames() const { return m_overlapFrames; }

  void Fetch(int index) override {
    if (index < m_head) m_from.FrameAt(index / m_rate);
    else if (index < m_head + m_overlapFrames) m_overlap->Fetch(index - m_head);
    else m_to.FrameAt((index - m_head) / m_rate);
  }
  void Take(int index, Picture& out) override {
    if (index < m_head) ShowFitted(m_from.Current(), m_fit, out);
    else if (index < m_head + m_overlapFrames) m_overlap->Take(index - m_head, out);
    else ShowFitted(m_to.Current(), m_fit, out);
  }
  void Draw(int index, Picture& out) override {
    if (index >= m_head && index < m_head + m_overlapFrames) m_overlap->Draw(index - m_head, out);
  }

 private:
  VideoClip& m_from;
  VideoClip& m_to;
  Fit m_fit;
  Image m_none;
  std::unique_ptr<ClipSource> m_overlap;
  int m_head = 0, m_overlapFrames = 0;
};

// A clip's sound, decoded and resampled to the feed's rate and layout, read forward from the
// clip's start (the first video frame's time): sound that starts later is preceded by silence,
// sound before it is dropped.
class AudioTrack {
 public:
  // Null when the file holds no sound FFmpeg decodes.
  static std::unique_ptr<AudioTrack> Open(const std::string& path) {
    auto track = std::unique_ptr<AudioTrack>(new AudioTrack);
    return track->Start(path) ? std::move(track) : nullptr;
  }
  ~AudioTrack() {
    swr_free(&m_swr);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
    avformat_close_input(&m_format);
  }
  AudioTrack(const AudioTrack&) = delete;
  AudioTrack& operator=(const AudioTrack&) = delete;

  void Read(float* out, int frames) {
    constexpr int ch = AudioFeed::kChannels;
    while (!m_ended && m_buffer.size() - m_used < static_cast<size_t>(frames) * ch) m_ended = !Decode();
    const size_t have = std::min(m_buffer.size() - m_used, static_cast<size_t>(frames) * ch);
    std::copy_n(m_buffer.begin() + static_cast<ptrdiff_t>(m_used), have, out);
    std::fill(out + have, out + static_cast<size_t>(frames) * ch, 0.0f);
    m_used += have;
    if (m_used > (1u << 16) && m_used * 2 > m_buffer.size()) {
      m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<ptrdiff_t>(m_used));
      m_used = 0;
    }
  }

 private:
  AudioTrack() = default;

  bool Start(const std::string& path) {
    const std::string url = "file:" + path;
    if (avformat_open_input(&m_format, url.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(m_format, nullptr) < 0)
      return false;
    const AVCodec* decoder = nullptr;
    m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (m_stream < 0 || !decoder) return false;
    AVStream* stream = m_format->streams[m_stream];
    m_codec = avcodec_alloc_context3(decoder);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_codec || !m_frame || !m_packet || avcodec_parameters_to_context(m_codec, stream->codecpar) < 0 ||
        avcodec_open2(m_codec, decoder, nullptr) < 0)
      return false;
    if (m_codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&m_codec->ch_layout, m_codec->ch_layout.nb_channels);
    AVChannelLayout stereo;
    av_channel_layout_default(&stereo, AudioFeed::kChannels);
    if (m_codec->sample_rate <= 0 || m_codec->ch_layout.nb_channels <= 0 ||
        swr_alloc_set_opts2(&m_swr, &stereo, AV_SAMPLE_FMT_FLT, AudioFeed::kRate, &m_codec->ch_layout,
                            m_codec->sample_fmt, m_codec->sample_rate, 0, nullptr) < 0 ||
        swr_init(m_swr) < 0)
      return false;
    m_timeBase = stream->time_base;
    const int video = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0 && m_format->streams[video]->start_time != AV_NOPTS_VALUE)
      m_videoStart = static_cast<double>(m_format->streams[video]->start_time) * av_q2d(m_format->streams[video]->time_base);
    return true;
  }

  // Decodes and resamples the next piece of sound into the buffer; false at the end.
  bool Decode() {
    for (;;) {
      const int status = avcodec_receive_frame(m_codec, m_frame);
      if (status == 0) {
        Append(m_frame);
        av_frame_unref(m_frame);
        return true;
      }
      if (status == AVERROR_EOF || status != AVERROR(EAGAIN)) {  // a damaged rest is silence
        if (!m_flushed) {
          m_flushed = true;
          Append(nullptr);
        }
        return false;
      }
      int read = 0;
      while ((read = av_read_frame(m_format, m_packet)) >= 0 && m_packet->stream_index != m_stream)
        av_packet_unref(m_packet);
      avcodec_send_packet(m_codec, read >= 0 ? m_packet : nullptr);
      av_packet_unref(m_packet);
    }
  }

  void Append(AVFrame* frame) {
    constexpr int ch = AudioFeed::kChannels;
    if (frame && !m_placed) {
      // The first sound's place against the first frame.
      m_placed = true;
      const int64_t pts = frame->best_effort_timestamp;
      if (pts != AV_NOPTS_VALUE) {
        const double offset = static_cast<double>(pts) * av_q2d(m_timeBase) - m_videoStart;
        const long long samples = std::llround(offset * AudioFeed::kRate);
        if (samples > 0) m_buffer.assign(static_cast<size_t>(std::min<long long>(samples, 3600LL * AudioFeed::kRate)) * ch, 0.0f);
        else m_skip = static_cast<size_t>(-samples) * ch;
      }
    }
    const int room = swr_get_out_samples(m_swr, frame ? frame->nb_samples : 0);
    if (room <= 0) return;
    const size_t at = m_buffer.size();
    m_buffer.resize(at + static_cast<size_t>(room) * ch);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(m_buffer.data() + at)};
    const int made = swr_convert(m_swr, out, room, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                                 frame ? frame->nb_samples : 0);
    m_buffer.resize(at + static_cast<size_t>(std::max(made, 0)) * ch);
    const size_t drop = std::min(m_skip, m_buffer.size() - m_used);
    m_buffer.erase(m_buffer.begin() + static_cast<ptrdiff_t>(m_used), m_buffer.begin() + static_cast<ptrdiff_t>(m_used + drop));
    m_skip -= drop;
  }

  AVFormatContext* m_format = nullptr;
  AVCodecContext* m_codec = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  SwrContext* m_swr = nullptr;
  int m_stream = -1;
  AVRational m_timeBase{1, 1};
  double m_videoStart = 0;
  std::vector<float> m_buffer;  // interleaved; m_used of it read
  size_t m_used = 0, m_skip = 0;
  bool m_ended = false, m_flushed = false, m_placed = false;
};

// The sound of the edit: the from clip's until the overlap, an equal-power crossfade over it
// (the two are unrelated sounds), the to clip's after it; a missing track is silence.
class JoinAudio : public AudioFeed {
 public:
  JoinAudio(std::unique_ptr<AudioTrack> from, std::unique_ptr<AudioTrack> to, int64_t toStart, int64_t overlap)
      : m_from(std::move(from)), m_to(std::move(to)), m_toStart(toStart), m_overlap(overlap) {}

  void Read(float* out, int frames) override {
    const size_t n = static_cast<size_t>(frames) * kChannels;
    m_a.assign(n, 0.0f);
    m_b.assign(n, 0.0f);
    if (m_from) m_from->Read(m_a.data(), frames);
    // The to clip's sound begins at the overlap's start.
    const int64_t before = std::clamp<int64_t>(m_toStart - m_position, 0, frames);
    if (m_to && before < frames) m_to->Read(m_b.data() + before * kChannels, frames - static_cast<int>(before));
    for (int i = 0; i < frames; ++i) {
      const int64_t s = m_position + i - m_toStart;
      const double t = m_overlap > 0 ? std::clamp(static_cast<double>(s) / static_cast<double>(m_overlap), 0.0, 1.0)
                                     : (s >= 0 ? 1.0 : 0.0);
      const float ga = static_cast<float>(std::cos(t * M_PI / 2)), gb = static_cast<float>(std::sin(t * M_PI / 2));
      for (int c = 0; c < kChannels; ++c) {
        const size_t k = static_cast<size_t>(i) * kChannels + c;
        out[k] = m_a[k] * ga + m_b[k] * gb;
      }
    }
    m_position += frames;
  }

 private:
  std::unique_ptr<AudioTrack> m_from, m_to;
  int64_t m_toStart, m_overlap, m_position = 0;
  std::vector<float> m_a, m_b;
};

}  // namespace

JoinedClips JoinClips(IKIVResource* resource, VideoClip& from, VideoClip& to, int width, int height, bool planar,
                      Timing timing, Fit fit) {
  auto source = std::make_unique<JoinSource>(resource, from, to, width, height, planar, timing, fit);
  JoinedClips joined;
  std::unique_ptr<AudioTrack> a = AudioTrack::Open(from.Path()), b = AudioTrack::Open(to.Path());
  if (a || b) {
    const double rate = source->FrameRate();
    joined.audio = std::make_unique<JoinAudio>(std::move(a), std::move(b),
                                               std::llround(source->HeadFrames() / rate * AudioFeed::kRate),
                                               std::llround(source->OverlapFrames() / rate * AudioFeed::kRate));
  }
  joined.video = std::move(source);
  return joined;
}

std::unique_ptr<FrameSource> OpenClips(IKIVResource* resource, VideoClip* from, const Image& fromStill, VideoClip* to,
                                       const Image& toStill, int width, int height, bool planar, Timing timing, Fit fit) {
  return std::make_unique<ClipSource>(resource, from, fromStill, to, toStill, width, height, planar, timing, fit);
}

}  // namespace kivtrans

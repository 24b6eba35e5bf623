// The decoded-file stream: a video file opened with libavformat and decoded with libavcodec,
// handed out frame by frame as planar 4:2:0 records with an alpha plane.
//
// Positions are frame indices at the stream's own frame rate. A decoded frame's index is its
// presentation time (relative to the stream's start) times the frame rate, rounded to the
// nearest index; the frame at a position is the last decoded frame whose index is not beyond it.
// Moving forwards only decodes onwards; moving backwards seeks to the key frame before the target
// and decodes forwards from there. The length and frame count are the container's, up to what the
// file's size can hold. Only regular files are opened.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "media_internal.h"
#include "vpx_header.h"

namespace kiv::media {
namespace {

// Packets read in a row without a frame coming out before the file counts as ended.
constexpr int kMaxPacketsWithoutFrame = 4096;
// Decoding errors in a row before the file counts as ended.
constexpr int kMaxDecodeErrors = 64;
// Frames decoded for one request before the request gives up (bounds a wild timestamp jump).
constexpr int64_t kMaxFramesPerRequest = int64_t{1} << 22;
// Bytes of the file each frame position it claims must have. Every coded frame takes at least a
// byte (real ones take tens or more), so a duration or frame count beyond the file's size is a
// damaged field; believed, it would make the converter and the layers step through up to 2^31
// positions that hold nothing new.
constexpr int64_t kLeastBytesPerFrame = 1;

// Whether a UTF-8 path names a regular file (through links). A FIFO would block the open until a
// writer came, a device would be read without end, and a folder is no medium.
bool RegularFile(const std::string& path) {
  std::error_code error;
  const std::u8string name(path.begin(), path.end());
  return std::filesystem::is_regular_file(std::filesystem::path(name), error);
}

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

struct DecodedFrame {
  FramePtr frame;
  int64_t index = 0;
};

class CFileStream final : public StreamBase {
 public:
  ~CFileStream() override { sws_freeContext(m_sws); }

  bool Open(const std::string& path) {
    m_path = path;
    if (!OpenInput()) return false;
    AVStream* st = m_format->streams[m_streamIndex];
    const AVCodecParameters* par = st->codecpar;
    m_width = par->width;
    m_height = par->height;
    if (!ValidSize(m_width, m_height)) return false;
    AVRational rate = st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
    m_fps = (rate.num > 0 && rate.den > 0) ? av_q2d(rate) : 25.0;
    if (!(m_fps > 0.1 && m_fps < 1000.0)) m_fps = 25.0;
    m_timeBase = st->time_base;
    m_startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;

    double length = 0.0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
      length = st->duration * av_q2d(st->time_base);
    } else if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0) {
      length = m_format->duration / double(AV_TIME_BASE);
    }
    // Claims beyond what the file's size can hold are damaged fields: they stop there.
    const int64_t bytes = avio_size(m_format->pb);
    const int64_t most = bytes > 0 ? bytes / kLeastBytesPerFrame : int64_t{INT32_MAX};
    if (length > most / m_fps) length = most / m_fps;
    int64_t frames = st->nb_frames > 0 ? std::min<int64_t>(st->nb_frames, most) : std::llround(length * m_fps);
    if (length <= 0.0 && frames > 0) length = frames / m_fps;
    m_frameCount = static_cast<int32_t>(std::clamp<int64_t>(frames, 0, INT32_MAX));
    m_length = std::isfinite(length) && length > 0 ? length : 0.0;

    if (!m_picture.Allocate(m_width, m_height)) return false;
    m_packet.reset(av_packet_alloc());
    return m_packet != nullptr;
  }

  HRESULT GetStreamInfo(IStreamInfo** out) override {
    if (!out) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    StreamInfoRecord record{};
    record.length = m_length;
    record.video.width = m_width;
    record.video.height = m_height;
    record.video.frameRate = m_fps;
    record.video.frameCount = m_frameCount;
    record.video.bitsPerPixel = m_hasAlpha ? 20 : 12;
    record.value7 = record.value8 = 2;
    return MakeStreamInfo(record, out);
  }

  double Seek(double seconds, int32_t) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_position = FrameIndexAt(seconds, m_fps);
    return m_position / m_fps;
  }

  MediaFrame* ReadFrame() override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    try {
      if (m_shownIndex == m_position && m_shown) return &m_picture.Record();
      const DecodedFrame* frame = FrameAt(m_position);
      if (!frame || !Convert(*frame)) return nullptr;
      m_shown = true;
      m_shownIndex = m_position;
      return &m_picture.Record();
    } catch (...) {
      return nullptr;
    }
  }

  int32_t NextFrame() override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_position < INT32_MAX) ++m_position;
    return 1;
  }

  double GetPosition() override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return static_cast<double>(m_position);
  }

 private:
  bool OpenInput() {
    m_format.reset();
    m_codec.reset();
    if (!RegularFile(m_path)) return false;
    AVFormatContext* format = nullptr;
    AVDictionary* options = nullptr;
    // Only local files: a name never reaches the network, and playlists cannot pull in URLs.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    std::string url = "file:" + m_path;
    int rc = avformat_open_input(&format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) return false;
    m_format.reset(format);
    // The decoders that probe the streams allocate no picture larger than the component decodes.
    std::vector<AVDictionary*> probeOptions(format->nb_streams, nullptr);
    for (AVDictionary*& o : probeOptions) av_dict_set_int(&o, "max_pixels", kMaxArea, 0);
    rc = avformat_find_stream_info(format, probeOptions.empty() ? nullptr : probeOptions.data());
    for (AVDictionary*& o : probeOptions) av_dict_free(&o);
    if (rc < 0) return false;
    int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return false;
    m_streamIndex = index;
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (int(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
    AVStream* st = format->streams[index];
    const AVCodec* codec = nullptr;
    // FFmpeg's own VP8/VP9 decoders skip the alpha channel that WebM carries beside the picture;
    // libvpx decodes it.
    AVDictionaryEntry* alphaMode = av_dict_get(st->metadata, "alpha_mode", nullptr, 0);
    if (alphaMode && std::strcmp(alphaMode->value, "1") == 0) {
      if (st->codecpar->codec_id == AV_CODEC_ID_VP9) codec = avcodec_find_decoder_by_name("libvpx-vp9");
      if (st->codecpar->codec_id == AV_CODEC_ID_VP8) codec = avcodec_find_decoder_by_name("libvpx");
    }
    if (!codec) codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return false;
    m_codec.reset(avcodec_alloc_context3(codec));
    if (!m_codec || avcodec_parameters_to_context(m_codec.get(), st->codecpar) < 0) return false;
    m_codec->thread_count = 1;  // the platform decodes on the caller's thread
    m_codec->max_pixels = kMaxArea;
    // libvpx sizes its buffers from the frame headers before anything of ours sees a frame.
    m_vpx.reset();
    if (std::strncmp(codec->name, "libvpx", 6) == 0)
      m_vpx = st->codecpar->codec_id == AV_CODEC_ID_VP9 ? VpxCodec::kVp9 : VpxCodec::kVp8;
    m_codec->pkt_timebase = st->time_base;
    if (avcodec_open2(m_codec.get(), codec, nullptr) < 0) return false;
    m_eof = m_draining = false;
    return true;
  }

  int64_t IndexOf(const AVFrame& frame) {
    int64_t ts = frame.best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = frame.pts;
    if (ts == AV_NOPTS_VALUE) return m_lastIndex + 1;
    double index = std::nearbyint((ts - m_startPts) * av_q2d(m_timeBase) * m_fps);
    if (!(index > -1e9 && index < 1e9)) return m_lastIndex + 1;
    return static_cast<int64_t>(index);
  }

  // The next frame from the decoder, or null at the end of the file (or when it is unreadable).
  FramePtr DecodeOne() {
    if (m_eof || !m_format || !m_codec) return nullptr;
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    int packets = 0, errors = 0;
    while (true) {
      int rc = avcodec_receive_frame(m_codec.get(), frame.get());
      if (rc == 0) {
        if (frame->width != m_width || frame->height != m_height) break;  // a size change ends the stream
        m_lastIndex = IndexOf(*frame);
        return frame;
      }
      if (rc != AVERROR(EAGAIN) || m_draining || packets > kMaxPacketsWithoutFrame) break;
      rc = av_read_frame(m_format.get(), m_packet.get());
      if (rc < 0) {
        m_draining = true;
        avcodec_send_packet(m_codec.get(), nullptr);
        continue;
      }
      if (m_packet->stream_index == m_streamIndex) {
        ++packets;
        const PacketSize named = m_vpx ? NamedSize(*m_packet) : PacketSize::kStreamSize;
        if (named == PacketSize::kOtherSize) {
          av_packet_unref(m_packet.get());
          break;  // as a decoded size change would
        }
        rc = named == PacketSize::kUnreadable ? AVERROR_INVALIDDATA : avcodec_send_packet(m_codec.get(), m_packet.get());
        if (rc < 0 && rc != AVERROR(EAGAIN) && ++errors > kMaxDecodeErrors) {
          av_packet_unref(m_packet.get());
          break;
        }
        if (rc >= 0) errors = 0;
      }
      av_packet_unref(m_packet.get());
    }
    m_eof = true;
    return nullptr;
  }

  enum class PacketSize { kStreamSize, kOtherSize, kUnreadable };

  // What the frame headers of a packet for libvpx name, the alpha frame beside the picture too.
  PacketSize NamedSize(const AVPacket& packet) const {
    auto check = [&](const uint8_t* data, size_t size) {
      const VpxFrameSizes found = ReadVpxFrameSizes(*m_vpx, data, size);
      if (!found.readable) return PacketSize::kUnreadable;
      for (int i = 0; i < found.count; ++i)
        if (found.sizes[i].width != m_width || found.sizes[i].height != m_height) return PacketSize::kOtherSize;
      return PacketSize::kStreamSize;
    };
    PacketSize named = check(packet.data, size_t(packet.size));
    size_t extraSize = 0;
    const uint8_t* extra = av_packet_get_side_data(&packet, AV_PKT_DATA_MATROSKA_BLOCKADDITIONAL, &extraSize);
    // The side data starts with its 8-byte identifier; identifier 1 is the alpha frame.
    if (named == PacketSize::kStreamSize && extra && extraSize > 8 && AV_RB64(extra) == 1)
      named = check(extra + 8, extraSize - 8);
    return named;
  }

  // Brings m_current to the frame shown at `position`; null past the end.
  const DecodedFrame* FrameAt(int64_t position) {
    if (m_current.frame && position < m_current.index) {
      if (!Restart(position)) return nullptr;
    } else if (!m_current.frame) {
      // Nothing decoded yet (or a restart failed): decode from where the decoder stands.
      m_current.frame = DecodeOne();
      if (!m_current.frame) return nullptr;
      m_current.index = m_lastIndex;
    }
    for (int64_t n = 0; n < kMaxFramesPerRequest; ++n) {
      if (!m_ahead.frame) {
        m_ahead.frame = DecodeOne();
        if (!m_ahead.frame) break;
        m_ahead.index = m_lastIndex;
      }
      if (m_ahead.index > position) return &m_current;
      m_current = std::move(m_ahead);
      m_ahead = DecodedFrame{};
    }
    // The file has ended: the last frame covers positions up to the stream's frame count.
    if (m_current.index == position || position < m_frameCount) return &m_current;
    return nullptr;
  }

  // Moves the decoder to the key frame at or before `position` and decodes the first frame there.
  bool Restart(int64_t position) {
    m_current = DecodedFrame{};
    m_ahead = DecodedFrame{};
    m_shown = false;
    for (int attempt = 0; attempt < 4; ++attempt) {
      // Each attempt starts further back: a container index may place a key frame late.
      int64_t back = position - (attempt == 0 ? 0 : int64_t{1} << (attempt * 3));
      if (!SeekDecoder(attempt == 3 ? INT64_MIN : std::max<int64_t>(back, 0))) break;
      FramePtr first = DecodeOne();
      if (!first) continue;
      if (m_lastIndex <= position || attempt == 3) {
        m_current.frame = std::move(first);
        m_current.index = m_lastIndex;
        return true;
      }
    }
    // Seeking failed altogether: open the file anew and decode from its start.
    if (!OpenInput()) return false;
    FramePtr first = DecodeOne();
    if (!first) return false;
    m_current.frame = std::move(first);
    m_current.index = m_lastIndex;
    return true;
  }

  bool SeekDecoder(int64_t index) {
    int64_t ts = INT64_MIN;
    if (index != INT64_MIN) {
      double seconds = index / m_fps;
      ts = m_startPts + static_cast<int64_t>(std::floor(seconds / av_q2d(m_timeBase)));
    }
    int rc = ts == INT64_MIN ? avformat_seek_file(m_format.get(), m_streamIndex, INT64_MIN, INT64_MIN, INT64_MIN, 0)
                             : av_seek_frame(m_format.get(), m_streamIndex, ts, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) return false;
    avcodec_flush_buffers(m_codec.get());
    m_eof = m_draining = false;
    m_lastIndex = index == INT64_MIN ? -1 : index - 1;
    return true;
  }

  // Writes the decoded frame into the record: 4:2:0 planes and alpha (255 without one).
  bool Convert(const DecodedFrame& decoded) {
    const AVFrame& f = *decoded.frame;
    auto format = static_cast<AVPixelFormat>(f.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc) return false;
    bool alpha = desc->flags & AV_PIX_FMT_FLAG_ALPHA;
    bool fullRange = f.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                     format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
    MediaFrame& record = m_picture.Record();
    uint8_t* const* planes = m_picture.Planes();
    const int* strides = m_picture.Strides();
    int cw = (m_width + 1) / 2, ch = (m_height + 1) / 2;
    if ((format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVA420P) && !fullRange) {
      av_image_copy_plane(planes[0], strides[0], f.data[0], f.linesize[0], m_width, m_height);
      av_image_copy_plane(planes[1], strides[1], f.data[1], f.linesize[1], cw, ch);
      av_image_copy_plane(planes[2], strides[2], f.data[2], f.linesize[2], cw, ch);
      if (alpha) av_image_copy_plane(planes[3], strides[3], f.data[3], f.linesize[3], m_width, m_height);
    } else {
      AVPixelFormat target = alpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P;
      m_sws = sws_getCachedContext(m_sws, m_width, m_height, format, m_width, m_height, target, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
      if (!m_sws) return false;
      int* inverse = nullptr;
      int* table = nullptr;
      int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
      if (sws_getColorspaceDetails(m_sws, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                                   &saturation) >= 0) {
        sws_setColorspaceDetails(m_sws, inverse, fullRange ? 1 : 0, table, 0, brightness, contrast, saturation);
      }
      uint8_t* dst[4] = {planes[0], planes[1], planes[2], planes[3]};
      int dstStrides[4] = {strides[0], strides[1], strides[2], strides[3]};
      if (sws_scale(m_sws, f.data, f.linesize, 0, m_height, dst, dstStrides) <= 0) return false;
    }
    if (alpha != m_hasAlpha || !m_alphaSet) {
      if (!alpha) std::memset(planes[3], 255, size_t(strides[3]) * m_height);
      m_hasAlpha = alpha;
      m_alphaSet = true;
    }
    int64_t ts = f.best_effort_timestamp != AV_NOPTS_VALUE ? f.best_effort_timestamp : f.pts;
    double seconds = ts != AV_NOPTS_VALUE ? (ts - m_startPts) * av_q2d(m_timeBase) : decoded.index / m_fps;
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e9) seconds = decoded.index / m_fps;
    record.startTime = record.sampleTime = static_cast<int64_t>(std::llround(seconds * kUnitsPerSecond));
    record.frameDuration = static_cast<int32_t>(kUnitsPerSecond / m_fps);
    return true;
  }

  std::string m_path;
  std::unique_ptr<AVFormatContext, FormatCloser> m_format;
  std::unique_ptr<AVCodecContext, CodecCloser> m_codec;
  std::unique_ptr<AVPacket, PacketFree> m_packet;
  SwsContext* m_sws = nullptr;
  int m_streamIndex = -1;
  int m_width = 0, m_height = 0;
  double m_fps = 25.0;
  double m_length = 0.0;
  int32_t m_frameCount = 0;
  AVRational m_timeBase{1, 1};
  int64_t m_startPts = 0;
  bool m_eof = false, m_draining = false;
  int64_t m_lastIndex = -1;
  DecodedFrame m_current, m_ahead;
  int64_t m_position = 0;
  bool m_shown = false;
  int64_t m_shownIndex = -1;
  bool m_hasAlpha = false, m_alphaSet = false;
  std::optional<VpxCodec> m_vpx;  // set when libvpx decodes
  PlanarPicture m_picture;
};

}  // namespace

HRESULT OpenFileStream(const WCHAR* path, IMediaStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::string utf8 = PathToUtf8(path);
  if (utf8.empty()) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    std::unique_ptr<CFileStream> stream(new CFileStream);
    if (!stream->Open(utf8)) return E_FAIL;
    return stream.release()->QueryInterface(IID_IMediaStream, reinterpret_cast<void**>(out));
  });
}

}  // namespace kiv::media

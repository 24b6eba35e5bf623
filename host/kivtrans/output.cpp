#include "output.h"

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "util.h"

namespace kivtrans {

namespace {

constexpr char kTempMark[] = ".kivtrans-", kTempEnd[] = ".tmp";

std::string TempName(const std::string& folder, const std::string& name) {
  return JoinPath(folder, "." + name + kTempMark + std::to_string(getpid()) + kTempEnd);
}

// The process id in one of our temporary names (".NAME.kivtrans-PID.tmp"), or 0 for any other name.
pid_t TempOwner(const std::string& entry) {
  const size_t end = entry.size() - std::min(entry.size(), std::strlen(kTempEnd));
  if (entry.size() < 2 || entry[0] != '.' || entry.compare(end, std::string::npos, kTempEnd) != 0) return 0;
  const size_t mark = entry.rfind(kTempMark, end);
  if (mark == std::string::npos || mark < 2) return 0;
  const size_t digits = mark + std::strlen(kTempMark);
  if (digits == end || end - digits > 9) return 0;
  long pid = 0;
  for (size_t i = digits; i < end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(entry[i]))) return 0;
    pid = pid * 10 + (entry[i] - '0');
  }
  return static_cast<pid_t>(pid);
}

// Removes what runs that no longer exist (killed with SIGKILL, or by a power cut) left in `folder`
// under our temporary names: only entries of this user, named as TempName names them, whose process
// is gone. A live run's files, and every other name, stay.
void RemoveStaleTemporaries(const std::string& folder) {
  const pid_t self = getpid();
  for (const std::string& entry : ListFolder(folder)) {
    const pid_t owner = TempOwner(entry);
    if (owner <= 0 || owner == self) continue;
    const std::string path = JoinPath(folder, entry);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || st.st_uid != getuid() || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) continue;
    if (kill(owner, 0) == 0 || errno != ESRCH) continue;  // alive, or another user's process
    RemoveTree(path);
  }
}

void CheckWritableFolder(const std::string& folder, const std::string& what) {
  if (!IsFolder(folder)) UsageFail("cannot write " + what + ": no folder \"" + folder + "\"");
  if (access(folder.c_str(), W_OK) != 0) UsageFail("cannot write " + what + ": the folder \"" + folder + "\" is not writable");
}

// The single "%d" / "%0Nd" conversion of a PNG pattern; UsageFail for anything else.
void CheckPattern(const std::string& pattern) {
  int conversions = 0;
  const std::string base = BaseName(pattern);
  for (size_t i = 0; i < base.size(); ++i) {
    if (base[i] != '%') continue;
    if (i + 1 < base.size() && base[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    if (j < base.size() && base[j] == '0') ++j;
    while (j < base.size() && std::isdigit(static_cast<unsigned char>(base[j]))) ++j;
    if (j >= base.size() || base[j] != 'd' || j - i > 4)
      UsageFail("a PNG pattern takes one %d or %0Nd (N up to 9), not \"" + base + "\"");
    ++conversions;
    i = j;
  }
  if (conversions != 1) UsageFail("a PNG pattern takes exactly one %d or %0Nd: \"" + base + "\"");
  if (Extension(pattern) != ".png") UsageFail("a frame pattern must end in .png: \"" + pattern + "\"");
  if (pattern.find('%') < pattern.size() - base.size()) UsageFail("the folder of a PNG pattern cannot hold '%'");
}

std::string FormatPattern(const std::string& pattern, int index) {
  char buffer[4096];
  std::snprintf(buffer, sizeof buffer, pattern.c_str(), index);
  return buffer;
}

// H.264's largest frame, as libx264 checks a stream against the levels: level 6.2 holds at most
// 139,264 macroblocks (16 x 16) in a frame, and neither side more than sqrt(8 x 139,264) = 1,055
// macroblocks (16,880 pixels). libx264 only warns and writes a stream outside every level, which
// decoders need not play; such a size is refused (8192 x 4352 fits, 16384 x 4096 does not).
constexpr long kH264MaxFrameMbs = 139264;
// H.265 level 6.2: at most 35,651,584 luma samples, neither side above sqrt(8 x that) = 16,888.
constexpr long long kH265MaxLumaPs = 35651584;
constexpr long long kH265MaxSide = 16888;
// GIF stores its width and height in 16 bits.
constexpr int kGifMaxSide = 65535;
// A GIF's palette is made from all its frames, so the palette filter holds every frame (4 bytes a
// pixel) until the last: 51 frames of 1920 x 1080 take 423 MB.
constexpr long long kGifFrameBudget = 1LL << 30;

// The encoder's threads and look-ahead, bounded: libx264 left to itself takes 1.5 threads per core
// and keeps about threads + look-ahead + B-frames frames in flight, each about 5 bytes a pixel
// with its half-pel planes: 17.6 GB at 16384 x 4096 on 15 cores. Its own 1.5 threads per core (we
// may run on), but at most kEncoderThreads, one look-ahead thread, and the preset's look-ahead of 10
// frames; threads and look-ahead are cut as the frame grows so that the frames in flight stay
// within kEncoderFrameBudget bytes (8192 x 4352: 1 thread, a look-ahead of 2).
constexpr int kEncoderThreads = 8, kEncoderLookahead = 10;
constexpr long long kEncoderFrameBudget = 1LL << 30;
constexpr long long kEncoderBytesPerPixel = 5;  // per frame held, measured with libx264 164
constexpr int kEncoderBFrames = 3, kEncoderSyncLookahead = kEncoderBFrames + 1;  // veryfast's, libx264's

struct EncoderBounds {
  int threads, lookahead;
};

long long CoresWeMayRunOn() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

EncoderBounds BoundsFor(int width, int height) {
  const long long cores = CoresWeMayRunOn();
  const long long frame = static_cast<long long>(width) * height * kEncoderBytesPerPixel;
  const long long frames = std::max<long long>(kEncoderFrameBudget / frame, 4);
  EncoderBounds b{};
  b.threads = static_cast<int>(std::clamp<long long>(std::min<long long>((3 * cores + 1) / 2, kEncoderThreads), 1, frames / 4));
  // Frames held besides the look-ahead: one per frame thread, the B-frames, and with several frame
  // threads the look-ahead's hand-over buffer.
  const long long held = b.threads + kEncoderBFrames + (b.threads > 1 ? kEncoderSyncLookahead : 0);
  b.lookahead = static_cast<int>(std::clamp<long long>(frames - held, 1, kEncoderLookahead));
  return b;
}

// One codec of the encoded kinds: its FFmpeg encoder, the pixel format it is fed, and what it takes.
struct CodecInfo {
  Codec codec;
  const char* name;        // as --codec names it
  const char* encoder;     // FFmpeg's encoder
  AVPixelFormat format;    // what it is fed
  int maxCrf, defaultCrf;  // maxCrf 0: no CRF
  bool presets, qualities;
};

constexpr CodecInfo kCodecs[] = {
    {Codec::H264, "h264", "libx264", AV_PIX_FMT_YUV420P, 51, 18, true, false},
    {Codec::H265, "h265", "libx265", AV_PIX_FMT_YUV420P, 51, 20, true, false},
    {Codec::Vp9, "vp9", "libvpx-vp9", AV_PIX_FMT_YUV420P, 63, 31, false, false},
    {Codec::ProRes, "prores", "prores_ks", AV_PIX_FMT_YUV422P10LE, 0, 0, false, true},
    {Codec::Ffv1, "ffv1", "ffv1", AV_PIX_FMT_BGR0, 0, 0, false, false},
};

const CodecInfo& InfoOf(Codec codec) {
  for (const CodecInfo& info : kCodecs)
    if (info.codec == codec) return info;
  return kCodecs[0];
}

constexpr const char* kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                    "medium",    "slow",      "slower",   "veryslow", "placebo"};
// ProRes profiles by prores_ks's names.
constexpr const char* kProResProfiles[] = {"proxy", "lt", "standard", "hq"};

// Each encoded container: its muxer and the codecs it holds, its default first.
struct ContainerInfo {
  OutputKind kind;
  const char* muxer;
  const char* extension;
  std::vector<Codec> codecs;
};

const std::vector<ContainerInfo>& Containers() {
  static const std::vector<ContainerInfo> containers = {
      {OutputKind::Mp4, "mp4", ".mp4", {Codec::H264, Codec::H265, Codec::Vp9}},
      {OutputKind::Mov, "mov", ".mov", {Codec::H264, Codec::H265, Codec::ProRes}},
      {OutputKind::Mkv, "matroska", ".mkv", {Codec::H264, Codec::H265, Codec::Vp9, Codec::ProRes, Codec::Ffv1}},
      {OutputKind::Webm, "webm", ".webm", {Codec::Vp9}},
  };
  return containers;
}

const ContainerInfo* ContainerOf(OutputKind kind) {
  for (const ContainerInfo& c : Containers())
    if (c.kind == kind) return &c;
  return nullptr;
}

// The weights of red and blue in luma (green's is the rest) of the two matrices.
struct Matrix {
  double kr, kb;
};
constexpr Matrix kBt601{0.299, 0.114}, kBt709{0.2126, 0.0722};

// Limited-range 4:2:0 from packed rows in fixed point (16 fractional bits, chroma from the sum of
// each 2 x 2 block, so 18): Y = 16 + 219 x luma, Cb and Cr = 128 + 224 x their colour difference,
// all rounded to the nearest level. A plain row function the compiler vectorises.
struct YuvWeights {
  int32_t yr, yg, yb, ur, ug, ub, vr, vg, vb;
  explicit YuvWeights(const Matrix& m) {
    const double kg = 1.0 - m.kr - m.kb, y = 219.0 / 255.0 * 65536.0, c = 224.0 / 255.0 * 65536.0;
    yr = static_cast<int32_t>(std::lround(y * m.kr));
    yg = static_cast<int32_t>(std::lround(y * kg));
    yb = static_cast<int32_t>(std::lround(y * m.kb));
    ur = static_cast<int32_t>(std::lround(-c * m.kr / (2 * (1 - m.kb))));
    ug = static_cast<int32_t>(std::lround(-c * kg / (2 * (1 - m.kb))));
    ub = static_cast<int32_t>(std::lround(c / 2));
    vr = static_cast<int32_t>(std::lround(c / 2));
    vg = static_cast<int32_t>(std::lround(-c * kg / (2 * (1 - m.kr))));
    vb = static_cast<int32_t>(std::lround(-c * m.kb / (2 * (1 - m.kr))));
  }
};

void LumaRow_C(const BYTE* bgra, uint8_t* y, int width, const YuvWeights& w) {
  for (int x = 0; x < width; ++x) {
    const BYTE* p = bgra + 4 * x;
    y[x] = static_cast<uint8_t>((w.yr * p[2] + w.yg * p[1] + w.yb * p[0] + (16 << 16) + (1 << 15)) >> 16);
  }
}

// Chroma of two rows (the same row twice for the last of an odd height); an odd width's last
// sample from its one column, counted twice.
void ChromaRow_C(const BYTE* top, const BYTE* bottom, uint8_t* u, uint8_t* v, int width, const YuvWeights& w) {
  for (int x = 0; x < (width + 1) / 2; ++x) {
    const int a = 8 * x, b = 2 * x + 1 < width ? a + 4 : a;
    const int32_t bs = top[a] + top[b] + bottom[a] + bottom[b];
    const int32_t gs = top[a + 1] + top[b + 1] + bottom[a + 1] + bottom[b + 1];
    const int32_t rs = top[a + 2] + top[b + 2] + bottom[a + 2] + bottom[b + 2];
    u[x] = static_cast<uint8_t>((w.ur * rs + w.ug * gs + w.ub * bs + (128 << 18) + (1 << 17)) >> 18);
    v[x] = static_cast<uint8_t>((w.vr * rs + w.vg * gs + w.vb * bs + (128 << 18) + (1 << 17)) >> 18);
  }
}

// Packed pictures (B, G, R, A bytes, bottom row first) converted into an encoder's frames with the
// output's matrix, limited range: 4:2:0 by the rows above, other formats (ProRes's 10-bit 4:2:2)
// by libswscale.
class Converter {
 public:
  Converter(int width, int height, AVPixelFormat format, bool bt709)
      : m_format(format), m_weights(bt709 ? kBt709 : kBt601) {
    if (format == AV_PIX_FMT_YUV420P) return;
    m_context = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, format, SWS_BICUBIC | SWS_ACCURATE_RND,
                               nullptr, nullptr, nullptr);
    if (!m_context) Fail(kExitFailure, "FFmpeg cannot convert pictures to " + std::string(av_get_pix_fmt_name(format)));
    const int* matrix = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    // Source: full-range RGB; destination: limited-range YUV.
    sws_setColorspaceDetails(m_context, matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16);
  }
  ~Converter() { sws_freeContext(m_context); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  void Convert(HIMAGE image, AVFrame* frame) {
    const int w = GetImageWidth(image), h = GetImageHeight(image), pitch = GetImagePitch(image);
    const BYTE* bits = GetImageBits(image);
    auto row = [&](int y) { return bits + static_cast<ptrdiff_t>(h - 1 - y) * pitch; };  // y from the top
    if (m_format == AV_PIX_FMT_YUV420P) {
      for (int y = 0; y < h; ++y) LumaRow_C(row(y), frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], w, m_weights);
      for (int y = 0; y < (h + 1) / 2; ++y)
        ChromaRow_C(row(2 * y), row(std::min(2 * y + 1, h - 1)), frame->data[1] + static_cast<ptrdiff_t>(y) * frame->linesize[1],
                    frame->data[2] + static_cast<ptrdiff_t>(y) * frame->linesize[2], w, m_weights);
      return;
    }
    const uint8_t* top[4] = {row(0), nullptr, nullptr, nullptr};
    const int strides[4] = {-pitch, 0, 0, 0};
    sws_scale(m_context, top, strides, 0, h, frame->data, frame->linesize);
  }

 private:
  AVPixelFormat m_format;
  YuvWeights m_weights;
  SwsContext* m_context = nullptr;
};

// The rows of a packed picture, top first, into a frame of 4 bytes a pixel; alpha made opaque.
void CopyPackedRows(HIMAGE image, uint8_t* data, int linesize) {
  const int w = GetImageWidth(image), h = GetImageHeight(image), pitch = GetImagePitch(image);
  for (int y = 0; y < h; ++y) {
    const BYTE* row = GetImageBits(image) + static_cast<ptrdiff_t>(h - 1 - y) * pitch;
    uint8_t* out = data + static_cast<ptrdiff_t>(y) * linesize;
    std::memcpy(out, row, static_cast<size_t>(w) * 4);
    for (int x = 0; x < w; ++x) out[4 * x + 3] = 255;
  }
}

// A frame in 4:2:0 with the output's matrix: a planar frame of the library (the media stream's,
// DoTransitions') as it is when the output is BT.601, which those frames are by definition;
// otherwise the packed picture converted here.
void WriteYuv420(Picture& picture, bool bt709, Converter& converter, AVFrame* frame) {
  if (bt709 || !picture.HasPlanar()) {
    converter.Convert(picture.AsPacked(), frame);
    return;
  }
  const YUVImage& p = picture.AsPlanar();
  const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
  av_image_copy_plane(frame->data[0], frame->linesize[0], p.planeY, p.strideY, p.width, p.height);
  av_image_copy_plane(frame->data[1], frame->linesize[1], p.planeU, p.strideU, cw, ch);
  av_image_copy_plane(frame->data[2], frame->linesize[2], p.planeV, p.strideV, cw, ch);
}

// The palette filters of a GIF: every frame goes through palettegen (one palette made of all
// frames, as `ffmpeg -vf palettegen` makes it, all 256 entries used since nothing is transparent)
// and paletteuse (error diffusion), which hands the frames out once the palette is made.
class GifPaletteFilter {
 public:
  GifPaletteFilter(int width, int height, AVRational timeBase) {
    m_graph = avfilter_graph_alloc();
    if (!m_graph) Fail(kExitFailure, "FFmpeg cannot make a filter graph");
    m_graph->nb_threads = 1;
    const std::string args = "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
                             ":pix_fmt=" + std::to_string(AV_PIX_FMT_BGRA) + ":time_base=" + std::to_string(timeBase.num) +
                             "/" + std::to_string(timeBase.den) + ":pixel_aspect=1/1";
    if (avfilter_graph_create_filter(&m_source, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, m_graph) < 0 ||
        avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, m_graph) < 0)
      Fail(kExitFailure, "FFmpeg has no buffer filters");
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    int parsed = -1;
    if (outputs && inputs) {
      outputs->name = av_strdup("in");
      outputs->filter_ctx = m_source;
      inputs->name = av_strdup("out");
      inputs->filter_ctx = m_sink;
      parsed = avfilter_graph_parse_ptr(m_graph, "split[a][b];[a]palettegen=reserve_transparent=0[p];[b][p]paletteuse",
                                        &inputs, &outputs, nullptr);
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (parsed < 0 || avfilter_graph_config(m_graph, nullptr) < 0)
      Fail(kExitFailure, "FFmpeg's palettegen and paletteuse filters cannot be set up");
    m_frame = av_frame_alloc();
    if (!m_frame) Fail(kExitFailure, "FFmpeg cannot make a frame");
  }
  ~GifPaletteFilter() {
    av_frame_free(&m_frame);
    avfilter_graph_free(&m_graph);
  }
  GifPaletteFilter(const GifPaletteFilter&) = delete;
  GifPaletteFilter& operator=(const GifPaletteFilter&) = delete;

  // Hands a frame to the filters (null: the end); frames ready come out through `take`.
  template <typename Take>
  void Push(AVFrame* frame, Take take) {
    if (av_buffersrc_add_frame_flags(m_source, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
      Fail(kExitFailure, "the palette filters refused a frame");
    for (;;) {
      const int status = av_buffersink_get_frame(m_sink, m_frame);
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
      if (status < 0) Fail(kExitFailure, "the palette filters failed");
      take(m_frame);
      av_frame_unref(m_frame);
    }
  }

 private:
  AVFilterGraph* m_graph = nullptr;
  AVFilterContext* m_source = nullptr;
  AVFilterContext* m_sink = nullptr;
  AVFrame* m_frame = nullptr;
};

// An FFmpeg encoder and muxer writing to a staged file: a video of `codec` through `muxer`, or a
// GIF (Codec::Auto) through the palette filters.
class FfmpegSink : public FrameSink {
 public:
  FfmpegSink(const std::string& path, const char* muxer, Codec codec, const Encoding& encoding, int width, int height,
             double rate, AudioFeed* audio)
      : m_file(path), m_gif(codec == Codec::Auto), m_bt709(!m_gif && UsesBt709(height)), m_rate(rate) {
    av_log_set_level(AV_LOG_ERROR);
    if (avformat_alloc_output_context2(&m_format, nullptr, muxer, m_file.TempPath().c_str()) < 0 || !m_format)
      Fail(kExitFailure, std::string("FFmpeg has no ") + muxer + " muxer");
    const CodecInfo& info = InfoOf(codec);
    const AVCodec* encoder = m_gif ? avcodec_find_encoder(AV_CODEC_ID_GIF) : avcodec_find_encoder_by_name(info.encoder);
    if (!encoder) Fail(kExitFailure, std::string("FFmpeg offers no ") + (m_gif ? "GIF" : info.encoder) + " encoder");
    m_stream = avformat_new_stream(m_format, nullptr);
    m_codec = avcodec_alloc_context3(encoder);
    if (!m_stream || !m_codec) Fail(kExitFailure, "FFmpeg cannot make an encoder");
    AVRational fps = av_d2q(rate, 100000);
    m_codec->width = width;
    m_codec->height = height;
    m_codec->time_base = av_inv_q(fps);
    m_codec->framerate = fps;
    m_codec->pix_fmt = m_gif ? AV_PIX_FMT_PAL8 : info.format;
    if (m_gif) {
      m_codec->thread_count = 1;  // the GIF encoder has no threads of its own
      m_palette = std::make_unique<GifPaletteFilter>(width, height, m_codec->time_base);
    } else {
      SetUpVideo(info, encoding, rate);
    }
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER) m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(m_codec, encoder, nullptr) < 0) Fail(kExitFailure, std::string("cannot open the ") + encoder->name + " encoder");
    avcodec_parameters_from_context(m_stream->codecpar, m_codec);
    m_stream->time_base = m_codec->time_base;
    m_stream->avg_frame_rate = fps;
    if (audio && !m_gif) SetUpAudio(audio, std::string(muxer) == "webm");
    if (avio_open(&m_format->pb, m_file.TempPath().c_str(), AVIO_FLAG_WRITE) < 0)
      UsageFail("cannot write \"" + m_file.TempPath() + "\"");
    if (avformat_write_header(m_format, nullptr) < 0) Fail(kExitFailure, "cannot start \"" + path + "\"");
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_frame || !m_packet) Fail(kExitFailure, "FFmpeg cannot make a frame");
    m_frame->format = m_gif ? AV_PIX_FMT_BGRA : m_codec->pix_fmt;
    m_frame->width = width;
    m_frame->height = height;
    if (av_frame_get_buffer(m_frame, 0) < 0) Fail(kExitFailure, "FFmpeg cannot make a frame");
    // Encoders that write the tags into every frame (ProRes) read them from the frame.
    m_frame->colorspace = m_codec->colorspace;
    m_frame->color_primaries = m_codec->color_primaries;
    m_frame->color_trc = m_codec->color_trc;
    m_frame->color_range = m_codec->color_range;
    if (!m_gif && info.format != AV_PIX_FMT_BGR0)
      m_converter = std::make_unique<Converter>(width, height, info.format, m_bt709);
  }

  void Write(Picture& picture) override {
    if (av_frame_make_writable(m_frame) < 0) Fail(kExitFailure, "FFmpeg cannot write a frame");
    if (m_gif || m_codec->pix_fmt == AV_PIX_FMT_BGR0) {
      CopyPackedRows(picture.AsPacked(), m_frame->data[0], m_frame->linesize[0]);
    } else if (m_codec->pix_fmt == AV_PIX_FMT_YUV420P) {
      WriteYuv420(picture, m_bt709, *m_converter, m_frame);
    } else {
      m_converter->Convert(picture.AsPacked(), m_frame);
    }
    m_frame->pts = m_next++;
    if (m_palette) m_palette->Push(m_frame, [this](AVFrame* frame) { Encode(frame); });
    else Send(m_frame);
    WriteAudio(false);
  }

  void Commit() override {
    if (m_palette) m_palette->Push(nullptr, [this](AVFrame* frame) { Encode(frame); });
    Send(nullptr);
    WriteAudio(true);
    if (av_write_trailer(m_format) < 0) Fail(kExitFailure, "cannot finish \"" + m_file.FinalPath() + "\"");
    avio_closep(&m_format->pb);
    m_file.Commit();
  }

 private:
  // The codec's options, its threads bounded, and the colour tags of the frames it is fed.
  void SetUpVideo(const CodecInfo& info, const Encoding& encoding, double rate) {
    if (info.format == AV_PIX_FMT_BGR0) {
      m_codec->colorspace = AVCOL_SPC_RGB;
      m_codec->color_primaries = AVCOL_PRI_BT709;
      m_codec->color_trc = AVCOL_TRC_IEC61966_2_1;
      m_codec->color_range = AVCOL_RANGE_JPEG;
    } else if (m_bt709) {
      m_codec->colorspace = AVCOL_SPC_BT709;
      m_codec->color_primaries = AVCOL_PRI_BT709;
      m_codec->color_trc = AVCOL_TRC_BT709;
      m_codec->color_range = AVCOL_RANGE_MPEG;
    } else {
      m_codec->colorspace = AVCOL_SPC_SMPTE170M;
      m_codec->color_primaries = AVCOL_PRI_SMPTE170M;
      m_codec->color_trc = AVCOL_TRC_SMPTE170M;
      m_codec->color_range = AVCOL_RANGE_MPEG;
    }
    m_codec->gop_size = std::max(1, static_cast<int>(rate * 2));
    const EncoderBounds bounds = BoundsFor(m_codec->width, m_codec->height);
    const int threads = static_cast<int>(std::min<long long>(CoresWeMayRunOn(), kEncoderThreads));
    const int crf = encoding.crf >= 0 ? encoding.crf : info.defaultCrf;
    const std::string preset = encoding.preset.empty() ? "veryfast" : encoding.preset;
    switch (info.codec) {
      case Codec::Auto:
      case Codec::H264:
        av_opt_set(m_codec->priv_data, "preset", preset.c_str(), 0);
        av_opt_set_int(m_codec->priv_data, "crf", crf, 0);
        m_codec->thread_count = bounds.threads;
        m_codec->thread_type = FF_THREAD_FRAME;
        av_opt_set_int(m_codec->priv_data, "rc-lookahead", bounds.lookahead, 0);
        av_opt_set(m_codec->priv_data, "x264-params", "lookahead-threads=1", 0);
        break;
      case Codec::H265: {
        av_opt_set(m_codec->priv_data, "preset", preset.c_str(), 0);
        av_opt_set_int(m_codec->priv_data, "crf", crf, 0);
        const std::string params = "log-level=error:pools=" + std::to_string(bounds.threads) +
                                   ":frame-threads=" + std::to_string(std::min(bounds.threads, 4)) +
                                   ":rc-lookahead=" + std::to_string(std::max(bounds.lookahead, 5));
        av_opt_set(m_codec->priv_data, "x265-params", params.c_str(), 0);
        break;
      }
      case Codec::Vp9:
        av_opt_set_int(m_codec->priv_data, "crf", crf, 0);
        m_codec->bit_rate = 0;  // constant quality
        av_opt_set(m_codec->priv_data, "deadline", "good", 0);
        av_opt_set_int(m_codec->priv_data, "cpu-used", 4, 0);
        av_opt_set_int(m_codec->priv_data, "row-mt", 1, 0);
        m_codec->thread_count = threads;
        break;
      case Codec::ProRes:
        av_opt_set(m_codec->priv_data, "profile", encoding.quality.empty() ? "hq" : encoding.quality.c_str(), 0);
        m_codec->thread_count = threads;
        m_codec->thread_type = FF_THREAD_SLICE;
        break;
      case Codec::Ffv1:
        av_opt_set_int(m_codec->priv_data, "level", 3, 0);
        av_opt_set_int(m_codec->priv_data, "slicecrc", 1, 0);
        m_codec->thread_count = threads;
        m_codec->thread_type = FF_THREAD_SLICE;
        break;
    }
  }

  // The sound track: AAC, or Opus in WebM, at the feed's rate and layout.
  void SetUpAudio(AudioFeed* feed, bool opus) {
    const AVCodec* encoder = opus ? avcodec_find_encoder_by_name("libopus") : avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder) Fail(kExitFailure, std::string("FFmpeg offers no ") + (opus ? "libopus" : "AAC") + " encoder");
    m_audioStream = avformat_new_stream(m_format, nullptr);
    m_audioCodec = avcodec_alloc_context3(encoder);
    m_audioFrame = av_frame_alloc();
    if (!m_audioStream || !m_audioCodec || !m_audioFrame) Fail(kExitFailure, "FFmpeg cannot make an audio encoder");
    // The first sample format the encoder takes of those written here (AAC: planar, Opus: packed).
    m_audioCodec->sample_fmt = AV_SAMPLE_FMT_NONE;
    for (const AVSampleFormat* f = encoder->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
      if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_FLT || *f == AV_SAMPLE_FMT_S16) {
        m_audioCodec->sample_fmt = *f;
        break;
      }
    if (m_audioCodec->sample_fmt == AV_SAMPLE_FMT_NONE) Fail(kExitFailure, std::string("the ") + encoder->name + " encoder takes no sample format we write");
    m_audioCodec->sample_rate = AudioFeed::kRate;
    av_channel_layout_default(&m_audioCodec->ch_layout, AudioFeed::kChannels);
    m_audioCodec->bit_rate = opus ? 128000 : 192000;
    m_audioCodec->time_base = AVRational{1, AudioFeed::kRate};
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER) m_audioCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(m_audioCodec, encoder, nullptr) < 0)
      Fail(kExitFailure, std::string("cannot open the ") + encoder->name + " encoder");
    avcodec_parameters_from_context(m_audioStream->codecpar, m_audioCodec);
    m_audioStream->time_base = m_audioCodec->time_base;
    m_audioFrameSize = m_audioCodec->frame_size > 0 ? m_audioCodec->frame_size : 1024;
    m_audioFrame->format = m_audioCodec->sample_fmt;
    m_audioFrame->sample_rate = AudioFeed::kRate;
    av_channel_layout_copy(&m_audioFrame->ch_layout, &m_audioCodec->ch_layout);
    m_audioFrame->nb_samples = m_audioFrameSize;
    if (av_frame_get_buffer(m_audioFrame, 0) < 0) Fail(kExitFailure, "FFmpeg cannot make an audio frame");
    m_mix.resize(static_cast<size_t>(m_audioFrameSize) * AudioFeed::kChannels);
    m_feed = feed;
  }

  // Sound up to the end of the frames written (`last`: all of it, then the encoder drained). The
  // last frame is cut short where the encoder takes that, filled with silence where it does not.
  void WriteAudio(bool last) {
    if (!m_feed) return;
    const int64_t until = static_cast<int64_t>(std::llround(static_cast<double>(m_next) * AudioFeed::kRate / m_rate));
    const bool shortLast = m_audioCodec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
    while (m_audioSamples < until && (last || until - m_audioSamples >= m_audioFrameSize)) {
      const int n = static_cast<int>(std::min<int64_t>(m_audioFrameSize, until - m_audioSamples));
      std::fill(m_mix.begin(), m_mix.end(), 0.0f);
      m_feed->Read(m_mix.data(), n);
      if (av_frame_make_writable(m_audioFrame) < 0) Fail(kExitFailure, "FFmpeg cannot write an audio frame");
      m_audioFrame->nb_samples = shortLast ? n : m_audioFrameSize;
      const int channels = AudioFeed::kChannels;
      for (int i = 0; i < m_audioFrame->nb_samples; ++i)
        for (int c = 0; c < channels; ++c) {
          const float v = m_mix[static_cast<size_t>(i) * channels + c];
          switch (m_audioCodec->sample_fmt) {
            case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(m_audioFrame->data[c])[i] = v; break;
            case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(m_audioFrame->data[0])[i * channels + c] = v; break;
            default:
              reinterpret_cast<int16_t*>(m_audioFrame->data[0])[i * channels + c] =
                  static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
          }
        }
      m_audioFrame->pts = m_audioSamples;
      m_audioSamples += n;
      SendAudio(m_audioFrame);
    }
    if (last) SendAudio(nullptr);
  }

  // A GIF frame out of the palette filters, numbered anew.
  void Encode(AVFrame* frame) {
    frame->pts = m_encoded++;
    Send(frame);
  }

  void Send(AVFrame* frame) { SendTo(m_codec, m_stream, frame, "encoder"); }
  void SendAudio(AVFrame* frame) { SendTo(m_audioCodec, m_audioStream, frame, "audio encoder"); }

  // A frame (null: the end) to an encoder, and every packet it gives written into its stream.
  void SendTo(AVCodecContext* codec, AVStream* stream, AVFrame* frame, const std::string& encoder) {
    if (avcodec_send_frame(codec, frame) < 0) Fail(kExitFailure, "the " + encoder + " refused a frame");
    for (;;) {
      StopIfInterrupted();  // draining the encoder at the end takes a frame's time per packet
      const int status = avcodec_receive_packet(codec, m_packet);
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
      if (status < 0) Fail(kExitFailure, "the " + encoder + " failed");
      av_packet_rescale_ts(m_packet, codec->time_base, stream->time_base);
      m_packet->stream_index = stream->index;
      if (av_interleaved_write_frame(m_format, m_packet) < 0)
        Fail(kExitFailure, "cannot write \"" + m_file.TempPath() + "\" (disk full?)");
    }
  }

  // The FFmpeg objects, freed also when the constructor gives up half-way.
  struct Objects {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    AVCodecContext* audioCodec = nullptr;
    AVFrame* audioFrame = nullptr;
    ~Objects() {
      av_frame_free(&audioFrame);
      avcodec_free_context(&audioCodec);
      av_frame_free(&frame);
      av_packet_free(&packet);
      avcodec_free_context(&codec);
      if (format) {
        if (format->pb) avio_closep(&format->pb);
        avformat_free_context(format);
      }
    }
  };

  StagedFile m_file;
  bool m_gif, m_bt709;
  Objects m_objects;
  AVFormatContext*& m_format = m_objects.format;
  AVCodecContext*& m_codec = m_objects.codec;
  AVFrame*& m_frame = m_objects.frame;
  AVPacket*& m_packet = m_objects.packet;
  AVCodecContext*& m_audioCodec = m_objects.audioCodec;
  AVFrame*& m_audioFrame = m_objects.audioFrame;
  double m_rate;
  AudioFeed* m_feed = nullptr;
  AVStream* m_audioStream = nullptr;
  int m_audioFrameSize = 0;
  int64_t m_audioSamples = 0;
  std::vector<float> m_mix;
  AVStream* m_stream = nullptr;
  std::unique_ptr<Converter> m_converter;
  std::unique_ptr<GifPaletteFilter> m_palette;
  int64_t m_next = 0, m_encoded = 0;
};

// Raw 4:2:0 frames after a YUV4MPEG2 header, into a staged file or onto standard output (written
// as it goes: there is nothing to put in place).
class Y4mSink : public FrameSink {
 public:
  Y4mSink(const std::string& path, int width, int height, double rate) : m_bt709(UsesBt709(height)) {
    if (path == kStandardOutput) {
      m_out = stdout;
      m_name = "standard output";
      // A reader that goes away (ffplay closed, `head -c`) makes writes fail with EPIPE instead of
      // ending the process, which then stops with a message and cleans up.
      signal(SIGPIPE, SIG_IGN);
    } else {
      m_file = std::make_unique<StagedFile>(path);
      m_name = "\"" + m_file->TempPath() + "\"";
      m_out = std::fopen(m_file->TempPath().c_str(), "wb");
      if (!m_out) UsageFail("cannot write " + m_name);
    }
    m_converter = std::make_unique<Converter>(width, height, AV_PIX_FMT_YUV420P, m_bt709);
    m_frame = av_frame_alloc();
    if (!m_frame) Fail(kExitFailure, "FFmpeg cannot make a frame");
    m_frame->format = AV_PIX_FMT_YUV420P;
    m_frame->width = width;
    m_frame->height = height;
    if (av_frame_get_buffer(m_frame, 0) < 0) Fail(kExitFailure, "FFmpeg cannot make a frame");
    AVRational fps = av_d2q(rate, 100000);
    std::fprintf(m_out, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n", width, height, fps.num, fps.den);
  }
  ~Y4mSink() override {
    if (m_out && m_out != stdout) std::fclose(m_out);
    av_frame_free(&m_frame);
  }
  void Write(Picture& picture) override {
    std::fputs("FRAME\n", m_out);
    bool written = true;
    if (m_bt709 || !picture.HasPlanar()) {
      m_converter->Convert(picture.AsPacked(), m_frame);
      const int w = m_frame->width, h = m_frame->height;
      for (int plane = 0; plane < 3; ++plane) {
        const size_t pw = static_cast<size_t>(plane ? (w + 1) / 2 : w);
        const int ph = plane ? (h + 1) / 2 : h;
        for (int row = 0; row < ph; ++row)
          written &= std::fwrite(m_frame->data[plane] + static_cast<ptrdiff_t>(row) * m_frame->linesize[plane], 1, pw,
                                 m_out) == pw;
      }
    } else {
      const YUVImage& p = picture.AsPlanar();
      const size_t luma = static_cast<size_t>(p.width) * p.height;
      const size_t chroma = static_cast<size_t>((p.width + 1) / 2) * ((p.height + 1) / 2);
      written = std::fwrite(p.planeY, 1, luma, m_out) == luma && std::fwrite(p.planeU, 1, chroma, m_out) == chroma &&
                std::fwrite(p.planeV, 1, chroma, m_out) == chroma;
    }
    if (!written) WriteFailed();
  }
  void Commit() override {
    if (!m_file) {
      if (std::fflush(m_out) != 0) WriteFailed();
      return;
    }
    int status = std::fclose(m_out);
    m_out = nullptr;
    if (status != 0) Fail(kExitFailure, "cannot finish " + m_name + " (disk full?)");
    m_file->Commit();
  }

 private:
  [[noreturn]] void WriteFailed() {
    if (!m_file && errno == EPIPE)
      Fail(kExitFailure, "standard output was closed before the video ended (its reader stopped); nothing more written");
    Fail(kExitFailure, "cannot write " + m_name + ": " + std::strerror(errno));
  }

  bool m_bt709;
  std::unique_ptr<StagedFile> m_file;
  std::string m_name;
  FILE* m_out = nullptr;
  std::unique_ptr<Converter> m_converter;
  AVFrame* m_frame = nullptr;
};

class PngSequenceSink : public FrameSink {
 public:
  // `pattern`: printf pattern of the file names; `folder`: where they go.
  PngSequenceSink(const std::string& folder, std::string pattern) : m_folder(folder), m_pattern(std::move(pattern)) {}
  void Write(Picture& picture) override { SavePng(picture.AsPacked(), m_folder.Path(FormatPattern(m_pattern, m_next++))); }
  void Commit() override { m_folder.Commit(); }

 private:
  StagedFolder m_folder;
  std::string m_pattern;
  int m_next = 0;
};

}  // namespace

bool UsesBt709(int height) { return height >= 720; }

Codec ParseCodec(const std::string& name) {
  if (name == "hevc") return Codec::H265;
  if (name == "avc") return Codec::H264;
  for (const CodecInfo& info : kCodecs)
    if (name == info.name) return info.codec;
  UsageFail("unknown codec \"" + name + "\": --codec takes h264, h265, vp9, prores or ffv1");
}

const char* CodecName(Codec codec) { return InfoOf(codec).name; }

Codec CheckEncoding(OutputKind kind, const Encoding& encoding) {
  const ContainerInfo* container = ContainerOf(kind);
  if (!container) {
    if (encoding.codec != Codec::Auto)
      UsageFail("--codec chooses the codec of a .mp4, .mov, .mkv or .webm video; this output's name fixes its format");
    if (encoding.crf >= 0 || !encoding.preset.empty() || !encoding.quality.empty())
      UsageFail("--crf, --quality and --preset go with a .mp4, .mov, .mkv or .webm video");
    return Codec::Auto;
  }
  const Codec codec = encoding.codec == Codec::Auto ? container->codecs.front() : encoding.codec;
  if (std::find(container->codecs.begin(), container->codecs.end(), codec) == container->codecs.end()) {
    std::string held;
    for (Codec c : container->codecs) held += std::string(held.empty() ? "" : ", ") + CodecName(c);
    UsageFail(std::string("a ") + container->extension + " file cannot hold " + CodecName(codec) + " (it holds " + held + ")");
  }
  const CodecInfo& info = InfoOf(codec);
  if (encoding.crf >= 0 && info.maxCrf == 0) UsageFail(std::string("--crf goes with h264, h265 and vp9, not ") + info.name);
  if (encoding.crf > info.maxCrf)
    UsageFail("--crf of " + std::string(info.name) + " is 0 to " + std::to_string(info.maxCrf) + ", not " +
              std::to_string(encoding.crf));
  auto listed = [](const auto& list, const std::string& value) {
    return std::find_if(std::begin(list), std::end(list), [&](const char* p) { return value == p; }) != std::end(list);
  };
  if (!encoding.preset.empty()) {
    if (!info.presets) UsageFail(std::string("--preset goes with h264 and h265, not ") + info.name);
    if (!listed(kPresets, encoding.preset))
      UsageFail("--preset is one of ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, veryslow, "
                "placebo; not \"" + encoding.preset + "\"");
  }
  if (!encoding.quality.empty()) {
    if (!info.qualities) UsageFail(std::string("--quality goes with prores (proxy, lt, standard, hq), not ") + info.name);
    if (!listed(kProResProfiles, encoding.quality))
      UsageFail("--quality of prores is proxy, lt, standard or hq, not \"" + encoding.quality + "\"");
  }
  return codec;
}

StagedFile::StagedFile(std::string path) : m_final(std::move(path)) {
  if (m_final == kStandardOutput) UsageFail("- stands for standard output, which takes Y4M video only");
  if (IsFolder(m_final)) UsageFail("\"" + m_final + "\" is a folder");
  CheckWritableFolder(ParentFolder(m_final), "\"" + m_final + "\"");
  RemoveStaleTemporaries(ParentFolder(m_final));
  m_temp = TempName(ParentFolder(m_final), BaseName(m_final));
}

StagedFile::~StagedFile() {
  if (!m_committed) unlink(m_temp.c_str());
}

void StagedFile::Commit() {
  StopIfInterrupted();  // a signal before the rename: the existing file stays as it was
  if (std::rename(m_temp.c_str(), m_final.c_str()) != 0)
    Fail(kExitFailure, "cannot rename \"" + m_temp + "\" to \"" + m_final + "\": " + std::strerror(errno));
  m_committed = true;
}

void StagedFile::CommitAll(const std::vector<std::unique_ptr<StagedFile>>& files) {
  std::vector<std::pair<std::string, std::string>> moves;
  for (const auto& file : files) moves.emplace_back(file->m_temp, file->m_final);
  CommitTogether(moves);
  for (const auto& file : files) file->m_committed = true;
}

bool HoldsOtherKind(const std::string& path, bool folder) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return folder ? !S_ISDIR(st.st_mode) : S_ISDIR(st.st_mode);
}

std::string OtherKindInTheWay(const std::string& path, bool folder) {
  return "\"" + path + "\" is in the way: " + (folder ? "not a folder, where a folder goes" : "a folder, where a file goes") +
         "; it stays and nothing is written";
}

void CommitTogether(const std::vector<std::pair<std::string, std::string>>& moves) {
  for (const auto& [from, to] : moves)
    if (HoldsOtherKind(to, IsFolder(from))) Fail(kExitFailure, OtherKindInTheWay(to, IsFolder(from)));
  // Each target that exists is first renamed aside in its own folder (under a short name, which
  // fits wherever the target's own name does), then the new one moved in.
  struct Step {
    std::string aside;
    bool replaced = false, moved = false;
  };
  std::vector<Step> steps(moves.size());
  auto undo = [&](const std::string& why) {
    for (size_t i = steps.size(); i-- > 0;) {
      if (steps[i].moved) std::rename(moves[i].second.c_str(), moves[i].first.c_str());
      if (steps[i].replaced) std::rename(steps[i].aside.c_str(), moves[i].second.c_str());
    }
    Fail(kExitFailure, why + "; nothing written");
  };
  for (size_t i = 0; i < moves.size(); ++i) {
    const auto& [from, to] = moves[i];
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0) {
      steps[i].aside = TempName(ParentFolder(to), "old-" + std::to_string(i));
      if (std::rename(to.c_str(), steps[i].aside.c_str()) != 0) undo("cannot replace \"" + to + "\": " + std::strerror(errno));
      steps[i].replaced = true;
    }
    if (std::rename(from.c_str(), to.c_str()) != 0) undo("cannot put \"" + to + "\" in place: " + std::strerror(errno));
    steps[i].moved = true;
  }
  for (const Step& step : steps)
    if (step.replaced) RemoveTree(step.aside);
}

StagedFolder::StagedFolder(std::string path) : m_final(std::move(path)) {
  if (m_final == kStandardOutput) UsageFail("- stands for standard output, which takes Y4M video only, not a folder");
  while (m_final.size() > 1 && m_final.back() == '/') m_final.pop_back();
  if (IsFile(m_final)) UsageFail("\"" + m_final + "\" is a file, not a folder");
  const std::string parent = ParentFolder(m_final);
  CheckWritableFolder(parent, "into \"" + m_final + "\"");
  if (IsFolder(m_final) && access(m_final.c_str(), W_OK) != 0) UsageFail("the folder \"" + m_final + "\" is not writable");
  RemoveStaleTemporaries(parent);
  m_temp = TempName(parent, BaseName(m_final));
  if (!MakeFolders(m_temp)) UsageFail("cannot make a folder beside \"" + m_final + "\"");
  RemoveOnSignal(m_temp);  // while it is empty: the library's load may follow
}

StagedFolder::~StagedFolder() {
  if (!m_committed) RemoveTree(m_temp);
}

std::string StagedFolder::Path(const std::string& name) const { return JoinPath(m_temp, name); }
std::string StagedFolder::FinalPath(const std::string& name) const { return JoinPath(m_final, name); }

void StagedFolder::Commit() {
  StopIfInterrupted();
  if (!IsFolder(m_final)) {
    if (std::rename(m_temp.c_str(), m_final.c_str()) != 0)
      Fail(kExitFailure, "cannot rename \"" + m_temp + "\" to \"" + m_final + "\": " + std::strerror(errno));
  } else {
    std::vector<std::pair<std::string, std::string>> moves;
    for (const std::string& name : ListFolder(m_temp)) moves.emplace_back(Path(name), FinalPath(name));
    CommitTogether(moves);
    RemoveTree(m_temp);
  }
  m_committed = true;
}

OutputKind OutputKindOf(const std::string& path) {
  if (path.empty()) UsageFail("-o wants an output name");
  if (path == kStandardOutput) return OutputKind::Y4m;
  if (path.find('%') != std::string::npos) {
    CheckPattern(path);
    return OutputKind::PngPattern;
  }
  if (path.back() == '/' || IsFolder(path)) return OutputKind::PngFolder;
  const std::string ext = Extension(path);
  for (const ContainerInfo& c : Containers())
    if (ext == c.extension) return c.kind;
  if (ext == ".y4m") return OutputKind::Y4m;
  if (ext == ".gif") return OutputKind::Gif;
  if (ext == ".png" || ext == ".bmp" || ext == ".jpg" || ext == ".jpeg") return OutputKind::Still;
  if (ext.empty()) return OutputKind::PngFolder;
  UsageFail("unknown kind of output \"" + path + "\": name a .mp4, .mov, .mkv, .webm, .y4m or .gif file, - for Y4M on "
            "standard output, a folder or a pattern such as frame%04d.png for PNG frames, or a .png with --at");
}

void CheckFrameSize(OutputKind kind, int width, int height, const Encoding& encoding) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (ContainerOf(kind)) {
    const Codec codec = CheckEncoding(kind, encoding);
    if (codec == Codec::H264) {
      const long mbw = (width + 15) / 16, mbh = (height + 15) / 16;
      if (mbw * mbh > kH264MaxFrameMbs || mbw * mbw > 8 * kH264MaxFrameMbs || mbh * mbh > 8 * kH264MaxFrameMbs)
        Fail(kExitFailure, "H.264 holds no frame of " + size +
                               " (level 6.2: at most 139264 macroblocks of 16x16, such as 8192x4352, and 16880 pixels a "
                               "side); choose a smaller --size or picture, or write a .y4m or PNG frames");
    } else if (codec == Codec::H265) {
      if (static_cast<long long>(width) * height > kH265MaxLumaPs || width > kH265MaxSide || height > kH265MaxSide)
        Fail(kExitFailure, "H.265 holds no frame of " + size + " (level 6.2: at most 35651584 pixels, 16888 a side)");
    }
  } else if (kind == OutputKind::Gif) {
    if (width > kGifMaxSide || height > kGifMaxSide) Fail(kExitFailure, "a GIF holds at most 65535 pixels a side, not " + size);
    if (static_cast<long long>(width) * height * 4 * std::max(encoding.frames, 1) > kGifFrameBudget)
      Fail(kExitFailure, "a GIF of " + std::to_string(encoding.frames) + " frames of " + size +
                             " is too large: its palette is made of all its frames, held at once, at most 1 GiB; "
                             "choose a smaller --size or a video");
  }
}

bool HoldsAudio(OutputKind kind) { return ContainerOf(kind) != nullptr; }

std::unique_ptr<FrameSink> OpenSink(const std::string& path, OutputKind kind, int width, int height, double rate,
                                    const Encoding& encoding, AudioFeed* audio) {
  if (path == kStandardOutput && kind != OutputKind::Y4m)
    UsageFail("standard output (-o -) takes Y4M only");
  if (const ContainerInfo* container = ContainerOf(kind)) {
    const Codec codec = CheckEncoding(kind, encoding);
    // 4:2:0 halves both sides, ProRes's 4:2:2 the width; FFV1's RGB takes any size.
    const bool evenWidth = codec != Codec::Ffv1, evenHeight = InfoOf(codec).format == AV_PIX_FMT_YUV420P;
    if ((evenWidth && width % 2) || (evenHeight && height % 2))
      UsageFail(std::string(CodecName(codec)) + " takes an even " + (evenHeight ? "width and height" : "width") + ", not " +
                std::to_string(width) + "x" + std::to_string(height) + " (FFV1, a .y4m or PNG frames take any size)");
    CheckFrameSize(kind, width, height, encoding);
    return std::make_unique<FfmpegSink>(path, container->muxer, codec, encoding, width, height, rate, audio);
  }
  switch (kind) {
    case OutputKind::Gif:
      CheckFrameSize(kind, width, height, encoding);
      return std::make_unique<FfmpegSink>(path, "gif", Codec::Auto, encoding, width, height, rate, nullptr);
    case OutputKind::Y4m:
      return std::make_unique<Y4mSink>(path, width, height, rate);
    case OutputKind::PngFolder:
      return std::make_unique<PngSequenceSink>(path, "frame-%04d.png");
    case OutputKind::PngPattern: {
      std::string folder = ParentFolder(path);
      if (!IsFolder(folder)) UsageFail("cannot write \"" + path + "\": no folder \"" + folder + "\"");
      return std::make_unique<PngSequenceSink>(folder, BaseName(path));
    }
    default:
      break;
  }
  UsageFail("\"" + path + "\" is one picture: add --at PROGRESS, or name a folder or frame%04d.png for every frame");
}

void SavePng(HIMAGE image, const std::string& path) {
  std::u16string wide = Utf16(path);
  if (!SaveImageFile(image, wide.c_str(), 2, 0)) Fail(kExitFailure, "cannot write \"" + path + "\"");
}

void SaveStill(Picture& picture, const std::string& path) {
  const std::string ext = Extension(path);
  int format = ext == ".png" ? 2 : ext == ".bmp" ? 1 : 3;
  StagedFile file(path);
  std::u16string wide = Utf16(file.TempPath());
  if (!SaveImageFile(picture.AsPacked(), wide.c_str(), format, 0)) Fail(kExitFailure, "cannot write \"" + path + "\"");
  file.Commit();
}

}  // namespace kivtrans

#include "output.h"

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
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
// GIF stores its width and height in 16 bits.
constexpr int kGifMaxSide = 65535;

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

EncoderBounds BoundsFor(int width, int height) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const long long cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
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

// An FFmpeg encoder and muxer writing to a staged file.
class FfmpegSink : public FrameSink {
 public:
  FfmpegSink(const std::string& path, const char* muxer, bool gif, int width, int height, double rate)
      : m_file(path), m_gif(gif) {
    av_log_set_level(AV_LOG_ERROR);
    if (avformat_alloc_output_context2(&m_format, nullptr, muxer, m_file.TempPath().c_str()) < 0 || !m_format)
      Fail(kExitFailure, std::string("FFmpeg has no ") + muxer + " muxer");
    const AVCodec* codec = nullptr;
    if (gif) {
      codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
    } else {
      codec = avcodec_find_encoder_by_name("libx264");
      if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    }
    if (!codec) Fail(kExitFailure, gif ? "FFmpeg offers no GIF encoder" : "FFmpeg offers no H.264 encoder");
    m_stream = avformat_new_stream(m_format, nullptr);
    m_codec = avcodec_alloc_context3(codec);
    if (!m_stream || !m_codec) Fail(kExitFailure, "FFmpeg cannot make an encoder");
    AVRational fps = av_d2q(rate, 100000);
    m_codec->width = width;
    m_codec->height = height;
    m_codec->time_base = av_inv_q(fps);
    m_codec->framerate = fps;
    m_codec->pix_fmt = gif ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_YUV420P;
    if (!gif) {
      // What the library's conversions produce: BT.601, limited range.
      m_codec->colorspace = AVCOL_SPC_SMPTE170M;
      m_codec->color_primaries = AVCOL_PRI_SMPTE170M;
      m_codec->color_trc = AVCOL_TRC_SMPTE170M;
      m_codec->color_range = AVCOL_RANGE_MPEG;
      m_codec->gop_size = static_cast<int>(rate * 2);
      av_opt_set(m_codec->priv_data, "preset", "veryfast", 0);
      av_opt_set(m_codec->priv_data, "crf", "18", 0);
      const EncoderBounds bounds = BoundsFor(width, height);
      m_codec->thread_count = bounds.threads;
      m_codec->thread_type = FF_THREAD_FRAME;
      av_opt_set_int(m_codec->priv_data, "rc-lookahead", bounds.lookahead, 0);
      av_opt_set(m_codec->priv_data, "x264-params", "lookahead-threads=1", 0);
    } else {
      m_codec->thread_count = 1;  // the GIF encoder has no threads of its own
    }
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER) m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(m_codec, codec, nullptr) < 0) Fail(kExitFailure, std::string("cannot open the ") + codec->name + " encoder");
    avcodec_parameters_from_context(m_stream->codecpar, m_codec);
    m_stream->time_base = m_codec->time_base;
    m_stream->avg_frame_rate = fps;
    if (avio_open(&m_format->pb, m_file.TempPath().c_str(), AVIO_FLAG_WRITE) < 0)
      UsageFail("cannot write \"" + m_file.TempPath() + "\"");
    if (avformat_write_header(m_format, nullptr) < 0) Fail(kExitFailure, "cannot start \"" + path + "\"");
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    m_frame->format = m_codec->pix_fmt;
    m_frame->width = width;
    m_frame->height = height;
    if (!m_frame || !m_packet || av_frame_get_buffer(m_frame, 0) < 0) Fail(kExitFailure, "FFmpeg cannot make a frame");
    if (gif) GifPalette(reinterpret_cast<uint32_t*>(m_frame->data[1]));
  }


  void Write(Picture& picture) override {
    if (av_frame_make_writable(m_frame) < 0) Fail(kExitFailure, "FFmpeg cannot write a frame");
    if (m_gif) {
      QuantiseForGif(picture.AsPacked(), m_frame->data[0], m_frame->linesize[0]);
    } else {
      const YUVImage& p = picture.AsPlanar();
      const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
      av_image_copy_plane(m_frame->data[0], m_frame->linesize[0], p.planeY, p.strideY, p.width, p.height);
      av_image_copy_plane(m_frame->data[1], m_frame->linesize[1], p.planeU, p.strideU, cw, ch);
      av_image_copy_plane(m_frame->data[2], m_frame->linesize[2], p.planeV, p.strideV, cw, ch);
    }
    m_frame->pts = m_next++;
    Send(m_frame);
  }

  void Commit() override {
    Send(nullptr);
    if (av_write_trailer(m_format) < 0) Fail(kExitFailure, "cannot finish \"" + m_file.FinalPath() + "\"");
    avio_closep(&m_format->pb);
    m_file.Commit();
  }

 private:
  void Send(AVFrame* frame) {
    if (avcodec_send_frame(m_codec, frame) < 0) Fail(kExitFailure, "the encoder refused a frame");
    for (;;) {
      StopIfInterrupted();  // draining the encoder at the end takes a frame's time per packet
      int status = avcodec_receive_packet(m_codec, m_packet);
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
      if (status < 0) Fail(kExitFailure, "the encoder failed");
      av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
      m_packet->stream_index = m_stream->index;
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
    ~Objects() {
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
  bool m_gif;
  Objects m_objects;
  AVFormatContext*& m_format = m_objects.format;
  AVCodecContext*& m_codec = m_objects.codec;
  AVFrame*& m_frame = m_objects.frame;
  AVPacket*& m_packet = m_objects.packet;
  AVStream* m_stream = nullptr;
  int64_t m_next = 0;
};

class Y4mSink : public FrameSink {
 public:
  Y4mSink(const std::string& path, int width, int height, double rate) : m_file(path) {
    m_out = std::fopen(m_file.TempPath().c_str(), "wb");
    if (!m_out) UsageFail("cannot write \"" + m_file.TempPath() + "\"");
    AVRational fps = av_d2q(rate, 100000);
    std::fprintf(m_out, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n", width, height, fps.num, fps.den);
  }
  ~Y4mSink() override {
    if (m_out) std::fclose(m_out);
  }
  void Write(Picture& picture) override {
    const YUVImage& p = picture.AsPlanar();
    const size_t luma = static_cast<size_t>(p.width) * p.height;
    const size_t chroma = static_cast<size_t>((p.width + 1) / 2) * ((p.height + 1) / 2);
    std::fputs("FRAME\n", m_out);
    std::fwrite(p.planeY, 1, luma, m_out);
    std::fwrite(p.planeU, 1, chroma, m_out);
    if (std::fwrite(p.planeV, 1, chroma, m_out) != chroma) Fail(kExitFailure, "cannot write \"" + m_file.TempPath() + "\"");
  }
  void Commit() override {
    int status = std::fclose(m_out);
    m_out = nullptr;
    if (status != 0) Fail(kExitFailure, "cannot finish \"" + m_file.TempPath() + "\" (disk full?)");
    m_file.Commit();
  }

 private:
  StagedFile m_file;
  FILE* m_out = nullptr;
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

namespace {
constexpr int kRed = 6, kGreen = 7, kBlue = 6;

int Level(int value, int levels, int threshold) {
  int scaled = value * (levels - 1);
  int q = scaled / 255, rest = scaled % 255;
  return q + (rest * 32 > (2 * threshold + 1) * 255 ? 1 : 0);
}
}  // namespace

void GifPalette(uint32_t* palette) {
  for (int i = 0; i < 256; ++i) palette[i] = 0xFF000000u;
  for (int r = 0; r < kRed; ++r)
    for (int g = 0; g < kGreen; ++g)
      for (int b = 0; b < kBlue; ++b) {
        uint32_t R = r * 255 / (kRed - 1), G = g * 255 / (kGreen - 1), B = b * 255 / (kBlue - 1);
        palette[(r * kGreen + g) * kBlue + b] = 0xFF000000u | R << 16 | G << 8 | B;
      }
}

void QuantiseForGif(HIMAGE image, uint8_t* indexes, int pitch) {
  static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  // Per threshold and byte value, each channel's share of the palette index.
  struct Tables {
    uint8_t red[16][256], green[16][256], blue[16][256];
  };
  static const Tables tables = [] {
    Tables t{};
    for (int th = 0; th < 16; ++th)
      for (int v = 0; v < 256; ++v) {
        t.red[th][v] = static_cast<uint8_t>(Level(v, kRed, th) * kGreen * kBlue);
        t.green[th][v] = static_cast<uint8_t>(Level(v, kGreen, th) * kBlue);
        t.blue[th][v] = static_cast<uint8_t>(Level(v, kBlue, th));
      }
    return t;
  }();
  const int w = GetImageWidth(image), h = GetImageHeight(image), imagePitch = GetImagePitch(image);
  const BYTE* bits = GetImageBits(image);
  for (int y = 0; y < h; ++y) {
    const BYTE* row = bits + static_cast<ptrdiff_t>(h - 1 - y) * imagePitch;  // bottom row first
    uint8_t* out = indexes + static_cast<ptrdiff_t>(y) * pitch;
    for (int x = 0; x < w; ++x) {
      const int t = kBayer[y & 3][x & 3];
      out[x] = static_cast<uint8_t>(tables.red[t][row[4 * x + 2]] + tables.green[t][row[4 * x + 1]] + tables.blue[t][row[4 * x]]);
    }
  }
}

StagedFile::StagedFile(std::string path) : m_final(std::move(path)) {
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
  if (path.find('%') != std::string::npos) {
    CheckPattern(path);
    return OutputKind::PngPattern;
  }
  if (path.back() == '/' || IsFolder(path)) return OutputKind::PngFolder;
  const std::string ext = Extension(path);
  if (ext == ".mp4") return OutputKind::Mp4;
  if (ext == ".y4m") return OutputKind::Y4m;
  if (ext == ".gif") return OutputKind::Gif;
  if (ext == ".png" || ext == ".bmp" || ext == ".jpg" || ext == ".jpeg") return OutputKind::Still;
  if (ext.empty()) return OutputKind::PngFolder;
  UsageFail("unknown kind of output \"" + path + "\": name a .mp4, .y4m or .gif file, a folder or a pattern such as "
            "frame%04d.png for PNG frames, or a .png with --at");
}

void CheckFrameSize(OutputKind kind, int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (kind == OutputKind::Mp4) {
    const long mbw = (width + 15) / 16, mbh = (height + 15) / 16;
    if (mbw * mbh > kH264MaxFrameMbs || mbw * mbw > 8 * kH264MaxFrameMbs || mbh * mbh > 8 * kH264MaxFrameMbs)
      Fail(kExitFailure, "H.264 holds no frame of " + size +
                             " (level 6.2: at most 139264 macroblocks of 16x16, such as 8192x4352, and 16880 pixels a "
                             "side); choose a smaller --size or picture, or write a .y4m or PNG frames");
  } else if (kind == OutputKind::Gif && (width > kGifMaxSide || height > kGifMaxSide)) {
    Fail(kExitFailure, "a GIF holds at most 65535 pixels a side, not " + size);
  }
}

std::unique_ptr<FrameSink> OpenSink(const std::string& path, OutputKind kind, int width, int height, double rate) {
  switch (kind) {
    case OutputKind::Mp4:
      if (width % 2 || height % 2)
        UsageFail("H.264 in MP4 takes an even width and height, not " + std::to_string(width) + "x" +
                  std::to_string(height) + " (a .y4m or PNG frames take any size)");
      CheckFrameSize(kind, width, height);
      return std::make_unique<FfmpegSink>(path, "mp4", false, width, height, rate);
    case OutputKind::Gif:
      CheckFrameSize(kind, width, height);
      return std::make_unique<FfmpegSink>(path, "gif", true, width, height, rate);
    case OutputKind::Y4m:
      return std::make_unique<Y4mSink>(path, width, height, rate);
    case OutputKind::PngFolder:
      return std::make_unique<PngSequenceSink>(path, "frame-%04d.png");
    case OutputKind::PngPattern: {
      std::string folder = ParentFolder(path);
      if (!IsFolder(folder)) UsageFail("cannot write \"" + path + "\": no folder \"" + folder + "\"");
      return std::make_unique<PngSequenceSink>(folder, BaseName(path));
    }
    case OutputKind::Still:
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

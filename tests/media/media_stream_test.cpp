// The media platform component on real clips: decoded-file streams, the scaler, the frame-rate
// converter and the component factory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "MediaClips.h"
#include "common/Portable.h"
#include "Ref.h"

using namespace kivtest;

namespace {

// Takes over a reference the clip helpers hand out.
template <class T>
Ref<T> Adopt(T* p) {
  Ref<T> r;
  r.attach(p);
  return r;
}

// An indexed H.264 clip in MP4 at 320 x 180.
ClipRecipe Indexed(int frames, double fps) {
  ClipRecipe recipe;
  recipe.frames = frames;
  recipe.fps = fps;
  return recipe;
}

StreamInfoRecord Info(IMediaStream* stream) {
  StreamInfoRecord record{};
  Ref<IStreamInfo> info;
  EXPECT_EQ(stream->GetStreamInfo(info.out()), S_OK);
  if (!info) return record;
  record.length = info->GetLength();
  if (info->GetVideoFormat()) record.video = *info->GetVideoFormat();
  return record;
}

}  // namespace

TEST(MediaStream, DecodesEveryFrameInOrderWithTimestamps) {
  std::string clip = MakeIndexedClip("h264_30", Indexed(60, 30.0));
  ASSERT_FALSE(clip.empty());
  Ref<IMediaStream> stream = Adopt(OpenReal(clip));
  ASSERT_TRUE(stream);
  StreamInfoRecord info = Info(stream.get());
  EXPECT_DOUBLE_EQ(info.length, 2.0);
  EXPECT_EQ(info.video.width, 320);
  EXPECT_EQ(info.video.height, 180);
  EXPECT_DOUBLE_EQ(info.video.frameRate, 30.0);
  EXPECT_EQ(info.video.frameCount, 60);
  for (int n = 0; n < 60; ++n) {
    ASSERT_EQ(stream->GetPosition(), n);
    MediaFrame* frame = stream->ReadFrame();
    ASSERT_NE(frame, nullptr) << n;
    EXPECT_EQ(ReadIndex(frame), n);
    EXPECT_EQ(stream->ReadFrame(), frame) << "ReadFrame does not advance";
    EXPECT_NEAR(double(frame->startTime), n * 1e7 / 30.0, 1000.0);
    EXPECT_EQ(frame->sampleTime, frame->startTime);
    EXPECT_EQ(frame->frameDuration, 333333);
    EXPECT_EQ(stream->NextFrame(), 1);
  }
  EXPECT_EQ(stream->ReadFrame(), nullptr) << "past the last frame";
}

TEST(MediaStream, SeeksFrameAccuratelyBothWays) {
  std::string clip = MakeIndexedClip("h264_30", Indexed(60, 30.0));
  ASSERT_FALSE(clip.empty());
  Ref<IMediaStream> stream = Adopt(OpenReal(clip));
  ASSERT_TRUE(stream);
  // Times land on frames: backwards jumps cross key frames (every 12 frames) and B-frames.
  const struct {
    double seconds;
    int frame;
  } kSeeks[] = {{1.5, 45}, {0.2, 6}, {59 / 30.0, 59}, {0.0, 0}, {13 / 30.0, 13}, {12 / 30.0, 12}, {11 / 30.0, 11},
                {1.0, 30}, {-3.0, 0}, {NAN, 0}};
  for (const auto& s : kSeeks) {
    stream->Seek(s.seconds, 1);
    EXPECT_EQ(stream->GetPosition(), s.frame) << s.seconds;
    EXPECT_EQ(ReadIndex(stream->ReadFrame()), s.frame) << s.seconds;
    stream->NextFrame();
    EXPECT_EQ(ReadIndex(stream->ReadFrame()), s.frame < 59 ? s.frame + 1 : -1)
        << "the frame after " << s.seconds;
  }
  stream->Seek(2.5, 1);
  EXPECT_EQ(stream->ReadFrame(), nullptr);
}

TEST(MediaStream, RecordsKeepTheirLayoutAtOddSizes) {
  ClipRecipe recipe;
  recipe.width = 161;
  recipe.height = 91;
  recipe.frames = 5;
  recipe.fps = 25;
  recipe.encoder = "-c:v ffv1";
  recipe.extension = ".mkv";
  std::string clip = MakeIndexedClip("ffv1_odd", recipe);
  ASSERT_FALSE(clip.empty());
  Ref<IMediaStream> stream = Adopt(OpenReal(clip));
  ASSERT_TRUE(stream);
  MediaFrame* frame = stream->ReadFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 161);
  EXPECT_EQ(frame->height, 91);
  EXPECT_GE(frame->strideY, 161);
  EXPECT_GE(frame->strideU, 81);
  EXPECT_GE(frame->strideV, 81);
  EXPECT_GE(frame->strideA, 161);
  EXPECT_EQ(frame->code1, 2);
  EXPECT_EQ(frame->code2, 1);
  EXPECT_EQ(frame->code3, 2);
  // The last chroma row and the last alpha row are there and hold what the clip holds.
  EXPECT_EQ(frame->planeU[45 * frame->strideU + 80], 128);
  EXPECT_EQ(frame->planeV[45 * frame->strideV + 80], 128);
  EXPECT_EQ(frame->planeA[90 * frame->strideA + 160], 255) << "a clip without alpha is opaque";
  EXPECT_EQ(ReadIndex(frame), 0);
}

// Codecs that carry alpha: the alpha plane comes from the source (left half 255, right half 0).
struct AlphaCase {
  const char* name;
  const char* encoder;
  const char* extension;
  double tolerance;
};

class AlphaCodecs : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(AlphaCodecs, CarryTheSourceAlpha) {
  const AlphaCase& c = GetParam();
  ClipRecipe recipe;
  recipe.width = 97;  // odd where the codec allows it
  recipe.height = 55;
  recipe.frames = 6;
  recipe.fps = 25;
  recipe.alpha = true;
  recipe.encoder = c.encoder;
  recipe.extension = c.extension;
  if (std::string(c.name) == "vp9_webm") recipe.width = 96, recipe.height = 54;
  std::string clip = MakeIndexedClip(std::string("alpha_") + c.name, recipe);
  ASSERT_FALSE(clip.empty()) << c.name;
  Ref<IMediaStream> stream = Adopt(OpenReal(clip));
  ASSERT_TRUE(stream) << c.name;
  for (int n = 0; n < 6; n += 5) {
    stream->Seek(n / 25.0, 1);
    MediaFrame* frame = stream->ReadFrame();
    ASSERT_NE(frame, nullptr) << c.name << " frame " << n;
    double left, right;
    AlphaHalves(frame, &left, &right);
    EXPECT_NEAR(left, 255.0, c.tolerance) << c.name;
    EXPECT_NEAR(right, 0.0, c.tolerance) << c.name;
    EXPECT_EQ(ReadIndex(frame), n) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Media, AlphaCodecs,
    ::testing::Values(AlphaCase{"png_mov", "-c:v png -pix_fmt rgba", ".mov", 0.0},
                      AlphaCase{"qtrle_mov", "-c:v qtrle -pix_fmt argb", ".mov", 0.0},
                      AlphaCase{"prores4444_mov", "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le", ".mov", 2.0},
                      AlphaCase{"vp9_webm", "-c:v libvpx-vp9 -pix_fmt yuva420p -b:v 0 -crf 20 -deadline realtime",
                                ".webm", 8.0}),
    [](const ::testing::TestParamInfo<AlphaCase>& info) { return std::string(info.param.name); });

// Files that give no stream, or a stream that ends cleanly: never a crash or a hang.
struct BadFile {
  const char* name;
  bool opens;  // whether a stream may come out (it must then end cleanly)
};

class BadMedia : public ::testing::TestWithParam<BadFile> {};

namespace {

std::string MakeBadFile(const std::string& name) {
  std::string folder = ClipFolder();
  std::string path = folder + "/bad_" + name;
  std::string good = MakeIndexedClip("h264_30", Indexed(60, 30.0));
  auto bytes = [&](const std::string& from) {
    std::ifstream in(from, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto write = [&](const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
  };
  if (name == "missing.mp4") return path;
  if (name == "empty.mp4") write("");
  if (name == "text.mp4") write("this is not a video file\n");
  if (name == "noise.mp4") {
    std::string noise(64 * 1024, 0);
    uint32_t x = 12345;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    write(noise);
  }
  if (name == "truncated.mp4") {
    std::string data = bytes(good);
    write(data.substr(0, data.size() / 2));
  }
  if (name == "header_only.mp4") write(bytes(good).substr(0, 64));
  if (name == "damaged_middle.mp4") {
    std::string data = bytes(good);
    for (size_t i = data.size() / 3; i < data.size() * 2 / 3; ++i) data[i] = static_cast<char>(i * 7);
    write(data);
  }
  if (name == "audio_only.wav") RunFfmpeg("-f lavfi -i sine=duration=0.5 '" + path + "'");
  if (name == "size_change.ts") {
    // Two H.264 transport-stream pieces of different sizes, one after the other.
    std::string a = folder + "/piece_a.ts", b = folder + "/piece_b.ts";
    RunFfmpeg("-f lavfi -i testsrc=size=64x48:rate=25:duration=0.4 -c:v libx264 -pix_fmt yuv420p '" + a + "'");
    RunFfmpeg("-f lavfi -i testsrc=size=96x64:rate=25:duration=0.4 -c:v libx264 -pix_fmt yuv420p '" + b + "'");
    write(bytes(a) + bytes(b));
  }
  if (name == "folder.mp4") std::filesystem::create_directory(path);
  return path;
}

}  // namespace

TEST_P(BadMedia, GivesNoStreamOrEndsCleanly) {
  const BadFile& c = GetParam();
  std::string path = MakeBadFile(c.name);
  HRESULT status = S_OK;
  Ref<IMediaStream> stream = Adopt(OpenReal(path, &status));
  if (!c.opens) {
    EXPECT_FALSE(stream) << c.name;
    EXPECT_TRUE(FAILED(status)) << c.name;
    return;
  }
  if (!stream) return;  // refusing is fine too
  StreamInfoRecord info = Info(stream.get());
  int read = 0;
  for (int n = 0; n < 400; ++n, stream->NextFrame()) {
    MediaFrame* frame = stream->ReadFrame();
    if (!frame) break;
    ++read;
    EXPECT_EQ(frame->width, info.video.width);
    EXPECT_EQ(frame->height, info.video.height);
  }
  EXPECT_LT(read, 400) << "the stream ends";
  stream->Seek(0.0, 1);
  stream->ReadFrame();  // going back after the end is safe
}

INSTANTIATE_TEST_SUITE_P(Media, BadMedia,
                         ::testing::Values(BadFile{"missing.mp4", false}, BadFile{"empty.mp4", false},
                                           BadFile{"text.mp4", false}, BadFile{"noise.mp4", false},
                                           BadFile{"header_only.mp4", false}, BadFile{"audio_only.wav", false},
                                           BadFile{"folder.mp4", false}, BadFile{"truncated.mp4", true},
                                           BadFile{"damaged_middle.mp4", true}, BadFile{"size_change.ts", true}),
                         [](const ::testing::TestParamInfo<BadFile>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == '.') ch = '_';
                           return n;
                         });

TEST(MediaStream, SizeChangeEndsTheStreamAtTheChange) {
  std::string path = MakeBadFile("size_change.ts");
  Ref<IMediaStream> stream = Adopt(OpenReal(path));
  ASSERT_TRUE(stream);
  int read = 0;
  for (; read < 100 && stream->ReadFrame(); ++read) stream->NextFrame();
  EXPECT_GE(read, 8);
  EXPECT_LE(read, 11);
}

// A key frame whose header names a huge picture (8192 x 8192, a few damaged bytes) in a VP8 clip
// with alpha, which libvpx decodes: the stream ends there as at any size change, and libvpx never
// sees the frame (it would allocate and clear some 400 MB for it first). Either the picture's
// frame or the alpha frame beside it is damaged.
TEST(MediaStream, AKeyFrameNamingAnotherSizeEndsTheStreamBeforeTheDecoderSeesIt) {
  ClipRecipe recipe;
  recipe.width = 64;
  recipe.height = 36;
  recipe.frames = 16;
  recipe.fps = 25;
  recipe.alpha = true;
  recipe.encoder = "-c:v libvpx -pix_fmt yuva420p -auto-alt-ref 0 -g 4 -keyint_min 4 -b:v 400k -deadline realtime";
  recipe.extension = ".webm";
  const std::string clip = MakeIndexedClip("vp8_alpha_keys", recipe);
  ASSERT_FALSE(clip.empty());
  std::string bytes;
  {
    std::ifstream in(clip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Every key frame starts its header with the start code 9d 01 2a, then the width and height; the
  // picture's frame comes before its alpha frame.
  std::vector<size_t> keys;
  for (size_t at = bytes.find("\x9d\x01\x2a"); at != std::string::npos; at = bytes.find("\x9d\x01\x2a", at + 1))
    keys.push_back(at);
  ASSERT_EQ(keys.size(), 8u) << "four key frames, each with its alpha frame";
  for (int damaged : {0, 1}) {
    SCOPED_TRACE(damaged == 0 ? "the picture's frame" : "the alpha frame");
    std::string copy = bytes;
    const size_t at = keys[4 + damaged];  // the key frame of frame 8
    const char huge[4] = {0x00, 0x20, 0x00, 0x20};
    copy.replace(at + 3, 4, huge, 4);
    const std::string path = ClipFolder() + "/vp8_alpha_huge_key_" + std::to_string(damaged) + ".webm";
    std::ofstream(path, std::ios::binary) << copy;

#if !defined(_WIN32)  // the peak is measured on Linux; the frames are checked on both
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
#endif
    Ref<IMediaStream> stream = Adopt(OpenReal(path));
    ASSERT_TRUE(stream);
    // The last frame decoded lasts to the stream's length, as after any early end.
    for (int n = 0; n < 16; ++n, stream->NextFrame()) ASSERT_EQ(ReadIndex(stream->ReadFrame()), std::min(n, 7)) << n;
    stream->Seek(10.0, 1);
    EXPECT_EQ(stream->ReadFrame(), nullptr);
    stream->Seek(0.1, 1);
    EXPECT_EQ(ReadIndex(stream->ReadFrame()), 2) << "seeking back decodes again";
#if !defined(_WIN32)
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "kilobytes";
#endif
  }
}

// A damaged Duration field: the frames are the clip's own, the length is believed only up to one
// frame per byte of the file, and no frame is made up beyond it.
TEST(MediaStream, DamagedDurationIsBelievedOnlyUpToWhatTheFileHolds) {
  std::string clip = MakeDamagedDurationClip();
  ASSERT_FALSE(clip.empty());
  const double bytes = static_cast<double>(std::filesystem::file_size(clip));
  Ref<IMediaStream> stream = Adopt(OpenReal(clip));
  ASSERT_TRUE(stream);
  StreamInfoRecord info = Info(stream.get());
  EXPECT_GE(info.length, 2.0);
  EXPECT_LE(info.length, bytes / 30.0);
  EXPECT_LE(info.video.frameCount, bytes);
  for (int n = 0; n < 60; ++n, stream->NextFrame()) ASSERT_EQ(ReadIndex(stream->ReadFrame()), n);
  stream->Seek(info.length / 2, 1);
  EXPECT_EQ(ReadIndex(stream->ReadFrame()), 59) << "the last frame lasts to the length";
  stream->Seek(1e7, 1);
  EXPECT_EQ(stream->ReadFrame(), nullptr);
}

// Only regular files are media: a FIFO would block the open until a writer came, a device would
// be read without end. Both are refused at once, as a missing file is.
TEST(MediaFactory, RefusesWhatIsNotARegularFile) {
  if (kWindows) GTEST_SKIP() << "FIFOs and /dev/zero are POSIX's";
  const std::string fifo = ClipFolder() + "/fifo.mp4", device = ClipFolder() + "/zero.mp4";
  std::filesystem::remove(fifo);
  std::filesystem::remove(device);
  ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
  std::filesystem::create_symlink("/dev/zero", device);
  for (const std::string& path : {fifo, device}) {
    auto opening = std::async(std::launch::async, [&path] {
      HRESULT status = S_OK;
      Ref<IMediaStream> stream = Adopt(OpenReal(path, &status));
      return FAILED(status) && !stream;
    });
    const bool prompt = opening.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    // A writer releases an open that blocks on the FIFO, so that the test fails instead of hanging.
    if (!prompt) std::system(("timeout 5 sh -c \": > '" + path + "'\" 2>/dev/null").c_str());
    EXPECT_TRUE(prompt) << path << ": the open blocked";
    EXPECT_TRUE(opening.get()) << path;
  }
}

// A UTF-16 name with characters outside every ANSI code page reaches FFmpeg as UTF-8 on both
// builds: the clip in such a folder opens and decodes.
TEST(MediaFactory, OpensNamesOutsideTheAnsiCodePage) {
  const std::string clip = MakeIndexedClip("h264_30", Indexed(60, 30.0));
  ASSERT_FALSE(clip.empty());
  const std::filesystem::path folder = PathOfUtf8(ClipFolder()) / PathOfUtf8("\xce\xb1\xce\xb2 \xe6\x98\xa0\xe5\x83\x8f");
  std::filesystem::create_directories(folder);
  const std::filesystem::path copy = folder / PathOfUtf8("\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xac.mp4");
  std::filesystem::copy_file(PathOfUtf8(clip), copy, std::filesystem::copy_options::overwrite_existing);
  Ref<IMediaStreamFactory> factory;
  ASSERT_EQ(CreateMediaStreamFactoryInstance(factory.out()), S_OK);
  const std::u16string name = kivtest::Wide(copy);
  EXPECT_EQ(factory->CanOpen(name.c_str()), S_OK);
  Ref<IMediaStream> stream;
  ASSERT_EQ(factory->OpenMediaFile(name.c_str(), 0, stream.out()), S_OK);
  for (int n = 0; n < 3; ++n, stream->NextFrame()) EXPECT_EQ(ReadIndex(stream->ReadFrame()), n);
}

TEST(MediaFactory, RefusesBadArguments) {
  Ref<IMediaStreamFactory> factory;
  ASSERT_EQ(CreateMediaStreamFactoryInstance(factory.out()), S_OK);
  EXPECT_EQ(CreateMediaStreamFactoryInstance(nullptr), E_POINTER);
  EXPECT_EQ(factory->OpenMediaFile(u"x.mp4", 0, nullptr), E_POINTER);
  IMediaStream* stream = reinterpret_cast<IMediaStream*>(1);
  EXPECT_TRUE(FAILED(factory->OpenMediaFile(nullptr, 0, &stream)));
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(factory->CanOpen(Wide(MakeIndexedClip("h264_30", Indexed(60, 30.0))).c_str()), S_OK);
  EXPECT_EQ(factory->CanOpen(u"/nonexistent/clip.mp4"), S_FALSE);
  // A name is a local file, never a URL or another protocol.
  Ref<IMediaStream> opened;
  EXPECT_TRUE(FAILED(factory->OpenMediaFile(u"http://127.0.0.1:9/clip.mp4", 0, opened.out())));
  EXPECT_TRUE(FAILED(factory->OpenMediaFile(u"lavfi:testsrc", 0, opened.out())));
}

// ---------------------------------------------------------------------------------------------
// The scaler and the converter.

TEST(VideoScaler, GivesExactlyTheOutputSize) {
  std::string clip = MakeIndexedClip("h264_30", Indexed(60, 30.0));
  const struct {
    int width, height;
  } kSizes[] = {{1280, 720}, {640, 480}, {321, 181}, {33, 17}, {320, 180}, {1, 1}};
  for (const auto& size : kSizes) {
    Ref<IMediaStream> source = Adopt(OpenReal(clip));
    ASSERT_TRUE(source);
    Ref<IMediaStream> stream = Adopt(ScaleAndConvert(source.get(), size.width, size.height, 30.0));
    ASSERT_TRUE(stream);
    StreamInfoRecord info = Info(stream.get());
    EXPECT_EQ(info.video.width, size.width);
    EXPECT_EQ(info.video.height, size.height);
    stream->Seek(17 / 30.0, 1);
    MediaFrame* frame = stream->ReadFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, size.width);
    EXPECT_EQ(frame->height, size.height);
    EXPECT_GE(frame->strideU, (size.width + 1) / 2);
    if (size.width >= 32) {
      EXPECT_EQ(ReadIndex(frame), 17) << size.width << "x" << size.height;
    }
    // The last row of every plane is readable (chroma rows: (h + 1) / 2).
    volatile uint8_t last = frame->planeV[((size.height + 1) / 2 - 1) * frame->strideV + (size.width + 1) / 2 - 1];
    (void)last;
    EXPECT_EQ(frame->planeA[(size.height - 1) * frame->strideA + size.width - 1], 255);
  }
}

TEST(VideoScaler, ScalesTheAlphaPlane) {
  ClipRecipe recipe;
  recipe.width = 97;
  recipe.height = 55;
  recipe.frames = 6;
  recipe.fps = 25;
  recipe.alpha = true;
  recipe.encoder = "-c:v png -pix_fmt rgba";
  recipe.extension = ".mov";
  std::string clip = MakeIndexedClip("alpha_png_mov", recipe);
  for (int width : {640, 97, 33}) {  // up, the same size (handed through), down
    int height = width * 55 / 97;
    Ref<IMediaStream> source = Adopt(OpenReal(clip));
    ASSERT_TRUE(source);
    Ref<IMediaStream> stream = Adopt(ScaleAndConvert(source.get(), width, height, 25.0));
    ASSERT_TRUE(stream);
    stream->Seek(0.2, 1);
    MediaFrame* frame = stream->ReadFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, width);
    EXPECT_EQ(frame->height, height);
    double left, right;
    AlphaHalves(frame, &left, &right);
    EXPECT_NEAR(left, 255.0, 0.5) << width;
    EXPECT_NEAR(right, 0.0, 0.5) << width;
    EXPECT_EQ(ReadIndex(frame), 5) << width;
  }
}

// Frame n of the output is the source frame shown at n / rate.
struct RateCase {
  double sourceFps;
  int sourceFrames;
  double rate;
  int expectedFrames;
};

class RateConversion : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateConversion, PicksTheFrameShownAtEachTime) {
  const RateCase& c = GetParam();
  char name[64];
  std::snprintf(name, sizeof name, "h264_%g_%d", c.sourceFps, c.sourceFrames);
  std::string clip = MakeIndexedClip(name, Indexed(c.sourceFrames, c.sourceFps));
  Ref<IMediaStream> source = Adopt(OpenReal(clip));
  ASSERT_TRUE(source);
  Ref<IMediaStream> stream = Adopt(ScaleAndConvert(source.get(), 320, 180, c.rate));
  ASSERT_TRUE(stream);
  StreamInfoRecord info = Info(stream.get());
  EXPECT_DOUBLE_EQ(info.video.frameRate, c.rate);
  EXPECT_EQ(info.video.frameCount, c.expectedFrames);
  EXPECT_EQ(static_cast<int>(info.length * c.rate), c.expectedFrames);
  for (int n = 0; n < c.expectedFrames; ++n) {
    MediaFrame* frame = stream->ReadFrame();
    ASSERT_NE(frame, nullptr) << n;
    int expected = static_cast<int>(std::floor(n * c.sourceFps / c.rate + 1e-9));
    EXPECT_EQ(ReadIndex(frame), expected) << "output frame " << n;
    EXPECT_EQ(frame->startTime, std::llround(n * 1e7 / c.rate));
    EXPECT_EQ(frame->frameDuration, static_cast<int32_t>(1e7 / c.rate));
    stream->NextFrame();
  }
  EXPECT_EQ(stream->ReadFrame(), nullptr) << "past the end";
  // Seekable: back to the middle, then one step on.
  stream->Seek(1.0, 1);
  EXPECT_EQ(stream->GetPosition(), c.rate);
  EXPECT_EQ(ReadIndex(stream->ReadFrame()), static_cast<int>(c.sourceFps));
}

INSTANTIATE_TEST_SUITE_P(Media, RateConversion,
                         ::testing::Values(RateCase{30.0, 60, 25.0, 50}, RateCase{50.0, 100, 25.0, 50},
                                           RateCase{25.0, 50, 30.0, 60}, RateCase{30.0, 60, 30.0, 60}));

TEST(FrameRateConverter, RateChangesReachTheStreamHandedOut) {
  std::string clip = MakeIndexedClip("h264_30", Indexed(60, 30.0));
  Ref<IMediaStream> source = Adopt(OpenReal(clip));
  ASSERT_TRUE(source);
  Ref<IFrameRateConverter> converter;
  Ref<IMediaStream> stream = Adopt(ScaleAndConvert(source.get(), 320, 180, 25.0, converter.out()));
  ASSERT_TRUE(stream);
  stream->Seek(0.4, 1);
  EXPECT_EQ(stream->GetPosition(), 10.0);
  EXPECT_EQ(ReadIndex(stream->ReadFrame()), 12);
  ASSERT_EQ(converter->SetOutputFrameRate(10.0), S_OK);  // frame 10 now lies at 1.0 s
  EXPECT_EQ(ReadIndex(stream->ReadFrame()), 30);
  EXPECT_EQ(Info(stream.get()).video.frameCount, 20);
  // The stream itself answers the converter interface too.
  Ref<IFrameRateConverter> fromStream;
  ASSERT_EQ(stream->QueryInterface(IID_IFrameRateConverter, fromStream.outVoid()), S_OK);
  EXPECT_EQ(fromStream->SetOutputFrameRate(30.0), S_OK);
  EXPECT_EQ(ReadIndex(stream->ReadFrame()), 10);
  EXPECT_EQ(converter->SetOutputFrameRate(0.0), E_INVALIDARG);
  EXPECT_EQ(converter->SetOutputFrameRate(NAN), E_INVALIDARG);
}

// Far positions (a damaged length, a seek far ahead) are reached without stepping the source
// through them: each clip answers in well under a second where stepping took tens of seconds.
TEST(FrameRateConverter, ReachesFarPositionsInBoundedTime) {
  const struct {
    std::string clip;
    int shownHalfway;  // the damaged clip's length lies far past its last frame, which lasts to it
  } kClips[] = {{MakeIndexedClip("h264_30", Indexed(60, 30.0)), 30}, {MakeDamagedDurationClip(), 59}};
  for (const auto& c : kClips) {
    ASSERT_FALSE(c.clip.empty());
    Ref<IMediaStream> source = Adopt(OpenReal(c.clip));
    ASSERT_TRUE(source);
    Ref<IMediaStream> stream = Adopt(ScaleAndConvert(source.get(), 160, 90, 25.0));
    ASSERT_TRUE(stream);
    const auto started = std::chrono::steady_clock::now();
    const double length = Info(stream.get()).length;
    const struct {
      double seconds;
      int shown;
    } kSeeks[] = {{length / 2, c.shownHalfway}, {length + 1.0, -1}, {1e7, -1}, {1e9, -1}, {1.0, 30}};
    for (const auto& s : kSeeks) {
      stream->Seek(s.seconds, 1);
      EXPECT_EQ(ReadIndex(stream->ReadFrame()), s.shown) << c.clip << " at " << s.seconds;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took.count(), 1.5) << c.clip;
  }
}

TEST(MediaComponents, OutputStreamsOutliveComponentsAndSource) {
  std::string clip = MakeIndexedClip("h264_30", Indexed(60, 30.0));
  Ref<IMediaStream> source = Adopt(OpenReal(clip));
  ASSERT_TRUE(source);
  Ref<IFrameRateConverter> converter;
  Ref<IMediaStream> stream = Adopt(ScaleAndConvert(source.get(), 160, 90, 30.0, converter.out()));
  ASSERT_TRUE(stream);
  // The source and the components go first; the stream still plays, and its reference is the last.
  source.reset();
  converter.reset();
  stream->Seek(0.5, 1);
  EXPECT_EQ(ReadIndex(stream->ReadFrame()), 15);
  EXPECT_EQ(stream.release()->Release(), 0u);
}

TEST(MediaComponents, FactoryAnswersItsIdentifiersOnly) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(QdCreateInstance(CLSID_VideoScaler, nullptr, 0, IID_IVideoScaler, nullptr), E_POINTER);
  EXPECT_EQ(QdCreateInstance(IID_IMediaStream, nullptr, 0, IID_IUnknown, &out), static_cast<HRESULT>(0x80040154u));
  EXPECT_EQ(out, nullptr);
  IUnknown* outer = reinterpret_cast<IUnknown*>(&out);
  EXPECT_EQ(QdCreateInstance(CLSID_VideoScaler, outer, 0, IID_IVideoScaler, &out), static_cast<HRESULT>(0x80040110u));
  EXPECT_EQ(QdCreateInstance(CLSID_VideoScaler, nullptr, 0, IID_IFrameRateConverter, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  // Each component answers its own interface and both filter interfaces, with one identity.
  for (const CLSID* id : {&CLSID_VideoScaler, &CLSID_FrameRateConverter}) {
    Ref<IUnknown> unknown;
    ASSERT_EQ(QdCreateInstance(*id, nullptr, 0, IID_IUnknown, unknown.outVoid()), S_OK);
    Ref<IFilterInput> input;
    Ref<IFilterOutput> output;
    ASSERT_EQ(unknown->QueryInterface(IID_IFilterInput, input.outVoid()), S_OK);
    ASSERT_EQ(unknown->QueryInterface(IID_IFilterOutput, output.outVoid()), S_OK);
    Ref<IUnknown> again;
    ASSERT_EQ(input->QueryInterface(IID_IUnknown, again.outVoid()), S_OK);
    EXPECT_EQ(again.get(), unknown.get());
    IMediaStream* stream = reinterpret_cast<IMediaStream*>(1);
    EXPECT_EQ(output->GetOutputStream(&stream), E_FAIL) << "nothing connected";
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(input->ConnectInput(nullptr), E_POINTER);
  }
  Ref<IVideoScaler> scaler;
  ASSERT_EQ(QdCreateInstance(CLSID_VideoScaler, nullptr, 0, IID_IVideoScaler, scaler.outVoid()), S_OK);
  EXPECT_EQ(scaler->SetOutputSize(0, 10), E_INVALIDARG);
  EXPECT_EQ(scaler->SetOutputSize(16385, 10), E_INVALIDARG);
  EXPECT_EQ(scaler->SetScaleMode(0), S_OK);
}

TEST(MediaComponents, OneStreamDrivenFromSeveralThreads) {
  std::string clip = MakeIndexedClip("h264_30", Indexed(60, 30.0));
  Ref<IMediaStream> source = Adopt(OpenReal(clip));
  ASSERT_TRUE(source);
  Ref<IMediaStream> stream = Adopt(ScaleAndConvert(source.get(), 64, 36, 25.0));
  ASSERT_TRUE(stream);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        stream->Seek(((t * 7 + i * 3) % 50) / 25.0, 1);
        stream->ReadFrame();
        stream->NextFrame();
      }
    });
  }
  for (auto& th : threads) th.join();
  stream->Seek(0.4, 1);
  EXPECT_EQ(ReadIndex(stream->ReadFrame()), 12);
}

// The same clips decode to the same frames on both builds. The Linux suite writes the digest of
// every decoded frame of each clip beside its clips (KIV_CLIP_STORE); the Windows suite, given those
// clips, decodes them with its own FFmpeg and libvpx and compares.
namespace {

// FNV-1a over the planes (alpha included) row by row over the picture's width, with the start times.
uint64_t FrameDigest(const MediaFrame* frame) {
  uint64_t hash = 14695981039346656037ull;
  auto add = [&](const uint8_t* row, size_t count) {
    for (size_t i = 0; i < count; ++i) hash = (hash ^ row[i]) * 1099511628211ull;
  };
  const int cw = (frame->width + 1) / 2, ch = (frame->height + 1) / 2;
  for (int y = 0; y < frame->height; ++y) add(frame->planeY + size_t(y) * frame->strideY, frame->width);
  for (int y = 0; y < ch; ++y) add(frame->planeU + size_t(y) * frame->strideU, cw);
  for (int y = 0; y < ch; ++y) add(frame->planeV + size_t(y) * frame->strideV, cw);
  for (int y = 0; y < frame->height; ++y) add(frame->planeA + size_t(y) * frame->strideA, frame->width);
  const int64_t start = frame->startTime;
  add(reinterpret_cast<const uint8_t*>(&start), sizeof start);
  return hash;
}

std::filesystem::path DigestFile() {
#if defined(_WIN32)
  return ExecutableFolder() / "TestClips" / "frame_digests.txt";
#else
  const char* store = std::getenv("KIV_CLIP_STORE");
  return store && *store ? std::filesystem::path(store) / "frame_digests.txt" : std::filesystem::path();
#endif
}

}  // namespace

TEST(MediaParity, ClipsDecodeToTheLinuxBuildsFrames) {
  struct Clip {
    const char* name;
    const char* encoder;
    const char* extension;
    bool alpha;
  };
  const Clip kClips[] = {
      {"parity_h264", "-c:v libx264 -preset veryfast -crf 20 -g 8 -bf 2 -pix_fmt yuv420p", ".mp4", false},
      {"parity_vp9_alpha", "-c:v libvpx-vp9 -pix_fmt yuva420p -b:v 0 -crf 30 -deadline realtime -g 8", ".webm", true},
      {"parity_vp8_alpha", "-c:v libvpx -pix_fmt yuva420p -auto-alt-ref 0 -b:v 300k -deadline realtime -g 8", ".webm", true},
      {"parity_mjpeg", "-c:v mjpeg -q:v 4 -pix_fmt yuvj420p", ".avi", false},
      {"parity_png", "-c:v png -pix_fmt rgba", ".mov", true},
      {"parity_y4m", "-pix_fmt yuv420p", ".y4m", false},
  };
  std::string digests;
  for (const Clip& c : kClips) {
    ClipRecipe recipe;
    recipe.width = 96;
    recipe.height = 54;
    recipe.frames = 12;
    recipe.fps = 25;
    recipe.alpha = c.alpha;
    recipe.encoder = c.encoder;
    recipe.extension = c.extension;
    const std::string clip = MakeIndexedClip(c.name, recipe);
    ASSERT_FALSE(clip.empty()) << c.name;
    Ref<IMediaStream> stream = Adopt(OpenReal(clip));
    ASSERT_TRUE(stream) << c.name;
    char line[64];
    for (int n = 0; n < 12; ++n, stream->NextFrame()) {
      const MediaFrame* frame = stream->ReadFrame();
      ASSERT_NE(frame, nullptr) << c.name << " frame " << n;
      EXPECT_EQ(ReadIndex(frame), n) << c.name;
      std::snprintf(line, sizeof line, " %016llx", static_cast<unsigned long long>(FrameDigest(frame)));
      digests += n == 0 ? std::string(c.name) + line : line;
    }
    digests += '\n';
  }
  const std::filesystem::path file = DigestFile();
  if (kWindows) {
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "the Linux build's digests are missing: " << Utf8(file);
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(digests, expected);
  } else if (!file.empty()) {
    std::ofstream(file, std::ios::binary) << digests;
  }
}

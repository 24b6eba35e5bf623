// kivtrans render --join, run as a user runs it on clips ffmpeg makes here (a tone of its own in
// each): the whole edit's frames, rate and pixels, its sound (length, codec, the crossfade) read
// back with ffprobe and ffmpeg; what it refuses; and a reader of standard output that stops early.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/TextFiles.h"
#include "kiv/imageproc.h"

namespace {

using kivtest::Quote;
using kivtest::ReadText;

const char* const kWipeLeft = "{290DD37F-0F8C-4F2E-AE58-0806F35ED4FC}";  // packed plug-in

using Result = kivtest::CommandResult;

using kivtest::Exists;

struct Held {
  HIMAGE image = nullptr;
  ~Held() { DestroyImage(image); }
  const BYTE* At(int x, int y) const {
    return GetImageBits(image) + static_cast<ptrdiff_t>(GetImageHeight(image) - 1 - y) * GetImagePitch(image) + 4 * x;
  }
};

class HostJoin : public ::testing::Test {
 protected:
  // The clips: 3 s at 25 fps with a 440 Hz tone (44.1 kHz mono), 2 s at 30 fps with a 1000 Hz
  // tone (48 kHz stereo), and a 2 s clip with no sound; all 160x90.
  static void SetUpTestSuite() {
    scratch = kivtest::MakeScratchFolder("join");
    ASSERT_FALSE(scratch.empty());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    program = std::string(cwd) + "/kivtrans";
    from = scratch + "/from.mp4";
    to = scratch + "/to.mkv";
    silent = scratch + "/silent.mp4";
    Capture("ffmpeg -v error -y -f lavfi -i testsrc=s=160x90:r=25:d=3 -f lavfi -i sine=f=440:r=44100:d=3 "
            "-pix_fmt yuv420p -c:a aac -shortest " + Quote(from));
    Capture("ffmpeg -v error -y -f lavfi -i testsrc2=s=160x90:r=30:d=2 -f lavfi -i sine=f=1000:r=48000:d=2 "
            "-ac 2 -c:v libx264 -pix_fmt yuv420p -c:a flac -shortest " + Quote(to));
    Capture("ffmpeg -v error -y -f lavfi -i mandelbrot=s=160x90:r=25 -t 2 -pix_fmt yuv420p " + Quote(silent));
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + Quote(scratch)).c_str()); }

  static Result Run(const std::string& args) {
    static int n = 0;
    const std::string base = scratch + "/run" + std::to_string(++n);
    const std::string command = "cd " + Quote(scratch) + " && XDG_STATE_HOME=" + Quote(scratch) + " " + Quote(program) +
                                " " + args;
    return kivtest::RunCaptured(command, base);
  }
  static Result Join(const std::string& a, const std::string& b, const std::string& out, const std::string& more = "") {
    return Run(std::string("render ") + kWipeLeft + " --from " + Quote(a) + " --to " + Quote(b) +
               " --duration 1 --join " + more + " -o " + Quote(out));
  }

  static std::string Capture(const std::string& command) {
    const std::string file = scratch + "/capture.txt";
    std::system((command + " > " + Quote(file) + " 2>&1").c_str());
    return ReadText(file);
  }
  // ffprobe's entries of the first stream of `type` (v or a), "key=value" a line; empty without one.
  static std::string Stream(const std::string& path, const char* type) {
    return Capture("ffprobe -v error -select_streams " + std::string(type) + ":0 -count_frames -show_entries "
                   "stream=codec_name,r_frame_rate,nb_read_frames,sample_rate,channels,duration -of default=nw=1 " +
                   Quote(path));
  }
  static std::string Entry(const std::string& stream, const std::string& key) {
    std::smatch m;
    if (std::regex_search(stream, m, std::regex("(^|\n)" + key + "=([^\n]*)"))) return m[2];
    return "";
  }
  // The sound of a file as ffmpeg decodes it, mixed to mono at 48 kHz.
  static std::vector<float> Sound(const std::string& path) {
    const std::string raw = scratch + "/sound.f32";
    std::remove(raw.c_str());
    Capture("ffmpeg -v error -y -i " + Quote(path) + " -vn -ac 1 -ar 48000 -f f32le " + Quote(raw));
    const std::string bytes = ReadText(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }
  // The amplitude of the tone of `hz` in samples [t0, t1) seconds (Goertzel's filter).
  static double Tone(const std::vector<float>& s, double hz, double t0, double t1) {
    const size_t a = static_cast<size_t>(t0 * 48000), b = std::min(s.size(), static_cast<size_t>(t1 * 48000));
    if (b <= a) return 0;
    const double w = 2 * M_PI * hz / 48000, k = 2 * std::cos(w);
    double p1 = 0, p2 = 0;
    for (size_t i = a; i < b; ++i) {
      const double p0 = s[i] + k * p1 - p2;
      p2 = p1;
      p1 = p0;
    }
    const double power = p1 * p1 + p2 * p2 - k * p1 * p2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(b - a);
  }

  static HIMAGE Load(const std::string& path) {
    HIMAGE image = CreateImage();
    const std::u16string wide(path.begin(), path.end());
    if (!LoadImageFile(image, wide.c_str())) {
      DestroyImage(image);
      return nullptr;
    }
    return image;
  }
  static HIMAGE VideoFrame(const std::string& video, int index) {
    const std::string bmp = scratch + "/decoded.bmp";
    std::remove(bmp.c_str());
    Capture("ffmpeg -v error -y -i " + Quote(video) + " -vf 'select=eq(n\\," + std::to_string(index) +
            ")' -vsync 0 -frames:v 1 " + Quote(bmp));
    return Load(bmp);
  }
  static int MaxDifference(HIMAGE a, HIMAGE b) {
    Held ha{a}, hb{b};
    if (!a || !b || GetImageWidth(a) != GetImageWidth(b) || GetImageHeight(a) != GetImageHeight(b)) return 999;
    int most = 0;
    for (int y = 0; y < GetImageHeight(a); ++y)
      for (int x = 0; x < GetImageWidth(a); ++x)
        for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(ha.At(x, y)[c] - hb.At(x, y)[c]));
    return most;
  }

  // The mean difference of the colour channels, for frames through lossy coding.
  static double MeanDifference(HIMAGE a, HIMAGE b) {
    Held ha{a}, hb{b};
    if (!a || !b || GetImageWidth(a) != GetImageWidth(b) || GetImageHeight(a) != GetImageHeight(b)) return 999;
    double sum = 0;
    for (int y = 0; y < GetImageHeight(a); ++y)
      for (int x = 0; x < GetImageWidth(a); ++x)
        for (int c = 0; c < 3; ++c) sum += std::abs(ha.At(x, y)[c] - hb.At(x, y)[c]);
    return sum / (3.0 * GetImageWidth(a) * GetImageHeight(a));
  }

  static inline std::string scratch, program, from, to, silent;
};

// 75 + 50 - 25 frames at the from clip's 25 fps (the 30 fps clip resampled in time): the from
// clip's own frames before the overlap, the to clip's after it, in lossless FFV1 so that the
// pixels compare exactly; the sound 4 s long, the from clip's tone before the overlap, the to
// clip's after it, both in the middle.
TEST_F(HostJoin, WritesTheWholeEditWithBothSounds) {
  const std::string out = scratch + "/edit.mkv";
  const Result r = Join(from, to, out, "--codec ffv1");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string v = Stream(out, "v"), a = Stream(out, "a");
  EXPECT_EQ(Entry(v, "nb_read_frames"), "100");
  EXPECT_EQ(Entry(v, "r_frame_rate"), "25/1");
  EXPECT_EQ(Entry(a, "codec_name"), "aac");
  EXPECT_EQ(Entry(a, "sample_rate"), "48000");
  EXPECT_EQ(Entry(a, "channels"), "2");
  const std::vector<float> sound = Sound(out);
  EXPECT_NEAR(sound.size() / 48000.0, 4.0, 0.05);  // within an AAC frame and its padding
  EXPECT_GT(Tone(sound, 440, 0.5, 1.9), 0.08);
  EXPECT_LT(Tone(sound, 1000, 0.5, 1.9), 0.005);
  EXPECT_LT(Tone(sound, 440, 3.1, 3.9), 0.005);
  EXPECT_GT(Tone(sound, 1000, 3.1, 3.9), 0.08);
  EXPECT_GT(Tone(sound, 440, 2.4, 2.6), 0.04);  // the equal-power middle: both near 0.7 of their level
  EXPECT_GT(Tone(sound, 1000, 2.4, 2.6), 0.04);
  // Frame 10 is the from clip's frame 10; frames 80 and 90 are the to clip's at 1.2 and 1.6 s.
  EXPECT_LE(MaxDifference(VideoFrame(out, 10), VideoFrame(from, 10)), 2);
  EXPECT_LE(MaxDifference(VideoFrame(out, 49), VideoFrame(from, 49)), 2);
  EXPECT_LE(MaxDifference(VideoFrame(out, 80), VideoFrame(to, 36)), 2);
  EXPECT_LE(MaxDifference(VideoFrame(out, 90), VideoFrame(to, 48)), 2);
  EXPECT_GT(MaxDifference(VideoFrame(out, 90), VideoFrame(to, 45)), 20);  // the to clip moves on
}

// Each container's sound codec; a clip without sound is silence beside the other's; neither: no
// sound stream. H.264 in MP4 is lossy: its frames compare within coding tolerance.
TEST_F(HostJoin, SoundByContainerAndByClip) {
  struct Case {
    std::string a, b, out, codec;  // codec "": no sound stream
    int frames;
  };
  for (const Case& c : {Case{from, to, "edit.mp4", "aac", 100}, Case{from, to, "edit.webm", "opus", 100},
                        Case{silent, to, "half.mp4", "aac", 75}, Case{silent, silent, "mute.mp4", "", 75}}) {
    SCOPED_TRACE(c.out);
    const std::string out = scratch + "/" + c.out;
    const Result r = Join(c.a, c.b, out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Entry(Stream(out, "v"), "nb_read_frames"), std::to_string(c.frames));
    EXPECT_EQ(Entry(Stream(out, "a"), "codec_name"), c.codec);
    if (c.codec.empty()) continue;
    const std::vector<float> sound = Sound(out);
    EXPECT_NEAR(sound.size() / 48000.0, c.frames / 25.0, 0.05);  // within an AAC frame and its padding
    if (c.a == silent) {
      EXPECT_LT(Tone(sound, 1000, 0.2, 0.9), 0.005);  // the silent clip's part
      EXPECT_GT(Tone(sound, 1000, 2.1, 2.9), 0.08);
    }
  }
  EXPECT_LE(MeanDifference(VideoFrame(scratch + "/edit.mp4", 10), VideoFrame(from, 10)), 2.0);
  EXPECT_LE(MeanDifference(VideoFrame(scratch + "/edit.mp4", 90), VideoFrame(to, 48)), 4.0);
  EXPECT_GT(MeanDifference(VideoFrame(scratch + "/edit.mp4", 90), VideoFrame(to, 45)), 8.0);
}

// A picture, a clip shorter than the overlap, a file without video: status 2, nothing written.
TEST_F(HostJoin, RefusesWhatItCannotJoin) {
  const std::string picture = scratch + "/still.ppm", brief = scratch + "/brief.mp4", sound = scratch + "/sound.wav";
  Capture("ffmpeg -v error -y -f lavfi -i testsrc=s=160x90:r=25:d=0.5 -pix_fmt yuv420p " + Quote(brief));
  Capture("ffmpeg -v error -y -f lavfi -i sine=d=3 " + Quote(sound));
  Capture("ffmpeg -v error -y -f lavfi -i color=red:s=160x90 -frames:v 1 " + Quote(picture));
  struct Case {
    std::string a, b, message;
  };
  for (const Case& c : {Case{picture, to, "is a picture"}, Case{from, picture, "is a picture"},
                        Case{from, brief, "shorter than"}, Case{sound, to, "no video"}}) {
    SCOPED_TRACE(c.a + " " + c.b);
    const std::string out = scratch + "/refused.mp4";
    const Result r = Join(c.a, c.b, out);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(out));
  }
  EXPECT_EQ(Capture("ls -A " + Quote(scratch) + " | grep -c kivtrans-"), "0\n");
}

// A reader of standard output that stops early: one line and status 1, not death by SIGPIPE.
TEST_F(HostJoin, StandardOutputClosedEarly) {
  const std::string err = scratch + "/pipe.err";
  const std::string status = Capture("cd " + Quote(scratch) + " && bash -c " +
                                     Quote("XDG_STATE_HOME=. " + program + " render " + kWipeLeft + " --from " + from +
                                           " --to " + to + " --duration 1 --join -o - 2> " + err +
                                           " | head -c 1000 > /dev/null; echo ${PIPESTATUS[0]}"));
  EXPECT_EQ(status, "1\n");
  const std::string message = ReadText(err);
  EXPECT_NE(message.find("standard output was closed"), std::string::npos) << message;
  // One line besides the note that Y4M holds no sound.
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 2) << message;
  EXPECT_NE(message.find("holds no sound"), std::string::npos) << message;
  EXPECT_EQ(Capture("ls -A " + Quote(scratch) + " | grep -c kivtrans-"), "0\n");
}

// SIGINT while the edit is written (the clips read ahead on the host's thread): stopped at once
// with 130, nothing written, no temporary file left. The signal goes once the output's temporary
// file stands.
TEST_F(HostJoin, StopsOnSigintMidway) {
  const std::string out = scratch + "/stopped.mp4";
  const std::string status = Capture("cd " + Quote(scratch) + " && bash -c " +
                                     Quote("XDG_STATE_HOME=. " + program + " render " + kWipeLeft + " --from " + from +
                                           " --to " + to + " --duration 1 --join --fps 240 --size 640x360 -o " + out +
                                           " 2> /dev/null & pid=$!; " + kivtest::WaitForEntryIn(scratch, "kivtrans-") +
                                           "kill -INT $pid; wait $pid; echo $?"));
  EXPECT_EQ(status, "130\n");
  EXPECT_FALSE(Exists(out));
  EXPECT_EQ(Capture("ls -A " + Quote(scratch) + " | grep -c kivtrans-"), "0\n");
}

}  // namespace

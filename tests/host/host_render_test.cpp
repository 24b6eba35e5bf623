// kivtrans render for editing tasks, run as a user runs it: rates and lengths, fits, every codec and
// container, standard output, colour matrices and tags, GIF palettes and the sheet, each read back
// with ffprobe and ffmpeg; and every request it must refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/TextFiles.h"
#include "kiv/imageproc.h"

namespace {

using kivtest::Quote;
using kivtest::ReadText;

const char* const kWipeLeft = "{290DD37F-0F8C-4F2E-AE58-0806F35ED4FC}";       // packed plug-in
const char* const kCrossDissolve = "{61045143-9DD4-40D7-A984-EDA2DCBF944D}";  // planar (4:2:0) plug-in
const char* const kLayeredWipe = "{5D2F8B13-6A4C-4E9D-A1B7-8C3E0F2D9A16}";    // merge, layers with alpha

using Result = kivtest::CommandResult;

using kivtest::Exists;

// A picture as the image library holds it, released at the end of the scope.
struct Held {
  HIMAGE image = nullptr;
  ~Held() { DestroyImage(image); }
  // B, G, R of pixel (x, y), y from the top.
  const BYTE* At(int x, int y) const {
    return GetImageBits(image) + static_cast<ptrdiff_t>(GetImageHeight(image) - 1 - y) * GetImagePitch(image) + 4 * x;
  }
};

struct Rgb {
  int r, g, b;
};

class HostRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch = kivtest::MakeScratchFolder("render");
    ASSERT_FALSE(scratch.empty());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    program = std::string(cwd) + "/kivtrans";
    const char* resources = std::getenv("KIV_RESOURCES");
    resourceFolder = resources ? resources : std::string(cwd) + "/Resources";
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + Quote(scratch)).c_str()); }

  // kivtrans ARGS in `folder` (the scratch folder unless told), with its own log folder (and,
  // under the sanitizers, the leak check told what libx265 keeps).
  static std::string Program() {
    return "XDG_STATE_HOME=" + Quote(scratch) + " LSAN_OPTIONS=suppressions=" + Quote(KIV_LSAN_SUPPRESSIONS) + " " +
           Quote(program);
  }
  static Result Run(const std::string& args, const std::string& folder = "") {
    static int n = 0;
    const std::string base = scratch + "/run" + std::to_string(++n);
    return kivtest::RunCaptured("cd " + Quote(folder.empty() ? scratch : folder) + " && " + Program() + " " + args, base);
  }

  static std::string Capture(const std::string& command) {
    const std::string file = scratch + "/capture.txt";
    std::system((command + " > " + Quote(file) + " 2>&1").c_str());
    return ReadText(file);
  }

  // ffprobe's entries of the first video stream, "key=value" a line.
  static std::string Stream(const std::string& path, bool countFrames = true) {
    return Capture("ffprobe -v error -select_streams v:0 " + std::string(countFrames ? "-count_frames " : "") +
                   "-show_entries stream=codec_name,width,height,r_frame_rate,nb_read_frames,pix_fmt,color_space,"
                   "color_primaries,color_transfer,color_range -of default=nw=1 " +
                   Quote(path));
  }
  static std::string Entry(const std::string& stream, const std::string& key) {
    std::smatch m;
    if (std::regex_search(stream, m, std::regex("(^|\n)" + key + "=([^\n]*)"))) return m[2];
    return "";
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

  // Frame `index` of a video, decoded by ffmpeg with the file's own tags into RGB.
  static HIMAGE VideoFrame(const std::string& video, int index) {
    const std::string bmp = scratch + "/decoded.bmp";  // BMP: no gamma chunk for the reader to apply
    std::remove(bmp.c_str());
    Capture("ffmpeg -v error -y -i " + Quote(video) + " -vf 'select=eq(n\\," + std::to_string(index) +
            ")' -vsync 0 -frames:v 1 " + Quote(bmp));
    return Load(bmp);
  }

  // A binary PPM of blocks of colour: `columns` across and `rows` down, each block w / columns
  // x h / rows of colours[(row * columns + column) % n].
  static std::string WriteBlocks(const std::string& name, int w, int h, int columns, int rows,
                                 const std::vector<Rgb>& colours) {
    const std::string path = scratch + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Rgb& c = colours[static_cast<size_t>((y * rows / h) * columns + x * columns / w) % colours.size()];
        out.put(static_cast<char>(c.r)).put(static_cast<char>(c.g)).put(static_cast<char>(c.b));
      }
    return path;
  }

  // The largest difference of a colour byte between two pictures of one size, which it releases;
  // 999 when the sizes differ.
  static int MaxDifference(HIMAGE a, HIMAGE b) {
    Held ha{a}, hb{b};
    if (!a || !b || GetImageWidth(a) != GetImageWidth(b) || GetImageHeight(a) != GetImageHeight(b)) return 999;
    int most = 0;
    for (int y = 0; y < GetImageHeight(a); ++y)
      for (int x = 0; x < GetImageWidth(a); ++x)
        for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(ha.At(x, y)[c] - hb.At(x, y)[c]));
    return most;
  }

  // The average PSNR (dB) of a video against PNG frames, as ffmpeg's psnr filter measures it.
  static double Psnr(const std::string& video, const std::string& framePattern) {
    const std::string text = Capture("ffmpeg -v info -i " + Quote(video) + " -i " + Quote(framePattern) +
                                     " -lavfi '[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr' -f null - 2>&1");
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("average:([0-9.]+)"))) return 0;
    return std::stod(m[1]);
  }

  static inline std::string scratch, program, resourceFolder;
};

// The frame rate, length, size and codec of each kind of output, as ffprobe reads them back.
TEST_F(HostRender, WritesEachCodecAtTheRateAndLengthAsked) {
  struct Case {
    std::string args, file, codec, pixels, rate;
    int width, height, frames;
  };
  const Case cases[] = {
      {"--fps 30 --duration 1 --size 64x36", "a.mp4", "h264", "yuv420p", "30/1", 64, 36, 31},
      {"--fps 50 --size 64x36", "b.webm", "vp9", "yuv420p", "50/1", 64, 36, 101},  // its own 2 s
      {"--duration 0.4 --size 64x36 --codec h265 --crf 30 --preset ultrafast", "c.mkv", "hevc", "yuv420p", "25/1", 64, 36, 11},
      {"--fps 24 --duration 0.5 --size 64x36 --codec prores --quality lt", "d.mov", "prores", "yuv422p10le", "24/1", 64, 36, 13},
      {"--duration 0.2 --size 63x35 --codec ffv1", "e.mkv", "ffv1", "bgr0", "25/1", 63, 35, 6},
      {"--duration 0.2 --size 64x36 --codec h264 --crf 10", "f.mov", "h264", "yuv420p", "25/1", 64, 36, 6},
      {"--fps 12.5 --duration 0.4 --size 64x36", "g.gif", "gif", "bgra", "25/2", 64, 36, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + " -o " + c.file);
    const std::string out = scratch + "/" + c.file;
    const Result r = Run(std::string("render ") + kWipeLeft + " " + c.args + " -o " + Quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string s = Stream(out);
    EXPECT_EQ(Entry(s, "codec_name"), c.codec);
    EXPECT_EQ(Entry(s, "pix_fmt"), c.pixels);
    EXPECT_EQ(Entry(s, "r_frame_rate"), c.rate);
    EXPECT_EQ(Entry(s, "width"), std::to_string(c.width));
    EXPECT_EQ(Entry(s, "height"), std::to_string(c.height));
    EXPECT_EQ(Entry(s, "nb_read_frames"), std::to_string(c.frames));
  }
}

// FFV1 stores the rendered RGB itself: the first and last frames are the two pictures exactly.
TEST_F(HostRender, Ffv1IsLosslessRgb) {
  const std::string from = WriteBlocks("ffv1-from.ppm", 48, 30, 4, 3, {{200, 30, 40}, {20, 180, 60}, {30, 40, 220}, {250, 250, 20}});
  const std::string to = WriteBlocks("ffv1-to.ppm", 48, 30, 3, 2, {{10, 10, 10}, {128, 0, 255}, {255, 128, 0}});
  const std::string out = scratch + "/lossless.mkv";
  const Result r = Run(std::string("render ") + kWipeLeft + " --from " + Quote(from) + " --to " + Quote(to) +
                       " --codec ffv1 --duration 0.2 -o " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(MaxDifference(VideoFrame(out, 0), Load(from)), 0);
  EXPECT_EQ(MaxDifference(VideoFrame(out, 5), Load(to)), 0);
}

// Frames of 720 rows or more are BT.709, smaller ones BT.601, limited range, tagged in the file;
// ffmpeg decoding a frame by those tags gets the picture back within 2 levels (block centres:
// 4:2:0 blurs colour across the blocks' edges).
TEST_F(HostRender, WritesTheMatrixPlayersExpectAndTagsIt) {
  const std::vector<Rgb> colours = {{220, 40, 30}, {30, 200, 50}, {40, 50, 230}, {240, 230, 30},
                                    {200, 40, 210}, {20, 210, 220}, {128, 128, 128}, {250, 250, 250}};
  struct Case {
    int width, height;
    std::string args, file, tag;
    int tolerance;
  };
  const Case cases[] = {
      {1280, 720, "", "hd.mp4", "bt709", 2},
      {1280, 720, "--codec vp9", "hd.webm", "bt709", 2},
      {1280, 720, "--codec prores", "hd.mov", "bt709", 2},
      {640, 360, "--fps 25", "sd.mp4", "smpte170m", 2},
      {640, 360, "--size 640x360 --codec h265", "sd.mkv", "smpte170m", 2},
      // The media stream's frames, converted by the library's ImageToYUV (BT.601 in 8-bit
      // coefficients, libyuv's): a level more in saturated colours.
      {640, 360, "", "stream.mp4", "smpte170m", 3},
      {65, 37, "--fps 25", "odd.y4m", "", 2},  // Y4M holds no tags: BT.601 below 720 rows, as ffmpeg assumes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string from = WriteBlocks("blocks-" + std::to_string(c.height) + ".ppm", c.width, c.height, 4, 2, colours);
    const std::string out = scratch + "/" + c.file;
    const Result r = Run(std::string("render ") + kWipeLeft + " --from " + Quote(from) + " --to " + Quote(from) + " " +
                         c.args + " -o " + Quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string s = Stream(out, false);
    if (!c.tag.empty()) {
      EXPECT_EQ(Entry(s, "color_space"), c.tag);
      EXPECT_EQ(Entry(s, "color_primaries"), c.tag);
      EXPECT_EQ(Entry(s, "color_transfer"), c.tag);
    }
    EXPECT_EQ(Entry(s, "color_range"), "tv");
    HIMAGE decoded = VideoFrame(out, 0), expected = Load(from);
    ASSERT_NE(decoded, nullptr);
    Held d{decoded}, e{expected};
    const int bw = c.width / 4, bh = c.height / 2;
    for (int i = 0; i < 8; ++i) {
      const int x = (i % 4) * bw + bw / 2, y = (i / 4) * bh + bh / 2;
      for (int ch = 0; ch < 3; ++ch) EXPECT_LE(std::abs(d.At(x, y)[ch] - e.At(x, y)[ch]), c.tolerance) << "block " << i << " byte " << ch;
    }
  }
}

// --at renders the packed picture itself: at 0 and 1 the pictures exactly, at the pictures' size.
TEST_F(HostRender, AStillIsThePackedPictureExactlyAtBothEnds) {
  for (const char* at : {"0", "1"}) {
    SCOPED_TRACE(at);
    const std::string out = scratch + "/still-" + at + ".png";
    const Result r = Run(std::string("render ") + kWipeLeft + " --at " + at + " -o " + Quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(MaxDifference(Load(out), Load(resourceFolder + (at[0] == '0' ? "/TrFrom.bmp" : "/TrTo.bmp"))), 0);
  }
}

// -o - writes Y4M onto standard output, nothing else there, and no file or folder named "-".
TEST_F(HostRender, StandardOutputCarriesY4m) {
  const std::string folder = scratch + "/pipe";
  mkdir(folder.c_str(), 0755);
  const Result r = Run(std::string("render ") + kWipeLeft + " --size 64x36 --fps 30 -o -", folder);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Exists(folder + "/-"));
  EXPECT_EQ(r.out.rfind("YUV4MPEG2 W64 H36 F30:1 ", 0), 0u) << r.out.substr(0, 60);
  const size_t header = r.out.find('\n') + 1, frame = 6 + 64 * 36 + 2 * 32 * 18;
  EXPECT_EQ(r.out.size(), header + 61 * frame);  // 2 s at 30 frames a second, the last included
  // What a player reads from a pipe.
  const std::string piped = Capture("cd " + Quote(folder) + " && " + Program() + " render " + kWipeLeft +
                                    " --size 64x36 -o - 2>/dev/null | ffprobe -v error -count_frames -show_entries "
                                    "stream=nb_read_frames -of default=nw=1 -");
  EXPECT_NE(piped.find("nb_read_frames=51"), std::string::npos) << piped;
  EXPECT_FALSE(Exists(folder + "/-"));
}

// The GIF's palette and dithering are FFmpeg's palettegen and paletteuse: at least as close to the
// rendered frames as ffmpeg's own palette filters on the same frames.
TEST_F(HostRender, GifIsAtLeastAsGoodAsFfmpegsPaletteFilters) {
  const std::string frames = scratch + "/gif-frames";
  Result r = Run(std::string("render ") + kCrossDissolve + " --size 160x90 -o " + Quote(frames + "/"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string ours = scratch + "/ours.gif", theirs = scratch + "/theirs.gif";
  r = Run(std::string("render ") + kCrossDissolve + " --size 160x90 -o " + Quote(ours));
  ASSERT_EQ(r.status, 0) << r.err;
  Capture("ffmpeg -v error -y -i " + Quote(frames + "/frame-%04d.png") +
          " -filter_complex 'split[a][b];[a]palettegen[p];[b][p]paletteuse' " + Quote(theirs));
  const double mine = Psnr(ours, frames + "/frame-%04d.png"), reference = Psnr(theirs, frames + "/frame-%04d.png");
  EXPECT_GT(reference, 20.0);
  EXPECT_GE(mine, reference) << "ours " << mine << " dB, ffmpeg's " << reference << " dB";
}

// Crop fills the frame with the middle of the picture, pad shows it whole on black, stretch
// distorts it: a 200x100 picture of three stripes (red, green, blue: 50, 100, 50 wide) at 100x100.
TEST_F(HostRender, FitsAPictureOfAnotherAspectRatio) {
  const std::string stripes = WriteBlocks("stripes.ppm", 200, 100, 4, 1, {{255, 0, 0}, {0, 255, 0}, {0, 255, 0}, {0, 0, 255}});
  struct Probe {
    int x, y;
    Rgb colour;
  };
  struct Case {
    std::string fit;
    std::vector<Probe> probes;
  };
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, black{0, 0, 0};
  const Case cases[] = {
      {"crop", {{2, 50, green}, {97, 50, green}, {50, 2, green}}},
      {"", {{2, 50, green}, {97, 50, green}, {50, 97, green}}},  // crop is the default
      {"pad", {{50, 10, black}, {50, 90, black}, {5, 50, red}, {50, 50, green}, {95, 50, blue}}},
      {"stretch", {{5, 5, red}, {50, 95, green}, {95, 50, blue}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fit);
    const std::string out = scratch + "/fit-" + c.fit + ".png";
    const Result r = Run(std::string("render ") + kWipeLeft + " --from " + Quote(stripes) + " --to " + Quote(stripes) +
                         " --size 100x100 --at 0 " + (c.fit.empty() ? "" : "--fit " + c.fit) + " -o " + Quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    Held picture{Load(out)};
    ASSERT_NE(picture.image, nullptr);
    for (const Probe& p : c.probes) {
      const BYTE* px = picture.At(p.x, p.y);
      EXPECT_NEAR(px[2], p.colour.r, 8) << p.x << "," << p.y;
      EXPECT_NEAR(px[1], p.colour.g, 8) << p.x << "," << p.y;
      EXPECT_NEAR(px[0], p.colour.b, 8) << p.x << "," << p.y;
    }
  }
}

// Every cell of the sheet is opaque, and a transition that writes alpha into its pictures (the
// layers of Layered Wipe) shows the to picture at 100 % all the same.
TEST_F(HostRender, SheetCellsAreOpaqueAndFromFreshPictures) {
  const std::string out = scratch + "/sheet.png";
  const Result r = Run("sheet --size 64x36 -o " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  Held sheet{Load(out)};
  ASSERT_NE(sheet.image, nullptr);
  const int w = GetImageWidth(sheet.image), h = GetImageHeight(sheet.image);
  int transparent = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) transparent += sheet.At(x, y)[3] != 255;
  EXPECT_EQ(transparent, 0);
  // Layered Wipe's row: its place in the catalogue, in columns of 30.
  const std::string list = Run("list --json --quick").out;
  int row = -1, i = 0;
  std::istringstream in(list);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"loaded\": true") == std::string::npos) continue;
    if (line.find(kLayeredWipe) != std::string::npos) row = i;
    ++i;
  }
  ASSERT_GE(row, 0);
  const int groupW = 5 * 64 + 4 * 6, x0 = 14 + (row / 30) * (groupW + 28) + 4 * (64 + 6), y0 = 14 + 22 + (row % 30) * (20 + 36 + 6) + 20;
  const std::string to = scratch + "/to64.bmp";
  Capture("ffmpeg -v error -y -i " + Quote(resourceFolder + "/TrTo.bmp") + " -vf scale=64:36:flags=bicubic " + Quote(to));
  Held expected{Load(to)};
  ASSERT_NE(expected.image, nullptr);
  double sum = 0;
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 64; ++x)
      for (int c = 0; c < 3; ++c) sum += std::abs(sheet.At(x0 + x, y0 + y)[c] - expected.At(x, y)[c]);
  EXPECT_LT(sum / (64 * 36 * 3), 6.0);
}

// Each request that cannot be carried out: status 2, a message naming the problem, nothing written
// (and, for -o -, nothing on standard output and no "-" made).
TEST_F(HostRender, RefusesWhatCannotBeWritten) {
  struct Case {
    std::string args, out, message;
  };
  const Case cases[] = {
      {"--codec mpeg2", "x.mp4", "unknown codec"},
      {"--codec ffv1", "x.mp4", "cannot hold ffv1"},
      {"--codec prores", "x.webm", "cannot hold prores"},
      {"--codec h264", "x.webm", "cannot hold h264"},
      {"--codec vp9", "x.gif", "--codec"},
      {"--fps 0", "x.mp4", "--fps"},
      {"--fps -25", "x.mp4", "--fps"},
      {"--fps 100000", "x.mp4", "--fps"},
      {"--fps nan", "x.mp4", "--fps"},
      {"--duration -1", "x.mp4", "--duration"},
      {"--duration 0", "x.mp4", "--duration"},
      {"--duration 1e9", "x.mp4", "--duration"},
      {"--fps 1 --duration 0.3", "x.mp4", "shorter than one frame"},
      {"--crf 52", "x.mp4", "--crf"},
      {"--crf 20", "x.mkv --codec ffv1", "--crf"},
      {"--preset slow", "x.webm", "--preset"},
      {"--quality hq", "x.mp4", "--quality"},
      {"--codec prores --quality best", "x.mov", "--quality"},
      {"--fit zoom", "x.mp4", "--fit"},
      {"--size 63x36 --codec vp9", "x.webm", "even"},
      {"--codec h264", "-", "standard output"},
      {"--at 0.5", "-", "standard output"},
      {"--all", "-", "standard output"},
  };
  const std::string folder = scratch + "/refused";
  mkdir(folder.c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + " -o " + c.out);
    const bool all = c.args == "--all";
    const Result r = Run(std::string("render ") + (all ? "" : kWipeLeft) + " " + c.args + " -o " + c.out, folder);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 80);
    EXPECT_TRUE(std::system(("test -z \"$(ls -A " + Quote(folder) + ")\"").c_str()) == 0) << "something was written";
    std::system(("rm -rf " + Quote(folder) + "/* " + Quote(folder) + "/.[!.]*").c_str());
  }
  // The other commands that write files take no "-" either.
  for (const char* command : {"thumbs -o -", "sheet -o -"}) {
    SCOPED_TRACE(command);
    const Result r = Run(command, folder);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(Exists(folder + "/-"));
  }
}

// Two clips, both moving: the last second of a 3 s clip overlaps the first second of the other,
// at the from clip's 30 frames a second; each end is the clip's own frame at that time.
TEST_F(HostRender, TransitionsBetweenTwoMovingClips) {
  const std::string from = scratch + "/from-clip.mp4", to = scratch + "/to-clip.mkv";
  Capture("ffmpeg -v error -y -f lavfi -i testsrc=s=160x90:r=30:d=3 -pix_fmt yuv420p " + Quote(from));
  Capture("ffmpeg -v error -y -f lavfi -i testsrc2=s=160x90:r=30:d=2 -c:v ffv1 " + Quote(to));
  const std::string frames = scratch + "/clip-frames", video = scratch + "/clips.webm";
  Result r = Run(std::string("render ") + kWipeLeft + " --from " + Quote(from) + " --to " + Quote(to) +
                 " --duration 1 -o " + Quote(frames + "/"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Exists(frames + "/frame-0031.png"));
  // The first frame: the from clip's at 2 s (frame 60); the last: the to clip's at 1 s (frame 30).
  EXPECT_LE(MaxDifference(Load(frames + "/frame-0000.png"), VideoFrame(from, 60)), 2);
  EXPECT_LE(MaxDifference(Load(frames + "/frame-0030.png"), VideoFrame(to, 30)), 2);
  EXPECT_GT(MaxDifference(Load(frames + "/frame-0030.png"), VideoFrame(to, 0)), 20);  // it moved
  r = Run(std::string("render ") + kWipeLeft + " --from " + Quote(from) + " --to " + Quote(to) +
          " --duration 0.5 --fps 24 --size 128x72 -o " + Quote(video));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string s = Stream(video);
  EXPECT_EQ(Entry(s, "r_frame_rate"), "24/1");
  EXPECT_EQ(Entry(s, "nb_read_frames"), "13");
  EXPECT_EQ(Entry(s, "width"), "128");
}

// A clip that cannot be decoded, holds no video or is shorter than the overlap: status 2, nothing written.
TEST_F(HostRender, RefusesClipsItCannotUse) {
  const std::string clip = scratch + "/short.mp4", sound = scratch + "/sound.wav", junk = scratch + "/junk.mp4";
  Capture("ffmpeg -v error -y -f lavfi -i testsrc=s=64x36:r=25:d=1 -pix_fmt yuv420p " + Quote(clip));
  Capture("ffmpeg -v error -y -f lavfi -i sine=d=1 " + Quote(sound));
  {
    std::ofstream out(junk, std::ios::binary);
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) & 0xFF));
  }
  struct Case {
    std::string from, message;
  };
  for (const Case& c : {Case{junk, "cannot read"}, Case{sound, "no video"}, Case{clip, "shorter than"}}) {
    SCOPED_TRACE(c.from);
    const std::string out = scratch + "/refused-clip.mp4";
    const Result r = Run(std::string("render ") + kWipeLeft + " --from " + Quote(c.from) + " --to " + Quote(clip) +
                         " --duration 1.5 -o " + Quote(out));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(out));
  }
}

}  // namespace

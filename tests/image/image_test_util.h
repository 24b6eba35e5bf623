// Helpers of the image library tests: reference pictures in picture order (top row first), files
// written by real encoders (ImageMagick, ffmpeg; run by the tests on Linux, made at build time for
// the Windows build), and access to image handles.
// Paths are UTF-8 text on both platforms.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Portable.h"
#include "kiv/imageproc.h"

namespace imagetest {

// A picture held top row first, 4 bytes per pixel in the order B, G, R, A.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
  uint8_t* at(int x, int y) { return &bgra[(static_cast<size_t>(y) * width + x) * 4]; }
  const uint8_t* at(int x, int y) const { return &bgra[(static_cast<size_t>(y) * width + x) * 4]; }
};

// A picture of `colours` distinct colours (2..256) laid out so that no flip or turn maps it onto
// itself; alpha 255.
inline Picture PalettePicture(int width, int height, int colours) {
  Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int index = (x * 7 + y * 3 + (x * y) % 5 + (x > 2 * y ? 1 : 0)) % colours;
      if (x < 3 && y < 2) index = 1 % colours;  // a marked top-left corner
      uint8_t* px = p.at(x, y);
      if (colours == 2) {
        px[0] = px[1] = px[2] = index ? 255 : 0;
      } else {
        px[0] = static_cast<uint8_t>((index * 37) & 0xFF);
        px[1] = static_cast<uint8_t>((index * 91 + 17) & 0xFF);
        px[2] = static_cast<uint8_t>((index * 53 + 101) & 0xFF);
      }
      px[3] = 255;
    }
  return p;
}

// A smooth picture (blue grows downwards, green falls to the right) with a distinct top-left block
// unless `marked` is false; alpha 255 or a ramp from left to right.
inline Picture GradientPicture(int width, int height, bool alphaRamp = false, bool marked = true) {
  Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* px = p.at(x, y);
      px[0] = static_cast<uint8_t>(40 + 150 * y / std::max(1, height - 1));
      px[1] = static_cast<uint8_t>(200 - 160 * x / std::max(1, width - 1));
      px[2] = static_cast<uint8_t>(60 + 120 * (x + y) / std::max(1, width + height - 2));
      px[3] = alphaRamp ? static_cast<uint8_t>(255 * x / std::max(1, width - 1)) : 255;
      if (marked && x < width / 4 && y < height / 4) px[0] = 250, px[1] = 20, px[2] = 20;
    }
  return p;
}

// A fresh folder for one test's files, removed afterwards.
class TempDir {
 public:
  TempDir() {
    static int made = 0;
    m_path = kivtest::ScratchFolder("image_" + std::to_string(++made));
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // UTF-8 path of a file in the folder.
  std::string file(const std::string& name) const { return kivtest::Utf8(m_path / name); }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(kivtest::PathOfUtf8(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(kivtest::PathOfUtf8(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The picture as a PAM file (RGB or RGB_ALPHA) for the encoders to read.
inline std::vector<uint8_t> PamBytes(const Picture& p, bool withAlpha) {
  const std::string header = "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " + std::to_string(p.height) +
                             "\nDEPTH " + (withAlpha ? "4" : "3") + "\nMAXVAL 255\nTUPLTYPE " +
                             (withAlpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = p.at(x, y);
      bytes.insert(bytes.end(), {px[2], px[1], px[0]});
      if (withAlpha) bytes.push_back(px[3]);
    }
  return bytes;
}

// Runs a command line; true when it exits with 0.
inline bool Shell(const std::string& command) {
#if defined(_WIN32)
  (void)command;
  return false;  // a Windows program under Wine loses the exit codes of Linux programs
#else
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
#endif
}

// The encoders' programs: KIV_IMAGE_CONVERT and KIV_IMAGE_FFMPEG when set (empty: not there),
// which is how the Windows build hands over the ones it found; else the real ImageMagick in
// /usr/bin (a different `convert` may come first on the path) and the ffmpeg on the path.
inline std::string EncoderProgram(const char* variable, const std::string& otherwise) {
  const char* set = std::getenv(variable);
  return set ? set : otherwise;
}
inline std::string Convert() {
  const bool real = std::filesystem::exists("/usr/bin/convert");
  return EncoderProgram("KIV_IMAGE_CONVERT", real ? "/usr/bin/convert" : "convert");
}
inline std::string FfmpegProgram() { return EncoderProgram("KIV_IMAGE_FFMPEG", "ffmpeg"); }
inline std::string Ffmpeg() { return FfmpegProgram() + " -v error -y"; }

// The external encoders a test runs.
enum Encoders { kImageMagick = 1, kFfmpeg = 2 };

#if defined(KIV_IMAGE_FIXTURES)
// The Windows build cannot run the encoders: the files they make for the tests were made at build
// time on the build machine (tests/image/CMakeLists.txt) into this folder, one subfolder a test.
inline constexpr bool kEncodedAtBuildTime = true;
inline std::filesystem::path EncodedAtBuildTime() { return kivtest::PathOfUtf8(KIV_IMAGE_FIXTURES); }
#else
inline constexpr bool kEncodedAtBuildTime = false;
#endif

// Empty when the files of every encoder in `encoders` can be had, else why not.
inline std::string MissingEncoders(int encoders) {
#if defined(KIV_IMAGE_FIXTURES)
  // The encoders the build found (KIV_IMAGE_FIXTURE_ENCODERS), and the build's own word when it
  // made no files at all.
  if ((encoders & kImageMagick) && !(KIV_IMAGE_FIXTURE_ENCODERS & kImageMagick))
    return "ImageMagick's convert was not found on the build machine";
  if ((encoders & kFfmpeg) && !(KIV_IMAGE_FIXTURE_ENCODERS & kFfmpeg))
    return "ffmpeg was not found on the build machine";
  const std::filesystem::path root = EncodedAtBuildTime();
  if (std::filesystem::exists(root / "not-made.txt")) {
    std::vector<uint8_t> why = ReadBytes(kivtest::Utf8(root / "not-made.txt"));
    return "the build made no encoder files: " + std::string(why.begin(), why.end());
  }
  if (!std::filesystem::is_directory(root))
    return "no encoder files in " + kivtest::Utf8(root) + ": the kiv_image_fixtures target makes them";
  return {};
#else
  if (kivtest::kWindows) return "runs ImageMagick or ffmpeg, which the Windows build does not";
  static const bool imageMagick = !Convert().empty() && Shell(Convert() + " -version");
  static const bool ffmpeg = !FfmpegProgram().empty() && Shell(FfmpegProgram() + " -version");
  if ((encoders & kImageMagick) && !imageMagick) return "ImageMagick's convert is not installed";
  if ((encoders & kFfmpeg) && !ffmpeg) return "ffmpeg is not installed";
  return {};
#endif
}

// Skips the running test (also from a fixture's SetUp) unless the encoders' files can be had.
#define SKIP_WITHOUT_ENCODERS(encoders)                                                                    \
  do {                                                                                                     \
    if (const std::string why = ::imagetest::MissingEncoders(encoders); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

// What became of handing the encoders an input or having them make a file.
struct EncoderStep {
  enum Outcome { kDone, kFailed, kNotMade } outcome = kDone;
  std::string message;
};

// Asserts that the step was done; skips the test where the build could not make the file.
#define ASSERT_ENCODED(step)                                                                  \
  do {                                                                                        \
    const ::imagetest::EncoderStep done_ = (step);                                            \
    if (done_.outcome == ::imagetest::EncoderStep::kNotMade) GTEST_SKIP() << done_.message;   \
    if (done_.outcome != ::imagetest::EncoderStep::kDone) GTEST_FAIL() << done_.message;      \
  } while (0)

// The files real encoders make for the running test, from inputs the test hands them, and a
// scratch folder for the test's own files.
//
// On Linux the encoders run when the test asks. With KIV_IMAGE_FIXTURES_OUT set they run into
// <that folder>/<suite>.<test>, where the inputs and outputs stay: the Windows build has the Linux
// build's test binary run so at build time, and its own tests then find the files in the same
// place under KIV_IMAGE_FIXTURES. There each input a test hands over must be, byte for byte, what
// the encoders had at build time, so that the comparisons hold for the pictures this build makes.
class EncodedFiles {
 public:
  EncodedFiles() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
#if defined(KIV_IMAGE_FIXTURES)
    m_folder = EncodedAtBuildTime() / name;
#else
    const char* out = std::getenv("KIV_IMAGE_FIXTURES_OUT");
    m_folder = out && *out ? kivtest::PathOfUtf8(out) / name : m_scratch.path() / "encoded";
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
    std::filesystem::create_directories(m_folder);
#endif
  }

  // UTF-8 path of an input or of a file the encoders made.
  std::string file(const std::string& name) const { return kivtest::Utf8(m_folder / name); }
  // UTF-8 path of a file of the test's own.
  std::string scratch(const std::string& name) const { return m_scratch.file(name); }

  // Hands the encoders the input `name`.
  EncoderStep Give(const std::string& name, const std::vector<uint8_t>& bytes) const {
    if (!kEncodedAtBuildTime) {
      WriteBytes(file(name), bytes);
      return {};
    }
    if (!std::filesystem::exists(m_folder / name)) return NotMade(name);
    if (ReadBytes(file(name)) != bytes)
      return {EncoderStep::kFailed, name + " is not the input the encoders had at build time (is the Linux "
                                           "build out of date, or does this build write other bytes?)"};
    return {};
  }
  EncoderStep Give(const std::string& name, const Picture& p, bool withAlpha) const {
    return Give(name, PamBytes(p, withAlpha));
  }

  // Has `encoder` make `output` from the input `input`: its arguments are `arguments`, in which
  // {in} and {out} stand for the two files.
  EncoderStep Make(Encoders encoder, const std::string& arguments, const std::string& input,
                   const std::string& output) const {
    if (kEncodedAtBuildTime) return std::filesystem::exists(m_folder / output) ? EncoderStep{} : NotMade(output);
    std::string command = arguments;
    for (auto [key, value] : {std::pair{std::string("{in}"), file(input)}, {std::string("{out}"), file(output)}})
      if (size_t at = command.find(key); at != std::string::npos) command.replace(at, key.size(), value);
    command = (encoder == kFfmpeg ? Ffmpeg() : Convert()) + " " + command;
    if (!Shell(command) || !std::filesystem::exists(m_folder / output)) return {EncoderStep::kFailed, command};
    return {};
  }

 private:
  EncoderStep NotMade(const std::string& name) const {
    return {EncoderStep::kNotMade, name + " was not made at build time (see log.txt in " +
                                       kivtest::Utf8(m_folder.parent_path()) + ")"};
  }

  TempDir m_scratch;
  std::filesystem::path m_folder;
};

// UTF-16 form of a UTF-8 path (or any other UTF-8 text).
inline std::u16string Wide(const std::string& utf8) { return kivtest::Wide(kivtest::PathOfUtf8(utf8)); }

// Owns an image handle.
struct Image {
  HIMAGE h = CreateImage();
  Image() = default;
  Image(int width, int height) { EXPECT_TRUE(AllocImage(h, width, height, 32)); }
  ~Image() { DestroyImage(h); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  operator HIMAGE() const { return h; }
};

inline bool Load(HIMAGE image, const std::string& path) { return LoadImageFile(image, Wide(path).c_str()) != 0; }

// Pixel (x, y) of an image in picture coordinates (y = 0 is the top row).
inline const uint8_t* PixelAt(HIMAGE image, int x, int y) {
  return GetImageBits(image) + static_cast<size_t>(GetImageHeight(image) - 1 - y) * GetImagePitch(image) + 4 * x;
}

// The image's pixels in picture order, for comparisons with a Picture.
inline Picture ToPicture(HIMAGE image) {
  Picture p{GetImageWidth(image), GetImageHeight(image), {}};
  p.bgra.resize(static_cast<size_t>(p.width) * p.height * 4);
  for (int y = 0; y < p.height; ++y) std::memcpy(p.at(0, y), PixelAt(image, 0, y), static_cast<size_t>(p.width) * 4);
  return p;
}

// Fills an allocated image from a picture of the same size.
inline void FromPicture(HIMAGE image, const Picture& p) {
  for (int y = 0; y < p.height; ++y)
    std::memcpy(const_cast<uint8_t*>(PixelAt(image, 0, y)), p.at(0, y), static_cast<size_t>(p.width) * 4);
}

// Largest difference of any channel (alpha included when `withAlpha`), or a failure text when the
// sizes differ.
inline ::testing::AssertionResult Near(const Picture& actual, const Picture& expected, int tolerance,
                                       bool withAlpha = true) {
  if (actual.width != expected.width || actual.height != expected.height)
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << ", expected "
                                         << expected.width << "x" << expected.height;
  for (int y = 0; y < expected.height; ++y)
    for (int x = 0; x < expected.width; ++x)
      for (int c = 0; c < (withAlpha ? 4 : 3); ++c) {
        int d = std::abs(int{actual.at(x, y)[c]} - int{expected.at(x, y)[c]});
        if (d > tolerance)
          return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") channel " << c << ": "
                                               << int{actual.at(x, y)[c]} << " vs " << int{expected.at(x, y)[c]};
      }
  return ::testing::AssertionSuccess();
}

}  // namespace imagetest

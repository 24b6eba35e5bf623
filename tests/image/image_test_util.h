// Helpers of the image library tests: reference pictures in picture order (top row first), files
// written by real encoders (ImageMagick, ffmpeg; on Linux only), and access to image handles.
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
  // UTF-8 path of a file in the folder.
  std::string file(const std::string& name) const { return kivtest::Utf8(m_path / name); }

 private:
  std::filesystem::path m_path;
};

// Writes the picture as a PAM file (RGB or RGB_ALPHA) for the encoders to read.
inline void WritePam(const std::string& path, const Picture& p, bool withAlpha) {
  std::ofstream out(kivtest::PathOfUtf8(path), std::ios::binary);
  out << "P7\nWIDTH " << p.width << "\nHEIGHT " << p.height << "\nDEPTH " << (withAlpha ? 4 : 3)
      << "\nMAXVAL 255\nTUPLTYPE " << (withAlpha ? "RGB_ALPHA" : "RGB") << "\nENDHDR\n";
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = p.at(x, y);
      out.put(static_cast<char>(px[2])).put(static_cast<char>(px[1])).put(static_cast<char>(px[0]));
      if (withAlpha) out.put(static_cast<char>(px[3]));
    }
}

// Runs a command line; true when it exits with 0. The real ImageMagick lives in /usr/bin (a
// different `convert` may come first on the path).
inline bool Shell(const std::string& command) {
#if defined(_WIN32)
  (void)command;
  return false;  // the tests that shell out skip themselves there (MissingEncoders)
#else
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
#endif
}
inline std::string Convert() { return std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert"; }
inline std::string Ffmpeg() { return "ffmpeg -v error -y"; }

// The external encoders a test runs.
enum Encoders { kImageMagick = 1, kFfmpeg = 2 };

// Empty when every encoder in `encoders` can run here, else why not: the tests written against
// real encoders run on Linux, with ImageMagick and ffmpeg installed.
inline std::string MissingEncoders(int encoders) {
  if (kivtest::kWindows) return "runs ImageMagick or ffmpeg, which the Windows build does not";
  static const bool imageMagick = Shell(Convert() + " -version");
  static const bool ffmpeg = Shell("ffmpeg -version");
  if ((encoders & kImageMagick) && !imageMagick) return "ImageMagick's convert is not installed";
  if ((encoders & kFfmpeg) && !ffmpeg) return "ffmpeg is not installed";
  return {};
}

// Skips the running test (also from a fixture's SetUp) unless the encoders can run.
#define SKIP_WITHOUT_ENCODERS(encoders)                                                                    \
  do {                                                                                                     \
    if (const std::string why = ::imagetest::MissingEncoders(encoders); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(kivtest::PathOfUtf8(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(kivtest::PathOfUtf8(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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

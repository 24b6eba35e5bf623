// TIFF, GIF and WebP files written by ffmpeg (and ImageMagick for an animation), each compared
// with ffmpeg's own decode of the same file; broken files and size claims; and deterministic
// damage to every format without a library behind it (Netpbm, TGA) and with one.
#include <random>

#include "image_test_util.h"

namespace imagetest {
namespace {

Picture RawPicture(const std::vector<uint8_t>& raw, int width, int height) {
  Picture p{width, height, raw};
  p.bgra.resize(static_cast<size_t>(width) * height * 4);
  return p;
}

struct Written {
  const char* name;
  const char* arguments;  // ffmpeg's, from {in} to {out}
  int tolerance;          // kColourUnderAlpha: see CompareUnderAlpha
};

// Alpha exact, colour compared where it survives: libtiff's RGBA interface hands out premultiplied
// colour, which we turn back into straight colour (lost under alpha 0, off by up to
// 255 / (2 alpha) + 1 elsewhere), and a GIF's transparent index loads as transparent black.
constexpr int kColourUnderAlpha = -1;

::testing::AssertionResult CompareUnderAlpha(const Picture& actual, const Picture& expected) {
  if (actual.width != expected.width || actual.height != expected.height) return ::testing::AssertionFailure() << "size";
  for (int y = 0; y < expected.height; ++y)
    for (int x = 0; x < expected.width; ++x) {
      const int a = expected.at(x, y)[3];
      if (actual.at(x, y)[3] != a) return ::testing::AssertionFailure() << "alpha at (" << x << "," << y << ")";
      for (int c = 0; a > 0 && c < 3; ++c)
        if (std::abs(actual.at(x, y)[c] - expected.at(x, y)[c]) > 255 / (2 * a) + 1)
          return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") channel " << c << ": "
                                               << int{actual.at(x, y)[c]} << " vs " << int{expected.at(x, y)[c]}
                                               << " at alpha " << a;
    }
  return ::testing::AssertionSuccess();
}

const Written kWritten[] = {
    {"rgb.tiff", "-i {in} -pix_fmt rgb24 {out}", 1},
    {"rgba-deflate.tiff", "-i {in} -pix_fmt rgba -compression_algo deflate {out}", kColourUnderAlpha},
    {"grey-lzw.tiff", "-i {in} -pix_fmt gray -compression_algo lzw {out}", 1},
    {"grey16.tiff", "-i {in} -pix_fmt gray16le {out}", 1},
    {"palette-packbits.tiff", "-i {in} -pix_fmt pal8 -compression_algo packbits {out}", 1},
    {"rgb48.tiff", "-i {in} -pix_fmt rgb48le -compression_algo raw {out}", 1},
    {"bgr8.gif", "-i {in} {out}", 1},
    {"palette.gif", "-i {in} -vf 'split[a][b];[a]palettegen[p];[b][p]paletteuse' {out}", kColourUnderAlpha},
    {"lossless.webp", "-i {in} -c:v libwebp -lossless 1 {out}", 1},
    {"lossless-alpha.webp", "-i {in} -c:v libwebp -lossless 1 -pix_fmt bgra {out}", 1},
};

TEST(CodecLibraries, AgreeWithFfmpegsDecode) {
  SKIP_WITHOUT_ENCODERS(kFfmpeg);
  EncodedFiles files;
  const int w = 37, h = 23;
  ASSERT_ENCODED(files.Give("in.pam", GradientPicture(w, h, /*alphaRamp=*/true), true));
  for (const Written& f : kWritten) {
    SCOPED_TRACE(f.name);
    ASSERT_ENCODED(files.Make(kFfmpeg, f.arguments, "in.pam", f.name));
    Image image;
    const std::string raw = std::string(f.name) + ".raw";
    ASSERT_ENCODED(files.Make(kFfmpeg, "-i {in} -f rawvideo -pix_fmt bgra {out}", f.name, raw));
    ASSERT_TRUE(Load(image, files.file(f.name)));
    const Picture ffmpeg = RawPicture(ReadBytes(files.file(raw)), w, h);
    if (f.tolerance == kColourUnderAlpha) {
      EXPECT_TRUE(CompareUnderAlpha(ToPicture(image), ffmpeg));
    } else {
      EXPECT_TRUE(Near(ToPicture(image), ffmpeg, f.tolerance));
    }
  }
}

// A lossy WebP is decoded by libwebp's own colour conversion: close to ffmpeg's, not within one.
TEST(CodecLibraries, LossyWebpIsCloseToFfmpegsDecode) {
  SKIP_WITHOUT_ENCODERS(kFfmpeg);
  EncodedFiles files;
  ASSERT_ENCODED(files.Give("in.pam", GradientPicture(64, 48, false, false), false));
  ASSERT_ENCODED(files.Make(kFfmpeg, "-i {in} -c:v libwebp -quality 95 {out}", "in.pam", "lossy.webp"));
  ASSERT_ENCODED(files.Make(kFfmpeg, "-i {in} -f rawvideo -pix_fmt bgra {out}", "lossy.webp", "lossy.raw"));
  Image image;
  ASSERT_TRUE(Load(image, files.file("lossy.webp")));
  EXPECT_TRUE(Near(ToPicture(image), RawPicture(ReadBytes(files.file("lossy.raw")), 64, 48), 6));
}

// Only the first frame of an animated GIF is read; the transparent index loads as transparent
// black.
TEST(CodecLibraries, GifFirstFrameAndTransparency) {
  SKIP_WITHOUT_ENCODERS(kImageMagick);
  EncodedFiles files;
  Picture first = PalettePicture(21, 13, 16), second = PalettePicture(21, 13, 5);
  Picture holed = first;
  holed.at(4, 7)[3] = 0;  // one transparent pixel
  ASSERT_ENCODED(files.Give("first.pam", holed, true));
  ASSERT_ENCODED(files.Give("second.pam", second, false));
  ASSERT_ENCODED(files.Make(kImageMagick, "{in} " + files.file("second.pam") + " -loop 0 GIF:{out}", "first.pam",
                            "anim.gif"));
  Image image;
  ASSERT_TRUE(Load(image, files.file("anim.gif")));
  Picture loaded = ToPicture(image);
  EXPECT_EQ(loaded.at(4, 7)[3], 0);
  loaded.at(4, 7)[3] = 255;
  std::memcpy(first.at(4, 7), loaded.at(4, 7), 4);
  EXPECT_TRUE(Near(loaded, first, 0));
}

// The ImageWidth (256) or ImageLength (257) entry of a little-endian TIFF's first directory set
// to `value` (a LONG in place of the SHORT).
std::vector<uint8_t> TiffClaiming(std::vector<uint8_t> tiff, uint16_t tag, uint32_t value) {
  auto get16 = [&](size_t at) { return static_cast<uint16_t>(tiff[at] | tiff[at + 1] << 8); };
  const size_t ifd = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | static_cast<size_t>(tiff[7]) << 24;
  for (size_t i = 0, n = get16(ifd); i < n; ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (get16(entry) != tag) continue;
    tiff[entry + 2] = 4;  // LONG
    tiff[entry + 3] = 0;
    for (int b = 0; b < 4; ++b) tiff[entry + 8 + b] = static_cast<uint8_t>(value >> (8 * b));
  }
  return tiff;
}

class LibraryFiles : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_ENCODERS(kFfmpeg);
    ASSERT_ENCODED(m_files.Give("in.pam", PalettePicture(64, 32, 64), false));
    for (const char* name : {"t.tiff", "g.gif", "w.webp"})
      ASSERT_ENCODED(m_files.Make(kFfmpeg, std::string("-i {in} ") + (name[0] == 'w' ? "-c:v libwebp -lossless 1 " : "") + "{out}",
                                  "in.pam", name));
    ASSERT_ENCODED(m_files.Make(kFfmpeg, "-i {in} -pix_fmt gray -rle 1 {out}", "in.pam", "r.tga"));
    m_tiff = ReadBytes(m_files.file("t.tiff"));
    m_gif = ReadBytes(m_files.file("g.gif"));
    m_webp = ReadBytes(m_files.file("w.webp"));
    m_tga = ReadBytes(m_files.file("r.tga"));
  }
  static std::vector<uint8_t> Cut(std::vector<uint8_t> b, size_t keep) {
    b.resize(std::min(keep, b.size()));
    return b;
  }
  EncodedFiles m_files;
  std::vector<uint8_t> m_tiff, m_gif, m_webp, m_tga;
};

TEST_F(LibraryFiles, BrokenFilesAndClaimsOverTheCapsFail) {
  std::vector<uint8_t> wideGif = m_gif, tallGif = m_gif;
  wideGif[6] = wideGif[7] = 0xFF;  // logical screen 65535 wide
  tallGif[8] = 0x01, tallGif[9] = 0x40;  // 16385 high
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"tiff signature only", Cut(m_tiff, 8)},
      {"tiff cut in half", Cut(m_tiff, m_tiff.size() / 2)},
      {"tiff wider than the cap", TiffClaiming(m_tiff, 256, 16385)},
      {"tiff over the pixel cap", TiffClaiming(TiffClaiming(m_tiff, 256, 16384), 257, 16384)},
      {"tiff of absurd size", TiffClaiming(TiffClaiming(m_tiff, 256, 0xFFFFFFFF), 257, 0xFFFFFFFF)},
      {"tiff of width 0", TiffClaiming(m_tiff, 256, 0)},
      {"gif signature only", Cut(m_gif, 6)},
      {"gif cut in half", Cut(m_gif, m_gif.size() / 2)},
      {"gif wider than the cap", wideGif},
      {"gif taller than the cap", tallGif},
      {"webp header only", Cut(m_webp, 20)},
      {"webp cut in half", Cut(m_webp, m_webp.size() / 2)},
  };
  Image image(3, 2);
  std::memset(GetImageBits(image), 0x42, static_cast<size_t>(GetImageDataSize(image)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(m_files.scratch("broken"), c.bytes);
    EXPECT_FALSE(Load(image, m_files.scratch("broken")));
    ASSERT_EQ(GetImageWidth(image), 3);
    EXPECT_EQ(GetImageBits(image)[0], 0x42);
  }
  for (const char* name : {"t.tiff", "g.gif", "w.webp"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Load(image, m_files.file(name)));
  }
#if defined(__linux__)
  // The decoders started no thread of their own.
  auto tasks = std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
  EXPECT_EQ(tasks, 1);
#endif
}

// Whatever the decoders make of damaged files, the load answers without a crash or an
// out-of-bounds access (the sanitizer build watches), within the caps.
TEST_F(LibraryFiles, SurviveDeterministicDamage) {
  std::vector<uint8_t> pnm = {'P', '6', ' ', '4', ' ', '3', ' ', '6', '5', '5', '3', '5', '\n'};
  for (int i = 0; i < 4 * 3 * 3 * 2; ++i) pnm.push_back(static_cast<uint8_t>(i * 37));
  std::mt19937 random(11);
  for (const std::vector<uint8_t>* original : {&m_tiff, &m_gif, &m_webp, &m_tga, &pnm}) {
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> bytes = *original;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        size_t at = (random() % 2 ? random() % 32 : random()) % bytes.size();
        bytes[at] = static_cast<uint8_t>(random());
      }
      if (round % 5 == 0) bytes.resize(random() % bytes.size());
      WriteBytes(m_files.scratch("damaged"), bytes);
      Image image;
      if (Load(image, m_files.scratch("damaged"))) {
        EXPECT_GT(GetImageWidth(image), 0);
        EXPECT_LE(int64_t{GetImageWidth(image)} * GetImageHeight(image), int64_t{1} << 26);
      }
    }
  }
}

}  // namespace
}  // namespace imagetest

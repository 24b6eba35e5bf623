// TGA files written by ffmpeg (every pixel format its encoder has, with and without run lengths),
// the same files turned to the other origins, each compared with ffmpeg's own decode; and
// broken files.
#include "image_test_util.h"

namespace imagetest {
namespace {

constexpr int kDescriptor = 17;

// ffmpeg's decode of a file as B, G, R, A rows, top row first.
Picture RawPicture(const std::vector<uint8_t>& raw, int width, int height) {
  Picture p{width, height, raw};
  p.bgra.resize(static_cast<size_t>(width) * height * 4);
  return p;
}

// An uncompressed file with its rows stored in the other vertical (flipRows) or horizontal order,
// the descriptor saying so; the pixels it describes stay the same.
std::vector<uint8_t> Reordered(const std::vector<uint8_t>& tga, bool flipRows, bool flipColumns) {
  const int w = tga[12] | tga[13] << 8, h = tga[14] | tga[15] << 8, bytes = (tga[16] + 7) / 8;
  const size_t at = 18 + tga[0] + (tga[1] ? static_cast<size_t>(tga[5] | tga[6] << 8) * ((tga[7] + 7) / 8) : 0);
  std::vector<uint8_t> out = tga;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sy = flipRows ? h - 1 - y : y, sx = flipColumns ? w - 1 - x : x;
      std::memcpy(&out[at + (static_cast<size_t>(y) * w + x) * bytes], &tga[at + (static_cast<size_t>(sy) * w + sx) * bytes],
                  static_cast<size_t>(bytes));
    }
  out[kDescriptor] = static_cast<uint8_t>(tga[kDescriptor] ^ (flipRows ? 0x20 : 0) ^ (flipColumns ? 0x10 : 0));
  return out;
}

TEST(TgaDecoder, AgreesWithFfmpegOnEveryFormatAndOrigin) {
  SKIP_WITHOUT_ENCODERS(kFfmpeg);
  EncodedFiles files;
  const int w = 37, h = 23;
  ASSERT_ENCODED(files.Give("in.pam", GradientPicture(w, h, /*alphaRamp=*/true), true));
  ASSERT_ENCODED(files.Give("pal.pam", PalettePicture(w, h, 200), false));
  // Runs of equal pixels, so that the run-length encoder keeps its packets (ffmpeg falls back to
  // uncompressed pixels where they would be longer); alpha steps from block to block.
  Picture blocks = GradientPicture(w, h, true);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memcpy(blocks.at(x, y), blocks.at(x - x % 5, y - y % 3), 4);
  ASSERT_ENCODED(files.Give("blocks.pam", blocks, true));
  const struct {
    const char* format;
    const char* input;
    int type;  // the image type ffmpeg must have written
    int depth;
  } formats[] = {
      {"bgr24", "in.pam", 2, 24}, {"bgra", "in.pam", 2, 32}, {"gray", "in.pam", 3, 8},
      {"rgb555le", "in.pam", 2, 16}, {"pal8", "pal.pam", 1, 8},
  };
  for (const auto& f : formats) {
    for (bool rle : {true, false}) {
      const std::string name = std::string(f.format) + (rle ? "-rle" : "");
      SCOPED_TRACE(name);
      const std::string arguments = std::string("-i {in} -pix_fmt ") + f.format + (rle ? "" : " -rle 0") + " {out}";
      const std::string input = rle && std::string(f.input) == "in.pam" ? "blocks.pam" : f.input;
      ASSERT_ENCODED(files.Make(kFfmpeg, arguments, input, name + ".tga"));
      const std::vector<uint8_t> tga = ReadBytes(files.file(name + ".tga"));
      ASSERT_GE(tga.size(), 18u);
      ASSERT_EQ(tga[2], f.type + (rle ? 8 : 0)) << "ffmpeg wrote another variant";
      ASSERT_EQ(tga[16], f.depth);
      // ffmpeg writes top-left origins; the uncompressed ones are also stored bottom-up and
      // right to left.
      std::vector<std::pair<std::string, std::vector<uint8_t>>> variants = {{name + ".tga", tga}};
      if (!rle) {
        variants.push_back({name + "-bottom-up.tga", Reordered(tga, true, false)});
        variants.push_back({name + "-right-to-left.tga", Reordered(tga, false, true)});
        variants.push_back({name + "-both.tga", Reordered(tga, true, true)});
      }
      for (const auto& [file, bytes] : variants) {
        SCOPED_TRACE(file);
        if (file != name + ".tga") ASSERT_ENCODED(files.Give(file, bytes));
        ASSERT_ENCODED(files.Make(kFfmpeg, "-i {in} -f rawvideo -pix_fmt bgra {out}", file, file + ".raw"));
        Image image;
        ASSERT_TRUE(Load(image, files.file(file)));
        EXPECT_TRUE(Near(ToPicture(image), RawPicture(ReadBytes(files.file(file + ".raw")), w, h), 1));
      }
    }
  }
}

// A 32-bit file whose alpha bytes are all zero (as some writers leave them) loads opaque; one
// with alpha keeps it. Made here: an uncompressed bottom-up 2x2 picture.
TEST(TgaDecoder, ThirtyTwoBitAlphaAndColourMapLimits) {
  TempDir dir;
  auto file = [](std::initializer_list<uint8_t> pixels, int alpha) {
    std::vector<uint8_t> b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, static_cast<uint8_t>(alpha)};
    b.insert(b.end(), pixels);
    return b;
  };
  WriteBytes(dir.file("zero.tga"), file({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0}, 8));
  WriteBytes(dir.file("alpha.tga"), file({1, 2, 3, 0, 4, 5, 6, 9, 7, 8, 9, 0, 10, 11, 12, 200}, 8));
  Image zero, alpha;
  ASSERT_TRUE(Load(zero, dir.file("zero.tga")));
  ASSERT_TRUE(Load(alpha, dir.file("alpha.tga")));
  EXPECT_EQ(PixelAt(zero, 0, 1)[3], 255);
  EXPECT_EQ(PixelAt(zero, 0, 1)[0], 1);  // bottom-left origin: the first pixel is the bottom-left one
  EXPECT_EQ(PixelAt(alpha, 0, 1)[3], 0);
  EXPECT_EQ(PixelAt(alpha, 1, 1)[3], 9);
  EXPECT_EQ(PixelAt(alpha, 1, 0)[3], 200);
  EXPECT_EQ(PixelAt(alpha, 1, 0)[2], 12);
}

TEST(TgaDecoder, RefusesBrokenFiles) {
  // 3x2 grey, run-length: a repeated run of 4 and a raw packet of 2.
  const std::vector<uint8_t> rle = {0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 8, 0x20, 0x83, 50, 0x01, 60, 70};
  // 2x1 colour-mapped: a map of two 24-bit entries starting at index 4.
  const std::vector<uint8_t> mapped = {0, 1, 1, 4, 0, 2, 0, 24, 0, 0, 0, 0, 2, 0, 1, 0, 8, 0, 1, 2, 3, 4, 5, 6, 4, 5};
  auto with = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  auto cut = [](std::vector<uint8_t> b, size_t drop) {
    b.resize(b.size() - drop);
    return b;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"run-length data cut by one byte", cut(rle, 1)},
      {"run-length data cut after a packet header", cut(rle, 3)},
      {"colour-mapped pixels cut", cut(mapped, 1)},
      {"index below the map's first entry", with(mapped, 25, 3)},
      {"index past the map", with(mapped, 25, 6)},
      {"colour map of 12-bit entries", with(mapped, 7, 12)},
      {"colour-mapped without a map", with(mapped, 1, 0)},
      {"unknown image type", with(rle, 2, 4)},
      {"no image data (type 0)", with(rle, 2, 0)},
      {"grey of 16 bits", with(rle, 16, 16)},
      {"depth of 7 bits", with(with(rle, 2, 10), 16, 7)},
      {"interleaved rows", with(rle, kDescriptor, 0x60)},
      {"width 0", with(rle, 12, 0)},
      {"wider than the cap (65535)", with(with(rle, 12, 0xFF), 13, 0xFF)},
      {"text", std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o', ' ', 't', 'h', 'i', 's', ' ', 'i', 's', ' ', 'n', 'o',
                                     't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'})},
      {"header only", std::vector<uint8_t>(rle.begin(), rle.begin() + 18)},
  };
  TempDir dir;
  Image image(3, 2);
  std::memset(GetImageBits(image), 0x42, static_cast<size_t>(GetImageDataSize(image)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir.file("broken.tga"), c.bytes);
    EXPECT_FALSE(Load(image, dir.file("broken.tga")));
    EXPECT_EQ(GetImageBits(image)[0], 0x42);
  }
  // The unbroken originals load as described.
  WriteBytes(dir.file("rle.tga"), rle);
  ASSERT_TRUE(Load(image, dir.file("rle.tga")));
  EXPECT_EQ(PixelAt(image, 2, 0)[0], 50);  // top-left origin; the run crosses into the second row
  EXPECT_EQ(PixelAt(image, 0, 1)[0], 50);
  EXPECT_EQ(PixelAt(image, 2, 1)[0], 70);
  WriteBytes(dir.file("mapped.tga"), mapped);
  ASSERT_TRUE(Load(image, dir.file("mapped.tga")));
  EXPECT_EQ(PixelAt(image, 0, 0)[2], 3);
  EXPECT_EQ(PixelAt(image, 1, 0)[0], 4);
}

}  // namespace
}  // namespace imagetest

// Netpbm files: every form written here from known samples and checked against the scaling
// formula, files written by ImageMagick and ffmpeg, and broken files.
#include "image_test_util.h"

namespace imagetest {
namespace {

// The level a sample must load as: nearest 8-bit value, ties rounded up.
int Level(uint32_t v, uint32_t maxval) { return static_cast<int>((v * 255 + maxval / 2) / maxval); }

// Samples covering 0, maxval and values between, in a pattern that shows flips and turns.
uint32_t Sample(int x, int y, int c, uint32_t maxval) {
  // The first two pixels are fixed for every channel, so a picture at least two wide holds both
  // ends of the range. A 1x1 picture holds maxval alone.
  if (x == 0 && y == 0) return maxval;
  if (x == 1 && y == 0) return 0;
  // The channel is part of the mix, so from the third pixel on the three samples of a colour pixel
  // can differ and a swapped channel order shows.
  const uint64_t mix = uint64_t{static_cast<unsigned>(x) * 7919u + static_cast<unsigned>(y) * 104729u + c * 31u};
  // Dividing by maxval + 1 makes maxval itself reachable. The 64-bit sum matters at 65535 and for
  // the product, which would not fit 32 bits.
  return static_cast<uint32_t>((mix * 2654435761u) % (uint64_t{maxval} + 1));
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A file of kind 1..6 holding Sample() at width x height, its header and raster written in the
// forms a writer may choose (comments, line breaks, tabs).
std::vector<uint8_t> PnmFile(int kind, int width, int height, uint32_t maxval) {
  // Kinds 1 to 3 are text and 4 to 6 are binary. Within each group the order is bitmap, grey,
  // colour.
  const bool bitmap = kind == 1 || kind == 4, plain = kind <= 3;
  const int channels = (kind == 3 || kind == 6) ? 3 : 1;
  // A raw raster follows exactly one whitespace byte.
  std::string header = "P" + std::to_string(kind) + "\n# written by the test\n" + std::to_string(width) + "\t" +
                       std::to_string(height) + (bitmap && !plain ? "\n" : "\r\n");
  // Bitmaps have no maxval field, so their raster comes straight after the height. For kinds 5 and
  // 6 the separator must stay a single byte: a second one would be read as the first sample and
  // shift the whole raster.
  if (!bitmap) header += std::to_string(maxval) + (plain ? "\n" : " ");
  std::vector<uint8_t> file = Bytes(header);
  for (int y = 0; y < height; ++y) {
    // Each P4 row starts on a new byte: width 17 takes (17 + 7) / 8 = 3 bytes, and the 7 bits left
    // over stay 0.
    std::vector<uint8_t> packed((width + 7) / 8, 0);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        const uint32_t v = Sample(x, y, c, bitmap ? 1 : maxval);
        if (kind == 1) {
          file.push_back(static_cast<uint8_t>('0' + v));
          // Digits run together in threes, as in "101 011", so a reader has to take plain bits one
          // character at a time and not as numbers.
          if (x % 3 == 2) file.push_back(' ');  // plain bits may or may not stand apart
        } else if (plain) {
          // Line breaks follow x + c and not the row ends, so the lines of the text do not match
          // the rows of the picture.
          std::string s = std::to_string(v) + ((x + c) % 5 == 4 ? "\n" : " ");
          file.insert(file.end(), s.begin(), s.end());
        } else if (kind == 4) {
          // The leftmost pixel is the highest bit: x = 0 is shifted by 7, and x = 9 lands in byte
          // 1 shifted by 6.
          packed[x / 8] |= static_cast<uint8_t>(v << (7 - x % 8));
        } else if (maxval > 255) {
          // Samples above 255 take two bytes, high byte first. The choice hangs on maxval and not
          // on the sample, so with maxval 256 even a 0 is written as two bytes.
          file.push_back(static_cast<uint8_t>(v >> 8));
          file.push_back(static_cast<uint8_t>(v));
        } else {
          file.push_back(static_cast<uint8_t>(v));
        }
      }
    if (kind == 4) file.insert(file.end(), packed.begin(), packed.end());
    if (plain) file.push_back('\n');
  }
  return file;
}

TEST(PnmDecoder, EveryFormAndMaxvalScalesWithRounding) {
  const struct {
    int kind;
    uint32_t maxval;
  } cases[] = {
      {1, 1},     {4, 1},     {2, 255},  {5, 255},   {3, 255}, {6, 255},  {2, 1},     {5, 1},     {5, 3},
      {5, 100},   {6, 15},    {2, 256},  {5, 256},   {5, 1023}, {6, 4095}, {5, 65535}, {6, 65535}, {2, 65535},
      {3, 65535}, {5, 32768}, {6, 257},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // None of the widths is a multiple of 8, so every P4 row ends in a partly used byte.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{17, 5}, std::pair{9, 3}}) {
      SCOPED_TRACE(testing::Message() << "P" << c.kind << " maxval " << c.maxval << " " << w << "x" << h);
      WriteBytes(dir.file("in.pnm"), PnmFile(c.kind, w, h, c.maxval));
      // A new handle for each file, so that no pixels of the previous case can pass for a
      // successful load.
      Image image;
      ASSERT_TRUE(Load(image, dir.file("in.pnm")));
      ASSERT_EQ(GetImageWidth(image), w);
      ASSERT_EQ(GetImageHeight(image), h);
      const bool bitmap = c.kind == 1 || c.kind == 4, colour = c.kind == 3 || c.kind == 6;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* px = PixelAt(image, x, y);
          // A set bit in a bitmap is black, hence 1 gives 0 and 0 gives 255. Grey files repeat
          // sample 0 in all three channels.
          for (int ch = 0; ch < 3; ++ch) {
            // B, G, R in memory; the file holds R, G, B.
            const int level = bitmap ? (Sample(x, y, 0, 1) ? 0 : 255)
                                     : Level(Sample(x, y, colour ? 2 - ch : 0, c.maxval), c.maxval);
            ASSERT_EQ(px[ch], level) << "pixel (" << x << "," << y << ") channel " << ch;
          }
          ASSERT_EQ(px[3], 255);
        }
    }
  }
}

// The rounding matters for 16-bit mattes: 33024 is 128.498 levels, 33025 128.502; truncation
// would give 128 for both, and 254 for 65407 (254.502).
TEST(PnmDecoder, SixteenBitSamplesRoundToTheNearestLevel) {
  TempDir dir;
  // The samples are 0x8100 = 33024, 0x8101 = 33025, 0x0080 = 128 and 0xFF7F = 65407, high byte
  // first.
  const std::vector<uint8_t> file = {'P', '5', ' ', '4', ' ', '1', ' ', '6', '5', '5', '3', '5', '\n',
                                     0x81, 0x00, 0x81, 0x01, 0x00, 0x80, 0xFF, 0x7F};
  WriteBytes(dir.file("a.pgm"), file);
  Image image;
  ASSERT_TRUE(Load(image, dir.file("a.pgm")));
  EXPECT_EQ(PixelAt(image, 0, 0)[0], 128);
  EXPECT_EQ(PixelAt(image, 1, 0)[0], 129);
  EXPECT_EQ(PixelAt(image, 2, 0)[0], 0);   // 0.498
  EXPECT_EQ(PixelAt(image, 3, 0)[0], 255);  // 254.502
}

// The samples of a raw P5 or P6 file whose header has no comments, each scaled by the formula;
// false for other files.
bool RawSamplesAsLevels(const std::vector<uint8_t>& file, Picture& levels) {
  if (file.size() < 3 || file[0] != 'P' || (file[1] != '5' && file[1] != '6')) return false;
  const int channels = file[1] == '6' ? 3 : 1;
  // sscanf needs text that ends in a null character, which the raster does not promise, so the
  // start of the file is copied into a string.
  std::string text(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(file.size(), 64)));
  unsigned w = 0, h = 0, maxval = 0;
  int used = 0;
  // %n is not counted in the result, so 3 means that all three numbers were read. A comment in the
  // header stops the scan and the file is declined.
  if (std::sscanf(text.c_str() + 2, "%u %u %u%n", &w, &h, &maxval, &used) != 3) return false;
  // Two bytes of magic, the text up to the last digit of maxval, and one whitespace byte. For "P5
  // 4 1 65535" and a line end, used is 10 and the raster starts at 13.
  size_t at = 2 + static_cast<size_t>(used) + 1;
  const size_t bytes = maxval > 255 ? 2 : 1;
  // Checked before the loops, which read the raster without further bounds checks. Widening w
  // first keeps the product out of 32-bit arithmetic.
  if (file.size() < at + size_t{w} * h * channels * bytes) return false;
  levels = Picture{static_cast<int>(w), static_cast<int>(h), std::vector<uint8_t>(size_t{w} * h * 4)};
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      int v[3];
      // The offset runs on across pixels and rows, since the rows of these files have no padding.
      for (int c = 0; c < channels; ++c, at += bytes)
        v[c] = Level(bytes == 2 ? (file[at] << 8 | file[at + 1]) : file[at], maxval);
      uint8_t* px = levels.at(static_cast<int>(x), static_cast<int>(y));
      // A grey file fills v[0] alone, so all three channels must take it; v[1] and v[2] are not
      // set then.
      px[0] = static_cast<uint8_t>(v[channels == 3 ? 2 : 0]);
      px[1] = static_cast<uint8_t>(v[channels == 3 ? 1 : 0]);
      px[2] = static_cast<uint8_t>(v[0]);
      px[3] = 255;
    }
  return true;
}

TEST(PnmDecoder, ReadsWhatImageMagickAndFfmpegWrite) {
  SKIP_WITHOUT_ENCODERS(kImageMagick | kFfmpeg);
  EncodedFiles files;
  Picture colour = GradientPicture(37, 23);
  Picture grey = colour;
  // Green runs from 200 down to 40, so the thresholded cases get both colours: column 16 is 129
  // and column 17 is 125, clear of the middle.
  for (int i = 0; i < grey.width * grey.height; ++i) {
    uint8_t* px = &grey.bgra[static_cast<size_t>(i) * 4];
    px[0] = px[2] = px[1];
  }
  ASSERT_ENCODED(files.Give("colour.pam", colour, false));
  ASSERT_ENCODED(files.Give("grey.pam", grey, false));
  const struct {
    Encoders encoder;
    const char* arguments;
    const char* input;
    const char* output;
    int maxval;  // 0: a bitmap
  } cases[] = {
      {kImageMagick, "{in} -depth 8 PPM:{out}", "colour.pam", "a.ppm", 255},
      {kImageMagick, "{in} -depth 16 PPM:{out}", "colour.pam", "b.ppm", 65535},
      {kImageMagick, "{in} -compress none -depth 16 PPM:{out}", "colour.pam", "c.ppm", 65535},
      {kImageMagick, "{in} -colorspace gray -depth 16 PGM:{out}", "grey.pam", "d.pgm", 65535},
      {kImageMagick, "{in} -colorspace gray -compress none PGM:{out}", "grey.pam", "e.pgm", 255},
      {kImageMagick, "{in} -threshold 50% PBM:{out}", "grey.pam", "f.pbm", 0},
      {kImageMagick, "{in} -threshold 50% -compress none PBM:{out}", "grey.pam", "g.pbm", 0},
      {kFfmpeg, "-i {in} -pix_fmt gray16be {out}", "grey.pam", "h.pgm", 65535},
      {kFfmpeg, "-i {in} -pix_fmt rgb48be {out}", "colour.pam", "i.ppm", 65535},
      {kFfmpeg, "-i {in} -pix_fmt gray {out}", "grey.pam", "j.pgm", 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    ASSERT_ENCODED(files.Make(c.encoder, c.arguments, c.input, c.output));
    Image image;
    ASSERT_TRUE(Load(image, files.file(c.output)));
    const Picture& input = std::string(c.input) == "grey.pam" ? grey : colour;
    Picture written;
    // This compares with the samples really in the file, at tolerance 0, so a loader error cannot
    // hide in the tolerance given to ffmpeg below. Plain files and bitmaps return false and rest
    // on the comparison with the input alone.
    if (RawSamplesAsLevels(ReadBytes(files.file(c.output)), written)) {
      EXPECT_TRUE(Near(ToPicture(image), written, 0));
    }
    if (c.maxval && c.encoder == kImageMagick) {
      // ImageMagick widens 8-bit levels to 16 bits as v x 257: they come back exactly.
      EXPECT_TRUE(Near(ToPicture(image), input, 0));
    } else if (c.maxval) {
      EXPECT_TRUE(Near(ToPicture(image), input, 1));  // ffmpeg's own conversion is off by one at most
    } else {
      Picture loaded = ToPicture(image);
      for (int y = 0; y < input.height; ++y)
        for (int x = 0; x < input.width; ++x)
          ASSERT_EQ(loaded.at(x, y)[0], input.at(x, y)[0] >= 128 ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(PnmDecoder, RefusesBrokenFilesAndClaimsOverTheCaps) {
  const std::vector<uint8_t> good = PnmFile(5, 4, 3, 255);
  const std::vector<uint8_t> good16 = PnmFile(6, 4, 3, 65535);
  const std::vector<uint8_t> plain = PnmFile(2, 4, 3, 255);
  // The vector is taken by value, so the good files stay whole for the loads at the end. The drop
  // must not exceed the size, or the subtraction wraps.
  auto cut = [](std::vector<uint8_t> b, size_t drop) {
    b.resize(b.size() - drop);
    return b;
  };
  // Bytes receives its literals as null-terminated text, so a case cannot contain a zero byte. The
  // plain cut drops 6 bytes because the line end, the space and up to three digits must all go:
  // losing only the whitespace would leave a readable file.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"magic only", Bytes("P5\n")},
      {"raw cut by one byte", cut(good, 1)},
      {"16-bit raw cut by one byte", cut(good16, 1)},
      {"plain cut in the last sample row", cut(plain, 6)},
      {"maxval 0", Bytes("P5 2 2 0\nabcd")},
      {"maxval 65536", Bytes("P2 1 1 65536\n0\n")},
      {"width 0", Bytes("P5 0 2 255\nab")},
      {"negative width", Bytes("P2 -2 1 255\n0 0\n")},
      {"wider than the cap", Bytes("P5 16385 1 255\n")},
      {"over the pixel cap", Bytes("P6 16384 16384 255\n")},
      {"absurd size", Bytes("P5 99999999999999999999 1 255\n")},
      {"no whitespace before the raster", Bytes("P5 1 1 255x")},
      {"text junk among plain samples", Bytes("P2 2 2 255\n1 2 x 4\n")},
      {"plain sample above maxval", Bytes("P2 2 1 100\n50 101\n")},
      {"raw sample above maxval", Bytes("P5 2 1 100\n\x32\x65")},
      {"16-bit raw sample above maxval", Bytes("P5 1 1 1000\n\x03\xE9")},
      {"plain bit other than 0 or 1", Bytes("P1 3 1\n012\n")},
      {"plain sample with a sign", Bytes("P2 1 1 255\n+5\n")},
      {"header junk", Bytes("P6 4 three 255\n")},
      {"magic without separator", Bytes("P54 3 255\n")},
      {"P7 is not read", Bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x10")},
      {"bitmap raster cut", Bytes("P4 9 2\n\xFF\x80\xFF")},
  };
  TempDir dir;
  Image image(3, 2);
  // A known fill in a 3x2 image shows whether a refused load left the old picture in place.
  std::memset(GetImageBits(image), 0x42, static_cast<size_t>(GetImageDataSize(image)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir.file("broken.pgm"), c.bytes);
    EXPECT_FALSE(Load(image, dir.file("broken.pgm")));
    ASSERT_EQ(GetImageWidth(image), 3);
    EXPECT_EQ(GetImageBits(image)[0], 0x42);
  }
  // The unbroken forms of the same files load, and a plain file whose last sample has no line end.
  WriteBytes(dir.file("good.pgm"), good);
  // This has to come after the loop, because a successful load replaces the filled image that the
  // cases check.
  EXPECT_TRUE(Load(image, dir.file("good.pgm")));
  WriteBytes(dir.file("end.pgm"), Bytes("P2 2 1 100\n50 100"));
  EXPECT_TRUE(Load(image, dir.file("end.pgm")));
  EXPECT_EQ(PixelAt(image, 0, 0)[0], 128);  // (50 x 255 + 50) / 100
}

}  // namespace
}  // namespace imagetest

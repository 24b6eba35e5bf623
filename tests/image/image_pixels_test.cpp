// The pixel operations: colour conversion against the documented matrices, orientation between
// planes and images, scaling, overlay, in-memory bitmaps and the allocation rules.
#include <random>

#include "image_test_util.h"

namespace imagetest {
namespace {

// The smallest picture, odd sizes whose chroma planes round up, and widths one above a multiple of
// 16, which leave a single pixel over for code that works in blocks.
const std::pair<int, int> kSizes[] = {{1, 1}, {3, 3}, {17, 5}, {641, 361}};

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

// A planar picture with its own pitches (wider than the rows, to catch pitch mix-ups).
struct PlanarPicture {
  // The order of these members matters: the constructor sizes the planes from the pitches, and v
  // from u, and members are initialised as declared. A 17 x 5 picture gets pitches of 22 and 12,
  // with 110 luma bytes and 36 in each chroma plane.
  int width, height, yPitch, cPitch;
  std::vector<uint8_t> y, u, v;
  PlanarPicture(int w, int h)
      : width(w), height(h), yPitch(w + 5), cPitch((w + 1) / 2 + 3),
        y(static_cast<size_t>(yPitch) * h), u(static_cast<size_t>(cPitch) * ((h + 1) / 2)), v(u.size()) {}
  uint8_t& Y(int x, int row) { return y[static_cast<size_t>(row) * yPitch + x]; }
  // Takes full picture coordinates and halves them itself, so the four pixels of a 2 x 2 block
  // share one sample. With a pitch of 12, pixel (5, 3) reads index 12 + 2 = 14.
  uint8_t& U(int x, int row) { return u[static_cast<size_t>(row / 2) * cPitch + x / 2]; }
  uint8_t& V(int x, int row) { return v[static_cast<size_t>(row / 2) * cPitch + x / 2]; }
};

PlanarPicture RandomPlanes(int w, int h, unsigned seed) {
  PlanarPicture p(w, h);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> luma(16, 235), chroma(16, 240);
  // The padding behind each row is filled as well, so a converter that confuses pitch and width
  // reads plausible but wrong samples.
  for (auto& b : p.y) b = static_cast<uint8_t>(luma(random));
  for (auto& b : p.u) b = static_cast<uint8_t>(chroma(random));
  for (auto& b : p.v) b = static_cast<uint8_t>(chroma(random));
  return p;
}

struct Matrix {
  const char* name;
  // Both converters share this signature, which lets one test run them against their own weights.
  BOOL (*convert)(HIMAGE, const BYTE*, int, const BYTE*, int, const BYTE*, int);
  double kr, kb;  // luma weights of red and blue; limited range: luma 16..235, chroma 16..240
};
const Matrix kMatrices[] = {{"BT.601 (YUVToImage)", YUVToImage, 0.299, 0.114},
                            {"BT.709 (YUVToImage2)", YUVToImage2, 0.2126, 0.0722}};

// R, G, B of a limited-range sample by the matrix's own definition.
void ExpectedRgb(const Matrix& m, int y, int u, int v, uint8_t rgb[3]) {
  // The three weights add up to 1, which gives green 0.587 for the first matrix.
  const double kg = 1 - m.kr - m.kb;
  // Stretches luma 16..235 to 0..255 and centres chroma on zero, so (235, 128, 128) becomes pure
  // white.
  const double l = (y - 16) * 255.0 / 219.0, cb = (u - 128) * 255.0 / 224.0, cr = (v - 128) * 255.0 / 224.0;
  const double r = l + 2 * (1 - m.kr) * cr, b = l + 2 * (1 - m.kb) * cb;
  rgb[0] = Clamp(r);
  // Green is solved from the luma equation with the unlimited r and b. Using the clamped bytes
  // would shift it for samples outside the RGB range.
  rgb[1] = Clamp((l - m.kr * r - m.kb * b) / kg);
  rgb[2] = Clamp(b);
}

TEST(YUVToImage, FollowsItsMatrixWithinTwoAndTurnsRowsBottomUp) {
  for (const Matrix& m : kMatrices) {
    for (auto [w, h] : kSizes) {
      SCOPED_TRACE(testing::Message() << m.name << " " << w << "x" << h);
      PlanarPicture p = RandomPlanes(w, h, static_cast<unsigned>(w * 31 + h));
      Image image(w, h);
      ASSERT_TRUE(m.convert(image, p.y.data(), p.yPitch, p.u.data(), p.cPitch, p.v.data(), p.cPitch));
      // Keeps the largest error of the picture, so a failure reports one number instead of one per
      // pixel.
      int worst = 0;
      for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
          uint8_t rgb[3];
          ExpectedRgb(m, p.Y(x, row), p.U(x, row), p.V(x, row), rgb);
          const uint8_t* px = PixelAt(image, x, row);  // plane row y is picture row y
          // Image pixels are stored blue first while the reference is red first, hence the crossed
          // indexes.
          worst = std::max({worst, std::abs(px[2] - rgb[0]), std::abs(px[1] - rgb[1]), std::abs(px[0] - rgb[2])});
          ASSERT_EQ(px[3], 255);
        }
      EXPECT_LE(worst, 2);
    }
  }
}

TEST(YUVToImage, RefusesMissingPlanesNarrowPitchesAndEmptyImages) {
  PlanarPicture p = RandomPlanes(8, 4, 1);
  Image image(8, 4), empty;
  for (auto convert : {YUVToImage, YUVToImage2}) {
    EXPECT_FALSE(convert(nullptr, p.y.data(), p.yPitch, p.u.data(), p.cPitch, p.v.data(), p.cPitch));
    EXPECT_FALSE(convert(empty, p.y.data(), p.yPitch, p.u.data(), p.cPitch, p.v.data(), p.cPitch));
    EXPECT_FALSE(convert(image, nullptr, p.yPitch, p.u.data(), p.cPitch, p.v.data(), p.cPitch));
    EXPECT_FALSE(convert(image, p.y.data(), p.yPitch, p.u.data(), p.cPitch, nullptr, p.cPitch));
    // One below the 8 bytes a luma row needs; the 3 in the next call is one below the 4 of a
    // chroma row.
    EXPECT_FALSE(convert(image, p.y.data(), 7, p.u.data(), p.cPitch, p.v.data(), p.cPitch));
    EXPECT_FALSE(convert(image, p.y.data(), p.yPitch, p.u.data(), 3, p.v.data(), p.cPitch));
  }
}

TEST(ImageToYUV, FollowsBt601WithinTwoTopRowFirst) {
  for (auto [w, h] : kSizes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    std::mt19937 random(static_cast<unsigned>(w + h));
    Picture picture{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    // Alpha is random too and plays no part in the expected values, so it must not influence the
    // planes.
    for (auto& b : picture.bgra) b = static_cast<uint8_t>(random());
    Image image(w, h);
    FromPicture(image, picture);
    PlanarPicture p(w, h);
    ImageToYUV(p.y.data(), p.yPitch, p.u.data(), p.cPitch, p.v.data(), p.cPitch, image);
    int worst = 0;
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x) {
        const uint8_t* px = picture.at(x, row);
        // Scales the full range into 16..235: black gives 16 and white 235.
        double y = 16 + (219.0 / 255) * (0.299 * px[2] + 0.587 * px[1] + 0.114 * px[0]);
        worst = std::max(worst, std::abs(p.Y(x, row) - Clamp(y)));
      }
    // Chroma of each 2 x 2 block (fewer at odd edges) from the block's mean colour.
    for (int row = 0; row < h; row += 2)
      for (int x = 0; x < w; x += 2) {
        double r = 0, g = 0, b = 0;
        int n = 0;
        // Blocks are cut at the right and bottom edges. In a 3 x 3 picture the block at (2, 2)
        // holds one pixel, and n counts what was really added.
        for (int dy = 0; dy < 2 && row + dy < h; ++dy)
          for (int dx = 0; dx < 2 && x + dx < w; ++dx, ++n) {
            const uint8_t* px = picture.at(x + dx, row + dy);
            b += px[0], g += px[1], r += px[2];
          }
        r /= n, g /= n, b /= n;
        double y = 0.299 * r + 0.587 * g + 0.114 * b;
        // The divisors are 2 * (1 - 0.114) and 2 * (1 - 0.299), which bring the colour differences
        // to +-127.5. Pure blue has y = 29.07, so u = 128 + 112 = 240, the top of the range.
        double u = 128 + (224.0 / 255) * (b - y) / 1.772, v = 128 + (224.0 / 255) * (r - y) / 1.402;
        worst = std::max({worst, std::abs(p.U(x, row) - Clamp(u)), std::abs(p.V(x, row) - Clamp(v))});
      }
    EXPECT_LE(worst, 2);
  }
}

TEST(ImageToYUV, RoundTripKeepsAnUprightPicture) {
  Picture picture = GradientPicture(641, 361);
  Image image(641, 361), back(641, 361);
  FromPicture(image, picture);
  PlanarPicture p(641, 361);
  EXPECT_EQ(ImageToYUV(p.y.data(), p.yPitch, p.u.data(), p.cPitch, p.v.data(), p.cPitch, image), 1);
  ASSERT_TRUE(YUVToImage(back, p.y.data(), p.yPitch, p.u.data(), p.cPitch, p.v.data(), p.cPitch));
  // Colour is smooth except at the marked block's edge, where 4:2:0 chroma blurs.
  Picture result = ToPicture(back);
  // The margin of 6 covers the rounding of two conversions in a row.
  EXPECT_NEAR(result.at(0, 0)[2], 20, 6);
  EXPECT_NEAR(result.at(0, 0)[0], 250, 6);
  EXPECT_NEAR(result.at(640, 360)[0], picture.at(640, 360)[0], 6);
  EXPECT_NEAR(result.at(640, 360)[1], picture.at(640, 360)[1], 6);
  Image empty;
  EXPECT_EQ(ImageToYUV(p.y.data(), p.yPitch, p.u.data(), p.cPitch, p.v.data(), p.cPitch, empty), 0);
  // A luma pitch of 640 is one short of the width.
  EXPECT_EQ(ImageToYUV(p.y.data(), 640, p.u.data(), p.cPitch, p.v.data(), p.cPitch, image), 0);
}

// --- ResizeImage ---------------------------------------------------------------------------------

TEST(ResizeImage, FillsTheTargetUprightInBothModes) {
  // Top half red, bottom half blue, left third with a green stripe: orientation shows.
  Picture source{320, 240, std::vector<uint8_t>(320 * 240 * 4)};
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      uint8_t* px = source.at(x, y);
      px[0] = y >= 120 ? 255 : 0, px[1] = x < 100 ? 255 : 0, px[2] = y < 120 ? 255 : 0, px[3] = 255;
    }
  Image in(320, 240);
  FromPicture(in, source);
  for (int mode : {0, 1}) {
    for (auto [w, h] : {std::pair{160, 120}, std::pair{7, 5}, std::pair{641, 361}, std::pair{320, 240}}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " " << w << "x" << h);
      Image out(w, h);
      ASSERT_TRUE(ResizeImage(in, out, mode));
      // Bilinear keeps flat areas exact; libyuv's box average rounds large areas down a little.
      const int full = mode == 1 && w * 2 < 320 ? 250 : 255;
      // The sampled points lie well inside their colour areas at each size, so blending at the
      // borders does not reach them.
      EXPECT_GE(PixelAt(out, w - 1, 0)[2], full);      // top right: red
      EXPECT_GE(PixelAt(out, w - 1, h - 1)[0], full);  // bottom right: blue
      EXPECT_GE(PixelAt(out, 0, 0)[1], full);          // left: green stripe
      EXPECT_EQ(PixelAt(out, w - 1, 0)[1], 0);
      EXPECT_EQ(PixelAt(out, w - 1, 0)[0], 0);
      // The centre mixes red and blue, but alpha is 255 on both sides and has to stay there.
      EXPECT_GE(PixelAt(out, w / 2, h / 2)[3], full);
    }
  }
}

TEST(ResizeImage, HighQualityModeAveragesStrongReductions) {
  // One-pixel black and white columns: an area average is grey everywhere, while point sampling
  // of a 12-fold reduction would land on one colour.
  Picture source{1920, 1080, std::vector<uint8_t>(size_t{1920} * 1080 * 4)};
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) std::memset(source.at(x, y), x % 2 ? 255 : 0, 3), source.at(x, y)[3] = 255;
  Image in(1920, 1080), out(160, 120);
  FromPicture(in, source);
  ASSERT_TRUE(ResizeImage(in, out, 1));
  for (int y = 0; y < 120; y += 17)
    for (int x = 0; x < 160; x += 13) EXPECT_NEAR(PixelAt(out, x, y)[1], 128, 2) << x << "," << y;
}

TEST(ResizeImage, RefusesUnknownModesAndMissingPixels) {
  Image a(8, 8), b(4, 4), empty;
  EXPECT_FALSE(ResizeImage(a, b, 2));
  EXPECT_FALSE(ResizeImage(a, b, -1));
  EXPECT_FALSE(ResizeImage(a, empty, 1));
  EXPECT_FALSE(ResizeImage(empty, b, 1));
  EXPECT_FALSE(ResizeImage(nullptr, b, 0));
  // Source and target may be the same image.
  EXPECT_TRUE(ResizeImage(a, a, 1));
}

// --- OverlayImage ------------------------------------------------------------------------------

// The plain definition the kernel must match exactly: straight alpha, rounded division by 255.
void OverlayReference(Picture& dst, const Picture& src, int left, int top) {
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      // Offsets count from the destination's top left, so a negative one cuts off the source's
      // left or upper part.
      int dx = left + x, dy = top + y;
      if (dx < 0 || dy < 0 || dx >= dst.width || dy >= dst.height) continue;
      const uint8_t* s = src.at(x, y);
      uint8_t* d = dst.at(dx, dy);
      int a = s[3];
      // Adding 127 rounds to the nearest value: 200 at alpha 128 over 100 gives (25600 + 12700 +
      // 127) / 255 = 150. The colour is not divided by the resulting alpha.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * a + d[c] * (255 - a) + 127) / 255);
      // The sum cannot pass 255: over an opaque pixel it is a + (255 - a). Alpha 128 over 128
      // gives 128 + 64 = 192.
      d[3] = static_cast<uint8_t>(a + (d[3] * (255 - a) + 127) / 255);
    }
}

Picture RandomPicture(int w, int h, unsigned seed) {
  std::mt19937 random(seed);
  Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (auto& b : p.bgra) b = static_cast<uint8_t>(random());
  // Include the end points of alpha.
  if (w * h > 2) p.bgra[3] = 0, p.bgra[7] = 255;
  return p;
}

TEST(OverlayImage, MatchesThePlainDefinitionWithClipping) {
  // The offsets cover a source fully inside, cut at the top left, larger than the destination on
  // every side, and leaving a single pixel at (16, 4). At (17, 0) and (0, -3) the source just
  // misses.
  struct Case {
    int dw, dh, sw, sh, x, y;
  } cases[] = {
      {1, 1, 1, 1, 0, 0},       {3, 3, 3, 3, 0, 0},       {17, 5, 17, 5, 0, 0},    {641, 361, 641, 361, 0, 0},
      {17, 5, 3, 3, 2, 1},      {17, 5, 3, 3, -1, -2},    {17, 5, 30, 9, -4, -1},  {17, 5, 3, 3, 16, 4},
      {17, 5, 3, 3, 17, 0},     {17, 5, 3, 3, 0, -3},     {641, 361, 33, 17, 620, 350},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " at (" << c.x << "," << c.y << ") on " << c.dw << "x"
                                    << c.dh);
    Picture dst = RandomPicture(c.dw, c.dh, static_cast<unsigned>(c.dw + c.x));
    Picture src = RandomPicture(c.sw, c.sh, static_cast<unsigned>(c.sh * 7 + c.y));
    Image d(c.dw, c.dh), s(c.sw, c.sh);
    FromPicture(d, dst);
    FromPicture(s, src);
    // A source that is clipped away completely still counts as success; 0 is kept for missing
    // images.
    EXPECT_EQ(OverlayImage(d, s, c.x, c.y), 1);
    // The reference changes dst in place, so it must run after dst was copied into the image.
    OverlayReference(dst, src, c.x, c.y);
    EXPECT_TRUE(Near(ToPicture(d), dst, 0));
  }
}

TEST(OverlayImage, EndPointsAndTopLeftCorner) {
  // An opaque 2 x 1 source at (1, 0) lands in the destination's top row, columns 1 and 2.
  Image d(4, 3), s(2, 1);
  std::memset(GetImageBits(s), 0xFF, 8);
  EXPECT_EQ(OverlayImage(d, s, 1, 0), 1);
  EXPECT_EQ(PixelAt(d, 1, 0)[0], 255);
  EXPECT_EQ(PixelAt(d, 2, 0)[3], 255);
  EXPECT_EQ(PixelAt(d, 0, 0)[0], 0);
  EXPECT_EQ(PixelAt(d, 1, 1)[0], 0);
  // A fully transparent source leaves the destination as it was.
  Image t(4, 3);
  std::memset(GetImageBits(t), 0x7F, 48);
  // The grey colour stays under an alpha of zero, so a kernel that adds colour regardless of alpha
  // is caught.
  for (int i = 0; i < 12; ++i) GetImageBits(t)[4 * i + 3] = 0;
  std::vector<uint8_t> before(GetImageBits(d), GetImageBits(d) + 48);
  OverlayImage(d, t, 0, 0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), GetImageBits(d)));
  // Far-away and extreme offsets draw nothing and do not overflow.
  OverlayImage(d, s, INT32_MAX, INT32_MAX);
  OverlayImage(d, s, INT32_MIN, INT32_MIN);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), GetImageBits(d)));
  Image empty;
  EXPECT_EQ(OverlayImage(d, empty, 0, 0), 0);
  EXPECT_EQ(OverlayImage(nullptr, s, 0, 0), 0);
}

// --- CreateImageFromHeader, AllocImage, CopyImage ------------------------------------------------

BITMAPINFO Header(int32_t w, int32_t h, uint16_t bits) {
  // Zeroed first, so that compression and image size stay 0 unless a test sets them.
  BITMAPINFO info{};
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = bits;
  return info;
}

TEST(CreateImageFromHeader, CopiesEachDepthIntoBottomUpBgra) {
  // A 3 x 2 picture: top row (1,2,3), bottom row (4,5,6) as grey levels 10 x n.
  auto grey = [](int x, int y) { return static_cast<uint8_t>(10 * (y == 0 ? x + 1 : x + 4)); };
  for (uint16_t bits : {24, 32, 16}) {
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(testing::Message() << bits << " bits" << (topDown ? " top-down" : ""));
      // Rows are rounded up to whole 32-bit words: three pixels take 12 bytes at 24 and 32 bits
      // and 8 bytes at 16 bits. The filler 0xEE in the padding shows up if it is read as a pixel.
      const size_t rowBytes = (3 * bits + 31) / 32 * 4;
      std::vector<uint8_t> data(rowBytes * 2, 0xEE);
      for (int y = 0; y < 2; ++y) {
        uint8_t* row = &data[(topDown ? y : 1 - y) * rowBytes];  // stored rows
        for (int x = 0; x < 3; ++x) {
          uint8_t g = grey(x, y);
          if (bits == 16) {
            // The factor 0x421 copies the five bits into all three fields of a 5-5-5 pixel: grey
            // 60 gives 7 and then 0x1CE7.
            uint16_t v = static_cast<uint16_t>((g >> 3) * 0x421);
            row[2 * x] = static_cast<uint8_t>(v), row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
          } else {
            uint8_t* px = row + x * bits / 8;
            px[0] = px[1] = px[2] = g;
            if (bits == 32) px[3] = static_cast<uint8_t>(100 + x);
          }
        }
      }
      BITMAPINFO info = Header(3, topDown ? -2 : 2, bits);
      HIMAGE image = CreateImageFromHeader(&info, data.data());
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(GetImageWidth(image), 3);
      EXPECT_EQ(GetImageHeight(image), 2);
      EXPECT_EQ(GetImageBitCount(image), 32);
      EXPECT_EQ(GetImageHeader(image)->biHeight, 2);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
          const uint8_t* px = PixelAt(image, x, y);
          // Sixteen-bit pixels lost the low three bits of the grey level, up to 7.
          EXPECT_NEAR(px[1], grey(x, y), bits == 16 ? 7 : 0);
          EXPECT_EQ(px[3], bits == 32 ? 100 + x : 255);  // 32-bit bitmaps keep their fourth byte
        }
      // The function returns a bare handle, which the caller has to destroy.
      DestroyImage(image);
    }
  }
}

TEST(CreateImageFromHeader, RefusesInvalidHeaders) {
  std::vector<uint8_t> bits(1 << 16);
  // Each entry breaks one rule of an otherwise usable header. The last claims 4 bytes where two
  // rows of 12 need 24.
  BITMAPINFO bad[12];
  bad[0] = Header(0, 2, 24);
  bad[1] = Header(-3, 2, 24);
  bad[2] = Header(3, 0, 24);
  bad[3] = Header(16385, 1, 32);
  bad[4] = Header(16384, 16384, 32);  // over the pixel cap
  bad[5] = Header(3, INT32_MIN, 32);
  bad[6] = Header(3, 2, 8);  // a colour table would lie past the 44-byte block
  bad[7] = Header(3, 2, 1);
  bad[8] = Header(3, 2, 12);
  bad[9] = Header(3, 2, 32);
  bad[9].bmiHeader.biCompression = BI_BITFIELDS;
  bad[10] = Header(3, 2, 24);
  bad[10].bmiHeader.biSize = 0;
  bad[11] = Header(3, 2, 24);
  bad[11].bmiHeader.biSizeImage = 4;  // claims fewer bytes than the rows need
  for (const BITMAPINFO& info : bad) EXPECT_EQ(CreateImageFromHeader(&info, bits.data()), nullptr);
  // With a valid header the two refusals below can come only from the null pointers.
  BITMAPINFO good = Header(3, 2, 24);
  EXPECT_EQ(CreateImageFromHeader(nullptr, bits.data()), nullptr);
  EXPECT_EQ(CreateImageFromHeader(&good, nullptr), nullptr);
}

TEST(AllocImage, ClearsTheWholeBufferAndKeepsTheCaps) {
  Image image;
  ASSERT_TRUE(AllocImage(image, 17, 5, 32));
  EXPECT_EQ(GetImagePitch(image), 68);
  EXPECT_EQ(GetImageDataSize(image), 68 * 5);
  // Points into the image's own buffer, so it must not be used after the next allocation, which
  // may replace that buffer.
  const uint8_t* bits = GetImageBits(image);
  // The 64 spare bytes behind the buffer are cleared too.
  EXPECT_TRUE(std::all_of(bits, bits + 68 * 5 + 64, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(GetImageHeader(image)->biSizeImage, 68u * 5);
  EXPECT_TRUE(AllocImage(image, 16384, 1, 32));
  EXPECT_FALSE(AllocImage(image, 16385, 1, 32));
  EXPECT_FALSE(AllocImage(image, 8193, 8193, 32));  // over the pixel cap
  EXPECT_FALSE(AllocImage(image, 4, 4, 24));
  EXPECT_FALSE(AllocImage(image, 0, 4, 32));
  EXPECT_EQ(GetImageWidth(image), 16384);  // a refused allocation keeps the pixels
}

TEST(CopyImage, CopiesEqualSizesOnly) {
  // The third image has as many bytes as the others, 24, so its refusal shows that width and
  // height are compared and not just the buffer size.
  Image a(3, 2), b(3, 2), c(2, 3);
  std::memset(GetImageBits(a), 9, 24);
  EXPECT_TRUE(CopyImage(b, a));
  EXPECT_EQ(GetImageBits(b)[23], 9);
  EXPECT_FALSE(CopyImage(c, a));
  EXPECT_EQ(GetImageBits(c)[0], 0);
}

}  // namespace
}  // namespace imagetest

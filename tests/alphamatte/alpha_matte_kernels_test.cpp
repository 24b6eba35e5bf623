// The alpha-matte kernels: exact values at the end points and in the band, a literal transcription
// of both renderers as an independent check, and the vector rows against the plain rows on odd
// sizes and unaligned buffers; the same for the sweep (Softness, Invert), whose ramp is also held
// against the ideal continuous band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "AlphaMatteKernels.h"

namespace {

using kiv::MattePath;

constexpr MattePath kPaths[] = {MattePath::Reference, MattePath::Fast, MattePath::Sse2};
const char* Name(MattePath p) { return p == MattePath::Reference ? "reference" : p == MattePath::Fast ? "fast" : "sse2"; }

// A packed picture of width x height, 4 bytes per pixel, `offset` bytes into its block so that
// rows can start unaligned; the block ends right after the last pixel.
struct Packed {
  int width, height;
  std::vector<uint8_t> block;
  size_t offset;
  Packed(int w, int h, size_t off = 0) : width(w), height(h), block(off + size_t(w) * h * 4), offset(off) {}
  uint8_t* bits() { return block.data() + offset; }
  ptrdiff_t pitch() const { return ptrdiff_t(width) * 4; }
  size_t bytes() const { return size_t(width) * height * 4; }
  void Fill(std::mt19937& rng) {
    for (size_t i = 0; i < bytes(); ++i) bits()[i] = uint8_t(rng());
  }
  void Uniform(uint8_t value) { std::memset(bits(), value, bytes()); }
  bool operator==(Packed& o) { return bytes() == o.bytes() && std::memcmp(bits(), o.bits(), bytes()) == 0; }
};

// A planar 4:2:0 picture with strides wider than its rows (`pad` extra bytes per row).
struct Planar {
  std::vector<uint8_t> y, u, v;
  YUVImage image{};
  Planar(int w, int h, int pad = 3, size_t off = 0) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    image.width = w, image.height = h;
    image.strideY = w + pad, image.strideU = cw + pad, image.strideV = cw + pad + 1;
    y.assign(off + size_t(image.strideY) * h, 0);
    u.assign(off + size_t(image.strideU) * ch, 0);
    v.assign(off + size_t(image.strideV) * ch, 0);
    image.planeY = y.data() + off, image.planeU = u.data() + off, image.planeV = v.data() + off;
  }
  void Fill(std::mt19937& rng) {
    for (auto* p : {&y, &u, &v})
      for (auto& b : *p) b = uint8_t(rng());
  }
  void Uniform(uint8_t value) {
    for (auto* p : {&y, &u, &v}) std::fill(p->begin(), p->end(), value);
  }
  // Samples inside the picture (padding excluded).
  bool SameSamples(const Planar& o) const {
    const int w = image.width, h = image.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const YUVImage &a = image, &b = o.image;
    for (int r = 0; r < h; ++r)
      if (std::memcmp(a.planeY + r * a.strideY, b.planeY + r * b.strideY, w)) return false;
    for (int r = 0; r < ch; ++r)
      if (std::memcmp(a.planeU + r * a.strideU, b.planeU + r * b.strideU, cw) ||
          std::memcmp(a.planeV + r * a.strideV, b.planeV + r * b.strideV, cw))
        return false;
    return true;
  }
};

// The matte's values alone (one byte per pixel), as the resource keeps them beside the matte.
struct Values {
  std::vector<uint8_t> bytes;
  kiv::MatteValues matte;
  explicit Values(Packed& m) : bytes(size_t(m.width) * m.height + 1) {
    kiv::MatteValuesOf(m.bits(), m.pitch(), m.width, m.height, bytes.data() + 1);  // unaligned
    matte = {bytes.data() + 1, m.width};
  }
};

// --- literal transcriptions of the two renderers ----------------------------------------------

void PackedByTheBook(Packed& out, Packed& from, Packed& to, Packed& matte, double pos, double len) {
  std::memcpy(out.bits(), from.bits(), out.bytes());
  const int t = int(pos * 314 / len);
  int table[256];
  for (int k = 0; k < 256; ++k) {
    int v = k - (t - 32);
    v = v < 0 ? 0 : v > 64 ? 64 : v;
    table[k] = (v * 256) / 64;
  }
  for (int r = 0; r < out.height; ++r)
    for (int x = 0; x < out.width; ++x) {
      const size_t i = size_t(r) * out.pitch() + x * 4;
      const int m = matte.bits()[i];
      if (m < t - 32) {
        std::memcpy(out.bits() + i, to.bits() + i, 4);
      } else if (m < t + 32) {
        int w = table[m] > 255 ? 255 : table[m];
        for (int c = 0; c < 4; ++c)
          out.bits()[i + c] = uint8_t(((from.bits()[i + c] * w) >> 8) + ((to.bits()[i + c] * (255 - w)) >> 8));
      }
    }
}

void PlanarByTheBook(Planar& out, Planar& from, Planar& to, Packed& matte, double pos, double len) {
  YUVImage& o = out.image;
  const int t = int(pos * 310 / len);
  for (int y = 0; y < o.height; ++y)
    for (int x = 0; x < o.width; ++x) {
      const int m = matte.bits()[size_t(o.height - 1 - y) * matte.pitch() + 4 * x];
      int f = m < t - 30 ? 0 : m < t + 30 ? ((m - t + 30) * 255) / 60 : 255;
      f = f < 0 ? 0 : f > 255 ? 255 : f;
      const int g = 255 - f;
      // Each record addressed with its own strides (the same as out's for pictures of one geometry).
      const YUVImage &a = from.image, &b = to.image;
      auto mix = [&](BYTE* out, const BYTE* from, const BYTE* to) { *out = BYTE((*to * g) / 255 + (*from * f) / 255); };
      mix(o.planeY + y * o.strideY + x, a.planeY + y * a.strideY + x, b.planeY + y * b.strideY + x);
      if (y % 2 == 0 && x % 2 == 0) {
        const int cy = y / 2, cx = x / 2;
        mix(o.planeU + cy * o.strideU + cx, a.planeU + cy * a.strideU + cx, b.planeU + cy * b.strideU + cx);
        mix(o.planeV + cy * o.strideV + cx, a.planeV + cy * a.strideV + cx, b.planeV + cy * b.strideV + cx);
      }
    }
}

// ---------------------------------------------------------------------------------------------

TEST(MatteThreshold, TruncatesAndRefusesMeaninglessLengths) {
  int32_t t = -1;
  EXPECT_TRUE(kiv::MatteThreshold(0.5, 1.0, 314, &t));
  EXPECT_EQ(t, 157);
  EXPECT_TRUE(kiv::MatteThreshold(1.0, 3.0, 310, &t));
  EXPECT_EQ(t, 103);  // 103.33
  EXPECT_TRUE(kiv::MatteThreshold(-0.01, 1.0, 314, &t));
  EXPECT_EQ(t, -3);  // toward zero
  EXPECT_TRUE(kiv::MatteThreshold(1e300, 1e-300, 314, &t));
  EXPECT_EQ(t, 4096);
  EXPECT_TRUE(kiv::MatteThreshold(-std::numeric_limits<double>::infinity(), 1.0, 314, &t));
  EXPECT_EQ(t, -4096);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double len : {0.0, -0.0, -1.0, nan}) EXPECT_FALSE(kiv::MatteThreshold(1.0, len, 314, &t)) << len;
  EXPECT_FALSE(kiv::MatteThreshold(nan, 1.0, 314, &t));
  EXPECT_FALSE(kiv::MatteThreshold(std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::infinity(), 314, &t));
}

// Uniform pictures: from 200 everywhere (alpha 200 too), to 40 (alpha 40).
TEST(BlendImageByMatte, EndPointsAndTheBand) {
  for (MattePath path : kPaths) {
    SCOPED_TRACE(Name(path));
    Packed from(17, 5), to(17, 5), out(17, 5), matte(17, 5);
    from.Uniform(200), to.Uniform(40);
    auto expectAll = [&](int value, const char* what) {
      for (size_t i = 0; i < out.bytes(); ++i) ASSERT_EQ(out.bits()[i], value) << what << " byte " << i;
    };
    // Matte 0 at position 0: w = 4 * 32 = 128 on every byte, alpha included.
    matte.Uniform(0);
    kiv::BlendImageByMatte(out.bits(), from.bits(), to.bits(), out.pitch(), 17, 5, matte.bits(), matte.pitch(), 0.0, 2.0, path);
    expectAll(((200 * 128) >> 8) + ((40 * 127) >> 8), "matte 0 at 0");
    // The end: t = 314, every pixel (alpha byte included) is the to pixel.
    for (uint8_t m : {0, 128, 255}) {
      matte.Uniform(m);
      kiv::BlendImageByMatte(out.bits(), from.bits(), to.bits(), out.pitch(), 17, 5, matte.bits(), matte.pitch(), 2.0, 2.0, path);
      expectAll(40, "at the end");
    }
    // Matte 255 at the half: t = 157, 255 >= t + 32: the from pixel.
    matte.Uniform(255);
    kiv::BlendImageByMatte(out.bits(), from.bits(), to.bits(), out.pitch(), 17, 5, matte.bits(), matte.pitch(), 1.0, 2.0, path);
    expectAll(200, "matte 255 at 0.5");
    // The band's lower edge (m = t - 32, w = 0) and its last step (m = t + 31, w = 252).
    matte.Uniform(125);
    kiv::BlendImageByMatte(out.bits(), from.bits(), to.bits(), out.pitch(), 17, 5, matte.bits(), matte.pitch(), 1.0, 2.0, path);
    expectAll((40 * 255) >> 8, "w 0");
    matte.Uniform(188);
    kiv::BlendImageByMatte(out.bits(), from.bits(), to.bits(), out.pitch(), 17, 5, matte.bits(), matte.pitch(), 1.0, 2.0, path);
    expectAll(((200 * 252) >> 8) + ((40 * 3) >> 8), "w 252");
    matte.Uniform(124);
    kiv::BlendImageByMatte(out.bits(), from.bits(), to.bits(), out.pitch(), 17, 5, matte.bits(), matte.pitch(), 1.0, 2.0, path);
    expectAll(40, "below the band");
  }
}

// No meaningful threshold: the to picture, never arithmetic on an infinity.
TEST(BlendImageByMatte, LengthOfZeroOrBelowGivesTheToPicture) {
  std::mt19937 rng(5);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (MattePath path : kPaths)
    for (auto [pos, len] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, -1.0}, {1.0, nan}, {nan, 1.0}}) {
      Packed from(9, 3), to(9, 3), out(9, 3), matte(9, 3);
      from.Fill(rng), to.Fill(rng), out.Fill(rng), matte.Fill(rng);
      kiv::BlendImageByMatte(out.bits(), from.bits(), to.bits(), out.pitch(), 9, 3, matte.bits(), matte.pitch(), pos, len, path);
      EXPECT_TRUE(out == to) << Name(path) << " " << pos << "/" << len;
    }
}

TEST(BlendYUVByMatte, EndPointsAndTheBand) {
  for (MattePath path : kPaths) {
    SCOPED_TRACE(Name(path));
    Planar from(17, 5), to(17, 5), out(17, 5);
    Packed matte(17, 5);
    from.Uniform(200), to.Uniform(40);
    auto expectAll = [&](int value, const char* what) {
      const YUVImage& o = out.image;
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 17; ++x) ASSERT_EQ(o.planeY[y * o.strideY + x], value) << what << " " << x << "," << y;
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x) {
          ASSERT_EQ(o.planeU[y * o.strideU + x], value) << what;
          ASSERT_EQ(o.planeV[y * o.strideV + x], value) << what;
        }
    };
    // Matte 0 at position 0: f = (30 * 255) / 60 = 127, g = 128.
    matte.Uniform(0);
    kiv::BlendYUVByMatte(out.image, from.image, to.image, matte.bits(), matte.pitch(), 0.0, 1.0, path);
    expectAll((40 * 128) / 255 + (200 * 127) / 255, "matte 0 at 0");
    for (uint8_t m : {0, 200, 255}) {
      matte.Uniform(m);
      kiv::BlendYUVByMatte(out.image, from.image, to.image, matte.bits(), matte.pitch(), 1.0, 1.0, path);
      expectAll(40, "at the end");
    }
    // Matte 255 at the half: t = 155, 255 >= t + 30: the from picture.
    matte.Uniform(255);
    kiv::BlendYUVByMatte(out.image, from.image, to.image, matte.bits(), matte.pitch(), 0.5, 1.0, path);
    expectAll(200, "matte 255 at 0.5");
    // Inside the band at t = 155: m = 125 gives f = 0 (exactly to: 40 * 255 / 255), m = 184
    // gives (59 * 255) / 60 = 250.
    matte.Uniform(125);
    kiv::BlendYUVByMatte(out.image, from.image, to.image, matte.bits(), matte.pitch(), 0.5, 1.0, path);
    expectAll(40, "f 0");
    matte.Uniform(184);
    kiv::BlendYUVByMatte(out.image, from.image, to.image, matte.bits(), matte.pitch(), 0.5, 1.0, path);
    expectAll((40 * 5) / 255 + (200 * 250) / 255, "f 250");
    // Zero length: the to picture.
    matte.Uniform(255);
    kiv::BlendYUVByMatte(out.image, from.image, to.image, matte.bits(), matte.pitch(), 0.5, 0.0, path);
    expectAll(40, "zero length");
  }
}

// Odd sizes: the last chroma column and row take the weights of the pixel at even x and y, and the
// matte is read bottom row first.
TEST(BlendYUVByMatte, ChromaTakesTheTopLeftLumaOfItsBlock) {
  for (MattePath path : kPaths) {
    Planar from(5, 3), to(5, 3), out(5, 3);
    Packed matte(5, 3);
    from.Uniform(255), to.Uniform(0);
    // Picture row 0 is matte memory row 2. Picture row 2, column 4 is the only from pixel that
    // feeds a chroma sample of the last row and column; its neighbours on the odd column are
    // never consulted for chroma.
    matte.Uniform(0);
    matte.bits()[(0 * 5 + 4) * 4] = 255;  // picture (4, 2)
    matte.bits()[(2 * 5 + 3) * 4] = 255;  // picture (3, 0): odd x, luma only
    kiv::BlendYUVByMatte(out.image, from.image, to.image, matte.bits(), matte.pitch(), 1.0, 2.0, path);
    const YUVImage& o = out.image;
    EXPECT_EQ(o.planeY[2 * o.strideY + 4], 255);
    EXPECT_EQ(o.planeY[0 * o.strideY + 3], 255);
    EXPECT_EQ(o.planeY[0 * o.strideY + 4], 0);
    EXPECT_EQ(o.planeU[1 * o.strideU + 2], 255) << Name(path);
    EXPECT_EQ(o.planeV[1 * o.strideV + 2], 255);
    EXPECT_EQ(o.planeU[0 * o.strideU + 1], 0) << "(3, 0) is not a block's top-left pixel";
    EXPECT_EQ(o.planeU[0 * o.strideU + 2], 0);
  }
}

// Both paths against the literal transcription, at the sizes that exercise every tail, on
// unaligned buffers and at positions across the whole sweep.
TEST(MatteKernels, BothPathsMatchTheTranscriptionOnOddSizesAndUnalignedBuffers) {
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {3, 3}, {17, 5}, {641, 361}};
  std::mt19937 rng(9);
  for (Size s : sizes)
    for (double pos : {0.0, 0.13, 0.5, 0.77, 1.0}) {
      Packed from(s.w, s.h, 1), to(s.w, s.h, 3), matte(s.w, s.h, 2), expected(s.w, s.h);
      from.Fill(rng), to.Fill(rng), matte.Fill(rng);
      PackedByTheBook(expected, from, to, matte, pos, 1.0);
      // Strides of their own in every record: none may be read with another's.
      Planar pf(s.w, s.h, 3, 1), pt(s.w, s.h, 0, 2), pe(s.w, s.h, 7);
      pf.Fill(rng), pt.Fill(rng);
      PlanarByTheBook(pe, pf, pt, matte, pos, 1.0);
      Values values(matte);
      for (MattePath path : kPaths) {
        SCOPED_TRACE(testing::Message() << Name(path) << " " << s.w << "x" << s.h << " at " << pos);
        Packed out(s.w, s.h, 1);
        kiv::BlendImageByMatte(out.bits(), from.bits(), to.bits(), out.pitch(), s.w, s.h, matte.bits(), matte.pitch(), pos, 1.0, path);
        EXPECT_TRUE(out == expected);
        Planar po(s.w, s.h, 7, 3);
        kiv::BlendYUVByMatte(po.image, pf.image, pt.image, matte.bits(), matte.pitch(), pos, 1.0, path);
        EXPECT_TRUE(po.SameSamples(pe));
        // The same from the matte's values.
        Packed outByValues(s.w, s.h, 2);
        kiv::BlendImageByMatte(outByValues.bits(), from.bits(), to.bits(), out.pitch(), s.w, s.h, values.matte, pos, 1.0, path);
        EXPECT_TRUE(outByValues == expected);
        Planar poByValues(s.w, s.h, 5, 1);
        kiv::BlendYUVByMatte(poByValues.image, pf.image, pt.image, values.matte, pos, 1.0, path);
        EXPECT_TRUE(poByValues.SameSamples(pe));
        // Blending in place into the from picture gives the same.
        Packed inPlace = from;
        kiv::BlendImageByMatte(inPlace.bits(), inPlace.bits(), to.bits(), out.pitch(), s.w, s.h, matte.bits(), matte.pitch(), pos, 1.0, path);
        EXPECT_TRUE(inPlace == expected);
      }
    }
}

// Every (value, weight) pair the band can produce, on both paths: the shifts of the packed mix and
// the divisions by 255 of the planar mix in their vector forms.
TEST(MatteKernels, EveryValueAtEveryWeight) {
  // Column x carries value x in from and 255 - x in to; row r carries matte value r, so with t = 32
  // (packed) and t = 30 (planar) rows 0..63 and 0..59 walk the whole band.
  const int w = 256, h = 64;
  Packed from(w, h), to(w, h), matte(w, h), expected(w, h);
  Planar pf(w, h), pt(w, h), pe(w, h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        from.bits()[(r * w + x) * 4 + c] = uint8_t(x);
        to.bits()[(r * w + x) * 4 + c] = uint8_t(255 - x);
      }
      matte.bits()[(r * w + x) * 4] = uint8_t(h - 1 - r);  // planar rows top first: picture row = value
      pf.image.planeY[r * pf.image.strideY + x] = uint8_t(x);
      pt.image.planeY[r * pt.image.strideY + x] = uint8_t(255 - x);
    }
  const double packedPos = 32.0 / 314.0 + 1e-12, planarPos = 30.0 / 310.0 + 1e-12;
  PackedByTheBook(expected, from, to, matte, packedPos, 1.0);
  PlanarByTheBook(pe, pf, pt, matte, planarPos, 1.0);
  Values values(matte);
  for (MattePath path : kPaths) {
    Packed out(w, h), outByValues(w, h);
    kiv::BlendImageByMatte(out.bits(), from.bits(), to.bits(), out.pitch(), w, h, matte.bits(), matte.pitch(), packedPos, 1.0, path);
    EXPECT_TRUE(out == expected) << Name(path);
    kiv::BlendImageByMatte(outByValues.bits(), from.bits(), to.bits(), out.pitch(), w, h, values.matte, packedPos, 1.0, path);
    EXPECT_TRUE(outByValues == expected) << Name(path) << " by values";
    Planar po(w, h), poByValues(w, h);
    kiv::BlendYUVByMatte(po.image, pf.image, pt.image, matte.bits(), matte.pitch(), planarPos, 1.0, path);
    EXPECT_TRUE(po.SameSamples(pe)) << Name(path);
    kiv::BlendYUVByMatte(poByValues.image, pf.image, pt.image, values.matte, planarPos, 1.0, path);
    EXPECT_TRUE(poByValues.SameSamples(pe)) << Name(path) << " by values";
  }
}

TEST(MatteKernels, NothingIsWrittenWithoutPicturesOrSize) {
  Packed a(4, 4), matte(4, 4);
  a.Uniform(7);
  kiv::BlendImageByMatte(a.bits(), nullptr, a.bits(), a.pitch(), 4, 4, matte.bits(), matte.pitch(), 0.5, 1.0);
  kiv::BlendImageByMatte(a.bits(), a.bits(), a.bits(), a.pitch(), 4, 4, nullptr, matte.pitch(), 0.5, 1.0);
  kiv::BlendImageByMatte(a.bits(), a.bits(), a.bits(), a.pitch(), 0, 4, matte.bits(), matte.pitch(), 0.5, 1.0);
  Planar p(4, 4), q(4, 4);
  p.Uniform(7);
  q.image.planeU = nullptr;
  kiv::BlendYUVByMatte(p.image, q.image, p.image, matte.bits(), matte.pitch(), 0.0, 0.0);
  kiv::BlendYUVByMatte(p.image, p.image, p.image, nullptr, matte.pitch(), 0.0, 0.0);
  for (size_t i = 0; i < a.bytes(); ++i) ASSERT_EQ(a.bits()[i], 7);
  for (uint8_t b : p.y) ASSERT_EQ(b, 7);
}

// --- the sweep ----------------------------------------------------------------------------------

using kiv::MatteSweep;

// The continuous sweep the ramp stands for: pixel v covers levels v to v + 1, the band is W levels
// wide (at least one) and centred on T = p (256 + W) - W / 2. Softness 0 is a step at T = 256 p.
double IdealWeight(double p, const MatteSweep& sweep, int m) {
  const int v = sweep.invert ? 255 - m : m;
  if (sweep.softness == 0.0) return v + 0.5 < p * 256.0 ? 255.0 : 0.0;
  const double band = std::max(1.0, sweep.softness * 256.0);
  const double t = p * (256.0 + band) - band / 2;
  return 255.0 * std::clamp((t - v - 0.5) / band + 0.5, 0.0, 1.0);
}

// Literal transcriptions of the sweep renderers: the ramp's weight (floor in double, not a shift),
// then (from * (255 - w) + to * w + 127) / 255 for every byte.
int BookWeight(const kiv::MatteRamp& r, int m) {
  const double w = std::floor(double(r.offset - r.slope * (r.flip ? 255 - m : m)) / 256.0);
  return int(std::clamp(w, 0.0, 255.0));
}
uint8_t BookMix(int from, int to, int w) { return uint8_t((from * (255 - w) + to * w + 127) / 255); }

void PackedSweepByTheBook(Packed& out, Packed& from, Packed& to, Packed& matte, const MatteSweep& sweep, double pos) {
  kiv::MatteRamp r{};
  ASSERT_TRUE(kiv::MatteRampOf(pos, 1.0, sweep, &r));
  for (size_t i = 0; i < out.bytes(); i += 4) {
    const int w = BookWeight(r, matte.bits()[i]);
    for (int c = 0; c < 4; ++c) out.bits()[i + c] = BookMix(from.bits()[i + c], to.bits()[i + c], w);
  }
}

void PlanarSweepByTheBook(Planar& out, Planar& from, Planar& to, Packed& matte, const MatteSweep& sweep, double pos) {
  kiv::MatteRamp r{};
  ASSERT_TRUE(kiv::MatteRampOf(pos, 1.0, sweep, &r));
  YUVImage& o = out.image;
  const YUVImage &a = from.image, &b = to.image;
  for (int y = 0; y < o.height; ++y)
    for (int x = 0; x < o.width; ++x) {
      const int w = BookWeight(r, matte.bits()[size_t(o.height - 1 - y) * matte.pitch() + 4 * x]);
      o.planeY[y * o.strideY + x] = BookMix(a.planeY[y * a.strideY + x], b.planeY[y * b.strideY + x], w);
      if (y % 2 == 0 && x % 2 == 0) {
        const int cy = y / 2, cx = x / 2;
        o.planeU[cy * o.strideU + cx] = BookMix(a.planeU[cy * a.strideU + cx], b.planeU[cy * b.strideU + cx], w);
        o.planeV[cy * o.strideV + cx] = BookMix(a.planeV[cy * a.strideV + cx], b.planeV[cy * b.strideV + cx], w);
      }
    }
}

// The controls the tests sweep with: hard step, narrower than a level, a few bands, the widest.
const MatteSweep kSweeps[] = {{0.0, false}, {0.0, true},  {0.001, false}, {0.25, false},
                              {0.25, true}, {0.6, false}, {1.0, false},   {1.0, true}};

std::string Describe(const MatteSweep& s) {
  return "softness " + std::to_string(s.softness) + (s.invert ? " inverted" : "");
}

TEST(MatteRamp, FollowsTheIdealSweepWithinOneLevelAndMeetsTheEndsExactly) {
  for (const MatteSweep& sweep : kSweeps)
    for (double p : {0.0, 0.004, 0.1, 0.3, 0.5, 0.62, 0.9, 0.996, 1.0}) {
      SCOPED_TRACE(Describe(sweep) + " at " + std::to_string(p));
      kiv::MatteRamp r{};
      ASSERT_TRUE(kiv::MatteRampOf(p * 2.0, 2.0, sweep, &r));
      for (int m = 0; m < 256; ++m) {
        const int w = kiv::RampWeight(r, m);
        ASSERT_EQ(w, BookWeight(r, m)) << m;
        if (p == 0.0) {
          ASSERT_EQ(w, 0) << m;
        }
        if (p == 1.0) {
          ASSERT_EQ(w, 255) << m;
        }
        if (sweep.softness == 0.0) {
          ASSERT_EQ(w, IdealWeight(p, sweep, m)) << m;  // 0 or 255
        }
        ASSERT_LE(std::abs(w - IdealWeight(p, sweep, m)), 1.0) << m;
      }
    }
}

TEST(MatteRamp, ClampsProgressAndSoftnessAndRefusesMeaninglessLengths) {
  auto weights = [](double pos, double len, MatteSweep sweep) {
    kiv::MatteRamp r{};
    EXPECT_TRUE(kiv::MatteRampOf(pos, len, sweep, &r));
    std::vector<int> w;
    for (int m = 0; m < 256; ++m) w.push_back(kiv::RampWeight(r, m));
    return w;
  };
  EXPECT_EQ(weights(-0.5, 1.0, {0.3, false}), weights(0.0, 1.0, {0.3, false}));
  EXPECT_EQ(weights(7.0, 1.0, {0.3, true}), weights(1.0, 1.0, {0.3, true}));
  EXPECT_EQ(weights(0.4, 1.0, {3.0, false}), weights(0.4, 1.0, {1.0, false}));
  EXPECT_EQ(weights(0.4, 1.0, {-1.0, false}), weights(0.4, 1.0, {0.0, false}));
  EXPECT_EQ(weights(0.4, 1.0, {std::nan(""), false}), weights(0.4, 1.0, {0.0, false}));
  kiv::MatteRamp r{};
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (auto [pos, len] : {std::pair{0.5, 0.0}, {0.5, -1.0}, {0.5, nan}, {nan, 1.0}, {inf, inf}})
    EXPECT_FALSE(kiv::MatteRampOf(pos, len, MatteSweep{}, &r)) << pos << "/" << len;
}

// A matte of random values that holds 0 and 255 (and 1 and 254) at its first pixels.
Packed EdgeMatte(int w, int h, std::mt19937& rng) {
  Packed matte(w, h, 1);
  matte.Fill(rng);
  const uint8_t edges[] = {0, 255, 1, 254};
  for (int i = 0; i < 4 && i < w * h; ++i) matte.bits()[4 * i] = edges[i];
  return matte;
}

// Every pixel is the from picture at progress 0 (and before) and the to picture at 1 (and after),
// for every control, on every path and both forms of the matte.
TEST(MatteSweep, EndsAreExactForEveryControlOnBothPictureKinds) {
  std::mt19937 rng(21);
  const int w = 37, h = 9;
  Packed from(w, h, 2), to(w, h, 3), matte = EdgeMatte(w, h, rng);
  from.Fill(rng), to.Fill(rng);
  Planar pf(w, h, 2, 1), pt(w, h, 4, 3);
  pf.Fill(rng), pt.Fill(rng);
  Values values(matte);
  for (const MatteSweep& sweep : kSweeps)
    for (MattePath path : kPaths)
      for (double pos : {-0.25, 0.0, 1.0, 1.5}) {
        SCOPED_TRACE(Describe(sweep) + " " + Name(path) + " at " + std::to_string(pos));
        Packed& end = pos <= 0.0 ? from : to;
        Planar& planarEnd = pos <= 0.0 ? pf : pt;
        Packed out(w, h), outByValues(w, h);
        out.Fill(rng), outByValues.Fill(rng);
        kiv::BlendImageByMatte(out.bits(), from.bits(), to.bits(), out.pitch(), w, h, matte.bits(), matte.pitch(),
                               sweep, pos, 1.0, path);
        EXPECT_TRUE(out == end);
        kiv::BlendImageByMatte(outByValues.bits(), from.bits(), to.bits(), out.pitch(), w, h, values.matte, sweep, pos,
                               1.0, path);
        EXPECT_TRUE(outByValues == end);
        Planar po(w, h, 1), poByValues(w, h, 5);
        po.Fill(rng), poByValues.Fill(rng);
        kiv::BlendYUVByMatte(po.image, pf.image, pt.image, matte.bits(), matte.pitch(), sweep, pos, 1.0, path);
        EXPECT_TRUE(po.SameSamples(planarEnd));
        kiv::BlendYUVByMatte(poByValues.image, pf.image, pt.image, values.matte, sweep, pos, 1.0, path);
        EXPECT_TRUE(poByValues.SameSamples(planarEnd));
      }
}

// Softness 0: every pixel is wholly from or wholly to; at the half exactly the values below 128
// (inverted: above 127) show the to picture. Packed pixels move whole, alpha included.
TEST(MatteSweep, SoftnessZeroIsAHardStep) {
  std::mt19937 rng(4);
  const int w = 64, h = 8;  // the matte runs through all 256 values twice
  Packed from(w, h), to(w, h), matte(w, h);
  from.Fill(rng), to.Fill(rng);
  for (int i = 0; i < w * h; ++i) matte.bits()[4 * i] = uint8_t(i);
  Planar pf(w, h), pt(w, h);
  pf.Fill(rng), pt.Fill(rng);
  for (bool invert : {false, true})
    for (MattePath path : kPaths) {
      SCOPED_TRACE(std::string(Name(path)) + (invert ? " inverted" : ""));
      Packed out(w, h);
      kiv::BlendImageByMatte(out.bits(), from.bits(), to.bits(), out.pitch(), w, h, matte.bits(), matte.pitch(),
                             {0.0, invert}, 0.5, 1.0, path);
      for (int i = 0; i < w * h; ++i) {
        const bool showsTo = invert ? matte.bits()[4 * i] > 127 : matte.bits()[4 * i] < 128;
        ASSERT_EQ(std::memcmp(out.bits() + 4 * i, (showsTo ? to : from).bits() + 4 * i, 4), 0) << i;
      }
      Planar po(w, h);
      kiv::BlendYUVByMatte(po.image, pf.image, pt.image, matte.bits(), matte.pitch(), {0.0, invert}, 0.5, 1.0, path);
      const YUVImage &o = po.image, &a = pf.image, &b = pt.image;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int m = matte.bits()[(size_t(h - 1 - y) * w + x) * 4];
          const bool showsTo = invert ? m > 127 : m < 128;
          ASSERT_EQ(o.planeY[y * o.strideY + x], (showsTo ? b : a).planeY[y * (showsTo ? b : a).strideY + x]);
          if (x % 2 == 0 && y % 2 == 0) {
            const YUVImage& shown = showsTo ? b : a;
            ASSERT_EQ(o.planeU[y / 2 * o.strideU + x / 2], shown.planeU[y / 2 * shown.strideU + x / 2]);
            ASSERT_EQ(o.planeV[y / 2 * o.strideV + x / 2], shown.planeV[y / 2 * shown.strideV + x / 2]);
          }
        }
    }
}

// Mid-sweep frames on every path against the transcription, at the sizes that exercise every tail
// and on unaligned buffers with strides of their own.
TEST(MatteSweep, EveryPathMatchesTheTranscriptionMidSweep) {
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {3, 3}, {17, 5}, {641, 361}};
  std::mt19937 rng(13);
  const MatteSweep sweeps[] = {{0.0, false}, {0.25, true}, {0.6, false}, {1.0, true}};
  for (Size s : sizes) {
    Packed from(s.w, s.h, 1), to(s.w, s.h, 3), matte = EdgeMatte(s.w, s.h, rng);
    from.Fill(rng), to.Fill(rng);
    Planar pf(s.w, s.h, 3, 1), pt(s.w, s.h, 0, 2);
    pf.Fill(rng), pt.Fill(rng);
    Values values(matte);
    for (const MatteSweep& sweep : sweeps)
      for (double pos : {0.13, 0.5, 0.77}) {
        Packed expected(s.w, s.h);
        Planar pe(s.w, s.h, 7);
        PackedSweepByTheBook(expected, from, to, matte, sweep, pos);
        PlanarSweepByTheBook(pe, pf, pt, matte, sweep, pos);
        for (MattePath path : kPaths) {
          SCOPED_TRACE(testing::Message() << Name(path) << " " << s.w << "x" << s.h << " " << Describe(sweep) << " at "
                                          << pos);
          Packed out(s.w, s.h, 1), outByValues(s.w, s.h, 2);
          kiv::BlendImageByMatte(out.bits(), from.bits(), to.bits(), out.pitch(), s.w, s.h, matte.bits(),
                                 matte.pitch(), sweep, pos, 1.0, path);
          EXPECT_TRUE(out == expected);
          kiv::BlendImageByMatte(outByValues.bits(), from.bits(), to.bits(), out.pitch(), s.w, s.h, values.matte,
                                 sweep, pos, 1.0, path);
          EXPECT_TRUE(outByValues == expected);
          Planar po(s.w, s.h, 7, 3), poByValues(s.w, s.h, 5, 1);
          kiv::BlendYUVByMatte(po.image, pf.image, pt.image, matte.bits(), matte.pitch(), sweep, pos, 1.0, path);
          EXPECT_TRUE(po.SameSamples(pe));
          kiv::BlendYUVByMatte(poByValues.image, pf.image, pt.image, values.matte, sweep, pos, 1.0, path);
          EXPECT_TRUE(poByValues.SameSamples(pe));
          // In place into the from picture.
          Packed inPlace = from;
          kiv::BlendImageByMatte(inPlace.bits(), inPlace.bits(), to.bits(), out.pitch(), s.w, s.h, matte.bits(),
                                 matte.pitch(), sweep, pos, 1.0, path);
          EXPECT_TRUE(inPlace == expected);
        }
      }
  }
}

// Every (value, weight) pair of the rounded mix in its vector forms: with the widest band at the
// half, matte rows 0..255 give weights across the whole range, and column x carries x in from and
// 255 - x in to.
TEST(MatteSweep, EveryValueAtEveryWeight) {
  const int w = 256, h = 256;
  const MatteSweep sweep{1.0, false};
  Packed from(w, h), to(w, h), matte(w, h), expected(w, h);
  Planar pf(w, h), pt(w, h), pe(w, h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        from.bits()[(r * w + x) * 4 + c] = uint8_t(x);
        to.bits()[(r * w + x) * 4 + c] = uint8_t(255 - x);
      }
      matte.bits()[(r * w + x) * 4] = uint8_t(r);
      pf.image.planeY[r * pf.image.strideY + x] = uint8_t(x);
      pt.image.planeY[r * pt.image.strideY + x] = uint8_t(255 - x);
    }
  kiv::MatteRamp r{};
  ASSERT_TRUE(kiv::MatteRampOf(0.5, 1.0, sweep, &r));
  std::vector<bool> seen(256);
  for (int m = 0; m < 256; ++m) seen[kiv::RampWeight(r, m)] = true;
  EXPECT_GE(std::count(seen.begin(), seen.end(), true), 200) << "the band covers most weights";
  PackedSweepByTheBook(expected, from, to, matte, sweep, 0.5);
  PlanarSweepByTheBook(pe, pf, pt, matte, sweep, 0.5);
  Values values(matte);
  for (MattePath path : kPaths) {
    Packed out(w, h), outByValues(w, h);
    kiv::BlendImageByMatte(out.bits(), from.bits(), to.bits(), out.pitch(), w, h, matte.bits(), matte.pitch(), sweep,
                           0.5, 1.0, path);
    EXPECT_TRUE(out == expected) << Name(path);
    kiv::BlendImageByMatte(outByValues.bits(), from.bits(), to.bits(), out.pitch(), w, h, values.matte, sweep, 0.5,
                           1.0, path);
    EXPECT_TRUE(outByValues == expected) << Name(path) << " by values";
    Planar po(w, h), poByValues(w, h);
    kiv::BlendYUVByMatte(po.image, pf.image, pt.image, matte.bits(), matte.pitch(), sweep, 0.5, 1.0, path);
    EXPECT_TRUE(po.SameSamples(pe)) << Name(path);
    kiv::BlendYUVByMatte(poByValues.image, pf.image, pt.image, values.matte, sweep, 0.5, 1.0, path);
    EXPECT_TRUE(poByValues.SameSamples(pe)) << Name(path) << " by values";
  }
}

// Planar frames on smooth mattes (a ramp across the row, and one down the picture), where whole
// blocks of values lie on one side of the band, in it, or straddle either edge of it: every path,
// the threshold and sweeps, against the transcriptions.
TEST(MatteKernels, PlanarFramesOnSmoothMattesMatchTheTranscriptions) {
  const int w = 1001, h = 37;
  std::mt19937 rng(29);
  Planar pf(w, h, 3, 1), pt(w, h, 5, 2);
  pf.Fill(rng), pt.Fill(rng);
  for (bool across : {true, false}) {
    Packed matte(w, h, 1);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x)
        matte.bits()[(size_t(r) * w + x) * 4] = uint8_t(across ? x * 255 / (w - 1) : r * 255 / (h - 1));
    Values values(matte);
    for (double pos : {0.05, 0.3, 0.5, 0.93}) {
      Planar threshold(w, h, 7);
      PlanarByTheBook(threshold, pf, pt, matte, pos, 1.0);
      for (MattePath path : kPaths) {
        SCOPED_TRACE(testing::Message() << Name(path) << (across ? " across" : " down") << " at " << pos);
        Planar po(w, h, 4, 3);
        kiv::BlendYUVByMatte(po.image, pf.image, pt.image, values.matte, pos, 1.0, path);
        EXPECT_TRUE(po.SameSamples(threshold));
        for (const MatteSweep& sweep : {MatteSweep{0.1, false}, MatteSweep{0.5, true}, MatteSweep{0.0, true}}) {
          Planar expected(w, h, 7), out(w, h, 2, 1);
          PlanarSweepByTheBook(expected, pf, pt, matte, sweep, pos);
          kiv::BlendYUVByMatte(out.image, pf.image, pt.image, values.matte, sweep, pos, 1.0, path);
          EXPECT_TRUE(out.SameSamples(expected)) << Describe(sweep);
        }
      }
    }
  }
}

}  // namespace

// The blend table against a straightforward evaluation of every formula over all (a, b) pairs,
// plus the edge values and a few hand-computed points.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "BlendModes.h"

namespace {

// Works out each blend result twice and compares the two: At reads the byte stored in
// BlendTable(), while Expected evaluates the mode's formula for layer value a and base value b.
// Expected leans on ToByte for float results and on Root for the square root in mode 10. The other
// tests pin chosen points to literal numbers, so an error shared by Expected and the table would
// still show there. ProductTable() is checked by itself at the end. No test changes shared state,
// so they can run in any order.
constexpr size_t kRegion = 65536;

// The table is one flat array: mode picks a block of 65536, a a row of 256, b the entry. At(2,
// 128, 128) reads index 131072 + 32768 + 128 = 163968. Nothing checks the range, so callers keep
// mode in 0..20 and a and b in 0..255.
int At(int mode, int a, int b) { return BlendTable()[size_t(mode) * kRegion + size_t(a) * 256 + size_t(b)]; }

// Float result to byte, written out step by step: clamp (no number counts as below 0), then
// optionally + 0.5, then truncate.
template <class Real>
int ToByte(Real x, bool nearest) {
  // NaN fails every ordered comparison, so x < 0 alone would let it through to the int conversion.
  if (std::isnan(x) || x < 0) x = 0;
  if (x > 255) x = 255;
  if (nearest) x += Real(0.5);
  return int(std::trunc(x));
}

// Estimates 1 / sqrt(t) from the float's bit pattern, sharpens it with two Newton steps and
// returns the reciprocal. The products stay in separate steps because float rounding depends on
// their order. For t = 0 the estimate stays large but finite, so the result is a tiny positive
// number, not a division by zero.
float Root(float t) {
  uint32_t bits;
  std::memcpy(&bits, &t, 4);
  uint32_t guess = 0x5F3759DFu - (bits >> 1);
  float y;
  std::memcpy(&y, &guess, 4);
  float half = t * 0.5f;
  float product = y * half;
  product = product * y;
  y = y * (1.5f - product);
  product = y * half;
  product = product * y;
  y = (1.5f - product) * y;
  return 1.0f / y;
}

// -1: no operation.
int Expected(int mode, int a, int b) {
  switch (mode) {
    case 1: return a < b ? a : b;
    // Divides by 256, not 255, so white on white gives 65025 / 256 = 254.
    case 2: return (a * b) / 256;
    case 3: {
      if (a == 0) return 0;
      float q = float((255 - a) * (255 - b)) / float(a);
      return ToByte(float(b) - q, true);
    }
    case 4: return a + b > 255 ? a + b - 255 : 0;
    case 6: {
      float q = float((255 - a) * (255 - b)) / 255.0f;
      return ToByte(255.0f - q, true);
    }
    case 7: {
      // Returns early because 255 - a is the divisor below.
      if (a == 255) return 255;
      int v = b + (a * b) / (255 - a);
      return v > 255 ? 255 : v;
    }
    case 8: return a + b > 255 ? 255 : a + b;
    case 9:
      if (b < 128) return ToByte(float(2 * a * b) / 255.0f, true);
      return ToByte(255.0f - float(2 * (255 - a) * (255 - b)) / 255.0f, true);
    case 10: {
      float linear;
      float curve;
      if (a < 128) {
        // The product peaks at 255 * 255 * 255 = 16581375, below 2^24, so a float holds it
        // exactly.
        curve = float((255 - 2 * a) * b * b) / 65025.0f;
        linear = float(a * b) * (1.0f / 128.0f);
      } else {
        curve = Root(float(b) / 255.0f) * float(2 * a - 255);
        linear = float((255 - a) * b) * (1.0f / 128.0f);
      }
      return ToByte(curve + linear, true);
    }
    case 11:
      if (a < 128) return (2 * a * b) / 255;
      return 255 - (2 * (255 - a) * (255 - b)) / 255;
    case 12:
      if (a < 128) {
        // Zero when a is 0: the quotient is then infinite, or NaN for b = 255, and ToByte turns
        // both outcomes into 0. In the upper half a = 255 divides by zero likewise, giving 255 for
        // b > 0 and 0 for b = 0.
        double denominator = double(2.0f * float(a));
        double q = double((255 - 2 * a) * (255 - b)) / denominator;
        return ToByte(double(b) - q, false);
      } else {
        float q = float((2 * a - 255) * b) / float(2 * (255 - a));
        return ToByte(float(b) + q, false);
      }
    case 13: {
      int v = 2 * a + b - 255;
      return v < 0 ? 0 : v > 255 ? 255 : v;
    }
    case 14: {
      int low = b < 2 * a ? b : 2 * a;
      return 2 * a - 255 > low ? 2 * a - 255 : low;
    }
    case 15: {
      if (b == 0) return 0;
      int v;
      if (b < 128) {
        // The numerator is never positive, so v cannot pass 255 and only the lower bound needs a
        // clamp; integer division truncates toward zero.
        v = 255 + ((a - 255) * 256) / (2 * b);
        if (v < 0) v = 0;
      } else {
        v = (a * 256) / (511 - 2 * b);
        if (v > 255) v = 255;
      }
      return v >= 128 ? 255 : 0;
    }
    case 16: return std::abs(a - b);
    case 17: {
      float q = float(2 * a * b) / 255.0f;
      float x = float(a + b) - q;
      // The half is added here, before the clamp, so ToByte is told not to add it again.
      return ToByte(x + 0.5f, false);
    }
    case 18: return a > b ? a : b;
    default: return -1;
  }
}

TEST(BlendTable, EveryModeMatchesItsFormulaOverAllPairs) {
  for (int mode = 1; mode <= 20; ++mode) {
    int mismatches = 0;
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) {
        int expected = Expected(mode, a, b);
        if (expected < 0) expected = a;  // no operation: the layer value
        // Counts every mismatch but prints only the first three of a mode, so a broken formula
        // does not flood the log.
        if (At(mode, a, b) != expected && ++mismatches <= 3)
          ADD_FAILURE() << "mode " << mode << " a=" << a << " b=" << b << ": " << At(mode, a, b) << " != " << expected;
      }
    EXPECT_EQ(mismatches, 0) << "mode " << mode << " (" << kiv::BlendModeName(mode) << ")";
  }
}

TEST(BlendTable, RegionZeroIsEmptyAndModesWithoutOperationAreNamedNone) {
  for (size_t i = 0; i < kRegion; ++i) ASSERT_EQ(BlendTable()[i], 0) << i;
  for (int mode : {5, 19, 20}) EXPECT_STREQ(kiv::BlendModeName(mode), "none");
  EXPECT_STREQ(kiv::BlendModeName(10), "soft light");
  EXPECT_EQ(kiv::BlendModeName(0), nullptr);
  EXPECT_EQ(kiv::BlendModeName(21), nullptr);
}

TEST(BlendTable, EdgeValues) {
  EXPECT_EQ(At(2, 255, 255), 254);
  EXPECT_EQ(At(2, 128, 128), 64);
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(At(7, 0, b), b);
    EXPECT_EQ(At(7, 255, b), 255);
  }
  // Vivid light at its divisions by zero.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(At(12, 0, b), 0) << b;
  EXPECT_EQ(At(12, 0, 255), 0);
  EXPECT_EQ(At(12, 255, 0), 0);
  for (int b = 1; b < 256; ++b) EXPECT_EQ(At(12, 255, b), 255) << b;
  for (int a = 0; a < 256; ++a) {
    EXPECT_EQ(At(15, a, 0), 0);
    // The divisor is 511 - 510 = 1 here, so v is a * 256 and any a above 0 saturates.
    EXPECT_EQ(At(15, a, 255), a == 0 ? 0 : 255) << a;
  }
  EXPECT_EQ(At(17, 255, 255), 0);
  // 256 - 32768 / 255 + 0.5 = 127.998, truncated.
  EXPECT_EQ(At(17, 128, 128), 127);
  // Pin light always lands within 0..255 without a clamp.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) ASSERT_EQ(At(14, a, b), std::max(2 * a - 255, std::min(b, 2 * a)));
}

// Points worked out by hand from the formulas.
TEST(BlendTable, HandComputedPoints) {
  struct Point {
    int mode, a, b, value;
  } points[] = {
      {3, 128, 128, 2},     // 128 - 127 * 127 / 128 = 1.99, nearest
      {3, 200, 100, 57},    // 100 - 55 * 155 / 200 = 57.375
      {6, 100, 100, 161},   // 255 - 155 * 155 / 255 = 160.78
      {9, 100, 100, 78},    // 2 * 100 * 100 / 255 = 78.43
      {9, 100, 200, 188},   // 255 - 2 * 155 * 55 / 255 = 188.14
      {10, 64, 100, 70},    // 127 * 100 * 100 / 65025 + 64 * 100 / 128 = 19.53 + 50
      {10, 255, 64, 128},   // sqrt(64 / 255) * 255 = 127.75
      {11, 200, 100, 189},  // 255 - (2 * 55 * 155) div 255 = 255 - 66
      {12, 200, 100, 231},  // 100 + 145 * 100 / 110 = 231.8, truncated
      {12, 64, 100, 0},     // 100 - 127 * 155 / 128 < 0
      {12, 100, 200, 184},  // 200 - 55 * 55 / 200 = 184.875, truncated
      {15, 100, 100, 0},    // 255 + (-155 * 256) div 200 = 57
      {15, 200, 100, 255},  // 255 + (-55 * 256) div 200 = 185
      {17, 100, 200, 143},  // 300 - 40000 / 255 + 0.5 = 143.64
  };
  for (const Point& p : points) EXPECT_EQ(At(p.mode, p.a, p.b), p.value) << p.mode << " " << p.a << "," << p.b;
}

// Soft light's upper half uses the approximate root: within one step of an exact root, and the
// approximation itself within 1e-5 of sqrt.
TEST(BlendTable, SoftLightRootIsCloseToTheTrueRoot) {
  for (int b = 1; b < 256; ++b) {
    float t = float(b) / 255.0f;
    EXPECT_NEAR(Root(t), std::sqrt(t), 1e-5f) << b;
  }
  for (int a = 128; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      double exact = std::sqrt(b / 255.0) * (2 * a - 255) + (255 - a) * b / 128.0;
      exact = std::min(255.0, std::max(0.0, exact));
      // A tolerance of 1 covers rounding to the nearest byte, at most 0.5, plus the root's error
      // scaled by up to 255.
      ASSERT_NEAR(At(10, a, b), exact, 1.0) << a << "," << b;
    }
}

TEST(ProductTable, IsFlooredProduct) {
  // Divides by 255, unlike blend mode 2, so 255 * 255 gives 255 here.
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) ASSERT_EQ(ProductTable()[i * 256 + j], (i * j) / 255) << i << "," << j;
}

}  // namespace

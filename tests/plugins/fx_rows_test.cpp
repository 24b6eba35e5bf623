// The plug-ins' row kernels on both of their builds (baseline and, where the processor has it,
// AVX2) against their plain definitions, at sizes that leave every tail, on unaligned buffers; and
// the swirl's sampling span on both builds against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fx_common.h"
#include "swirl_kernels.h"

namespace {

using kivfx::Isa;

constexpr Isa kIsas[] = {Isa::Baseline, Isa::Best};
constexpr size_t kSizes[] = {1, 3, 17, 641, 4099};

std::vector<uint8_t> Random(size_t n, std::mt19937& rng) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

uint8_t Mix(int a, int b, int w) { return uint8_t((a * (256 - w) + b * w + 128) >> 8); }

TEST(FxRows, EveryBlendKernelOnBothBuildsMatchesItsDefinition) {
  std::mt19937 rng(5);
  for (size_t n : kSizes) {
    // One byte in: the rows start unaligned.
    const auto a = Random(n + 1, rng), b = Random(n + 1, rng), noise = Random(n + 1, rng);
    for (int w : {1, 77, 128, 255}) {
      std::vector<uint8_t> row(n), toValue(n);
      for (size_t i = 0; i < n; ++i) row[i] = Mix(a[1 + i], b[1 + i], w), toValue[i] = Mix(a[1 + i], 235, w);
      for (Isa isa : kIsas) {
        SCOPED_TRACE(testing::Message() << n << " bytes, weight " << w << ", isa " << int(isa));
        std::vector<uint8_t> out(n + 1, 0);
        kivfx::BlendRow(out.data() + 1, a.data() + 1, b.data() + 1, n, w, isa);
        EXPECT_TRUE(std::equal(row.begin(), row.end(), out.begin() + 1));
        kivfx::BlendRowToValue(out.data() + 1, a.data() + 1, n, w, 235, isa);
        EXPECT_TRUE(std::equal(toValue.begin(), toValue.end(), out.begin() + 1));
      }
    }
    for (int t8 : {0, 300, 1100, 2296}) {
      std::vector<uint8_t> expected(n);
      for (size_t i = 0; i < n; ++i) expected[i] = Mix(a[1 + i], b[1 + i], std::clamp(t8 - 8 * noise[1 + i], 0, 256));
      for (Isa isa : kIsas) {
        std::vector<uint8_t> out(n + 1, 0);
        kivfx::BlendRowByNoise(out.data() + 1, a.data() + 1, b.data() + 1, noise.data() + 1, n, t8, isa);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 1)) << n << " at " << t8;
      }
    }
    // Ramps rising, falling and leaving 0..256 at both ends.
    const size_t pixels = n / 4;
    for (auto [v0, dv] : {std::pair{-(40 << 16), 3 << 16}, std::pair{300 << 16, -(1 << 15)}, std::pair{0, 91}}) {
      std::vector<uint8_t> expected(4 * pixels);
      for (size_t i = 0; i < 4 * pixels; ++i)
        expected[i] = Mix(a[1 + i], b[1 + i], std::clamp((v0 + int32_t(i / 4) * dv) >> 16, 0, 256));
      for (Isa isa : kIsas) {
        std::vector<uint8_t> out(4 * pixels + 1, 0);
        kivfx::BlendPixelsByRamp(out.data() + 1, a.data() + 1, b.data() + 1, pixels, v0, dv, isa);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 1)) << pixels << " pixels";
      }
    }
  }
}

// Planes of one stride, as the 4:4:4 working copies have them; exact-size blocks.
struct Planes444 {
  std::vector<uint8_t> data[3];
  kivfx::Plane planes[3];
  Planes444(int w, int h, std::mt19937& rng) {
    for (int k = 0; k < 3; ++k) {
      data[k] = Random(size_t(w) * h, rng);
      planes[k] = {data[k].data(), w, w, h};
    }
  }
};

TEST(FxRows, SwirlSpanIsTheSameOnBothBuilds) {
  std::mt19937 rng(8);
  for (auto [w, h] : {std::pair{641, 361}, std::pair{1, 7}, std::pair{9, 1}, std::pair{130, 66}}) {
    Planes444 a(w, h, rng), b(w, h, rng), base(w, h, rng), best(w, h, rng);
    best = base;
    for (int k = 0; k < 3; ++k) best.planes[k].data = best.data[k].data();
    const double radius = 0.5 * std::hypot(w, h) + 1.0;
    for (float twist : {0.3f, 4.7f, 9.4f}) {
      const kivfx::swirl::Mapping m{float(w / 2.0), float(h / 2.0), float(1.0 / (radius * radius)), twist, 0.75f, radius};
      for (int y = 0; y < h; y += std::max(1, h / 9))
        for (int x = 0; x < w; x += kivfx::swirl::kChunk) {
          const int n = std::min(kivfx::swirl::kChunk, w - x);
          kivfx::swirl::SwirlSpan(m, base.planes, a.planes, b.planes, x, y, n, 100, Isa::Baseline);
          kivfx::swirl::SwirlSpan(m, best.planes, a.planes, b.planes, x, y, n, 100, Isa::Best);
        }
      for (int k = 0; k < 3; ++k) ASSERT_EQ(base.data[k], best.data[k]) << w << "x" << h << " twist " << twist;
    }
  }
}

// Planes as a caller may hand them: rows `stride` bytes apart and each buffer ending at the plane's
// last pixel (nothing after the last row), so that a read past it shows under the sanitizers.
struct StridedPlanes {
  std::vector<uint8_t> data[3];
  kivfx::Plane planes[3];
  StridedPlanes(int w, int h, ptrdiff_t stride, std::mt19937& rng) {
    for (int k = 0; k < 3; ++k) {
      data[k] = Random(size_t(stride) * (h - 1) + w, rng);
      planes[k] = {data[k].data(), stride, w, h};
    }
  }
};

// The AVX2 span reads four bytes at each tap, and only where every such load of the chunk lies
// inside both pictures; taps at the last column and row, odd widths, spans that end off the
// eight-tap step and pictures of different strides all have to give the plain span's bytes.
TEST(FxRows, SwirlSpanAvx2MatchesThePlainSpanOnPlanesEndingAtTheLastPixel) {
  if (!kivfx::HasAvx2()) GTEST_SKIP() << "the processor has no AVX2";
  struct Case {
    int w, h;
    ptrdiff_t strideA, strideB;
  };
  constexpr Case kCases[] = {{2, 11, 3, 2}, {5, 3, 7, 5}, {9, 9, 9, 16},
                             {13, 2, 29, 13}, {63, 17, 64, 71}, {131, 33, 131, 133}};
  std::mt19937 rng(21);
  for (const Case& c : kCases) {
    StridedPlanes a(c.w, c.h, c.strideA, rng), b(c.w, c.h, c.strideB, rng);
    const double radius = 0.5 * std::hypot(c.w, c.h) + 1.0;
    // Unturned, slightly turned, pulled in and pushed out (clamped onto the last column and row).
    for (auto [twist, scale] :
         {std::pair{0.0f, 1.0f}, std::pair{0.2f, 1.0f}, std::pair{3.1f, 0.75f}, std::pair{7.9f, 1.3f}}) {
      const kivfx::swirl::Mapping m{float(c.w / 2.0), float(c.h / 2.0), float(1.0 / (radius * radius)), twist, scale,
                                    radius};
      // Spans of a whole chunk and of 11 columns (tails of 3 after the eight-tap step, and shorter).
      for (int step : {kivfx::swirl::kChunk, 11}) {
        StridedPlanes plain(c.w, c.h, c.w, rng), avx2(c.w, c.h, c.w, rng);
        for (int y = 0; y < c.h; ++y)
          for (int x = 0; x < c.w; x += step) {
            const int n = std::min(step, c.w - x);
            kivfx::swirl::SwirlSpan(m, plain.planes, a.planes, b.planes, x, y, n, 77, Isa::Baseline);
            kivfx::swirl::SwirlSpan(m, avx2.planes, a.planes, b.planes, x, y, n, 77, Isa::Best);
          }
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(plain.data[k], avx2.data[k]) << c.w << "x" << c.h << " twist " << twist << " step " << step;
      }
    }
  }
}

}  // namespace

namespace {

// Whole frames: the mirrored pairs of rows (each pair's angles worked out once) and the AVX2
// loads against the plain frame, row by row on the baseline build. Odd and even sizes (an odd
// height has a middle row of its own), pictures one pixel wide or high, rows wider than the
// picture and of different strides per picture, the mapping's ends and its middle.
TEST(FxRows, SwirlFramesEqualThePlainFrame) {
  struct Case {
    int w, h;
    ptrdiff_t strideA, strideB, strideOut;
  };
  constexpr Case kCases[] = {{1, 1, 1, 1, 1},     {1, 6, 3, 1, 2},      {7, 1, 7, 9, 8},      {2, 3, 2, 2, 2},
                             {67, 33, 67, 80, 67}, {130, 66, 130, 130, 131}, {211, 97, 224, 213, 211}};
  using kivfx::swirl::Mapping;
  std::mt19937 rng(34);
  for (const Case& c : kCases) {
    StridedPlanes a(c.w, c.h, c.strideA, rng), b(c.w, c.h, c.strideB, rng);
    for (Mapping (*shape)(int, int, double) : {kivfx::swirl::SwirlMapping, kivfx::swirl::ZoomSwirlMapping})
      for (double p : {0.0, 0.02, 0.3, 0.5, 0.81, 1.0}) {
        const Mapping m = shape(c.w, c.h, p);
        const int w = kivfx::WeightOf(p);
        StridedPlanes plain(c.w, c.h, c.strideOut, rng);
        kivfx::swirl::DrawFramePlain(m, plain.planes, a.planes, b.planes, w);
        for (Isa isa : kIsas) {
          StridedPlanes fast(c.w, c.h, c.strideOut, rng);
          kivfx::swirl::DrawFrame(m, fast.planes, a.planes, b.planes, w, isa);
          for (int k = 0; k < 3; ++k)
            for (int y = 0; y < c.h; ++y)
              ASSERT_TRUE(std::equal(plain.planes[k].Row(y), plain.planes[k].Row(y) + c.w, fast.planes[k].Row(y)))
                  << c.w << "x" << c.h << (shape == kivfx::swirl::SwirlMapping ? " swirl" : " zoom swirl") << " at " << p
                  << " isa " << int(isa) << " plane " << k << " row " << y;
        }
      }
  }
}

}  // namespace

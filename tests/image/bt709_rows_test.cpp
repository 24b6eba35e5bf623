// YUVToImage2's BT.709 rows: the AVX2 build against the baseline build on odd widths and
// unaligned rows, and both against the limited-range formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "image_bt709.h"

namespace {

using kiv::image::Bt709Path;

// The conversion in doubles: R = 255/219 (Y - 16) + 2 (1 - Kr) 255/224 (Cr - 128), and so on.
int Expected(int y, int cb, int cr, int channel) {
  const double kr = 0.2126, kb = 0.0722, l = 255.0 / 219.0 * (y - 16), c = 255.0 / 224.0;
  const double r = l + 2 * (1 - kr) * c * (cr - 128);
  const double b = l + 2 * (1 - kb) * c * (cb - 128);
  const double g = l - 2 * (1 - kb) * kb / (1 - kr - kb) * c * (cb - 128) - 2 * (1 - kr) * kr / (1 - kr - kb) * c * (cr - 128);
  const double v = channel == 0 ? b : channel == 1 ? g : r;
  return static_cast<int>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

TEST(Bt709Rows, FastRowsEqualTheReferenceAndTheFormula) {
  auto terms = std::make_unique<kiv::image::Bt709Terms>();
  std::mt19937 rng(7);
  for (int width : {1, 3, 17, 31, 32, 33, 641, 1920}) {
    const int chroma = (width + 1) / 2;
    std::vector<uint8_t> in(size_t(width) + 2 * size_t(chroma) + 1);
    for (auto& b : in) b = uint8_t(rng());
    const uint8_t* y = in.data() + 1;  // unaligned
    const uint8_t* u = y + width;
    const uint8_t* v = u + chroma;
    std::vector<uint8_t> out[2];
    for (int k = 0; k < 2; ++k) {
      out[k].assign(4 * size_t(width) + 1, 0);
      kiv::image::Bt709Row(y, u, v, out[k].data() + 1, width, *terms, k == 0 ? Bt709Path::Reference : Bt709Path::Fast);
    }
    ASSERT_EQ(out[0], out[1]) << width;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = out[0].data() + 1 + 4 * x;
      for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(p[channel], Expected(y[x], u[x / 2], v[x / 2], channel), 1) << width << " " << x;
      EXPECT_EQ(p[3], 255);
    }
  }
}

// Every luma value with every chroma pair, each pair under 256 luma values in rows of the
// largest width (so the vector rows' tails and bodies both see them).
TEST(Bt709Rows, FastRowsEqualTheReferenceForEveryInput) {
  auto terms = std::make_unique<kiv::image::Bt709Terms>();
  constexpr int kWidth = 16384, kChroma = kWidth / 2, kCbPerRow = kChroma / 128;
  std::vector<uint8_t> y(kWidth), u(kChroma), v(kChroma), reference(4 * size_t(kWidth)), fast(4 * size_t(kWidth));
  for (int x = 0; x < kWidth; ++x) y[x] = uint8_t(x % 256);
  for (int cr = 0; cr < 256; ++cr)
    for (int firstCb = 0; firstCb < 256; firstCb += kCbPerRow) {
      for (int c = 0; c < kChroma; ++c) {
        u[c] = uint8_t(firstCb + c / 128);
        v[c] = uint8_t(cr);
      }
      kiv::image::Bt709Row(y.data(), u.data(), v.data(), reference.data(), kWidth, *terms, Bt709Path::Reference);
      kiv::image::Bt709Row(y.data(), u.data(), v.data(), fast.data(), kWidth, *terms, Bt709Path::Fast);
      ASSERT_EQ(reference, fast) << "cr " << cr << ", cb from " << firstCb;
    }
}

// Each channel moves one way only as each plane's value grows (blue and red up with luma and
// their chroma, green up with luma and down with both chroma), over every input: the planar merge
// strips bound a strip's luma sums by converting the corners of its planes' ranges alone.
TEST(Bt709Rows, EachChannelFollowsEachPlaneOneWay) {
  auto terms = std::make_unique<kiv::image::Bt709Terms>();
  // Rows of the largest width: every luma under 64 Cb values each; four rows make a Cr's table.
  constexpr int kWidth = 16384, kChroma = kWidth / 2, kCbPerRow = kWidth / 256;
  std::vector<uint8_t> y(kWidth), u(kChroma), v(kChroma), table(4 * size_t(256 * 256)), previous;
  for (int x = 0; x < kWidth; ++x) y[x] = uint8_t(x % 256);
  // The sign of each channel's step (blue, green, red) along luma, Cb and Cr.
  constexpr int kStep[3][3] = {{1, 1, 0}, {1, -1, -1}, {1, 0, 1}};
  auto follows = [&](const uint8_t* before, const uint8_t* after, int plane) {
    for (int channel = 0; channel < 3; ++channel) {
      const int step = int(after[channel]) - int(before[channel]);
      if (kStep[channel][plane] == 0 ? step != 0 : step * kStep[channel][plane] < 0) return false;
    }
    return true;
  };
  for (int cr = 0; cr < 256; ++cr) {
    std::fill(v.begin(), v.end(), uint8_t(cr));
    for (int firstCb = 0; firstCb < 256; firstCb += kCbPerRow) {
      for (int c = 0; c < kChroma; ++c) u[c] = uint8_t(firstCb + c / 128);
      kiv::image::Bt709Row(y.data(), u.data(), v.data(), &table[4 * size_t(firstCb) * 256], kWidth, *terms,
                           Bt709Path::Reference);
    }
    for (int cb = 0; cb < 256; ++cb)
      for (int luma = 0; luma < 256; ++luma) {
        const size_t at = 4 * (size_t(cb) * 256 + luma);
        const bool ok = (luma == 0 || follows(&table[at - 4], &table[at], 0)) &&
                        (cb == 0 || follows(&table[at - 4 * 256], &table[at], 1)) &&
                        (cr == 0 || follows(&previous[at], &table[at], 2));
        ASSERT_TRUE(ok) << "luma " << luma << " cb " << cb << " cr " << cr;
      }
    previous = table;
  }
}

TEST(Bt709Rows, RangeEndsAreBlackAndWhite) {
  auto terms = std::make_unique<kiv::image::Bt709Terms>();
  const uint8_t y[2] = {16, 235}, u[1] = {128}, v[1] = {128};
  for (Bt709Path path : {Bt709Path::Reference, Bt709Path::Fast}) {
    uint8_t out[8];
    kiv::image::Bt709Row(y, u, v, out, 2, *terms, path);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
  }
}

}  // namespace

// The vector forms of the luma-key rows: four pixels at a time on SSE2, eight on AVX2, the tail of
// a row handed to the plain rows of MergeKeyRows.h, which stay the definition.
//
// The luma sum of a pixel in its 32-bit lane: the bytes blue and red (and green and alpha) as
// 16-bit halves, multiplied and added pairwise (madd) by 11, 30 and 59, 0.
#include "MergeKeyRows.h"

#include <cstdint>

#include "simd/simd.h"

namespace merge_keys {
namespace {

#if defined(__SSE2__)
// Blue 20, green 50 and red 100 give 220 + 3000 from the blue and red halves and 2950 from green,
// 6170 in all, as LumaSum does. White gives 25500, the largest sum, so signed 32-bit compares are
// enough.
inline __m128i LumaSums(__m128i m) {
  const __m128i low = _mm_set1_epi32(0x00FF00FF);
  // The shift brings green into the low half of the lane and alpha into the high half, where the
  // factor 0 drops it.
  const __m128i blueRed = _mm_and_si128(m, low), greenAlpha = _mm_and_si128(_mm_srli_epi32(m, 8), low);
  return _mm_add_epi32(_mm_madd_epi16(blueRed, _mm_set1_epi32(11 | (30 << 16))),
                       _mm_madd_epi16(greenAlpha, _mm_set1_epi32(59)));
}

// choose(mask, a, b): a where the mask is set, else b.
inline __m128i Choose(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Each group of four is loaded in full before it is stored, so out may be the very same row as one
// of the inputs.
void LumaKeyRow_SSE2(BYTE* out, const BYTE* merge, const BYTE* from, const BYTE* to, int32_t width) {
  using kiv::simd::Load, kiv::simd::Store;
  // SSE2 has no greater-or-equal compare for integers, so sum >= kBrightSum is tested as sum >
  // kBrightSum - 1.
  const __m128i dark = _mm_set1_epi32(kDarkSum), bright = _mm_set1_epi32(kBrightSum - 1);
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const size_t at = static_cast<size_t>(x) * 4;
    const __m128i m = Load(merge + at), sum = LumaSums(m);
    const __m128i keyed = Choose(_mm_cmpgt_epi32(sum, bright), Load(to + at), m);
    Store(out + at, Choose(_mm_cmplt_epi32(sum, dark), Load(from + at), keyed));
  }
  // The last 0 to 3 pixels; x counts pixels and the pointers count bytes, hence the factor 4.
  LumaKeyRow(out + 4 * x, merge + 4 * x, from + 4 * x, to + 4 * x, width - x);
}

void LumaMatteRow_SSE2(BYTE* out, const BYTE* merge, const BYTE* from, const BYTE* to, int32_t width) {
  using kiv::simd::Load, kiv::simd::Store;
  const __m128i dark = _mm_set1_epi32(kDarkSum);
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const size_t at = static_cast<size_t>(x) * 4;
    // No bright threshold here: a sum of exactly kDarkSum already shows to.
    Store(out + at, Choose(_mm_cmplt_epi32(LumaSums(Load(merge + at)), dark), Load(from + at), Load(to + at)));
  }
  LumaMatteRow(out + 4 * x, merge + 4 * x, from + 4 * x, to + 4 * x, width - x);
}
#endif

#if defined(KIV_SIMD_AVX2)
#define KIV_AVX2 KIV_TARGET_AVX2
KIV_AVX2 inline __m256i LumaSums256(__m256i m) {
  const __m256i low = _mm256_set1_epi32(0x00FF00FF);
  const __m256i blueRed = _mm256_and_si256(m, low), greenAlpha = _mm256_and_si256(_mm256_srli_epi32(m, 8), low);
  return _mm256_add_epi32(_mm256_madd_epi16(blueRed, _mm256_set1_epi32(11 | (30 << 16))),
                          _mm256_madd_epi16(greenAlpha, _mm256_set1_epi32(59)));
}

KIV_AVX2 void LumaKeyRow_AVX2(BYTE* out, const BYTE* merge, const BYTE* from, const BYTE* to, int32_t width) {
  using kiv::simd::Load256, kiv::simd::Store256;
  const __m256i dark = _mm256_set1_epi32(kDarkSum), bright = _mm256_set1_epi32(kBrightSum - 1);
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const size_t at = static_cast<size_t>(x) * 4;
    const __m256i m = Load256(merge + at), sum = LumaSums256(m);
    // blendv takes its third argument as the mask and picks the second operand where it is set, so
    // the operands stand in the opposite order to Choose.
    const __m256i keyed = _mm256_blendv_epi8(m, Load256(to + at), _mm256_cmpgt_epi32(sum, bright));
    // AVX2 has no less-than intrinsic for integers; dark > sum, with the operands swapped, is the
    // same test.
    Store256(out + at, _mm256_blendv_epi8(keyed, Load256(from + at), _mm256_cmpgt_epi32(dark, sum)));
  }
  LumaKeyRow(out + 4 * x, merge + 4 * x, from + 4 * x, to + 4 * x, width - x);
}

KIV_AVX2 void LumaMatteRow_AVX2(BYTE* out, const BYTE* merge, const BYTE* from, const BYTE* to, int32_t width) {
  using kiv::simd::Load256, kiv::simd::Store256;
  const __m256i dark = _mm256_set1_epi32(kDarkSum);
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const size_t at = static_cast<size_t>(x) * 4;
    const __m256i sum = LumaSums256(Load256(merge + at));
    Store256(out + at, _mm256_blendv_epi8(Load256(to + at), Load256(from + at), _mm256_cmpgt_epi32(dark, sum)));
  }
  // Up to 7 pixels are left, and they go straight to the plain row, not through the SSE2 one.
  LumaMatteRow(out + 4 * x, merge + 4 * x, from + 4 * x, to + 4 * x, width - x);
}
#undef KIV_AVX2
#endif

}  // namespace

// Works in place: only the fourth byte of each pixel changes. Sixteen alpha bytes serve 64 bytes
// of pixels, which makes four stores per step.
void AlphaIntoRow(BYTE* pixels, const BYTE* alpha, int32_t width) {
  int32_t x = 0;
#if defined(__SSE2__)
  using kiv::simd::Load, kiv::simd::Store;
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF), zero = _mm_setzero_si128();
  for (; x + 16 <= width; x += 16) {
    const __m128i a = Load(alpha + x);
    // Each alpha byte into the top byte of its pixel's 32-bit lane.
    const __m128i words[2] = {_mm_unpacklo_epi8(zero, a), _mm_unpackhi_epi8(zero, a)};
    for (int half = 0; half < 2; ++half)
      for (int quarter = 0; quarter < 2; ++quarter) {
        // half and quarter count through the four groups of four pixels; half 1 with quarter 0 is
        // pixels x + 8 to x + 11.
        BYTE* p = pixels + static_cast<size_t>(x + 8 * half + 4 * quarter) * 4;
        const __m128i top = quarter ? _mm_unpackhi_epi16(zero, words[half]) : _mm_unpacklo_epi16(zero, words[half]);
        Store(p, _mm_or_si128(_mm_and_si128(Load(p), colour), top));
      }
  }
#endif
  // The last 0 to 15 pixels, or the whole row where SSE2 is not built, as x is then still 0.
  AlphaIntoRow_C(pixels + static_cast<size_t>(x) * 4, alpha + x, width - x);
}

namespace {

// The smallest and largest luma sums of a block, plain.
void SumRange_C(const BYTE* merge, size_t pitch, int32_t width, int32_t height, uint32_t& low, uint32_t& high) {
  // Widens the range it is given and does not reset it, so the caller must start with low at
  // UINT32_MAX and high at 0, or with a range to extend.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t sum = LumaSum(Load(merge + y * pitch + static_cast<size_t>(x) * 4));
      low = sum < low ? sum : low;
      high = sum > high ? sum : high;
    }
}

#if defined(KIV_SIMD_AVX2)
KIV_TARGET_AVX2 void SumRange_AVX2(const BYTE* merge, size_t pitch, int32_t width, int32_t height, uint32_t& low,
                                   uint32_t& high) {
  using kiv::simd::Load256;
  // All bits set is UINT32_MAX to the unsigned minimum. If the width is below 8 no lane is ever
  // updated, and these start values then leave low and high unchanged in the final fold.
  __m256i lows = _mm256_set1_epi32(-1), highs = _mm256_setzero_si256();
  // Width rounded down to a multiple of 8: 21 gives 16, and the plain scan takes the other 5
  // pixels of each row.
  const int32_t body = width & ~7;
  for (int32_t y = 0; y < height; ++y) {
    const BYTE* row = merge + y * pitch;
    for (int32_t x = 0; x < body; x += 8) {
      const __m256i sum = LumaSums256(Load256(row + static_cast<size_t>(x) * 4));
      lows = _mm256_min_epu32(lows, sum);
      highs = _mm256_max_epu32(highs, sum);
    }
    SumRange_C(row + static_cast<size_t>(body) * 4, pitch, width - body, 1, low, high);
  }
  alignas(32) uint32_t l[8], h[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(l), lows);
  _mm256_store_si256(reinterpret_cast<__m256i*>(h), highs);
  // Folds the eight lanes into the range that the row tails have already widened.
  for (int i = 0; i < 8; ++i) {
    low = l[i] < low ? l[i] : low;
    high = h[i] > high ? h[i] : high;
  }
}
#endif

}  // namespace

unsigned SourcesOfRows(KeyRowFn reference, const BYTE* merge, size_t pitch, int32_t width, int32_t height,
                       KeyPath path) {
  // For an unknown row function nothing can be ruled out, so all three sources are named.
  if (reference != &LumaKeyRow && reference != &LumaMatteRow) return kFromSource | kToSource | kMergeSource;
  if (width <= 0 || height <= 0) return 0;
  uint32_t low = UINT32_MAX, high = 0;
#if defined(KIV_SIMD_AVX2)
  // Only Fast has a vector scan; KeyPath::Sse2 takes the plain one and gets the same range.
  if (path == KeyPath::Fast && kiv::simd::HasAvx2())
    SumRange_AVX2(merge, pitch, width, height, low, high);
  else
#endif
    SumRange_C(merge, pitch, width, height, low, high);
  return SourcesOfSumRange(reference, low, high);
}

// Bounds wider than the real sums, such as those of LumaSumBounds, may add a source that no pixel
// uses, but can't leave out one that is used. For the key, 1000 to 2000 gives from alone, and 3000
// to 23100 gives to and merge.
unsigned SourcesOfSumRange(KeyRowFn reference, uint32_t low, uint32_t high) {
  const bool key = reference == &LumaKeyRow, matte = reference == &LumaMatteRow;
  if (!key && !matte) return kFromSource | kToSource | kMergeSource;
  // The start values UINT32_MAX and 0 end here when no pixel was scanned.
  if (low > high) return 0;
  unsigned sources = low < kDarkSum ? kFromSource : 0u;
  if (matte) return sources | (high >= kDarkSum ? kToSource : 0u);
  // The key: sums from kDarkSum up to kBrightSum - 1 show the merge pixel.
  if (high >= kBrightSum) sources |= kToSource;
  if (high >= kDarkSum && low < kBrightSum) {
    // Some sum lies in the middle unless every sum is below kDarkSum or at or above kBrightSum; the
    // range alone cannot tell when it spans both ends, so that block counts the merge as used.
    sources |= kMergeSource;
  }
  return sources;
}

// The weights are positive, so the smallest value of each channel gives a sum no pixel falls
// below. The bounds may be loose: a pure blue and a pure green pixel have sums 2805 and 15045, yet
// the bounds are 0 and 17850.
void LumaSumBounds(const BYTE* pixels, int32_t count, uint32_t& low, uint32_t& high) {
  low = UINT32_MAX;
  high = 0;
  if (count <= 0) return;
  BYTE least[3] = {255, 255, 255}, most[3] = {0, 0, 0};
  for (int32_t i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c) {
      const BYTE v = pixels[static_cast<size_t>(i) * 4 + c];
      least[c] = v < least[c] ? v : least[c];
      most[c] = v > most[c] ? v : most[c];
    }
  // Packs the three channels back in the order LumaSum reads them, with alpha left at 0 since it
  // has no weight.
  const auto sum = [](const BYTE* bgr) { return LumaSum(bgr[0] | uint32_t(bgr[1]) << 8 | uint32_t(bgr[2]) << 16); };
  low = sum(least);
  high = sum(most);
}

// The values passed in take part in the result: start with low 255 and high 0 for the block's own
// range, or pass an earlier range to extend it over several blocks.
void RangeOfBytes(const BYTE* bytes, size_t pitch, int32_t width, int32_t height, BYTE& low, BYTE& high) {
#if defined(__SSE2__)
  using kiv::simd::Load;
  __m128i lows = _mm_set1_epi8(static_cast<char>(low)), highs = _mm_set1_epi8(static_cast<char>(high));
#endif
  for (int32_t y = 0; y < height; ++y) {
    const BYTE* row = bytes + static_cast<size_t>(y) * pitch;
    int32_t x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16) {
      const __m128i v = Load(row + x);
      lows = _mm_min_epu8(lows, v);
      highs = _mm_max_epu8(highs, v);
    }
#endif
    for (; x < width; ++x) {
      low = row[x] < low ? row[x] : low;
      high = row[x] > high ? row[x] : high;
    }
  }
#if defined(__SSE2__)
  alignas(16) BYTE l[16], h[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(l), lows);
  _mm_store_si128(reinterpret_cast<__m128i*>(h), highs);
  // Lanes that no vector step touched still hold the values passed in, so folding them changes
  // nothing.
  for (int i = 0; i < 16; ++i) {
    low = l[i] < low ? l[i] : low;
    high = h[i] > high ? h[i] : high;
  }
#endif
}

// Rows are recognised by address, so a row that is already a vector form comes back unchanged.
KeyRowFn VectorRow(KeyRowFn reference, KeyPath path) {
  const bool key = reference == &LumaKeyRow, matte = reference == &LumaMatteRow;
  if (path == KeyPath::Reference || (!key && !matte)) return reference;
#if defined(KIV_SIMD_AVX2)
  if (path == KeyPath::Fast && kiv::simd::HasAvx2()) return key ? &LumaKeyRow_AVX2 : &LumaMatteRow_AVX2;
#endif
#if defined(__SSE2__)
  // Reached by Sse2, and by Fast where AVX2 is not built or the processor lacks it.
  return key ? &LumaKeyRow_SSE2 : &LumaMatteRow_SSE2;
#else
  return reference;
#endif
}

}  // namespace merge_keys

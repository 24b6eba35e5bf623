/*
 * Turns a pair of B,G,R,A rows into two luma rows and one half-width row each of U and V.
 * ArgbRowsToI420 picks the scalar or the AVX2 routine; the latter takes blocks of 32 pixels and
 * hands the rest of the row to the scalar one, so both must round identically. Nothing is kept
 * between calls, and width must be even because pixels are taken in twos.
 */
#include "image_to_yuv.h"

#include "simd/simd.h"

namespace kiv::image {
namespace {

inline int Average(int a, int b) { return (a + b + 1) >> 1; }
// The weights add up to 220, so results run from 16 (black, 0x1080 >> 8) to 235 (white, (220 x 255
// + 4224) >> 8) and the cast cannot wrap.
inline uint8_t Luma(const uint8_t* p) { return uint8_t((66 * p[2] + 129 * p[1] + 25 * p[0] + 0x1080) >> 8); }

void ArgbRowsToI420_C(const uint8_t* top, const uint8_t* bottom, uint8_t* yTop, uint8_t* yBottom, uint8_t* u,
                      uint8_t* v, int width) {
  for (int x = 0; x < width; x += 2) {
    const uint8_t *a = top + 4 * x, *b = bottom + 4 * x;
    yTop[x] = Luma(a), yTop[x + 1] = Luma(a + 4);
    yBottom[x] = Luma(b), yBottom[x + 1] = Luma(b + 4);
    int c[3];
    // Rows first, then columns, rounding up each time: a 1 among three zeros gives 1, where a
    // single rounded mean of the four would give 0. The vector code depends on the same order.
    for (int k = 0; k < 3; ++k) c[k] = Average(Average(a[k], b[k]), Average(a[4 + k], b[4 + k]));
    // The weights sum to zero here and for V, so any grey gives 0x8000 >> 8 = 128.
    u[x / 2] = uint8_t((112 * c[0] - 74 * c[1] - 38 * c[2] + 0x8000) >> 8);
    v[x / 2] = uint8_t((112 * c[2] - 94 * c[1] - 18 * c[0] + 0x8000) >> 8);
  }
}

#if defined(KIV_SIMD_AVX2)
#define KIV_AVX2 KIV_TARGET_AVX2
using simd::Load256;

// Luma of 32 pixels (four vectors of eight) in row order. The products are formed on the pixels
// less 128 (pmaddubsw takes one operand signed) and the offset added back: 220 x 128 + 0x1080.
KIV_AVX2 inline __m256i Luma32(const uint8_t* p) {
  const __m256i coefficients = _mm256_setr_epi8(25, char(129), 66, 0, 25, char(129), 66, 0, 25, char(129), 66, 0, 25,
                                                char(129), 66, 0, 25, char(129), 66, 0, 25, char(129), 66, 0, 25,
                                                char(129), 66, 0, 25, char(129), 66, 0);
  const __m256i flip = _mm256_set1_epi8(char(0x80));
  const __m256i offset = _mm256_set1_epi16(short(220 * 128 + 0x1080));
  __m256i sums[2];
  for (int h = 0; h < 2; ++h) {
    // The flip turns a byte p into p - 128, which keeps a pixel's whole sum within -28160..27940,
    // so no saturating step clips it.
    const __m256i m0 = _mm256_maddubs_epi16(coefficients, _mm256_xor_si256(Load256(p + 64 * h), flip));
    const __m256i m1 = _mm256_maddubs_epi16(coefficients, _mm256_xor_si256(Load256(p + 64 * h + 32), flip));
    // With the offset, white reaches 27940 + 32384 = 60324, beyond a signed word but right as an
    // unsigned one; hence the logical shift.
    sums[h] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(m0, m1), offset), 8);
  }
  // Per 128-bit half the packs hold pixels 0-3, 8-11, 16-19, 24-27 (low) and 4-7, ... (high).
  return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(sums[0], sums[1]), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

KIV_AVX2 void ArgbRowsToI420_AVX2(const uint8_t* top, const uint8_t* bottom, uint8_t* yTop, uint8_t* yBottom,
                                  uint8_t* u, uint8_t* v, int width) {
  const __m256i toU = _mm256_setr_epi8(112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0, 112,
                                       -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0);
  const __m256i toV = _mm256_setr_epi8(-18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0, -18,
                                       -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0);
  // Added with wraparound, this moves signed sums of -28560..28560 to 4208..61328, read as
  // unsigned by the shift.
  const __m256i half = _mm256_set1_epi16(short(0x8000));
  // Word pairs of the two 128-bit halves interleaved back into order (see below).
  const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10, 11,
                                         4, 5, 12, 13, 6, 7, 14, 15);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const uint8_t *a = top + 4 * x, *b = bottom + 4 * x;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(yTop + x), Luma32(a));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(yBottom + x), Luma32(b));
    // Chroma: the rows averaged, then each pixel pair (even and odd dwords) averaged.
    __m256i pairs[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i v0 = _mm256_avg_epu8(Load256(a + 64 * h), Load256(b + 64 * h));
      const __m256i v1 = _mm256_avg_epu8(Load256(a + 64 * h + 32), Load256(b + 64 * h + 32));
      const __m256 f0 = _mm256_castsi256_ps(v0), f1 = _mm256_castsi256_ps(v1);
      // 0x88 gathers the left pixel of each pair and 0xDD the right one.
      pairs[h] = _mm256_avg_epu8(_mm256_castps_si256(_mm256_shuffle_ps(f0, f1, 0x88)),
                                 _mm256_castps_si256(_mm256_shuffle_ps(f0, f1, 0xDD)));
    }
    // Per 128-bit half: samples 0, 1, 4, 5 | 8, 9, 12, 13 (low half), 2, 3, 6, 7 | ... (high).
    const __m256i us = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_hadd_epi16(_mm256_maddubs_epi16(pairs[0], toU), _mm256_maddubs_epi16(pairs[1], toU)),
                         half),
        8);
    const __m256i vs = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_hadd_epi16(_mm256_maddubs_epi16(pairs[0], toV), _mm256_maddubs_epi16(pairs[1], toV)),
                         half),
        8);
    // Quarters: U of the low half, U of the high half, V low, V high; then the word pairs in order.
    const __m256i uv = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(_mm256_packus_epi16(us, vs), 0xD8), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(uv, 1));
  }
  // For width 40 the blocks stop at x = 32 and the last 8 pixels go here; with none left the
  // scalar loop does not run.
  ArgbRowsToI420_C(top + 4 * x, bottom + 4 * x, yTop + x, yBottom + x, u + x / 2, v + x / 2, width - x);
}
#undef KIV_AVX2
#endif

}  // namespace

bool ArgbRowsToI420IsVector() {
#if defined(KIV_SIMD_AVX2)
  // The vector branch of ArgbRowsToI420 uses this same test, so change both together.
  return simd::HasAvx2();
#else
  return false;
#endif
}

void ArgbRowsToI420(const uint8_t* top, const uint8_t* bottom, uint8_t* yTop, uint8_t* yBottom, uint8_t* u, uint8_t* v,
                    int width, ToYuvPath path) {
#if defined(KIV_SIMD_AVX2)
  if (path == ToYuvPath::Fast && simd::HasAvx2()) return ArgbRowsToI420_AVX2(top, bottom, yTop, yBottom, u, v, width);
#endif
  ArgbRowsToI420_C(top, bottom, yTop, yBottom, u, v, width);
}

}  // namespace kiv::image

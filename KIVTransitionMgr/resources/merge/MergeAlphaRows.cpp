/*
 * Draws a merge row over a base row in vector steps and tells which strips of alpha need no
 * drawing. AlphaOverRow picks one row function. The AVX2 row hands its leftover pixels to the SSE2
 * row, and that one hands its own to the plain AlphaOverRow_C, so a row of 15 pixels is drawn as
 * 8, 4 and 3. ComposeAlpha asks CoverOfRows about each strip first and calls the row function for
 * Mixed strips alone. Nothing is kept between calls.
 */
#include "MergeAlphaRows.h"

#include <cstring>

#include "simd/simd.h"

namespace merge_keys {
namespace {

// Rounded v / 255 for v in 0..65025, exact: OverlayImage's rounding.
inline uint32_t Div255Rounded(uint32_t v) { return (v + 128 + ((v + 128) >> 8)) >> 8; }

#if defined(__SSE2__)
void AlphaOverRow_SSE2(BYTE* out, const BYTE* merge, const BYTE* alpha, const BYTE* base, int32_t width) {
  using kiv::simd::Load, kiv::simd::Store;
  int32_t x = 0;
  const __m128i zero = _mm_setzero_si128(), colourBytes = _mm_set1_epi32(0x00FFFFFF);
  for (; x + 4 <= width; x += 4) {
    __m128i s = Load(merge + size_t(x) * 4);
    if (alpha) {
      int32_t four;
      std::memcpy(&four, alpha + x, 4);
      // Interleaving with zero below shifts each alpha byte up twice: 0x80 becomes the word
      // 0x8000, then the lane 0x80000000.
      const __m128i a = _mm_unpacklo_epi16(zero, _mm_unpacklo_epi8(zero, _mm_cvtsi32_si128(four)));  // a << 24
      s = _mm_or_si128(_mm_and_si128(s, colourBytes), a);
    }
    Store(out + size_t(x) * 4, kiv::simd::OverFour(s, Load(base + size_t(x) * 4)));
  }
  // A null alpha has to stay null here: null plus x would no longer select the merge pixel's own
  // alpha.
  AlphaOverRow_C(out + size_t(x) * 4, merge + size_t(x) * 4, alpha ? alpha + x : nullptr, base + size_t(x) * 4,
                 width - x);
}
#endif

#if defined(KIV_SIMD_AVX2)
KIV_TARGET_AVX2 void AlphaOverRow_AVX2(BYTE* out, const BYTE* merge, const BYTE* alpha, const BYTE* base,
                                       int32_t width) {
  int32_t x = 0;
  const __m256i colourBytes = _mm256_set1_epi32(0x00FFFFFF);
  for (; x + 8 <= width; x += 8) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(merge + size_t(x) * 4));
    if (alpha) {
      // Reads eight alpha bytes, one per pixel, so the load stays inside the alpha row.
      const __m256i a = _mm256_slli_epi32(
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha + x))), 24);
      s = _mm256_or_si256(_mm256_and_si256(s, colourBytes), a);
    }
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + size_t(x) * 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(x) * 4), kiv::simd::OverEight(s, d));
  }
  AlphaOverRow_SSE2(out + size_t(x) * 4, merge + size_t(x) * 4, alpha ? alpha + x : nullptr, base + size_t(x) * 4,
                    width - x);
}
#endif

}  // namespace

void AlphaOverRow_C(BYTE* out, const BYTE* merge, const BYTE* alpha, const BYTE* base, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const BYTE* m = merge + size_t(x) * 4;
    const BYTE* d = base + size_t(x) * 4;
    BYTE* o = out + size_t(x) * 4;
    const uint32_t a = alpha ? alpha[x] : m[3], na = 255 - a;
    // The two weights add up to 255, so the sum stays within 65025, where Div255Rounded is exact.
    // Merge 200 over base 100 at alpha 128 gives 25600 + 12700 = 38300, which rounds to 150.
    for (int c = 0; c < 3; ++c) o[c] = static_cast<BYTE>(Div255Rounded(m[c] * a + d[c] * na));
    o[3] = static_cast<BYTE>(Div255Rounded(255 * a + d[3] * na));
  }
}

// The OR of all samples is 0 only if every sample is 0, and the AND is 255 only if every sample is
// 255. A block without samples comes out as Clear.
AlphaCover CoverOfRows(const BYTE* alpha, size_t stride, int32_t width, int32_t rows) {
  BYTE any = 0, all = 255;
  for (int32_t j = 0; j < rows; ++j) {
    const BYTE* a = alpha + size_t(j) * stride;
    int32_t x = 0;
#if defined(__SSE2__)
    __m128i anyVector = _mm_setzero_si128(), allVector = _mm_set1_epi8(char(0xFF));
    for (; x + 16 <= width; x += 16) {
      const __m128i v = kiv::simd::Load(a + x);
      anyVector = _mm_or_si128(anyVector, v);
      allVector = _mm_and_si128(allVector, v);
    }
    // Whole vectors: any sample not 0, or any not 255, decides as a byte would.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(anyVector, _mm_setzero_si128())) != 0xFFFF) any = 1;
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(allVector, _mm_set1_epi8(char(0xFF)))) != 0xFFFF) all = 0;
#endif
    for (; x < width; ++x) {
      any |= a[x];
      all &= a[x];
    }
    // Both values carry over from row to row, so a row of 0 followed by a row of 255 is Mixed too,
    // and the scan can stop there.
    if (any != 0 && all != 255) return AlphaCover::Mixed;
  }
  return any == 0 ? AlphaCover::Clear : AlphaCover::Opaque;
}

AlphaOverRowFn AlphaOverRow(AlphaOverPath path) {
  if (path == AlphaOverPath::Reference) return &AlphaOverRow_C;
#if defined(KIV_SIMD_AVX2)
  // The processor is asked at run time, because AVX2 instructions fault where they are not
  // supported.
  if (path == AlphaOverPath::Fast && kiv::simd::HasAvx2()) return &AlphaOverRow_AVX2;
#endif
#if defined(__SSE2__)
  return &AlphaOverRow_SSE2;
#else
  return &AlphaOverRow_C;
#endif
}

}  // namespace merge_keys

// Small vector pieces shared by the pixel kernels: the processor check that picks the AVX2 rows,
// the attribute those rows are built with, unaligned loads and stores, the division by 255 in
// 16-bit lanes and the mix of two byte rows by a byte weight built on it, and packed pixels drawn
// over others by their straight alpha.
//
// Header only. The AVX2 rows are ordinary functions built with target("avx2") and chosen at run
// time: no ifunc or target_clones, which Windows DLLs do not have and whose resolvers run before
// ThreadSanitizer's runtime is set up.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// AVX2 rows are built (and used where the processor has them).
#define KIV_SIMD_AVX2 1
#define KIV_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace kiv::simd {

// True when the processor runs AVX2 code. The first call may come from a static initialiser that
// runs before the runtime's own, hence the explicit __builtin_cpu_init.
inline bool HasAvx2() {
#if defined(KIV_SIMD_AVX2)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

#if defined(__SSE2__)
inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// floor(x / 255) in every 16-bit lane, exact for all x < 2^16.
inline __m128i Div255(__m128i x) { return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(int16_t(0x8081))), 7); }

// 16 bytes of a and b mixed by the weights w (0..255, one byte each):
// a x w / 255 + b x (255 - w) / 255, each product divided (and floored) on its own.
inline __m128i MixByWeights(__m128i a, __m128i b, __m128i w) {
  const __m128i zero = _mm_setzero_si128(), all = _mm_set1_epi16(255);
  const __m128i wLo = _mm_unpacklo_epi8(w, zero), wHi = _mm_unpackhi_epi8(w, zero);
  const __m128i lo = _mm_add_epi16(Div255(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), wLo)),
                                   Div255(_mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), _mm_sub_epi16(all, wLo))));
  const __m128i hi = _mm_add_epi16(Div255(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), wHi)),
                                   Div255(_mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), _mm_sub_epi16(all, wHi))));
  return _mm_packus_epi16(lo, hi);
}

// Pixels widened to 16-bit lanes: Div255Rounded(s x a + d x (255 - a)) in each lane, where a is
// each pixel's alpha (its fourth lane of `alpha`) and the rounded division is
// (v + 128 + ((v + 128) >> 8)) >> 8, exact for v up to 65025.
inline __m128i OverTwo(__m128i s, __m128i alpha, __m128i d) {
  const __m128i full = _mm_set1_epi16(255);
  const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(alpha, 0xFF), 0xFF);  // each alpha in its four lanes
  __m128i v = _mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, _mm_sub_epi16(full, a)));
  v = _mm_add_epi16(v, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
}

// Four BGRA pixels s drawn over four d by s's straight alpha: colour = s x a + d x (255 - a),
// alpha = 255 x a + d's alpha x (255 - a), each divided by 255 and rounded. (With s's alpha byte
// read as 255, the alpha follows the colour formula.)
inline __m128i OverFour(__m128i s, __m128i d) {
  const __m128i zero = _mm_setzero_si128(), colour = _mm_or_si128(s, _mm_set1_epi32(int32_t(0xFF000000u)));
  const __m128i lo = OverTwo(_mm_unpacklo_epi8(colour, zero), _mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
  const __m128i hi = OverTwo(_mm_unpackhi_epi8(colour, zero), _mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
  return _mm_packus_epi16(lo, hi);
}
#endif

#if defined(KIV_SIMD_AVX2)
KIV_TARGET_AVX2 inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KIV_TARGET_AVX2 inline void Store256(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

KIV_TARGET_AVX2 inline __m256i Div255(__m256i x) {
  return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(int16_t(0x8081))), 7);
}

// The same mix on 32 bytes (unpacks and packs stay within each 128-bit half, so the order holds).
KIV_TARGET_AVX2 inline __m256i MixByWeights(__m256i a, __m256i b, __m256i w) {
  const __m256i zero = _mm256_setzero_si256(), all = _mm256_set1_epi16(255);
  const __m256i wLo = _mm256_unpacklo_epi8(w, zero), wHi = _mm256_unpackhi_epi8(w, zero);
  const __m256i lo =
      _mm256_add_epi16(Div255(_mm256_mullo_epi16(_mm256_unpacklo_epi8(a, zero), wLo)),
                       Div255(_mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), _mm256_sub_epi16(all, wLo))));
  const __m256i hi =
      _mm256_add_epi16(Div255(_mm256_mullo_epi16(_mm256_unpackhi_epi8(a, zero), wHi)),
                       Div255(_mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), _mm256_sub_epi16(all, wHi))));
  return _mm256_packus_epi16(lo, hi);
}

KIV_TARGET_AVX2 inline __m256i OverTwo(__m256i s, __m256i alpha, __m256i d) {
  const __m256i full = _mm256_set1_epi16(255);
  const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(alpha, 0xFF), 0xFF);
  __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(s, a), _mm256_mullo_epi16(d, _mm256_sub_epi16(full, a)));
  v = _mm256_add_epi16(v, _mm256_set1_epi16(128));
  return _mm256_srli_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 8)), 8);
}

// OverFour on eight pixels (unpacks and packs stay within each 128-bit half, so the order holds).
KIV_TARGET_AVX2 inline __m256i OverEight(__m256i s, __m256i d) {
  const __m256i zero = _mm256_setzero_si256(), colour = _mm256_or_si256(s, _mm256_set1_epi32(int32_t(0xFF000000u)));
  const __m256i lo =
      OverTwo(_mm256_unpacklo_epi8(colour, zero), _mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero));
  const __m256i hi =
      OverTwo(_mm256_unpackhi_epi8(colour, zero), _mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero));
  return _mm256_packus_epi16(lo, hi);
}
#endif

}  // namespace kiv::simd

// BT.709 limited-range rows of YUVToImage2 (see image_bt709.h).
#include "image_bt709.h"

#include <cstring>

#include "simd/simd.h"

namespace kiv::image {
namespace {

// BT.709 limited range to B,G,R,A. libyuv's BT.709 tables hold the blue weight of Cb at 2.0 in
// place of 2.112 (an 8-bit multiplier limit of its vector code), which puts blue off by up to 13,
// so this conversion has its own kernel: 16-bit fixed point, rounded and clamped, in plain loops
// that the compiler vectorises.
constexpr int32_t Fixed(double v) { return static_cast<int32_t>(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); }
constexpr int32_t kLuma = Fixed(255.0 / 219.0);
constexpr int32_t kCrToR = Fixed(2 * (1 - 0.2126) * 255.0 / 224.0);
constexpr int32_t kCbToG = Fixed(2 * (1 - 0.0722) * 0.0722 / 0.7152 * 255.0 / 224.0);
constexpr int32_t kCrToG = Fixed(2 * (1 - 0.2126) * 0.2126 / 0.7152 * 255.0 / 224.0);
constexpr int32_t kCbToB = Fixed(2 * (1 - 0.0722) * 255.0 / 224.0);

inline uint32_t Clamp16(int32_t v) {  // v carries its rounding term already
  v >>= 16;
  return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One body, built for the baseline and for AVX2 (32-bit multiplies and clamps need AVX2 to be
// fast), chosen once at run time. No ifunc clones: they do not exist in Windows DLLs, and under
// ThreadSanitizer their resolver runs before the sanitizer's runtime is set up.
[[gnu::always_inline]] inline void Bt709RowBody(const BYTE* __restrict y, const BYTE* __restrict u,
                                                const BYTE* __restrict v, BYTE* __restrict out, int width,
                                                Bt709Terms& t) {
  const int chroma = (width + 1) / 2;
  for (int c = 0; c < chroma; ++c) {
    const int32_t cb = u[c] - 128, cr = v[c] - 128;
    const int32_t r = kCrToR * cr + 32768, g = 32768 - kCbToG * cb - kCrToG * cr, b = kCbToB * cb + 32768;
    t.r[2 * c] = t.r[2 * c + 1] = r;  // the rounding term rides along
    t.g[2 * c] = t.g[2 * c + 1] = g;
    t.b[2 * c] = t.b[2 * c + 1] = b;
  }
  for (int x = 0; x < width; ++x) {  // whole 32-bit pixels: B | G << 8 | R << 16 | A << 24
    const int32_t l = (y[x] - 16) * kLuma;
    const uint32_t pixel = Clamp16(l + t.b[x]) | Clamp16(l + t.g[x]) << 8 | Clamp16(l + t.r[x]) << 16 | 0xFF000000u;
    std::memcpy(out + 4 * x, &pixel, 4);
  }
}

void Bt709RowPlain(const BYTE* y, const BYTE* u, const BYTE* v, BYTE* out, int width, Bt709Terms& t) {
  Bt709RowBody(y, u, v, out, width, t);
}

using Bt709RowFunction = void (*)(const BYTE*, const BYTE*, const BYTE*, BYTE*, int, Bt709Terms&);

#if defined(KIV_SIMD_AVX2)
// Sixteen pixels (eight chroma samples) at a time in 32-bit lanes, the same products and shifts as
// the plain body; the saturating packs (32 to 16 bits signed, then 16 to 8 bits unsigned) are its
// clamp to 0..255, as every shifted sum lies well inside 16 bits. The tail (from an even pixel)
// goes to the plain body.
KIV_TARGET_AVX2 inline __m256i Bt709Shifted(__m256i luma, __m256i term) {
  return _mm256_srai_epi32(_mm256_add_epi32(luma, term), 16);
}

KIV_TARGET_AVX2 void Bt709RowAvx2(const BYTE* y, const BYTE* u, const BYTE* v, BYTE* out, int width, Bt709Terms& t) {
  const __m256i c128 = _mm256_set1_epi32(128), c16 = _mm256_set1_epi32(16), half = _mm256_set1_epi32(32768);
  const __m256i luma = _mm256_set1_epi32(kLuma), crToR = _mm256_set1_epi32(kCrToR), cbToG = _mm256_set1_epi32(kCbToG),
                crToG = _mm256_set1_epi32(kCrToG), cbToB = _mm256_set1_epi32(kCbToB);
  const __m256i firstFour = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), lastFour = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  const __m256i alpha = _mm256_set1_epi16(255);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i cb = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2))), c128);
    const __m256i cr = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2))), c128);
    const __m256i r = _mm256_add_epi32(_mm256_mullo_epi32(crToR, cr), half);
    const __m256i g = _mm256_sub_epi32(_mm256_sub_epi32(half, _mm256_mullo_epi32(cbToG, cb)), _mm256_mullo_epi32(crToG, cr));
    const __m256i b = _mm256_add_epi32(_mm256_mullo_epi32(cbToB, cb), half);
    const __m128i ys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m256i l0 = _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_cvtepu8_epi32(ys), c16), luma);
    const __m256i l1 = _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(ys, 8)), c16), luma);
    const __m256i r0 = _mm256_permutevar8x32_epi32(r, firstFour), r1 = _mm256_permutevar8x32_epi32(r, lastFour);
    const __m256i g0 = _mm256_permutevar8x32_epi32(g, firstFour), g1 = _mm256_permutevar8x32_epi32(g, lastFour);
    const __m256i b0 = _mm256_permutevar8x32_epi32(b, firstFour), b1 = _mm256_permutevar8x32_epi32(b, lastFour);
    // 16-bit lanes, per 128-bit half: pixels 0-3 and 8-11 | 4-7 and 12-15.
    const __m256i blue = _mm256_packs_epi32(Bt709Shifted(l0, b0), Bt709Shifted(l1, b1));
    const __m256i green = _mm256_packs_epi32(Bt709Shifted(l0, g0), Bt709Shifted(l1, g1));
    const __m256i red = _mm256_packs_epi32(Bt709Shifted(l0, r0), Bt709Shifted(l1, r1));
    const __m256i blueRed = _mm256_packus_epi16(blue, red), greenAlpha = _mm256_packus_epi16(green, alpha);
    const __m256i bg = _mm256_unpacklo_epi8(blueRed, greenAlpha), ra = _mm256_unpackhi_epi8(blueRed, greenAlpha);
    // unpacklo: pixels 0-3 | 4-7, unpackhi: 8-11 | 12-15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_unpacklo_epi16(bg, ra));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x + 32), _mm256_unpackhi_epi16(bg, ra));
  }
  if (x < width) Bt709RowBody(y + x, u + x / 2, v + x / 2, out + 4 * x, width - x, t);
}

Bt709RowFunction ChooseBt709Row() {
  return simd::HasAvx2() ? Bt709RowAvx2 : Bt709RowPlain;
}
#else
Bt709RowFunction ChooseBt709Row() { return Bt709RowPlain; }
#endif

}  // namespace

void Bt709Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, Bt709Terms& terms,
              Bt709Path path) {
  static const Bt709RowFunction chosen = ChooseBt709Row();
  (path == Bt709Path::Fast ? chosen : Bt709RowPlain)(y, u, v, out, width, terms);
}


}  // namespace kiv::image

// OverlayImage: the source drawn over the destination, weighted by the source's straight alpha.
#include <algorithm>

#include "image_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiv::image {
namespace {

// Rounded v / 255 for v in 0..65025 without a division: exact, and 16-bit lanes suffice.
inline uint32_t Div255(uint32_t v) { return (v + 128 + ((v + 128) >> 8)) >> 8; }

// The definition, one pixel at a time: colour = source x a + destination x (255 - a), alpha =
// 255 x a + destination alpha x (255 - a), both divided by 255 and rounded. The vector path below
// computes exactly this; the plain path finishes its rows and serves where SSE2 is missing.
void OverlayPixels(BYTE* dst, const BYTE* src, int count) {
  for (int x = 0; x < count; ++x) {
    const uint32_t a = src[4 * x + 3], na = 255 - a;
    for (int c = 0; c < 3; ++c) dst[4 * x + c] = static_cast<BYTE>(Div255(src[4 * x + c] * a + dst[4 * x + c] * na));
    dst[4 * x + 3] = static_cast<BYTE>(Div255(255 * a + dst[4 * x + 3] * na));
  }
}

#if defined(__SSE2__)
// Two pixels widened to 16-bit lanes: each lane of the result is Div255(s x a + d x (255 - a)).
inline __m128i OverlayTwo(__m128i s, __m128i alpha, __m128i d) {
  const __m128i full = _mm_set1_epi16(255);
  const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(alpha, 0xFF), 0xFF);  // broadcast each alpha
  __m128i v = _mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, _mm_sub_epi16(full, a)));
  v = _mm_add_epi16(v, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
}
#endif

// One row. With the source's alpha byte read as 255, the alpha channel follows the colour formula,
// so all four bytes take one path.
void OverlayRow(BYTE* dst, const BYTE* src, int width) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), alphaByte = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; x + 4 <= width; x += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 4 * x));
    const __m128i colour = _mm_or_si128(s, alphaByte);
    const __m128i lo = OverlayTwo(_mm_unpacklo_epi8(colour, zero), _mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
    const __m128i hi = OverlayTwo(_mm_unpackhi_epi8(colour, zero), _mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), _mm_packus_epi16(lo, hi));
  }
#endif
  OverlayPixels(dst + 4 * x, src + 4 * x, width - x);
}

}  // namespace
}  // namespace kiv::image

KIV_API int OverlayImage(HIMAGE destination, HIMAGE source, int x, int y) {
  if (!destination || !source || !destination->pixels || !source->pixels) return 0;
  KIVImage& d = *destination;
  KIVImage& s = *source;
  if (&d == &s) return 1;  // a picture over itself changes nothing visible; skip the aliasing
  // Clip the source rectangle (picture coordinates, top row 0) to the destination, in 64 bits so
  // that extreme offsets cannot overflow.
  const int64_t left = std::max<int64_t>(0, x), top = std::max<int64_t>(0, y);
  const int64_t right = std::min<int64_t>(d.width, int64_t{x} + s.width);
  const int64_t bottom = std::min<int64_t>(d.height, int64_t{y} + s.height);
  if (left >= right || top >= bottom) return 1;
  const int width = static_cast<int>(right - left);
  for (int64_t row = top; row < bottom; ++row) {
    BYTE* out = kiv::image::PictureRow(d, static_cast<int>(row)) + 4 * left;
    const BYTE* in = kiv::image::PictureRow(s, static_cast<int>(row - y)) + 4 * (left - x);
    kiv::image::OverlayRow(out, in, width);
  }
  return 1;
}

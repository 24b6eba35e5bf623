// OverlayImage: the source drawn over the destination, weighted by the source's straight alpha.
#include <algorithm>

#include "image_internal.h"

#include "simd/simd.h"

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

// One row. With the source's alpha byte read as 255, the alpha channel follows the colour formula,
// so all four bytes take one path.
void OverlayRow(BYTE* dst, const BYTE* src, int width) {
  int x = 0;
#if defined(__SSE2__)
  for (; x + 4 <= width; x += 4)
    kiv::simd::Store(dst + 4 * x, kiv::simd::OverFour(kiv::simd::Load(src + 4 * x), kiv::simd::Load(dst + 4 * x)));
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

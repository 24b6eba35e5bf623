// OverlayImage: the source drawn over the destination, weighted by the source's straight alpha.
#include <algorithm>

#include "image_internal.h"

namespace kiv::image {
namespace {

// Rounded v / 255 for v in 0..65025 without a division: exact, and 16-bit lanes suffice.
inline uint16_t Div255(uint32_t v) { return static_cast<uint16_t>((v + 128 + ((v + 128) >> 8)) >> 8); }

// One row: colour = source x alpha + destination x (255 - alpha), rounded; alpha = the union of
// both. Plain loops over 16-bit arithmetic that the compiler vectorises.
void OverlayRow(BYTE* __restrict dst, const BYTE* __restrict src, int width) {
  for (int x = 0; x < width; ++x) {
    const uint32_t a = src[4 * x + 3];
    const uint32_t na = 255 - a;
    dst[4 * x + 0] = static_cast<BYTE>(Div255(src[4 * x + 0] * a + dst[4 * x + 0] * na));
    dst[4 * x + 1] = static_cast<BYTE>(Div255(src[4 * x + 1] * a + dst[4 * x + 1] * na));
    dst[4 * x + 2] = static_cast<BYTE>(Div255(src[4 * x + 2] * a + dst[4 * x + 2] * na));
    dst[4 * x + 3] = static_cast<BYTE>(a + Div255(dst[4 * x + 3] * na));
  }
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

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
KIV_TARGET_AVX2 void Bt709RowAvx2(const BYTE* y, const BYTE* u, const BYTE* v, BYTE* out, int width, Bt709Terms& t) {
  Bt709RowBody(y, u, v, out, width, t);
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

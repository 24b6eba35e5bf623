// Scaling and the conversions between planar 4:2:0 pictures and images, mostly on libyuv. libyuv
// names packed formats by their 32-bit word: its "ARGB" is B,G,R,A in memory, our layout. A
// negative height makes libyuv walk the packed side from its last row, which turns top-down planes
// into bottom-up rows and back.
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <memory>
#include <new>

#include "image_internal.h"
#include "image_to_yuv.h"
#include "simd/simd.h"

namespace kiv::image {
namespace {

struct Planes {
  const BYTE* y;
  int yPitch;
  const BYTE* u;
  int uPitch;
  const BYTE* v;
  int vPitch;
};

// Plane pointers present and pitches wide enough for a picture of `width` pixels.
bool PlanesFit(const Planes& p, int width) {
  const int chromaWidth = (width + 1) / 2;
  return p.y && p.u && p.v && p.yPitch >= width && p.uPitch >= chromaWidth && p.vPitch >= chromaWidth;
}

using ToImage = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*, int, int, int);

BOOL PlanesToImage(HIMAGE destination, const Planes& p, ToImage convert) {
  if (!destination || !destination->pixels || !PlanesFit(p, destination->width)) return FALSE;
  KIVImage& d = *destination;
  return convert(p.y, p.yPitch, p.u, p.uPitch, p.v, p.vPitch, d.pixels, d.pitch, d.width, -d.height) == 0 ? TRUE
                                                                                                       : FALSE;
}

// Scaling works on the four channels as separate planes: libyuv's packed scaler filters with 7-bit
// weights and turns a flat 255 into 253, while its plane scaler keeps flat areas exact and has the
// box filter (area average) that its packed scaler lacks.
bool ScaleChannels(const KIVImage& s, KIVImage& d, libyuv::FilterMode filter) {
  const size_t sourcePlane = static_cast<size_t>(s.width) * s.height;
  const size_t targetPlane = static_cast<size_t>(d.width) * d.height;
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[4 * (sourcePlane + targetPlane)]);
  if (!buffer) return false;
  BYTE* in[4];
  BYTE* out[4];
  for (int c = 0; c < 4; ++c) {
    in[c] = buffer.get() + c * sourcePlane;
    out[c] = buffer.get() + 4 * sourcePlane + c * targetPlane;
  }
  // SplitARGBPlane and MergeARGBPlane take their planes in the order R, G, B, A.
  libyuv::SplitARGBPlane(s.pixels, s.pitch, in[0], s.width, in[1], s.width, in[2], s.width, in[3], s.width, s.width,
                         s.height);
  for (int c = 0; c < 4; ++c)
    libyuv::ScalePlane(in[c], s.width, s.width, s.height, out[c], d.width, d.width, d.height, filter);
  libyuv::MergeARGBPlane(out[0], d.width, out[1], d.width, out[2], d.width, out[3], d.width, d.pixels, d.pitch,
                         d.width, d.height);
  return true;
}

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

// One row in two passes that the compiler vectorises: the chroma terms, spread to every pixel
// (a chroma sample covers two columns), then each pixel from its luma and its terms.
struct Bt709Terms {
  int32_t r[kMaxDimension + 2], g[kMaxDimension + 2], b[kMaxDimension + 2];
};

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

void Bt709Row(const BYTE* y, const BYTE* u, const BYTE* v, BYTE* out, int width, Bt709Terms& t) {
  static const Bt709RowFunction chosen = ChooseBt709Row();
  chosen(y, u, v, out, width, t);
}

}  // namespace
}  // namespace kiv::image

KIV_API BOOL ResizeImage(HIMAGE source, HIMAGE destination, int mode) {
  using namespace kiv::image;
  if (!source || !destination || !source->pixels || !destination->pixels || (mode != 0 && mode != 1)) return FALSE;
  const KIVImage& s = *source;
  KIVImage& d = *destination;
  if (source == destination) return TRUE;  // already at its own size
  if (s.width == d.width && s.height == d.height) {
    std::memcpy(d.pixels, s.pixels, static_cast<size_t>(s.pitch) * s.height);
    return TRUE;
  }
  // Both images are bottom-up, so scaling memory rows as they lie keeps the picture upright. The
  // box filter averages whole areas for reductions to less than half and is bilinear elsewhere.
  return ScaleChannels(s, d, mode == 1 ? libyuv::kFilterBox : libyuv::kFilterBilinear) ? TRUE : FALSE;
}

KIV_API BOOL YUVToImage(HIMAGE destination, const BYTE* y, int yPitch, const BYTE* u, int uPitch, const BYTE* v,
                        int vPitch) {
  return kiv::image::PlanesToImage(destination, {y, yPitch, u, uPitch, v, vPitch}, libyuv::I420ToARGB);
}

KIV_API BOOL YUVToImage2(HIMAGE destination, const BYTE* y, int yPitch, const BYTE* u, int uPitch, const BYTE* v,
                         int vPitch) {
  using namespace kiv::image;
  if (!destination || !destination->pixels || !PlanesFit({y, yPitch, u, uPitch, v, vPitch}, destination->width))
    return FALSE;
  KIVImage& d = *destination;
  std::unique_ptr<Bt709Terms> terms(new (std::nothrow) Bt709Terms);
  if (!terms) return FALSE;
  for (int row = 0; row < d.height; ++row) {  // plane row `row` is picture row `row`
    const size_t chroma = static_cast<size_t>(row / 2);
    Bt709Row(y + static_cast<size_t>(row) * yPitch, u + chroma * uPitch, v + chroma * vPitch, PictureRow(d, row),
             d.width, *terms);
  }
  return TRUE;
}

KIV_API int ImageToYUV(BYTE* y, int yPitch, BYTE* u, int uPitch, BYTE* v, int vPitch, HIMAGE source) {
  using namespace kiv::image;
  if (!source || !source->pixels || !PlanesFit({y, yPitch, u, uPitch, v, vPitch}, source->width)) return 0;
  const KIVImage& s = *source;
  // Even sizes on a processor with the vector rows: one pass per pair of rows, libyuv's arithmetic
  // (libyuv itself reads every row twice, once for luma and once for chroma).
  if (s.width % 2 == 0 && s.height % 2 == 0 && ArgbRowsToI420IsVector()) {
    for (int row = 0; row < s.height; row += 2) {  // picture row `row` is memory row height - 1 - row
      const BYTE* top = s.pixels + static_cast<size_t>(s.height - 1 - row) * s.pitch;
      ArgbRowsToI420(top, top - s.pitch, y + static_cast<size_t>(row) * yPitch, y + static_cast<size_t>(row + 1) * yPitch,
                     u + static_cast<size_t>(row / 2) * uPitch, v + static_cast<size_t>(row / 2) * vPitch, s.width,
                     ToYuvPath::Fast);
    }
    return 1;
  }
  return libyuv::ARGBToI420(s.pixels, s.pitch, y, yPitch, u, uPitch, v, vPitch, s.width, -s.height) == 0 ? 1 : 0;
}

// Progress, picture checks and the plain row kernels of the transition plug-ins.
#include "fx_common.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kiv/imageproc.h"

namespace kivfx {

// A null record, a length that is infinite, NaN, zero or negative, and a NaN ratio yield 1.0, so
// such input ends up at the "to" picture. The NaN test has to precede the clamp, because
// std::clamp would hand a NaN straight through. A position of 1.5 in a length of 2 gives 0.75.
double Progress(const TransParam* param) {
  if (!param) return 1.0;
  const double total = param->totalLen;
  if (!std::isfinite(total) || !(total > 0.0)) return 1.0;
  const double p = param->currentPos / total;
  if (std::isnan(p)) return 1.0;
  return std::clamp(p, 0.0, 1.0);
}

int WeightOf(double progress) {
  return static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * kWeightOne));
}

// Fills planes in the order Y, Cb, Cr, and only once every check has passed. Chroma sizes round
// up, so a 5 x 3 picture at 4:2:0 has 3 x 2 chroma samples. A negative stride is refused because
// it is below the row width.
bool PlanesOf(const YUVImage& image, bool fullChroma, Plane planes[3]) {
  const int w = image.width, h = image.height;
  if (w < 1 || h < 1 || !image.planeY || !image.planeU || !image.planeV) return false;
  const int cw = fullChroma ? w : (w + 1) / 2;
  const int ch = fullChroma ? h : (h + 1) / 2;
  if (image.strideY < w || image.strideU < cw || image.strideV < cw) return false;
  planes[0] = {image.planeY, image.strideY, w, h};
  planes[1] = {image.planeU, image.strideU, cw, ch};
  planes[2] = {image.planeV, image.strideV, cw, ch};
  return true;
}

// Sizes are compared before the planes are built, so later loops can take their bounds from one
// picture. The arrays are filled one after another, so after a false result some may hold data and
// none should be used.
bool PlanarFrame(YUVImage* out, const YUVImage* from, const YUVImage* to, bool fullChroma, Plane o[3], Plane a[3],
                 Plane b[3]) {
  if (!out || !from || !to) return false;
  if (out->width != from->width || out->height != from->height || to->width != from->width ||
      to->height != from->height)
    return false;
  return PlanesOf(*out, fullChroma, o) && PlanesOf(*from, fullChroma, a) && PlanesOf(*to, fullChroma, b);
}

namespace {
bool PackedOf(HIMAGE image, PackedImage* packed) {
  BYTE* bits = GetImageBits(image);
  const int w = GetImageWidth(image), h = GetImageHeight(image), pitch = GetImagePitch(image);
  if (!bits || w < 1 || h < 1 || pitch < 4 * w) return false;
  // The rows must lie inside the pixel buffer the image library reports.
  if (static_cast<long long>(pitch) * h > GetImageDataSize(image)) return false;
  *packed = {bits, pitch, w, h};
  return true;
}
}  // namespace

// Each view is checked on its own first; only then do the sizes read here have meaning. Pitches
// may differ between the three, as only width and height have to agree.
bool PackedFrame(HIMAGE out, HIMAGE from, HIMAGE to, PackedImage* o, PackedImage* a, PackedImage* b) {
  if (!PackedOf(out, o) || !PackedOf(from, a) || !PackedOf(to, b)) return false;
  return o->width == a->width && o->height == a->height && b->width == a->width && b->height == a->height;
}

// Bounds come from out, so source must be at least as large. Copying row by row allows different
// strides and leaves the padding after each row untouched.
void CopyPlane(const Plane& out, const Plane& source) {
  for (int y = 0; y < out.rows; ++y) CopyRow(out.Row(y), source.Row(y), static_cast<size_t>(out.width));
}

void CopyPacked(const PackedImage& out, const PackedImage& source) {
  for (int y = 0; y < out.height; ++y) CopyRow(out.Row(y), source.Row(y), static_cast<size_t>(out.width) * 4);
}

// --- row kernels ---------------------------------------------------------------------------------

void CopyRow(uint8_t* out, const uint8_t* source, size_t n) {
  // Copying a row onto itself is skipped, and memmove permits partly overlapping rows, which
  // memcpy does not.
  if (out != source) std::memmove(out, source, n);
}

// The blend bodies: always inlined into a baseline function and an AVX2 function each, so that the
// vectoriser builds the same loop for both instruction sets.
namespace {

// Requires wa + wb = 256. The largest sum is then 255 * 256 + 128 = 65408, which fits 16 bits, and
// the 128 rounds to nearest. With a = 100, b = 200 and weights 192 and 64: (19200 + 12800 + 128)
// >> 8 = 125.
KIV_FX_BODY void BlendRowBody(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n, uint16_t wa, uint16_t wb) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((a[i] * wa + b[i] * wb + 128) >> 8);
}

KIV_FX_BODY void BlendRowToValueBody(uint8_t* out, const uint8_t* a, size_t n, uint16_t wa, uint16_t constant) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((a[i] * wa + constant) >> 8);
}

KIV_FX_BODY void BlendPixelsByRampBody(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t pixels, int32_t v0,
                                       int32_t dv) {
  // Per chunk: the weight of every byte first, then one 16-bit blend over the bytes.
  constexpr size_t kChunk = 64;
  uint16_t weights[4 * kChunk];
  for (size_t start = 0; start < pixels; start += kChunk) {
    const size_t m = std::min(kChunk, pixels - start);
    for (size_t i = 0; i < m; ++i) {
      // The weight is computed from the pixel index rather than accumulated, so chunk borders
      // cause no drift. The caller must keep v within int32 for the whole run. With v0 = 65536 and
      // dv = 32768, pixel 3 has v = 163840 and weight 2.
      const int32_t v = v0 + static_cast<int32_t>(start + i) * dv;
      const uint16_t w = static_cast<uint16_t>(std::clamp(v >> 16, 0, kWeightOne));
      for (size_t c = 0; c < 4; ++c) weights[4 * i + c] = w;
    }
    const size_t offset = 4 * start;
    for (size_t k = 0; k < 4 * m; ++k) {
      const uint16_t w = weights[k];
      out[offset + k] = static_cast<uint8_t>(
          static_cast<uint16_t>(a[offset + k] * static_cast<uint16_t>(kWeightOne - w) + b[offset + k] * w + 128) >> 8);
    }
  }
}

// Low noise values switch to b first, across a soft band 32 noise steps wide. With t8 = 1000,
// noise 93 or less gives weight 256 (pure b), noise 100 gives 200, and noise 125 or more gives 0
// (pure a). A t8 of 0 or less shows only a, and 2296 or more only b. It must fit int16.
KIV_FX_BODY void BlendRowByNoiseBody(uint8_t* out, const uint8_t* a, const uint8_t* b, const uint8_t* noise, size_t n,
                                     int t8) {
  const int16_t t = static_cast<int16_t>(t8);
  for (size_t i = 0; i < n; ++i) {
    int16_t w = static_cast<int16_t>(t - 8 * noise[i]);
    w = w < 0 ? int16_t{0} : (w > kWeightOne ? int16_t{kWeightOne} : w);
    const uint16_t wb = static_cast<uint16_t>(w);
    out[i] = static_cast<uint8_t>((a[i] * (kWeightOne - wb) + b[i] * wb + 128) >> 8);
  }
}

void BlendRowBaseline(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n, uint16_t wa, uint16_t wb) {
  BlendRowBody(out, a, b, n, wa, wb);
}
void BlendRowToValueBaseline(uint8_t* out, const uint8_t* a, size_t n, uint16_t wa, uint16_t constant) {
  BlendRowToValueBody(out, a, n, wa, constant);
}
void BlendPixelsByRampBaseline(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t pixels, int32_t v0, int32_t dv) {
  BlendPixelsByRampBody(out, a, b, pixels, v0, dv);
}
void BlendRowByNoiseBaseline(uint8_t* out, const uint8_t* a, const uint8_t* b, const uint8_t* noise, size_t n, int t8) {
  BlendRowByNoiseBody(out, a, b, noise, n, t8);
}
#if defined(KIV_SIMD_AVX2)
KIV_TARGET_AVX2 void BlendRowAvx2(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n, uint16_t wa,
                                  uint16_t wb) {
  BlendRowBody(out, a, b, n, wa, wb);
}
KIV_TARGET_AVX2 void BlendRowToValueAvx2(uint8_t* out, const uint8_t* a, size_t n, uint16_t wa, uint16_t constant) {
  BlendRowToValueBody(out, a, n, wa, constant);
}
KIV_TARGET_AVX2 void BlendPixelsByRampAvx2(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t pixels,
                                           int32_t v0, int32_t dv) {
  BlendPixelsByRampBody(out, a, b, pixels, v0, dv);
}
KIV_TARGET_AVX2 void BlendRowByNoiseAvx2(uint8_t* out, const uint8_t* a, const uint8_t* b, const uint8_t* noise,
                                         size_t n, int t8) {
  BlendRowByNoiseBody(out, a, b, noise, n, t8);
}
#else
// Without AVX2 support these names alias the baseline functions, so the Pick calls below compile
// unchanged and both choices run the same code.
constexpr auto BlendRowAvx2 = BlendRowBaseline;
constexpr auto BlendRowToValueAvx2 = BlendRowToValueBaseline;
constexpr auto BlendPixelsByRampAvx2 = BlendPixelsByRampBaseline;
constexpr auto BlendRowByNoiseAvx2 = BlendRowByNoiseBaseline;
#endif

}  // namespace

// The end weights become plain copies. This also catches values outside 0..256, which would wrap
// when converted to uint16_t.
void BlendRow(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n, int w, Isa isa) {
  if (w <= 0) return CopyRow(out, a, n);
  if (w >= kWeightOne) return CopyRow(out, b, n);
  const uint16_t wb = static_cast<uint16_t>(w), wa = static_cast<uint16_t>(kWeightOne - w);
  Pick(isa, BlendRowBaseline, BlendRowAvx2)(out, a, b, n, wa, wb);
}

void BlendRowToValue(uint8_t* out, const uint8_t* a, size_t n, int w, uint8_t value, Isa isa) {
  if (w <= 0) return CopyRow(out, a, n);
  if (w >= kWeightOne) {
    std::memset(out, value, n);
    return;
  }
  const uint16_t wa = static_cast<uint16_t>(kWeightOne - w);
  // The fixed colour's share and the rounding term are the same for the whole row, so they are
  // computed once. Value 16 at weight 64 gives 1152; a source byte of 100 then yields (19200 +
  // 1152) >> 8 = 79.
  const uint16_t constant = static_cast<uint16_t>(value * w + 128);
  Pick(isa, BlendRowToValueBaseline, BlendRowToValueAvx2)(out, a, n, wa, constant);
}

void BlendPixelsByRamp(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t pixels, int32_t v0, int32_t dv,
                       Isa isa) {
  Pick(isa, BlendPixelsByRampBaseline, BlendPixelsByRampAvx2)(out, a, b, pixels, v0, dv);
}

void BlendRowByNoise(uint8_t* out, const uint8_t* a, const uint8_t* b, const uint8_t* noise, size_t n, int t8,
                     Isa isa) {
  Pick(isa, BlendRowByNoiseBaseline, BlendRowByNoiseAvx2)(out, a, b, noise, n, t8);
}

// --- weight ramps over a row -----------------------------------------------------------------------

namespace {
constexpr int64_t kOne16 = int64_t{1} << 16;

// C++ division truncates toward zero, but the crossing searches need rounding down: -7 / 2 is -3,
// corrected here to -4.
int64_t FloorDiv(int64_t n, int64_t d) {  // d > 0
  int64_t q = n / d;
  return (n % d != 0 && n < 0) ? q - 1 : q;
}
// Smallest x with a * x + b >= t, for a > 0.
int64_t FirstAtLeast(int64_t a, int64_t b, int64_t t) { return -FloorDiv(b - t, a); }
// Smallest x with a * x + b < t, for a < 0.
int64_t FirstBelow(int64_t a, int64_t b, int64_t t) { return FloorDiv(b - t, -a) + 1; }

// Clamping happens in 64 bits before the callers narrow to int, because a nearly flat ramp can
// cross its threshold far outside the row.
int64_t Clip(int64_t x, int begin, int end) { return std::clamp<int64_t>(x, begin, end); }
}  // namespace

// The pointers address pixel 0 of the row, not pixel begin, and the ramp is evaluated at the
// absolute x. The segment is split where the weight reaches 1 and 256, so saturated parts are
// copied and only the slope between them is blended.
void BlendPackedSegment(uint8_t* out, const uint8_t* a, const uint8_t* b, int begin, int end, Ramp ramp) {
  if (begin >= end) return;
  // Weight at pixel x in 16.16 fixed point of the 0..256 scale, rounded: (A * x + B) >> 16.
  constexpr double kScale = kWeightOne * 65536.0;
  constexpr double kLimit = 1e15;  // keeps hard edges (huge slopes) inside int64
  const int64_t A = std::llround(std::clamp(ramp.slope * kScale, -kLimit, kLimit));
  const int64_t B = std::llround(std::clamp(ramp.w0 * kScale, -kLimit, kLimit)) + (kOne16 >> 1);
  const auto copy = [&](int from, int to, const uint8_t* source) {
    if (to > from) CopyRow(out + 4 * from, source + 4 * from, static_cast<size_t>(to - from) * 4);
  };
  const auto blend = [&](int from, int to) {
    if (to <= from) return;
    const int64_t v0 = A * from + B;  // inside [1, 256) x 2^16 for every pixel of the span
    BlendPixelsByRamp(out + 4 * from, a + 4 * from, b + 4 * from, static_cast<size_t>(to - from),
                      static_cast<int32_t>(v0), static_cast<int32_t>(to - from > 1 ? A : 0));
  };
  if (A == 0) {
    const int w = static_cast<int>(std::clamp<int64_t>(B >> 16, 0, kWeightOne));
    BlendRow(out + 4 * begin, a + 4 * begin, b + 4 * begin, static_cast<size_t>(end - begin) * 4, w);
  } else if (A > 0) {
    // For slope 1/8 and w0 = 0, A is 2097152 and B is 32768, giving x1 = 1 and x256 = 8: pixel 0
    // copies a, pixels 1 to 7 blend (weight 32 at pixel 1), and b follows from pixel 8.
    const int x1 = static_cast<int>(Clip(FirstAtLeast(A, B, kOne16), begin, end));
    const int x256 = static_cast<int>(Clip(FirstAtLeast(A, B, kWeightOne * kOne16), x1, end));
    copy(begin, x1, a);
    blend(x1, x256);
    copy(x256, end, b);
  } else {
    // On a falling ramp b comes first. Slope -1/8 with w0 = 1 gives x256 = 1 and x0 = 8. Using
    // x256 as the lower bound for x0 keeps the three spans in order and free of overlap.
    const int x256 = static_cast<int>(Clip(FirstBelow(A, B, kWeightOne * kOne16), begin, end));
    const int x0 = static_cast<int>(Clip(FirstBelow(A, B, kOne16), x256, end));
    copy(begin, x256, b);
    blend(x256, x0);
    copy(x0, end, a);
  }
}

}  // namespace kivfx

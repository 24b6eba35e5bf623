// The swirl's sampling kernels. A span is handled in two passes: a floating-point pass the
// compiler vectorises computes the sample positions (polynomial sine and cosine), then a
// fixed-point pass samples and blends the three planes of both pictures.
#include "swirl_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace kivfx::swirl {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// sin and cos of a >= 0, to about 1e-5: reduced to -pi..pi, then Taylor series.
KIV_FX_BODY void SinCos(float a, float& s, float& c) {
  const float k = static_cast<float>(static_cast<int>(a * (1.0f / kTwoPi) + 0.5f));
  const float r = a - k * kTwoPi;
  const float r2 = r * r;
  s = r * (1.0f + r2 * (-1.0f / 6 + r2 * (1.0f / 120 + r2 * (-1.0f / 5040 + r2 * (1.0f / 362880 +
          r2 * (-1.0f / 39916800 + r2 * (1.0f / 6227020800.0f)))))));
  c = 1.0f + r2 * (-1.0f / 2 + r2 * (1.0f / 24 + r2 * (-1.0f / 720 + r2 * (1.0f / 40320 + r2 * (-1.0f / 3628800 +
          r2 * (1.0f / 479001600 + r2 * (-1.0f / 87178291200.0f)))))));
}

// Sample positions of a chunk: the top-left neighbour (x0, y0) and the weights of the right and
// lower neighbours (fx, fy, 0..256). A position on the last column (row) is taken as weight 256
// on the pair one to the left (above), so that every neighbour read lies inside the picture;
// a picture one pixel wide (high) has no right (lower) neighbour at all and weight 0 for it.
struct Taps {
  int32_t x0[kChunk], y0[kChunk];
  uint16_t fx[kChunk], fy[kChunk];
};

// The tap of the sample position (sx, sy) before clamping.
KIV_FX_BODY void TapAt(float sx, float sy, float maxX, float maxY, int32_t lastX, int32_t lastY, Taps& t, int i) {
  sx = std::clamp(sx, 0.0f, maxX);
  sy = std::clamp(sy, 0.0f, maxY);
  const int32_t qx = static_cast<int32_t>(sx * 256.0f + 0.5f), qy = static_cast<int32_t>(sy * 256.0f + 0.5f);
  const int32_t x0 = std::min(qx >> 8, lastX), y0 = std::min(qy >> 8, lastY);
  t.x0[i] = x0;
  t.y0[i] = y0;
  t.fx[i] = static_cast<uint16_t>(qx - x0 * 256);
  t.fy[i] = static_cast<uint16_t>(qy - y0 * 256);
}

KIV_FX_BODY void MapChunk(const Mapping& m, int width, int height, int x, int y, int n, Taps& t) {
  const float dy = static_cast<float>(y) + 0.5f - m.cy;
  const float maxX = static_cast<float>(width - 1), maxY = static_cast<float>(height - 1);
  const int32_t lastX = std::max(0, width - 2), lastY = std::max(0, height - 2);
  for (int i = 0; i < n; ++i) {
    const float dx = static_cast<float>(x + i) + 0.5f - m.cx;
    const float t1 = std::max(0.0f, 1.0f - (dx * dx + dy * dy) * m.invRadius2);
    float s, c;
    SinCos(m.twist * t1 * t1, s, c);
    TapAt(m.cx + m.scale * (dx * c - dy * s) - 0.5f, m.cy + m.scale * (dx * s + dy * c) - 0.5f, maxX, maxY, lastX,
          lastY, t, i);
  }
}

// MapChunk of columns [x, x + n) of row y into t, and of the mirrored span (columns
// [width - x - n, width - x) of row height - 1 - y) into u, with the centre at the picture's
// centre. A pixel and its mirror image through the centre have offsets (dx, dy) and (-dx, -dy),
// both exact, hence the same angle: the sine and cosine serve both, and the mirror's turned
// offset is the exact negation of the pixel's. The same floats as MapChunk of either span.
KIV_FX_BODY void MapMirroredChunks(const Mapping& m, int width, int height, int x, int y, int n, Taps& t, Taps& u) {
  const float dy = static_cast<float>(y) + 0.5f - m.cy;
  const float maxX = static_cast<float>(width - 1), maxY = static_cast<float>(height - 1);
  const int32_t lastX = std::max(0, width - 2), lastY = std::max(0, height - 2);
  float px[kChunk], py[kChunk];
  for (int i = 0; i < n; ++i) {
    const float dx = static_cast<float>(x + i) + 0.5f - m.cx;
    const float t1 = std::max(0.0f, 1.0f - (dx * dx + dy * dy) * m.invRadius2);
    float s, c;
    SinCos(m.twist * t1 * t1, s, c);
    px[i] = m.scale * (dx * c - dy * s);
    py[i] = m.scale * (dx * s + dy * c);
    TapAt(m.cx + px[i] - 0.5f, m.cy + py[i] - 0.5f, maxX, maxY, lastX, lastY, t, i);
  }
  // The mirror's offsets in its own column order (a plain copy: the reversed walk does not vectorise).
  float rx[kChunk], ry[kChunk];
  for (int j = 0; j < n; ++j) rx[j] = px[n - 1 - j], ry[j] = py[n - 1 - j];
  for (int j = 0; j < n; ++j) TapAt(m.cx - rx[j] - 0.5f, m.cy - ry[j] - 0.5f, maxX, maxY, lastX, lastY, u, j);
}

// The four neighbours of every tap in one plane, as pairs: the low byte is the left neighbour,
// the high byte the right one.
struct Neighbours {
  uint16_t top[kChunk], bottom[kChunk];
};

// Byte offsets of the taps in a plane of the given stride.
KIV_FX_BODY void OffsetsOf(const Taps& t, int n, ptrdiff_t stride, int32_t* offsets) {
  const int32_t s = static_cast<int32_t>(stride);
  for (int i = 0; i < n; ++i) offsets[i] = t.y0[i] * s + t.x0[i];
}

KIV_FX_BODY void GatherChunk(const Plane& plane, const int32_t* offsets, int n, Neighbours& q) {
  const uint8_t* const data = plane.data;  // locals: the byte stores cannot change them
  const ptrdiff_t down = plane.rows > 1 ? plane.stride : 0;
  if (plane.width == 1) {  // no right neighbour: it repeats the left one (its weight is 0)
    for (int i = 0; i < n; ++i) {
      q.top[i] = static_cast<uint16_t>(data[offsets[i]] * 0x0101);
      q.bottom[i] = static_cast<uint16_t>(data[offsets[i] + down] * 0x0101);
    }
    return;
  }
  // Both horizontal neighbours exist (x0 <= width - 2): one two-byte load per row.
  for (int i = 0; i < n; ++i) {
    std::memcpy(&q.top[i], data + offsets[i], 2);
    std::memcpy(&q.bottom[i], data + offsets[i] + down, 2);
  }
}

// Bilinear value of the tap. Every intermediate fits 16 bits (the horizontal pass is rounded to
// 8 bits), which lets the compiler use 16-bit lanes.
KIV_FX_BODY uint16_t Lerp8(uint16_t a, uint16_t b, uint16_t f) {
  return static_cast<uint16_t>(static_cast<uint16_t>(a * static_cast<uint16_t>(256 - f) + b * f + 128) >> 8);
}
KIV_FX_BODY uint16_t Bilinear(const Neighbours& q, const Taps& t, int i) {
  const uint16_t fx = t.fx[i], top = q.top[i], bottom = q.bottom[i];
  return Lerp8(Lerp8(top & 255, top >> 8, fx), Lerp8(bottom & 255, bottom >> 8, fx), t.fy[i]);
}

// One plane of both pictures sampled at the taps and blended: the gathers are scalar, the
// arithmetic runs in 16-bit lanes.
KIV_FX_BODY void SwirlPlane(const Plane& o, const Plane& a, const Plane& b, const Taps& t, const int32_t* offsetsA,
                            const int32_t* offsetsB, int x, int y, int n, uint16_t wa, uint16_t wb) {
  Neighbours qa, qb;
  GatherChunk(a, offsetsA, n, qa);
  GatherChunk(b, offsetsB, n, qb);
  uint8_t* const out = o.Row(y) + x;
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(static_cast<uint16_t>(Bilinear(qa, t, i) * wa + Bilinear(qb, t, i) * wb + 128) >> 8);
}

// Samples both pictures at the taps and blends them, plane by plane. `plane` draws one plane.
template <class PlaneFn>
KIV_FX_BODY void SwirlChunk(const Plane o[3], const Plane a[3], const Plane b[3], const Taps& t, int x, int y, int n,
                            int w, PlaneFn plane) {
  int32_t offsetsA[kChunk], offsetsB[kChunk];
  ptrdiff_t strideA = -1, strideB = -1;
  const uint16_t wb = static_cast<uint16_t>(w), wa = static_cast<uint16_t>(kWeightOne - w);
  for (int k = 0; k < 3; ++k) {
    // The planes of a working copy share one stride: the offsets are computed once.
    if (a[k].stride != strideA) OffsetsOf(t, n, strideA = a[k].stride, offsetsA);
    if (b[k].stride != strideB) OffsetsOf(t, n, strideB = b[k].stride, offsetsB);
    plane(o[k], a[k], b[k], t, offsetsA, offsetsB, x, y, n, wa, wb);
  }
}

// Columns [x, x + n) of row y inside the disc: their sample positions, then both pictures sampled
// and blended (one body, built for the baseline and for AVX2).
void SwirlSpanBaseline(const Mapping& m, const Plane o[3], const Plane a[3], const Plane b[3], int x, int y, int n,
                       int w) {
  Taps taps;
  MapChunk(m, o[0].width, o[0].rows, x, y, n, taps);
  SwirlChunk(o, a, b, taps, x, y, n, w, SwirlPlane);
}

void SwirlMirroredSpansBaseline(const Mapping& m, const Plane o[3], const Plane a[3], const Plane b[3], int x, int y,
                                int n, int w) {
  Taps taps, mirrored;
  MapMirroredChunks(m, o[0].width, o[0].rows, x, y, n, taps, mirrored);
  SwirlChunk(o, a, b, taps, x, y, n, w, SwirlPlane);
  SwirlChunk(o, a, b, mirrored, o[0].width - x - n, o[0].rows - 1 - y, n, w, SwirlPlane);
}

#if defined(KIV_SIMD_AVX2)
// The AVX2 build reads the taps sixteen at a time: a four-byte load at each tap's offset in the
// top and the bottom row, of which the low two bytes are the pair (the two above them are not
// used), joined into 16-bit lanes by unpacks. Plain loads and unpacks: the processor's gather
// instruction costs more than the sixteen loads it stands for. A plane is done so only when every
// such load of the chunk lies inside it, and has a right neighbour; the plain plane otherwise.
KIV_TARGET_AVX2 inline bool LoadsFit(const Plane& p, const int32_t* offsets, int n) {
  if (p.width < 2) return false;
  const int64_t down = p.rows > 1 ? p.stride : 0;
  const int64_t bytes = int64_t(p.rows - 1) * p.stride + p.width;
  int32_t most = 0;
  for (int i = 0; i < n; ++i) most = std::max(most, offsets[i]);
  return most + down + 4 <= bytes;
}

KIV_TARGET_AVX2 inline __m128i LoadPair(const uint8_t* at) {
  int32_t v;
  std::memcpy(&v, at, 4);
  return _mm_cvtsi32_si128(v);
}

// The pairs at eight offsets, in 16-bit lanes in order.
KIV_TARGET_AVX2 inline __m128i Pairs8(const uint8_t* data, const int32_t* offsets) {
  const __m128i p01 = _mm_unpacklo_epi16(LoadPair(data + offsets[0]), LoadPair(data + offsets[1]));
  const __m128i p23 = _mm_unpacklo_epi16(LoadPair(data + offsets[2]), LoadPair(data + offsets[3]));
  const __m128i p45 = _mm_unpacklo_epi16(LoadPair(data + offsets[4]), LoadPair(data + offsets[5]));
  const __m128i p67 = _mm_unpacklo_epi16(LoadPair(data + offsets[6]), LoadPair(data + offsets[7]));
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(p01, p23), _mm_unpacklo_epi32(p45, p67));
}

KIV_TARGET_AVX2 inline __m256i Pairs16(const uint8_t* data, const int32_t* offsets) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Pairs8(data, offsets)), Pairs8(data, offsets + 8), 1);
}

// The pairs at sixteen offsets of four rows (both rows of both pictures, when the pictures share
// their stride): each offset is read once for the four.
KIV_TARGET_AVX2 inline void Pairs16x4(const uint8_t* const rows[4], const int32_t* offsets, __m256i pairs[4]) {
  __m128i half[2][4];
  for (int h = 0; h < 2; ++h) {
    const int32_t* at = offsets + 8 * h;
    const int64_t o0 = at[0], o1 = at[1], o2 = at[2], o3 = at[3], o4 = at[4], o5 = at[5], o6 = at[6], o7 = at[7];
    for (int r = 0; r < 4; ++r) {
      const uint8_t* d = rows[r];
      const __m128i p01 = _mm_unpacklo_epi16(LoadPair(d + o0), LoadPair(d + o1));
      const __m128i p23 = _mm_unpacklo_epi16(LoadPair(d + o2), LoadPair(d + o3));
      const __m128i p45 = _mm_unpacklo_epi16(LoadPair(d + o4), LoadPair(d + o5));
      const __m128i p67 = _mm_unpacklo_epi16(LoadPair(d + o6), LoadPair(d + o7));
      half[h][r] = _mm_unpacklo_epi64(_mm_unpacklo_epi32(p01, p23), _mm_unpacklo_epi32(p45, p67));
    }
  }
  for (int r = 0; r < 4; ++r) pairs[r] = _mm256_inserti128_si256(_mm256_castsi128_si256(half[0][r]), half[1][r], 1);
}

// Lerp8 in sixteen 16-bit lanes.
KIV_TARGET_AVX2 inline __m256i Lerp8x16(__m256i a, __m256i b, __m256i f) {
  const __m256i one = _mm256_set1_epi16(kWeightOne), half = _mm256_set1_epi16(128);
  return _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_sub_epi16(one, f)), _mm256_mullo_epi16(b, f)),
                       half),
      8);
}

// Bilinear values of sixteen taps from their pairs in the top and the bottom row.
KIV_TARGET_AVX2 inline __m256i BilinearOf(__m256i qt, __m256i qb, __m256i fx, __m256i fy) {
  const __m256i low = _mm256_set1_epi16(255);
  const __m256i ht = Lerp8x16(_mm256_and_si256(qt, low), _mm256_srli_epi16(qt, 8), fx);
  const __m256i hb = Lerp8x16(_mm256_and_si256(qb, low), _mm256_srli_epi16(qb, 8), fx);
  return Lerp8x16(ht, hb, fy);
}

// Bilinear values of sixteen taps of one picture.
KIV_TARGET_AVX2 inline __m256i Bilinear16(const Plane& p, const int32_t* offsets, __m256i fx, __m256i fy) {
  const uint8_t* top = p.data;
  const uint8_t* bottom = p.data + (p.rows > 1 ? p.stride : 0);
  return BilinearOf(Pairs16(top, offsets), Pairs16(bottom, offsets), fx, fy);
}

KIV_TARGET_AVX2 void SwirlPlaneAvx2(const Plane& o, const Plane& a, const Plane& b, const Taps& t,
                                    const int32_t* offsetsA, const int32_t* offsetsB, int x, int y, int n,
                                    uint16_t wa, uint16_t wb) {
  if (!LoadsFit(a, offsetsA, n) || !LoadsFit(b, offsetsB, n))
    return SwirlPlane(o, a, b, t, offsetsA, offsetsB, x, y, n, wa, wb);
  uint8_t* const out = o.Row(y) + x;
  const __m256i weightA = _mm256_set1_epi16(int16_t(wa)), weightB = _mm256_set1_epi16(int16_t(wb));
  const __m256i half = _mm256_set1_epi16(128);
  const ptrdiff_t downA = a.rows > 1 ? a.stride : 0, downB = b.rows > 1 ? b.stride : 0;
  int i = 0;
  if (a.stride == b.stride) {  // one set of offsets for both pictures
    const uint8_t* const rows[4] = {a.data, a.data + downA, b.data, b.data + downB};
    for (; i + 16 <= n; i += 16) {
      const __m256i fx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.fx + i));
      const __m256i fy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.fy + i));
      __m256i q[4];
      Pairs16x4(rows, offsetsA + i, q);
      const __m256i va = BilinearOf(q[0], q[1], fx, fy), vb = BilinearOf(q[2], q[3], fx, fy);
      const __m256i v = _mm256_srli_epi16(
          _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(va, weightA), _mm256_mullo_epi16(vb, weightB)), half),
          8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
  }
  for (; i + 16 <= n; i += 16) {
    const __m256i fx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.fx + i));
    const __m256i fy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.fy + i));
    const __m256i va = Bilinear16(a, offsetsA + i, fx, fy), vb = Bilinear16(b, offsetsB + i, fx, fy);
    const __m256i v = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(va, weightA), _mm256_mullo_epi16(vb, weightB)), half), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
  }
  // The last taps one by one, as the plain plane does them.
  for (; i < n; ++i) {
    uint16_t pairs[4];
    std::memcpy(&pairs[0], a.data + offsetsA[i], 2);
    std::memcpy(&pairs[1], a.data + offsetsA[i] + downA, 2);
    std::memcpy(&pairs[2], b.data + offsetsB[i], 2);
    std::memcpy(&pairs[3], b.data + offsetsB[i] + downB, 2);
    const uint16_t fx = t.fx[i], fy = t.fy[i];
    const uint16_t va = Lerp8(Lerp8(pairs[0] & 255, pairs[0] >> 8, fx), Lerp8(pairs[1] & 255, pairs[1] >> 8, fx), fy);
    const uint16_t vb = Lerp8(Lerp8(pairs[2] & 255, pairs[2] >> 8, fx), Lerp8(pairs[3] & 255, pairs[3] >> 8, fx), fy);
    out[i] = static_cast<uint8_t>(static_cast<uint16_t>(va * wa + vb * wb + 128) >> 8);
  }
}

KIV_TARGET_AVX2 void SwirlSpanAvx2(const Mapping& m, const Plane o[3], const Plane a[3], const Plane b[3], int x,
                                   int y, int n, int w) {
  Taps taps;
  MapChunk(m, o[0].width, o[0].rows, x, y, n, taps);
  SwirlChunk(o, a, b, taps, x, y, n, w, SwirlPlaneAvx2);
}

KIV_TARGET_AVX2 void SwirlMirroredSpansAvx2(const Mapping& m, const Plane o[3], const Plane a[3], const Plane b[3],
                                            int x, int y, int n, int w) {
  Taps taps, mirrored;
  MapMirroredChunks(m, o[0].width, o[0].rows, x, y, n, taps, mirrored);
  SwirlChunk(o, a, b, taps, x, y, n, w, SwirlPlaneAvx2);
  SwirlChunk(o, a, b, mirrored, o[0].width - x - n, o[0].rows - 1 - y, n, w, SwirlPlaneAvx2);
}
#else
constexpr auto SwirlSpanAvx2 = SwirlSpanBaseline;
constexpr auto SwirlMirroredSpansAvx2 = SwirlMirroredSpansBaseline;
#endif

}  // namespace

void SwirlSpan(const Mapping& m, const Plane o[3], const Plane a[3], const Plane b[3], int x, int y, int n, int w,
               Isa isa) {
  Pick(isa, SwirlSpanBaseline, SwirlSpanAvx2)(m, o, a, b, x, y, n, w);
}

void SwirlMirroredSpans(const Mapping& m, const Plane o[3], const Plane a[3], const Plane b[3], int x, int y, int n,
                        int w, Isa isa) {
  Pick(isa, SwirlMirroredSpansBaseline, SwirlMirroredSpansAvx2)(m, o, a, b, x, y, n, w);
}

Mapping SwirlMapping(int width, int height, double p) {
  const double radius = 0.5 * std::min(width, height);
  return {float(width / 2.0), float(height / 2.0), float(1.0 / (radius * radius)),
          float(1.5 * 2.0 * std::numbers::pi * std::sin(std::numbers::pi * p)), 1.0f, radius};
}

Mapping ZoomSwirlMapping(int width, int height, double p) {
  const double radius = 0.5 * std::hypot(width, height) + 1.0;
  const double bell = std::sin(std::numbers::pi * p);
  return {float(width / 2.0), float(height / 2.0), float(1.0 / (radius * radius)), float(2.0 * std::numbers::pi * bell),
          float(1.0 - 0.5 * bell), radius};
}

namespace {

// Blends columns [begin, end) of row y of all planes without moving them.
void BlendSpan(const Plane o[3], const Plane a[3], const Plane b[3], int y, int begin, int end, int w, Isa isa) {
  if (end <= begin) return;
  for (int k = 0; k < 3; ++k)
    BlendRow(o[k].Row(y) + begin, a[k].Row(y) + begin, b[k].Row(y) + begin, static_cast<size_t>(end - begin), w, isa);
}

// Columns [begin, end) of the part [tx, tileEnd) of row y that hold the mapped disc; the rest keep
// their place (plain blend).
std::pair<int, int> DiscOf(const Mapping& m, int y, int tx, int tileEnd) {
  const double dy = y + 0.5 - m.cy;
  const double half = m.radius * m.radius - dy * dy;
  int begin = tileEnd, end = tileEnd;
  if (half > 0.0) {
    const double reach = std::sqrt(half);
    begin = static_cast<int>(std::clamp(std::floor(m.cx - reach - 0.5), double(tx), double(tileEnd)));
    end = static_cast<int>(std::clamp(std::ceil(m.cx + reach - 0.5) + 1.0, double(begin), double(tileEnd)));
  }
  return {begin, end};
}

}  // namespace

void DrawFrame(const Mapping& m, const Plane o[3], const Plane a[3], const Plane b[3], int w, Isa isa) {
  const int width = o[0].width, height = o[0].rows;
  // Rows go in pairs mirrored through the centre (y and height - 1 - y), whose pixels share their
  // angles: a tile of the upper half and its mirror image are drawn together. The mirror of a
  // pixel inside the disc is inside it too, so the mirror of [begin, end) holds the mirror row's
  // part of the disc (any pixel it holds outside the disc is unmoved, as in the plain blend).
  // Tiles keep the samples of neighbouring rows close together in the source planes (a turned
  // row runs across many source rows).
  const int pairs = height / 2;
  for (int ty = 0; ty < pairs; ty += kTileRows)
    for (int tx = 0; tx < width; tx += kChunk) {
      const int tileEnd = std::min(width, tx + kChunk);
      for (int y = ty; y < std::min(pairs, ty + kTileRows); ++y) {
        const auto [begin, end] = DiscOf(m, y, tx, tileEnd);
        const int mirror = height - 1 - y;
        BlendSpan(o, a, b, y, tx, begin, w, isa);
        BlendSpan(o, a, b, y, end, tileEnd, w, isa);
        BlendSpan(o, a, b, mirror, width - tileEnd, width - end, w, isa);
        BlendSpan(o, a, b, mirror, width - begin, width - tx, w, isa);
        if (end > begin) SwirlMirroredSpans(m, o, a, b, begin, y, end - begin, w, isa);
      }
    }
  // The middle row of an odd height is its own mirror.
  if (height % 2 != 0)
    for (int tx = 0; tx < width; tx += kChunk) {
      const int tileEnd = std::min(width, tx + kChunk);
      const auto [begin, end] = DiscOf(m, pairs, tx, tileEnd);
      BlendSpan(o, a, b, pairs, tx, begin, w, isa);
      if (end > begin) SwirlSpan(m, o, a, b, begin, pairs, end - begin, w, isa);
      BlendSpan(o, a, b, pairs, end, tileEnd, w, isa);
    }
}

void DrawFramePlain(const Mapping& m, const Plane o[3], const Plane a[3], const Plane b[3], int w) {
  const int width = o[0].width, height = o[0].rows;
  for (int ty = 0; ty < height; ty += kTileRows)
    for (int tx = 0; tx < width; tx += kChunk) {
      const int tileEnd = std::min(width, tx + kChunk);
      for (int y = ty; y < std::min(height, ty + kTileRows); ++y) {
        const auto [begin, end] = DiscOf(m, y, tx, tileEnd);
        BlendSpan(o, a, b, y, tx, begin, w, Isa::Baseline);
        if (end > begin) SwirlSpan(m, o, a, b, begin, y, end - begin, w, Isa::Baseline);
        BlendSpan(o, a, b, y, end, tileEnd, w, Isa::Baseline);
      }
    }
}

}  // namespace kivfx::swirl

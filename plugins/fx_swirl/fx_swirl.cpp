// fx_swirl: swirls on 4:4:4 planar working copies (renderFormat 1).
//
// Each output pixel is inverse-mapped: the point it shows is its own position turned about the
// centre by an angle that falls from the centre outwards (and, for the zoom swirl, pulled towards
// the centre). Both pictures are sampled there, bilinearly, and blended by the progress. The twist
// and the zoom follow sin(pi * progress), so the mapping is the identity at both ends.
//
// A row is handled in chunks: a floating-point pass the compiler vectorises computes the sample
// positions (polynomial sine and cosine), then a fixed-point pass samples and blends the three
// planes of both pictures.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "fx_common.h"

namespace kivfx {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// sin and cos of a >= 0, to about 1e-5: reduced to -pi..pi, then Taylor series.
inline void SinCos(float a, float& s, float& c) {
  const float k = static_cast<float>(static_cast<int>(a * (1.0f / kTwoPi) + 0.5f));
  const float r = a - k * kTwoPi;
  const float r2 = r * r;
  s = r * (1.0f + r2 * (-1.0f / 6 + r2 * (1.0f / 120 + r2 * (-1.0f / 5040 + r2 * (1.0f / 362880 +
          r2 * (-1.0f / 39916800 + r2 * (1.0f / 6227020800.0f)))))));
  c = 1.0f + r2 * (-1.0f / 2 + r2 * (1.0f / 24 + r2 * (-1.0f / 720 + r2 * (1.0f / 40320 + r2 * (-1.0f / 3628800 +
          r2 * (1.0f / 479001600 + r2 * (-1.0f / 87178291200.0f)))))));
}

// The mapping of one frame: a point at distance r < radius from the centre is turned by
// twist * (1 - r^2 / radius^2)^2 and its distance multiplied by scale.
struct Mapping {
  float cx, cy, invRadius2, twist, scale;
  double radius;
};

constexpr int kChunk = 256;

// Sample positions of a chunk, in 1/256 pixel, clamped to the picture.
struct Taps {
  int32_t x0[kChunk], y0[kChunk], fx[kChunk], fy[kChunk];
};

void MapChunk(const Mapping& m, int width, int height, int x, int y, int n, Taps& t) {
  const float dy = static_cast<float>(y) + 0.5f - m.cy;
  const float maxX = static_cast<float>(width - 1), maxY = static_cast<float>(height - 1);
  for (int i = 0; i < n; ++i) {
    const float dx = static_cast<float>(x + i) + 0.5f - m.cx;
    const float t1 = std::max(0.0f, 1.0f - (dx * dx + dy * dy) * m.invRadius2);
    float s, c;
    SinCos(m.twist * t1 * t1, s, c);
    const float sx = std::clamp(m.cx + m.scale * (dx * c - dy * s) - 0.5f, 0.0f, maxX);
    const float sy = std::clamp(m.cy + m.scale * (dx * s + dy * c) - 0.5f, 0.0f, maxY);
    const int32_t qx = static_cast<int32_t>(sx * 256.0f + 0.5f), qy = static_cast<int32_t>(sy * 256.0f + 0.5f);
    t.x0[i] = qx >> 8;
    t.fx[i] = qx & 255;
    t.y0[i] = qy >> 8;
    t.fy[i] = qy & 255;
  }
}

// Bilinear sample at the tap; neighbours past the last row or column are never read (their
// weight is 0 there because the position is clamped).
inline int Sample(const Plane& p, int x0, int y0, int fx, int fy) {
  const uint8_t* r0 = p.Row(y0) + x0;
  const int right = x0 + 1 < p.width ? 1 : 0;
  const uint8_t* r1 = y0 + 1 < p.rows ? r0 + p.stride : r0;
  const int top = r0[0] * (256 - fx) + r0[right] * fx;
  const int bottom = r1[0] * (256 - fx) + r1[right] * fx;
  return (top * (256 - fy) + bottom * fy + 32768) >> 16;
}

void SwirlChunk(const Plane o[3], const Plane a[3], const Plane b[3], const Taps& t, int x, int y, int n, int w) {
  for (int k = 0; k < 3; ++k) {
    uint8_t* out = o[k].Row(y) + x;
    for (int i = 0; i < n; ++i) {
      const int va = Sample(a[k], t.x0[i], t.y0[i], t.fx[i], t.fy[i]);
      const int vb = Sample(b[k], t.x0[i], t.y0[i], t.fx[i], t.fy[i]);
      out[i] = static_cast<uint8_t>((va * (kWeightOne - w) + vb * w + 128) >> 8);
    }
  }
}

// Blends columns [begin, end) of row y of all planes without moving them.
void BlendSpan(const Plane o[3], const Plane a[3], const Plane b[3], int y, int begin, int end, int w) {
  if (end <= begin) return;
  for (int k = 0; k < 3; ++k)
    BlendRow(o[k].Row(y) + begin, a[k].Row(y) + begin, b[k].Row(y) + begin, static_cast<size_t>(end - begin), w);
}

template <class Shape>
int RenderSwirl(YUVImage* out, const YUVImage* from, const YUVImage* to, const TransParam* param) {
  Plane o[3], a[3], b[3];
  if (!PlanarFrame(out, from, to, true, o, a, b)) return -1;
  const double p = Progress(param);
  if (p <= 0.0 || p >= 1.0) {
    for (int k = 0; k < 3; ++k) CopyPlane(o[k], p <= 0.0 ? a[k] : b[k]);
    return 0;
  }
  const int width = o[0].width, height = o[0].rows, w = WeightOf(p);
  const Mapping m = Shape::Of(width, height, p);
  Taps taps;
  for (int y = 0; y < height; ++y) {
    // Columns outside the mapped disc keep their place: plain blend.
    const double dy = y + 0.5 - m.cy;
    const double half = m.radius * m.radius - dy * dy;
    int begin = width, end = width;
    if (half > 0.0) {
      const double reach = std::sqrt(half);
      begin = static_cast<int>(std::clamp(std::floor(m.cx - reach - 0.5), 0.0, double(width)));
      end = static_cast<int>(std::clamp(std::ceil(m.cx + reach - 0.5) + 1.0, double(begin), double(width)));
    }
    BlendSpan(o, a, b, y, 0, begin, w);
    for (int x = begin; x < end; x += kChunk) {
      const int n = std::min(kChunk, end - x);
      MapChunk(m, width, height, x, y, n, taps);
      SwirlChunk(o, a, b, taps, x, y, n, w);
    }
    BlendSpan(o, a, b, y, end, width, w);
  }
  return 0;
}

// One and a half turns at the centre of a disc as wide as the shorter side.
struct Swirl {
  static Mapping Of(int width, int height, double p) {
    const double radius = 0.5 * std::min(width, height);
    return {float(width / 2.0), float(height / 2.0), float(1.0 / (radius * radius)),
            float(1.5 * 2.0 * std::numbers::pi * std::sin(std::numbers::pi * p)), 1.0f, radius};
  }
};

// One turn over the whole picture while zooming in to twice the size at the middle.
struct ZoomSwirl {
  static Mapping Of(int width, int height, double p) {
    const double radius = 0.5 * std::hypot(width, height) + 1.0;
    const double bell = std::sin(std::numbers::pi * p);
    return {float(width / 2.0), float(height / 2.0), float(1.0 / (radius * radius)),
            float(2.0 * std::numbers::pi * bell), float(1.0 - 0.5 * bell), radius};
  }
};

TransPluginInfo g_records[] = {
    MakeRecord(kRenderFormatYUV444, u"{049F4B53-F1A2-4795-A0FD-DCCE79BA9A08}", u"Swirl", RenderSwirl<Swirl>,
               nullptr),
    MakeRecord(kRenderFormatYUV444, u"{D6CBE2D2-5B0E-4809-BA12-77114EFC733C}", u"Zoom Swirl",
               RenderSwirl<ZoomSwirl>, nullptr),
};

}  // namespace

TransPluginInfo* PluginRecords() { return g_records; }
int32_t PluginRecordCount() { return static_cast<int32_t>(std::size(g_records)); }

}  // namespace kivfx

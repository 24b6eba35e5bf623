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
#include <cstring>
#include <numbers>

#include "fx_common.h"
#include "swirl_kernels.h"

namespace kivfx {
namespace {

using swirl::kChunk;
using swirl::kTileRows;
using swirl::Mapping;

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
  // Tiles keep the samples of neighbouring rows close together in the source planes (a turned
  // row runs across many source rows).
  for (int ty = 0; ty < height; ty += kTileRows)
    for (int tx = 0; tx < width; tx += kChunk) {
      const int tileEnd = std::min(width, tx + kChunk);
      for (int y = ty; y < std::min(height, ty + kTileRows); ++y) {
        // Columns outside the mapped disc keep their place: plain blend.
        const double dy = y + 0.5 - m.cy;
        const double half = m.radius * m.radius - dy * dy;
        int begin = tileEnd, end = tileEnd;
        if (half > 0.0) {
          const double reach = std::sqrt(half);
          begin = static_cast<int>(std::clamp(std::floor(m.cx - reach - 0.5), double(tx), double(tileEnd)));
          end = static_cast<int>(std::clamp(std::ceil(m.cx + reach - 0.5) + 1.0, double(begin), double(tileEnd)));
        }
        BlendSpan(o, a, b, y, tx, begin, w);
        if (end > begin) swirl::SwirlSpan(m, o, a, b, begin, y, end - begin, w);
        BlendSpan(o, a, b, y, end, tileEnd, w);
      }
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

// fx_swirl: swirls on 4:4:4 planar working copies (renderFormat 1).
//
// Each output pixel is inverse-mapped: the point it shows is its own position turned about the
// centre by an angle that falls from the centre outwards (and, for the zoom swirl, pulled towards
// the centre). Both pictures are sampled there, bilinearly, and blended by the progress. The twist
// and the zoom follow sin(pi * progress), so the mapping is the identity at both ends.
//
// The frame is drawn by swirl_kernels: sample positions of a chunk of a row in a floating-point
// pass the compiler vectorises (polynomial sine and cosine), then a fixed-point pass that samples
// and blends the three planes of both pictures.
#include "fx_common.h"
#include "swirl_kernels.h"

namespace kivfx {
namespace {

template <swirl::Mapping (*Shape)(int, int, double)>
int RenderSwirl(YUVImage* out, const YUVImage* from, const YUVImage* to, const TransParam* param) {
  Plane o[3], a[3], b[3];
  if (!PlanarFrame(out, from, to, true, o, a, b)) return -1;
  const double p = Progress(param);
  if (p <= 0.0 || p >= 1.0) {
    for (int k = 0; k < 3; ++k) CopyPlane(o[k], p <= 0.0 ? a[k] : b[k]);
    return 0;
  }
  swirl::DrawFrame(Shape(o[0].width, o[0].rows, p), o, a, b, WeightOf(p));
  return 0;
}

TransPluginInfo g_records[] = {
    MakeRecord(kRenderFormatYUV444, u"{049F4B53-F1A2-4795-A0FD-DCCE79BA9A08}", u"Swirl",
               RenderSwirl<swirl::SwirlMapping>, nullptr),
    MakeRecord(kRenderFormatYUV444, u"{D6CBE2D2-5B0E-4809-BA12-77114EFC733C}", u"Zoom Swirl",
               RenderSwirl<swirl::ZoomSwirlMapping>, nullptr),
};

}  // namespace

TransPluginInfo* PluginRecords() { return g_records; }
int32_t PluginRecordCount() { return static_cast<int32_t>(std::size(g_records)); }

}  // namespace kivfx

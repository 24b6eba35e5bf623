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
#include "image_bt709.h"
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
             d.width, *terms, Bt709Path::Fast);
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

// Scaling and the conversions between planar 4:2:0 pictures and images, on libyuv. libyuv names
// packed formats by their 32-bit word: its "ARGB" is B,G,R,A in memory, our layout. A negative
// height makes libyuv walk the packed side from its last row, which turns top-down planes into
// bottom-up rows and back.
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <memory>
#include <new>

#include "image_internal.h"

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

// Area average for strong reductions. libyuv filters packed pictures at most bilinearly, so the
// four channels are scaled as separate planes, where its box filter averages every source pixel.
bool BoxScale(const KIVImage& s, KIVImage& d) {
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
  // SplitARGBPlane takes its planes in the order R, G, B, A.
  libyuv::SplitARGBPlane(s.pixels, s.pitch, in[0], s.width, in[1], s.width, in[2], s.width, in[3], s.width, s.width,
                         s.height);
  for (int c = 0; c < 4; ++c)
    libyuv::ScalePlane(in[c], s.width, s.width, s.height, out[c], d.width, d.width, d.height, libyuv::kFilterBox);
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
  // Both images are bottom-up, so scaling memory rows as they lie keeps the picture upright.
  // A reduction to less than half in both directions is where area averaging matters; elsewhere
  // libyuv's box filter is bilinear too.
  if (mode == 1 && d.width * 2 < s.width && d.height * 2 < s.height) return BoxScale(s, d) ? TRUE : FALSE;
  return libyuv::ARGBScale(s.pixels, s.pitch, s.width, s.height, d.pixels, d.pitch, d.width, d.height,
                           libyuv::kFilterBilinear) == 0
             ? TRUE
             : FALSE;
}

KIV_API BOOL YUVToImage(HIMAGE destination, const BYTE* y, int yPitch, const BYTE* u, int uPitch, const BYTE* v,
                        int vPitch) {
  return kiv::image::PlanesToImage(destination, {y, yPitch, u, uPitch, v, vPitch}, libyuv::I420ToARGB);
}

KIV_API BOOL YUVToImage2(HIMAGE destination, const BYTE* y, int yPitch, const BYTE* u, int uPitch, const BYTE* v,
                         int vPitch) {
  return kiv::image::PlanesToImage(destination, {y, yPitch, u, uPitch, v, vPitch}, libyuv::H420ToARGB);
}

KIV_API int ImageToYUV(BYTE* y, int yPitch, BYTE* u, int uPitch, BYTE* v, int vPitch, HIMAGE source) {
  if (!source || !source->pixels || !kiv::image::PlanesFit({y, yPitch, u, uPitch, v, vPitch}, source->width)) return 0;
  const KIVImage& s = *source;
  return libyuv::ARGBToI420(s.pixels, s.pitch, y, yPitch, u, uPitch, v, vPitch, s.width, -s.height) == 0 ? 1 : 0;
}

// The pixel kernels of alpha-matte transitions, on raw buffers.
//
// A threshold sweeps upward through the matte's values as the transition advances: a pixel whose
// matte value lies well below it shows the to picture, one well above it the from picture, and a
// band around it mixes the two. Progress runs from 0 (from) to 1 (to).
//
// The matte is a 32-bit buffer of the frame's size, bottom row first like every image of the image
// library; the first byte (blue) of each pixel is its matte value.
//
// A totalLen of 0 or below (or not a number), and a position that is not a number, have no
// meaningful threshold: the frame is then the to picture. Positions beyond the ends are clamped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiv/transition.h"

namespace kiv {

// Reference: the plain per-pixel loops, kept as the definition. Fast: the widest vector rows the
// processor has (AVX2, else SSE2), the reference elsewhere. Sse2: the 128-bit rows only. All give
// identical bytes.
enum class MattePath { Reference, Fast, Sse2 };

// A matte given by its values alone: one byte per pixel, rows `pitch` bytes apart, in the 32-bit
// matte's row order (bottom row first). Four times fewer bytes to read per frame than the matte.
struct MatteValues {
  const uint8_t* values;
  ptrdiff_t pitch;
};

// The controls of an entry that sweeps from end to end (a catalogue entry with Softness or
// Invert). An entry without them keeps the classic threshold (MatteThreshold), which stored packs
// rely on.
inline constexpr double kDefaultSoftness = 64.0 / 256.0;  // the classic band: 64 of 256 levels
struct MatteSweep {
  double softness = kDefaultSoftness;  // band width as a fraction of the matte's 256 levels, 0 to 1
  bool invert = false;                 // true: high values are revealed first, dark pixels last
};

// One frame of a sweep in integers. The to weight of matte value m is
//   v = m ^ flip,  w = clamp((offset - slope * v) >> 8, 0, 255)   (an arithmetic shift: floor),
// and every byte becomes (from * (255 - w) + to * w + 127) / 255. Pixel v covers levels v to v + 1
// and the band is 256 * softness levels wide (at least one, unless softness is 0), centred on a
// threshold that climbs linearly from half a band below level 0 (progress 0: every w is 0, the
// from picture exactly) to half a band above level 256 (progress 1: every w is 255, exactly to).
// Softness 0 is a hard step: v below the threshold round(progress * 256) shows to, the rest from.
struct MatteRamp {
  int32_t offset;  // -32640 .. 16,744,320: the sweep at this progress, 8 fraction bits
  int32_t slope;   // 255 .. 65280: 255 * 256 / band width in levels
  uint8_t flip;    // 0, or 255 when inverted
};

// The ramp at currentPos / totalLen (clamped to 0..1); softness outside 0..1 is clamped, NaN read
// as 0. False when there is no progress (totalLen not above 0, or the ratio not a number): the
// frame is then the to picture, as for the threshold above.
bool MatteRampOf(double currentPos, double totalLen, const MatteSweep& sweep, MatteRamp* ramp);

// The to weight of one matte value under a ramp: the definition every row follows.
constexpr int RampWeight(const MatteRamp& ramp, int m) {
  const int w = (ramp.offset - ramp.slope * (m ^ ramp.flip)) >> 8;
  return w < 0 ? 0 : w > 255 ? 255 : w;
}

// The values of a 32-bit matte of width x height (rows `mattePitch` apart) into `values`, width
// bytes per row.
void MatteValuesOf(const uint8_t* matte, ptrdiff_t mattePitch, int width, int height, uint8_t* values);

// The threshold currentPos * factor / totalLen in double precision, truncated toward zero; clamped
// to +-4096 (far beyond any matte value) so that the conversion is always defined. False when there
// is none (totalLen not above 0, or the ratio not a number): the frame is the to picture.
bool MatteThreshold(double currentPos, double totalLen, int factor, int32_t* threshold);

// Packed 32-bit pictures (4 bytes per pixel), all of width x height, rows `pitch` bytes apart in
// out, from and to alike, `mattePitch` in the matte; memory row r of the matte belongs to memory row
// r of the pictures. With t = currentPos * 314 / totalLen, per pixel of matte value m:
//   m <  t - 32: the whole 4-byte to pixel, alpha included;
//   m >= t + 32: the from pixel;
//   otherwise    w = 4 * (m - t + 32) (0 .. 252) and every byte, alpha alike, becomes
//                ((from * w) >> 8) + ((to * (255 - w)) >> 8).
// out may be the same buffer as from or to. Bytes between width * 4 and the pitch are not touched.
// Nothing is written when a pointer is null or a size is not positive.
void BlendImageByMatte(uint8_t* out, const uint8_t* from, const uint8_t* to, ptrdiff_t pitch, int width, int height,
                       const uint8_t* matte, ptrdiff_t mattePitch, double currentPos, double totalLen,
                       MattePath path = MattePath::Fast);
// The same from the matte's values.
void BlendImageByMatte(uint8_t* out, const uint8_t* from, const uint8_t* to, ptrdiff_t pitch, int width, int height,
                       MatteValues matte, double currentPos, double totalLen, MattePath path = MattePath::Fast);

// Planar 4:2:0 pictures of out's width and height, each record read or written with its own
// strides (the pictures have one geometry; where strides differ none is overrun). Luma row y (top
// row first) takes its matte values from matte memory row height - 1 - y.
// With t = currentPos * 310 / totalLen, per luma pixel of matte value m the from weight is
//   f = 0 for m < t - 30, 255 for m >= t + 30, else ((m - t + 30) * 255) / 60, and g = 255 - f;
// out = (to * g) / 255 + (from * f) / 255. Each chroma sample takes the weights of the top-left luma
// pixel of its 2 x 2 block, so an odd last column or row is mixed from the pixel at even x and y.
// out may share planes with from or to. Nothing is written when a plane or the matte is null or a
// size is not positive.
void BlendYUVByMatte(const YUVImage& out, const YUVImage& from, const YUVImage& to, const uint8_t* matte,
                     ptrdiff_t mattePitch, double currentPos, double totalLen, MattePath path = MattePath::Fast);
// The same from the matte's values.
void BlendYUVByMatte(const YUVImage& out, const YUVImage& from, const YUVImage& to, MatteValues matte,
                     double currentPos, double totalLen, MattePath path = MattePath::Fast);

// The same renderers on a sweep (see MatteRamp): one formula for packed and planar pictures, every
// byte of a packed pixel (alpha included) and every luma sample mixed by the weight of its own
// matte value, each chroma sample by that of the top-left luma pixel of its 2 x 2 block. Progress
// 0 gives the from picture and 1 the to picture exactly, whatever the matte holds.
void BlendImageByMatte(uint8_t* out, const uint8_t* from, const uint8_t* to, ptrdiff_t pitch, int width, int height,
                       const uint8_t* matte, ptrdiff_t mattePitch, const MatteSweep& sweep, double currentPos,
                       double totalLen, MattePath path = MattePath::Fast);
void BlendImageByMatte(uint8_t* out, const uint8_t* from, const uint8_t* to, ptrdiff_t pitch, int width, int height,
                       MatteValues matte, const MatteSweep& sweep, double currentPos, double totalLen,
                       MattePath path = MattePath::Fast);
void BlendYUVByMatte(const YUVImage& out, const YUVImage& from, const YUVImage& to, const uint8_t* matte,
                     ptrdiff_t mattePitch, const MatteSweep& sweep, double currentPos, double totalLen,
                     MattePath path = MattePath::Fast);
void BlendYUVByMatte(const YUVImage& out, const YUVImage& from, const YUVImage& to, MatteValues matte,
                     const MatteSweep& sweep, double currentPos, double totalLen, MattePath path = MattePath::Fast);

}  // namespace kiv

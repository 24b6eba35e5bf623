// The swirl's frame and its sampling kernels: sample positions of a span of a row, the bilinear
// taps of both pictures and their blend. One body, built for the x86-64 baseline and for AVX2.
#pragma once

#include "fx_common.h"

namespace kivfx::swirl {

// The mapping of one frame: a point at distance r < radius from the centre is turned by
// twist * (1 - r^2 / radius^2)^2 and its distance multiplied by scale.
struct Mapping {
  float cx, cy, invRadius2, twist, scale;
  double radius;
};

// The mappings at progress p (0 < p < 1) of a picture of the given size: one and a half turns at
// the centre of a disc as wide as the shorter side; one turn over the whole picture while zooming
// in to twice the size at the middle.
Mapping SwirlMapping(int width, int height, double p);
Mapping ZoomSwirlMapping(int width, int height, double p);

constexpr int kChunk = 64;     // columns of a tile (and most columns a span may have)
constexpr int kTileRows = 16;  // rows of a tile

// Columns [x, x + n) of row y of the planes (n at most kChunk), all inside the mapped disc: each
// output sample is the blend, by weight w (0..256), of both pictures sampled bilinearly at the
// point the mapping sends it to.
void SwirlSpan(const Mapping& m, const Plane o[3], const Plane a[3], const Plane b[3], int x, int y, int n, int w,
               Isa isa = Isa::Best);

// SwirlSpan of columns [x, x + n) of row y and of their mirror image through the centre, columns
// [width - x - n, width - x) of row height - 1 - y, which must be another row (y < height - 1 - y).
// The mapping's centre must be the picture's centre (width / 2, height / 2): each pair of mirrored
// pixels shares one angle, worked out once.
void SwirlMirroredSpans(const Mapping& m, const Plane o[3], const Plane a[3], const Plane b[3], int x, int y, int n,
                        int w, Isa isa = Isa::Best);

// The whole frame through m, centred on the picture (as both mappings are): every pixel of o is
// the blend, by weight w, of both pictures sampled where m sends it; outside the disc of m, the
// plain blend.
void DrawFrame(const Mapping& m, const Plane o[3], const Plane a[3], const Plane b[3], int w, Isa isa = Isa::Best);

// The same frame drawn the plain way, row by row with the baseline build, every pixel's angle
// worked out on its own: the reference DrawFrame is tested against.
void DrawFramePlain(const Mapping& m, const Plane o[3], const Plane a[3], const Plane b[3], int w);

}  // namespace kivfx::swirl

// The swirl's sampling kernels: sample positions of a span of a row, the bilinear taps of both
// pictures and their blend. One body, built for the x86-64 baseline and for AVX2.
#pragma once

#include "fx_common.h"

namespace kivfx::swirl {

// The mapping of one frame: a point at distance r < radius from the centre is turned by
// twist * (1 - r^2 / radius^2)^2 and its distance multiplied by scale.
struct Mapping {
  float cx, cy, invRadius2, twist, scale;
  double radius;
};

constexpr int kChunk = 64;     // columns of a tile (and most columns a span may have)
constexpr int kTileRows = 16;  // rows of a tile

// Columns [x, x + n) of row y of the planes (n at most kChunk), all inside the mapped disc: each
// output sample is the blend, by weight w (0..256), of both pictures sampled bilinearly at the
// point the mapping sends it to.
void SwirlSpan(const Mapping& m, const Plane o[3], const Plane a[3], const Plane b[3], int x, int y, int n, int w,
               Isa isa = Isa::Best);

}  // namespace kivfx::swirl

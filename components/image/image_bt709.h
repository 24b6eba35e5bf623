// One row of planar BT.709 limited range (4:2:0: a chroma sample covers two columns) to B,G,R,A
// pixels with alpha 255, in 16-bit fixed point, rounded and clamped.
#pragma once

#include <cstdint>

#include "image_internal.h"

namespace kiv::image {

// Working terms of one row: the chroma terms spread to every pixel. Large: allocate, don't put on
// the stack.
struct Bt709Terms {
  int32_t r[kMaxDimension + 2], g[kMaxDimension + 2], b[kMaxDimension + 2];
};

// Reference: the baseline build of the row. Fast: the AVX2 build where the processor has it (the
// baseline otherwise). Both give identical bytes.
enum class Bt709Path { Reference, Fast };
void Bt709Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, Bt709Terms& terms,
              Bt709Path path);

}  // namespace kiv::image

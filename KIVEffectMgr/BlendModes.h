// Blend modes: seventeen per-channel operations, numbered 1 to 20 (5, 19 and 20 have none),
// precomputed into one table when the library is loaded.
//
// a is always the layer's (upper) channel value and b the base's; the two are not interchangeable.
// Modes 5, 19 and 20 pass the range check but have no operation: their regions hold the layer value
// a ("normal"), so blending with them composites the layer over the base by its alpha.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiv/imageproc.h"

// The table of every mode (21 x 65,536 bytes, read-only): region m (bytes m * 65536 ..
// m * 65536 + 65535) holds f_m(a, b) at a * 256 + b. Region 0 is all zero. Built at library load.
const uint8_t* BlendTable();

// floor(i * j / 255) at i * 256 + j (65,536 bytes, read-only). Built at library load.
const uint8_t* ProductTable();

// Blends the layer onto the base into destination (which may be the base) with the mode, mixing
// by the layer's alpha: alpha 255 writes the table value, otherwise
// P[t * 256 + alpha] + P[base * 256 + 255 - alpha]; the destination's alpha is the base's. All
// three pictures have the layer's size. Results: S_OK (also for a layer without pixels);
// E_INVALIDARG, nothing written, for a mode outside 1 to 20 and for a base or destination whose
// pixel data is missing or smaller than the layer's.
HRESULT BlendWithAlpha(HIMAGE layer, HIMAGE base, HIMAGE destination, int32_t mode);

namespace kiv {

// Reference: table lookups only. Fast: the alpha mix in exact vector arithmetic, and the blend
// value too for the modes that have an exact vector form (darken, lighten, multiply, screen,
// overlay, hard light, linear burn and dodge, difference, and the modes without an operation);
// table lookups for the others; in the widest registers the processor has (AVX2 or SSE2). Sse2:
// the same in 128-bit registers only, which every x86-64 processor has. All give identical bytes.
enum class BlendPath { Reference, Fast, Sse2 };

// BlendWithAlpha's pixel loop on raw 32-bit BGRA buffers of `pixels` pixels each; destination may
// equal base. A mode outside 1 to 20 writes nothing.
void BlendPixels(const uint8_t* layer, const uint8_t* base, uint8_t* destination, size_t pixels, int32_t mode,
                 BlendPath path);

// The mode's name ("darken", ..., "none" for 5, 19 and 20); null outside 1 to 20.
const char* BlendModeName(int32_t mode);

}  // namespace kiv

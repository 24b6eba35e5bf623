// Blend modes: seventeen per-channel operations, numbered 1 to 20 (5, 19 and 20 have none),
// precomputed into one table when the library is loaded.
#pragma once

#include <cstdint>

#include "kiv/imageproc.h"

// The table of every mode: region m (bytes m * 65536 .. m * 65536 + 65535) holds f_m(a, b) at
// a * 256 + b, a being the layer's channel value and b the base's. Built at library load.
const uint8_t* BlendTable();

// floor(i * j / 255) at i * 256 + j.
const uint8_t* ProductTable();

// Blends the layer onto the base into destination (which may be the base) with the mode, mixing
// by the layer's alpha; the destination's alpha is the base's. All three pictures have the
// layer's size. E_INVALIDARG (nothing written) for a mode outside 1 to 20.
HRESULT BlendWithAlpha(HIMAGE layer, HIMAGE base, HIMAGE destination, int32_t mode);

// The alpha type's composition in one pass: a row of the merge picture, with the alpha of the
// video's alpha plane, drawn over a row of the from (or to) picture into out. It gives the bytes of
// copying the picture into out, writing the alpha into the merge picture and drawing it over out
// with the image library's OverlayImage, without the copy or the write.
#pragma once

#include "kiv/platform.h"

namespace merge_keys {

// colour = merge x a + base x (255 - a), alpha = 255 x a + base alpha x (255 - a), each divided
// by 255 and rounded, where a is alpha[x], or the merge pixel's own alpha where alpha is null.
// out may be base.
void AlphaOverRow_C(BYTE* out, const BYTE* merge, const BYTE* alpha, const BYTE* base, int32_t width);

using AlphaOverRowFn = void (*)(BYTE* out, const BYTE* merge, const BYTE* alpha, const BYTE* base, int32_t width);

// The plain row, the SSE2 row, or the widest the processor has (AVX2, else SSE2); identical bytes.
enum class AlphaOverPath { Reference, Sse2, Fast };
AlphaOverRowFn AlphaOverRow(AlphaOverPath path = AlphaOverPath::Fast);

// How the alpha plane covers a strip of rows: every sample 0 (the base shows as it is), every
// sample 255 (the merge picture shows, opaque), or anything else. Over rows of a Clear strip give
// the base's bytes, and of an Opaque one the merge picture's colours with alpha 255.
enum class AlphaCover { Clear, Opaque, Mixed };
AlphaCover CoverOfRows(const BYTE* alpha, size_t stride, int32_t width, int32_t rows);

}  // namespace merge_keys

// Packed B,G,R,A rows to planar 4:2:0 (BT.601, limited range) in one pass over each pair of rows,
// with exactly libyuv's arithmetic (ARGBToI420, whose vector rows this library used before):
//   Y = (66 R + 129 G + 25 B + 0x1080) >> 8
//   U = (112 B - 74 G - 38 R + 0x8000) >> 8,  V = (112 R - 94 G - 18 B + 0x8000) >> 8
// where B, G, R of a chroma sample are avg(avg(top left, bottom left), avg(top right, bottom
// right)), avg(a, b) = (a + b + 1) >> 1.
#pragma once

#include <cstdint>

namespace kiv::image {

// Two rows of `width` pixels (even) into two luma rows and one row of each chroma plane.
// Reference: the plain per-pixel loop. Fast: AVX2 where the processor has it (the reference
// otherwise); both give identical bytes.
enum class ToYuvPath { Reference, Fast };
void ArgbRowsToI420(const uint8_t* top, const uint8_t* bottom, uint8_t* yTop, uint8_t* yBottom, uint8_t* u, uint8_t* v,
                    int width, ToYuvPath path);

// True when the fast path runs vector code here (otherwise whole pictures go through libyuv).
bool ArgbRowsToI420IsVector();

}  // namespace kiv::image

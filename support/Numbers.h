// Units and conversions shared by the library's units.
#pragma once

#include <cstdint>

// Media times (MediaFrame's startTime, sampleTime, frameDuration) count 100-nanosecond units.
inline constexpr double kTimeUnitsPerSecond = 10000000.0;

// A count or index held as a double, as an int32_t: truncated toward zero; 0 for values that are
// not above 0 (NaN included); INT32_MAX for values at or above it.
constexpr int32_t SaturatingInt32(double value) {
  if (!(value > 0)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(value);
}
static_assert(SaturatingInt32(-1.5) == 0 && SaturatingInt32(2.9) == 2 && SaturatingInt32(3e9) == INT32_MAX);

// A frame index or count computed in floating point (seconds x rate, progress x frames), as an
// int32_t: truncated toward zero after adding a millionth of a frame, so that a value that
// rounding left just below a whole frame (41 / 25 x 25 = 40.99999999999999) counts that frame.
// The tolerance stays above that rounding for every index up to INT32_MAX and below one
// 100-nanosecond time unit at 25 frames per second (2.5 millionths of a frame), so a time inside
// a frame still means that frame. Saturates as SaturatingInt32.
inline constexpr double kFrameTolerance = 1e-6;
constexpr int32_t FrameIndexOf(double frames) { return SaturatingInt32(frames + kFrameTolerance); }
static_assert(FrameIndexOf(40.99999999999999) == 41 && FrameIndexOf(40.9999) == 40 && FrameIndexOf(-0.5) == 0);

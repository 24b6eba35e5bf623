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

// The memory-bandwidth floor: the time it takes merely to read and write the bytes a frame path
// touches. Every render benchmark reports its time next to it as a ratio (counter "x_floor").
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

namespace kivbench {

// Seconds to read `readBytes` and write `writeBytes` from memory: the caches are flushed before
// each pass (a write of several times the last-level cache), the read runs on vector loads; best
// of seven passes, measured once per size and cached.
double FloorSeconds(size_t readBytes, size_t writeBytes);

// Adds the counters "floor_us" (the floor) and "x_floor" (time per iteration / floor).
void ReportFloor(benchmark::State& state, size_t readBytes, size_t writeBytes);

// Bytes of a packed 32-bit frame and of a planar 4:2:0 frame.
constexpr size_t PackedBytes(int w, int h) { return size_t(w) * size_t(h) * 4; }
constexpr size_t PlanarBytes(int w, int h) { return size_t(w) * size_t(h) + 2 * size_t((w + 1) / 2) * size_t((h + 1) / 2); }

}  // namespace kivbench

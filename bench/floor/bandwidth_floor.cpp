#include "floor/bandwidth_floor.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace kivbench {

namespace {

// 32 bytes of eight 32-bit lanes: plain C++ that the compiler turns into vector loads (two SSE2
// registers, or one AVX register), so that the read loop runs at the memory's pace, not at one
// 8-byte add per cycle.
using Lanes = uint32_t __attribute__((vector_size(32)));

// Bytes that certainly push the buffers measured out of every cache level: four times the last
// level cache the system reports (32 MiB when it reports none), at least 128 MiB.
size_t EvictionBytes() {
  long llc = -1;
#ifdef _SC_LEVEL3_CACHE_SIZE
  llc = sysconf(_SC_LEVEL3_CACHE_SIZE);
#endif
  if (llc <= 0) llc = 32l << 20;
  return std::max<size_t>(size_t(4) * size_t(llc), size_t(128) << 20);
}

// Writes and reads a buffer larger than the caches, so that what is measured next comes from memory.
void EvictCaches() {
  static std::vector<uint8_t> scratch(EvictionBytes());
  static uint8_t fill = 0;
  std::memset(scratch.data(), ++fill, scratch.size());
  benchmark::DoNotOptimize(scratch.data());
  benchmark::ClobberMemory();
}

double MeasureOnce(const std::vector<Lanes>& source, std::vector<uint8_t>& target) {
  EvictCaches();
  auto start = std::chrono::steady_clock::now();
  // Four independent sums, so that no add waits on the one before.
  Lanes s0{}, s1{}, s2{}, s3{};
  const size_t n = source.size();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += source[i];
    s1 += source[i + 1];
    s2 += source[i + 2];
    s3 += source[i + 3];
  }
  for (; i < n; ++i) s0 += source[i];
  const Lanes sum = (s0 + s1) + (s2 + s3);
  benchmark::DoNotOptimize(sum);
  if (!target.empty()) std::memset(target.data(), static_cast<int>(sum[0] & 0x7F), target.size());
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

double FloorSeconds(size_t readBytes, size_t writeBytes) {
  static std::mutex mutex;
  static std::map<std::pair<size_t, size_t>, double> cache;
  std::lock_guard<std::mutex> hold(mutex);
  auto key = std::make_pair(readBytes, writeBytes);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  Lanes one{};
  one += 1;
  std::vector<Lanes> source((readBytes + sizeof(Lanes) - 1) / sizeof(Lanes), one);
  std::vector<uint8_t> target(writeBytes, 0);
  double best = 1e9;
  for (int pass = 0; pass < 7; ++pass) best = std::min(best, MeasureOnce(source, target));
  cache[key] = best;
  return best;
}

void ReportFloor(benchmark::State& state, size_t readBytes, size_t writeBytes) {
  double floor = FloorSeconds(readBytes, writeBytes);
  state.counters["floor_us"] = floor * 1e6;
  state.counters["x_floor"] = benchmark::Counter(floor * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(readBytes + writeBytes));
}

}  // namespace kivbench

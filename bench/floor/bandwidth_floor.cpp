#include "floor/bandwidth_floor.h"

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

double MeasureOnce(const std::vector<uint64_t>& source, std::vector<uint8_t>& target) {
  auto start = std::chrono::steady_clock::now();
  uint64_t sum = 0;
  for (uint64_t v : source) sum += v;
  benchmark::DoNotOptimize(sum);
  if (!target.empty()) std::memset(target.data(), static_cast<int>(sum & 0x7F), target.size());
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
  std::vector<uint64_t> source((readBytes + 7) / 8, 1);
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

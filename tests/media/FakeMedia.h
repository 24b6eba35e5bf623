// A fake media platform for the call patterns of the media mix layers: a factory that "opens"
// the paths a test declares, pass-through components that record their settings, and streams
// that count every Seek, NextFrame and ReadFrame and hand out flat frames of one luma value.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <vector>

#include "Text.h"
#include "seams/components.h"

namespace kivtest {

struct FakeMediaWorld {
  // Path → length in seconds of the stream it opens.
  std::map<WString, double> files;
  bool noFactory = false;
  bool noScaler = false;
  uint8_t luma = 235;  // every frame: this luma, neutral chroma

  // Recorded calls.
  std::vector<WString> opened;  // every path asked for, in order
  std::vector<double> seeks;
  int nextFrames = 0;
  int reads = 0;
  std::vector<double> readPositions;
  std::vector<std::pair<int, int>> sizes;
  std::vector<double> rates;
  std::atomic<int> liveStreams{0};

  void ClearCalls() {
    seeks.clear();
    nextFrames = reads = 0;
    readPositions.clear();
  }
};

// Puts the fake platform in place for the life of a scope (the sample allocator stays real).
class FakeMediaScope {
 public:
  FakeMediaScope();
  ~FakeMediaScope();
  FakeMediaWorld& world() { return m_world; }

 private:
  FakeMediaWorld m_world;
  kiv::ScopedSeam<kiv::MediaApi> m_scope;
};

}  // namespace kivtest

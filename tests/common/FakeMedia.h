// A fake media platform, put in place through the media seam:
//  - a factory that "opens" the paths a test declares;
//  - a scaler and a converter that pass the stream through, recording every size and rate;
//  - streams that count every Seek, NextFrame and ReadFrame and paint each frame with a function
//    of its index (flat frames of the world's luma unless the clip says otherwise).
// The shared sample allocator stays the real one, counted, unless a test refuses it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Text.h"
#include "seams/components.h"

namespace kivtest {

// A frame to paint: planes of width x height (chroma (w+1)/2 x (h+1)/2), strides = widths.
struct FramePlanes {
  int width, height;
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  uint8_t* a;
};
using FramePainter = std::function<void(int64_t index, FramePlanes& planes)>;

// Flat frames of one luma, neutral chroma, opaque.
FramePainter Flat(uint8_t luma);

struct FakeClip {
  FakeClip(double seconds = 4.0, FramePainter painter = nullptr) : length(seconds), paint(std::move(painter)) {}
  double length;           // seconds: 4.0 is 100 frames at 25 fps
  FramePainter paint;      // null: Flat(the world's luma)
  bool wrongSize = false;  // frames one pixel narrower than the scaler's size
  bool noFrames = false;   // ReadFrame answers null
};

struct FakeMediaWorld {
  std::map<WString, FakeClip> files;
  bool noFactory = false;      // the factory cannot be had
  bool noScaler = false;       // the scaler cannot be created
  bool refuseSamples = false;  // the sample allocator refuses
  uint8_t luma = 16;           // the luma of clips without a painter

  std::vector<WString> opened;             // every path asked for, in order
  std::vector<std::pair<int, int>> sizes;  // every scaler size
  std::vector<double> rates;               // every rate that reached a stream
  std::vector<double> seeks;               // seconds
  int nextFrames = 0;
  std::vector<int64_t> reads;  // the position of every ReadFrame
  int liveStreams = 0;
  int samplesOut = 0;  // samples handed out and not yet returned
  std::vector<std::string> labels;

  void ClearCalls() {
    seeks.clear();
    nextFrames = 0;
    reads.clear();
  }
};

// Puts the fake platform in place for the life of a scope; at its end every stream must have
// been released and every sample returned.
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

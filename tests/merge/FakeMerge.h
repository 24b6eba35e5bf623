// Fakes for the merge transitions' outside components, put in place through the seams:
//  - a media platform whose factory "opens" the paths a test declares, whose scaler and converter
//    pass the stream through (recording size and rate), and whose streams count every Seek,
//    NextFrame and ReadFrame and paint each frame with a function of its index;
//  - a GPU effect manager whose effects record every declaration, value and input and render a
//    fixed colour.
// The shared sample allocator stays the real one unless a test refuses it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Text.h"
#include "seams/components.h"

namespace mergetest {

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
  double length = 4.0;  // seconds: 100 frames at 25 fps
  FramePainter paint;   // null: Flat(16)
  bool wrongSize = false;  // frames one pixel narrower than the scaler's size
  bool noFrames = false;   // ReadFrame answers null
};

struct FakeMediaWorld {
  std::map<WString, FakeClip> files;
  bool refuseSamples = false;

  std::vector<WString> opened;           // every path asked for, in order
  std::vector<std::pair<int, int>> sizes;  // every scaler size
  std::vector<double> rates;             // every rate given to a converter
  std::vector<double> seeks;             // seconds
  int nextFrames = 0;
  std::vector<int64_t> reads;            // the position of every ReadFrame
  int liveStreams = 0;
  int samplesOut = 0;  // samples handed out and not yet returned
  std::vector<std::string> labels;

  void ClearCalls() {
    seeks.clear();
    nextFrames = 0;
    reads.clear();
  }
};

class FakeMediaScope {
 public:
  FakeMediaScope();
  ~FakeMediaScope();
  FakeMediaWorld& world() { return m_world; }

 private:
  FakeMediaWorld m_world;
  kiv::ScopedSeam<kiv::MediaApi> m_scope;
};

struct FakeEffectRecord {
  int width = 0, height = 0;
  std::string path;
  int inputs = 0;
  bool prepared = false;
  std::vector<std::pair<std::string, std::vector<float>>> declared;  // in order: vec4 and float
  std::map<std::string, std::vector<float>> values;                 // every SetFloatParam
  std::vector<int> inputOrder;                                      // SetImageInput indices
  std::map<int, const BYTE*> inputs_;                               // last pixels per index
  int renders = 0;
  bool released = false;
};

struct FakeGLWorld {
  bool noManager = false;
  bool noEffect = false;
  uint32_t renderColor = 0xFF102030;  // BGRA bytes 30 20 10 FF
  int managers = 0;
  std::vector<FakeEffectRecord> effects;
};

class FakeGLScope {
 public:
  FakeGLScope();
  ~FakeGLScope();
  FakeGLWorld& world() { return m_world; }

 private:
  FakeGLWorld m_world;
  kiv::ScopedSeam<kiv::GLEffectApi> m_scope;
};

// A GPU effect manager that never gives one (the merge key then falls back to the luma key).
class NoGPUScope {
 public:
  NoGPUScope();

 private:
  kiv::ScopedSeam<kiv::GLEffectApi> m_scope;
};

}  // namespace mergetest

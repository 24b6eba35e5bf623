// Fakes for the merge transitions' GPU effect manager, put in place through the seam: effects that
// record every declaration, value and input and render a fixed colour. The fake media platform is
// the common one (common/FakeMedia.h).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Text.h"
#include "common/FakeMedia.h"
#include "seams/components.h"

namespace mergetest {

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
  bool software = false;  // what IsSoftwareRenderer answers (llvmpipe)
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

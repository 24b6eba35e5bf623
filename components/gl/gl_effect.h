// The GPU effect manager's objects, for the exported entry and for tests of the component.
#pragma once

#include <string>

#include "kiv/gleffect.h"

namespace kiv::gl {

struct EffectOptions {
  // Use BGRA textures and BGRA read-back where the driver has them (EXT_texture_format_BGRA8888,
  // EXT_read_format_bgra). Off, inputs are RGBA textures read with a red/blue swizzle and the
  // output is swapped on the CPU: the path of drivers without those extensions.
  bool allowBgra = true;
};

// A new effect holding one reference, or null with the reason logged.
IShaderEffect* CreateEffect(int width, int height, const char* fragmentShaderPath, const EffectOptions& options);

// A new manager holding one reference, or null (with `why` filled) when no OpenGL ES 3 context can
// be had in this process.
IGLEffectMgr* CreateManager(std::string* why);
// Managers and effects alive in the process.
long LiveObjects();

}  // namespace kiv::gl

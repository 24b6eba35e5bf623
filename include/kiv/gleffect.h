// GPU effect manager (libKIVOpenGLEffectMgr.so): GLSL fragment shaders run off-screen.
//
// Texts are narrow (UTF-8). An effect renders width x height 32-bit pixels (blue, green, red,
// alpha; bottom row first) from its declared inputs and uniforms. An effect is built and rendered
// on one thread at a time; it outlives a release of the manager that made it. All effects of a
// process share one GL context, so calls on different effects from several threads take turns;
// an effect's program and textures are freed when its last reference goes.
#pragma once

#include "kiv/platform.h"

struct IShaderEffect : IUnknown {
  // 3: declares the next packed 32-bit input of that size; returns its index (0, 1, 2, ...).
  virtual int AddImageInput(int width, int height) = 0;
  // 4: declares the next planar 4:2:0 input of that size (converted to RGB on the GPU).
  virtual int AddYUVInput(int width, int height) = 0;
  // 5: once, after all declarations and before the first Render.
  virtual HRESULT Prepare() = 0;
  // 6: declares a float uniform with its initial value.
  virtual HRESULT AddFloatParam(const char* name, float value) = 0;
  // 7: declares an int uniform with its initial value.
  virtual HRESULT AddIntParam(const char* name, int value) = 0;
  // 8: new value of a declared float uniform.
  virtual HRESULT SetFloatParam(const char* name, float value) = 0;
  // 9: new value of a declared int uniform.
  virtual HRESULT SetIntParam(const char* name, int value) = 0;
  // 10: uploads a packed input of the declared size (rows bottom first, pitch = 4 x width).
  virtual HRESULT SetImageInput(int index, const BYTE* pixels) = 0;
  // 11: uploads a planar input: planes of the declared size, pitches width and (width + 1) / 2.
  virtual HRESULT SetYUVInput(int index, const BYTE* y, const BYTE* u, const BYTE* v) = 0;
  // 12: renders and writes width x height pixels (pitch 4 x width) to the output.
  virtual HRESULT Render(BYTE* output) = 0;
  // 13: new value of a declared four-float uniform.
  virtual HRESULT SetVec4Param(const char* name, const float* value) = 0;
  // 14: the size the effect renders.
  virtual HRESULT GetSize(int* width, int* height) = 0;
  // 15: declares a four-float uniform with its initial value.
  virtual HRESULT AddVec4Param(const char* name, const float* value) = 0;
};

struct IGLEffectMgr : IUnknown {
  // 3: an effect from a fragment-shader file, or *out left null (missing file, compile or link
  //    error, no context); the reason is logged.
  virtual HRESULT CreateShaderEffect(int width, int height, const char* fragmentShaderPath, IShaderEffect** out) = 0;
};

// A new manager, or *out left null when no GPU effect support is available.
KIV_API void CreateGLEffectMgr(IGLEffectMgr** out);

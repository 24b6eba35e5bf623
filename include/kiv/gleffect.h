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

  // Slots 16 to 20 came later: they have bodies answering E_NOTIMPL, so that an implementation
  // written before them still builds and keeps its table.
  //
  // Numbers of any uniform type of float, int or bool components (float, vec2..4, int, ivec2..4,
  // bool, bvec2..4) are set by name with `count` (1 to 4) values. The values are converted to the
  // uniform's own type: to an integer or bool type truncated toward zero (bool: 0 is false), and a
  // single value fills every component of a vector. A value whose count fits neither is not set,
  // with a log line naming the shader file. E_POINTER for null values, E_INVALIDARG for an empty
  // name or a count outside 1 to 4.
  // 16: declares a uniform of float values with its initial value.
  virtual HRESULT AddFloatVectorParam(const char* name, const float* values, int count) {
    (void)name, (void)values, (void)count;
    return E_NOTIMPL;
  }
  // 17: declares a uniform of integer values with its initial value.
  virtual HRESULT AddIntVectorParam(const char* name, const int* values, int count) {
    (void)name, (void)values, (void)count;
    return E_NOTIMPL;
  }
  // 18: new values of a parameter declared by slot 16 with the same count; E_INVALIDARG otherwise.
  virtual HRESULT SetFloatVectorParam(const char* name, const float* values, int count) {
    (void)name, (void)values, (void)count;
    return E_NOTIMPL;
  }
  // 19: new values of a parameter declared by slot 17 with the same count; E_INVALIDARG otherwise.
  virtual HRESULT SetIntVectorParam(const char* name, const int* values, int count) {
    (void)name, (void)values, (void)count;
    return E_NOTIMPL;
  }
  // 20: binds a picture to the sampler2D uniform of that name: width x height 32-bit pixels
  //     (blue, green, red, alpha; rows bottom first, pitch 4 x width), copied to the GPU during
  //     the call, so the caller may free them at once; sampled with linear filtering, edges
  //     clamped. Declaring a name again replaces its picture. E_POINTER for null pixels,
  //     E_INVALIDARG for an empty name or a size outside 1 to the driver's largest texture,
  //     E_FAIL when the driver has no texture unit left for it (at least 7 pictures fit).
  //     A sampler2D that neither an input ("input0", ...) nor this slot binds samples opaque black
  //     (0, 0, 0, 1).
  virtual HRESULT AddTextureParam(const char* name, int width, int height, const BYTE* pixels) {
    (void)name, (void)width, (void)height, (void)pixels;
    return E_NOTIMPL;
  }

  // Slots 21 to 23: a frame in strips of rows, so that a caller converting its pictures (or the
  // result) a strip at a time keeps each strip in its cache. Rows are numbered as in memory,
  // bottom row first; a strip's pitch is 4 x width. E_INVALIDARG for rows outside the picture.
  // 21: uploads rows [firstRow, firstRow + rows) of a packed input.
  virtual HRESULT SetImageInputRows(int index, const BYTE* pixels, int firstRow, int rows) {
    (void)index, (void)pixels, (void)firstRow, (void)rows;
    return E_NOTIMPL;
  }
  // 22: renders the frame and keeps it for ReadRows (Render is Draw, then ReadRows of every row).
  virtual HRESULT Draw() { return E_NOTIMPL; }
  // 23: writes rows [firstRow, firstRow + rows) of the frame last drawn.
  virtual HRESULT ReadRows(BYTE* output, int firstRow, int rows) {
    (void)output, (void)firstRow, (void)rows;
    return E_NOTIMPL;
  }
};

struct IGLEffectMgr : IUnknown {
  // 3: an effect from a fragment-shader file, or *out left null (missing file, compile or link
  //    error, no context); the reason is logged.
  virtual HRESULT CreateShaderEffect(int width, int height, const char* fragmentShaderPath, IShaderEffect** out) = 0;
  // 4 (came later; its body answers E_NOTIMPL for implementations made before it): whether the
  //    effects render on a software rasteriser (Mesa's llvmpipe or softpipe), so that a caller may
  //    compute a shader it knows on the CPU instead. S_OK with *software set; E_FAIL when no
  //    context can be had (the first call starts the driver).
  virtual HRESULT IsSoftwareRenderer(BOOL* software) {
    (void)software;
    return E_NOTIMPL;
  }
};

// A new manager, or *out left null when no GPU effect support is available.
KIV_API void CreateGLEffectMgr(IGLEffectMgr** out);

// Plug-in and shader transitions: one record (TransPluginInfo) each, rendered through the
// plug-in's functions or, for transType kTransTypeShader, through a GLSL shader on the GPU effect manager.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "KIVLock.h"
#include "ResourceBase.h"
#include "TransInitializer.h"
#include "seams/components.h"
#include "kiv/gleffect.h"

// A catalogue setting of one uniform of a shader transition: numbers (1 to 4 components), or a
// picture file for a sampler2D.
struct ShaderUniformBinding {
  std::string name;  // as the shader file spells it (narrow)
  std::vector<double> values;
  bool integer = false;  // every value written as an integer or a bool
  WString file;          // the picture's full path; empty for numbers
};

class CTransResourceObj : public CTransResourceBase {
 public:
  CTransResourceObj(int32_t thumbWidth, int32_t thumbHeight);

  // Initialisation from catalogue data; false when the transition cannot be served (a shader
  // without GPU support or without its file, or a record that cannot render).
  bool InitTransRes(const TransInfoEntry& entry, const WString& thumbPath);

  HRESULT SetFrameRate(double) override { return E_NOTIMPL; }
  int32_t IsAvailable(int32_t) override { return 1; }
  HRESULT GetDuration(int32_t* out) override;
  HRESULT DoImageTransitions(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param) override;
  HRESULT DoTransitions(YUVImage* out, const YUVImage* from, const YUVImage* to, const TransParam* param) override;
  HRESULT ReleaseCache() override;
  HRESULT Clone(IVideoTransResource** out) override;

  // A 4:4:4 working copy of a 4:2:0 picture (filled from it, or black), planes from the memory
  // pool, each plane with the source's luma stride; null when it cannot be allocated or the
  // source is not a valid planar picture. Only the source's samples are read.
  static YUVImage* CreateYUV444Image(const YUVImage* source, bool fill);
  static void ReleaseYUV444Image(YUVImage* image);

  // The catalogue's uniform settings of a shader transition, applied to every effect it builds
  // after its own parameters (they override the file's commented defaults). Clone keeps them.
  void SetShaderUniforms(std::vector<ShaderUniformBinding> uniforms) { m_uniforms = std::move(uniforms); }
  const std::vector<ShaderUniformBinding>& ShaderUniforms() const { return m_uniforms; }

 private:
  // Builds the rendering cache for a shader frame; false when no effect can be had.
  bool PrepareShader(int outWidth, int outHeight, bool planar);
  static bool EnsureWorkPicture(kiv::OwnedImage& picture, int width, int height);
  // A planar shader frame in strips of rows (m_fromPicture and m_toPicture hold a strip and the
  // last, shorter one); E_NOTIMPL when the effect takes no strips (nothing drawn then).
  HRESULT ShaderFrameInStrips(YUVImage* out, const YUVImage* from, const YUVImage* to, const TransParam* param);
  static constexpr int32_t kShaderStripRows = 64;
  // Declares the catalogue's uniform settings on a new effect; pictures are read once per cache.
  void BindShaderUniforms();
  // The 4:4:4 path of renderFormat 1.
  void Render444(YUVImage* out, const YUVImage* from, const YUVImage* to, const TransParam* param);

  WString m_thumbPath;
  TransPluginInfo m_info{};
  int32_t m_duration = 2000;
  Ref<IGLEffectMgr> m_effectMgr;
  Ref<IShaderEffect> m_effect;  // made by m_effectMgr: released before it
  kiv::OwnedImage m_workImage;    // what the effect renders when out cannot take it directly
  kiv::OwnedImage m_fromPicture;  // planar frames: from and to as 32-bit pictures for the effect
  kiv::OwnedImage m_toPicture;
  int32_t m_effectWidth = 0;
  int32_t m_effectHeight = 0;
  int32_t m_fromInput = 0;
  int32_t m_toInput = 0;
  bool m_effectPlanar = false;  // the kind of inputs the cached effect declares
  bool m_effectFailed = false;  // no effect could be made at m_effectWidth x m_effectHeight
  std::vector<ShaderUniformBinding> m_uniforms;
  // The pictures of m_uniforms by path, read on the first effect after ReleaseCache; a file that
  // cannot be read holds no picture (it was logged).
  std::map<WString, kiv::OwnedImage> m_uniformPictures;
  CKIVSection m_lock;
};

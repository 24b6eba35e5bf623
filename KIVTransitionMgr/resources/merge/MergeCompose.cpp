// The merge types and the packed frames of the merge resource: one table gives each type its
// catalogue name, its packed composition and its planar key.
#include "MergeTransResourceObj.h"

#include <cstring>

#include "BlendModes.h"
#include "MergeAlphaRows.h"
#include "MergeKeyRows.h"

using kiv::ImageProc;

const CMergeTransResourceObj::Composition& CMergeTransResourceObj::CompositionOf(int32_t type) {
  static constexpr Composition kTypes[] = {
      {u"MergeVideoGray", nullptr, nullptr},
      {u"MergeVideoElement", &CMergeTransResourceObj::ComposeElement, merge_keys::LumaKeyRow},
      {u"MergeVideoTransparent", &CMergeTransResourceObj::ComposeLumaMatte, merge_keys::LumaMatteRow},
      {u"MergeVideoAlpha", &CMergeTransResourceObj::ComposeAlpha, nullptr},
      {u"MergeVideoShader", &CMergeTransResourceObj::ComposeCustomShader, nullptr},
  };
  static_assert(std::size(kTypes) == kMergeVideoShader + 1, "one row per merge type, in the order of their numbers");
  return type >= 0 && type < static_cast<int32_t>(std::size(kTypes)) ? kTypes[type] : kTypes[kMergeVideoGray];
}

int32_t MergeTypeFromText(WStringView text) {
  for (int32_t type = kMergeVideoGray; type <= kMergeVideoShader; ++type)
    if (text == CMergeTransResourceObj::CompositionOf(type).name) return type;
  return kMergeVideoElement;
}

HRESULT CMergeTransResourceObj::DoImageTransitions(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param) {
  CKIVLock hold(m_lock.get());
  if (!pictures::PackedCallValid(out, from, to, param)) return E_FAIL;
  if (FrameWithoutVideo(*param, [&] { pictures::CopyPacked(out, to); })) return S_OK;
  const auto& img = ImageProc();
  if (!EnsureVideo(img.GetImageWidth(out), img.GetImageHeight(out))) return E_FAIL;
  // The alpha type converts its merge frame strip by strip as it draws it; the others whole.
  const bool strips = m_mergeType == kMergeVideoAlpha;
  CreateMergeImage(strips ? AlphaStripRows(m_height) : m_height);
  if (!m_mergePicture) return E_OUTOFMEMORY;

  const double progress = param->currentPos / param->totalLen;
  const MediaFrame* frame = ChooseFrame(progress);
  if (!frame) {
    pictures::CopyPacked(out, to);
    m_mergePicture.reset();
    return S_OK;
  }
  if (!strips)
    img.YUVToImage(m_mergePicture, frame->planeY, frame->strideY, frame->planeU, frame->strideU, frame->planeV,
                   frame->strideV);
  HRESULT drawn = S_OK;
  if (const Compose compose = CompositionOf(m_mergeType).packed)
    drawn = (this->*compose)(PackedFrame{out, from, to, frame, *param, progress});
  m_mergePicture.reset();
  return drawn;
}

HRESULT CMergeTransResourceObj::ComposeElement(const PackedFrame& f) {
  if (!m_layers.empty())
    ComposeLayers(f);
  else
    RenderKeyShader(f);
  return S_OK;
}

HRESULT CMergeTransResourceObj::ComposeLumaMatte(const PackedFrame& f) {
  merge_keys::KeyPictures(merge_keys::LumaMatteRow, f.out, m_mergePicture, f.from, f.to, m_width, m_height);
  return S_OK;
}

void CMergeTransResourceObj::ComposeLayers(const PackedFrame& f) {
  const auto& img = ImageProc();
  img.CopyImage(f.out, f.from);
  for (const auto& layer : m_layers) {
    if (layer->IsAlphaLayer()) {
      // The matte's green channel becomes the merge frame's alpha and its red channel the alpha of
      // the caller's to picture, which is then drawn over the from picture.
      layer->ApplyAlphaMatte(m_mergePicture, m_currentFrame, 1);
      layer->ApplyAlphaMatte(f.to, m_currentFrame, 2);
      img.OverlayImage(f.out, f.to, 0, 0);
      if (layer->BlendType() == 0)
        img.OverlayImage(f.out, m_mergePicture, 0, 0);
      else
        BlendWithAlpha(m_mergePicture, f.out, f.out, layer->BlendType());
    } else {
      layer->ComposeFrame(f.out, m_currentFrame);
    }
  }
}

Ref<IShaderEffect> CMergeTransResourceObj::CreateEffect(const WString& path) {
  Ref<IGLEffectMgr> manager;
  kiv::GLEffect().CreateGLEffectMgr(manager.out());
  return manager ? CreateEffect(*manager.get(), path) : Ref<IShaderEffect>();
}

Ref<IShaderEffect> CMergeTransResourceObj::CreateEffect(IGLEffectMgr& manager, const WString& path) {
  Ref<IShaderEffect> effect;
  const std::string narrow = ToUtf8(path);
  if (!narrow.empty()) manager.CreateShaderEffect(m_width, m_height, narrow.c_str(), effect.out());
  return effect;
}

bool CMergeTransResourceObj::KeyOnTheCpu(IGLEffectMgr& manager, const WString& keyShaderPath) {
  if (!merge_keys::IsShippedKeyShader(keyShaderPath)) return false;
  BOOL software = FALSE;
  return SUCCEEDED(manager.IsSoftwareRenderer(&software)) && software;
}

void CMergeTransResourceObj::RenderKeyShader(const PackedFrame& f) {
  const auto& img = ImageProc();
  // Made once per opening of the video, and not tried again at this size after a failure.
  if (m_effectDirty && !m_shaderEffect && !m_cpuKey && !m_effectFailed) {
    const WString path = GetAppFolder() + u"/MergeVideoKey.dat";
    Ref<IGLEffectMgr> manager;
    kiv::GLEffect().CreateGLEffectMgr(manager.out());
    if (!manager) {
      // No GPU: the luma key below.
    } else if (KeyOnTheCpu(*manager.get(), path)) {
      m_cpuKey = std::make_unique<merge_keys::ShaderKey>(
          m_fromKeyColor, m_toKeyColor, static_cast<float>(m_fromEraseThreshold) * 0.4f,
          static_cast<float>(m_fromBlendThreshold), static_cast<float>(m_toEraseThreshold) * 0.4f,
          static_cast<float>(m_toBlendThreshold));
    } else {
      m_shaderEffect = CreateEffect(*manager.get(), path);
    }
    m_effectFailed = !m_shaderEffect && !m_cpuKey;
    if (m_shaderEffect) {
      for (int i = 0; i < 3; ++i) m_shaderEffect->AddImageInput(m_width, m_height);
      const float fromColor[4] = {m_fromKeyColor[2] / 255.0f, m_fromKeyColor[1] / 255.0f, m_fromKeyColor[0] / 255.0f,
                                  0.0f};
      const float toColor[4] = {m_toKeyColor[2] / 255.0f, m_toKeyColor[1] / 255.0f, m_toKeyColor[0] / 255.0f, 0.0f};
      m_shaderEffect->AddVec4Param("FromColor", fromColor);
      m_shaderEffect->AddVec4Param("ToColor", toColor);
      m_shaderEffect->AddFloatParam("FromEraseThreshold", static_cast<float>(m_fromEraseThreshold) * 0.4f);
      m_shaderEffect->AddFloatParam("FromBlendThreshold", static_cast<float>(m_fromBlendThreshold));
      m_shaderEffect->AddFloatParam("ToEraseThreshold", static_cast<float>(m_toEraseThreshold) * 0.4f);
      m_shaderEffect->AddFloatParam("ToBlendThreshold", static_cast<float>(m_toBlendThreshold));
      m_shaderEffect->Prepare();
    }
    m_effectDirty = false;
  }
  if (m_cpuKey) {
    m_cpuKey->Pictures(f.out, m_mergePicture, f.from, f.to, m_width, m_height);
    return;
  }
  if (m_shaderEffect) {
    m_shaderEffect->SetImageInput(0, img.GetImageBits(m_mergePicture));
    m_shaderEffect->SetImageInput(1, img.GetImageBits(f.from));
    m_shaderEffect->SetImageInput(2, img.GetImageBits(f.to));
    if (SUCCEEDED(m_shaderEffect->Render(img.GetImageBits(f.out)))) return;
  }
  merge_keys::KeyPictures(merge_keys::LumaKeyRow, f.out, m_mergePicture, f.from, f.to, m_width, m_height);
}

int32_t CMergeTransResourceObj::AlphaStripRows(int32_t height) {
  for (int32_t rows = 16; rows >= 8; rows -= 2)
    if (height % rows == 0) return rows;
  for (int32_t rows = 18; rows <= 32; rows += 2)
    if (height % rows == 0) return rows;
  return height;
}

HRESULT CMergeTransResourceObj::ComposeAlpha(const PackedFrame& f) {
  const auto& img = ImageProc();
  // Strip by strip, while the strip is in the cache: the merge frame's rows converted into the
  // merge picture (a strip high), then drawn with the video's alpha plane over from (or to) into
  // out. Plane rows run top first, the pictures' rows bottom first; the conversion turns the strip
  // over, so its memory row j is plane row top + rows - 1 - j. The conversion takes chroma rows by
  // pairs and every strip starts on an even row, so the strips give the whole frame's bytes. A
  // frame without a plane that holds its rows keeps the opaque alpha of the conversion.
  HIMAGE base = m_splitTime >= f.progress ? f.from : f.to;
  BYTE* out = img.GetImageBits(f.out);
  const BYTE* merge = img.GetImageBits(m_mergePicture);
  const BYTE* under = img.GetImageBits(base);
  if (!out || !merge || !under) return E_FAIL;
  const size_t po = img.GetImagePitch(f.out), pm = img.GetImagePitch(m_mergePicture), pb = img.GetImagePitch(base);
  const int32_t rows = img.GetImageHeight(m_mergePicture);
  const MediaFrame& frame = *f.frame;
  const bool plane = frame.planeA && frame.strideA >= m_width;
  const merge_keys::AlphaOverRowFn row = merge_keys::AlphaOverRow();
  // A strip the alpha leaves clear is the base's rows, and one it covers whole the converted rows
  // (a frame without a plane is opaque): both are copies, and a clear strip is not converted.
  const size_t rowBytes = static_cast<size_t>(m_width) * 4;
  for (int32_t top = 0; top + rows <= m_height; top += rows) {
    const merge_keys::AlphaCover cover =
        plane ? merge_keys::CoverOfRows(frame.planeA + static_cast<size_t>(top) * frame.strideA, frame.strideA, m_width,
                                        rows)
              : merge_keys::AlphaCover::Opaque;
    if (cover == merge_keys::AlphaCover::Clear) {
      if (out != under)
        for (int32_t planeRow = top; planeRow < top + rows; ++planeRow) {
          const size_t memoryRow = static_cast<size_t>(m_height - 1 - planeRow);
          std::memcpy(out + memoryRow * po, under + memoryRow * pb, rowBytes);
        }
      continue;
    }
    img.YUVToImage(m_mergePicture, frame.planeY + static_cast<size_t>(top) * frame.strideY, frame.strideY,
                   frame.planeU + static_cast<size_t>(top / 2) * frame.strideU, frame.strideU,
                   frame.planeV + static_cast<size_t>(top / 2) * frame.strideV, frame.strideV);
    for (int32_t j = 0; j < rows; ++j) {
      const int32_t planeRow = top + rows - 1 - j, memoryRow = m_height - 1 - planeRow;
      if (cover == merge_keys::AlphaCover::Opaque)
        std::memcpy(out + memoryRow * po, merge + j * pm, rowBytes);
      else
        row(out + memoryRow * po, merge + j * pm, frame.planeA + static_cast<size_t>(planeRow) * frame.strideA,
            under + memoryRow * pb, m_width);
    }
  }
  return S_OK;
}

HRESULT CMergeTransResourceObj::ComposeCustomShader(const PackedFrame& f) {
  const auto& img = ImageProc();
  // Made once per opening of the video; a missing GPU or a shader that does not build (which the
  // effect manager logs) is not tried again at this size until ReleaseCache, so that it is logged
  // once and not on every frame or at every reopening.
  if (!m_shaderEffect && m_effectDirty && !m_effectFailed) {
    m_shaderEffect = CreateEffect(m_filePath + u".frag");
    m_effectFailed = !m_shaderEffect;
    if (m_shaderEffect) {
      for (int i = 0; i < 3; ++i) m_shaderEffect->AddImageInput(m_width, m_height);
      m_shaderEffect->AddFloatParam("global_time", 0.0f);
      m_shaderEffect->AddFloatParam("current_pos", 0.0f);
      m_shaderEffect->AddFloatParam("total_len", 0.0f);
      m_shaderEffect->Prepare();
    }
    m_effectDirty = false;
  }
  if (!m_shaderEffect) return E_FAIL;
  m_shaderEffect->SetFloatParam("global_time", static_cast<float>(f.progress));
  m_shaderEffect->SetFloatParam("current_pos", static_cast<float>(f.param.currentPos));
  m_shaderEffect->SetFloatParam("total_len", static_cast<float>(f.param.totalLen));
  m_shaderEffect->SetImageInput(2, img.GetImageBits(m_mergePicture));
  m_shaderEffect->SetImageInput(0, img.GetImageBits(f.from));
  m_shaderEffect->SetImageInput(1, img.GetImageBits(f.to));
  return SUCCEEDED(m_shaderEffect->Render(img.GetImageBits(f.out))) ? S_OK : E_FAIL;
}

#include "TransResourceObj.h"

#include <algorithm>
#include <memory>
#include <new>

#include "FileProblem.h"
#include "Ref.h"
#include "ThumbnailObj.h"
#include "seams/components.h"

using kiv::ImageProc;

namespace {
// A totalLen below one frame at 25 fps means there is no transition to show.
constexpr double kMinTotalLen = 0.04;

constexpr ResourceSlotStatus kSlotStatus{E_POINTER, E_POINTER, E_FAIL, S_OK, false};

// Something other than a folder exists at the path. An empty ThumbFileName names the thumbnail
// folder itself, which must call for the stand-in as a missing file does.
bool IsFileAt(const WString& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
}  // namespace

CTransResourceObj::CTransResourceObj(int32_t thumbWidth, int32_t thumbHeight)
    : CTransResourceBase(kSlotStatus, thumbWidth, thumbHeight) {}

bool CTransResourceObj::InitTransRes(const TransInfoEntry& entry, const WString& thumbPath) {
  m_info = entry.info;
  m_name = ReadField(m_info.name, 66);
  m_id = ReadField(m_info.guid, 128);
  m_thumbPath = thumbPath;
  m_duration = 2000;
  if (!IsFileAt(m_thumbPath) && entry.defaultThumbFolder)
    m_thumbPath = WString(entry.defaultThumbFolder) + u"Default.bmp";
  if (MakeThumbnail()) SetThumbnailFile(m_thumbPath.c_str());
  if (m_info.transType != kTransTypeShader) {
    // A record that cannot render its own format is no transition at all.
    if (m_info.renderFormat == kRenderFormatImage) return m_info.renderImage != nullptr;
    if (m_info.renderFormat == kRenderFormatYUV420 || m_info.renderFormat == kRenderFormatYUV444)
      return m_info.renderYUV != nullptr;
    return false;
  }
  if (!m_effectMgr) kiv::GLEffect().CreateGLEffectMgr(m_effectMgr.out());
  if (!m_effectMgr) return false;
  return GetFileAttributesW(ReadField(m_info.filePath, 512).c_str()) != INVALID_FILE_ATTRIBUTES;
}

HRESULT CTransResourceObj::GetDuration(int32_t* out) {
  if (!out) return E_POINTER;
  *out = m_duration;
  return S_OK;
}

// The picture at that size, allocated only when it has another (the effect overwrites every pixel
// of a work picture on each frame, so a new one each frame would only cost its allocation).
bool CTransResourceObj::EnsureWorkPicture(kiv::OwnedImage& picture, int width, int height) {
  const auto& img = ImageProc();
  if (picture && img.GetImageBits(picture) && img.GetImageWidth(picture) == width &&
      img.GetImageHeight(picture) == height)
    return true;
  return picture.Allocate(width, height);
}

bool CTransResourceObj::PrepareShader(int outWidth, int outHeight, bool planar) {
  // The two slots declare different inputs and parameters: a change of slot rebuilds the effect.
  if (outWidth != m_effectWidth || outHeight != m_effectHeight || (m_effect && planar != m_effectPlanar)) {
    if (outWidth != m_effectWidth || outHeight != m_effectHeight) m_effectFailed = false;
    m_effectWidth = outWidth;
    m_effectHeight = outHeight;
    m_effect.reset();
  }
  if (!m_effectMgr) kiv::GLEffect().CreateGLEffectMgr(m_effectMgr.out());
  if (!m_effectMgr) return false;
  if (!m_effect) {
    // A shader that does not build (the effect manager logs why) is not tried again at this size
    // until ReleaseCache: neither on the next frame nor by the other slot.
    if (m_effectFailed) return false;
    std::string path = ToUtf8(ReadField(m_info.filePath, 512));
    m_effectMgr->CreateShaderEffect(m_effectWidth, m_effectHeight, path.c_str(), m_effect.out());
    if (!m_effect) {
      m_effectFailed = true;
      return false;
    }
    m_effectPlanar = planar;
    // Planar pictures reach the effect as 32-bit pictures converted on the CPU (YUVToImage): a
    // conversion pass on a software renderer costs many times the image library's.
    m_fromInput = m_effect->AddImageInput(m_effectWidth, m_effectHeight);
    m_toInput = m_effect->AddImageInput(m_effectWidth, m_effectHeight);
    m_effect->AddFloatParam("global_time", 0.0f);
    if (!planar) {
      m_effect->AddFloatParam("current_pos", 0.0f);
      m_effect->AddFloatParam("total_len", 0.0f);
    }
    BindShaderUniforms();
    m_effect->Prepare();
  }
  return true;
}

void CTransResourceObj::BindShaderUniforms() {
  const auto& img = ImageProc();
  for (const ShaderUniformBinding& u : m_uniforms) {
    if (u.file.empty()) {
      const int count = static_cast<int>(u.values.size());
      if (u.integer) {
        int values[4] = {};
        for (int k = 0; k < count && k < 4; ++k) values[k] = static_cast<int>(u.values[k]);
        m_effect->AddIntVectorParam(u.name.c_str(), values, count);
      } else {
        float values[4] = {};
        for (int k = 0; k < count && k < 4; ++k) values[k] = static_cast<float>(u.values[k]);
        m_effect->AddFloatVectorParam(u.name.c_str(), values, count);
      }
      continue;
    }
    auto [at, fresh] = m_uniformPictures.try_emplace(u.file);
    if (fresh) {
      // Once until ReleaseCache, however many effects (sizes) follow.
      WString problem = FileProblem(u.file);
      kiv::OwnedImage picture(problem.empty() ? img.CreateImage() : nullptr);
      if (picture && !(img.LoadImageFile(picture, u.file.c_str()) && img.GetImageBits(picture) &&
                       img.GetImageBitCount(picture) == 32 && img.GetImagePitch(picture) == 4 * img.GetImageWidth(picture)))
        problem = u"cannot be decoded";
      if (problem.empty())
        at->second.reset(picture.release());
      else
        KIV_LOG(u"CTransResourceObj::BindShaderUniforms", u"cannot read shader picture [%ls]: %ls", u.file.c_str(),
                problem.c_str());
    }
    HIMAGE picture = at->second.get();
    if (picture && FAILED(m_effect->AddTextureParam(u.name.c_str(), img.GetImageWidth(picture),
                                                    img.GetImageHeight(picture), img.GetImageBits(picture))))
      KIV_LOG(u"CTransResourceObj::BindShaderUniforms", u"cannot bind shader picture [%ls] (%d x %d) to %ls",
              u.file.c_str(), img.GetImageWidth(picture), img.GetImageHeight(picture), FromAnsi(u.name).c_str());
  }
}

HRESULT CTransResourceObj::DoImageTransitions(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param) {
  CKIVLock hold(m_lock.get());
  if (!pictures::PackedCallValid(out, from, to, param)) return E_FAIL;
  const auto& img = ImageProc();
  if (param->totalLen < kMinTotalLen) {
    pictures::CopyPacked(out, to);
    return S_OK;
  }
  if (m_info.transType == kTransTypeShader) {
    const int w = img.GetImageWidth(out), h = img.GetImageHeight(out);
    // The effect writes w x h pixels at a pitch of 4 x w, bottom row first: the layout of out
    // itself, so it renders there directly. Only pictures of another size than out (which the
    // caller is not to pass) go through the work picture, whose bytes are copied as before.
    const bool direct = img.GetImageWidth(from) == w && img.GetImageHeight(from) == h &&
                        img.GetImagePitch(out) == 4 * w && img.GetImageBitCount(out) == 32;
    if (!direct && !EnsureWorkPicture(m_workImage, img.GetImageWidth(from), img.GetImageHeight(from)))
      return E_FAIL;
    if (!PrepareShader(w, h, false)) return E_FAIL;
    m_effect->SetFloatParam("global_time", static_cast<float>(param->currentPos / param->totalLen));
    m_effect->SetFloatParam("current_pos", static_cast<float>(param->currentPos));
    m_effect->SetFloatParam("total_len", static_cast<float>(param->totalLen));
    m_effect->SetImageInput(m_fromInput, img.GetImageBits(from));
    m_effect->SetImageInput(m_toInput, img.GetImageBits(to));
    if (direct) {
      m_effect->Render(img.GetImageBits(out));
      return S_OK;
    }
    m_effect->Render(img.GetImageBits(m_workImage));
    pictures::CopyPacked(out, m_workImage);
    return S_OK;
  }
  if (m_info.renderFormat == kRenderFormatImage && m_info.renderImage) {
    m_info.renderImage(out, from, to, param);
    return S_OK;
  }
  return E_FAIL;
}

HRESULT CTransResourceObj::ShaderFrameInStrips(YUVImage* out, const YUVImage* from, const YUVImage* to,
                                               const TransParam* param) {
  // Strips of kShaderStripRows plane rows (even: every strip starts on a chroma row; 64 rows of
  // 1920 pixels are 480 KiB, about a core's own cache, and fewer rows pay more calls), the last one
  // shorter: each converted to packed and uploaded while it is in the cache, and the frame read
  // back and converted to 4:2:0 the same way. The conversions go row by row (chroma rows by
  // pairs), so the strips give the bytes of whole-picture conversions. Plane row p is memory row
  // height - 1 - p of a picture; a strip picture turns its rows over the same way, so the strip of
  // plane rows [top, top + rows) is memory rows [height - top - rows, height - top).
  const auto& img = ImageProc();
  const int32_t width = out->width, height = out->height;
  const int32_t strip = std::min(kShaderStripRows, height), last = height % strip;
  if (!EnsureWorkPicture(m_fromPicture, width, strip) || (last && !EnsureWorkPicture(m_toPicture, width, last)))
    return E_FAIL;
  auto stripPicture = [&](int32_t rows) -> HIMAGE { return rows == strip ? m_fromPicture.get() : m_toPicture.get(); };
  const std::pair<int, const YUVImage*> inputs[] = {{m_fromInput, from}, {m_toInput, to}};
  for (const auto& [index, picture] : inputs) {
    for (int32_t top = 0; top < height; top += strip) {
      const int32_t rows = std::min(strip, height - top);
      HIMAGE work = stripPicture(rows);
      if (!img.YUVToImage(work, picture->planeY + static_cast<ptrdiff_t>(top) * picture->strideY, picture->strideY,
                          picture->planeU + static_cast<ptrdiff_t>(top / 2) * picture->strideU, picture->strideU,
                          picture->planeV + static_cast<ptrdiff_t>(top / 2) * picture->strideV, picture->strideV))
        return E_FAIL;
      const HRESULT hr = m_effect->SetImageInputRows(index, img.GetImageBits(work), height - top - rows, rows);
      if (FAILED(hr)) return hr;  // E_NOTIMPL at the first strip: the caller takes whole pictures
    }
  }
  m_effect->SetFloatParam("global_time", static_cast<float>(param->currentPos / param->totalLen));
  if (FAILED(m_effect->Draw())) return E_FAIL;
  for (int32_t top = 0; top < height; top += strip) {
    const int32_t rows = std::min(strip, height - top);
    HIMAGE work = stripPicture(rows);
    if (FAILED(m_effect->ReadRows(img.GetImageBits(work), height - top - rows, rows))) return E_FAIL;
    img.ImageToYUV(out->planeY + static_cast<ptrdiff_t>(top) * out->strideY, out->strideY,
                   out->planeU + static_cast<ptrdiff_t>(top / 2) * out->strideU, out->strideU,
                   out->planeV + static_cast<ptrdiff_t>(top / 2) * out->strideV, out->strideV, work);
  }
  return S_OK;
}

HRESULT CTransResourceObj::DoTransitions(YUVImage* out, const YUVImage* from, const YUVImage* to,
                                         const TransParam* param) {
  CKIVLock hold(m_lock.get());
  if (!pictures::PlanarCallValid(out, from, to, param)) return E_FAIL;
  if (param->totalLen < kMinTotalLen) {
    pictures::CopyPlanar(out, to);
    return S_OK;
  }
  if (m_info.transType == kTransTypeShader) {
    // The planes are converted with their own strides, so a picture may be a window into a larger
    // frame; the effect's inputs are of the out size, which from and to share.
    const auto& img = ImageProc();
    if (from->width != out->width || from->height != out->height || to->width != out->width ||
        to->height != out->height)
      return E_FAIL;
    if (!PrepareShader(out->width, out->height, true)) return E_FAIL;
    const HRESULT strips = ShaderFrameInStrips(out, from, to, param);
    if (strips != E_NOTIMPL) return strips;
    // An effect that takes no strips: whole pictures.
    if (!EnsureWorkPicture(m_workImage, out->width, out->height) ||
        !EnsureWorkPicture(m_fromPicture, out->width, out->height) ||
        !EnsureWorkPicture(m_toPicture, out->width, out->height))
      return E_FAIL;
    if (!img.YUVToImage(m_fromPicture, from->planeY, from->strideY, from->planeU, from->strideU, from->planeV,
                        from->strideV) ||
        !img.YUVToImage(m_toPicture, to->planeY, to->strideY, to->planeU, to->strideU, to->planeV, to->strideV))
      return E_FAIL;
    m_effect->SetFloatParam("global_time", static_cast<float>(param->currentPos / param->totalLen));
    m_effect->SetImageInput(m_fromInput, img.GetImageBits(m_fromPicture));
    m_effect->SetImageInput(m_toInput, img.GetImageBits(m_toPicture));
    m_effect->Render(img.GetImageBits(m_workImage));
    img.ImageToYUV(out->planeY, out->strideY, out->planeU, out->strideU, out->planeV, out->strideV, m_workImage);
    return S_OK;
  }
  if (m_info.renderFormat == kRenderFormatYUV420 && m_info.renderYUV) {
    m_info.renderYUV(out, from, to, param);
    return S_OK;
  }
  if (m_info.renderFormat == kRenderFormatYUV444 && m_info.renderYUV) {
    Render444(out, from, to, param);
    return S_OK;
  }
  return E_FAIL;
}

YUVImage* CTransResourceObj::CreateYUV444Image(const YUVImage* source, bool fill) {
  if (!pictures::IsValidPlanar(source)) return nullptr;
  std::unique_ptr<YUVImage> owned(new (std::nothrow) YUVImage(*source));
  if (!owned) return nullptr;
  const size_t L = static_cast<size_t>(source->strideY) * static_cast<size_t>(source->height);
  auto* block = static_cast<BYTE*>(kiv::MemoryPool().KIVMalloc(4 * L + 256));
  if (!block) return nullptr;
  YUVImage* image = owned.release();
  image->format = 0;
  image->planeY = block;
  image->planeU = block + L + 64;
  image->planeV = block + 2 * L + 128;
  image->planeA = block + 3 * L + 192;
  image->strideU = source->strideY;
  image->strideV = source->strideY;
  for (int k = 0; k < 4; ++k) std::memset(block + (k + 1) * L + k * 64, 0, 64);  // the zeros behind each plane
  std::memset(image->planeA, 255, L);
  if (!fill) {
    std::memset(image->planeY, 16, L);
    std::memset(image->planeU, 128, L);
    std::memset(image->planeV, 128, L);
    return image;
  }
  // The host's planes are read over the picture's width only: its padding need not be ours to
  // read, and its last row may end at the last pixel. The copy's own padding repeats the last
  // sample of each row (no plug-in samples past the width; this keeps the copy defined).
  const int32_t w = source->width, h = source->height, s = source->strideY;
  const size_t rest = static_cast<size_t>(s - w);
  for (int32_t i = 0; i < h; ++i) {
    const BYTE* y = source->planeY + static_cast<size_t>(i) * s;
    const BYTE* u = source->planeU + static_cast<size_t>(i / 2) * source->strideU;
    const BYTE* v = source->planeV + static_cast<size_t>(i / 2) * source->strideV;
    BYTE* dy = image->planeY + static_cast<size_t>(i) * s;
    BYTE* du = image->planeU + static_cast<size_t>(i) * s;
    BYTE* dv = image->planeV + static_cast<size_t>(i) * s;
    std::memcpy(dy, y, static_cast<size_t>(w));
    for (int32_t j = 0; j < w; ++j) {
      du[j] = u[j / 2];
      dv[j] = v[j / 2];
    }
    std::memset(dy + w, dy[w - 1], rest);
    std::memset(du + w, du[w - 1], rest);
    std::memset(dv + w, dv[w - 1], rest);
  }
  return image;
}

void CTransResourceObj::ReleaseYUV444Image(YUVImage* image) {
  if (!image) return;
  kiv::MemoryPool().KIVFree(image->planeY);
  delete image;
}

void CTransResourceObj::Render444(YUVImage* out, const YUVImage* from, const YUVImage* to, const TransParam* param) {
  struct Release444 {
    void operator()(YUVImage* image) const { ReleaseYUV444Image(image); }
  };
  using Work = std::unique_ptr<YUVImage, Release444>;
  Work a(CreateYUV444Image(out, false));
  Work b(a ? CreateYUV444Image(from, true) : nullptr);
  Work c(b ? CreateYUV444Image(to, true) : nullptr);
  if (!c) {
    pictures::CopyPlanar(out, to);
    KIV_LOG(u"CTransResourceObj::DoTransitions", u"CreateYUV444Image Out of Memory");
    return;
  }
  m_info.renderYUV(a.get(), b.get(), c.get(), param);
  // Luma as rendered; chroma as the truncated mean of each 2 x 2 block, the last column and row
  // of an odd-sized picture repeating the edge.
  for (int32_t r = 0; r < out->height; ++r)
    std::memcpy(out->planeY + static_cast<size_t>(r) * out->strideY, a->planeY + static_cast<size_t>(r) * a->strideY,
                out->width);
  const int32_t s = a->strideU, w = out->width, h = out->height;
  const int32_t cw = pictures::ChromaWidth(w), ch = pictures::ChromaRows(h);
  auto downsample = [&](const BYTE* src, BYTE* dst, int32_t dstStride) {
    for (int32_t i = 0; i < ch; ++i) {
      const BYTE* r0 = src + static_cast<size_t>(2 * i) * s;
      const BYTE* r1 = src + static_cast<size_t>(std::min(2 * i + 1, h - 1)) * s;
      BYTE* d = dst + static_cast<size_t>(i) * dstStride;
      for (int32_t j = 0; j < cw; ++j) {
        int32_t x0 = 2 * j, x1 = std::min(2 * j + 1, w - 1);
        d[j] = static_cast<BYTE>((r0[x0] + r0[x1] + r1[x0] + r1[x1]) / 4);
      }
    }
  };
  downsample(a->planeU, out->planeU, out->strideU);
  downsample(a->planeV, out->planeV, out->strideV);
}

HRESULT CTransResourceObj::ReleaseCache() {
  CKIVLock hold(m_lock.get());
  m_effect.reset();
  m_effectMgr.reset();
  m_workImage.reset();
  m_fromPicture.reset();
  m_toPicture.reset();
  m_uniformPictures.clear();
  m_effectFailed = false;
  return S_OK;
}

HRESULT CTransResourceObj::Clone(IVideoTransResource** out) {
  if (!out) return E_POINTER;
  auto copy = NewObject<CTransResourceObj>(m_thumbWidth, m_thumbHeight);
  if (!copy) return E_OUTOFMEMORY;
  TransInfoEntry entry{m_info, nullptr};
  copy->InitTransRes(entry, m_thumbPath);
  copy->SetShaderUniforms(m_uniforms);
  return copy.release()->QueryInterface(IID_IVideoTransResource, reinterpret_cast<void**>(out));
}

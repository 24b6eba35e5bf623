#include "AlphaTransResourceObj.h"

#include <new>

#include "AlphaMatteKernels.h"
#include "ThumbnailObj.h"
#include "seams/components.h"

using kiv::ImageProc;

CAlphaTransResourceObj::CAlphaTransResourceObj(int32_t thumbWidth, int32_t thumbHeight)
    : m_thumbWidth(thumbWidth), m_thumbHeight(thumbHeight) {}

CAlphaTransResourceObj::~CAlphaTransResourceObj() {
  if (m_thumbnail) m_thumbnail->Release();
  m_thumbnail = nullptr;
  if (m_matte) ImageProc().DestroyImage(m_matte);
  m_matte = nullptr;
  m_matteValues.reset();
}

bool CAlphaTransResourceObj::InitAlphaTransRes(const WCHAR* imagePath, const WCHAR* thumbPath, const WCHAR* name,
                                               const WCHAR* tag) {
  m_imagePath = imagePath ? imagePath : u"";
  m_thumbPath = thumbPath ? thumbPath : u"";
  m_name = name ? name : u"";
  m_resourceTag = tag ? tag : u"";
  IsAvailable(1);
  if (m_thumbnail) {
    m_thumbnail->Release();
    m_thumbnail = nullptr;
  }
  auto* thumb = new (std::nothrow) CThumbnailObj(m_thumbWidth, m_thumbHeight);
  if (!thumb) return false;
  thumb->AddRef();
  m_thumbnail = thumb;
  if (FAILED(m_thumbnail->SetFilePath(m_thumbPath.c_str()))) {
    KIV_LOG(u"CAlphaTransResourceObj::InitAlphaTransRes", u"CreateThumbnail [%s] failed", m_thumbPath.c_str());
    m_thumbnail->Release();
    m_thumbnail = nullptr;
    return false;
  }
  return true;
}

HRESULT CAlphaTransResourceObj::SetName(const WCHAR* name) {
  if (!name) return E_INVALIDARG;
  m_name = name;
  return S_OK;
}

HRESULT CAlphaTransResourceObj::GetName(BSTR* out) { return out ? ReturnBstr(m_name, out) : E_INVALIDARG; }

HRESULT CAlphaTransResourceObj::GetType(int32_t* out) {
  if (!out) return E_INVALIDARG;
  *out = 3;
  return S_OK;
}

HRESULT CAlphaTransResourceObj::GetThumbnail(IThumbnail** out) {
  if (!out || !m_thumbnail) return E_INVALIDARG;
  m_thumbnail->AddRef();
  *out = m_thumbnail;
  return S_OK;
}

HRESULT CAlphaTransResourceObj::SetResourceTag(const WCHAR* tag) {
  if (!tag) return E_INVALIDARG;
  m_resourceTag = tag;
  return S_OK;
}

HRESULT CAlphaTransResourceObj::GetResourceTag(BSTR* out) { return out ? ReturnBstr(m_resourceTag, out) : E_POINTER; }

int32_t CAlphaTransResourceObj::IsAvailable(int32_t check) {
  if (check == 0 || m_available == 1) return m_available;
  m_available = GetFileAttributesW(m_imagePath.c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
  return m_available;
}

HRESULT CAlphaTransResourceObj::GetFilePath(BSTR* out) { return out ? ReturnBstr(m_imagePath, out) : E_FAIL; }

HRESULT CAlphaTransResourceObj::GetDuration(int32_t* milliseconds) {
  if (!milliseconds) return E_INVALIDARG;
  *milliseconds = 2000;
  return S_OK;
}

HRESULT CAlphaTransResourceObj::GetID(BSTR* out) { return out ? ReturnBstr(m_name, out) : E_POINTER; }

bool CAlphaTransResourceObj::UpdateMatte(int32_t width, int32_t height) {
  const auto& img = ImageProc();
  if (m_matte && img.GetImageWidth(m_matte) == width && img.GetImageHeight(m_matte) == height) return true;
  if (!m_matte) m_matte = img.CreateImage();
  if (!m_matte || !img.AllocImage(m_matte, width, height, 32)) return false;
  // A file that cannot be read or scaled leaves the matte as allocated: all 0.
  HIMAGE file = img.CreateImage();
  if (file) {
    img.LoadImageFile(file, m_imagePath.c_str());
    img.ResizeImage(file, m_matte, 0);
    img.DestroyImage(file);
  }
  m_matteValues.reset();
  if (const BYTE* bits = img.GetImageBits(m_matte)) {
    m_matteValues.reset(new (std::nothrow) uint8_t[size_t(width) * size_t(height)]);
    if (m_matteValues) kiv::MatteValuesOf(bits, img.GetImagePitch(m_matte), width, height, m_matteValues.get());
  }
  return true;
}

HRESULT CAlphaTransResourceObj::DoImageTransitions(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param) {
  CKIVLock hold(m_lock.get());
  if (!from || !to || !param) return E_FAIL;
  if (!pictures::SamePackedSize(out, from, to)) return E_FAIL;
  const auto& img = ImageProc();
  const int32_t width = img.GetImageWidth(out), height = img.GetImageHeight(out);
  if (!UpdateMatte(width, height)) return E_FAIL;
  if (m_matteValues)
    kiv::BlendImageByMatte(img.GetImageBits(out), img.GetImageBits(from), img.GetImageBits(to), img.GetImagePitch(out),
                           width, height, kiv::MatteValues{m_matteValues.get(), width}, param->currentPos,
                           param->totalLen);
  else
    kiv::BlendImageByMatte(img.GetImageBits(out), img.GetImageBits(from), img.GetImageBits(to), img.GetImagePitch(out),
                           width, height, img.GetImageBits(m_matte), img.GetImagePitch(m_matte), param->currentPos,
                           param->totalLen);
  return S_OK;
}

HRESULT CAlphaTransResourceObj::DoTransitions(YUVImage* out, const YUVImage* from, const YUVImage* to,
                                              const TransParam* param) {
  CKIVLock hold(m_lock.get());
  if (!from || !to || !param) return E_FAIL;
  if (!pictures::SamePlanarSize(out, from, to)) return E_FAIL;
  if (!UpdateMatte(out->width, out->height)) return E_FAIL;
  const auto& img = ImageProc();
  if (m_matteValues)
    kiv::BlendYUVByMatte(*out, *from, *to, kiv::MatteValues{m_matteValues.get(), out->width}, param->currentPos,
                         param->totalLen);
  else
    kiv::BlendYUVByMatte(*out, *from, *to, img.GetImageBits(m_matte), img.GetImagePitch(m_matte), param->currentPos,
                         param->totalLen);
  return S_OK;
}

HRESULT CAlphaTransResourceObj::ReleaseCache() {
  CKIVLock hold(m_lock.get());
  if (m_matte) ImageProc().DestroyImage(m_matte);
  m_matte = nullptr;
  m_matteValues.reset();
  return S_OK;
}

HRESULT CAlphaTransResourceObj::Clone(IVideoTransResource** out) {
  if (!out) return E_POINTER;
  auto* copy = new (std::nothrow) CAlphaTransResourceObj();
  if (!copy) return E_OUTOFMEMORY;
  copy->InitAlphaTransRes(m_imagePath.c_str(), m_thumbPath.c_str(), m_name.c_str(), m_resourceTag.c_str());
  return copy->QueryInterface(IID_IVideoTransResource, reinterpret_cast<void**>(out));
}

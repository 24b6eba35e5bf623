#include "AlphaTransResourceObj.h"

#include <new>

#include "AlphaMatteKernels.h"
#include "seams/components.h"

using kiv::ImageProc;

namespace {
constexpr ResourceSlotStatus kSlotStatus{E_INVALIDARG, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG, true};
}  // namespace

CAlphaTransResourceObj::CAlphaTransResourceObj(int32_t thumbWidth, int32_t thumbHeight)
    : CTransResourceBase(kSlotStatus, thumbWidth, thumbHeight) {}

bool CAlphaTransResourceObj::InitAlphaTransRes(const WCHAR* imagePath, const WCHAR* thumbPath, const WCHAR* name,
                                               const WCHAR* tag) {
  m_filePath = imagePath ? imagePath : u"";
  m_thumbPath = thumbPath ? thumbPath : u"";
  m_name = name ? name : u"";
  m_resourceTag = tag ? tag : u"";
  IsAvailable(1);
  if (!MakeThumbnail()) return false;
  if (SetThumbnailFile(m_thumbPath.c_str())) return true;
  KIV_LOG(u"CAlphaTransResourceObj::InitAlphaTransRes", u"CreateThumbnail [%s] failed", m_thumbPath.c_str());
  return false;
}

int32_t CAlphaTransResourceObj::IsAvailable(int32_t check) {
  if (check == 0 || m_available == 1) return m_available;
  m_available = GetFileAttributesW(m_filePath.c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
  return m_available;
}

HRESULT CAlphaTransResourceObj::GetDuration(int32_t* milliseconds) {
  if (!milliseconds) return E_INVALIDARG;
  *milliseconds = 2000;
  return S_OK;
}

bool CAlphaTransResourceObj::UpdateMatte(int32_t width, int32_t height) {
  const auto& img = ImageProc();
  if (m_matte && img.GetImageWidth(m_matte) == width && img.GetImageHeight(m_matte) == height) return true;
  if (!m_matte.Allocate(width, height)) return false;
  // A file that cannot be read or scaled leaves the matte as allocated: all 0.
  kiv::OwnedImage file(img.CreateImage());
  if (file) {
    img.LoadImageFile(file, m_filePath.c_str());
    img.ResizeImage(file, m_matte, 0);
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
  if (!pictures::PackedCallValid(out, from, to, param)) return E_FAIL;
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
  if (!pictures::PlanarCallValid(out, from, to, param)) return E_FAIL;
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
  m_matte.reset();
  m_matteValues.reset();
  return S_OK;
}

HRESULT CAlphaTransResourceObj::Clone(IVideoTransResource** out) {
  if (!out) return E_POINTER;
  auto copy = NewObject<CAlphaTransResourceObj>();
  if (!copy) return E_OUTOFMEMORY;
  copy->InitAlphaTransRes(m_filePath.c_str(), m_thumbPath.c_str(), m_name.c_str(), m_resourceTag.c_str());
  return copy.release()->QueryInterface(IID_IVideoTransResource, reinterpret_cast<void**>(out));
}

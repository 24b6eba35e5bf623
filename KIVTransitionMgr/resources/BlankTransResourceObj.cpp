#include "BlankTransResourceObj.h"

#include <cmath>
#include <limits>
#include <new>

#include "ThumbnailObj.h"
#include "seams/components.h"

CBlankTransResourceObj::CBlankTransResourceObj(const WCHAR* id, int32_t thumbWidth, int32_t thumbHeight)
    : m_thumbWidth(thumbWidth), m_thumbHeight(thumbHeight), m_id(id ? id : u"") {
  auto* thumb = new (std::nothrow) CThumbnailObj(m_thumbWidth, m_thumbHeight);
  if (thumb) {
    thumb->AddRef();
    m_thumbnail = thumb;
  }
}

CBlankTransResourceObj::~CBlankTransResourceObj() {
  if (m_thumbnail) m_thumbnail->Release();
}

HRESULT CBlankTransResourceObj::SetName(const WCHAR* name) {
  if (!name) return E_INVALIDARG;
  m_name = name;
  return S_OK;
}

HRESULT CBlankTransResourceObj::GetName(BSTR* out) { return out ? ReturnBstr(m_name, out) : E_POINTER; }

HRESULT CBlankTransResourceObj::GetType(int32_t* out) {
  if (!out) return E_POINTER;
  *out = 3;
  return S_OK;
}

HRESULT CBlankTransResourceObj::GetThumbnail(IThumbnail** out) {
  if (!out || !m_thumbnail) return E_FAIL;
  m_thumbnail->AddRef();
  *out = m_thumbnail;
  return S_OK;
}

HRESULT CBlankTransResourceObj::SetResourceTag(const WCHAR* tag) {
  if (!tag) return E_INVALIDARG;
  m_resourceTag = tag;
  return S_OK;
}

HRESULT CBlankTransResourceObj::GetResourceTag(BSTR* out) { return out ? ReturnBstr(m_resourceTag, out) : E_POINTER; }

HRESULT CBlankTransResourceObj::SetFrameRate(double framesPerSecond) {
  m_frameRate = framesPerSecond;
  return S_OK;
}

HRESULT CBlankTransResourceObj::GetFilePath(BSTR* out) { return out ? ReturnBstr(u"Blank.Trans", out) : E_FAIL; }

HRESULT CBlankTransResourceObj::GetDuration(int32_t* out) {
  if (!out) return E_POINTER;
  double ms = static_cast<double>(m_frameCount * 1000) / m_frameRate;
  // A rate of 0, a negative or non-finite rate has no length to report.
  *out = std::isfinite(ms) && ms > 0 && ms < std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(ms) : 0;
  return S_OK;
}

HRESULT CBlankTransResourceObj::GetID(BSTR* out) { return out ? ReturnBstr(m_id, out) : E_POINTER; }

HRESULT CBlankTransResourceObj::DoImageTransitions(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param) {
  if (!from || !to || !param) return E_FAIL;
  if (!pictures::SamePackedSize(out, from, to)) return E_FAIL;
  kiv::ImageProc().CopyImage(out, param->currentPos <= param->totalLen * 0.5 ? from : to);
  return S_OK;
}

HRESULT CBlankTransResourceObj::DoTransitions(YUVImage* out, const YUVImage* from, const YUVImage* to,
                                              const TransParam* param) {
  if (!from || !to || !param) return E_FAIL;
  if (!pictures::SamePlanarSize(out, from, to)) return E_FAIL;
  pictures::CopyPlanar(out, to);
  return S_OK;
}

HRESULT CBlankTransResourceObj::Clone(IVideoTransResource** out) {
  if (!out) return E_POINTER;
  auto* copy = new (std::nothrow) CBlankTransResourceObj(m_id.c_str(), m_thumbWidth, m_thumbHeight);
  if (!copy) return E_OUTOFMEMORY;
  return copy->QueryInterface(IID_IVideoTransResource, reinterpret_cast<void**>(out));
}

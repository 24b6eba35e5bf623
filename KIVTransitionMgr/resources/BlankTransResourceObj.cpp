/*
 * Produces each frame as a plain copy of one input picture, with no mixing, cache or lock. Packed
 * frames choose their source by position, planar frames do not look at it. The reported duration
 * follows the rate last given to SetFrameRate.
 */
#include "BlankTransResourceObj.h"

#include <cmath>
#include <limits>
#include <new>

#include "seams/components.h"

namespace {
// None of the codes is S_OK, so GetThumbnail fails rather than succeeding with a null pointer when
// MakeThumbnail left none.
constexpr ResourceSlotStatus kSlotStatus{E_POINTER, E_POINTER, E_FAIL, E_FAIL, false};
}  // namespace

CBlankTransResourceObj::CBlankTransResourceObj(const WCHAR* id, int32_t thumbWidth, int32_t thumbHeight)
    : CTransResourceBase(kSlotStatus, thumbWidth, thumbHeight) {
  m_id = id ? id : u"";
  m_filePath = u"Blank.Trans";
  MakeThumbnail();
}

HRESULT CBlankTransResourceObj::SetFrameRate(double framesPerSecond) {
  m_frameRate = framesPerSecond;
  return S_OK;
}

HRESULT CBlankTransResourceObj::GetDuration(int32_t* out) {
  if (!out) return E_POINTER;
  // With the initial values 100 * 1000 / 25 = 4000 ms. The range test below also keeps the
  // conversion to int32_t defined.
  double ms = static_cast<double>(m_frameCount * 1000) / m_frameRate;
  // A rate of 0, a negative or non-finite rate has no length to report.
  *out = std::isfinite(ms) && ms > 0 && ms < std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(ms) : 0;
  return S_OK;
}

HRESULT CBlankTransResourceObj::DoImageTransitions(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param) {
  if (!pictures::PackedCallValid(out, from, to, param)) return E_FAIL;
  // Exactly half-way still shows from: with totalLen 2000, position 1000 copies from and 1001
  // copies to.
  kiv::ImageProc().CopyImage(out, param->currentPos <= param->totalLen * 0.5 ? from : to);
  return S_OK;
}

HRESULT CBlankTransResourceObj::DoTransitions(YUVImage* out, const YUVImage* from, const YUVImage* to,
                                              const TransParam* param) {
  if (!pictures::PlanarCallValid(out, from, to, param)) return E_FAIL;
  pictures::CopyPlanar(out, to);
  return S_OK;
}

HRESULT CBlankTransResourceObj::Clone(IVideoTransResource** out) {
  if (!out) return E_POINTER;
  auto copy = NewObject<CBlankTransResourceObj>(m_id.c_str(), m_thumbWidth, m_thumbHeight);
  if (!copy) return E_OUTOFMEMORY;
  return copy.release()->QueryInterface(IID_IVideoTransResource, reinterpret_cast<void**>(out));
}

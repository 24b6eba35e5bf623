/*
 * Holds what the transition resources share: interface lookup, names and tags, the thumbnail,
 * stream creation, and the checks and copies of pictures. Where resources answer differently, the
 * methods read m_status, which the derived class passes to the constructor, instead of being
 * overridden. The picture functions split the work: the validity checks establish sizes and
 * strides, and the copy functions rely on them without testing again.
 */
#include "ResourceBase.h"

#include <new>

#include "ThumbnailObj.h"
#include "TransStreamObj.h"
#include "seams/components.h"

HRESULT CTransResourceBase::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // One pointer answers all three ids, so callers comparing interfaces for identity see the same
  // object.
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IKIVResource) || IsEqualGUID(iid, IID_IVideoTransResource)) {
    AddRef();
    *out = static_cast<IVideoTransResource*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT CTransResourceBase::CreateMediaStream(IMediaStream** out, void*) {
  // Both paths are null here, and the second argument is ignored.
  return static_cast<IVideoTransResource*>(this)->CreateMediaStreamWithResource(nullptr, nullptr, out);
}

HRESULT CTransResourceBase::CreateMediaStreamWithResource(const WCHAR* fromPath, const WCHAR* toPath,
                                                          IMediaStream** out) {
  if (!out) return E_POINTER;
  auto stream = NewObject<CTransStreamObj>();
  if (!stream) return E_OUTOFMEMORY;
  // The holder still owns the stream at this point, so a failed attach discards it; release()
  // comes only after success.
  if (!stream->AttachResource(this, fromPath, toPath)) return E_FAIL;
  return stream.release()->QueryInterface(IID_IMediaStream, reinterpret_cast<void**>(out));
}

HRESULT CTransResourceBase::SetName(const WCHAR* name) {
  if (!name) return E_INVALIDARG;
  m_name = name;
  return S_OK;
}

HRESULT CTransResourceBase::GetName(BSTR* out) { return out ? ReturnBstr(m_name, out) : m_status.nullNameOut; }

HRESULT CTransResourceBase::GetType(int32_t* out) {
  if (!out) return m_status.nullTypeOut;
  *out = 3;
  return S_OK;
}

HRESULT CTransResourceBase::GetThumbnail(IThumbnail** out) {
  if (!out) return m_status.nullThumbnailOut;
  // A resource whose noThumbnail is S_OK goes on and returns success with a null pointer, which is
  // why the pointer is tested before AddRef.
  if (!m_thumbnail && m_status.noThumbnail != S_OK) return m_status.noThumbnail;
  *out = m_thumbnail.get();
  // This reference belongs to the caller and keeps the thumbnail alive if the resource replaces
  // it.
  if (*out) (*out)->AddRef();
  return S_OK;
}

HRESULT CTransResourceBase::SetResourceTag(const WCHAR* tag) {
  if (!tag) return E_INVALIDARG;
  m_resourceTag = tag;
  return S_OK;
}

HRESULT CTransResourceBase::GetResourceTag(BSTR* out) { return out ? ReturnBstr(m_resourceTag, out) : E_POINTER; }

HRESULT CTransResourceBase::GetFilePath(BSTR* out) { return out ? ReturnBstr(m_filePath, out) : E_FAIL; }

HRESULT CTransResourceBase::GetID(BSTR* out) {
  return out ? ReturnBstr(m_status.idIsName ? m_name : m_id, out) : E_POINTER;
}

bool CTransResourceBase::MakeThumbnail() {
  // The old thumbnail goes first, so a failure below leaves none rather than an outdated one.
  m_thumbnail.reset();
  auto thumb = NewObject<CThumbnailObj>(m_thumbWidth, m_thumbHeight);
  if (!thumb) return false;
  return SUCCEEDED(thumb.release()->QueryInterface(IID_IThumbnail, m_thumbnail.outVoid()));
}

bool CTransResourceBase::SetThumbnailFile(const WCHAR* path) {
  if (m_thumbnail && SUCCEEDED(m_thumbnail->SetFilePath(path))) return true;
  // Without its file the thumbnail is dropped, and GetThumbnail then answers with the noThumbnail
  // status.
  m_thumbnail.reset();
  return false;
}

namespace pictures {

bool IsValidPlanar(const YUVImage* p) {
  // The null tests come first because the rest dereferences p. Requiring each stride to cover its
  // row also rules out negative strides.
  return p && p->planeY && p->planeU && p->planeV && p->width > 0 && p->height > 0 && p->strideY >= p->width &&
         p->strideU >= ChromaWidth(p->width) && p->strideV >= ChromaWidth(p->width);
}

bool SamePlanarSize(const YUVImage* out, const YUVImage* from, const YUVImage* to) {
  // Strides may differ between the three pictures; CopyPlane takes one for each side.
  return IsValidPlanar(out) && IsValidPlanar(from) && IsValidPlanar(to) && out->width == from->width &&
         out->width == to->width && out->height == from->height && out->height == to->height;
}

bool SamePackedSize(HIMAGE out, HIMAGE from, HIMAGE to) {
  const auto& img = kiv::ImageProc();
  if (!img.GetImageBits(out) || !img.GetImageBits(from) || !img.GetImageBits(to)) return false;
  int w = img.GetImageWidth(out), h = img.GetImageHeight(out), p = img.GetImagePitch(out);
  // Equal pitch is required as well as equal size, because CopyPacked moves the pixels as one
  // block and cannot step over differing row ends.
  return w == img.GetImageWidth(from) && w == img.GetImageWidth(to) && h == img.GetImageHeight(from) &&
         h == img.GetImageHeight(to) && p == img.GetImagePitch(from) && p == img.GetImagePitch(to) &&
         img.GetImageBitCount(out) == 32 && img.GetImageBitCount(from) == 32 && img.GetImageBitCount(to) == 32;
}

namespace {
// Row padding is left alone on both sides: a host's padding may hold another picture's pixels (a
// picture inside a larger frame), so one block is copied only when neither plane has any.
void CopyPlane(BYTE* dst, int32_t dstStride, const BYTE* src, int32_t srcStride, int32_t rowBytes, int32_t rows) {
  if (rows <= 0) return;
  if (dstStride == rowBytes && srcStride == rowBytes) {
    std::memcpy(dst, src, static_cast<size_t>(rowBytes) * rows);
    return;
  }
  // With rows of 720 bytes, a source stride of 720 and a destination stride of 768, row 2 is read
  // at 1440 and written at 1536; the 48 bytes after each destination row stay as they were.
  for (int32_t r = 0; r < rows; ++r)
    std::memcpy(dst + static_cast<size_t>(r) * dstStride, src + static_cast<size_t>(r) * srcStride, rowBytes);
}
}  // namespace

void CopyPlanar(YUVImage* out, const YUVImage* source) {
  // All sizes come from source, so out must already be known to match it, as SamePlanarSize
  // checks.
  int32_t cw = ChromaWidth(source->width), ch = ChromaRows(source->height);
  CopyPlane(out->planeY, out->strideY, source->planeY, source->strideY, source->width, source->height);
  CopyPlane(out->planeU, out->strideU, source->planeU, source->strideU, cw, ch);
  CopyPlane(out->planeV, out->strideV, source->planeV, source->strideV, cw, ch);
}

void CopyPacked(HIMAGE out, HIMAGE source) {
  const auto& img = kiv::ImageProc();
  // The length is the source's, padding included, so out needs the same size and pitch. memcpy
  // also requires that the two buffers do not overlap.
  std::memcpy(img.GetImageBits(out), img.GetImageBits(source), static_cast<size_t>(img.GetImageDataSize(source)));
}

}  // namespace pictures

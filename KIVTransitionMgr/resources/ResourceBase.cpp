#include "ResourceBase.h"

#include <new>

#include "Ref.h"
#include "TransStreamObj.h"
#include "seams/components.h"

HRESULT CTransResourceBase::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IKIVResource) || IsEqualGUID(iid, IID_IVideoTransResource)) {
    AddRef();
    *out = static_cast<IVideoTransResource*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT CTransResourceBase::CreateMediaStream(IMediaStream** out, void*) {
  return static_cast<IVideoTransResource*>(this)->CreateMediaStreamWithResource(nullptr, nullptr, out);
}

HRESULT CTransResourceBase::CreateMediaStreamWithResource(const WCHAR* fromPath, const WCHAR* toPath,
                                                          IMediaStream** out) {
  if (!out) return E_POINTER;
  auto stream = NewObject<CTransStreamObj>();
  if (!stream) return E_OUTOFMEMORY;
  if (!stream->AttachResource(this, fromPath, toPath)) return E_FAIL;
  return stream.release()->QueryInterface(IID_IMediaStream, reinterpret_cast<void**>(out));
}

namespace pictures {

bool IsValidPlanar(const YUVImage* p) {
  return p && p->planeY && p->planeU && p->planeV && p->width > 0 && p->height > 0 && p->strideY >= p->width &&
         p->strideU >= ChromaWidth(p->width) && p->strideV >= ChromaWidth(p->width);
}

bool SamePlanarSize(const YUVImage* out, const YUVImage* from, const YUVImage* to) {
  return IsValidPlanar(out) && IsValidPlanar(from) && IsValidPlanar(to) && out->width == from->width &&
         out->width == to->width && out->height == from->height && out->height == to->height;
}

bool SamePackedSize(HIMAGE out, HIMAGE from, HIMAGE to) {
  const auto& img = kiv::ImageProc();
  if (!img.GetImageBits(out) || !img.GetImageBits(from) || !img.GetImageBits(to)) return false;
  int w = img.GetImageWidth(out), h = img.GetImageHeight(out), p = img.GetImagePitch(out);
  return w == img.GetImageWidth(from) && w == img.GetImageWidth(to) && h == img.GetImageHeight(from) &&
         h == img.GetImageHeight(to) && p == img.GetImagePitch(from) && p == img.GetImagePitch(to) &&
         img.GetImageBitCount(out) == 32 && img.GetImageBitCount(from) == 32 && img.GetImageBitCount(to) == 32;
}

namespace {
void CopyPlane(BYTE* dst, int32_t dstStride, const BYTE* src, int32_t srcStride, int32_t rowBytes, int32_t rows) {
  if (rows <= 0) return;
  if (dstStride == srcStride) {
    std::memcpy(dst, src, static_cast<size_t>(srcStride) * (rows - 1) + rowBytes);
    return;
  }
  for (int32_t r = 0; r < rows; ++r)
    std::memcpy(dst + static_cast<size_t>(r) * dstStride, src + static_cast<size_t>(r) * srcStride, rowBytes);
}
}  // namespace

void CopyPlanar(YUVImage* out, const YUVImage* source) {
  int32_t cw = ChromaWidth(source->width), ch = ChromaRows(source->height);
  CopyPlane(out->planeY, out->strideY, source->planeY, source->strideY, source->width, source->height);
  CopyPlane(out->planeU, out->strideU, source->planeU, source->strideU, cw, ch);
  CopyPlane(out->planeV, out->strideV, source->planeV, source->strideV, cw, ch);
}

void CopyPacked(HIMAGE out, HIMAGE source) {
  const auto& img = kiv::ImageProc();
  std::memcpy(img.GetImageBits(out), img.GetImageBits(source), static_cast<size_t>(img.GetImageDataSize(source)));
}

}  // namespace pictures

/*
 * Holds one preview picture and the path it can come from. The picture arrives by one of two
 * routes: lazily, when GetDib finds none and EnsureImage decodes the file, or directly from a DIB
 * or a planar frame. Both routes fill m_image, and a held picture keeps the file from being read
 * until SetFilePath drops it. HasImage, SaveImage and Clone look only at what is held and do not
 * start a load.
 */
#include "ThumbnailObj.h"

#include <new>

#include "FileProblem.h"
#include "Ref.h"
#include "seams/components.h"

using kiv::ImageProc;

HRESULT CThumbnailObj::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IThumbnail)) {
    *out = static_cast<IThumbnail*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// S_FALSE is a success code too, so callers must compare with S_OK rather than use SUCCEEDED. A
// path set but not yet decoded answers S_FALSE.
HRESULT CThumbnailObj::HasImage() { return m_image ? S_OK : S_FALSE; }

// Dropping the picture makes the next GetDib decode the new file. A null path leaves the old path
// and picture in place.
HRESULT CThumbnailObj::SetFilePath(const WCHAR* path) {
  if (!path) return E_FAIL;
  m_filePath = path;
  m_image.reset();
  m_faultLogged = false;
  return S_OK;
}

HRESULT CThumbnailObj::GetFilePath(BSTR* out) {
  if (!out) return E_FAIL;
  return ReturnBstr(m_filePath, out);
}

HRESULT CThumbnailObj::GetSize(int32_t* width, int32_t* height) {
  if (!width || !height) return E_FAIL;
  *width = m_width;
  *height = m_height;
  return S_OK;
}

HRESULT CThumbnailObj::EnsureImage() {
  const auto& img = ImageProc();
  if (m_image) return S_OK;
  // What is no regular file is not handed to the decoder (a FIFO would wait for a writer).
  WString problem = FileProblem(m_filePath);
  kiv::OwnedImage decoded(problem.empty() ? img.CreateImage() : nullptr);
  // No decoder picture despite a usable file: fails without logging, since the file is not at
  // fault.
  if (problem.empty() && !decoded) return E_FAIL;
  if (problem.empty() && (!img.LoadImageFile(decoded, m_filePath.c_str()) || !img.GetImageBits(decoded)))
    problem = u"cannot be decoded";
  if (!problem.empty()) {
    // Every GetDib tries the file again; its failure is logged once per path set.
    if (!m_faultLogged)
      KIV_LOG(u"CThumbnailObj::EnsureImage", u"cannot read thumbnail [%ls]: %ls", m_filePath.c_str(), problem.c_str());
    m_faultLogged = true;
    return E_FAIL;
  }
  if (!m_image.Allocate(m_width, m_height)) {
    m_image.reset();
    return E_FAIL;
  }
  // With a 160 x 120 thumbnail, a 160 x 120 file replaces the picture just allocated, while a 1920
  // x 1080 one is scaled into it.
  if (img.GetImageWidth(decoded) == m_width && img.GetImageHeight(decoded) == m_height) {
    m_image.reset(decoded.release());
    return S_OK;
  }
  // A failed scaling keeps the allocated picture, so later calls do not try the file again.
  return img.ResizeImage(decoded, m_image, 1) ? S_OK : E_FAIL;
}

HRESULT CThumbnailObj::GetDib(BITMAPINFOHEADER** header, BYTE** bits) {
  if (FAILED(EnsureImage())) return E_FAIL;
  if (!header || !bits || !m_image) return E_FAIL;
  *header = ImageProc().GetImageHeader(m_image);
  *bits = ImageProc().GetImageBits(m_image);
  return S_OK;
}

HRESULT CThumbnailObj::CreateFromDib(const BITMAPINFOHEADER* header, const void* bits) {
  if (!header || !bits) return E_FAIL;
  // A negative biHeight, which marks a top-down DIB, is refused as well.
  if (header->biSize == 0 || header->biWidth <= 0 || header->biHeight <= 0) return E_FAIL;
  BITMAPINFO block{};
  std::memcpy(&block.bmiHeader, header, sizeof(BITMAPINFOHEADER));
  const auto& img = ImageProc();
  m_image.reset();
  m_image.reset(img.CreateImageFromHeader(&block, bits));
  if (m_image && img.GetImageBits(m_image)) {
    // The thumbnail takes the DIB's size, so GetSize changes; CreateFromYUV instead fits the frame
    // to the current size.
    m_width = img.GetImageWidth(m_image);
    m_height = img.GetImageHeight(m_image);
    return S_OK;
  }
  return E_FAIL;
}

HRESULT CThumbnailObj::CreateFromYUV(const MediaFrame* frame) {
  if (!frame || !frame->planeY || !frame->planeU || !frame->planeV) return E_FAIL;
  const auto& img = ImageProc();
  kiv::OwnedImage converted;
  if (!converted.Allocate(frame->width, frame->height) ||
      !img.YUVToImage(converted, frame->planeY, frame->strideY, frame->planeU, frame->strideU, frame->planeV,
                      frame->strideV))
    return E_FAIL;
  if (!m_image.Allocate(m_width, m_height)) return E_FAIL;
  if (frame->width == m_width && frame->height == m_height) {
    std::memcpy(img.GetImageBits(m_image), img.GetImageBits(converted),
                static_cast<size_t>(img.GetImageHeight(converted)) * img.GetImagePitch(converted));
    return S_OK;
  }
  return img.ResizeImage(converted, m_image, 1) ? S_OK : E_FAIL;
}

HRESULT CThumbnailObj::SaveImage(const WCHAR* path, int32_t format, int32_t quality) {
  // Fails until GetDib or one of the Create methods has produced a picture.
  if (!path || !m_image) return E_FAIL;
  return ImageProc().SaveImageFile(m_image, path, format, quality) ? S_OK : E_FAIL;
}

HRESULT CThumbnailObj::Clone(IThumbnail** out) {
  if (!out) return E_POINTER;
  auto copy = NewObject<CThumbnailObj>();
  if (!copy) return E_OUTOFMEMORY;
  copy->m_filePath = m_filePath;
  // Copies the pixels through CreateFromDib, which also gives the copy their size; with none held,
  // the copy loads from the path on its own first GetDib.
  if (m_image) copy->CreateFromDib(ImageProc().GetImageHeader(m_image), ImageProc().GetImageBits(m_image));
  return copy.release()->QueryInterface(IID_IThumbnail, reinterpret_cast<void**>(out));
}

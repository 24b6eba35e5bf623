// A transition's preview picture at a fixed size, loaded lazily from its image file.
#pragma once

#include "BaseObject.h"
#include "Text.h"
#include "kiv/transition.h"
#include "seams/components.h"

class CThumbnailObj : public CComObject<IThumbnail> {
 public:
  CThumbnailObj() : CThumbnailObj(160, 120) {}
  CThumbnailObj(int32_t width, int32_t height) : m_width(width), m_height(height) {}

  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT HasImage() override;
  HRESULT CreateFromYUV(const MediaFrame* frame) override;
  HRESULT SetFilePath(const WCHAR* path) override;
  HRESULT CreateFromDib(const BITMAPINFOHEADER* header, const void* bits) override;
  HRESULT GetFilePath(BSTR* out) override;
  HRESULT GetDib(BITMAPINFOHEADER** header, BYTE** bits) override;
  HRESULT GetSize(int32_t* width, int32_t* height) override;
  HRESULT SaveImage(const WCHAR* path, int32_t format, int32_t quality) override;
  HRESULT Clone(IThumbnail** out) override;

 private:
  // Decodes the file and fits it to the thumbnail size if no picture is held yet. A file that
  // cannot be read is logged with the reason once per SetFilePath (a clone logs on its own).
  HRESULT EnsureImage();

  kiv::OwnedImage m_image;
  int32_t m_width;
  int32_t m_height;
  WString m_filePath;
  bool m_faultLogged = false;  // the file's failure is logged
};

// The seams of every outside component the transition library calls.
#pragma once

#include "kiv/gleffect.h"
#include "kiv/imageproc.h"
#include "kiv/media.h"
#include "kiv/mempool.h"
#include "kiv/xml.h"
#include "seams/seam.h"

namespace kiv {

// The image libraries: the operations of both ordinal tables.
struct ImageProcApi {
  HIMAGE (*CreateImage)();
  void (*DestroyImage)(HIMAGE);
  BOOL (*LoadImageFile)(HIMAGE, const WCHAR*);
  BOOL (*SaveImageFile)(HIMAGE, const WCHAR*, int, int);
  BOOL (*AllocImage)(HIMAGE, int, int, int);
  BITMAPINFOHEADER* (*GetImageHeader)(HIMAGE);
  BYTE* (*GetImageBits)(HIMAGE);
  int (*GetImagePitch)(HIMAGE);
  int (*GetImageBitCount)(HIMAGE);
  int (*GetImageWidth)(HIMAGE);
  int (*GetImageHeight)(HIMAGE);
  BOOL (*CopyImage)(HIMAGE, HIMAGE);
  int (*GetImageDataSize)(HIMAGE);
  HIMAGE (*CreateImageFromHeader)(const BITMAPINFO*, const void*);
  BOOL (*ResizeImage)(HIMAGE, HIMAGE, int);
  int (*OverlayImage)(HIMAGE, HIMAGE, int, int);
  BOOL (*YUVToImage)(HIMAGE, const BYTE*, int, const BYTE*, int, const BYTE*, int);
  int (*ImageToYUV)(BYTE*, int, BYTE*, int, BYTE*, int, HIMAGE);
  BOOL (*YUVToImage2)(HIMAGE, const BYTE*, int, const BYTE*, int, const BYTE*, int);
  const WCHAR* (*GetImageLoadProblem)(HIMAGE);  // may be null in a replacement
};
Seam<ImageProcApi>& ImageProcSeam();
inline const ImageProcApi& ImageProc() { return ImageProcSeam().Get(); }

// The GPU effect manager. Without GPU support the real entry leaves the manager null.
struct GLEffectApi {
  void (*CreateGLEffectMgr)(IGLEffectMgr**);
};
Seam<GLEffectApi>& GLEffectSeam();
inline const GLEffectApi& GLEffect() { return GLEffectSeam().Get(); }

// The XML library.
struct XmlApi {
  HRESULT (*CreateKIVXml)(IXmlDocument**);
};
Seam<XmlApi>& XmlSeam();
inline const XmlApi& Xml() { return XmlSeam().Get(); }

// The logging library: one variadic line writer and the host application's folder (a terminated
// path without a trailing separator).
struct LogApi {
  void (*WriteLog)(const WCHAR* format, ...);
  void (*GetAppFolder)(WCHAR* buffer, int capacity);
};
Seam<LogApi>& LogSeam();
inline const LogApi& Log() { return LogSeam().Get(); }

// The memory pool.
struct MemoryPoolApi {
  void* (*KIVMalloc)(size_t);
  void (*KIVFree)(void*);
};
Seam<MemoryPoolApi>& MemoryPoolSeam();
inline const MemoryPoolApi& MemoryPool() { return MemoryPoolSeam().Get(); }

// The media platform: stream factory, component factory and shared sample allocator. Without a
// media platform the factories leave their out pointers null and the allocator refuses.
struct MediaApi {
  HRESULT (*CreateMediaStreamFactoryInstance)(IMediaStreamFactory**);
  HRESULT (*QdCreateInstance)(REFCLSID, IUnknown*, uint32_t, REFIID, void**);
  HIMAGE (*GetSampleFromShareMemAllocator)(int, int, int, const char*);
  void (*ReturnSampleToShareMemAllocator)(HIMAGE*);
};
Seam<MediaApi>& MediaSeam();
inline const MediaApi& Media() { return MediaSeam().Get(); }

// One picture of the image library, owned: destroyed when the owner goes (or at reset). A picture
// lent by the media platform's sample allocator is given back to it instead.
class OwnedImage {
 public:
  OwnedImage() = default;
  explicit OwnedImage(HIMAGE picture) : m_picture(picture) {}
  ~OwnedImage() { reset(); }
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;

  operator HIMAGE() const { return m_picture; }
  HIMAGE get() const { return m_picture; }
  bool IsSample() const { return m_sample; }

  // Destroys (or gives back) the picture held and takes the new one.
  void reset(HIMAGE picture = nullptr) {
    if (m_picture) {
      if (m_sample)
        Media().ReturnSampleToShareMemAllocator(&m_picture);
      else
        ImageProc().DestroyImage(m_picture);
    }
    m_picture = picture;
    m_sample = false;
  }
  // Hands the picture over to the caller, who then owns it.
  HIMAGE release() {
    HIMAGE picture = m_picture;
    m_picture = nullptr;
    m_sample = false;
    return picture;
  }
  // Takes a picture of the sample allocator.
  void resetSample(HIMAGE picture) {
    reset(picture);
    m_sample = picture != nullptr;
  }
  // Creates a picture when none is held, then allocates it at width x height, 32 bits per pixel.
  // False when either step fails (a created picture stays held).
  bool Allocate(int32_t width, int32_t height) {
    if (!m_picture) reset(ImageProc().CreateImage());
    return m_picture && ImageProc().AllocImage(m_picture, width, height, 32);
  }

 private:
  HIMAGE m_picture = nullptr;
  bool m_sample = false;
};

}  // namespace kiv

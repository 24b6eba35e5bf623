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

}  // namespace kiv

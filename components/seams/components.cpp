// The real side of every seam.
#include "seams/components.h"

#include "log/log.h"

namespace kiv {

namespace {

// Entries are matched to ImageProcApi by position alone. Neighbours such as GetImageWidth and
// GetImageHeight share a signature, so swapping them would still compile and exchange the two at
// run time.
const ImageProcApi kRealImageProc = {
    ::CreateImage,      ::DestroyImage,     ::LoadImageFile,    ::SaveImageFile,  ::AllocImage,
    ::GetImageHeader,   ::GetImageBits,     ::GetImagePitch,    ::GetImageBitCount, ::GetImageWidth,
    ::GetImageHeight,   ::CopyImage,        ::GetImageDataSize, ::CreateImageFromHeader, ::ResizeImage,
    ::OverlayImage,     ::YUVToImage,       ::ImageToYUV,       ::YUVToImage2,    ::GetImageLoadProblem,
};

#if KIV_HAVE_GLEFFECT
const GLEffectApi kRealGLEffect = {::CreateGLEffectMgr};
#else
// It returns no status, so the nulled pointer is the one sign a caller gets that there is no
// effect manager.
void NoGLEffectMgr(IGLEffectMgr** out) {
  if (out) *out = nullptr;
}
const GLEffectApi kRealGLEffect = {NoGLEffectMgr};
#endif

const XmlApi kRealXml = {::CreateKIVXml};

const LogApi kRealLog = {log::WriteLog, log::GetAppFolder};

const MemoryPoolApi kRealMemoryPool = {::KIVMalloc, ::KIVFree};

#if KIV_HAVE_MEDIA
const MediaApi kRealMedia = {::CreateMediaStreamFactoryInstance, ::QdCreateInstance, ::GetSampleFromShareMemAllocator,
                             ::ReturnSampleToShareMemAllocator};
#else
// The out pointer is cleared as well as the error returned, so code that tests just one of the two
// still stops.
HRESULT NoFactory(IMediaStreamFactory** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
HRESULT NoComponent(REFCLSID, IUnknown*, uint32_t, REFIID, void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
// Null makes OwnedImage::resetSample hold nothing and leave its sample flag off.
HIMAGE NoSample(int, int, int, const char*) { return nullptr; }
void NoReturn(HIMAGE* image) {
  if (image) *image = nullptr;
}
const MediaApi kRealMedia = {NoFactory, NoComponent, NoSample, NoReturn};
#endif

}  // namespace

// A function-local static is built on the first call, so even another static initialiser that asks
// for the seam gets a finished one.
Seam<ImageProcApi>& ImageProcSeam() {
  static Seam<ImageProcApi> seam(&kRealImageProc);
  return seam;
}
Seam<GLEffectApi>& GLEffectSeam() {
  static Seam<GLEffectApi> seam(&kRealGLEffect);
  return seam;
}
Seam<XmlApi>& XmlSeam() {
  static Seam<XmlApi> seam(&kRealXml);
  return seam;
}
Seam<LogApi>& LogSeam() {
  static Seam<LogApi> seam(&kRealLog);
  return seam;
}
Seam<MemoryPoolApi>& MemoryPoolSeam() {
  static Seam<MemoryPoolApi> seam(&kRealMemoryPool);
  return seam;
}
Seam<MediaApi>& MediaSeam() {
  static Seam<MediaApi> seam(&kRealMedia);
  return seam;
}

}  // namespace kiv

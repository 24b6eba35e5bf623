// The exports of the media platform component: the media stream factory and the component
// factory.
#include <mutex>
#include <new>

extern "C" {
#include <libavutil/log.h>
}

#include "media_internal.h"

namespace kiv::media {
namespace {

// CLASS_E_NOAGGREGATION and REGDB_E_CLASSNOTREG with their Windows values.
constexpr HRESULT kNoAggregation = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154u);

class CMediaStreamFactory final : public IMediaStreamFactory, public CBaseObject {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // The factory has no identifier of its own in the platform headers: it answers IUnknown.
    if (!(iid == IID_IUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IMediaStreamFactory*>(this);
    BaseAddRef();
    return S_OK;
  }
  ULONG AddRef() override { return BaseAddRef(); }
  ULONG Release() override { return BaseRelease(); }

  uint32_t GetVersion() override { return 1u << 16; }

  HRESULT CanOpen(const WCHAR* path) override {
    IMediaStream* stream = nullptr;
    if (FAILED(OpenFileStream(path, &stream)) || !stream) return S_FALSE;
    stream->Release();
    return S_OK;
  }

  HRESULT OpenMediaFile(const WCHAR* path, int32_t, IMediaStream** out) override {
    return OpenFileStream(path, out);
  }
};

}  // namespace

// Damaged files make the decoders report every concealed block; a host wants none of that on its
// standard error. Only fatal messages stay.
void QuietDecoderLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

}  // namespace kiv::media

KIV_API HRESULT CreateMediaStreamFactoryInstance(IMediaStreamFactory** out) {
  if (!out) return E_POINTER;
  kiv::media::QuietDecoderLog();
  auto* factory = new (std::nothrow) kiv::media::CMediaStreamFactory;
  *out = nullptr;
  if (!factory) return E_OUTOFMEMORY;
  factory->AddRef();
  *out = factory;
  return S_OK;
}

// The component's objects only: each library keeps its own count of its objects.
KIV_API long KIVMediaLiveObjects(void) { return CBaseObject::LiveCount(); }

KIV_API HRESULT QdCreateInstance(REFCLSID classId, IUnknown* outer, uint32_t context, REFIID interfaceId,
                                 void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return kiv::media::kNoAggregation;
  if (context != 0) return E_INVALIDARG;
  IUnknown* object = nullptr;
  if (classId == CLSID_VideoScaler) {
    object = kiv::media::NewVideoScaler();
  } else if (classId == CLSID_FrameRateConverter) {
    object = kiv::media::NewFrameRateConverter();
  } else {
    return kiv::media::kClassNotRegistered;
  }
  if (!object) return E_OUTOFMEMORY;
  object->AddRef();
  HRESULT hr = object->QueryInterface(interfaceId, out);
  object->Release();
  return hr;
}

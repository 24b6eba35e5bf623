// The video scaler: a component whose output stream gives its source's frames at exactly the
// output size, the alpha plane scaled with the picture.
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "media_internal.h"

namespace kiv::media {
namespace {

// The scaled stream: holds its own reference to the source, so it outlives the component.
class CScaledStream final : public StreamBase {
 public:
  CScaledStream(IMediaStream* source, int width, int height) : m_source(source), m_width(width), m_height(height) {
    m_source->AddRef();
  }
  ~CScaledStream() override {
    sws_freeContext(m_sws);
    m_source->Release();
  }

  void SetSize(int width, int height) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (width == m_width && height == m_height) return;
    m_width = width;
    m_height = height;
    m_picture = nullptr;
    m_passed = MediaFrame{};
    m_scaledPosition = -1;
  }

  HRESULT GetStreamInfo(IStreamInfo** out) override {
    if (!out) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    StreamInfoRecord record;
    if (!ReadStreamInfo(m_source, &record)) return E_FAIL;
    record.video.width = m_width;
    record.video.height = m_height;
    record.value7 = record.value8 = 2;
    return MakeStreamInfo(record, out);
  }

  double Seek(double seconds, int32_t flag) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_source->Seek(seconds, flag);
  }
  int32_t NextFrame() override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_source->NextFrame();
  }
  double GetPosition() override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_source->GetPosition();
  }

  MediaFrame* ReadFrame() override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    double position = m_source->GetPosition();
    if (position == m_scaledPosition) return m_passed.planeY ? &m_passed : &m_picture->Record();
    const MediaFrame* source = m_source->ReadFrame();
    if (!source || !source->planeY || !source->planeU || !source->planeV) return nullptr;
    if (!ValidSize(source->width, source->height)) return nullptr;
    if (source->width == m_width && source->height == m_height) {
      // Already the output size: the record points at the source's planes, which live as long as
      // the source (this stream holds it) and change only when it reads again, which only this
      // stream asks it to do.
      m_passed = *source;
      m_scaledPosition = position;
      if (!m_passed.planeA) m_passed.planeA = OpaquePlane();
      if (!m_passed.planeA) return nullptr;
      if (m_passed.planeA != source->planeA) m_passed.strideA = m_width;
      return &m_passed;
    }
    try {
      if (!m_picture) {
        auto picture = std::make_unique<PlanarPicture>();
        if (!picture->Allocate(m_width, m_height)) return nullptr;
        m_picture = std::move(picture);
        m_opaque = true;
      }
      if (!Scale(*source)) return nullptr;
    } catch (...) {
      return nullptr;
    }
    m_passed = MediaFrame{};
    MediaFrame& record = m_picture->Record();
    record.startTime = source->startTime;
    record.sampleTime = source->sampleTime;
    record.frameDuration = source->frameDuration;
    m_scaledPosition = position;
    return &record;
  }

 private:
  bool Scale(const MediaFrame& source) {
    uint8_t* const* planes = m_picture->Planes();
    const int* strides = m_picture->Strides();
    // An opaque source (the usual case) needs no alpha scaling: the plane stays 255.
    bool opaque = !source.planeA || PlaneOpaque(source.planeA, source.strideA, source.width, source.height);
    AVPixelFormat format = opaque ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUVA420P;
    const uint8_t* src[4] = {source.planeY, source.planeU, source.planeV, opaque ? nullptr : source.planeA};
    int srcStrides[4] = {source.strideY, source.strideU, source.strideV, opaque ? 0 : source.strideA};
    uint8_t* dst[4] = {planes[0], planes[1], planes[2], opaque ? nullptr : planes[3]};
    int dstStrides[4] = {strides[0], strides[1], strides[2], opaque ? 0 : strides[3]};
    m_sws = sws_getCachedContext(m_sws, source.width, source.height, format, m_width, m_height, format,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_sws) return false;
    if (sws_scale(m_sws, src, srcStrides, 0, source.height, dst, dstStrides) <= 0) return false;
    if (opaque && !m_opaque) std::memset(planes[3], 255, size_t(strides[3]) * m_height);
    m_opaque = opaque;
    return true;
  }

  // An opaque alpha plane at the output size, for sources that hand out none.
  uint8_t* OpaquePlane() {
    if (m_opaquePlane.size() != size_t(m_width) * m_height) m_opaquePlane.assign(size_t(m_width) * m_height, 255);
    return m_opaquePlane.data();
  }

  IMediaStream* m_source;
  int m_width, m_height;
  MediaFrame m_passed{};  // the source's record, when it is at the output size already
  std::vector<uint8_t> m_opaquePlane;
  std::unique_ptr<PlanarPicture> m_picture;
  bool m_opaque = true;
  double m_scaledPosition = -1;
  SwsContext* m_sws = nullptr;
};

class CVideoScaler final : public FilterComponent<IVideoScaler, IID_IVideoScaler, CScaledStream> {
 public:
  HRESULT SetOutputSize(int width, int height) override {
    if (!ValidSize(width, height)) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    m_width = width;
    m_height = height;
    if (m_output) m_output->SetSize(width, height);
    return S_OK;
  }
  HRESULT GetOutputSize(int* width, int* height) override {
    if (!width || !height) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    *width = m_width;
    *height = m_height;
    return S_OK;
  }
  HRESULT SetBackgroundColor(uint32_t rgb) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_background = rgb;  // only stretching is offered, so no border is ever drawn
    return S_OK;
  }
  HRESULT GetScaleMode(int* mode) override {
    if (!mode) return E_POINTER;
    *mode = 0;
    return S_OK;
  }
  HRESULT SetScaleMode(int mode) override { return mode == 0 ? S_OK : E_NOTIMPL; }

 private:
  CScaledStream* MakeOutput(IMediaStream* source) override {
    if (m_width <= 0 || m_height <= 0) return nullptr;
    return new (std::nothrow) CScaledStream(source, m_width, m_height);
  }
  int m_width = 0, m_height = 0;
  uint32_t m_background = 0;
};

}  // namespace

IUnknown* NewVideoScaler() { return static_cast<IVideoScaler*>(new (std::nothrow) CVideoScaler); }

}  // namespace kiv::media

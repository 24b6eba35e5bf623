// The frame-rate converter: a component whose output stream gives frame n as the source frame
// shown at time n / rate.
//
// The source frame for output time t is the one whose index at the source's own rate is
// floor(t x source rate): the source (a decoded file) places its frames by their timestamps, so
// this is the last source frame that starts at or before t. Moving forwards steps the source;
// moving backwards, or far forwards, seeks it once.
#include <cmath>
#include <new>

#include "media_internal.h"

namespace kiv::media {
namespace {

bool ValidRate(double rate) { return std::isfinite(rate) && rate >= 0.01 && rate <= 1000.0; }

// Source frames a move forwards steps through at most; a target further ahead is reached by one
// seek. Playing steps one or two frames at a time, while a far target (a seek far ahead, a damaged
// length) would take up to 2^31 steps. The platform's sources seek forwards exactly: the decoded
// file decodes onwards from where it stands either way.
constexpr int64_t kMaxStepsAhead = 256;

// The converted stream. It answers IFrameRateConverter too, so that a holder of the stream alone
// can change its rate. It holds its own reference to the source and outlives the component.
class CConvertedStream final : public StreamBase, public IFrameRateConverter {
 public:
  CConvertedStream(IMediaStream* source, double rate) : m_source(source), m_rate(rate) { m_source->AddRef(); }
  ~CConvertedStream() override { m_source->Release(); }

  HRESULT QueryInterface(REFIID iid, void** out) override { return StreamBase::QueryInterface(iid, out); }
  ULONG AddRef() override { return BaseAddRef(); }
  ULONG Release() override { return BaseRelease(); }

  HRESULT SetOutputFrameRate(double rate) override {
    if (!ValidRate(rate)) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_rate = rate;
    return S_OK;
  }

  HRESULT GetStreamInfo(IStreamInfo** out) override {
    if (!out) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    StreamInfoRecord record;
    if (!ReadStreamInfo(m_source, &record)) return E_FAIL;
    double frames = std::floor(record.length * m_rate + 1e-9);
    record.video.frameRate = m_rate;
    record.video.frameCount = frames > 0 ? static_cast<int32_t>(std::fmin(frames, 2147483647.0)) : 0;
    record.value7 = record.value8 = 2;
    return MakeStreamInfo(record, out);
  }

  double Seek(double seconds, int32_t) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_position = FrameIndexAt(seconds, m_rate);
    return m_position / m_rate;
  }
  int32_t NextFrame() override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_position < INT32_MAX) ++m_position;
    return 1;
  }
  double GetPosition() override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return static_cast<double>(m_position);
  }

  MediaFrame* ReadFrame() override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_sourceRate) {
      StreamInfoRecord record;
      double rate = ReadStreamInfo(m_source, &record) ? record.video.frameRate : 0.0;
      m_sourceRate = ValidRate(rate) ? rate : 25.0;
    }
    double time = m_position / m_rate;
    int64_t wanted = FrameIndexAt(time, m_sourceRate);
    if (!MoveSource(wanted)) return nullptr;
    const MediaFrame* frame = m_source->ReadFrame();
    if (!frame) return nullptr;
    m_frame = *frame;
    m_frame.startTime = m_frame.sampleTime = std::llround(time * kUnitsPerSecond);
    m_frame.frameDuration = static_cast<int32_t>(kUnitsPerSecond / m_rate);
    return &m_frame;
  }

 private:
  void* ExtraInterface(REFIID iid) override {
    return iid == IID_IFrameRateConverter ? static_cast<IFrameRateConverter*>(this) : nullptr;
  }

  // Puts the source at frame `wanted`: steps forwards, seeks backwards and far forwards.
  bool MoveSource(int64_t wanted) {
    int64_t at = PositionOf(m_source);
    if (wanted < at || wanted - at > kMaxStepsAhead) {
      m_source->Seek(wanted / m_sourceRate, 1);
      at = PositionOf(m_source);
      if (at > wanted) return false;  // a source that cannot stand there
    }
    for (; at < wanted; ++at) m_source->NextFrame();
    return true;
  }

  IMediaStream* m_source;
  double m_rate;
  double m_sourceRate = 0.0;
  int64_t m_position = 0;
  MediaFrame m_frame{};
};

class CFrameRateConverter final
    : public FilterComponent<IFrameRateConverter, IID_IFrameRateConverter, CConvertedStream> {
 public:
  // Reaches the output stream already handed out, too.
  HRESULT SetOutputFrameRate(double rate) override {
    if (!ValidRate(rate)) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    m_rate = rate;
    if (m_output) m_output->SetOutputFrameRate(rate);
    return S_OK;
  }

 private:
  CConvertedStream* MakeOutput(IMediaStream* source) override {
    return new (std::nothrow) CConvertedStream(source, m_rate);
  }
  double m_rate = 25.0;
};

}  // namespace

IUnknown* NewFrameRateConverter() {
  return static_cast<IFrameRateConverter*>(new (std::nothrow) CFrameRateConverter);
}

}  // namespace kiv::media

/*
 * Replaces the media platform's entry points with functions that log into one FakeMediaWorld,
 * reached through g_media while a FakeMediaScope lives. Opening a declared path builds a Stream
 * from its clip; a Component takes that stream as input, pushes its stored size and rate into it
 * and gives the same stream back as output. Frames are therefore painted at their final size in
 * Stream::ReadFrame, and no pixels are scaled or converted. Objects start with a reference count
 * of zero, so the code that creates one must take the first reference before handing it out.
 */
#include "common/FakeMedia.h"

#include <cmath>
#include <cstring>

#include "Ref.h"

namespace kivtest {

FramePainter Flat(uint8_t luma) {
  return [luma](int64_t, FramePlanes& p) {
    std::memset(p.y, luma, size_t(p.width) * p.height);
    // Chroma sizes round up so that an odd last column or row is covered: 15 x 9 gives 8 x 5, 40
    // bytes a plane.
    std::memset(p.u, 128, size_t((p.width + 1) / 2) * ((p.height + 1) / 2));
    std::memset(p.v, 128, size_t((p.width + 1) / 2) * ((p.height + 1) / 2));
    std::memset(p.a, 255, size_t(p.width) * p.height);
  };
}

namespace {

// Points at the living scope's m_world and is used unchecked, so no call may come outside a scope
// and no Stream may outlive it: its destructor writes here too.
FakeMediaWorld* g_media = nullptr;

// Self is the concrete class, so delete runs its own destructor. The count is copied first because
// refs is a member of the object being deleted.
template <class Self>
ULONG Drop(Self* self, ULONG& refs) {
  ULONG n = --refs;
  if (n == 0) delete self;
  return n;
}

// A snapshot taken by GetStreamInfo: a size or rate set on the stream later does not show in it.
class Info final : public IStreamInfo {
 public:
  Info(double length, int width, int height, double rate) {
    m_record.length = length;
    m_record.video.width = width;
    m_record.video.height = height;
    m_record.video.frameRate = rate;
  }
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override { return Drop(this, m_refs); }
  uint32_t GetValue0() override { return 0; }
  uint32_t GetValue1() override { return 0; }
  uint32_t GetValue2() override { return 0; }
  int32_t GetValue3() override { return 0; }
  HRESULT GetText1(BSTR*) override { return E_FAIL; }
  HRESULT GetText2(BSTR*) override { return E_FAIL; }
  double GetLength() override { return m_record.length; }
  uint32_t GetValue4() override { return 0; }
  const BYTE* GetExtraFormat() override { return m_record.extra; }
  const VideoFormat* GetVideoFormat() override { return &m_record.video; }
  uint64_t GetValue5() override { return 0; }
  uint64_t GetValue6() override { return 0; }

 private:
  StreamInfoRecord m_record{};
  ULONG m_refs = 0;
};

// The stream: also its own frame-rate converter, so that a rate set later reaches it.
class Stream final : public IMediaStream, public IFrameRateConverter {
 public:
  explicit Stream(const FakeClip& clip) : m_clip(clip) { ++g_media->liveStreams; }
  ~Stream() { --g_media->liveStreams; }
  // Each cast selects the base the caller will use, since a void* cannot be adjusted afterwards.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IMediaStream) {
      *out = static_cast<IMediaStream*>(this);
    } else if (iid == IID_IFrameRateConverter) {
      *out = static_cast<IFrameRateConverter*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override { return Drop(this, m_refs); }
  HRESULT SetOutputFrameRate(double rate) override {
    g_media->rates.push_back(rate);
    m_rate = rate;
    return S_OK;
  }
  HRESULT GetStreamInfo(IStreamInfo** out) override {
    *out = new Info(m_clip.length, m_width, m_height, m_rate);
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT Unsupported() override { return E_NOTIMPL; }
  double Seek(double seconds, int32_t) override {
    g_media->seeks.push_back(seconds);
    // Rounds down to the frame showing at that time: 1.03 s at 25 fps is 25.75, so frame 25. The
    // small addition keeps a product such as 6.9999999999 at frame 7. A rate set later does not
    // recompute the position.
    m_position = static_cast<int64_t>(std::floor(seconds * m_rate + 1e-6));
    return seconds;
  }
  MediaFrame* ReadFrame() override {
    // Logged before the noFrames test, so refused reads count too. Reading does not advance; only
    // NextFrame and Seek move the position.
    g_media->reads.push_back(m_position);
    if (m_clip.noFrames) return nullptr;
    const int w = m_width - (m_clip.wrongSize ? 1 : 0), h = m_height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Zeroed on every read, so a painter that skips a plane leaves zeros there, not the previous
    // frame.
    m_y.assign(size_t(w) * h, 0);
    m_u.assign(size_t(cw) * ch, 0);
    m_v.assign(size_t(cw) * ch, 0);
    m_a.assign(size_t(w) * h, 0);
    FramePlanes planes{w, h, m_y.data(), m_u.data(), m_v.data(), m_a.data()};
    (m_clip.paint ? m_clip.paint : Flat(g_media->luma))(m_position, planes);
    // The frame and its planes belong to the stream and are overwritten by the next ReadFrame.
    m_frame = MediaFrame{};
    m_frame.planeY = m_y.data();
    m_frame.planeU = m_u.data();
    m_frame.planeV = m_v.data();
    m_frame.planeA = m_a.data();
    m_frame.width = w;
    m_frame.height = h;
    m_frame.strideY = m_frame.strideA = w;
    m_frame.strideU = m_frame.strideV = cw;
    return &m_frame;
  }
  int32_t NextFrame() override {
    ++g_media->nextFrames;
    ++m_position;
    return 1;
  }
  // A frame index, not seconds: after Seek(1.0) at 25 fps this is 25.
  double GetPosition() override { return double(m_position); }
  void SetSize(int w, int h) {
    m_width = w;
    m_height = h;
  }

 private:
  // A copy, so changing the world's files affects only streams opened afterwards.
  FakeClip m_clip;
  ULONG m_refs = 0;
  double m_rate = 25.0;
  int64_t m_position = 0;
  int m_width = 16, m_height = 16;
  std::vector<uint8_t> m_y, m_u, m_v, m_a;
  MediaFrame m_frame{};
};

// Scaler and converter alike: pass the input through, recording what is set.
class Component final : public IVideoScaler, public IFrameRateConverter, public IFilterInput, public IFilterOutput {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IVideoScaler) {
      *out = static_cast<IVideoScaler*>(this);
    } else if (iid == IID_IFrameRateConverter) {
      *out = static_cast<IFrameRateConverter*>(this);
    } else if (iid == IID_IFilterInput) {
      *out = static_cast<IFilterInput*>(this);
    } else if (iid == IID_IFilterOutput) {
      *out = static_cast<IFilterOutput*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override { return Drop(this, m_refs); }
  // Only stored and logged here; ConnectInput hands the size to the stream.
  HRESULT SetOutputSize(int w, int h) override {
    m_width = w;
    m_height = h;
    g_media->sizes.emplace_back(w, h);
    return S_OK;
  }
  HRESULT GetOutputSize(int*, int*) override { return E_NOTIMPL; }
  HRESULT SetBackgroundColor(uint32_t) override { return S_OK; }
  HRESULT GetScaleMode(int*) override { return E_NOTIMPL; }
  HRESULT SetScaleMode(int) override { return S_OK; }
  HRESULT SetOutputFrameRate(double rate) override {
    m_rate = rate;
    // Before an input is connected the rate is just kept, and it enters the world's rates only
    // when it reaches a stream.
    if (m_input) static_cast<Stream*>(m_input.get())->SetOutputFrameRate(rate);
    return S_OK;
  }
  HRESULT ConnectInput(IMediaStream* source) override {
    m_input = ShareRef(source);
    // The source must be a Stream from this fake, as the cast is unchecked. Zero size or rate
    // means never set, which leaves the stream's own value.
    auto* stream = static_cast<Stream*>(source);
    if (m_width > 0) stream->SetSize(m_width, m_height);
    if (m_rate > 0) stream->SetOutputFrameRate(m_rate);
    return S_OK;
  }
  HRESULT GetOutputStream(IMediaStream** out) override {
    *out = ShareRef(m_input.get()).release();
    return m_input ? S_OK : E_FAIL;
  }

 private:
  ULONG m_refs = 0;
  Ref<IMediaStream> m_input;
  int m_width = 0, m_height = 0;
  double m_rate = 0;
};

class Factory final : public IMediaStreamFactory {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override { return Drop(this, m_refs); }
  uint32_t GetVersion() override { return 1; }
  HRESULT CanOpen(const WCHAR*) override { return S_OK; }
  HRESULT OpenMediaFile(const WCHAR* path, int32_t, IMediaStream** out) override {
    *out = nullptr;
    // Logged before the lookup, so paths that fail to open are listed as well. The match is exact,
    // with no change of case or separators.
    g_media->opened.push_back(path);
    auto it = g_media->files.find(path);
    if (it == g_media->files.end()) return E_FAIL;
    *out = new Stream(it->second);
    (*out)->AddRef();
    return S_OK;
  }

 private:
  ULONG m_refs = 0;
};

HRESULT CreateFactory(IMediaStreamFactory** out) {
  *out = nullptr;
  if (g_media->noFactory) return E_FAIL;
  *out = new Factory;
  (*out)->AddRef();
  return S_OK;
}

HRESULT CreateComponent(REFCLSID classId, IUnknown*, uint32_t, REFIID iid, void** out) {
  *out = nullptr;
  // Any other class id gets the same Component, so noScaler leaves the converter available.
  if (classId == CLSID_VideoScaler && g_media->noScaler) return E_FAIL;
  // Held while it is asked for the interface: a component that does not answer it goes again.
  Ref<Component> component = ShareRef(new Component);
  return component->QueryInterface(iid, out);
}

HIMAGE GetSample(int w, int h, int kind, const char* label) {
  // Refused requests leave their label too, but only images really obtained raise samplesOut.
  g_media->labels.push_back(label ? label : "");
  if (g_media->refuseSamples) return nullptr;
  HIMAGE image = kiv::MediaSeam().Real().GetSampleFromShareMemAllocator(w, h, kind, label);
  if (image) ++g_media->samplesOut;
  return image;
}

void ReturnSample(HIMAGE* image) {
  // Tested before the real call, which receives the handle's address and could change it.
  if (image && *image) --g_media->samplesOut;
  kiv::MediaSeam().Real().ReturnSampleToShareMemAllocator(image);
}

// Filled by position, so the order must match the members of kiv::MediaApi.
const kiv::MediaApi kFakeMedia = {CreateFactory, CreateComponent, GetSample, ReturnSample};

}  // namespace

FakeMediaScope::FakeMediaScope() : m_scope(kiv::MediaSeam(), &kFakeMedia) { g_media = &m_world; }
// The body runs before the members are destroyed, so the checks still see the world. Every stream
// and sample must be back by then.
FakeMediaScope::~FakeMediaScope() {
  EXPECT_EQ(m_world.liveStreams, 0) << "a stream was not released";
  EXPECT_EQ(m_world.samplesOut, 0) << "a sample was not returned";
  g_media = nullptr;
}

}  // namespace kivtest

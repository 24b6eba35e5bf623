/*
 * Stands in for the media platform with reference-counted fakes that log calls in one shared
 * world, reached through g_world. The factory turns a path the test declared into a FakeStream; a
 * component takes that stream in ConnectInput and hands the same object on from GetOutputStream,
 * so a chain of components ends in the stream it began with. A size or rate set on a component
 * takes effect by being passed to that stream. The fakes use g_world unchecked, so a
 * FakeMediaScope has to outlive them.
 */
#include "FakeMedia.h"

#include <cmath>
#include <cstring>

namespace kivtest {

namespace {

// Not owned: it points into the live FakeMediaScope, whose end sets it to null, so two scopes must
// not overlap.
FakeMediaWorld* g_world = nullptr;

// The count starts at 0, so whoever creates a stream calls AddRef before handing it out, and the
// last Release deletes it.
class FakeStream final : public IMediaStream, public IFrameRateConverter {
 public:
  explicit FakeStream(double length) : m_length(length) { ++g_world->liveStreams; }
  ~FakeStream() { --g_world->liveStreams; }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    // The two interface bases sit at different addresses; IUnknown goes through IMediaStream each
    // time, because COM compares IUnknown pointers to tell whether two references mean one object.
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
  ULONG Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

  HRESULT SetOutputFrameRate(double rate) override {
    g_world->rates.push_back(rate);
    m_rate = rate;
    return S_OK;
  }

  HRESULT GetStreamInfo(IStreamInfo** out) override {
    StreamInfoRecord record{};
    record.length = m_length;
    record.video.width = m_width;
    record.video.height = m_height;
    record.video.frameRate = m_rate;
    return MakeInfo(record, out);
  }
  HRESULT Unsupported() override { return E_NOTIMPL; }
  double Seek(double seconds, int32_t) override {
    g_world->seeks.push_back(seconds);
    // The position is a frame index, rounded down: at rate 25, 0.5 s gives 12.5 and so frame 12.
    // The small addend keeps a product such as 28.9999999 from falling to 28. There is no clamp to
    // the length.
    m_position = static_cast<int64_t>(std::floor(seconds * m_rate + 1e-6));
    return seconds;
  }
  // Does not advance, and gives a frame even past the length. The record and its planes belong to
  // the stream, so the next ReadFrame overwrites them; they are sized here, which lets SetSize act
  // from the next read on.
  MediaFrame* ReadFrame() override {
    ++g_world->reads;
    g_world->readPositions.push_back(double(m_position));
    int w = m_width, h = m_height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    m_y.assign(size_t(w) * h, g_world->luma);
    m_u.assign(size_t(cw) * ch, 128);
    m_v.assign(size_t(cw) * ch, 128);
    m_a.assign(size_t(w) * h, 255);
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
    ++g_world->nextFrames;
    ++m_position;
    return 1;
  }
  double GetPosition() override { return double(m_position); }

  void SetSize(int w, int h) {
    m_width = w;
    m_height = h;
  }

 private:
  // The real component's information object would do; a plain one keeps the fake self-contained.
  class Info final : public IStreamInfo {
   public:
    explicit Info(const StreamInfoRecord& r) : m_r(r) {}
    HRESULT QueryInterface(REFIID, void** out) override {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
      ULONG n = --m_refs;
      if (n == 0) delete this;
      return n;
    }
    uint32_t GetValue0() override { return 0; }
    uint32_t GetValue1() override { return 0; }
    uint32_t GetValue2() override { return 0; }
    int32_t GetValue3() override { return 0; }
    HRESULT GetText1(BSTR*) override { return E_FAIL; }
    HRESULT GetText2(BSTR*) override { return E_FAIL; }
    double GetLength() override { return m_r.length; }
    uint32_t GetValue4() override { return 0; }
    const BYTE* GetExtraFormat() override { return m_r.extra; }
    const VideoFormat* GetVideoFormat() override { return &m_r.video; }
    uint64_t GetValue5() override { return 0; }
    uint64_t GetValue6() override { return 0; }

   private:
    StreamInfoRecord m_r;
    ULONG m_refs = 0;
  };
  static HRESULT MakeInfo(const StreamInfoRecord& r, IStreamInfo** out) {
    *out = new Info(r);
    (*out)->AddRef();
    return S_OK;
  }

  ULONG m_refs = 0;
  double m_length;
  double m_rate = 25.0;
  int64_t m_position = 0;
  int m_width = 16, m_height = 16;
  std::vector<uint8_t> m_y, m_u, m_v, m_a;
  MediaFrame m_frame{};
};

// A processing component: its own interface and both filter interfaces; hands its input on as
// its output.
template <class Interface, const IID& kId>
class FakeFilter : public Interface, public IFilterInput, public IFilterOutput {
 public:
  // Virtual because Release deletes through this base while the object is a scaler or converter.
  virtual ~FakeFilter() {
    if (m_input) m_input->Release();
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == kId) {
      *out = static_cast<Interface*>(this);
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
  ULONG Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  HRESULT ConnectInput(IMediaStream* source) override {
    // AddRef comes before Release, so that connecting the same stream again cannot drop its last
    // reference in between.
    source->AddRef();
    if (m_input) m_input->Release();
    m_input = source;
    // The static cast holds only for a FakeStream, which is what the fake factory opens and the
    // fake components hand on.
    Connected(static_cast<FakeStream*>(source));
    return S_OK;
  }
  HRESULT GetOutputStream(IMediaStream** out) override {
    *out = m_input;
    m_input->AddRef();
    return S_OK;
  }

 protected:
  virtual void Connected(FakeStream* source) = 0;
  IMediaStream* m_input = nullptr;

 private:
  ULONG m_refs = 0;
};

// The scaler: records its size and gives the stream it.
class FakeScaler final : public FakeFilter<IVideoScaler, IID_IVideoScaler> {
 public:
  // The size reaches the stream in Connected only, so it has to be set before ConnectInput; a
  // later call is just stored and recorded.
  HRESULT SetOutputSize(int w, int h) override {
    m_width = w;
    m_height = h;
    g_world->sizes.emplace_back(w, h);
    return S_OK;
  }
  HRESULT GetOutputSize(int*, int*) override { return E_NOTIMPL; }
  HRESULT SetBackgroundColor(uint32_t) override { return S_OK; }
  HRESULT GetScaleMode(int*) override { return E_NOTIMPL; }
  HRESULT SetScaleMode(int) override { return S_OK; }

 private:
  void Connected(FakeStream* source) override {
    if (m_width > 0) source->SetSize(m_width, m_height);
  }
  int m_width = 0, m_height = 0;
};

// The converter: the stream takes the rate, so rate changes through either reach it.
class FakeConverter final : public FakeFilter<IFrameRateConverter, IID_IFrameRateConverter> {
 public:
  HRESULT SetOutputFrameRate(double rate) override {
    m_rate = rate;
    // The stream records the rate itself, so it is pushed here only when there is none. Connecting
    // sends the rate again: setting 30 and then connecting leaves 30, 30 in rates.
    if (m_input) static_cast<FakeStream*>(m_input)->SetOutputFrameRate(rate);
    else g_world->rates.push_back(rate);
    return S_OK;
  }

 private:
  void Connected(FakeStream* source) override { source->SetOutputFrameRate(m_rate); }
  double m_rate = 25.0;
};

class FakeFactory final : public IMediaStreamFactory {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  uint32_t GetVersion() override { return 0; }
  HRESULT CanOpen(const WCHAR*) override { return S_FALSE; }
  HRESULT OpenMediaFile(const WCHAR* path, int32_t, IMediaStream** out) override {
    g_world->opened.emplace_back(path);
    *out = nullptr;
    auto found = g_world->files.find(path);
    if (found == g_world->files.end()) return E_FAIL;
    *out = new FakeStream(found->second);
    (*out)->AddRef();
    return S_OK;
  }

 private:
  ULONG m_refs = 0;
};

HRESULT CreateFactory(IMediaStreamFactory** out) {
  *out = nullptr;
  if (g_world->noFactory) return E_FAIL;
  *out = new FakeFactory;
  (*out)->AddRef();
  return S_OK;
}

// The reference taken here is temporary: the count goes to 1, then to 2 when QueryInterface
// succeeds, and Release leaves the caller's 1. If the interface is refused, Release reaches 0 and
// deletes the object.
HRESULT CreateComponent(REFCLSID classId, IUnknown*, uint32_t, REFIID iid, void** out) {
  *out = nullptr;
  IUnknown* object = nullptr;
  // The cast picks one of the three interface bases; without it the conversion to IUnknown would
  // be ambiguous.
  if (classId == CLSID_VideoScaler && !g_world->noScaler) object = static_cast<IVideoScaler*>(new FakeScaler);
  if (classId == CLSID_FrameRateConverter) object = static_cast<IFrameRateConverter*>(new FakeConverter);
  if (!object) return E_FAIL;
  object->AddRef();
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

const kiv::MediaApi* FakeApi() {
  static const kiv::MediaApi api = {CreateFactory, CreateComponent,
                                    kiv::MediaSeam().Real().GetSampleFromShareMemAllocator,
                                    kiv::MediaSeam().Real().ReturnSampleToShareMemAllocator};
  return &api;
}

}  // namespace

FakeMediaScope::FakeMediaScope() : m_scope(kiv::MediaSeam(), FakeApi()) { g_world = &m_world; }

// Runs before the members go, so the world is still there to check. Streams must be released by
// now, as their destructor counts down through g_world.
FakeMediaScope::~FakeMediaScope() {
  EXPECT_EQ(m_world.liveStreams.load(), 0) << "every fake stream was released";
  g_world = nullptr;
}

}  // namespace kivtest

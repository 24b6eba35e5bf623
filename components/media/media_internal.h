// Shared pieces of the media platform component: reference counting, the planar frame buffer,
// the stream-information object and the common stream base.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

#include "BaseObject.h"
#include "kiv/media.h"

namespace kiv::media {

// Largest width or height of a picture this component decodes, scales or pools.
inline constexpr int kMaxDimension = 16384;
// Largest picture area decoded (8192 x 8192): bounds the memory one frame can claim.
inline constexpr int64_t kMaxArea = int64_t{8192} * 8192;
// 100-nanosecond units per second.
inline constexpr double kUnitsPerSecond = 10000000.0;

inline bool ValidSize(int width, int height) {
  return width >= 1 && height >= 1 && width <= kMaxDimension && height <= kMaxDimension &&
         int64_t{width} * height <= kMaxArea;
}

// Converts a UTF-16 path into UTF-8 with '/' separators; empty on failure.
std::string PathToUtf8(const WCHAR* path);

// A 4:2:0 frame with an alpha plane in one block, and the record that describes it. Rows are
// padded to 64 bytes so that vector code may run past the width.
class PlanarPicture {
 public:
  PlanarPicture() = default;
  ~PlanarPicture();
  PlanarPicture(const PlanarPicture&) = delete;
  PlanarPicture& operator=(const PlanarPicture&) = delete;

  // (Re)allocates at width x height (both valid), black and opaque. False on lack of memory.
  bool Allocate(int width, int height);
  bool Empty() const { return m_block == nullptr; }
  int Width() const { return m_record.width; }
  int Height() const { return m_record.height; }
  uint8_t* const* Planes() const { return m_planes; }
  const int* Strides() const { return m_strides; }
  MediaFrame& Record() { return m_record; }

 private:
  uint8_t* m_block = nullptr;
  uint8_t* m_planes[4] = {};
  int m_strides[4] = {};
  MediaFrame m_record{};
};

// Writes the three format codes every stream of the platform stamps on its records.
void StampCodes(MediaFrame& record);

// Whether every byte of a plane is 255.
bool PlaneOpaque(const uint8_t* plane, int stride, int width, int height);

// A stream information object of the platform holding one record; answers as the interface
// comments say.
HRESULT MakeStreamInfo(const StreamInfoRecord& record, IStreamInfo** out);

// Reads a stream's information record (zeroed when the stream gives none). False without one.
bool ReadStreamInfo(IMediaStream* stream, StreamInfoRecord* record);

// The common part of every stream of the component: identity, reference counting, the lock and
// the unsupported slot.
class StreamBase : public IMediaStream, public CBaseObject {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return BaseAddRef(); }
  ULONG Release() override { return BaseRelease(); }
  HRESULT Unsupported() override { return E_NOTIMPL; }

 protected:
  // Further interfaces a stream answers; null when none.
  virtual void* ExtraInterface(REFIID) { return nullptr; }
  std::recursive_mutex m_lock;
};

// Clamps a time in seconds times a rate to a frame index from 0 to INT32_MAX; NaN gives 0.
int64_t FrameIndexAt(double seconds, double rate);

// What every processing component shares: its own interface, IFilterInput and IFilterOutput on
// one identity. ConnectInput keeps the source; GetOutputStream makes the output stream once per
// connection (through MakeOutput) and hands it out (E_FAIL before a connection, or when it cannot
// be made); a stream handed out keeps its own source, so
// it outlives the component and a later connection.
template <class Interface, const IID& kInterfaceId, class Output>
class FilterComponent : public Interface, public IFilterInput, public IFilterOutput, public CBaseObject {
 public:
  ~FilterComponent() override { Disconnect(); }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == kInterfaceId) {
      *out = static_cast<Interface*>(this);
    } else if (iid == IID_IFilterInput) {
      *out = static_cast<IFilterInput*>(this);
    } else if (iid == IID_IFilterOutput) {
      *out = static_cast<IFilterOutput*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    BaseAddRef();
    return S_OK;
  }
  ULONG AddRef() override { return BaseAddRef(); }
  ULONG Release() override { return BaseRelease(); }

  HRESULT ConnectInput(IMediaStream* source) override {
    if (!source) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    source->AddRef();
    Disconnect();
    m_source = source;
    return S_OK;
  }

  HRESULT GetOutputStream(IMediaStream** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_source) return E_FAIL;
    if (!m_output) {
      m_output = MakeOutput(m_source);
      if (!m_output) return E_FAIL;
      m_output->AddRef();
    }
    return m_output->QueryInterface(IID_IMediaStream, reinterpret_cast<void**>(out));
  }

 protected:
  // The output stream over the source (with no reference yet), or null; called under m_lock.
  virtual Output* MakeOutput(IMediaStream* source) = 0;

  std::mutex m_lock;
  Output* m_output = nullptr;  // the stream handed out for the current connection

 private:
  void Disconnect() {
    if (m_output) m_output->Release();
    if (m_source) m_source->Release();
    m_output = nullptr;
    m_source = nullptr;
  }
  IMediaStream* m_source = nullptr;
};

// A stream's position as a frame index, clamped to 0 .. INT32_MAX (NaN gives 0).
inline int64_t PositionOf(IMediaStream* stream) { return FrameIndexAt(stream->GetPosition(), 1.0); }

// Runs body and turns any exception into a status (bad_alloc: E_OUTOFMEMORY, others: E_FAIL).
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Lowers FFmpeg's log level to fatal messages only, once (exports.cpp).
void QuietDecoderLog();
// Creates the decoded-file stream (file_stream.cpp).
HRESULT OpenFileStream(const WCHAR* path, IMediaStream** out);
// Creates the two processing components (scaler.cpp, rate_converter.cpp).
IUnknown* NewVideoScaler();
IUnknown* NewFrameRateConverter();

}  // namespace kiv::media

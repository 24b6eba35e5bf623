// Media platform components: the media stream factory, the component factory with the video
// scaler and the frame-rate converter, and the shared sample allocator.
#pragma once

#include "kiv/imageproc.h"
#include "kiv/mediastream.h"

struct IMediaStreamFactory : IUnknown {
  // 3: version of the factory (major << 16 | minor).
  virtual uint32_t GetVersion() = 0;
  // 4: S_OK when the file looks like something OpenMediaFile can open, S_FALSE otherwise.
  virtual HRESULT CanOpen(const WCHAR* path) = 0;
  // 5: opens a video file as a stream of planar 4:2:0 frames (with the source's alpha plane where
  //    the codec carries one, 255 otherwise). `flags` is 0. A negative status or a null stream
  //    means failure.
  virtual HRESULT OpenMediaFile(const WCHAR* path, int32_t flags, IMediaStream** out) = 0;
};

// A new factory, or *out left null when media decoding is not available.
KIV_API HRESULT CreateMediaStreamFactoryInstance(IMediaStreamFactory** out);

inline constexpr CLSID CLSID_VideoScaler = {0xFC2C8098, 0x6C82, 0x492A, {0x92, 0x6C, 0xCB, 0xB9, 0x64, 0xD1, 0x2D, 0x3F}};
inline constexpr IID IID_IVideoScaler = {0xD7F70D4F, 0xAAD6, 0x4D92, {0x9C, 0xE4, 0xB9, 0x56, 0x41, 0xE2, 0xD8, 0x65}};
inline constexpr CLSID CLSID_FrameRateConverter = {0x315AB12E, 0xABFB, 0x4327, {0xA3, 0x8A, 0x2B, 0x0B, 0x88, 0x6D, 0xF8, 0x49}};
inline constexpr IID IID_IFrameRateConverter = {0x52752A39, 0x9BD7, 0x4333, {0xBA, 0x14, 0x69, 0x82, 0x88, 0x22, 0x55, 0xFB}};
inline constexpr IID IID_IFilterInput = {0x8F310739, 0x7304, 0x4FB9, {0xB4, 0xC4, 0xFF, 0x7B, 0x3B, 0x48, 0xD9, 0x8E}};
inline constexpr IID IID_IFilterOutput = {0x30D4D994, 0xA15B, 0x4C2E, {0x82, 0x77, 0x66, 0xD0, 0xA8, 0xAA, 0x1B, 0x4F}};

struct IVideoScaler : IUnknown {
  virtual HRESULT SetOutputSize(int width, int height) = 0;     // 3: frames of exactly this size
  virtual HRESULT GetOutputSize(int* width, int* height) = 0;   // 4
  virtual HRESULT SetBackgroundColor(uint32_t rgb) = 0;         // 5: colour of any border
  virtual HRESULT GetScaleMode(int* mode) = 0;                  // 6
  virtual HRESULT SetScaleMode(int mode) = 0;                   // 7: 0 = stretch to fill
};

struct IFrameRateConverter : IUnknown {
  // 3: frame n of the output lies at time n / rate.
  virtual HRESULT SetOutputFrameRate(double framesPerSecond) = 0;
};

struct IFilterInput : IUnknown {
  virtual HRESULT ConnectInput(IMediaStream* source) = 0;  // 3: the component takes a reference
};

struct IFilterOutput : IUnknown {
  // 3: the processed stream (one reference); usable after the component and its source have been
  //    released by the caller.
  virtual HRESULT GetOutputStream(IMediaStream** out) = 0;
};

// The component factory: `outer` must be null and `context` 0.
KIV_API HRESULT QdCreateInstance(REFCLSID classId, IUnknown* outer, uint32_t context, REFIID interfaceId, void** out);

// Shared sample allocator: pooled 32-bit pictures by size. `kind` is 1; `label` names the
// requester. Null when the pool refuses. The caller has the picture to itself until it returns it.
KIV_API HIMAGE GetSampleFromShareMemAllocator(int width, int height, int kind, const char* label);
// Gives a picture back; accepts the address of a null handle. Sets *image to null.
KIV_API void ReturnSampleToShareMemAllocator(HIMAGE* image);

// Media streams of the host's media platform: the planar frame record, the stream interface and
// the stream-information interfaces.
#pragma once

#include <cstddef>

#include "kiv/platform.h"

// A planar 4:2:0 frame: planes top row first; chroma (height + 1) / 2 rows of (width + 1) / 2
// samples. The planes belong to the stream that handed the record out and stay valid until its
// next ReadFrame or its destruction.
struct MediaFrame {
  int32_t code1;  // format codes of the media platform
  int32_t pad0;
  int32_t code2;
  int32_t pad1;
  int32_t code3;
  int32_t pad2;
  BYTE* planeY;
  BYTE* planeU;
  BYTE* planeV;
  BYTE* planeA;  // one byte per pixel, 255 = opaque
  int32_t width;
  int32_t height;
  int32_t strideY;
  int32_t strideU;
  int32_t strideV;
  int32_t strideA;
  BYTE unused[32];
  int64_t startTime;   // 100 ns units
  int64_t sampleTime;  // 100 ns units
  int32_t frameDuration;
  int32_t pad3;
};
static_assert(sizeof(MediaFrame) == 136);
static_assert(offsetof(MediaFrame, code2) == 8 && offsetof(MediaFrame, code3) == 16);
static_assert(offsetof(MediaFrame, planeY) == 24 && offsetof(MediaFrame, planeA) == 48);
static_assert(offsetof(MediaFrame, width) == 56 && offsetof(MediaFrame, strideA) == 76);
static_assert(offsetof(MediaFrame, startTime) == 112 && offsetof(MediaFrame, sampleTime) == 120);
static_assert(offsetof(MediaFrame, frameDuration) == 128);

// The video block of the stream information record.
struct VideoFormat {
  int32_t width;
  int32_t height;
  double frameRate;
  int32_t frameCount;
  BYTE reserved1[12];
  int32_t bitsPerPixel;
  BYTE reserved2[4];
};
static_assert(sizeof(VideoFormat) == 40);
static_assert(offsetof(VideoFormat, frameRate) == 8 && offsetof(VideoFormat, frameCount) == 16);
static_assert(offsetof(VideoFormat, bitsPerPixel) == 32);

// The 560-byte stream information record.
struct StreamInfoRecord {
  uint32_t value0;
  uint32_t value1;
  uint32_t value2;
  int32_t value3;
  WCHAR text1[64];
  WCHAR text2[128];
  double length;  // seconds
  uint32_t value4;
  uint32_t pad0;
  VideoFormat video;
  BYTE source[40];
  BYTE extra[32];
  uint64_t value5;
  uint64_t value6;
  int32_t value7;
  int32_t value8;
  int32_t value9;
  int32_t pad1;
};
static_assert(sizeof(StreamInfoRecord) == 560);
static_assert(offsetof(StreamInfoRecord, text1) == 16 && offsetof(StreamInfoRecord, text2) == 144);
static_assert(offsetof(StreamInfoRecord, length) == 400 && offsetof(StreamInfoRecord, value4) == 408);
static_assert(offsetof(StreamInfoRecord, video) == 416 && offsetof(StreamInfoRecord, source) == 456);
static_assert(offsetof(StreamInfoRecord, extra) == 496 && offsetof(StreamInfoRecord, value5) == 528);
static_assert(offsetof(StreamInfoRecord, value7) == 544 && offsetof(StreamInfoRecord, value9) == 552);

inline constexpr IID IID_IStreamInfo = {0x58FE100C, 0xDCD4, 0x49DB, {0x99, 0x30, 0x32, 0x61, 0x74, 0xCC, 0x0E, 0xCC}};
inline constexpr IID IID_IStreamInfoSrc = {0xA9AF814A, 0x6F97, 0x4A81, {0x94, 0x53, 0x40, 0x70, 0xEE, 0xC7, 0x61, 0xBB}};
inline constexpr IID IID_IMediaStream = {0xE6C172B0, 0x6D74, 0x438F, {0x81, 0xE0, 0x43, 0x3D, 0x92, 0xB2, 0xA6, 0x27}};

// Answers about a stream. Getters called before the record is set answer the defaults noted.
struct IStreamInfo : IUnknown {
  virtual uint32_t GetValue0() = 0;              // 3  (0)
  virtual uint32_t GetValue1() = 0;              // 4  (0)
  virtual uint32_t GetValue2() = 0;              // 5  (0)
  virtual int32_t GetValue3() = 0;               // 6  (-1)
  virtual HRESULT GetText1(BSTR* out) = 0;       // 7  (E_FAIL); null out: E_POINTER
  virtual HRESULT GetText2(BSTR* out) = 0;       // 8  (E_FAIL)
  virtual double GetLength() = 0;                // 9  seconds (0.0)
  virtual uint32_t GetValue4() = 0;              // 10 (0)
  virtual const BYTE* GetExtraFormat() = 0;      // 11 the 32-byte extra block (null)
  virtual const VideoFormat* GetVideoFormat() = 0;  // 12 (null)
  virtual uint64_t GetValue5() = 0;              // 13 (0)
  virtual uint64_t GetValue6() = 0;              // 14 (0)
};

struct IStreamInfoSrc : IUnknown {
  virtual const BYTE* GetSourceInfo() = 0;  // 3 the 40-byte source block (null)
  virtual int32_t GetValue7() = 0;          // 4 (2)
  virtual int32_t GetValue8() = 0;          // 5 (2)
  virtual int32_t GetValue9() = 0;          // 6 (0)
};

// A video stream of planar frames.
struct IMediaStream : IUnknown {
  // 3: the stream's information object with one reference for the caller.
  virtual HRESULT GetStreamInfo(IStreamInfo** out) = 0;
  // 4: E_NOTIMPL.
  virtual HRESULT Unsupported() = 0;
  // 5: moves to the frame at that time (seconds); answers the time reached. Callers pass flag 1.
  virtual double Seek(double seconds, int32_t flag) = 0;
  // 6: the frame at the current position, without advancing; null past the end.
  virtual MediaFrame* ReadFrame() = 0;
  // 7: advances one frame; answers 1.
  virtual int32_t NextFrame() = 0;
  // 8: the current frame index.
  virtual double GetPosition() = 0;
};

// The transition manager's public interface: what a host editor calls.
//
// A host loads libKIVTransitionMgr.so, calls CreateTransitionMgrInstance, initialises the manager
// with its configuration element (InitResourceMgr) and then enumerates or looks up transitions.
// Every object is reference counted: the caller owns one reference to whatever an out pointer
// receives and gives it back with Release. Texts handed out are BSTRs the caller frees with
// SysFreeString. No exception crosses these interfaces.
//
// Progress runs from 0 (the "from" picture) to 1 (the "to" picture): progress = currentPos /
// totalLen. A totalLen below 0.04 (one frame at 25 fps) means "no transition": plug-in, shader
// and merge transitions then output an exact copy of the to picture.
#pragma once

#include <cstddef>

#include "kiv/imageproc.h"
#include "kiv/mediastream.h"
#include "kiv/xml.h"

// The transition parameter record of both rendering slots (224 bytes).
struct TransParam {
  BYTE reserved[128];  // handed on to plug-in render functions untouched
  WCHAR transId[40];   // the transition's identifier, terminated
  double totalLen;     // length of the transition (seconds when a stream drives it)
  double currentPos;   // 0 at the start, totalLen at the end
};
static_assert(sizeof(TransParam) == 224);
static_assert(offsetof(TransParam, transId) == 128 && offsetof(TransParam, totalLen) == 208 &&
              offsetof(TransParam, currentPos) == 216);

// A planar picture (64 bytes). Host pictures are 4:2:0: planeY has `height` rows, each chroma
// plane (height + 1) / 2 rows of (width + 1) / 2 samples; rows run top to bottom.
struct YUVImage {
  int32_t format;  // the caller's; not read by the library
  int32_t pad;
  BYTE* planeY;
  BYTE* planeU;  // Cb
  BYTE* planeV;  // Cr
  BYTE* planeA;  // not read by the library
  int32_t width;
  int32_t height;
  int32_t strideY;
  int32_t strideU;
  int32_t strideV;
  int32_t strideA;
};
static_assert(sizeof(YUVImage) == 64);
static_assert(offsetof(YUVImage, planeY) == 8 && offsetof(YUVImage, planeA) == 32 && offsetof(YUVImage, width) == 40 &&
              offsetof(YUVImage, strideY) == 48 && offsetof(YUVImage, strideA) == 60);

inline constexpr IID IID_IThumbnail = {0x673E8AE7, 0x0AA1, 0x4916, {0xB6, 0x5D, 0x09, 0x29, 0xE9, 0xAA, 0xCE, 0x0E}};
inline constexpr IID IID_IKIVResource = {0xE2586EA0, 0x8B5A, 0x471A, {0x89, 0xFF, 0xC9, 0x1E, 0xCF, 0x96, 0xA1, 0x14}};
inline constexpr IID IID_IVideoTransResource = {0xE7EAAA70, 0x16F6, 0x46E6, {0xAF, 0xE8, 0x98, 0xCF, 0x1C, 0x5B, 0xC4, 0x61}};
inline constexpr IID IID_IKIVResourceMgr = {0x59BB4034, 0x843F, 0x4385, {0xA8, 0xEB, 0xE6, 0xF3, 0x5C, 0x5F, 0x73, 0xF7}};
inline constexpr IID IID_IVideoTransMgr = {0xEE961181, 0x3B03, 0x4D14, {0x88, 0x66, 0x4E, 0x58, 0xD4, 0xDA, 0x4B, 0x64}};

// A small preview picture of a transition.
struct IThumbnail : IUnknown {
  // 3: S_OK when a picture is held, S_FALSE when not; never loads the file.
  virtual HRESULT HasImage() = 0;
  // 4: the picture from a decoded frame, scaled to the thumbnail size.
  virtual HRESULT CreateFromYUV(const MediaFrame* frame) = 0;
  // 5: the file the picture is loaded from on first use; drops a held picture.
  virtual HRESULT SetFilePath(const WCHAR* path) = 0;
  // 6: the picture from a bottom-up bitmap, at the bitmap's own size.
  virtual HRESULT CreateFromDib(const BITMAPINFOHEADER* header, const void* bits) = 0;
  // 7: copy of the file path.
  virtual HRESULT GetFilePath(BSTR* out) = 0;
  // 8: header and pixels of the picture (loading and scaling the file first if needed); both
  //    point into the thumbnail and stay valid until the picture is replaced.
  virtual HRESULT GetDib(BITMAPINFOHEADER** header, BYTE** bits) = 0;
  // 9: thumbnail size in pixels.
  virtual HRESULT GetSize(int32_t* width, int32_t* height) = 0;
  // 10: saves the held picture: SaveImageFile(picture, path, format, quality).
  virtual HRESULT SaveImage(const WCHAR* path, int32_t format, int32_t quality) = 0;
  // 11: an independent copy.
  virtual HRESULT Clone(IThumbnail** out) = 0;
};

struct IMediaStream;

// One transition. Slots 15 and 16 take out, from, to and the parameter record, all of one size,
// and answer E_FAIL when from, to or the record is missing.
struct IKIVResource : IUnknown {
  virtual HRESULT SetName(const WCHAR* name) = 0;                   // 3
  virtual HRESULT GetName(BSTR* out) = 0;                           // 4
  virtual HRESULT GetType(int32_t* out) = 0;                        // 5: always 3
  virtual HRESULT GetThumbnail(IThumbnail** out) = 0;               // 6
  virtual HRESULT CreateMediaStream(IMediaStream** out, void* unused = nullptr) = 0;  // 7
  virtual HRESULT SetResourceTag(const WCHAR* tag) = 0;             // 8
  virtual HRESULT GetResourceTag(BSTR* out) = 0;                    // 9
  virtual HRESULT SetFrameRate(double framesPerSecond) = 0;         // 10
  virtual int32_t IsAvailable(int32_t check) = 0;                   // 11: 1 usable, 0 not
  virtual HRESULT GetFilePath(BSTR* out) = 0;                       // 12
  virtual HRESULT GetDuration(int32_t* milliseconds) = 0;           // 13
  virtual HRESULT GetID(BSTR* out) = 0;                             // 14
  virtual HRESULT DoImageTransitions(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param) = 0;  // 15
  virtual HRESULT DoTransitions(YUVImage* out, const YUVImage* from, const YUVImage* to,
                                const TransParam* param) = 0;       // 16
  virtual HRESULT ReleaseCache() = 0;                               // 17
  // 18: a 25 fps stream of the transition between two pictures (null paths: the default pictures).
  virtual HRESULT CreateMediaStreamWithResource(const WCHAR* fromPath, const WCHAR* toPath, IMediaStream** out) = 0;
  virtual HRESULT Clone(struct IVideoTransResource** out) = 0;      // 19
};

struct IVideoTransResource : IKIVResource {};

// The catalogue of transitions.
struct IKIVResourceMgr : IUnknown {
  virtual HRESULT LoadResources(const WCHAR* resourcePath) = 0;                   // 3
  virtual HRESULT ReleaseResources() = 0;                                         // 4
  virtual HRESULT GetResourceCount(int32_t* count) = 0;                           // 5
  virtual HRESULT GetResourceByIndex(int32_t index, IKIVResource** out) = 0;      // 6
  virtual HRESULT GetResourceType(int32_t* type) = 0;                             // 7
  // 8: reads "ResourcePath" (folder macros $UserDocument$, $COMMONAPPDATA$, $TempDir$, $AppPath$
  //    expanded), "ThumbWidth" and "ThumbHeight" from the element, then loads the catalogue.
  virtual HRESULT InitResourceMgr(IXmlDocument* element) = 0;
  // 9: by identifier (a private copy from the main list), else by name ignoring case; with
  //    createBlank a blank transition for an unknown key (the result is still E_FAIL).
  virtual HRESULT GetResourceByKey(const WCHAR* key, IKIVResource** out, int32_t createBlank) = 0;
};

struct IVideoTransMgr : IKIVResourceMgr {
  virtual HRESULT ReloadResources(const WCHAR* resourcePath) = 0;                 // 10
  virtual HRESULT LoadCommonTransInfo(const WCHAR* xmlFile) = 0;                  // 11
  virtual HRESULT LoadShaderTransInfo(const WCHAR* xmlFile) = 0;                  // 12
  virtual HRESULT LoadMergeTransInfo(const WCHAR* xmlFile, bool toReloadList) = 0;  // 13
  virtual HRESULT LoadAlphaTransInfo(const WCHAR* xmlFile, bool toReloadList) = 0;  // 14
};

// The one manager of the process with one more reference. E_POINTER for a null out.
KIV_API HRESULT CreateTransitionMgrInstance(IKIVResourceMgr** out);
using PFN_CreateTransitionMgrInstance = HRESULT (*)(IKIVResourceMgr** out);

// Transition plug-ins: what a third-party author needs.
//
// A plug-in is a shared library in the "Transitions" folder beside the host executable, named
// fx_Wipe, fx_Dissolve or fx_swirl (with the platform's library extension). It exports, with C
// linkage:
//   intptr_t GetTransType(void);            non-zero, or the library is ignored
//   int32_t  GetTransCount(void);           number of records, > 0
//   TransPluginInfo* GetTransInfo(int32_t); record 0 .. count-1; owned by the plug-in, valid while
//                                           the library is loaded; the loader writes its filePath
//
// Render contract: a render function receives out, from and to pictures of one size and the
// parameter record; progress = currentPos / totalLen runs from 0 (exactly the from picture) to 1
// (exactly the to picture). It writes only the out picture and must handle any size, odd ones
// included. Packed pictures are image-library handles (kiv/imageproc.h: reach the pixels through
// GetImageBits, GetImagePitch, GetImageWidth, GetImageHeight; 32-bit BGRA, bottom row first).
// Planar pictures are YUVImage records (kiv/transition.h): renderFormat 0 receives the host's
// 4:2:0 pictures, renderFormat 1 receives 4:4:4 working copies in which every plane has `height`
// rows of `strideY` bytes.
#pragma once

#include <cstddef>

#include "kiv/transition.h"

using TransRenderYUVFn = int (*)(YUVImage* out, const YUVImage* from, const YUVImage* to, const TransParam* param);
using TransRenderImageFn = int (*)(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param);

inline constexpr int32_t kRenderFormatYUV420 = 0;
inline constexpr int32_t kRenderFormatYUV444 = 1;
inline constexpr int32_t kRenderFormatImage = 2;

// The record a plug-in publishes per transition (1440 bytes). Texts are UTF-16, terminated within
// their field.
struct TransPluginInfo {
  int32_t renderFormat;   // 0, 1 or 2 (above)
  WCHAR name[66];         // at most 65 units
  TransRenderYUVFn renderYUV;
  TransRenderImageFn renderImage;
  WCHAR guid[128];        // the identifier; at most 127 units
  WCHAR filePath[512];    // written by the loader (the plug-in's file stem); at most 511 units
  int32_t transType;      // 1 = shader transition; other values = plug-in
  int32_t unused;
};
static_assert(sizeof(TransPluginInfo) == 1440);
static_assert(offsetof(TransPluginInfo, name) == 4 && offsetof(TransPluginInfo, renderYUV) == 136 &&
              offsetof(TransPluginInfo, renderImage) == 144 && offsetof(TransPluginInfo, guid) == 152 &&
              offsetof(TransPluginInfo, filePath) == 408 && offsetof(TransPluginInfo, transType) == 1432);

using PFN_GetTransType = intptr_t (*)();
using PFN_GetTransCount = int32_t (*)();
using PFN_GetTransInfo = TransPluginInfo* (*)(int32_t index);

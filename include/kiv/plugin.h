// Transition plug-ins: everything a third-party author needs.
//
// ---------------------------------------------------------------------------------------------
// The library
// ---------------------------------------------------------------------------------------------
// A plug-in is a shared library in the "Transitions" folder beside the host executable. The host
// loads, in this order, "fx_Wipe", "fx_Dissolve" and "fx_swirl" with the platform's library
// extension (on Linux: Transitions/fx_Wipe.so, no "lib" prefix). A library is loaded once per
// process and never unloaded, so records and functions stay valid until the process ends. Its
// start-up code and the three export calls run while the host holds its plug-in lock, on the
// host thread that first loads a catalogue: do no work there beyond filling static records.
//
// A plug-in that reaches packed pixels links the image library, libKIVImageProc.so
// (kiv/imageproc.h), and may call only these of its operations on the images it is given:
//   GetImageBits(image)      first byte of the pixels (memory row 0 = bottom row of the picture)
//   GetImagePitch(image)     bytes from one memory row to the next (at least 4 x width)
//   GetImageWidth(image)     width in pixels
//   GetImageHeight(image)    height in pixels
//   GetImageDataSize(image)  pitch x height: every byte of the picture lies below this offset
// All five answer 0 (or null) for an image without pixels. A renderer never allocates, frees,
// resizes or saves the host's images.
//
// ---------------------------------------------------------------------------------------------
// The three exports (C linkage, default visibility, the platform's standard calling convention)
// ---------------------------------------------------------------------------------------------
//   intptr_t GetTransType(void)
//       Any non-zero value. Zero means "publish nothing": the host then ignores the library.
//   int32_t GetTransCount(void)
//       The number of records, N. The host reads records only when N > 0; it never calls
//       GetTransInfo with an index outside 0 .. N - 1. The answer must not change.
//   TransPluginInfo* GetTransInfo(int32_t index)
//       The record of transition `index`, 0 .. N - 1. The record belongs to the plug-in and lives
//       in static storage for as long as the library is loaded. The host overwrites its
//       `filePath` field with the library's file stem and then copies the whole 1440 bytes; it
//       reads the record only within those bytes. A null result makes the host skip that index.
// Missing any of the three, the library publishes nothing (and no error is logged).
//
// ---------------------------------------------------------------------------------------------
// Render functions
// ---------------------------------------------------------------------------------------------
// The host calls exactly one function of a record, chosen by its `renderFormat`:
//   kRenderFormatYUV420 (0): renderYUV on the host's own planar 4:2:0 pictures;
//   kRenderFormatYUV444 (1): renderYUV on 4:4:4 working copies the host makes for the call;
//   kRenderFormatImage  (2): renderImage on packed 32-bit image handles.
// The other function pointer may be null. The host never calls a render function with a totalLen
// below 0.04 (it copies "to" itself then), but a plug-in should not rely on it.
//
// Preconditions (what the host guarantees):
//  - out, from and to are pictures of one width and height, each at least 1 x 1; widths and
//    heights may be odd. For formats 0 and 2 they are the pictures the host's caller passed on
//    (out is meant to be a picture of its own; a renderer that reads neighbouring pixels should
//    not assume more); for format 1 they are three separate working copies.
//  - param points to a TransParam (kiv/transition.h). progress = currentPos / totalLen runs from
//    0 at the first frame to 1 at the last. Its 128 `reserved` bytes are the host's: read or write
//    nothing there. `transId` names the transition; nothing else in the record is meaningful.
//  - Everything passed is valid only for the duration of the call: keep no pointer to it.
//  - The host serialises calls on one transition object, but different transition objects (also
//    of the same record) may render at the same time on different threads: a render function must
//    be re-entrant (no mutable global state).
// Postconditions (what the function must deliver):
//  - Every pixel (every sample of every plane) of out is written; nothing outside out's planes
//    or rows is written, and nothing outside from's and to's planes or rows is read. Only out is
//    written; from, to and param are read-only.
//  - progress 0 gives exactly the from picture and progress 1 exactly the to picture (byte for
//    byte, alpha included for packed pictures).
//  - The result is an int the host ignores; return 0 when rendered, non-zero when the arguments
//    could not be used (then nothing should have been written).
// The plug-ins shipped with the host also clamp progress to 0 .. 1, treat a totalLen that is not
// finite or not positive (and a ratio that is not a number) as progress 1, and answer -1 without
// writing when a picture is missing, the sizes differ or a stride is shorter than its row.
//
// The pictures:
//  - Packed (renderImage): image handles, 32 bits per pixel in the byte order B, G, R, A, memory
//    row 0 at the bottom of the picture, rows GetImagePitch bytes apart. Pitch may differ between
//    the three images.
//  - 4:2:0 (renderYUV, format 0): YUVImage records (kiv/transition.h), rows top to bottom. planeY
//    has `height` rows of `width` samples, strideY bytes apart; planeU (Cb) and planeV (Cr) have
//    (height + 1) / 2 rows of (width + 1) / 2 samples, strideU and strideV bytes apart: chroma row
//    i covers luma rows 2i and 2i + 1 (the last chroma row covers one luma row when height is
//    odd), chroma column j luma columns 2j and 2j + 1. Samples are BT.601 limited range. `format`,
//    planeA and strideA are the host's: neither read nor write them.
//  - 4:4:4 (renderYUV, format 1): working copies in which all three planes have `height` rows of
//    `width` samples; strideU and strideV equal strideY, and 64 zero bytes follow every plane.
//    from and to hold the host's pictures with each chroma sample repeated over its 2 x 2 block;
//    out arrives filled with Y = 16, Cb = Cr = 128. Afterwards the host takes out's luma as it is
//    and averages each 2 x 2 block of its chroma. planeA is a full-size plane of 255 whose stride
//    is the host's strideA: leave it alone.
#pragma once

#include <cstddef>

#include "kiv/transition.h"

// Renders one frame on planar pictures (renderFormat 0 or 1). See "Render functions" above.
using TransRenderYUVFn = int (*)(YUVImage* out, const YUVImage* from, const YUVImage* to, const TransParam* param);
// Renders one frame on packed image handles (renderFormat 2). See "Render functions" above.
using TransRenderImageFn = int (*)(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param);

inline constexpr int32_t kRenderFormatYUV420 = 0;
inline constexpr int32_t kRenderFormatYUV444 = 1;
inline constexpr int32_t kRenderFormatImage = 2;

// transType: what a catalogue entry renders with. The host sets it; a plug-in writes kTransTypePlugin.
inline constexpr int32_t kTransTypePlugin = 0;  // the record's render functions
inline constexpr int32_t kTransTypeShader = 1;  // a GLSL fragment shader on the GPU effect manager

// The record a plug-in publishes per transition: 1440 bytes, little-endian, fixed for good.
// Texts are UTF-16 and must be terminated by a zero unit inside their field (the host never reads
// past a field, but a text without terminator is cut at the field's end).
struct TransPluginInfo {
  int32_t renderFormat;            // 0, 1 or 2 (above): which function the host calls, on what
  WCHAR name[66];                  // display name, at most 65 units; the transition's name
  TransRenderYUVFn renderYUV;      // planar renderer, for renderFormat 0 and 1 (else may be null)
  TransRenderImageFn renderImage;  // packed renderer, for renderFormat 2 (else may be null)
  WCHAR guid[128];                 // identifier, at most 127 units, unique and never changed once
                                   // published: catalogues name the transition by it, usually in
                                   // registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  WCHAR filePath[512];             // leave empty: the host writes the library's file stem here
  int32_t transType;               // write kTransTypePlugin (0); the host sets it from its catalogue
  int32_t unused;                  // neither read nor written by the host
};
static_assert(sizeof(TransPluginInfo) == 1440);
static_assert(offsetof(TransPluginInfo, name) == 4 && offsetof(TransPluginInfo, renderYUV) == 136 &&
              offsetof(TransPluginInfo, renderImage) == 144 && offsetof(TransPluginInfo, guid) == 152 &&
              offsetof(TransPluginInfo, filePath) == 408 && offsetof(TransPluginInfo, transType) == 1432);

// The types of the three exports (above).
using PFN_GetTransType = intptr_t (*)();
using PFN_GetTransCount = int32_t (*)();
using PFN_GetTransInfo = TransPluginInfo* (*)(int32_t index);

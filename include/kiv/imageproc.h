// Image library (libKIVImageProc.so): packed 32-bit pictures behind opaque handles.
//
// Every image this library allocates holds 32 bits per pixel in the byte order blue, green, red,
// alpha, with its rows stored bottom row first: memory row 0 is the bottom row of the picture.
// Rows are GetImagePitch bytes apart and GetImagePitch x height is the whole pixel buffer.
// Planar pictures are 4:2:0 with rows top row first and chroma planes of (w+1)/2 x (h+1)/2 samples;
// plane row y corresponds to image memory row height - 1 - y.
//
// Functions taking a handle accept null and then fail (FALSE, 0 or null) without touching memory.
#pragma once

#include "kiv/platform.h"

#pragma pack(push, 2)
// The 40-byte device-independent bitmap header.
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;  // positive: bottom row first; negative: top row first
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_BITFIELDS = 3;

// A header followed by room for one colour entry (the 44-byte block CreateImageFromHeader takes).
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  uint32_t bmiColors[1];
};
static_assert(sizeof(BITMAPINFO) == 44);

struct KIVImage;
using HIMAGE = KIVImage*;

// --- the QD_ImageProc operations -----------------------------------------------------------------
// A new, empty handle (no pixels); never null.
KIV_API HIMAGE CreateImage(void);
// Frees the handle and its pixels; null is ignored.
KIV_API void DestroyImage(HIMAGE image);
// Decodes a BMP, PNG or JPEG file into the image at the file's own size, always as 32-bit BGRA
// bottom row first (opaque alpha for files without alpha). FALSE on any failure; the image then
// keeps what it held before.
KIV_API BOOL LoadImageFile(HIMAGE image, const WCHAR* path);
// Saves the image: `path` is the file name, `format` 0 = chosen by the extension (".bmp", ".png",
// ".jpg"/".jpeg"), 1 = BMP, 2 = PNG, 3 = JPEG; `quality` is the JPEG quality 1..100 (0 = 90).
KIV_API BOOL SaveImageFile(HIMAGE image, const WCHAR* path, int format, int quality);
// (Re)allocates the pixel buffer at width x height; only 32 bits per pixel are accepted. The
// pixels are cleared to transparent black. FALSE for sizes outside 1..16384 or on lack of memory.
KIV_API BOOL AllocImage(HIMAGE image, int width, int height, int bitsPerPixel);
KIV_API BITMAPINFOHEADER* GetImageHeader(HIMAGE image);
KIV_API BYTE* GetImageBits(HIMAGE image);
KIV_API int GetImagePitch(HIMAGE image);
KIV_API int GetImageBitCount(HIMAGE image);
KIV_API int GetImageWidth(HIMAGE image);
KIV_API int GetImageHeight(HIMAGE image);
// Copies the source's pixels into the destination; FALSE (nothing written) unless both have
// pixels of the same size.
KIV_API BOOL CopyImage(HIMAGE destination, HIMAGE source);
// Byte size of the pixel buffer (pitch x height); 0 without pixels.
KIV_API int GetImageDataSize(HIMAGE image);
// A new image holding a copy of the bitmap described by the header (1, 4, 8, 16, 24 or 32 bits,
// colour table behind the header where the format has one), converted to 32-bit BGRA bottom row
// first. Null when the header is not valid.
KIV_API HIMAGE CreateImageFromHeader(const BITMAPINFO* info, const void* bits);

// --- the KIVImageProc operations -----------------------------------------------------------------
// Scales the source to fill the destination, which is already allocated at the target size.
// mode 1: high-quality filter (thumbnails); mode 0: bilinear (mattes).
KIV_API BOOL ResizeImage(HIMAGE source, HIMAGE destination, int mode);
// Draws the source over the destination with its top-left corner at (x, y), weighted by the
// source's straight (not premultiplied) alpha; the destination's alpha becomes the union of both.
KIV_API int OverlayImage(HIMAGE destination, HIMAGE source, int x, int y);
// Planar 4:2:0 (BT.601 limited range) to the destination, which is already allocated at the
// picture's size; alpha becomes 255.
KIV_API BOOL YUVToImage(HIMAGE destination, const BYTE* y, int yPitch, const BYTE* u, int uPitch, const BYTE* v,
                        int vPitch);
// The source to planar 4:2:0 (BT.601 limited range) at the source's size.
KIV_API int ImageToYUV(BYTE* y, int yPitch, BYTE* u, int uPitch, BYTE* v, int vPitch, HIMAGE source);
// Planar 4:2:0 in BT.709 limited range to the destination (decoded overlay video frames).
KIV_API BOOL YUVToImage2(HIMAGE destination, const BYTE* y, int yPitch, const BYTE* u, int uPitch, const BYTE* v,
                         int vPitch);

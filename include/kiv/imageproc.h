// Image library (libKIVImageProc.so, KIVImageProc.dll): packed 32-bit pictures behind opaque handles.
//
// Every image this library allocates holds 32 bits per pixel in the byte order blue, green, red,
// alpha, with its rows stored bottom row first: memory row 0 is the bottom row of the picture.
// Rows are GetImagePitch bytes apart and GetImagePitch x height is the whole pixel buffer.
// Planar pictures are 4:2:0 with rows top row first and chroma planes of (w+1)/2 x (h+1)/2 samples;
// plane row y corresponds to image memory row height - 1 - y.
//
// Functions taking a handle accept null and then fail (FALSE, 0 or null) without touching memory.
//
// Size cap: no picture is larger than 16384 pixels on either side or 2^26 (67,108,864) pixels in
// all (256 MiB of pixels; 8192 x 8192 or 16384 x 4096 fit). AllocImage, LoadImageFile and
// CreateImageFromHeader refuse larger sizes before allocating anything.
//
// The library starts no thread; calls on different images may run on different threads at once.
#pragma once

#include "kiv/platform.h"

// The bitmap records of a Windows host that included <windows.h> (with its GDI part) are Windows'
// own; otherwise ours, with the same layout.
#if !(KIV_WINDOWS_HOST_TYPES && defined(_WINGDI_))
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

#ifndef BI_RGB
inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_BITFIELDS = 3;
#endif

// A header followed by room for one colour entry (the 44-byte block CreateImageFromHeader takes).
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  uint32_t bmiColors[1];
};
static_assert(sizeof(BITMAPINFO) == 44);
#endif

struct KIVImage;
using HIMAGE = KIVImage*;

// --- the QD_ImageProc operations -----------------------------------------------------------------
// A new, empty handle (no pixels); never null.
KIV_API HIMAGE CreateImage(void);
// Frees the handle and its pixels; null is ignored.
KIV_API void DestroyImage(HIMAGE image);
// Decodes a file into the image at the file's own size, always as 32-bit BGRA bottom row first.
// The format is recognised by the file's content, not its name:
//  - BMP: 1-, 4- and 8-bit palettes, 16 bits (5-5-5), 24 and 32 bits, bit fields (16 and 32 bits,
//    with an alpha mask where present), RLE8 and RLE4, bottom-up and top-down (negative height),
//    OS/2 and version 3 to 5 headers. Plain 32-bit pixels keep their fourth byte as alpha unless it
//    is zero in every pixel.
//  - PNG: every colour type and depth; alpha is kept (straight, not premultiplied).
//  - JPEG: greyscale and colour (not CMYK).
//  - Netpbm: PBM, PGM and PPM, plain (P1-P3) and raw (P4-P6), any maxval 1..65535; samples are
//    scaled to 8 bits with rounding, (v x 255 + maxval / 2) / maxval. A sample above maxval makes
//    the file broken.
//  - TGA: uncompressed and run-length; 8-bit grey, 15/16-, 24- and 32-bit true colour, 8- and
//    16-bit indexes into a colour map; bottom-left or top-left origin, rows left to right or right
//    to left. 32-bit pixels keep their fourth byte as alpha unless it is zero in every pixel. TGA
//    has no signature: a file is taken as TGA only after every other format, by a strict header
//    check.
//  - TIFF (libtiff; classic and BigTIFF, every photometric form libtiff converts), first
//    directory only; alpha comes back straight from libtiff's premultiplied form, so colour under
//    alpha 0 is lost.
//  - GIF (giflib): the first frame only, placed on its logical screen; screen pixels it does not
//    cover and its transparent index are transparent black (0, 0, 0, 0).
//  - WebP (libwebp): lossy and lossless still pictures with their alpha; animations are refused.
//  - SVG (librsvg, Linux build only; elsewhere refused): rasterised on the calling thread at the
//    size of the pixels the image already holds (the size the caller will scale to), or at the
//    document's own size (width and height, else its viewBox) when it holds none; stretched to
//    fill the picture. Drawn over opaque black: transparent areas become black, partly covered
//    ones their colour times their coverage, every alpha 255. Nothing outside the file is read
//    (referenced images and style sheets are left out). Refused, with a reason from
//    GetImageLoadProblem: a document over the size cap (its own size, checked before drawing) and
//    the filters whose renderer would start threads (feGaussianBlur, feDiffuseLighting,
//    feSpecularLighting, CSS blur() and drop-shadow()), or entity declarations.
// A file without alpha gets alpha 255. `path` may use '' or '/' as separators.
// FALSE for a missing, empty, truncated or corrupt file, an unknown format, or a picture over the
// size cap (the header's claim is checked before the pixels are allocated); the image then keeps
// exactly what it held before.
KIV_API BOOL LoadImageFile(HIMAGE image, const WCHAR* path);
// Why the image's last LoadImageFile failed, where the decoder knows more than "cannot be
// decoded" (for example an SVG feature that is refused): a static English text, never freed. Null
// for a null image, after a success, and for failures without such a reason.
KIV_API const WCHAR* GetImageLoadProblem(HIMAGE image);
// Saves the image's pixels to a file:
//  - `path`: the file name ('' or '/' separators); an existing file is replaced.
//  - `format`: kImageFileByExtension (0: ".bmp"/".dib", ".png", ".jpg"/".jpeg"/".jpe", any
//    case), kImageFileBmp (1), kImageFilePng (2), kImageFileJpeg (3).
//  - `quality`: JPEG quality 1..100, 0 meaning 90; not used by the other formats.
// BMP: 24 bits when every pixel is opaque, else 32 bits with a version-4 header whose bit fields
// include alpha. PNG: 8-bit RGBA. JPEG: colour, alpha dropped.
// FALSE without pixels, for an unknown format or extension, a quality outside 0..100, or when the
// file cannot be written.
inline constexpr int kImageFileByExtension = 0;
inline constexpr int kImageFileBmp = 1;
inline constexpr int kImageFilePng = 2;
inline constexpr int kImageFileJpeg = 3;
KIV_API BOOL SaveImageFile(HIMAGE image, const WCHAR* path, int format, int quality);
// (Re)allocates the pixel buffer at width x height; only 32 bits per pixel are accepted. The
// pixels, and 64 spare bytes behind the buffer, are cleared to transparent black; the header is
// reset to describe the new buffer. FALSE (the old pixels kept) for sizes outside the size cap or
// on lack of memory.
KIV_API BOOL AllocImage(HIMAGE image, int width, int height, int bitsPerPixel);
KIV_API BITMAPINFOHEADER* GetImageHeader(HIMAGE image);
KIV_API BYTE* GetImageBits(HIMAGE image);
KIV_API int GetImagePitch(HIMAGE image);
KIV_API int GetImageBitCount(HIMAGE image);
KIV_API int GetImageWidth(HIMAGE image);
KIV_API int GetImageHeight(HIMAGE image);
// Copies the source's pixels into the destination; FALSE (nothing written) unless both have
// pixels of the same size.
// Exported as KIVCopyImage so that it never meets user32's CopyImage; CopyImage is its C++ name.
KIV_API BOOL KIVCopyImage(HIMAGE destination, HIMAGE source);
inline BOOL CopyImage(HIMAGE destination, HIMAGE source) { return KIVCopyImage(destination, source); }
// Byte size of the pixel buffer (pitch x height); 0 without pixels.
KIV_API int GetImageDataSize(HIMAGE image);
// A new image holding a copy of an uncompressed bitmap in memory, converted to 32-bit BGRA bottom
// row first. `info` is a 40-byte header (in the 44-byte block); `bits` holds its rows, each padded
// to 4 bytes, bottom row first for a positive height and top row first for a negative one.
// Accepted: biSize >= 40, biCompression BI_RGB, biBitCount 16 (5-5-5, alpha 255), 24 (alpha 255)
// or 32 (the fourth byte copied as alpha), width >= 1 and |height| >= 1 within the size cap, and
// biSizeImage either 0 or at least the rows' size. Palettes and bit fields are refused: their
// tables would lie past the 44-byte block. Null when the header is not accepted or memory lacks.
KIV_API HIMAGE CreateImageFromHeader(const BITMAPINFO* info, const void* bits);

// --- the KIVImageProc operations -----------------------------------------------------------------
// Scales the whole source to fill the whole destination, which is already allocated at the target
// size (the aspect ratio follows the destination). All four channels are filtered alike.
//  - mode 1, high quality (thumbnails): reductions to less than half in both directions average
//    every source pixel of each target pixel's area (box filter); other sizes are bilinear.
//  - mode 0, bilinear (mattes).
// FALSE for another mode or when either image has no pixels. The source itself as destination
// answers TRUE and changes nothing.
KIV_API BOOL ResizeImage(HIMAGE source, HIMAGE destination, int mode);
// Draws the source over the destination with the source's top-left corner at (x, y) in picture
// coordinates: x counts columns from the left, y rows from the top of the destination picture
// (any values; what falls outside the destination is clipped). Alpha is straight (not
// premultiplied): with a = source alpha / 255, colour = source x a + destination x (1 - a) and
// alpha = a + destination alpha x (1 - a), rounded to the nearest integer. An image drawn over
// itself is left as it is. Answers 1, or 0 when either image has no pixels.
KIV_API int OverlayImage(HIMAGE destination, HIMAGE source, int x, int y);
// Planar 4:2:0 to the destination, which is already allocated at the picture's size (its width
// and height are the picture's). BT.601 limited range: with Y' = (Y - 16) x 255/219 and
// Cb, Cr = (U - 128, V - 128) x 255/224,
//   R = Y' + 1.402 Cr,  G = Y' - 0.344136 Cb - 0.714136 Cr,  B = Y' + 1.772 Cb,  clamped, alpha 255.
// Each chroma sample covers a 2 x 2 block. Plane row y becomes picture row y (image memory row
// height - 1 - y). FALSE when a plane is missing, a pitch is below the row width ((width + 1) / 2
// for chroma) or the destination has no pixels.
KIV_API BOOL YUVToImage(HIMAGE destination, const BYTE* y, int yPitch, const BYTE* u, int uPitch, const BYTE* v,
                        int vPitch);
// The source to planar 4:2:0 at the source's size, BT.601 limited range:
//   Y = 16 + 219/255 x (0.299 R + 0.587 G + 0.114 B),
//   U = 128 + 224/255 x (B - Y'') / 1.772,  V = 128 + 224/255 x (R - Y'') / 1.402,
// where Y'' = 0.299 R + 0.587 G + 0.114 B of the mean colour of each 2 x 2 block (fewer pixels at
// odd edges). Alpha is ignored. Picture row y is written to plane row y (top row first). Answers 1,
// or 0 (planes untouched) when a plane is missing, a pitch is too small or the source has no
// pixels.
KIV_API int ImageToYUV(BYTE* y, int yPitch, BYTE* u, int uPitch, BYTE* v, int vPitch, HIMAGE source);
// As YUVToImage, but BT.709 limited range (decoded overlay video frames):
//   R = Y' + 1.5748 Cr,  G = Y' - 0.187324 Cb - 0.468124 Cr,  B = Y' + 1.8556 Cb.
KIV_API BOOL YUVToImage2(HIMAGE destination, const BYTE* y, int yPitch, const BYTE* u, int uPitch, const BYTE* v,
                         int vPitch);

// Image handles: 32-bit BGRA pictures, bottom row first, with their bitmap header.
#include <cstdlib>
#include <new>

#include "image_internal.h"

// Creates, sizes, queries and copies the picture behind a handle. A new handle gets its pixels
// through AllocImage, which checks depth and size before Allocate reserves the block and fills in
// the header to match. The accessors accept a null handle and, apart from the header, give null or
// 0 while there are no pixels. Allocate and TakePixels both free the block they replace, so a
// pointer from GetImageBits must not be used after either.
KIV_API HIMAGE CreateImage(void) { return new (std::nothrow) KIVImage; }

KIV_API void DestroyImage(HIMAGE image) { delete image; }

KIV_API BOOL AllocImage(HIMAGE image, int width, int height, int bitsPerPixel) {
  if (!image || bitsPerPixel != 32 || !kiv::image::SizeAllowed(width, height)) return FALSE;
  return kiv::image::Allocate(*image, width, height) ? TRUE : FALSE;
}

KIV_API BITMAPINFOHEADER* GetImageHeader(HIMAGE image) { return image ? &image->header : nullptr; }
KIV_API BYTE* GetImageBits(HIMAGE image) { return image ? image->pixels : nullptr; }
KIV_API int GetImagePitch(HIMAGE image) { return image && image->pixels ? image->pitch : 0; }
KIV_API int GetImageBitCount(HIMAGE image) { return image && image->pixels ? 32 : 0; }
KIV_API int GetImageWidth(HIMAGE image) { return image && image->pixels ? image->width : 0; }
KIV_API int GetImageHeight(HIMAGE image) { return image && image->pixels ? image->height : 0; }
KIV_API int GetImageDataSize(HIMAGE image) {
  return image && image->pixels ? image->pitch * image->height : 0;
}

KIV_API BOOL KIVCopyImage(HIMAGE destination, HIMAGE source) {
  if (!destination || !source || !destination->pixels || !source->pixels || destination == source) {
    // Copying an image onto itself succeeds without touching memory, provided it has pixels;
    // memcpy must not be given overlapping blocks.
    return destination && destination == source && source->pixels ? TRUE : FALSE;
  }
  if (destination->width != source->width || destination->height != source->height) return FALSE;
  std::memcpy(destination->pixels, source->pixels, static_cast<size_t>(source->pitch) * source->height);
  return TRUE;
}

namespace kiv::image {

bool Allocate(KIVImage& image, int width, int height) {
  size_t pitch = static_cast<size_t>(width) * 4;
  size_t bytes = pitch * static_cast<size_t>(height);
  // 64 spare bytes behind the last row keep vector loads of the final pixels inside the block.
  auto* pixels = static_cast<BYTE*>(kiv_aligned_alloc(64, bytes + 64));
  if (!pixels) return false;
  std::memset(pixels, 0, bytes + 64);
  // Freed only once the new block exists, so a failed allocation leaves the image as it was.
  kiv_aligned_free(image.pixels);
  image.pixels = pixels;
  image.width = width;
  image.height = height;
  image.pitch = static_cast<int>(pitch);
  image.header = BITMAPINFOHEADER{};
  image.header.biSize = sizeof(BITMAPINFOHEADER);
  image.header.biWidth = width;
  // A positive height marks the rows as stored bottom-up.
  image.header.biHeight = height;
  image.header.biPlanes = 1;
  image.header.biBitCount = 32;
  image.header.biCompression = BI_RGB;
  image.header.biSizeImage = static_cast<uint32_t>(bytes);
  return true;
}

// Hands the block over without copying pixels and leaves the giver empty. The two must be
// different objects, or the block would be freed and then lost. loadProblem is not carried over.
void TakePixels(KIVImage& to, KIVImage& from) {
  kiv_aligned_free(to.pixels);
  to.pixels = from.pixels;
  to.width = from.width;
  to.height = from.height;
  to.pitch = from.pitch;
  to.header = from.header;
  from.pixels = nullptr;
  from.width = from.height = from.pitch = 0;
  from.header = BITMAPINFOHEADER{};
}

}  // namespace kiv::image

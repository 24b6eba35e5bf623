// PNG through libpng's simplified interface: every colour type and depth is delivered as 8-bit
// B,G,R,A with straight alpha (opaque when the file has none), written bottom row first.
#include <png.h>

#include "image_internal.h"

namespace kiv::image {

bool DecodePng(const BYTE* data, size_t size, KIVImage& out) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data, size)) return false;
  // The header's claimed size is checked before any pixel memory exists.
  if (!SizeAllowed(png.width, png.height) || !Allocate(out, static_cast<int>(png.width), static_cast<int>(png.height))) {
    png_image_free(&png);
    return false;
  }
  png.format = PNG_FORMAT_BGRA;
  // A negative row stride makes libpng store the top row last, i.e. our bottom-up order.
  bool ok = png_image_finish_read(&png, nullptr, out.pixels, -out.pitch, nullptr) != 0;
  png_image_free(&png);
  return ok;
}

bool EncodePng(const KIVImage& image, const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_BGRA;
  bool ok = png_image_write_to_file(&png, path.c_str(), 0, image.pixels, -image.pitch, nullptr) != 0;
  png_image_free(&png);
  return ok;
}

}  // namespace kiv::image

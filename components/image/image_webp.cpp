// WebP through libwebp's simple decoding interface: lossy and lossless still pictures, with or
// without alpha (straight, as libwebp delivers it). An animated file is refused (its first frame
// needs the demuxer, which this library does not link). libwebp starts no thread here: threads are
// an option of the advanced interface that we leave off.
#include <webp/decode.h>

#include "image_internal.h"

namespace kiv::image {

bool DecodeWebp(const BYTE* data, size_t size, KIVImage& out) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK || features.has_animation) return false;
  // The header's claimed size is checked before any pixel memory exists.
  if (!SizeAllowed(features.width, features.height) || !Allocate(out, features.width, features.height)) return false;
  const size_t bytes = static_cast<size_t>(out.pitch) * out.height;
  if (!WebPDecodeBGRAInto(data, size, out.pixels, bytes, out.pitch)) return false;
  // libwebp writes the top row first; our memory holds the bottom row first.
  std::vector<BYTE> swap(static_cast<size_t>(out.pitch));
  for (int top = 0, bottom = out.height - 1; top < bottom; ++top, --bottom) {
    BYTE* a = out.pixels + static_cast<size_t>(top) * out.pitch;
    BYTE* b = out.pixels + static_cast<size_t>(bottom) * out.pitch;
    std::memcpy(swap.data(), a, swap.size());
    std::memcpy(a, b, swap.size());
    std::memcpy(b, swap.data(), swap.size());
  }
  return true;
}

}  // namespace kiv::image

// The image handle's layout, shared by the units of the image library.
#pragma once

#include <cstdlib>
#include <cstring>

#include "kiv/imageproc.h"

struct KIVImage {
  BITMAPINFOHEADER header{};
  BYTE* pixels = nullptr;  // pitch x height bytes, bottom row first, 64-byte aligned
  int width = 0;
  int height = 0;
  int pitch = 0;
  ~KIVImage() { std::free(pixels); }
};

namespace kiv::image {

// Largest width or height a picture may have; larger claims are refused before any allocation.
inline constexpr int kMaxDimension = 16384;

// (Re)allocates the pixels at width x height (both already checked), cleared to 0.
bool Allocate(KIVImage& image, int width, int height);

}  // namespace kiv::image

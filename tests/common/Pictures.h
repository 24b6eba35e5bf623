// Small picture helpers for tests: packed images through the image library, planar pictures in
// exact-size heap buffers (so that a read past a plane is caught under AddressSanitizer).
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "kiv/imageproc.h"
#include "kiv/transition.h"

namespace kivtest {

// A packed picture filled with one BGRA value (or left clear).
inline HIMAGE MakeImage(int w, int h, uint32_t bgra = 0) {
  HIMAGE image = CreateImage();
  AllocImage(image, w, h, 32);
  auto* p = reinterpret_cast<uint32_t*>(GetImageBits(image));
  for (int i = 0; i < w * h; ++i) p[i] = bgra;
  return image;
}

inline uint32_t PixelAt(HIMAGE image, int x, int memoryRow) {
  uint32_t v;
  std::memcpy(&v, GetImageBits(image) + static_cast<size_t>(memoryRow) * GetImagePitch(image) + x * 4, 4);
  return v;
}

struct ImageDeleter {
  void operator()(KIVImage* image) const { DestroyImage(image); }
};
using ImagePtr = std::unique_ptr<KIVImage, ImageDeleter>;

// A 4:2:0 picture owning its planes (each plane its own exact-size allocation).
struct Planar {
  Planar(int w, int h, uint8_t y = 16, uint8_t u = 128, uint8_t v = 128, int strideExtra = 0)
      : Y(static_cast<size_t>(w + strideExtra) * h, y),
        U(static_cast<size_t>((w + 1) / 2 + strideExtra) * ((h + 1) / 2), u),
        V(static_cast<size_t>((w + 1) / 2 + strideExtra) * ((h + 1) / 2), v) {
    record = YUVImage{};
    record.planeY = Y.data();
    record.planeU = U.data();
    record.planeV = V.data();
    record.width = w;
    record.height = h;
    record.strideY = w + strideExtra;
    record.strideU = (w + 1) / 2 + strideExtra;
    record.strideV = (w + 1) / 2 + strideExtra;
  }
  std::vector<uint8_t> Y, U, V;
  YUVImage record;
  YUVImage* get() { return &record; }
};

inline TransParam Param(double pos, double total) {
  TransParam p{};
  p.currentPos = pos;
  p.totalLen = total;
  return p;
}

}  // namespace kivtest

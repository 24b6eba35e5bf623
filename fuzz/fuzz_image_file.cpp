// LoadImageFile on fuzzed bytes (BMP in all its variants, PNG, JPEG, Netpbm, TGA, TIFF, GIF,
// WebP, anything else): a picture that loads has a size within the caps, a 32-bit layout whose
// every byte can be read, and survives the operations a resource applies to a loaded picture
// (scaling, copying, 4:2:0).
#include <vector>

#include "FuzzSupport.h"
#include "kiv/imageproc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const WString path = kivfuzz::Wide(kivfuzz::WriteScratchFile("picture", data, size));
  HIMAGE image = CreateImage();
  if (LoadImageFile(image, path.c_str())) {
    const int w = GetImageWidth(image), h = GetImageHeight(image), pitch = GetImagePitch(image);
    kivfuzz::Check(w >= 1 && h >= 1 && w <= 16384 && h <= 16384, "size within the caps");
    kivfuzz::Check(pitch >= 4 * w && GetImageBitCount(image) == 32, "32-bit rows");
    kivfuzz::Check(GetImageDataSize(image) == pitch * h, "data size is pitch x height");
    const BITMAPINFOHEADER* header = GetImageHeader(image);
    kivfuzz::Check(header && header->biWidth == w && header->biHeight == h && header->biBitCount == 32,
                   "the header describes the picture");
    const BYTE* bits = GetImageBits(image);
    unsigned sum = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 4 * w; x += 61) sum += bits[static_cast<size_t>(y) * pitch + x];
    sum += bits[static_cast<size_t>(h - 1) * pitch + 4 * w - 1];
    kivfuzz::Consume(sum);
    HIMAGE small = CreateImage();
    AllocImage(small, 9, 5, 32);
    kivfuzz::Check(ResizeImage(image, small, 1) != FALSE, "a loaded picture scales");
    std::vector<BYTE> y(9 * 5), u(5 * 3), v(5 * 3);
    ImageToYUV(y.data(), 9, u.data(), 5, v.data(), 5, small);
    HIMAGE copy = CreateImage();
    AllocImage(copy, w, h, 32);
    if (static_cast<int64_t>(w) * h <= (1 << 20)) kivfuzz::Check(CopyImage(copy, image) != FALSE, "copy");
    DestroyImage(copy);
    DestroyImage(small);
  }
  DestroyImage(image);
  return 0;
}

// CreateImageFromHeader: the first 44 bytes are the bitmap info block (a 40-byte header and one
// colour), the rest the pixel bits, repeated to the length the header describes (a caller hands
// over bits that hold the picture). A picture it makes has the header's size and, read upright,
// the pixels of the bits.
#include <algorithm>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "kiv/imageproc.h"

namespace {

constexpr size_t kInfoBytes = 44;
constexpr int64_t kMaxBitsBytes = int64_t{4} << 20;  // larger pictures only slow the search down

// The source pixel (x, picture row y from the top) as B, G, R, A.
void SourcePixel(const BYTE* bits, int64_t rowBytes, int height, bool topDown, int bitCount, int x, int y,
                 BYTE out[4]) {
  const BYTE* row = bits + (topDown ? y : height - 1 - y) * rowBytes;
  if (bitCount == 32) {
    std::memcpy(out, row + 4 * x, 4);
  } else if (bitCount == 24) {
    out[0] = row[3 * x], out[1] = row[3 * x + 1], out[2] = row[3 * x + 2], out[3] = 255;
  } else {
    unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
    unsigned b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
    out[0] = static_cast<BYTE>((b << 3) | (b >> 2)), out[1] = static_cast<BYTE>((g << 3) | (g >> 2));
    out[2] = static_cast<BYTE>((r << 3) | (r >> 2)), out[3] = 255;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kInfoBytes) return 0;
  alignas(BITMAPINFO) BYTE info[kInfoBytes];
  std::memcpy(info, data, kInfoBytes);
  const auto* bmi = reinterpret_cast<const BITMAPINFO*>(info);
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  const int64_t width = h.biWidth, height = h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
  const int bitCount = h.biBitCount;
  // What the header describes, at the widest reading (negative widths count as their size).
  const int64_t absWidth = width < 0 ? -width : width;
  if (absWidth > (1 << 20) || height > (1 << 20)) return 0;  // far beyond any picture the caps allow
  const int64_t rowBytes = (absWidth * (bitCount ? bitCount : 1) + 31) / 32 * 4;
  const int64_t need = rowBytes * height;
  if (need > kMaxBitsBytes) return 0;
  std::vector<BYTE> bits(static_cast<size_t>(need > 0 ? need : 1));
  const size_t given = size - kInfoBytes;
  for (size_t at = 0; given && at < bits.size(); at += given)
    std::memcpy(bits.data() + at, data + kInfoBytes, std::min(given, bits.size() - at));

  HIMAGE image = CreateImageFromHeader(bmi, bits.data());
  if (!image) return 0;
  kivfuzz::Check(h.biCompression == BI_RGB && (bitCount == 16 || bitCount == 24 || bitCount == 32),
                 "only uncompressed 16, 24 and 32-bit pictures are taken");
  const int w = GetImageWidth(image), ht = GetImageHeight(image), pitch = GetImagePitch(image);
  kivfuzz::Check(w == width && ht == height, "the picture has the header's size");
  const BYTE* out = GetImageBits(image);
  const bool topDown = h.biHeight < 0;
  for (int y = 0; y < ht; y += (ht > 64 ? ht / 17 : 1)) {
    for (int x = 0; x < w; x += (w > 64 ? w / 13 : 1)) {
      BYTE want[4];
      SourcePixel(bits.data(), rowBytes, ht, topDown, bitCount, x, y, want);
      const BYTE* got = out + static_cast<size_t>(ht - 1 - y) * pitch + 4 * x;  // memory rows bottom-up
      kivfuzz::Check(std::memcmp(got, want, 4) == 0, "pixels match the bits");
    }
  }
  DestroyImage(image);
  return 0;
}

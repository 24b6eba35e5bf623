// The one BMP writer of the resource tools: 24-bit, uncompressed, rows bottom first and padded to
// four bytes. `pixel(x, y, bgr)` fills blue, green, red of picture row y (top row first).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kivres {

template <class PixelFn>
bool WriteBmp24(const std::string& path, int width, int height, PixelFn pixel) {
  const uint32_t stride = (uint32_t(width) * 3 + 3) & ~3u;
  const uint32_t pixelBytes = stride * uint32_t(height);
  std::vector<uint8_t> file(54, 0);
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + i] = uint8_t(v >> (8 * i));
  };
  file[0] = 'B', file[1] = 'M';
  put(2, 54 + pixelBytes, 4);
  put(10, 54, 4);
  put(14, 40, 4);  // BITMAPINFOHEADER
  put(18, uint32_t(width), 4);
  put(22, uint32_t(height), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, pixelBytes, 4);
  put(38, 2835, 4), put(42, 2835, 4);  // 72 dpi
  file.reserve(54 + pixelBytes);
  std::vector<uint8_t> row(stride, 0);
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) pixel(x, y, &row[size_t(x) * 3]);
    file.insert(file.end(), row.begin(), row.end());
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace kivres

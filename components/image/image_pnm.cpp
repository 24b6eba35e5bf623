// Netpbm pictures, our own reader: PBM, PGM and PPM in their plain (P1-P3, decimal text) and raw
// (P4-P6) forms, any maxval 1..65535 (two bytes a sample, big-endian, above 255). Samples are
// scaled to 8 bits with rounding, v8 = (v * 255 + maxval / 2) / maxval, so that 16-bit and odd
// maxvals land on the nearest level instead of one below it. Only the first picture of a file is
// read. A sample above maxval, a non-digit among plain samples, or a raster that ends early makes
// the file broken.
#include "image_internal.h"

namespace kiv::image {
namespace {

bool IsSpace(BYTE c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(BYTE c) { return c >= '0' && c <= '9'; }

// Reads the decimal fields of the header and of plain rasters: whitespace and '#' comments (to the
// end of the line) may stand before each field.
class FieldReader {
 public:
  FieldReader(const BYTE* data, size_t size, size_t at) : m_data(data), m_size(size), m_at(at) {}

  void SkipSpace() {
    while (m_at < m_size) {
      if (IsSpace(m_data[m_at])) {
        ++m_at;
      } else if (m_data[m_at] == '#') {
        while (m_at < m_size && m_data[m_at] != '\n' && m_data[m_at] != '\r') ++m_at;
      } else {
        break;
      }
    }
  }

  // An unsigned decimal number of at most `limit`; false for anything else (no digit, a sign,
  // more than `limit`).
  bool Number(uint32_t limit, uint32_t& value) {
    SkipSpace();
    if (m_at >= m_size || !IsDigit(m_data[m_at])) return false;
    uint64_t v = 0;
    while (m_at < m_size && IsDigit(m_data[m_at])) {
      v = v * 10 + (m_data[m_at++] - '0');
      if (v > limit) return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
  }

  // One plain PBM sample: a single '0' or '1', with or without whitespace around it.
  bool Bit(uint32_t& value) {
    SkipSpace();
    if (m_at >= m_size || (m_data[m_at] != '0' && m_data[m_at] != '1')) return false;
    value = m_data[m_at++] - '0';
    return true;
  }

  size_t at() const { return m_at; }
  size_t left() const { return m_size - m_at; }

 private:
  const BYTE* m_data;
  size_t m_size;
  size_t m_at;
};

// Width and height beyond this are refused while parsing (the size caps are far below it).
constexpr uint32_t kLargestSide = 1u << 30;
constexpr uint32_t kLargestMaxval = 65535;

}  // namespace

bool LooksLikePnm(const BYTE* data, size_t size) {
  return size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' && (IsSpace(data[2]) || data[2] == '#');
}

bool DecodePnm(const BYTE* data, size_t size, KIVImage& out) {
  if (!LooksLikePnm(data, size)) return false;
  const int kind = data[1] - '0';            // 1..6
  const bool plain = kind <= 3;
  const bool bitmap = kind == 1 || kind == 4;
  const int channels = (kind == 3 || kind == 6) ? 3 : 1;
  FieldReader header(data, size, 2);
  uint32_t width = 0, height = 0, maxval = 1;
  if (!header.Number(kLargestSide, width) || !header.Number(kLargestSide, height)) return false;
  if (!bitmap && (!header.Number(kLargestMaxval, maxval) || maxval == 0)) return false;
  if (!SizeAllowed(width, height)) return false;
  const uint64_t samples = uint64_t{width} * height * channels;

  // Where the raster starts, and whether the file can hold it at all, before any pixel memory.
  size_t at = header.at();
  if (plain) {
    // Each plain sample takes at least one byte; those of P2 and P3 are apart by at least one.
    const uint64_t least = kind == 1 ? samples : samples * 2 - 1;
    if (size - at < least) return false;
  } else {
    // Exactly one whitespace byte ends the header of a raw file.
    if (at >= size || !IsSpace(data[at])) return false;
    ++at;
    const uint64_t bytes = bitmap ? uint64_t{(width + 7) / 8} * height : samples * (maxval > 255 ? 2 : 1);
    if (size - at < bytes) return false;
  }
  if (!Allocate(out, static_cast<int>(width), static_cast<int>(height))) return false;

  // Every sample value mapped to its 8-bit level once (PBM: 0 is white, 1 is black).
  std::vector<BYTE> level(maxval + 1);
  if (bitmap) {
    level[0] = 255;
    level[1] = 0;
  } else {
    for (uint32_t v = 0; v <= maxval; ++v) level[v] = static_cast<BYTE>((v * 255 + maxval / 2) / maxval);
  }

  FieldReader text(data, size, at);
  const BYTE* raw = data + at;
  const bool wide = maxval > 255;
  for (uint32_t y = 0; y < height; ++y) {
    BYTE* row = PictureRow(out, static_cast<int>(y));
    const BYTE* bits = raw + static_cast<size_t>(y) * ((width + 7) / 8);  // P4 only
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t v[3] = {0, 0, 0};
      for (int c = 0; c < channels; ++c) {
        if (kind == 1) {
          if (!text.Bit(v[c])) return false;
        } else if (plain) {
          if (!text.Number(maxval, v[c])) return false;
        } else if (kind == 4) {
          v[c] = (bits[x / 8] >> (7 - x % 8)) & 1u;
        } else if (wide) {
          v[c] = (uint32_t{raw[0]} << 8) | raw[1];
          raw += 2;
        } else {
          v[c] = *raw++;
        }
        if (v[c] > maxval) return false;
      }
      BYTE* px = row + 4 * x;
      if (channels == 1) {
        px[0] = px[1] = px[2] = level[v[0]];
      } else {
        px[0] = level[v[2]];
        px[1] = level[v[1]];
        px[2] = level[v[0]];
      }
      px[3] = 255;
    }
  }
  return true;
}

}  // namespace kiv::image

// Windows bitmaps: our own decoder (the same pixels on every platform) after a check of the
// headers, encoding by hand, and CreateImageFromHeader for in-memory bitmaps.
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "image_internal.h"

namespace kiv::image {
namespace {

constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiAlphaBitfields = 6;
constexpr size_t kFileHeaderBytes = 14;

uint16_t Read16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Bytes of one stored row of `width` pixels at `bits` per pixel (rows are padded to 4 bytes).
int64_t StoredRowBytes(int64_t width, int bits) { return (width * bits + 31) / 32 * 4; }

// Walks the run-length codes (without decoding them) and tells whether they end the bitmap before
// the file ends. A cut-off file would otherwise decode as a partly empty picture.
bool RunLengthDataComplete(const BYTE* data, size_t size, size_t at, int height, int bits) {
  int rows = 0;
  while (at + 1 < size) {
    const BYTE count = data[at], code = data[at + 1];
    at += 2;
    if (count > 0) continue;  // a run of `count` pixels of one value
    if (code == 0) {          // end of line
      if (++rows >= height) return true;
    } else if (code == 1) {  // end of bitmap
      return true;
    } else if (code == 2) {  // move right and down
      if (at + 2 > size) return false;
      rows += data[at + 1];
      at += 2;
      if (rows >= height) return true;
    } else {  // `code` pixels stored as they are, padded to 16 bits
      size_t bytes = bits == 8 ? code : (code + 1u) / 2;
      at += (bytes + 1) & ~size_t{1};
    }
  }
  return false;
}

// One colour of a bit-field pixel: the bits under `mask`, widened or cut to 8 bits.
struct BitField {
  uint32_t mask = 0;
  int shift = 0;  // lowest bit of the mask, moved up so that at most 8 bits remain
  int bits = 0;   // set bits of the mask, at most 8
};

BitField MakeBitField(uint32_t mask) {
  BitField field;
  field.mask = mask;
  for (int i = 0; i < 32; ++i) {
    if (mask & (uint32_t{1} << i)) {
      if (field.bits++ == 0) field.shift = i;
    }
  }
  if (field.bits > 8) {  // wider fields keep their top 8 bits
    field.shift += field.bits - 8;
    field.bits = 8;
  }
  return field;
}

// What the headers of a bitmap file claim, checked against the caps and the file's length before
// any pixel is decoded.
struct BmpLayout {
  int width = 0;
  int height = 0;  // always positive; `topDown` tells the row order
  bool topDown = false;
  int bits = 0;
  uint32_t compression = BI_RGB;
  size_t pixelsAt = 0;  // where the pixels (or the run-length codes) start
  // Bitmaps of 1, 4 and 8 bits: the colour table (B, G, R and a fourth byte unless `tableEntryBytes`
  // is 3) and how many entries of it to use; the others stay opaque black.
  size_t tableAt = 0;
  int tableEntryBytes = 4;
  int tableColours = 0;
  // Bit fields: red, green, blue and alpha (alpha unused when its mask is missing).
  BitField fields[4];
  bool alphaField = false;
};

// Highest colour count a header may name for a depth. 16- and 24-bit files may carry a table for
// palette displays; 32-bit files naming more than one colour have always been refused, and still are.
int64_t MaxColourCount(int bits) { return bits >= 32 ? 1 : int64_t{1} << bits; }

bool CheckBmpHeaders(const BYTE* data, size_t size, BmpLayout& layout) {
  if (size < kFileHeaderBytes + 12 || data[0] != 'B' || data[1] != 'M') return false;
  uint32_t dataOffset = Read32(data + 10);
  const BYTE* info = data + kFileHeaderBytes;
  uint32_t infoSize = Read32(info);
  int64_t width = 0, height = 0;
  int bits = 0;
  uint32_t compression = BI_RGB;
  if (infoSize == 12) {  // OS/2 1.x core header: 16-bit sizes, always bottom-up, no compression
    width = Read16(info + 4);
    height = Read16(info + 6);
    bits = Read16(info + 10);
  } else if (infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 64 || infoSize == 108 ||
             infoSize == 124) {
    // BITMAPINFOHEADER, its forms with RGB (52) and RGBA (56) masks, OS/2 2.x (64), v4 and v5
    if (size < kFileHeaderBytes + infoSize) return false;
    width = static_cast<int32_t>(Read32(info + 4));
    height = static_cast<int32_t>(Read32(info + 8));
    bits = Read16(info + 14);
    compression = Read32(info + 16);
  } else {
    return false;
  }
  layout.topDown = height < 0;
  if (height < 0) height = -height;  // int64: INT32_MIN cannot overflow here
  if (!SizeAllowed(width, height)) return false;
  const bool bitFields = compression == BI_BITFIELDS || compression == kBiAlphaBitfields;
  switch (compression) {
    case BI_RGB:
      if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
      break;
    case kBiRle8:
      if (bits != 8 || layout.topDown) return false;
      break;
    case kBiRle4:
      if (bits != 4 || layout.topDown) return false;
      break;
    case BI_BITFIELDS:
    case kBiAlphaBitfields:
      if (bits != 16 && bits != 32) return false;
      break;
    default:
      return false;
  }
  const size_t headersEnd = kFileHeaderBytes + infoSize;
  if (dataOffset < headersEnd || dataOffset >= size) return false;
  // A colour count beyond what the depth can index, or a colour table that does not fit between
  // the header and the pixels, is a damaged header.
  int64_t colours = 0;
  if (infoSize >= 40) {
    colours = Read32(info + 32);
    if (colours > MaxColourCount(bits)) return false;
    if (int64_t{kFileHeaderBytes} + infoSize + colours * 4 > int64_t{dataOffset}) return false;
  }
  size_t pixelsAt = dataOffset;
  if (bits <= 8) {
    // A count of 0 means the whole table; it holds what lies between the header and the pixels.
    layout.tableAt = headersEnd;
    layout.tableEntryBytes = infoSize == 12 ? 3 : 4;
    const int64_t fits = (dataOffset - headersEnd) / layout.tableEntryBytes;
    layout.tableColours = static_cast<int>(std::min(colours ? colours : int64_t{1} << bits, fits));
  }
  if (bitFields) {
    // Masks in the order red, green, blue (and alpha), from byte 40 of the header on: inside the
    // larger headers, else right behind the header. OS/2 2.x headers have them behind, too.
    const bool alpha = compression == kBiAlphaBitfields || infoSize == 56 || infoSize == 108 || infoSize == 124;
    const size_t masksAt = infoSize == 64 ? headersEnd : kFileHeaderBytes + 40;
    const size_t masksEnd = masksAt + (alpha ? 16 : 12);
    if (masksEnd > size) return false;
    uint32_t masks[4] = {Read32(data + masksAt), Read32(data + masksAt + 4), Read32(data + masksAt + 8),
                         alpha ? Read32(data + masksAt + 12) : 0};
    // Pixels that would overlap masks behind the header start right after them.
    if (masksEnd > headersEnd) pixelsAt = std::max(pixelsAt, masksEnd);
    if (masks[0] == 0 || masks[1] == 0 || masks[2] == 0) {
      // A missing colour leaves the masks unusable: 5-5-5, or B, G, R, A bytes at 32 bits.
      const uint32_t fallback16[4] = {0x7C00, 0x03E0, 0x001F, masks[3]};
      const uint32_t fallback32[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
      std::memcpy(masks, bits == 16 ? fallback16 : fallback32, sizeof masks);
    }
    for (int c = 0; c < 4; ++c) layout.fields[c] = MakeBitField(masks[c]);
    layout.alphaField = bits == 32 && layout.fields[3].bits > 0;
  }
  // Uncompressed pixel data must be there in full; a truncated file is refused, not padded.
  if ((compression == BI_RGB || bitFields) &&
      (pixelsAt >= size || static_cast<int64_t>(size - pixelsAt) < StoredRowBytes(width, bits) * height))
    return false;
  if ((compression == kBiRle8 || compression == kBiRle4) &&
      !RunLengthDataComplete(data, size, dataOffset, static_cast<int>(height), bits))
    return false;
  layout.width = static_cast<int>(width);
  layout.height = static_cast<int>(height);
  layout.bits = bits;
  layout.compression = compression;
  layout.pixelsAt = pixelsAt;
  return true;
}

// --- the pixel decoders: all write 32-bit B, G, R, A into the cleared, bottom-up image ----------

void SetPixel(BYTE* target, uint32_t bgra) { std::memcpy(target, &bgra, 4); }

constexpr uint32_t Bgra(uint32_t b, uint32_t g, uint32_t r, uint32_t a) { return b | g << 8 | r << 16 | a << 24; }

// The colour table as B, G, R, A words; entries past the file's table are opaque black.
void ReadColourTable(const BYTE* data, const BmpLayout& layout, uint32_t (&table)[256]) {
  for (uint32_t& entry : table) entry = Bgra(0, 0, 0, 255);
  for (int i = 0; i < layout.tableColours; ++i) {
    const BYTE* e = data + layout.tableAt + static_cast<size_t>(i) * layout.tableEntryBytes;
    table[i] = Bgra(e[0], e[1], e[2], 255);
  }
}

// A bit-field colour widened to 8 bits: v << (8 - n) | v >> (2n - 8) for a field of n bits. From 4
// to 8 bits that repeats the top bits below; narrower fields are only shifted up (a 1-bit field
// gives 0 or 128). The second count is then negative and taken modulo 32, as x86 does, which is
// what these files have always decoded to; it only shows with masks whose bits are not contiguous.
BYTE Widen(uint32_t pixel, const BitField& field) {
  const uint32_t v = (pixel & field.mask) >> field.shift;
  const int up = 8 - field.bits;
  const int down = field.bits - up;
  return static_cast<BYTE>((v << (up & 31)) | (v >> (down & 31)));
}

void DecodeBitFieldRow(const BYTE* src, const BmpLayout& layout, BYTE* target) {
  const BitField* f = layout.fields;
  for (int x = 0; x < layout.width; ++x) {
    const uint32_t v = layout.bits == 16 ? Read16(src + 2 * x) : Read32(src + 4 * x);
    target[4 * x + 0] = Widen(v, f[2]);
    target[4 * x + 1] = Widen(v, f[1]);
    target[4 * x + 2] = Widen(v, f[0]);
    target[4 * x + 3] = layout.alphaField ? Widen(v, f[3]) : 255;
  }
}

void DecodePaletteRow(const BYTE* src, int bits, const uint32_t (&table)[256], int width, BYTE* target) {
  for (int x = 0; x < width; ++x) {
    unsigned index = bits == 8   ? src[x]
                     : bits == 4 ? (src[x / 2] >> (x & 1 ? 0 : 4)) & 15
                                 : (src[x / 8] >> (7 - (x & 7))) & 1;
    SetPixel(target + 4 * x, table[index]);
  }
}

// 16 bits without masks: 5-5-5, the top bit unused.
void Decode555Row(const BYTE* src, int width, BYTE* target) {
  for (int x = 0; x < width; ++x) {
    const unsigned v = Read16(src + 2 * x);
    const unsigned b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
    SetPixel(target + 4 * x, Bgra((b << 3) | (b >> 2), (g << 3) | (g >> 2), (r << 3) | (r >> 2), 255));
  }
}

// The fourth byte of plain 32-bit pixels is formally unused. Many writers keep alpha there, so it
// is taken as alpha unless it is zero throughout (then the file carries none and loads opaque).
bool FourthByteCarriesAlpha(const BYTE* pixels, const BmpLayout& layout, size_t rowBytes) {
  for (int y = 0; y < layout.height; ++y) {
    const BYTE* row = pixels + static_cast<size_t>(y) * rowBytes;
    for (int x = 0; x < layout.width; ++x) {
      if (row[4 * x + 3]) return true;
    }
  }
  return false;
}

void DecodeUncompressed(const BYTE* data, const BmpLayout& layout, KIVImage& out) {
  const BYTE* pixels = data + layout.pixelsAt;
  const size_t rowBytes = static_cast<size_t>(StoredRowBytes(layout.width, layout.bits));
  uint32_t table[256];
  if (layout.bits <= 8) ReadColourTable(data, layout, table);
  const bool bitFields = layout.compression != BI_RGB;
  const bool keepFourthByte = !bitFields && layout.bits == 32 && FourthByteCarriesAlpha(pixels, layout, rowBytes);
  for (int fileRow = 0; fileRow < layout.height; ++fileRow) {
    const BYTE* src = pixels + static_cast<size_t>(fileRow) * rowBytes;
    const int memoryRow = layout.topDown ? layout.height - 1 - fileRow : fileRow;
    BYTE* target = out.pixels + static_cast<size_t>(memoryRow) * out.pitch;
    if (bitFields) {
      DecodeBitFieldRow(src, layout, target);
    } else if (layout.bits <= 8) {
      DecodePaletteRow(src, layout.bits, table, layout.width, target);
    } else if (layout.bits == 16) {
      Decode555Row(src, layout.width, target);
    } else if (layout.bits == 24) {
      libyuv::RGB24ToARGB(src, 0, target, 0, layout.width, 1);  // libyuv's RGB24 is B, G, R in memory
    } else {
      std::memcpy(target, src, static_cast<size_t>(layout.width) * 4);
      if (!keepFourthByte) {
        for (int x = 0; x < layout.width; ++x) target[4 * x + 3] = 255;
      }
    }
  }
}

// RLE8 and RLE4. Rows run from the bottom up (run-length bitmaps are never top-down); pixels that
// the codes skip (by a move, an early end of line or of the bitmap) stay transparent black, and
// pixels beyond the right edge are dropped. CheckBmpHeaders made sure that the codes up to the end
// of the bitmap lie inside the file; the bounds are checked here all the same.
void DecodeRunLengths(const BYTE* data, size_t size, const BmpLayout& layout, KIVImage& out) {
  uint32_t table[256];
  ReadColourTable(data, layout, table);
  const bool rle8 = layout.compression == kBiRle8;
  size_t at = layout.pixelsAt;
  int x = 0, y = 0;  // x stops at the width: nothing is drawn past it anyway
  auto put = [&](unsigned index) {
    if (x < layout.width)
      SetPixel(out.pixels + static_cast<size_t>(y) * out.pitch + 4 * static_cast<size_t>(x++), table[index]);
  };
  while (y < layout.height && at + 1 < size) {
    const BYTE count = data[at], code = data[at + 1];
    at += 2;
    if (count > 0) {  // `count` pixels of one index (RLE4: two indexes taking turns)
      for (int i = 0; i < count && x < layout.width; ++i) put(rle8 ? code : i & 1 ? code & 15 : code >> 4);
    } else if (code == 0) {  // end of line
      x = 0;
      ++y;
    } else if (code == 1) {  // end of bitmap
      break;
    } else if (code == 2) {  // move right and up by the next two bytes
      if (at + 2 > size) break;
      x = std::min(x + data[at], layout.width);
      y += data[at + 1];
      at += 2;
    } else {  // `code` indexes stored as they are, padded to 16 bits
      const size_t bytes = rle8 ? code : (code + 1u) / 2;
      if (bytes > size - at) break;
      for (int i = 0; i < code && x < layout.width; ++i)
        put(rle8 ? data[at + i] : (data[at + i / 2] >> (i & 1 ? 0 : 4)) & 15);
      at += (bytes + 1) & ~size_t{1};
    }
  }
}

}  // namespace

bool DecodeBmp(const BYTE* data, size_t size, KIVImage& out) {
  BmpLayout layout;
  if (!CheckBmpHeaders(data, size, layout)) return false;
  if (!Allocate(out, layout.width, layout.height)) return false;
  if (layout.compression == kBiRle8 || layout.compression == kBiRle4)
    DecodeRunLengths(data, size, layout, out);
  else
    DecodeUncompressed(data, layout, out);
  return true;
}

namespace {

void Put16(std::vector<BYTE>& out, uint32_t v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}
void Put32(std::vector<BYTE>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

bool IsOpaque(const KIVImage& image) {
  for (int row = 0; row < image.height; ++row) {
    const BYTE* p = image.pixels + static_cast<size_t>(row) * image.pitch;
    BYTE all = 0xFF;
    for (int x = 0; x < image.width; ++x) all &= p[4 * x + 3];
    if (all != 0xFF) return false;
  }
  return true;
}

}  // namespace

// Opaque pictures are written as plain 24-bit bitmaps, all others as 32-bit bitmaps with a
// version-4 header whose bit fields include the alpha mask, so that readers keep the alpha.
bool EncodeBmp(const KIVImage& image, const std::string& path) {
  const bool opaque = IsOpaque(image);
  const int bits = opaque ? 24 : 32;
  const uint32_t infoSize = opaque ? 40 : 108;
  const size_t rowBytes = static_cast<size_t>(StoredRowBytes(image.width, bits));
  const size_t pixelBytes = rowBytes * static_cast<size_t>(image.height);
  const size_t offset = kFileHeaderBytes + infoSize;
  std::vector<BYTE> head;
  head.reserve(offset);
  head.push_back('B');
  head.push_back('M');
  Put32(head, static_cast<uint32_t>(offset + pixelBytes));
  Put32(head, 0);
  Put32(head, static_cast<uint32_t>(offset));
  Put32(head, infoSize);
  Put32(head, static_cast<uint32_t>(image.width));
  Put32(head, static_cast<uint32_t>(image.height));  // positive: bottom row first, as in memory
  Put16(head, 1);
  Put16(head, static_cast<uint32_t>(bits));
  Put32(head, opaque ? BI_RGB : BI_BITFIELDS);
  Put32(head, static_cast<uint32_t>(pixelBytes));
  Put32(head, 2835);  // 72 dots per inch
  Put32(head, 2835);
  Put32(head, 0);
  Put32(head, 0);
  if (!opaque) {
    Put32(head, 0x00FF0000u);  // red, green, blue and alpha masks of B,G,R,A bytes
    Put32(head, 0x0000FF00u);
    Put32(head, 0x000000FFu);
    Put32(head, 0xFF000000u);
    Put32(head, 0x73524742u);  // colour space "sRGB"
    head.resize(offset, 0);    // end points and gamma, unused for sRGB
  }
  FILE* file = kiv_fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(head.data(), 1, head.size(), file) == head.size();
  std::vector<BYTE> row(rowBytes, 0);
  for (int y = 0; ok && y < image.height; ++y) {
    const BYTE* src = image.pixels + static_cast<size_t>(y) * image.pitch;
    if (opaque)
      libyuv::ARGBToRGB24(src, image.pitch, row.data(), static_cast<int>(rowBytes), image.width, 1);
    else
      std::memcpy(row.data(), src, rowBytes);
    ok = std::fwrite(row.data(), 1, rowBytes, file) == rowBytes;
  }
  return std::fclose(file) == 0 && ok;
}

}  // namespace kiv::image

// Only uncompressed 16-bit (5-5-5), 24-bit and 32-bit bitmaps are taken: the 44-byte block has no
// room for a colour table or bit-field masks, so reading one would run past it.
KIV_API HIMAGE CreateImageFromHeader(const BITMAPINFO* info, const void* bits) {
  using namespace kiv::image;
  if (!info || !bits) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int64_t width = h.biWidth;
  const int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB || !SizeAllowed(width, height)) return nullptr;
  const int bitCount = h.biBitCount;
  if (bitCount != 16 && bitCount != 24 && bitCount != 32) return nullptr;
  const int64_t rowBytes = StoredRowBytes(width, bitCount);
  if (h.biSizeImage != 0 && h.biSizeImage < rowBytes * height) return nullptr;
  auto* image = new (std::nothrow) KIVImage;
  if (!image || !Allocate(*image, static_cast<int>(width), static_cast<int>(height))) {
    delete image;
    return nullptr;
  }
  const bool topDown = h.biHeight < 0;
  const auto* src = static_cast<const BYTE*>(bits);
  for (int y = 0; y < image->height; ++y) {  // y: memory row of the new (bottom-up) image
    const BYTE* s = src + static_cast<size_t>(topDown ? image->height - 1 - y : y) * static_cast<size_t>(rowBytes);
    BYTE* d = image->pixels + static_cast<size_t>(y) * image->pitch;
    if (bitCount == 32) {
      std::memcpy(d, s, static_cast<size_t>(image->pitch));  // the fourth byte is kept as alpha
    } else if (bitCount == 24) {
      libyuv::RGB24ToARGB(s, 0, d, 0, image->width, 1);
    } else {
      for (int x = 0; x < image->width; ++x) {
        unsigned v = Read16(s + 2 * x);
        unsigned b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
        d[4 * x + 0] = static_cast<BYTE>((b << 3) | (b >> 2));
        d[4 * x + 1] = static_cast<BYTE>((g << 3) | (g >> 2));
        d[4 * x + 2] = static_cast<BYTE>((r << 3) | (r >> 2));
        d[4 * x + 3] = 255;
      }
    }
  }
  return image;
}

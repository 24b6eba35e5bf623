// Windows bitmaps: decoding through gdk-pixbuf after our own check of the headers, encoding by hand,
// and CreateImageFromHeader for in-memory bitmaps.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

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
// the file ends. The decoder would otherwise pad a cut-off file and report success.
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

// What the headers of a bitmap file claim, checked against the caps and the file's length before
// any decoder sees the data.
struct BmpLayout {
  int width = 0;
  int height = 0;  // always positive; `topDown` tells the row order
  bool topDown = false;
  int bits = 0;
  uint32_t compression = BI_RGB;
  uint32_t dataOffset = 0;
};

bool CheckBmpHeaders(const BYTE* data, size_t size, BmpLayout& layout) {
  if (size < kFileHeaderBytes + 12 || data[0] != 'B' || data[1] != 'M') return false;
  uint32_t dataOffset = Read32(data + 10);
  const BYTE* info = data + kFileHeaderBytes;
  uint32_t infoSize = Read32(info);
  int64_t width = 0, height = 0;
  int bits = 0;
  uint32_t compression = BI_RGB;
  if (infoSize == 12) {  // OS/2 core header: 16-bit sizes, always bottom-up, no compression
    width = Read16(info + 4);
    height = Read16(info + 6);
    bits = Read16(info + 10);
  } else if (infoSize >= 16 && infoSize <= 124) {  // OS/2 2.x, BITMAPINFOHEADER and its v2..v5 forms
    if (size < kFileHeaderBytes + infoSize) return false;
    width = static_cast<int32_t>(Read32(info + 4));
    height = static_cast<int32_t>(Read32(info + 8));
    bits = Read16(info + 14);
    if (infoSize >= 20) compression = Read32(info + 16);
  } else {
    return false;
  }
  if (size < kFileHeaderBytes + infoSize) return false;
  layout.topDown = height < 0;
  if (height < 0) height = -height;  // int64: INT32_MIN cannot overflow here
  if (!SizeAllowed(width, height)) return false;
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
  if (dataOffset < kFileHeaderBytes + infoSize || dataOffset >= size) return false;
  // A colour count beyond what the depth can index, or a colour table that does not fit between
  // the header and the pixels, is a damaged header (the decoder would allocate the table as told:
  // gigabytes for a file of a hundred bytes).
  if (infoSize >= 36) {
    const int64_t colours = Read32(info + 32);
    if (bits <= 8 && colours > (int64_t{1} << bits)) return false;
    if (int64_t{kFileHeaderBytes} + infoSize + colours * 4 > int64_t{dataOffset}) return false;
  }
  // Uncompressed pixel data must be there in full; a truncated file is refused, not padded.
  if ((compression == BI_RGB || compression == BI_BITFIELDS || compression == kBiAlphaBitfields) &&
      static_cast<int64_t>(size - dataOffset) < StoredRowBytes(width, bits) * height)
    return false;
  if ((compression == kBiRle8 || compression == kBiRle4) &&
      !RunLengthDataComplete(data, size, dataOffset, static_cast<int>(height), bits))
    return false;
  layout.width = static_cast<int>(width);
  layout.height = static_cast<int>(height);
  layout.bits = bits;
  layout.compression = compression;
  layout.dataOffset = dataOffset;
  return true;
}

// Converts a decoded pixbuf (RGB or RGBA bytes, top row first) into a fresh bottom-up BGRA image.
bool FromPixbuf(GdkPixbuf* pixbuf, const BmpLayout& layout, KIVImage& out) {
  if (gdk_pixbuf_get_width(pixbuf) != layout.width || gdk_pixbuf_get_height(pixbuf) != layout.height ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB)
    return false;
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (!((channels == 3 && !alpha) || (channels == 4 && alpha))) return false;
  if (!Allocate(out, layout.width, layout.height)) return false;
  const guint8* src = gdk_pixbuf_read_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // libyuv names formats by their 32-bit word: RAW is R,G,B in memory and ABGR is R,G,B,A; ARGB is
  // our B,G,R,A. A negative height reads the source bottom row first, turning the picture upright.
  int result = channels == 3 ? libyuv::RAWToARGB(src, stride, out.pixels, out.pitch, layout.width, -layout.height)
                             : libyuv::ABGRToARGB(src, stride, out.pixels, out.pitch, layout.width, -layout.height);
  return result == 0;
}

// The fourth byte of plain 32-bit pixels is formally unused, and the decoder makes them opaque. Many
// writers keep alpha there, so it is taken as alpha unless it is zero throughout (then the file
// carries none). CheckBmpHeaders made sure that all rows lie inside the file.
void TakeFourthByteAsAlpha(const BYTE* data, const BmpLayout& layout, KIVImage& out) {
  const size_t stored = static_cast<size_t>(layout.width) * 4;
  auto storedRow = [&](int memoryRow) {  // memoryRow counts from the bottom, as our rows do
    int fileRow = layout.topDown ? layout.height - 1 - memoryRow : memoryRow;
    return data + layout.dataOffset + static_cast<size_t>(fileRow) * stored;
  };
  BYTE any = 0;
  for (int y = 0; y < layout.height && !any; ++y) {
    const BYTE* row = storedRow(y);
    for (int x = 0; x < layout.width; ++x) any |= row[4 * x + 3];
  }
  if (!any) return;
  for (int y = 0; y < layout.height; ++y) {
    const BYTE* row = storedRow(y);
    BYTE* target = out.pixels + static_cast<size_t>(y) * out.pitch;
    for (int x = 0; x < layout.width; ++x) target[4 * x + 3] = row[4 * x + 3];
  }
}

}  // namespace

bool DecodeBmp(const BYTE* data, size_t size, KIVImage& out) {
  BmpLayout layout;
  if (!CheckBmpHeaders(data, size, layout)) return false;
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", &error);
  if (!loader) {
    if (error) g_error_free(error);
    return false;
  }
  bool ok = gdk_pixbuf_loader_write(loader, data, size, &error);
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  if (error) g_error_free(error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;  // owned by the loader
  ok = pixbuf && FromPixbuf(pixbuf, layout, out);
  g_object_unref(loader);
  if (ok && layout.bits == 32 && layout.compression == BI_RGB) TakeFourthByteAsAlpha(data, layout, out);
  return ok;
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

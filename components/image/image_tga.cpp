// Truevision TGA, our own reader: uncompressed and run-length pictures of 8-bit grey, 15/16-, 24-
// and 32-bit true colour, and colour-mapped pictures of 8- or 16-bit indexes into a map of 15/16-,
// 24- or 32-bit entries; either origin (bottom-left or top-left, and right-to-left rows).
//
// TGA has no signature, so the header is checked strictly (known image type, depth, map and
// descriptor) and the format is tried after every format that has one. 32-bit pixels keep their
// fourth byte as alpha unless it is zero in every pixel (as with 32-bit bitmaps: many writers
// leave it at zero); 16-bit pixels use their top bit as alpha only where the descriptor names one
// alpha bit.
#include "image_internal.h"

namespace kiv::image {
namespace {

constexpr size_t kHeaderBytes = 18;
constexpr int kColourMapped = 1, kTrueColour = 2, kGrey = 3, kRunLength = 8;

uint16_t Read16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct TgaLayout {
  int width = 0;
  int height = 0;
  int type = 0;      // 1, 2 or 3
  bool runLength = false;
  int pixelBytes = 0;  // bytes of one stored pixel (or index)
  int depth = 0;       // its bits
  bool topDown = false;
  bool rightToLeft = false;
  int alphaBits = 0;
  size_t mapAt = 0;
  int mapFirst = 0;
  int mapLength = 0;
  int mapDepth = 0;
  size_t pixelsAt = 0;
};

bool CheckHeader(const BYTE* data, size_t size, TgaLayout& l) {
  if (size < kHeaderBytes) return false;
  const int idLength = data[0], mapType = data[1], imageType = data[2];
  if (mapType > 1) return false;
  l.type = imageType & ~kRunLength;
  l.runLength = (imageType & kRunLength) != 0;
  if (imageType & ~(kRunLength | 3) || l.type < kColourMapped || l.type > kGrey) return false;
  l.mapFirst = Read16(data + 3);
  l.mapLength = Read16(data + 5);
  l.mapDepth = data[7];
  l.width = Read16(data + 12);
  l.height = Read16(data + 14);
  l.depth = data[16];
  const int descriptor = data[17];
  if (descriptor & 0xC0) return false;  // interleaved rows: an old form no writer uses
  l.alphaBits = descriptor & 0x0F;
  l.rightToLeft = (descriptor & 0x10) != 0;
  l.topDown = (descriptor & 0x20) != 0;
  if (!SizeAllowed(l.width, l.height)) return false;
  const bool mapDepthKnown = l.mapDepth == 15 || l.mapDepth == 16 || l.mapDepth == 24 || l.mapDepth == 32;
  if (mapType == 1 && !mapDepthKnown) return false;
  switch (l.type) {
    case kColourMapped:
      if (mapType != 1 || l.mapLength == 0 || (l.depth != 8 && l.depth != 16)) return false;
      break;
    case kTrueColour:
      if (l.depth != 15 && l.depth != 16 && l.depth != 24 && l.depth != 32) return false;
      break;
    case kGrey:
      if (l.depth != 8) return false;
      break;
  }
  l.pixelBytes = (l.depth + 7) / 8;
  l.mapAt = kHeaderBytes + static_cast<size_t>(idLength);
  // A map may come with any type (a true-colour file may carry one for palette displays); it is
  // skipped unless the pixels index it.
  const size_t mapBytes = mapType == 1 ? static_cast<size_t>(l.mapLength) * ((l.mapDepth + 7) / 8) : 0;
  l.pixelsAt = l.mapAt + mapBytes;
  if (l.pixelsAt > size) return false;
  const uint64_t pixels = uint64_t(l.width) * l.height;
  const uint64_t left = size - l.pixelsAt;
  // Uncompressed pixels must all be there; run-length packets hold at most 128 pixels and take
  // at least one header byte and one pixel each.
  if (!l.runLength) return left >= pixels * l.pixelBytes;
  return left >= (pixels + 127) / 128 * (1 + l.pixelBytes);
}

// B, G, R, A of a stored colour of `bytes` bytes (2: 5-5-5 with the top bit as alpha when
// `alpha1`; 3: B, G, R; 4: B, G, R, A).
void ColourOf(const BYTE* p, int bytes, bool alpha1, BYTE* out) {
  if (bytes == 2) {
    const uint16_t v = Read16(p);
    const int b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
    out[0] = static_cast<BYTE>(b << 3 | b >> 2);
    out[1] = static_cast<BYTE>(g << 3 | g >> 2);
    out[2] = static_cast<BYTE>(r << 3 | r >> 2);
    out[3] = alpha1 && !(v & 0x8000) ? 0 : 255;
  } else {
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
    out[3] = bytes == 4 ? p[3] : 255;
  }
}

class TgaReader {
 public:
  TgaReader(const BYTE* data, size_t size, const TgaLayout& l) : m_data(data), m_size(size), m_l(l) {
    m_at = l.pixelsAt;
  }

  // The picture's pixels in file order into `out`; false when the data ends early or an index
  // lies outside the map.
  bool Read(KIVImage& out) {
    for (int fileRow = 0; fileRow < m_l.height; ++fileRow) {
      // Bottom-up files store our memory order; top-down ones the picture order.
      BYTE* row = m_l.topDown ? PictureRow(out, fileRow) : out.pixels + static_cast<size_t>(fileRow) * out.pitch;
      for (int i = 0; i < m_l.width; ++i) {
        const BYTE* stored = NextPixel();
        if (!stored) return false;
        const int x = m_l.rightToLeft ? m_l.width - 1 - i : i;
        if (!Convert(stored, row + 4 * x)) return false;
      }
    }
    return true;
  }

 private:
  // The stored bytes of the next pixel, through the run-length packets where there are some.
  const BYTE* NextPixel() {
    const size_t n = static_cast<size_t>(m_l.pixelBytes);
    if (!m_l.runLength) {
      const BYTE* p = m_data + m_at;
      m_at += n;
      return p;
    }
    if (m_count == 0) {  // a new packet (packets may run on across rows, as many writers do)
      if (m_at >= m_size) return nullptr;
      const BYTE packet = m_data[m_at++];
      m_count = (packet & 0x7F) + 1;
      m_repeat = (packet & 0x80) != 0;
      if (m_repeat) {
        if (m_size - m_at < n) return nullptr;
        m_run = m_data + m_at;
        m_at += n;
      }
    }
    --m_count;
    if (m_repeat) return m_run;
    if (m_size - m_at < n) return nullptr;
    const BYTE* p = m_data + m_at;
    m_at += n;
    return p;
  }

  bool Convert(const BYTE* stored, BYTE* px) {
    switch (m_l.type) {
      case kGrey:
        px[0] = px[1] = px[2] = stored[0];
        px[3] = 255;
        return true;
      case kTrueColour:
        ColourOf(stored, m_l.pixelBytes, m_l.alphaBits == 1, px);
        return true;
      default: {
        const int index = (m_l.pixelBytes == 2 ? Read16(stored) : stored[0]) - m_l.mapFirst;
        if (index < 0 || index >= m_l.mapLength) return false;
        const int entryBytes = (m_l.mapDepth + 7) / 8;
        ColourOf(m_data + m_l.mapAt + static_cast<size_t>(index) * entryBytes, entryBytes, m_l.alphaBits == 1, px);
        return true;
      }
    }
  }

  const BYTE* m_data;
  size_t m_size;
  const TgaLayout& m_l;
  size_t m_at = 0;
  int m_count = 0;  // pixels left in the current packet
  bool m_repeat = false;
  const BYTE* m_run = nullptr;
};

}  // namespace

bool LooksLikeTga(const BYTE* data, size_t size) {
  TgaLayout layout;
  return CheckHeader(data, size, layout);
}

bool DecodeTga(const BYTE* data, size_t size, KIVImage& out) {
  TgaLayout layout;
  if (!CheckHeader(data, size, layout) || !Allocate(out, layout.width, layout.height)) return false;
  if (!TgaReader(data, size, layout).Read(out)) return false;
  // Four-byte pixels (true colour or map entries) whose fourth byte is zero throughout carry no alpha.
  const bool fourBytes = layout.type == kTrueColour ? layout.pixelBytes == 4
                                                     : layout.type == kColourMapped && layout.mapDepth == 32;
  if (fourBytes) {
    const size_t pixels = static_cast<size_t>(layout.width) * layout.height;
    bool anyAlpha = false;
    for (size_t i = 0; i < pixels && !anyAlpha; ++i) anyAlpha = out.pixels[4 * i + 3] != 0;
    if (!anyAlpha)
      for (size_t i = 0; i < pixels; ++i) out.pixels[4 * i + 3] = 255;
  }
  return true;
}

}  // namespace kiv::image

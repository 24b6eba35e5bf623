// Frame sizes of VP8 and VP9 frame headers (the key-frame header of VP8; VP9's uncompressed header
// up to its frame size, and the superframe index).
#include "vpx_header.h"

namespace kiv::media {
namespace {

// Reads bits most significant first; reading past the end sets `failed` and yields zeros.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  unsigned Read(int bits) {
    unsigned value = 0;
    for (int i = 0; i < bits; ++i) {
      unsigned bit = 0;
      if (m_bit / 8 < m_size) {
        bit = (m_data[m_bit / 8] >> (7 - m_bit % 8)) & 1;
      } else {
        failed = true;
      }
      ++m_bit;
      value = value << 1 | bit;
    }
    return value;
  }
  bool failed = false;

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_bit = 0;
};

void Add(VpxFrameSizes& out, int width, int height) {
  if (out.count < 8) out.sizes[out.count++] = VpxFrameSize{width, height};
}

bool ReadVp8(const uint8_t* data, size_t size, VpxFrameSizes& out) {
  if (size < 3) return false;
  const bool key = (data[0] & 1) == 0;
  if (!key) return true;
  if (size < 10 || data[3] != 0x9d || data[4] != 0x01 || data[5] != 0x2a) return false;
  Add(out, (data[6] | data[7] << 8) & 0x3fff, (data[8] | data[9] << 8) & 0x3fff);
  return true;
}

bool SyncCode(BitReader& bits) { return bits.Read(8) == 0x49 && bits.Read(8) == 0x83 && bits.Read(8) == 0x42; }

void ColourConfig(BitReader& bits, unsigned profile) {
  if (profile >= 2) bits.Read(1);  // ten or twelve bits
  const unsigned space = bits.Read(3);
  const bool rgb = space == 7;
  if (!rgb) bits.Read(1);  // colour range
  if (profile == 1 || profile == 3) bits.Read(rgb ? 1 : 3);  // subsampling x, y and a reserved bit
}

void FrameSize(BitReader& bits, VpxFrameSizes& out) {
  const int width = int(bits.Read(16)) + 1;
  const int height = int(bits.Read(16)) + 1;
  if (!bits.failed) Add(out, width, height);
}

// One frame of a VP9 packet (a superframe's frames one at a time).
bool ReadVp9Frame(const uint8_t* data, size_t size, VpxFrameSizes& out) {
  BitReader bits(data, size);
  if (bits.Read(2) != 2) return false;  // frame marker
  const unsigned low = bits.Read(1);
  const unsigned profile = bits.Read(1) << 1 | low;
  if (profile == 3 && bits.Read(1) != 0) return false;
  if (bits.Read(1)) {  // shows an existing frame: no new size
    bits.Read(3);
    return !bits.failed;
  }
  const bool key = bits.Read(1) == 0;
  const bool show = bits.Read(1) != 0;
  const bool errorResilient = bits.Read(1) != 0;
  if (key) {
    if (!SyncCode(bits)) return false;
    ColourConfig(bits, profile);
    FrameSize(bits, out);
    return !bits.failed;
  }
  const bool intraOnly = show ? false : bits.Read(1) != 0;
  if (!errorResilient) bits.Read(2);  // reset frame context
  if (intraOnly) {
    if (!SyncCode(bits)) return false;
    if (profile > 0) ColourConfig(bits, profile);
    bits.Read(8);  // refresh frame flags
    FrameSize(bits, out);
    return !bits.failed;
  }
  bits.Read(8);  // refresh frame flags
  for (int i = 0; i < 3; ++i) bits.Read(4);  // reference index and sign bias
  for (int i = 0; i < 3; ++i)
    if (bits.Read(1)) return !bits.failed;  // the size of a reference frame: checked when it was made
  FrameSize(bits, out);
  return !bits.failed;
}

bool ReadVp9(const uint8_t* data, size_t size, VpxFrameSizes& out) {
  if (size == 0) return false;
  // A superframe ends with an index: marker, the frame sizes, the marker again.
  const uint8_t marker = data[size - 1];
  if ((marker & 0xe0) == 0xc0) {
    const int frames = (marker & 7) + 1;
    const int bytes = ((marker >> 3) & 3) + 1;
    const size_t index = 2 + size_t(bytes) * frames;
    if (size >= index && data[size - index] == marker) {
      const uint8_t* entry = data + size - index + 1;
      size_t offset = 0;
      for (int f = 0; f < frames; ++f) {
        size_t frame = 0;
        for (int b = 0; b < bytes; ++b) frame |= size_t(*entry++) << (8 * b);
        if (frame > size - index - offset) return false;
        // An empty entry is allowed and skipped, as the decoder does.
        if (frame > 0 && !ReadVp9Frame(data + offset, frame, out)) return false;
        offset += frame;
      }
      return true;
    }
  }
  return ReadVp9Frame(data, size, out);
}

}  // namespace

VpxFrameSizes ReadVpxFrameSizes(VpxCodec codec, const uint8_t* data, size_t size) {
  VpxFrameSizes out;
  out.readable = data && (codec == VpxCodec::kVp8 ? ReadVp8(data, size, out) : ReadVp9(data, size, out));
  return out;
}

}  // namespace kiv::media

// Frame sizes written in VP8 and VP9 frame headers, read before a packet reaches libvpx.
//
// libvpx allocates its frame buffers at whatever size a frame header names, before any check of
// ours can run: a few bytes of a damaged file claim a 16383 x 16383 picture and a gigabyte. The
// stream decodes frames of its own size only (a size change ends it), so a packet that names any
// other size is not handed to the decoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::media {

enum class VpxCodec { kVp8, kVp9 };

struct VpxFrameSize {
  int width = 0, height = 0;
};

// The sizes named by the frames of a packet: VP8 key frames; VP9 key frames, intra-only frames
// and inter frames with an explicit size, in every frame of a superframe (at most 8). `readable`
// is false when a header cannot be read (too short, a wrong marker or sync code): the decoder
// refuses such a packet as well.
struct VpxFrameSizes {
  VpxFrameSize sizes[8];
  int count = 0;
  bool readable = false;
};
VpxFrameSizes ReadVpxFrameSizes(VpxCodec codec, const uint8_t* data, size_t size);

}  // namespace kiv::media

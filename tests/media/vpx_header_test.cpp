// The frame sizes read from VP8 and VP9 headers, on headers written bit by bit here from the
// bitstream layouts: every way a VP9 frame names (or does not name) its size, and superframes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vpx_header.h"

using kiv::media::ReadVpxFrameSizes;
using kiv::media::VpxCodec;

namespace {

class Bits {
 public:
  Bits& Put(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (m_used % 8 == 0) bytes.push_back(0);
      bytes.back() |= ((value >> i) & 1) << (7 - m_used % 8);
      ++m_used;
    }
    return *this;
  }
  Bits& Sync() { return Put(0x49, 8).Put(0x83, 8).Put(0x42, 8); }
  Bits& Size(int width, int height) { return Put(width - 1, 16).Put(height - 1, 16); }
  // Room for the rest of a real header, which the reader must not need.
  std::vector<uint8_t> Done() {
    std::vector<uint8_t> out = bytes;
    out.resize(out.size() + 4, 0);
    return out;
  }
  std::vector<uint8_t> bytes;

 private:
  int m_used = 0;
};

// frame marker, profile, show_existing_frame = 0, frame type, show frame, error resilient
Bits Vp9Start(unsigned profile, bool key, bool show, bool errorResilient = false) {
  Bits b;
  b.Put(2, 2).Put(profile & 1, 1).Put(profile >> 1, 1);
  if (profile == 3) b.Put(0, 1);
  return b.Put(0, 1).Put(key ? 0 : 1, 1).Put(show, 1).Put(errorResilient, 1);
}

struct Vp9Case {
  const char* name;
  std::vector<uint8_t> data;
  bool readable;
  std::vector<std::pair<int, int>> sizes;
};

std::vector<Vp9Case> Vp9Cases() {
  std::vector<Vp9Case> cases;
  // Key frames: colour config differs by profile (bit depth from 2, subsampling in 1 and 3).
  cases.push_back({"key_profile0", Vp9Start(0, true, true).Sync().Put(1, 3).Put(0, 1).Size(640, 360).Done(), true,
                   {{640, 360}}});
  cases.push_back({"key_profile1_444", Vp9Start(1, true, true).Sync().Put(2, 3).Put(1, 1).Put(0, 3).Size(97, 55).Done(),
                   true, {{97, 55}}});
  cases.push_back({"key_profile2_10bit", Vp9Start(2, true, true).Sync().Put(1, 1).Put(1, 3).Put(0, 1).Size(1920, 1080).Done(),
                   true, {{1920, 1080}}});
  cases.push_back({"key_profile3_rgb", Vp9Start(3, true, true).Sync().Put(1, 1).Put(7, 3).Put(0, 1).Size(16383, 2).Done(),
                   true, {{16383, 2}}});
  // Intra-only (hidden, profile 0: no colour config; profile 1: one), with the refresh flags.
  cases.push_back({"intra_only_profile0", Vp9Start(0, false, false).Put(1, 1).Put(0, 2).Sync().Put(0xff, 8).Size(32, 18).Done(),
                   true, {{32, 18}}});
  cases.push_back({"intra_only_profile1_error_resilient",
                   Vp9Start(1, false, false, true).Put(1, 1).Sync().Put(1, 3).Put(0, 1).Put(0, 3).Put(1, 8).Size(8192, 8192).Done(),
                   true, {{8192, 8192}}});
  // Inter frames: the size of a reference (none named), or an explicit one after three misses.
  cases.push_back({"inter_size_of_second_ref", Vp9Start(0, false, true).Put(0, 2).Put(1, 8).Put(0, 12).Put(0, 1).Put(1, 1).Done(),
                   true, {}});
  cases.push_back({"inter_explicit_size", Vp9Start(0, false, false).Put(0, 1).Put(0, 2).Put(1, 8).Put(0, 12).Put(0, 3).Size(4000, 3000).Done(),
                   true, {{4000, 3000}}});
  cases.push_back({"show_existing", Bits().Put(2, 2).Put(0, 2).Put(1, 1).Put(5, 3).bytes, true, {}});
  cases.push_back({"bad_marker", Bits().Put(1, 2).Put(0, 6).Done(), false, {}});
  cases.push_back({"bad_sync", Vp9Start(0, true, true).Put(0x49, 8).Put(0x84, 8).Put(0x42, 8).Done(), false, {}});
  {
    Bits b = Vp9Start(0, true, true).Sync().Put(1, 3).Put(0, 1).Size(640, 360);
    std::vector<uint8_t> cut = b.bytes;
    cut.resize(cut.size() - 2);
    cases.push_back({"truncated_size", cut, false, {}});
  }
  // A superframe: a hidden frame with an explicit size, then a shown key frame, then the index
  // (marker 0b11000001 = two frames, one byte each; the marker at both ends).
  {
    std::vector<uint8_t> a = Vp9Start(0, false, false).Put(0, 1).Put(0, 2).Put(1, 8).Put(0, 12).Put(0, 3).Size(320, 180).Done();
    std::vector<uint8_t> k = Vp9Start(0, true, true).Sync().Put(1, 3).Put(0, 1).Size(1280, 720).Done();
    std::vector<uint8_t> super = a;
    super.insert(super.end(), k.begin(), k.end());
    const uint8_t marker = 0xc1;
    super.insert(super.end(), {marker, uint8_t(a.size()), uint8_t(k.size()), marker});
    cases.push_back({"superframe", super, true, {{320, 180}, {1280, 720}}});
    std::vector<uint8_t> lying = super;
    lying[lying.size() - 2] = 0xff;  // the second frame runs past the index
    cases.push_back({"superframe_entry_too_long", lying, false, {}});
  }
  cases.push_back({"empty", {}, false, {}});
  return cases;
}

TEST(VpxHeader, Vp9FramesNameTheirSizes) {
  for (const Vp9Case& c : Vp9Cases()) {
    SCOPED_TRACE(c.name);
    const auto found = ReadVpxFrameSizes(VpxCodec::kVp9, c.data.data(), c.data.size());
    EXPECT_EQ(found.readable, c.readable);
    if (!c.readable) continue;
    ASSERT_EQ(found.count, int(c.sizes.size()));
    for (int i = 0; i < found.count; ++i) {
      EXPECT_EQ(found.sizes[i].width, c.sizes[i].first);
      EXPECT_EQ(found.sizes[i].height, c.sizes[i].second);
    }
  }
}

TEST(VpxHeader, Vp8KeyFramesNameTheirSizesAndInterFramesNone) {
  // Frame tag (key frame: bit 0 clear), start code, 14-bit width and height with 2 scaling bits.
  const std::vector<uint8_t> key = {0x50, 0x42, 0x00, 0x9d, 0x01, 0x2a, 0x40, 0xc1, 0x68, 0x01};
  auto found = ReadVpxFrameSizes(VpxCodec::kVp8, key.data(), key.size());
  ASSERT_TRUE(found.readable);
  ASSERT_EQ(found.count, 1);
  EXPECT_EQ(found.sizes[0].width, 0x140);  // 320, the scaling bits dropped
  EXPECT_EQ(found.sizes[0].height, 0x168);
  const std::vector<uint8_t> inter = {0x51, 0x42, 0x00};
  found = ReadVpxFrameSizes(VpxCodec::kVp8, inter.data(), inter.size());
  EXPECT_TRUE(found.readable);
  EXPECT_EQ(found.count, 0);
  std::vector<uint8_t> badStart = key;
  badStart[4] = 0x02;
  EXPECT_FALSE(ReadVpxFrameSizes(VpxCodec::kVp8, badStart.data(), badStart.size()).readable);
  EXPECT_FALSE(ReadVpxFrameSizes(VpxCodec::kVp8, key.data(), 9).readable);
  EXPECT_FALSE(ReadVpxFrameSizes(VpxCodec::kVp8, nullptr, 0).readable);
}

}  // namespace

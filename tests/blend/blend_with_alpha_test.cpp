// BlendWithAlpha through the image library: the alpha rules, the range check, blending in place,
// and the vector path against the table path.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "BlendModes.h"
#include "seams/components.h"

namespace {

struct Image {
  HIMAGE handle = nullptr;
  Image(int w, int h) {
    handle = CreateImage();
    EXPECT_TRUE(AllocImage(handle, w, h, 32));
  }
  ~Image() { DestroyImage(handle); }
  BYTE* bits() const { return GetImageBits(handle); }
  size_t bytes() const { return size_t(GetImageDataSize(handle)); }
  void Fill(std::mt19937& rng) {
    for (size_t i = 0; i < bytes(); ++i) bits()[i] = BYTE(rng());
  }
};

int Tab(int mode, int a, int b) { return BlendTable()[mode * 65536 + a * 256 + b]; }

TEST(BlendWithAlpha, OpaqueTranslucentAndTransparentLayerPixels) {
  Image layer(3, 1), base(3, 1), out(3, 1);
  const BYTE l[12] = {10, 200, 90, 255, 10, 200, 90, 0, 10, 200, 90, 100};
  const BYTE b[12] = {70, 60, 250, 17, 70, 60, 250, 200, 70, 60, 250, 255};
  std::memcpy(layer.bits(), l, 12);
  std::memcpy(base.bits(), b, 12);
  for (int mode = 1; mode <= 20; ++mode) {
    ASSERT_EQ(BlendWithAlpha(layer.handle, base.handle, out.handle, mode), S_OK);
    const BYTE* d = out.bits();
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(d[c], Tab(mode, l[c], b[c])) << "alpha 255 writes the table value, mode " << mode;
      EXPECT_EQ(d[4 + c], b[4 + c]) << "alpha 0 leaves the base, mode " << mode;
      int t = Tab(mode, l[c], b[c]);
      EXPECT_EQ(d[8 + c], t * 100 / 255 + b[8 + c] * 155 / 255) << "mode " << mode;
    }
    // The base's alpha passes through whatever the layer's alpha.
    EXPECT_EQ(d[3], 17);
    EXPECT_EQ(d[7], 200);
    EXPECT_EQ(d[11], 255);
  }
  // Modes without an operation composite the layer over the base.
  ASSERT_EQ(BlendWithAlpha(layer.handle, base.handle, out.handle, 19), S_OK);
  EXPECT_EQ(0, std::memcmp(out.bits(), l, 3));
}

TEST(BlendWithAlpha, ModesOutsideTheRangeWriteNothing) {
  Image layer(4, 4), base(4, 4), out(4, 4);
  std::mt19937 rng(1);
  layer.Fill(rng);
  base.Fill(rng);
  std::memset(out.bits(), 0xAB, out.bytes());
  for (int mode : {0, -1, 21, 1000, INT32_MIN}) {
    EXPECT_EQ(BlendWithAlpha(layer.handle, base.handle, out.handle, mode), E_INVALIDARG) << mode;
    for (size_t i = 0; i < out.bytes(); ++i) ASSERT_EQ(out.bits()[i], 0xAB);
  }
}

TEST(BlendWithAlpha, EmptyLayerAndMismatchedPictures) {
  HIMAGE empty = CreateImage();
  Image base(4, 4), out(4, 4), small(2, 2);
  std::memset(out.bits(), 0xAB, out.bytes());
  EXPECT_EQ(BlendWithAlpha(empty, base.handle, out.handle, 1), S_OK);
  EXPECT_EQ(BlendWithAlpha(nullptr, base.handle, out.handle, 1), S_OK);
  // A base or destination smaller than the layer is refused instead of overrun.
  EXPECT_EQ(BlendWithAlpha(base.handle, small.handle, out.handle, 1), E_INVALIDARG);
  EXPECT_EQ(BlendWithAlpha(base.handle, out.handle, small.handle, 1), E_INVALIDARG);
  EXPECT_EQ(BlendWithAlpha(base.handle, empty, out.handle, 1), E_INVALIDARG);
  for (size_t i = 0; i < out.bytes(); ++i) ASSERT_EQ(out.bits()[i], 0xAB);
  DestroyImage(empty);
}

TEST(BlendWithAlpha, InPlaceEqualsSeparateDestination) {
  std::mt19937 rng(7);
  for (int mode = 1; mode <= 20; ++mode) {
    Image layer(33, 7), base(33, 7), separate(33, 7);
    layer.Fill(rng);
    base.Fill(rng);
    ASSERT_EQ(BlendWithAlpha(layer.handle, base.handle, separate.handle, mode), S_OK);
    ASSERT_EQ(BlendWithAlpha(layer.handle, base.handle, base.handle, mode), S_OK);
    EXPECT_EQ(0, std::memcmp(base.bits(), separate.bits(), base.bytes())) << mode;
  }
}

// Every (layer, base, alpha) triple a vector lane can see, on every vector path, on unaligned
// buffers and with tails of 1 to 7 pixels; the layer wholly opaque in most blocks of one run (the
// vector rows skip the mix there), its alpha walking every value in another.
TEST(BlendPixels, VectorPathsEqualTablePathForEveryMode) {
  std::mt19937 rng(3);
  struct Case {
    size_t pixels;
    bool opaqueRuns;
  };
  for (Case c : {Case{1, false}, Case{3, false}, Case{17, false}, Case{65536 + 3, false}, Case{65536 + 7, true}}) {
    const size_t pixels = c.pixels;
    std::vector<uint8_t> layer(pixels * 4 + 1), base(pixels * 4 + 1);
    for (size_t i = 0; i < pixels; ++i) {
      uint8_t* l = &layer[1 + 4 * i];
      uint8_t* b = &base[1 + 4 * i];
      if (pixels > 65536) {  // all pairs
        l[0] = uint8_t(i >> 8), b[0] = uint8_t(i), l[1] = uint8_t(i), b[1] = uint8_t(i >> 8);
        l[2] = uint8_t(rng()), b[2] = uint8_t(rng()), b[3] = uint8_t(rng());
        l[3] = c.opaqueRuns ? (i % 97 == 5 ? uint8_t(rng()) : uint8_t(255)) : uint8_t(i * 7);
      } else {
        for (int k = 0; k < 4; ++k) l[k] = uint8_t(rng()), b[k] = uint8_t(rng());
      }
    }
    for (int mode = 1; mode <= 20; ++mode) {
      std::vector<uint8_t> reference(pixels * 4 + 3, 0x5A);
      kiv::BlendPixels(&layer[1], &base[1], &reference[2], pixels, mode, kiv::BlendPath::Reference);
      for (kiv::BlendPath path : {kiv::BlendPath::Fast, kiv::BlendPath::Sse2}) {
        std::vector<uint8_t> fast(pixels * 4 + 3, 0x5A);
        kiv::BlendPixels(&layer[1], &base[1], &fast[2], pixels, mode, path);
        ASSERT_EQ(reference, fast) << "mode " << mode << ", " << pixels << " pixels, path " << int(path);
        EXPECT_EQ(fast[1], 0x5A);
        EXPECT_EQ(fast[2 + pixels * 4], 0x5A);
      }
    }
  }
}

}  // namespace

// The alpha type's one-pass row against what it replaces: the picture copied into out, the alpha
// plane written into the merge picture and that drawn over out by the image library's
// OverlayImage. Every path, with and without an alpha plane, on random bytes and on the alphas
// where rounding turns, at widths around each vector's step.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "MergeAlphaRows.h"
#include "MergeKeyRows.h"
#include "seams/components.h"

namespace {

using merge_keys::AlphaOverPath;

TEST(MergeAlphaRows, GiveTheBytesOfCopyAlphaAndOverlay) {
  const auto& img = kiv::ImageProc();
  std::mt19937 random(11);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int width : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 67, 1920}) {
    const int height = 3;
    HIMAGE merge = img.CreateImage(), base = img.CreateImage(), expected = img.CreateImage(), out = img.CreateImage();
    for (HIMAGE p : {merge, base, expected, out}) ASSERT_TRUE(img.AllocImage(p, width, height, 32));
    std::vector<BYTE> alpha(size_t(width) * height);
    const size_t pitch = img.GetImagePitch(merge);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width * 4; ++x) {
        img.GetImageBits(merge)[y * pitch + x] = BYTE(byte(random));
        img.GetImageBits(base)[y * pitch + x] = BYTE(byte(random));
      }
    // Alphas of every kind: the ends, those next to them and random ones.
    const BYTE edges[] = {0, 1, 2, 127, 128, 253, 254, 255};
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = i % 3 ? BYTE(byte(random)) : edges[i % 8];

    for (bool plane : {false, true}) {
      HIMAGE keyed = img.CreateImage();
      ASSERT_TRUE(img.AllocImage(keyed, width, height, 32));
      img.CopyImage(keyed, merge);
      if (plane)
        for (int y = 0; y < height; ++y)
          merge_keys::AlphaIntoRow_C(img.GetImageBits(keyed) + y * pitch, alpha.data() + size_t(height - 1 - y) * width,
                                     width);
      img.CopyImage(expected, base);
      img.OverlayImage(expected, keyed, 0, 0);
      img.DestroyImage(keyed);
      for (AlphaOverPath path : {AlphaOverPath::Reference, AlphaOverPath::Sse2, AlphaOverPath::Fast}) {
        const merge_keys::AlphaOverRowFn row = merge_keys::AlphaOverRow(path);
        for (int y = 0; y < height; ++y)
          row(img.GetImageBits(out) + y * pitch, img.GetImageBits(merge) + y * pitch,
              plane ? alpha.data() + size_t(height - 1 - y) * width : nullptr, img.GetImageBits(base) + y * pitch, width);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width * 4; ++x)
            ASSERT_EQ(img.GetImageBits(out)[y * pitch + x], img.GetImageBits(expected)[y * pitch + x])
                << "width " << width << " row " << y << " byte " << x << " plane " << plane << " path " << int(path);
      }
      // In place: out is the picture drawn over.
      HIMAGE inPlace = img.CreateImage();
      ASSERT_TRUE(img.AllocImage(inPlace, width, height, 32));
      img.CopyImage(inPlace, base);
      const merge_keys::AlphaOverRowFn row = merge_keys::AlphaOverRow();
      for (int y = 0; y < height; ++y)
        row(img.GetImageBits(inPlace) + y * pitch, img.GetImageBits(merge) + y * pitch,
            plane ? alpha.data() + size_t(height - 1 - y) * width : nullptr, img.GetImageBits(inPlace) + y * pitch,
            width);
      for (size_t i = 0; i < size_t(height) * pitch; ++i)
        ASSERT_EQ(img.GetImageBits(inPlace)[i], img.GetImageBits(expected)[i]) << "in place, width " << width;
      img.DestroyImage(inPlace);
    }
    for (HIMAGE p : {merge, base, expected, out}) img.DestroyImage(p);
  }
}

TEST(MergeAlphaRows, CoverOfRowsSeesEverySampleThatIsNotClearOrOpaque) {
  using merge_keys::AlphaCover;
  // Strips of three rows at a stride wider than the width (the padding holds other values), each
  // whole, then with one sample changed at every place: inside a vector and in the rest of a row.
  for (int width : {1, 15, 16, 17, 33, 50}) {
    const size_t stride = size_t(width) + 7;
    for (BYTE fill : {BYTE(0), BYTE(255)}) {
      std::vector<BYTE> rows(stride * 3, BYTE(128));
      for (int y = 0; y < 3; ++y) std::fill_n(rows.begin() + y * stride, width, fill);
      const AlphaCover whole = fill == 0 ? AlphaCover::Clear : AlphaCover::Opaque;
      ASSERT_EQ(merge_keys::CoverOfRows(rows.data(), stride, width, 3), whole) << width;
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < width; ++x) {
          const BYTE other = fill == 0 ? BYTE(1) : BYTE(254);
          rows[y * stride + x] = other;
          EXPECT_EQ(merge_keys::CoverOfRows(rows.data(), stride, width, 3), AlphaCover::Mixed) << width << " " << x << "," << y;
          rows[y * stride + x] = fill == 0 ? BYTE(255) : BYTE(0);  // the other end: a strip of both is mixed
          EXPECT_EQ(merge_keys::CoverOfRows(rows.data(), stride, width, 3), AlphaCover::Mixed) << width << " " << x << "," << y;
          rows[y * stride + x] = fill;
        }
    }
  }
}

}  // namespace

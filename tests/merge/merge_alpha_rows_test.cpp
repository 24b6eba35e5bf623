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

}  // namespace

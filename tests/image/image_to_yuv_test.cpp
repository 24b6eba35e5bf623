// ImageToYUV's one-pass rows: the vector rows against the plain rows, and the whole conversion
// against libyuv's ARGBToI420, whose arithmetic it keeps, at even sizes (the one-pass rows) and odd
// ones (libyuv itself), on pictures with pitches of their own.
#include <gtest/gtest.h>

#include <libyuv/convert_from_argb.h>

#include <random>
#include <vector>

#include "image_to_yuv.h"
#include "kiv/imageproc.h"

namespace {

using kiv::image::ToYuvPath;

TEST(ArgbRowsToI420, VectorRowsEqualPlainRowsAndTheFormula) {
  std::mt19937 rng(4);
  for (int width : {2, 30, 32, 34, 62, 64, 66, 640, 1920}) {
    std::vector<uint8_t> rows(8 * size_t(width) + 1);
    for (auto& b : rows) b = uint8_t(rng());
    const uint8_t* top = rows.data() + 1;  // unaligned
    const uint8_t* bottom = top + 4 * width;
    std::vector<uint8_t> planes[2];
    for (int k = 0; k < 2; ++k) {
      planes[k].assign(3 * size_t(width) + 1, 0);
      uint8_t* y = planes[k].data() + 1;
      kiv::image::ArgbRowsToI420(top, bottom, y, y + width, y + 2 * width, y + 2 * width + width / 2, width,
                                 k == 0 ? ToYuvPath::Reference : ToYuvPath::Fast);
    }
    EXPECT_EQ(planes[0], planes[1]) << width;
  }
  // White and black at the ends of the limited range, grey without colour.
  const uint8_t white[8] = {255, 255, 255, 255, 255, 255, 255, 255}, black[8] = {0, 0, 0, 255, 0, 0, 0, 255};
  uint8_t y[4], u, v;
  kiv::image::ArgbRowsToI420(white, white, y, y + 2, &u, &v, 2, ToYuvPath::Reference);
  EXPECT_EQ(y[0], 235);
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);
  kiv::image::ArgbRowsToI420(black, black, y, y + 2, &u, &v, 2, ToYuvPath::Reference);
  EXPECT_EQ(y[3], 16);
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);
}

TEST(ImageToYUV, EqualsLibyuvAtEvenAndOddSizes) {
  std::mt19937 rng(6);
  for (auto [w, h] : {std::pair{2, 2}, std::pair{34, 6}, std::pair{640, 360}, std::pair{1920, 1080}, std::pair{641, 361},
                      std::pair{35, 4}}) {
    HIMAGE image = CreateImage();
    ASSERT_TRUE(AllocImage(image, w, h, 32));
    BYTE* bits = GetImageBits(image);
    for (int i = 0; i < GetImagePitch(image) * h; ++i) bits[i] = BYTE(rng());
    const int cw = (w + 1) / 2, ch = (h + 1) / 2, yPitch = w + 3, cPitch = cw + 5;
    std::vector<uint8_t> ours[3] = {std::vector<uint8_t>(size_t(yPitch) * h), std::vector<uint8_t>(size_t(cPitch) * ch),
                                    std::vector<uint8_t>(size_t(cPitch) * ch)};
    std::vector<uint8_t> theirs[3] = {ours[0], ours[1], ours[2]};
    ASSERT_EQ(ImageToYUV(ours[0].data(), yPitch, ours[1].data(), cPitch, ours[2].data(), cPitch, image), 1);
    ASSERT_EQ(libyuv::ARGBToI420(bits, GetImagePitch(image), theirs[0].data(), yPitch, theirs[1].data(), cPitch,
                                 theirs[2].data(), cPitch, w, -h),
              0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ours[k], theirs[k]) << w << "x" << h << " plane " << k;
    DestroyImage(image);
  }
}

}  // namespace

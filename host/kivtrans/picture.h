// Pictures of the host: one frame in planar 4:2:0 (top row first) and/or packed 32-bit form
// (bottom row first), converted on demand by the image library.
#pragma once

#include <string>
#include <vector>

#include "kiv/imageproc.h"
#include "kiv/transition.h"

namespace kivtrans {

// How a picture of another aspect ratio than the frame is made to fill it: scaled to the frame
// whatever the ratio, scaled to cover it with the overhang cut off evenly on both sides, or scaled
// to fit inside it with black bars.
enum class Fit { Stretch, Crop, Pad };

// An owned image handle.
class Image {
 public:
  Image() = default;
  explicit Image(HIMAGE image) : m_image(image) {}
  ~Image() { DestroyImage(m_image); }
  Image(Image&& other) noexcept : m_image(other.m_image) { other.m_image = nullptr; }
  Image& operator=(Image&& other) noexcept;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  HIMAGE get() const { return m_image; }
  int Width() const { return GetImageWidth(m_image); }
  int Height() const { return GetImageHeight(m_image); }

  static Image Allocate(int width, int height);  // Fail(1) when the pixels cannot be allocated
  // Decodes a BMP, PNG or JPEG file; Fail(2) naming the file when it cannot be read.
  static Image Load(const std::string& path);
  // A copy scaled to width x height (the high-quality filter); the same pixels when the size matches.
  Image Scaled(int width, int height) const;
  // A copy of width x height made by `fit`; Scaled when the aspect ratios are the same within a
  // pixel of the frame.
  Image Fitted(int width, int height, Fit fit) const;

 private:
  HIMAGE m_image = nullptr;
};

class Picture {
 public:
  Picture(int width, int height);
  int Width() const { return m_width; }
  int Height() const { return m_height; }

  // Planar planes, strides width and (width + 1) / 2; MarkPlanar after writing them.
  YUVImage* Planar();
  void MarkPlanar();
  // The packed image; MarkPacked after writing it.
  HIMAGE Packed();
  void MarkPacked();
  // The picture in the wanted form, converted from the other when needed.
  const YUVImage& AsPlanar();
  HIMAGE AsPacked();
  // Copies a frame of a media stream (its own strides) into the planar form.
  void FromMediaFrame(const MediaFrame& frame);
  // Whether the planar form is the picture's (rendered or converted), not to be made first.
  bool HasPlanar() const { return m_hasPlanar; }
  // Makes this picture (of the same size) a copy of `original` in the one form asked for.
  void RestoreFrom(Picture& original, bool planar);

 private:
  int m_width, m_height;
  std::vector<BYTE> m_y, m_u, m_v;
  YUVImage m_record{};
  Image m_image;
  bool m_hasPlanar = false, m_hasPacked = false;
};

}  // namespace kivtrans

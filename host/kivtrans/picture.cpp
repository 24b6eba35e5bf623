/*
 * Allocates, loads and scales packed images, and keeps a video frame in two forms: planes with
 * chroma at half size both ways, and a packed image. A frame is filled through Planar or Packed
 * and then marked by the caller, or through FromMediaFrame or RestoreFrom, which mark it
 * themselves. Marking makes one form current and the other stale. AsPlanar and AsPacked convert
 * when their form is stale and remember the result, so steps that stay in one form cost no
 * conversion.
 */
#include "picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "util.h"

namespace kivtrans {

// Takes over the handle and clears it in `other`, so that one image is not destroyed twice.
// Without the self check the image would be destroyed and then kept.
Image& Image::operator=(Image&& other) noexcept {
  if (this != &other) {
    DestroyImage(m_image);
    m_image = other.m_image;
    other.m_image = nullptr;
  }
  return *this;
}

Image Image::Allocate(int width, int height) {
  Image image(CreateImage());
  if (!AllocImage(image.get(), width, height, 32))
    Fail(kExitFailure, "cannot allocate a picture of " + std::to_string(width) + "x" + std::to_string(height));
  return image;
}

Image Image::Load(const std::string& path) {
  if (!IsFile(path)) UsageFail("no picture file \"" + path + "\"");
  Image image(CreateImage());
  std::u16string wide = Utf16(path);
  // A load that reports success but leaves no pixels is refused too, since later code copies
  // straight from the bits.
  if (!LoadImageFile(image.get(), wide.c_str()) || !GetImageBits(image.get()))
    UsageFail("cannot read the picture \"" + path + "\" (not a picture format the image library reads)");
  return image;
}

Image Image::Scaled(int width, int height) const {
  Image out = Allocate(width, height);
  if (Width() == width && Height() == height) {
    CopyImage(out.get(), m_image);
  } else if (!ResizeImage(m_image, out.get(), 1)) {
    Fail(kExitFailure, "cannot scale a picture to " + std::to_string(width) + "x" + std::to_string(height));
  }
  return out;
}

Image Image::Fitted(int width, int height, Fit fit) const {
  const int sw = Width(), sh = Height();
  // Cross-multiplied aspect ratios: source > frame means the source is relatively wider than the
  // frame. 64-bit products keep large sizes from overflowing.
  const long long source = static_cast<long long>(sw) * height, frame = static_cast<long long>(width) * sh;
  // Ratios that differ by less than a pixel of the frame (640x360 to 40x22) are the same ratio.
  const bool sameRatio = std::llabs(source - frame) < (source > frame ? sh : sw);
  if (fit == Fit::Stretch || sameRatio) return Scaled(width, height);
  const int pitch = GetImagePitch(m_image);
  if (fit == Fit::Crop) {
    // The largest window of the frame's aspect ratio, in the middle; rows are stored bottom first.
    int cw = sw, ch = sh;
    // The division rounds to nearest. 1920x1080 into 1080x1080 keeps a window 1080 wide, starting
    // at x0 = 420.
    if (source > frame) cw = std::max(1, static_cast<int>((static_cast<long long>(sh) * width + height / 2) / height));
    else ch = std::max(1, static_cast<int>((static_cast<long long>(sw) * height + width / 2) / width));
    // y0 counts from the bottom row. When the leftover is odd, the extra row is cut at the bottom:
    // with 5 spare rows, 3 go below and 2 above.
    const int x0 = (sw - cw) / 2, y0 = sh - ch - (sh - ch) / 2;
    Image window = Allocate(cw, ch);
    for (int row = 0; row < ch; ++row)
      std::memcpy(GetImageBits(window.get()) + static_cast<ptrdiff_t>(row) * GetImagePitch(window.get()),
                  GetImageBits(m_image) + static_cast<ptrdiff_t>(y0 + row) * pitch + 4 * x0, static_cast<size_t>(cw) * 4);
    return window.Scaled(width, height);
  }
  // Pad: scaled to fit inside, on opaque black.
  int fw = width, fh = height;
  // 1920x1080 into 1080x1080 gives fh = 608 (607.5 rounded) and y0 = 236, so equal bars above and
  // below.
  if (source > frame) fh = std::max(1, static_cast<int>((static_cast<long long>(sh) * width + sw / 2) / sw));
  else fw = std::max(1, static_cast<int>((static_cast<long long>(sw) * height + sh / 2) / sh));
  Image inner = Scaled(fw, fh), out = Allocate(width, height);
  BYTE* bits = GetImageBits(out.get());
  const int outPitch = GetImagePitch(out.get());
  for (int row = 0; row < height; ++row)
    for (int x = 0; x < width; ++x) {
      BYTE* p = bits + static_cast<ptrdiff_t>(row) * outPitch + 4 * x;
      p[0] = p[1] = p[2] = 0, p[3] = 255;
    }
  const int x0 = (width - fw) / 2, y0 = height - fh - (height - fh) / 2;
  // Pixels are copied, not blended, so the inner picture's own alpha replaces the opaque black.
  for (int row = 0; row < fh; ++row)
    std::memcpy(bits + static_cast<ptrdiff_t>(y0 + row) * outPitch + 4 * x0,
                GetImageBits(inner.get()) + static_cast<ptrdiff_t>(row) * GetImagePitch(inner.get()), static_cast<size_t>(fw) * 4);
  return out;
}

// Chroma sizes round up, so 5x3 has 3x2 chroma samples; 128 is neutral chroma. m_record points
// into the vectors, which therefore must not be resized afterwards.
Picture::Picture(int width, int height)
    : m_width(width),
      m_height(height),
      m_y(static_cast<size_t>(width) * height),
      m_u(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2), 128),
      m_v(m_u.size(), 128),
      m_image(Image::Allocate(width, height)) {
  m_record = YUVImage{0, 0, m_y.data(), m_u.data(), m_v.data(), nullptr, width, height, width,
                      (width + 1) / 2, (width + 1) / 2, 0};
}

YUVImage* Picture::Planar() { return &m_record; }
// Call after writing through Planar(); otherwise AsPacked may return an image made from the
// earlier contents.
void Picture::MarkPlanar() { m_hasPlanar = true, m_hasPacked = false; }
HIMAGE Picture::Packed() { return m_image.get(); }
void Picture::MarkPacked() { m_hasPacked = true, m_hasPlanar = false; }

// Leaves both forms current after a conversion. With neither marked, the planes are returned as
// they stand.
const YUVImage& Picture::AsPlanar() {
  if (!m_hasPlanar && m_hasPacked) {
    ImageToYUV(m_y.data(), m_record.strideY, m_u.data(), m_record.strideU, m_v.data(), m_record.strideV, m_image.get());
    m_hasPlanar = true;
  }
  return m_record;
}

HIMAGE Picture::AsPacked() {
  if (!m_hasPacked && m_hasPlanar) {
    YUVToImage(m_image.get(), m_y.data(), m_record.strideY, m_u.data(), m_record.strideU, m_v.data(), m_record.strideV);
    m_hasPacked = true;
  }
  return m_image.get();
}

// Both pictures must have the same size, as the plane copies check no bounds. `original` may be
// converted on the way, and keeps that form for the next restore.
void Picture::RestoreFrom(Picture& original, bool planar) {
  if (planar) {
    original.AsPlanar();
    std::copy(original.m_y.begin(), original.m_y.end(), m_y.begin());
    std::copy(original.m_u.begin(), original.m_u.end(), m_u.begin());
    std::copy(original.m_v.begin(), original.m_v.end(), m_v.begin());
    MarkPlanar();
  } else {
    CopyImage(m_image.get(), original.AsPacked());
    MarkPacked();
  }
}

// The frame must be at least as large as this picture. Rows are copied singly because its strides
// may include padding, while the planes here are tightly packed.
void Picture::FromMediaFrame(const MediaFrame& frame) {
  const int cw = (m_width + 1) / 2, ch = (m_height + 1) / 2;
  for (int row = 0; row < m_height; ++row)
    std::memcpy(&m_y[static_cast<size_t>(row) * m_width], frame.planeY + static_cast<ptrdiff_t>(row) * frame.strideY,
                static_cast<size_t>(m_width));
  for (int row = 0; row < ch; ++row) {
    std::memcpy(&m_u[static_cast<size_t>(row) * cw], frame.planeU + static_cast<ptrdiff_t>(row) * frame.strideU,
                static_cast<size_t>(cw));
    std::memcpy(&m_v[static_cast<size_t>(row) * cw], frame.planeV + static_cast<ptrdiff_t>(row) * frame.strideV,
                static_cast<size_t>(cw));
  }
  MarkPlanar();
}

}  // namespace kivtrans

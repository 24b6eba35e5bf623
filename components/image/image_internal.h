// The image handle's layout and the helpers shared by the units of the image library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/imageproc.h"

struct KIVImage {
  BITMAPINFOHEADER header{};
  BYTE* pixels = nullptr;  // pitch x height bytes (+64 spare), bottom row first, 64-byte aligned
  int width = 0;
  int height = 0;
  int pitch = 0;
  const char16_t* loadProblem = nullptr;  // why the last LoadImageFile failed, when it knows more
  KIVImage() = default;
  KIVImage(const KIVImage&) = delete;
  KIVImage& operator=(const KIVImage&) = delete;
  ~KIVImage() { kiv_aligned_free(pixels); }
};

namespace kiv::image {

// Largest width or height a picture may have.
inline constexpr int kMaxDimension = 16384;
// Largest pixel count a picture may have (256 MiB of BGRA), e.g. 8192 x 8192 or 16384 x 4096.
inline constexpr int64_t kMaxPixels = int64_t{1} << 26;
// Largest file LoadImageFile reads: a 32-bit BMP at the pixel cap plus generous room for headers.
inline constexpr int64_t kMaxFileBytes = kMaxPixels * 4 + (int64_t{1} << 20);

// True when width x height lies within 1..kMaxDimension per side and kMaxPixels in all.
inline bool SizeAllowed(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxDimension && height <= kMaxDimension &&
         width * height <= kMaxPixels;
}

// (Re)allocates the pixels at width x height (SizeAllowed already checked), cleared to 0 including
// the 64 spare bytes behind the buffer.
bool Allocate(KIVImage& image, int width, int height);

// Moves the pixels and geometry of `from` into `to` (whose old pixels are freed); `from` ends empty.
void TakePixels(KIVImage& to, KIVImage& from);

// Memory row of picture row `row` (0 = top) of an allocated image.
inline BYTE* PictureRow(KIVImage& image, int row) {
  return image.pixels + static_cast<size_t>(image.height - 1 - row) * image.pitch;
}

// --- codecs: each decodes a whole file held in memory into a fresh image, or encodes one ---------
// Decoders return false on any failure (unknown variant, corrupt or truncated data, size over the
// caps); `out` is then to be discarded.
bool DecodeBmp(const BYTE* data, size_t size, KIVImage& out);
bool DecodePng(const BYTE* data, size_t size, KIVImage& out);
bool DecodeJpeg(const BYTE* data, size_t size, KIVImage& out);
bool DecodePnm(const BYTE* data, size_t size, KIVImage& out);
bool DecodeTga(const BYTE* data, size_t size, KIVImage& out);
// Through libtiff, giflib and libwebp.
bool DecodeTiff(const BYTE* data, size_t size, KIVImage& out);
bool DecodeGif(const BYTE* data, size_t size, KIVImage& out);
bool DecodeWebp(const BYTE* data, size_t size, KIVImage& out);
// Through librsvg and cairo (builds with KIV_HAVE_SVG): rasterised at width x height when both
// are given (> 0, within the caps), else at the document's own size, laid over opaque black. A
// refusal with a reason a reader can act on sets `problem` to a static text.
bool DecodeSvg(const BYTE* data, size_t size, int width, int height, KIVImage& out, const char16_t** problem);
// An XML document (optional byte-order mark and whitespace first) naming an svg element early on.
bool LooksLikeSvg(const BYTE* data, size_t size);
// The checks that choose the decoder: Netpbm's signature ('P1'..'P6' and whitespace); TGA, which
// has none, by a strict check of its header (tried after every format with a signature).
bool LooksLikePnm(const BYTE* data, size_t size);
bool LooksLikeTga(const BYTE* data, size_t size);
// Encoders write the file at `path` (UTF-8, '/' separators).
bool EncodeBmp(const KIVImage& image, const std::string& path);
bool EncodePng(const KIVImage& image, const std::string& path);
bool EncodeJpeg(const KIVImage& image, const std::string& path, int quality);

}  // namespace kiv::image

// GIF through giflib: the first frame only, read record by record (the later frames of an animation
// are never decoded), drawn at its place on the logical screen. Screen pixels the frame does not
// cover, and the frame's transparent index, are transparent black (0, 0, 0, 0), as browsers show
// them. The frame's local colour map is used where it has one, else the global one.
#include <gif_lib.h>

#include <algorithm>
#include <memory>

#include "image_internal.h"

namespace kiv::image {
namespace {

struct MemoryInput {
  const BYTE* data;
  size_t size;
  size_t at;
};

int ReadInput(GifFileType* gif, GifByteType* buffer, int bytes) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  if (bytes <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(bytes), in->size - in->at);
  std::memcpy(buffer, in->data + in->at, n);
  in->at += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

// The transparent index named by a graphic control extension, or -1.
int TransparentIndex(GifByteType* extension) {
  GraphicsControlBlock gcb{};
  if (!extension || DGifExtensionToGCB(extension[0], extension + 1, &gcb) != GIF_OK) return NO_TRANSPARENT_COLOR;
  return gcb.TransparentColor;
}

// The order in which the frame's rows are stored: top to bottom, or in the four passes of an
// interlaced frame.
std::vector<int> RowOrder(int height, bool interlaced) {
  std::vector<int> rows;
  rows.reserve(static_cast<size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
  return rows;
}

}  // namespace

bool DecodeGif(const BYTE* data, size_t size, KIVImage& out) {
  MemoryInput input{data, size, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, ReadInput, &error));
  if (!gif || !SizeAllowed(gif->SWidth, gif->SHeight)) return false;
  int transparent = NO_TRANSPARENT_COLOR;
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  do {
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return false;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* extension = nullptr;
      if (DGifGetExtension(gif.get(), &code, &extension) != GIF_OK) return false;
      if (code == GRAPHICS_EXT_FUNC_CODE) transparent = TransparentIndex(extension);
      while (extension)
        if (DGifGetExtensionNext(gif.get(), &extension) != GIF_OK) return false;
    }
  } while (record != IMAGE_DESC_RECORD_TYPE && record != TERMINATE_RECORD_TYPE);
  if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif.get()) != GIF_OK) return false;
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map || !map->Colors || !SizeAllowed(frame.Width, frame.Height) || frame.Left < 0 || frame.Top < 0)
    return false;
  if (!Allocate(out, gif->SWidth, gif->SHeight)) return false;
  // The part of the frame that lies on the screen. Rows are decoded one at a time into one line,
  // so a frame larger than the screen costs no more memory than the screen.
  const int width = std::min(frame.Width, gif->SWidth - std::min(frame.Left, gif->SWidth));
  const int height = std::min(frame.Height, gif->SHeight - std::min(frame.Top, gif->SHeight));
  std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
  for (int y : RowOrder(frame.Height, frame.Interlace)) {
    if (DGifGetLine(gif.get(), line.data(), frame.Width) != GIF_OK) return false;
    if (y >= height || width <= 0) continue;
    BYTE* row = PictureRow(out, frame.Top + y) + 4 * static_cast<size_t>(frame.Left);
    for (int x = 0; x < width; ++x) {
      const int index = line[static_cast<size_t>(x)];
      if (index == transparent) continue;  // stays transparent black
      if (index >= map->ColorCount) return false;
      const GifColorType& c = map->Colors[index];
      BYTE* px = row + 4 * x;
      px[0] = c.Blue;
      px[1] = c.Green;
      px[2] = c.Red;
      px[3] = 255;
    }
  }
  return true;
}

}  // namespace kiv::image

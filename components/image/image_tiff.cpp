// TIFF through libtiff's RGBA interface: every photometric form and depth libtiff converts (grey,
// palette, RGB, YCbCr, CMYK, 1 to 16 bits), first directory only, delivered as 8-bit B,G,R,A with
// straight alpha. The file is read from memory; libtiff's messages go to handlers of this one
// open file (none process-wide), and its single allocations are capped.
#include <tiffio.h>

#include <algorithm>
#include <memory>

#include "image_internal.h"

namespace kiv::image {
namespace {

struct MemoryFile {
  const BYTE* data;
  toff_t size;
  toff_t at;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t bytes) {
  auto* f = static_cast<MemoryFile*>(handle);
  if (bytes <= 0 || f->at >= f->size) return 0;
  const toff_t n = std::min<toff_t>(static_cast<toff_t>(bytes), f->size - f->at);
  std::memcpy(buffer, f->data + f->at, static_cast<size_t>(n));
  f->at += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(handle);
  toff_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->size : 0;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return static_cast<toff_t>(-1);
  const toff_t to = base + offset;  // toff_t is unsigned: a backward step wraps and is caught below
  if (to > f->size && whence != SEEK_SET) return static_cast<toff_t>(-1);
  f->at = to;
  return to;
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// Errors and warnings of one open file: kept quiet, and reported as handled so that libtiff's
// process-wide handlers (which print) are not called.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Largest single allocation libtiff may make for us: the RGBA raster is ours, so this bounds
// strip and tile buffers of damaged files.
constexpr tmsize_t kMaxSingleAllocation = tmsize_t{256} << 20;

struct OptionsDeleter {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

}  // namespace

bool DecodeTiff(const BYTE* data, size_t size, KIVImage& out) {
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Quiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxSingleAllocation);
  MemoryFile file{data, static_cast<toff_t>(size), 0};
  // "m": no memory mapping of our in-memory file.
  TIFF* tiff = TIFFClientOpenExt("picture", "rm", &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                 UnmapProc, options.get());
  if (!tiff) return false;
  uint32_t width = 0, height = 0;
  char message[1024] = "";
  bool ok = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 && TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1 &&
            SizeAllowed(width, height) && TIFFRGBAImageOK(tiff, message) == 1 &&
            Allocate(out, static_cast<int>(width), static_cast<int>(height));
  // Bottom-left orientation: the first row delivered is the bottom row, as our memory holds it.
  // The 32-bit words hold R, G, B, A from the lowest byte up; the stop flag makes a damaged strip
  // a failure rather than a partly empty picture.
  if (ok)
    ok = TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<uint32_t*>(out.pixels), ORIENTATION_BOTLEFT,
                                   1) == 1;
  TIFFClose(tiff);
  if (!ok) return false;
  // libtiff hands out premultiplied colour; our pictures hold straight alpha.
  const size_t pixels = size_t{width} * height;
  for (size_t i = 0; i < pixels; ++i) {
    BYTE* px = out.pixels + 4 * i;
    const uint32_t a = px[3];
    std::swap(px[0], px[2]);  // R, G, B, A -> B, G, R, A
    if (a != 255 && a != 0) {
      for (int c = 0; c < 3; ++c) px[c] = static_cast<BYTE>(std::min<uint32_t>(255, (px[c] * 255u + a / 2) / a));
    }
  }
  return true;
}

}  // namespace kiv::image

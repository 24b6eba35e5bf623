// JPEG through libjpeg-turbo, which converts straight to B,G,R,A (alpha 255) and from it.
#include <csetjmp>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "image_internal.h"

namespace kiv::image {
namespace {

// libjpeg reports fatal errors by calling error_exit, which must not return: we jump back to the
// call site. No object with a destructor lives between setjmp and the jump.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool truncated;
};

[[noreturn]] void ErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }

// Warnings are silent, except that running out of data marks the picture as truncated: libjpeg
// would otherwise pad it with grey and report success.
void EmitMessage(j_common_ptr info, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  if (level < 0 && err->base.msg_code == JWRN_JPEG_EOF) err->truncated = true;
}

void Silent(j_common_ptr) {}

void InstallErrors(ErrorManager& err) {
  jpeg_std_error(&err.base);
  err.base.error_exit = ErrorExit;
  err.base.emit_message = EmitMessage;
  err.base.output_message = Silent;
  err.truncated = false;
}

bool DecodeRows(jpeg_decompress_struct& info, ErrorManager& err, const BYTE* data, size_t size, KIVImage& out) {
  if (setjmp(err.jump)) return false;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  // The header's claimed size is checked before the decoder allocates anything for the pixels.
  if (!SizeAllowed(info.image_width, info.image_height)) return false;
  info.out_color_space = JCS_EXT_BGRA;
  if (!jpeg_start_decompress(&info)) return false;
  if (info.output_width != info.image_width || info.output_height != info.image_height ||
      info.output_components != 4)
    return false;
  if (!Allocate(out, static_cast<int>(info.output_width), static_cast<int>(info.output_height))) return false;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = PictureRow(out, static_cast<int>(info.output_scanline));
    if (jpeg_read_scanlines(&info, &row, 1) != 1) return false;
    if (err.truncated) return false;
  }
  jpeg_finish_decompress(&info);
  return !err.truncated;
}

bool EncodeRows(jpeg_compress_struct& info, ErrorManager& err, FILE* file, const KIVImage& image, int quality) {
  if (setjmp(err.jump)) return false;
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const int row = static_cast<int>(info.next_scanline);  // picture row; memory holds it bottom-up
    JSAMPROW line = image.pixels + static_cast<size_t>(image.height - 1 - row) * image.pitch;
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

}  // namespace

bool DecodeJpeg(const BYTE* data, size_t size, KIVImage& out) {
  jpeg_decompress_struct info{};
  ErrorManager err{};
  InstallErrors(err);
  info.err = &err.base;
  bool ok = DecodeRows(info, err, data, size, out);
  jpeg_destroy_decompress(&info);
  return ok;
}

bool EncodeJpeg(const KIVImage& image, const std::string& path, int quality) {
  FILE* file = kiv_fopen(path.c_str(), "wb");
  if (!file) return false;
  jpeg_compress_struct info{};
  ErrorManager err{};
  InstallErrors(err);
  info.err = &err.base;
  bool ok = EncodeRows(info, err, file, image, quality);
  jpeg_destroy_compress(&info);
  return std::fclose(file) == 0 && ok;
}

}  // namespace kiv::image

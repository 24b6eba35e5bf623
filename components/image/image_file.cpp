// Reading and writing picture files: path handling, format detection, and the hand-over to the codecs.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string_view>

#include "image_internal.h"

namespace kiv::image {

// Recognised on both builds, so that the Windows build names SVG as what it does not read.
bool LooksLikeSvg(const BYTE* data, size_t size) {
  size_t at = 0;
  // Steps over a UTF-8 byte order mark, which may precede the first tag.
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) at = 3;
  while (at < size && (data[at] == ' ' || data[at] == '\t' || data[at] == '\r' || data[at] == '\n')) ++at;
  if (at >= size || data[at] != '<') return false;
  // An XML document whose first kilobytes name an svg element.
  static constexpr std::string_view kRoot = "<svg";
  // The window is cut at the end of the data: with 100 bytes it ends at 100, not at 4096. The
  // whole of "<svg" has to lie inside it to be found.
  const BYTE* end = data + std::min(size, at + size_t{4096});
  return std::search(data + at, end, kRoot.begin(), kRoot.end(),
                     [](BYTE a, char b) { return static_cast<char>(a) == b; }) != end;
}

namespace {

// UTF-8 form of a UTF-16 path with '\' turned into '/'; empty when the text is empty or invalid.
std::string NarrowPath(const WCHAR* path) {
  if (!path || !path[0]) return {};
  int bytes = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
  // The count includes the terminating null, so 1 means no text and 0 means the conversion failed.
  if (bytes <= 1) return {};
  std::string narrow(static_cast<size_t>(bytes), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, path, -1, narrow.data(), bytes, nullptr, nullptr) != bytes) return {};
  // Drops the terminator that the conversion wrote: "a.png" needs 6 bytes and leaves a string of
  // length 5.
  narrow.resize(static_cast<size_t>(bytes) - 1);
  for (char& c : narrow) {
    if (c == '\\') c = '/';
  }
  return narrow;
}

// The whole file, or false when it is missing, not a regular file, empty, over kMaxFileBytes or
// cannot be read completely.
bool ReadWholeFile(const std::string& path, std::vector<BYTE>& data) {
  FILE* file = kiv_fopen(path.c_str(), "rb");
  if (!file) return false;
  struct stat info {};
  // Asks the open file rather than the path, so the checks apply to the very file that is read
  // next. The size is bounded here, before the buffer is allocated from it.
  bool ok = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
            info.st_size <= kMaxFileBytes;
  if (ok) {
    data.resize(static_cast<size_t>(info.st_size));
    ok = std::fread(data.data(), 1, data.size(), file) == data.size();
  }
  std::fclose(file);
  return ok;
}

enum class Format { kUnknown, kBmp, kPng, kJpeg, kPnm, kTiff, kGif, kWebp, kSvg, kTga };

// Goes by content alone, so a PNG named photo.jpg still reaches the PNG decoder. Each test checks
// the length before it looks at bytes, which lets short files fall through to kUnknown.
Format Sniff(const std::vector<BYTE>& data) {
  static constexpr BYTE kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M') return Format::kBmp;
  if (data.size() >= 8 && std::memcmp(data.data(), kPngSignature, 8) == 0) return Format::kPng;
  if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return Format::kJpeg;
  if (LooksLikePnm(data.data(), data.size())) return Format::kPnm;
  // TIFF (classic and BigTIFF, either byte order), GIF 87a/89a, WebP in its RIFF container.
  if (data.size() >= 4 && ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
                           (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43))))
    return Format::kTiff;
  if (data.size() >= 6 && std::memcmp(data.data(), "GIF8", 4) == 0 && (data[4] == '7' || data[4] == '9') &&
      data[5] == 'a')
    return Format::kGif;
  // Bytes 4 to 7 hold the RIFF chunk size and are not compared.
  if (data.size() >= 12 && std::memcmp(data.data(), "RIFF", 4) == 0 && std::memcmp(data.data() + 8, "WEBP", 4) == 0)
    return Format::kWebp;
  if (LooksLikeSvg(data.data(), data.size())) return Format::kSvg;
  if (LooksLikeTga(data.data(), data.size())) return Format::kTga;  // no signature: last
  return Format::kUnknown;
}

// Knows only the formats that Save can write. It expects a path from NarrowPath, where '/' is the
// only separator left.
Format FormatOfExtension(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "a.b/photo" the dot is at 1 and the slash
  // at 3, so there is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::kUnknown;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) {
    // Lowers ASCII letters only, independent of the locale, so "JPG" matches "jpg".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "bmp" || ext == "dib") return Format::kBmp;
  if (ext == "png") return Format::kPng;
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return Format::kJpeg;
  return Format::kUnknown;
}

#if !KIV_HAVE_SVG
bool DecodeSvgUnavailable(const char16_t** problem) {
  *problem = u"SVG is not read on this build";
  return false;
}
#endif

// An SVG is drawn at the size of the pixels `image` holds, where it holds any.
bool Load(KIVImage& image, const WCHAR* path) {
  // Cleared before anything can fail, so a missing file does not show the reason left by an
  // earlier load.
  image.loadProblem = nullptr;
  std::string narrow = NarrowPath(path);
  std::vector<BYTE> data;
  if (narrow.empty() || !ReadWholeFile(narrow, data)) return false;
  // Decoding goes into a separate image, so a decoder that fails halfway leaves the caller's
  // picture untouched.
  KIVImage decoded;
  bool ok = false;
  switch (Sniff(data)) {
    case Format::kBmp: ok = DecodeBmp(data.data(), data.size(), decoded); break;
    case Format::kPng: ok = DecodePng(data.data(), data.size(), decoded); break;
    case Format::kJpeg: ok = DecodeJpeg(data.data(), data.size(), decoded); break;
    case Format::kPnm: ok = DecodePnm(data.data(), data.size(), decoded); break;
    case Format::kTga: ok = DecodeTga(data.data(), data.size(), decoded); break;
    case Format::kTiff: ok = DecodeTiff(data.data(), data.size(), decoded); break;
    case Format::kGif: ok = DecodeGif(data.data(), data.size(), decoded); break;
    case Format::kWebp: ok = DecodeWebp(data.data(), data.size(), decoded); break;
#if KIV_HAVE_SVG
    case Format::kSvg:
      // The target size is read from the caller's image, as decoded is still empty; 0 by 0 tells
      // the decoder that no size is asked for.
      ok = DecodeSvg(data.data(), data.size(), image.pixels ? image.width : 0, image.pixels ? image.height : 0,
                     decoded, &image.loadProblem);
      break;
#else
    case Format::kSvg: ok = DecodeSvgUnavailable(&image.loadProblem); break;
#endif
    case Format::kUnknown: break;
  }
  if (!ok || !decoded.pixels) return false;
  // Replaces pixels, sizes and header but keeps the loadProblem that the SVG decoder may have set
  // on image.
  TakePixels(image, decoded);
  return true;
}

bool Save(const KIVImage& image, const WCHAR* path, int format, int quality) {
  std::string narrow = NarrowPath(path);
  if (narrow.empty() || !image.pixels) return false;
  Format chosen = Format::kUnknown;
  switch (format) {
    // An extension that is not recognised gives kUnknown, which ends in the final return false
    // with no encoder called.
    case kImageFileByExtension: chosen = FormatOfExtension(narrow); break;
    case kImageFileBmp: chosen = Format::kBmp; break;
    case kImageFilePng: chosen = Format::kPng; break;
    case kImageFileJpeg: chosen = Format::kJpeg; break;
    default: return false;
  }
  // Quality 0 stands for the default of 90. BMP and PNG ignore the value altogether.
  if (chosen == Format::kJpeg && quality == 0) quality = 90;
  switch (chosen) {
    case Format::kBmp: return EncodeBmp(image, narrow);
    case Format::kPng: return EncodePng(image, narrow);
    // Values outside 1 to 100, such as -1 or 101, are refused before the encoder is called.
    case Format::kJpeg: return quality >= 1 && quality <= 100 && EncodeJpeg(image, narrow, quality);
    default: break;
  }
  return false;
}

}  // namespace
}  // namespace kiv::image

KIV_API BOOL LoadImageFile(HIMAGE image, const WCHAR* path) {
  if (!image) return FALSE;
  try {
    return kiv::image::Load(*image, path) ? TRUE : FALSE;
  } catch (...) {  // std::bad_alloc from the file buffer
    return FALSE;
  }
}

// Gives the reason from the latest LoadImageFile on this handle, or null where none was recorded;
// many failures, such as an unreadable path, record none.
KIV_API const WCHAR* GetImageLoadProblem(HIMAGE image) {
  return image ? image->loadProblem : nullptr;
}

KIV_API BOOL SaveImageFile(HIMAGE image, const WCHAR* path, int format, int quality) {
  if (!image) return FALSE;
  // Building the narrow path can throw for lack of memory; the caller gets FALSE instead of an
  // exception.
  try {
    return kiv::image::Save(*image, path, format, quality) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

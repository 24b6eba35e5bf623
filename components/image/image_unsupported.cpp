// The readers of formats whose libraries this build does not have (the Windows build: libtiff,
// giflib and libwebp are not among its dependencies yet). The format is still recognised by its
// signature, so such a file is not mistaken for another format; loading it fails like a file
// that cannot be decoded.
#include "image_internal.h"

namespace kiv::image {

bool DecodeTiff(const BYTE*, size_t, KIVImage&) { return false; }
bool DecodeGif(const BYTE*, size_t, KIVImage&) { return false; }
bool DecodeWebp(const BYTE*, size_t, KIVImage&) { return false; }

}  // namespace kiv::image

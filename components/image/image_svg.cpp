// SVG through librsvg and cairo, rasterised on the calling thread.
//
// librsvg renders a few filters (Gaussian blur, in feGaussianBlur and in the CSS blur() and
// drop-shadow() functions, and the two lighting filters) on a pool of worker threads that it starts
// on first use and keeps for the life of the process. The image library starts no thread, so files
// that use them are refused before librsvg sees them. The check reads the file's text; an internal
// entity could spell such an element where the text shows none, so entity declarations are
// refused too.
//
// The file is loaded from memory with no base file: librsvg then resolves no reference to another
// file or URL (images, style sheets, xlink:href outside the document), so nothing else is read.
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

#include "image_internal.h"

namespace kiv::image {
namespace {

// The first feature whose renderer starts threads, or null.
const char16_t* ThreadStartingFeature(const BYTE* data, size_t size) {
  struct Feature {
    std::string_view text;  // lower case; matched ignoring ASCII case
    const char16_t* problem;
  };
  static constexpr Feature kFeatures[] = {
      {"fegaussianblur", u"SVG filter feGaussianBlur is not supported (its renderer starts threads)"},
      {"fediffuselighting", u"SVG filter feDiffuseLighting is not supported (its renderer starts threads)"},
      {"fespecularlighting", u"SVG filter feSpecularLighting is not supported (its renderer starts threads)"},
      {"blur(", u"SVG filter function blur() is not supported (its renderer starts threads)"},
      {"drop-shadow(", u"SVG filter function drop-shadow() is not supported (its renderer starts threads)"},
      {"<!entity", u"SVG with entity declarations is not supported (they could hide a filter that starts threads)"},
  };
  auto lower = [](BYTE c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); };
  for (const Feature& feature : kFeatures) {
    const auto found = std::search(data, data + size, feature.text.begin(), feature.text.end(),
                                   [&](BYTE a, char b) { return lower(a) == b; });
    if (found != data + size) return feature.problem;
  }
  return nullptr;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};

// The document's own size in pixels: its width and height, else its viewBox; false without either.
bool OwnSize(RsvgHandle* handle, double& width, double& height) {
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) return true;
  gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
  RsvgLength w{}, h{};
  RsvgRectangle viewBox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &w, &hasHeight, &h, &hasViewBox, &viewBox);
  if (!hasViewBox) return false;
  width = viewBox.width;
  height = viewBox.height;
  return true;
}

}  // namespace

bool DecodeSvg(const BYTE* data, size_t size, int width, int height, KIVImage& out, const char16_t** problem) {
  if (const char16_t* feature = ThreadStartingFeature(data, size)) {
    *problem = feature;
    return false;
  }
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, GObjectUnref> handle(rsvg_handle_new_from_data(data, size, &error));
  if (error) g_error_free(error);
  if (!handle) return false;
  double ownWidth = 0, ownHeight = 0;
  if (!OwnSize(handle.get(), ownWidth, ownHeight) || !std::isfinite(ownWidth) || !std::isfinite(ownHeight) ||
      ownWidth <= 0 || ownHeight <= 0)
    return false;
  // The document's own size passes the caps like any other format's, even where it is drawn smaller.
  const double roundedWidth = std::max(1.0, std::round(ownWidth)), roundedHeight = std::max(1.0, std::round(ownHeight));
  if (roundedWidth > kMaxDimension || roundedHeight > kMaxDimension ||
      !SizeAllowed(static_cast<int64_t>(roundedWidth), static_cast<int64_t>(roundedHeight))) {
    *problem = u"SVG size over the picture size cap";
    return false;
  }
  if (width <= 0 || height <= 0 || !SizeAllowed(width, height)) {
    width = static_cast<int>(roundedWidth);
    height = static_cast<int>(roundedHeight);
  }
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
  {
    std::unique_ptr<cairo_t, ContextDestroy> context(cairo_create(surface.get()));
    // Drawn stretched to the whole picture, as a picture of its own size would be scaled.
    cairo_scale(context.get(), width / ownWidth, height / ownHeight);
    const RsvgRectangle viewport{0, 0, ownWidth, ownHeight};
    const gboolean drawn = rsvg_handle_render_document(handle.get(), context.get(), &viewport, &error);
    if (error) g_error_free(error);
    if (!drawn || cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) return false;
  }
  cairo_surface_flush(surface.get());
  if (!Allocate(out, width, height)) return false;
  // Cairo's pixels are premultiplied BGRA in native order, top row first: the premultiplied colour
  // is the picture laid over black, which is what every pixel becomes (alpha 255).
  const BYTE* source = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    const auto* from = reinterpret_cast<const uint32_t*>(source + static_cast<size_t>(y) * stride);
    BYTE* to = PictureRow(out, y);
    for (int x = 0; x < width; ++x) {
      const uint32_t pixel = from[x];
      to[4 * x + 0] = static_cast<BYTE>(pixel);
      to[4 * x + 1] = static_cast<BYTE>(pixel >> 8);
      to[4 * x + 2] = static_cast<BYTE>(pixel >> 16);
      to[4 * x + 3] = 255;
    }
  }
  return true;
}

}  // namespace kiv::image

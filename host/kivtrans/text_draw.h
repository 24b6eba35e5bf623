// Labels on pictures, drawn with FreeType from a DejaVu font of the system.
#pragma once

#include <string>

#include "kiv/imageproc.h"

namespace kivtrans {

class TextDrawer {
 public:
  explicit TextDrawer(int pixelSize);
  ~TextDrawer();
  TextDrawer(const TextDrawer&) = delete;
  TextDrawer& operator=(const TextDrawer&) = delete;
  bool Ready() const { return m_face != nullptr; }
  // Draws UTF-8 `text` with its baseline at (x, y), counted from the picture's top-left corner,
  // clipped to the picture and to `maxWidth` pixels; answers the width drawn.
  int Draw(HIMAGE image, int x, int y, const std::string& text, uint32_t rgb, int maxWidth);

 private:
  void* m_library = nullptr;
  void* m_face = nullptr;
};

}  // namespace kivtrans

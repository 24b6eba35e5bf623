/*
 * Draws a line of UTF-8 text into a 32-bit picture, blending each glyph's coverage over the pixels
 * already there. The constructor takes the first listed font that opens; without one the object
 * stays usable, and Draw does nothing and answers 0. FreeType's handles live as long as the
 * object, and the face is released before the library it belongs to.
 */
#include "text_draw.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>

#include "util.h"

namespace kivtrans {

namespace {

const char* const kFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
};

// Next code point of UTF-8 text (U+FFFD for a broken sequence).
char32_t NextCodePoint(const std::string& s, size_t* i) {
  unsigned char c = static_cast<unsigned char>(s[(*i)++]);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  char32_t cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
  if (c >= 0x80 && extra == 0) return 0xFFFD;
  // A byte that does not continue the sequence is left unread, to start the next character. E2 82
  // AC gives 2, then 0x82, then 0x20AC.
  for (int k = 0; k < extra; ++k) {
    if (*i >= s.size() || (static_cast<unsigned char>(s[*i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (static_cast<unsigned char>(s[(*i)++]) & 0x3F);
  }
  return cp;
}

}  // namespace

TextDrawer::TextDrawer(int pixelSize) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return;
  m_library = library;
  for (const char* path : kFonts) {
    FT_Face face = nullptr;
    if (IsFile(path) && FT_New_Face(library, path, 0, &face) == 0) {
      FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
      m_face = face;
      return;
    }
  }
  std::fprintf(stderr, "kivtrans: note: no DejaVu font found (fonts-dejavu-core); the sheet carries no names\n");
}

TextDrawer::~TextDrawer() {
  if (m_face) FT_Done_Face(static_cast<FT_Face>(m_face));
  if (m_library) FT_Done_FreeType(static_cast<FT_Library>(m_library));
}

int TextDrawer::Draw(HIMAGE image, int x, int y, const std::string& text, uint32_t rgb, int maxWidth) {
  if (!m_face) return 0;
  auto face = static_cast<FT_Face>(m_face);
  const int w = GetImageWidth(image), h = GetImageHeight(image), pitch = GetImagePitch(image);
  BYTE* bits = GetImageBits(image);
  const int right = std::min(w, x + maxWidth);
  int pen = x;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = NextCodePoint(text, &i);
    if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot glyph = face->glyph;
    const FT_Bitmap& bm = glyph->bitmap;
    // Advances are in 1/64 pixel, so 640 means 10 pixels. A glyph whose advance would pass the
    // right limit ends the text instead of being cut.
    if (pen + static_cast<int>(glyph->advance.x >> 6) > right) break;
    for (unsigned row = 0; row < bm.rows; ++row) {
      int py = y - glyph->bitmap_top + static_cast<int>(row);
      if (py < 0 || py >= h) continue;
      // Rows are stored bottom first: in a picture 100 high, row 11 from the top is stored row 88.
      BYTE* line = bits + static_cast<ptrdiff_t>(h - 1 - py) * pitch;
      for (unsigned col = 0; col < bm.width; ++col) {
        int px = pen + glyph->bitmap_left + static_cast<int>(col);
        if (px < 0 || px >= right) continue;
        int a = bm.buffer[row * static_cast<unsigned>(bm.pitch) + col];
        BYTE* p = line + 4 * px;
        const int c[3] = {static_cast<int>(rgb & 0xFF), static_cast<int>(rgb >> 8 & 0xFF), static_cast<int>(rgb >> 16 & 0xFF)};
        // Weighted by coverage, with 127 added to round to nearest: 200 over 100 at coverage 128
        // gives 38427 / 255 = 150.
        for (int k = 0; k < 3; ++k) p[k] = static_cast<BYTE>((p[k] * (255 - a) + c[k] * a + 127) / 255);
        p[3] = 255;
      }
    }
    pen += static_cast<int>(glyph->advance.x >> 6);
  }
  return pen - x;
}

}  // namespace kivtrans

// The bitmap decoder on files assembled byte by byte here: colour tables, 5-5-5, bit fields with
// every kind of mask, the fourth byte of 32-bit pixels, run-length codes, and the files it refuses.
// Expected pixels are written out as 0xAARRGGBB words, worked out by hand from the rules in the
// comments. These tests run on both builds.
#include "image_test_util.h"

namespace imagetest {
namespace {

using Bytes = std::vector<uint8_t>;

void Add16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Add32(Bytes& b, uint32_t v) {
  Add16(b, v & 0xFFFF);
  Add16(b, v >> 16);
}

// The header of a hand-made bitmap. Masks are stored from byte 40 of the info header on: inside
// headers of 52 bytes and more, behind a 40-byte one. The colour table comes next, then `gap`
// bytes, then the pixels.
struct Header {
  uint32_t infoSize = 40;  // 12: OS/2 core header
  int32_t width = 1;
  int32_t height = 1;  // negative: top row first
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t colours = 0;  // the header's colour count
  std::vector<uint32_t> masks;
  Bytes table;
  size_t gap = 0;
};

Header Sized(int32_t width, int32_t height, uint16_t bits, uint32_t infoSize = 40) {
  Header h;
  h.infoSize = infoSize;
  h.width = width;
  h.height = height;
  h.bits = bits;
  return h;
}

constexpr uint32_t kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

Bytes BitmapFile(const Header& h, const Bytes& pixels) {
  Bytes info;
  Add32(info, h.infoSize);
  if (h.infoSize == 12) {
    Add16(info, static_cast<uint32_t>(h.width));
    Add16(info, static_cast<uint32_t>(h.height));
    Add16(info, 1);
    Add16(info, h.bits);
  } else {
    Add32(info, static_cast<uint32_t>(h.width));
    Add32(info, static_cast<uint32_t>(h.height));
    Add16(info, 1);
    Add16(info, h.bits);
    Add32(info, h.compression);
    for (uint32_t v : {0u, 2835u, 2835u, h.colours, 0u}) Add32(info, v);
    for (uint32_t m : h.masks) Add32(info, m);
    if (info.size() < h.infoSize) info.resize(h.infoSize, 0);
  }
  const size_t offset = 14 + info.size() + h.table.size() + h.gap;
  Bytes file = {'B', 'M'};
  Add32(file, static_cast<uint32_t>(offset + pixels.size()));
  Add32(file, 0);
  Add32(file, static_cast<uint32_t>(offset));
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), h.table.begin(), h.table.end());
  file.resize(offset, 0);
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

// Colour table entries B, G, R (and a fourth byte) of 0x00RRGGBB words.
Bytes Table(const std::vector<uint32_t>& colours, int entryBytes = 4) {
  Bytes b;
  for (uint32_t c : colours) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c >> 16));
    if (entryBytes == 4) b.push_back(0);
  }
  return b;
}

// Stored rows (bottom row first unless `topDown`) of a picture given top row first, each row's
// values packed at `bits` bits (most significant first below 8 bits, little-endian above),
// padded to 4 bytes.
Bytes Rows(const std::vector<std::vector<uint32_t>>& picture, int bits, bool topDown = false) {
  Bytes out;
  for (size_t i = 0; i < picture.size(); ++i) {
    const auto& row = picture[topDown ? i : picture.size() - 1 - i];
    Bytes stored;
    if (bits < 8) {
      stored.assign((row.size() * bits + 7) / 8, 0);
      for (size_t x = 0; x < row.size(); ++x)
        stored[x * bits / 8] |= static_cast<uint8_t>(row[x] << (8 - bits - x * bits % 8));
    } else {
      for (uint32_t v : row)
        for (int byte = 0; byte < bits / 8; ++byte) stored.push_back(static_cast<uint8_t>(v >> (8 * byte)));
    }
    stored.resize((stored.size() + 3) / 4 * 4, 0);
    out.insert(out.end(), stored.begin(), stored.end());
  }
  return out;
}

// Loads the bytes as a file: the picture's pixels as 0xAARRGGBB words, top row first, or
// nothing when the load fails.
std::vector<std::vector<uint32_t>> Decode(const Bytes& file) {
  TempDir dir;
  WriteBytes(dir.file("in.bmp"), file);
  Image image;
  if (!Load(image, dir.file("in.bmp"))) return {};
  std::vector<std::vector<uint32_t>> picture(static_cast<size_t>(GetImageHeight(image)));
  for (int y = 0; y < GetImageHeight(image); ++y)
    for (int x = 0; x < GetImageWidth(image); ++x) {
      const uint8_t* p = PixelAt(image, x, y);
      picture[y].push_back(p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24);
    }
  return picture;
}

using Picture32 = std::vector<std::vector<uint32_t>>;

constexpr uint32_t kBlack = 0xFF000000;  // an index past the colour table
constexpr uint32_t kSkipped = 0;         // a pixel the run-length codes leave out

// Indexes of a 5 x 2 picture and what they show with a 3-entry table {A, B, C}.
constexpr uint32_t kA = 0x102030, kB = 0x405060, kC = 0x708090;

TEST(BmpDecoder, PaletteDepthsIndexTheirTableAndShowBlackPastIt) {
  const struct {
    const char* name;
    uint16_t bits;
    uint32_t infoSize;
    uint32_t colours;  // in the header; 0: the table is as long as the room before the pixels
    bool topDown;
    size_t gap;
  } cases[] = {
      {"1 bit", 1, 40, 2, false, 0},
      {"4 bits", 4, 40, 3, false, 0},
      {"8 bits", 8, 40, 3, false, 0},
      {"8 bits, top-down", 8, 40, 3, true, 0},
      {"4 bits, top-down", 4, 124, 3, true, 0},
      {"1 bit, OS/2 table of 3-byte entries", 1, 12, 0, false, 0},
      {"4 bits, OS/2 table shorter than 16 entries", 4, 12, 0, false, 0},
      {"8 bits, colour count 0 and a short table", 8, 40, 0, false, 0},
      {"8 bits, bytes between table and pixels", 8, 40, 3, false, 6},
      {"1 bit, bytes between table and pixels", 1, 108, 2, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool oneBit = c.bits == 1;
    Header h = Sized(5, c.topDown ? -2 : 2, c.bits, c.infoSize);
    h.colours = c.colours;
    h.table =
        Table(oneBit ? std::vector<uint32_t>{kA, kB} : std::vector<uint32_t>{kA, kB, kC}, c.infoSize == 12 ? 3 : 4);
    h.gap = c.gap;
    const Picture32 indexes =
        oneBit ? Picture32{{0, 1, 1, 0, 1}, {1, 0, 0, 1, 1}} : Picture32{{0, 1, 2, 3, 0}, {2, 3, 1, 0, 2}};
    const uint32_t shown[4] = {0xFF000000 | kA, 0xFF000000 | kB, 0xFF000000 | kC, kBlack};
    Picture32 expected = indexes;
    for (auto& row : expected)
      for (uint32_t& v : row) v = shown[v];
    EXPECT_EQ(Decode(BitmapFile(h, Rows(indexes, c.bits, c.topDown))), expected);
  }
}

TEST(BmpDecoder, TrueColourRowsKeepTheirOrder) {
  // 24 bits: B, G, R bytes, alpha 255; the pixels start at the header's offset.
  const Picture32 picture = {{0x112233, 0x445566, 0x778899}, {0xAABBCC, 0xDDEEFF, 0x010203}};
  Picture32 opaque = picture;
  for (auto& row : opaque)
    for (uint32_t& v : row) v |= 0xFF000000;
  for (uint32_t infoSize : {12u, 40u, 124u})
    for (bool topDown : {false, true})
      for (size_t gap : {size_t{0}, size_t{3}}) {
        if (infoSize == 12 && topDown) continue;
        SCOPED_TRACE(testing::Message() << infoSize << (topDown ? " top-down" : "") << " gap " << gap);
        Header h = Sized(3, topDown ? -2 : 2, 24, infoSize);
        h.gap = gap;
        EXPECT_EQ(Decode(BitmapFile(h, Rows(picture, 24, topDown))), opaque);
      }
}

TEST(BmpDecoder, SixteenBitsWithoutMasksAre555) {
  // Each 5-bit colour c becomes (c << 3) | (c >> 2); the top bit is not alpha.
  const Picture32 stored = {{0x7FFF, 0xFFFF, 0x8000, 0x0421}, {0x7C00, 0x03E0, 0x001F, 0x4210}};
  const Picture32 expected = {{0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFF080808},
                              {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF848484}};
  for (uint32_t infoSize : {12u, 40u}) {
    SCOPED_TRACE(infoSize);
    EXPECT_EQ(Decode(BitmapFile(Sized(4, 2, 16, infoSize), Rows(stored, 16))), expected);
  }
}

TEST(BmpDecoder, BitFieldsWidenEachColourToEightBits) {
  // v = (pixel & mask) >> lowest bit of the mask. A field of n <= 8 bits gives (v << (8 - n)) |
  // (v >> (2n - 8)) with the shift count taken modulo 32, so fields of 4 to 8 bits repeat their
  // top bits below and narrower ones are only shifted up (1 bit: 0 or 128; 3 bits of 7: 224);
  // wider fields keep their top 8 bits. Alpha counts at 32 bits only, from a header with an alpha
  // mask or the alpha bit-fields compression; without it pixels are opaque. A missing colour mask
  // makes the masks 5-5-5 at 16 bits and B, G, R, A bytes at 32.
  const struct {
    const char* name;
    uint16_t bits;
    uint32_t infoSize;
    uint32_t compression;
    std::vector<uint32_t> masks;
    uint32_t pixel;
    uint32_t expected;
  } cases[] = {
      {"5-6-5 green 1", 16, 40, kBitFields, {0xF800, 0x07E0, 0x001F}, 0x0020, 0xFF000400},
      {"5-6-5 halves", 16, 40, kBitFields, {0xF800, 0x07E0, 0x001F}, 0x8410, 0xFF848284},
      {"5-6-5 white", 16, 52, kBitFields, {0xF800, 0x07E0, 0x001F}, 0xFFFF, 0xFFFFFFFF},
      {"4-4-4-4 at 16 bits: alpha not used", 16, 56, kBitFields, {0x0F00, 0x00F0, 0x000F, 0xF000}, 0x08F4, 0xFF88FF44},
      {"alpha bit fields at 16 bits: alpha not used",
       16,
       40,
       kAlphaBitFields,
       {0x0F00, 0x00F0, 0x000F, 0xF000},
       0x08F4,
       0xFF88FF44},
      {"1-bit fields", 32, 56, kBitFields, {0x80000000, 0x1, 0x10000, 0x100}, 0x80010101, 0x80808080},
      {"3-bit fields and a 2-bit alpha", 32, 108, kBitFields, {0xE0000000, 0x7, 0x1C00, 0x18}, 0xE0001C1F, 0xC0E0E0E0},
      {"10-10-10-2", 32, 124, kBitFields, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, 0x7FF800FF, 0x40FF803F},
      {"16-bit field at 32 bits", 32, 40, kBitFields, {0xFFFF0000, 0xFF00, 0xFF}, 0xABCD1234, 0xFFAB1234},
      // Red 2 bits, not contiguous: v = 0x80000000, (v << 6) | (v >> (-4 mod 32)) = 0 | 8.
      {"scattered mask", 32, 40, kBitFields, {0x80000001, 0xFF00, 0xFF}, 0x80001234, 0xFF081234},
      {"masks in reverse order", 32, 52, kBitFields, {0xFF, 0xFF00, 0xFF0000}, 0x00123456, 0xFF563412},
      {"no alpha mask: opaque", 32, 40, kBitFields, {0xFF0000, 0xFF00, 0xFF}, 0x80123456, 0xFF123456},
      {"alpha bit fields behind a 40-byte header",
       32,
       40,
       kAlphaBitFields,
       {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
       0x80123456,
       0x80123456},
      {"missing mask at 32 bits", 32, 40, kBitFields, {0, 0xFF00, 0xFF}, 0x11223344, 0x11223344},
      {"missing masks at 16 bits", 16, 40, kBitFields, {0, 0, 0}, 0x83E0, 0xFF00FF00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's pixel, then a zero pixel: transparent where alpha counts, else opaque black.
    Header h = Sized(2, 1, c.bits, c.infoSize);
    h.compression = c.compression;
    h.masks = c.masks;
    const bool alpha = c.bits == 32 && (c.infoSize >= 56 || c.compression == kAlphaBitFields || c.masks[0] == 0);
    EXPECT_EQ(Decode(BitmapFile(h, Rows({{c.pixel, 0}}, c.bits))), (Picture32{{c.expected, alpha ? 0u : kBlack}}));
  }
}

TEST(BmpDecoder, BitFieldPixelsStartAtTheirOffset) {
  const Picture32 stored = {{0x00112233, 0x00445566}};
  for (uint32_t infoSize : {40u, 124u}) {
    SCOPED_TRACE(infoSize);
    Header h = Sized(2, 1, 32, infoSize);
    h.compression = kBitFields;
    h.masks = {0xFF0000, 0xFF00, 0xFF};
    h.gap = 4;
    EXPECT_EQ(Decode(BitmapFile(h, Rows(stored, 32))), (Picture32{{0xFF112233, 0xFF445566}}));
  }
}

TEST(BmpDecoder, FourthByteOfPlain32BitPixelsIsAlphaUnlessZeroEverywhere) {
  const Picture32 some = {{0x00112233, 0x80445566}, {0x00778899, 0x00AABBCC}};
  const Picture32 none = {{0x00112233, 0x00445566}, {0x00778899, 0x00AABBCC}};
  const Picture32 opaque = {{0xFF112233, 0xFF445566}, {0xFF778899, 0xFFAABBCC}};
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    for (uint32_t infoSize : {40u, 124u}) {
      const Header h = Sized(2, topDown ? -2 : 2, 32, infoSize);
      EXPECT_EQ(Decode(BitmapFile(h, Rows(some, 32, topDown))), some);
      EXPECT_EQ(Decode(BitmapFile(h, Rows(none, 32, topDown))), opaque);
    }
  }
}

// RLE8 and RLE4: a run of `count` pixels of one index (RLE4: two indexes taking turns); escapes
// 0 0 (end of line), 0 1 (end of bitmap), 0 2 dx dy (move right and up) and 0 n (n indexes as
// they are, padded to 16 bits). Rows count from the bottom; pixels past the right edge are
// dropped and pixels the codes skip are transparent black.
TEST(BmpDecoder, RunLengthCodes) {
  const uint32_t a = 0xFF000000 | kA, b = 0xFF000000 | kB, c = 0xFF000000 | kC;
  const struct {
    const char* name;
    uint16_t bits;
    uint32_t compression;
    int width, height;
    Bytes codes;
    Picture32 expected;  // top row first
  } cases[] = {
      {"RLE8",
       8,
       kRle8,
       6,
       4,
       {3, 1,              // bottom row: B B B
        0, 3, 2, 0, 5, 0,  // absolute C A and index 5 (past the table), padded
        0, 0,              // end of line
        0, 2, 2, 1,        // two right and one up: row 1 is skipped, and the start of row 2
        8, 2,              // C up to the edge, the rest dropped
        0, 0,              // end of line
        2, 1,              // top row: B B, then
        0, 1},             // end of bitmap: the rest of the top row is skipped
       {{b, b, kSkipped, kSkipped, kSkipped, kSkipped},
        {kSkipped, kSkipped, c, c, c, c},
        {kSkipped, kSkipped, kSkipped, kSkipped, kSkipped, kSkipped},
        {b, b, b, c, a, kBlack}}},
      {"RLE4",
       4,
       kRle4,
       7,
       3,
       {7, 0x12,                       // bottom row: B C B C B C B
        0, 0,                          // end of line
        0, 3, 0x20, 0x10,              // absolute C A B (two bytes, no padding)
        0, 2, 1, 0,                    // one right: the fourth pixel is skipped
        1, 0x30,                       // index 3, past the table
        2, 0x22,                       // C C
        0, 0,                          // end of line
        0, 5, 0x21, 0x02, 0x10, 0x00,  // top row: absolute C B A C B (three bytes, padded)
        2, 0x01,                       // A B
        0, 1},                         // end of bitmap
       {{c, b, a, c, b, a, b}, {c, a, b, kSkipped, kBlack, c, c}, {b, c, b, c, b, c, b}}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Header h = Sized(t.width, t.height, t.bits);
    h.compression = t.compression;
    h.colours = 3;
    h.table = Table({kA, kB, kC});
    EXPECT_EQ(Decode(BitmapFile(h, t.codes)), t.expected);
    // The same codes behind a gap: they start at the header's offset.
    h.gap = 4;
    EXPECT_EQ(Decode(BitmapFile(h, t.codes)), t.expected);
  }
}

TEST(BmpDecoder, RefusesUnknownFormsAndShortData) {
  const Bytes rows24 = Rows({{0x112233, 0x445566}}, 24);
  const Bytes rows32 = Rows({{0x112233, 0x445566}}, 32);
  const Header plain = Sized(2, 1, 24);
  auto with = [](Header h, auto change) {
    change(h);
    return h;
  };
  Bytes shortRows = rows24;
  shortRows.pop_back();
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"header of 16 bytes", BitmapFile(with(plain, [](Header& h) { h.infoSize = 16; }), rows24)},
      {"header of 44 bytes", BitmapFile(with(plain, [](Header& h) { h.infoSize = 44; }), rows24)},
      {"header of 100 bytes", BitmapFile(with(plain, [](Header& h) { h.infoSize = 100; }), rows24)},
      {"pixels one byte short", BitmapFile(plain, shortRows)},
      {"2 bits per pixel", BitmapFile(with(plain, [](Header& h) { h.bits = 2; }), rows24)},
      {"24-bit bit fields", BitmapFile(with(plain,
                                            [](Header& h) {
                                              h.compression = kBitFields;
                                              h.masks = {1, 2, 4};
                                            }),
                                       rows24)},
      // True-colour files may name a colour table; at 32 bits more than one entry is refused.
      {"32 bits with two colours", BitmapFile(with(plain,
                                                   [](Header& h) {
                                                     h.bits = 32;
                                                     h.colours = 2;
                                                     h.table = Table({kA, kB});
                                                   }),
                                              rows32)},
      // The pixels follow the masks; here the offset leaves no room for them and the rows run out.
      {"bit fields without masks", BitmapFile(with(plain,
                                                   [](Header& h) {
                                                     h.bits = 32;
                                                     h.compression = kBitFields;
                                                   }),
                                              rows32)},
      {"top-down RLE8", BitmapFile(with(plain,
                                        [](Header& h) {
                                          h.bits = 8;
                                          h.height = -1;
                                          h.compression = kRle8;
                                          h.table = Table({kA});
                                        }),
                                   {2, 0, 0, 1})},
      {"RLE8 codes that end before the bitmap", BitmapFile(with(plain,
                                                                [](Header& h) {
                                                                  h.bits = 8;
                                                                  h.height = 2;
                                                                  h.compression = kRle8;
                                                                  h.table = Table({kA});
                                                                }),
                                                           {2, 0, 0, 0, 2, 0})},
      {"RLE4 absolute run cut off", BitmapFile(with(plain,
                                                    [](Header& h) {
                                                      h.bits = 4;
                                                      h.compression = kRle4;
                                                      h.table = Table({kA});
                                                    }),
                                               {0, 8, 0x11})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Decode(c.file).empty());
  }
  // The unchanged forms load (the table's refusals come from the change alone).
  EXPECT_FALSE(Decode(BitmapFile(plain, rows24)).empty());
  EXPECT_FALSE(Decode(BitmapFile(with(plain,
                                      [](Header& h) {
                                        h.bits = 32;
                                        h.colours = 1;
                                        h.table = Table({kA});
                                      }),
                                 rows32))
                   .empty());
}

}  // namespace
}  // namespace imagetest

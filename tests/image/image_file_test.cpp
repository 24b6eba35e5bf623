// LoadImageFile and SaveImageFile on files written by real encoders: every bitmap variant, PNG with
// alpha, JPEG, round trips, orientation, and files that are broken or claim too much. The Windows
// build reads the encoders' files made at build time (EncodedFiles) and compares them alike.
#include <zlib.h>

#include <random>

#include "image_test_util.h"

namespace imagetest {
namespace {

// Reads four bytes, lowest first, as bitmap headers store them. The top byte is widened to
// uint32_t before its shift, because a byte of 0x80 or more shifted by 24 would not fit an int.
// There is no range check: at + 3 must lie inside the vector.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
// Overwrites four bytes in place, lowest first, and does not grow the vector, so at + 3 must
// already exist.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The same for PNG fields, highest byte first: 16385 is stored as 00 00 40 01.
void PutBig32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Turns a bottom-up bitmap file of the vertically mirrored picture into a top-down file of the
// picture itself: only the sign of the height changes, the rows stay where the encoder put them.
std::vector<uint8_t> TopDown(std::vector<uint8_t> b) {
  // The height sits 8 bytes into the info header, which follows the 14-byte file header. A height
  // of 23 becomes -23, stored as E9 FF FF FF. This holds for the 40-byte header; a core header
  // keeps a 16-bit height elsewhere.
  Put32(b, 22, static_cast<uint32_t>(-static_cast<int32_t>(Get32(b, 22))));
  return b;
}

// One encoder run and what it must yield. The bit count and compression are compared with the
// file's own header, so an encoder that picks another format fails the test instead of passing for
// the wrong variant.
struct BmpVariant {
  const char* name;
  int colours;  // 0: gradient picture, else a picture of that many colours
  Encoders encoder;
  const char* arguments;  // {in} and {out} stand for the files
  int bits;               // bit count the encoder must have written
  uint32_t compression;
  // The test negates the height after encoding, so the arguments of such an entry need -flip to
  // store the rows top first.
  bool topDown;
  // Largest difference handed to Near. The 16-bit variants need 8, since neighbouring 5-bit levels
  // lie 255 / 31, or about 8, apart.
  int tolerance;
};

// Palette pictures have no more colours than the bit depth can index (2, 16 or 64), so those
// entries can demand an exact match.
const BmpVariant kBmpVariants[] = {
    {"1-bit palette", 2, kImageMagick, "{in} -type bilevel BMP3:{out}", 1, 0, false, 0},
    {"4-bit palette", 16, kImageMagick, "{in} -type palette BMP3:{out}", 4, 0, false, 0},
    {"8-bit palette", 64, kImageMagick, "{in} -type palette -compress none BMP3:{out}", 8, 0, false, 0},
    {"8-bit RLE", 64, kImageMagick, "{in} -type palette -compress RLE BMP3:{out}", 8, 1, false, 0},
    {"16-bit 5-5-5", 0, kFfmpeg, "-i {in} -sws_flags neighbor+full_chroma_int+full_chroma_inp+accurate_rnd -pix_fmt rgb555le {out}", 16, 0, false, 8},
    {"16-bit 5-6-5 bit fields", 0, kImageMagick, "{in} -define bmp:subtype=RGB565 BMP:{out}", 16, 3, false, 8},
    {"24-bit", 0, kImageMagick, "{in} -type truecolor BMP3:{out}", 24, 0, false, 0},
    {"32-bit", 0, kFfmpeg, "-i {in} -pix_fmt bgra {out}", 32, 0, false, 0},
    {"24-bit top-down", 0, kImageMagick, "{in} -flip -type truecolor BMP3:{out}", 24, 0, true, 0},
    {"8-bit top-down", 64, kImageMagick, "{in} -flip -type palette -compress none BMP3:{out}", 8, 0, true, 0},
    {"8-bit OS/2 core header", 64, kImageMagick, "{in} -type palette BMP2:{out}", 8, 0, false, 0},
};

TEST(LoadImageFile, DecodesEveryBitmapVariantUprightAsOpaqueBgra) {
  SKIP_WITHOUT_ENCODERS(kImageMagick | kFfmpeg);
  EncodedFiles files;
  // The loop variable has to be a reference: the file names come from its position in the table,
  // and a copy's address would give no valid index.
  for (const BmpVariant& v : kBmpVariants) {
    SCOPED_TRACE(v.name);
    Picture expected = v.colours ? PalettePicture(37, 23, v.colours) : GradientPicture(37, 23);
    const std::string n = std::to_string(&v - kBmpVariants), pam = n + ".pam", bmp = n + ".bmp";
    ASSERT_ENCODED(files.Give(pam, expected, false));
    ASSERT_ENCODED(files.Make(v.encoder, v.arguments, pam, bmp));
    std::vector<uint8_t> file = ReadBytes(files.file(bmp));
    // The header size at offset 14 tells the two layouts apart. With 12 the bit count lies at 14 +
    // 10 = 24, otherwise at 14 + 14 = 28. Its low byte is enough to compare, as the depths go up
    // to 32.
    const bool core = Get32(file, 14) == 12;  // 16-bit sizes, no compression field
    ASSERT_EQ(file[core ? 24 : 28], v.bits) << "encoder wrote another variant";
    if (!core) {
      ASSERT_EQ(Get32(file, 30), v.compression);
    }
    std::string path = files.file(bmp);
    // The assignment inside the call also redirects the load below to the rewritten file; the
    // encoder's own file stays as it is.
    if (v.topDown) WriteBytes(path = files.scratch("top-down.bmp"), TopDown(file));
    Image image;
    ASSERT_TRUE(Load(image, path));
    EXPECT_EQ(GetImageBitCount(image), 32);
    EXPECT_EQ(GetImagePitch(image), 37 * 4);
    // The height must come out positive for top-down files too, because a loaded image is
    // bottom-up whatever the file's row order.
    EXPECT_EQ(GetImageHeader(image)->biHeight, 23);
    EXPECT_TRUE(Near(ToPicture(image), expected, v.tolerance));
  }
}

// No common encoder writes 4-bit run-length bitmaps, so this one is assembled here: runs of equal
// pixels in encoded mode, mixed stretches in absolute mode, as the format defines them.
std::vector<uint8_t> Rle4Bitmap(const Picture& p, const std::vector<uint32_t>& palette,
                                const std::vector<uint8_t>& indexes) {
  // The indexes hold one byte per pixel, top row first, and each must be below 16 to fit the four
  // bits it gets here.
  std::vector<uint8_t> data;
  for (int row = p.height - 1; row >= 0; --row) {  // bottom row first
    const uint8_t* line = &indexes[static_cast<size_t>(row) * p.width];
    int x = 0;
    while (x < p.width) {
      // Counts equal pixels from x on, stopping at the row's end and at 255, the most a count byte
      // can hold.
      int run = 1;
      while (x + run < p.width && run < 255 && line[x + run] == line[x]) ++run;
      // Encoded mode also takes a rest of one or two pixels, because absolute mode cannot express
      // them: after a zero byte, the values 0, 1 and 2 are escape codes. A row ending in 1 1 1 2
      // gives 03 11, then 01 22.
      if (run >= 2 || p.width - x < 3) {
        data.push_back(static_cast<uint8_t>(run));
        // An encoded run alternates between the two halves of this byte, so both carry the same
        // index.
        data.push_back(static_cast<uint8_t>(line[x] << 4 | line[x]));
        x += run;
      } else {
        // The stretch grows while the next pixel differs and so stops before a pair begins,
        // leaving the pair to encoded mode. The last pixel of a row has no neighbour and is
        // counted in.
        int n = 0;
        while (x + n < p.width && n < 254 && (x + n + 1 >= p.width || line[x + n + 1] != line[x + n])) ++n;
        // A shorter stretch is widened to the minimum of three, even into a pair; at least three
        // pixels are left in this branch. For 1 2 2 5 the count of 1 becomes 3, which writes 00 03
        // 12 20, and the 5 follows as 01 55.
        if (n < 3) n = std::min(3, p.width - x);
        data.push_back(0);
        data.push_back(static_cast<uint8_t>(n));
        size_t start = data.size();
        // Packs two pixels into a byte, the left one in the high half; an odd count leaves the
        // last low half zero.
        for (int i = 0; i < n; i += 2)
          data.push_back(static_cast<uint8_t>(line[x + i] << 4 | (i + 1 < n ? line[x + i + 1] : 0)));
        if ((data.size() - start) % 2) data.push_back(0);  // absolute runs end on a 16-bit boundary
        x += n;
      }
    }
    data.push_back(0);
    data.push_back(0);  // end of line
  }
  data.push_back(0);
  data.push_back(1);  // end of bitmap
  std::vector<uint8_t> file(14 + 40 + 4 * palette.size(), 0);
  file[0] = 'B';
  file[1] = 'M';
  // This field and the next rely on the file vector still holding just headers and palette, as the
  // pixel data is appended last. With 16 colours the pixels start at 54 + 64 = 118.
  Put32(file, 2, static_cast<uint32_t>(file.size() + data.size()));
  Put32(file, 10, static_cast<uint32_t>(file.size()));
  Put32(file, 14, 40);
  Put32(file, 18, static_cast<uint32_t>(p.width));
  Put32(file, 22, static_cast<uint32_t>(p.height));
  file[26] = 1;
  file[28] = 4;
  Put32(file, 30, 2);  // BI_RLE4
  Put32(file, 34, static_cast<uint32_t>(data.size()));
  // States the real palette length. Zero would mean the full 16 entries, and a shorter palette
  // would then run into the pixel data.
  Put32(file, 46, static_cast<uint32_t>(palette.size()));
  for (size_t i = 0; i < palette.size(); ++i) Put32(file, 54 + 4 * i, palette[i]);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

TEST(LoadImageFile, DecodesFourBitRunLengthBitmap) {
  Picture expected = PalettePicture(37, 23, 16);
  // The palette collects colours in order of first appearance, without alpha.
  std::vector<uint32_t> palette;
  std::vector<uint8_t> indexes;
  for (int y = 0; y < expected.height; ++y)
    for (int x = 0; x < expected.width; ++x) {
      const uint8_t* px = expected.at(x, y);
      uint32_t colour = px[0] | (px[1] << 8) | (px[2] << 16);
      auto found = std::find(palette.begin(), palette.end(), colour);
      // The index has to be taken before the colour is added. For a new colour the search ends at
      // the palette's end, whose distance is the very position push_back is about to fill;
      // afterwards the iterator may be invalid.
      indexes.push_back(static_cast<uint8_t>(found - palette.begin()));
      if (found == palette.end()) palette.push_back(colour);
    }
  // Must hold before the bitmap is assembled, as a 17th colour would have index 16 and spill out
  // of its four bits.
  ASSERT_LE(palette.size(), 16u);
  TempDir dir;
  WriteBytes(dir.file("rle4.bmp"), Rle4Bitmap(expected, palette, indexes));
  Image image;
  ASSERT_TRUE(Load(image, dir.file("rle4.bmp")));
  EXPECT_TRUE(Near(ToPicture(image), expected, 0));
}

TEST(LoadImageFile, KeepsAlphaOfBitmapsAndPng) {
  SKIP_WITHOUT_ENCODERS(kImageMagick);
  EncodedFiles files;
  Picture expected = GradientPicture(37, 23, /*alphaRamp=*/true);
  ASSERT_ENCODED(files.Give("in.pam", expected, true));
  const struct {
    const char* name;
    const char* arguments;
  } cases[] = {
      {"alpha-v5.bmp", "{in} -type truecoloralpha BMP:{out}"},    // 32 bits, bit fields with an alpha mask
      {"alpha-v3.bmp", "{in} -define bmp3:alpha=true BMP3:{out}"},  // 32 bits, fourth byte alpha
      {"alpha.png", "{in} PNG32:{out}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_ENCODED(files.Make(kImageMagick, c.arguments, "in.pam", c.name));
    Image image;
    ASSERT_TRUE(Load(image, files.file(c.name)));
    EXPECT_TRUE(Near(ToPicture(image), expected, 0));
  }
  // A plain 32-bit bitmap whose fourth byte is zero throughout carries no alpha: it loads opaque.
  std::vector<uint8_t> bmp = ReadBytes(files.file("alpha-v3.bmp"));
  // The loop below steps four bytes per pixel, which is right for 32 bits alone; such rows need no
  // padding, so the step also holds across row ends.
  ASSERT_EQ(bmp[28], 32);
  // The pixel offset from the file header plus 3 is the first pixel's fourth byte.
  for (size_t at = Get32(bmp, 10) + 3; at < bmp.size(); at += 4) bmp[at] = 0;
  WriteBytes(files.scratch("zero.bmp"), bmp);
  Image image;
  ASSERT_TRUE(Load(image, files.scratch("zero.bmp")));
  EXPECT_EQ(PixelAt(image, 0, 0)[3], 255);
  EXPECT_EQ(PixelAt(image, 36, 22)[3], 255);
  // The colour must survive, so that a loader cannot pass by filling the whole pixel.
  EXPECT_EQ(PixelAt(image, 36, 22)[1], expected.at(36, 22)[1]);
}

TEST(LoadImageFile, DecodesPngWithoutAlphaAsOpaqueAndPalettePng) {
  SKIP_WITHOUT_ENCODERS(kImageMagick);
  EncodedFiles files;
  Picture expected = PalettePicture(41, 17, 64);
  ASSERT_ENCODED(files.Give("in.pam", expected, false));
  // The three forms reach the same pixels by different routes: plain 8-bit samples, a palette, and
  // 16-bit samples that have to come back to eight bits without a difference.
  for (const char* format : {"PNG24", "PNG8", "PNG48"}) {
    SCOPED_TRACE(format);
    const std::string png = std::string(format) + ".png";
    ASSERT_ENCODED(files.Make(kImageMagick, "{in} " + std::string(format) + ":{out}", "in.pam", png));
    Image image;
    ASSERT_TRUE(Load(image, files.file(png)));
    EXPECT_TRUE(Near(ToPicture(image), expected, 0));
  }
}

TEST(LoadImageFile, DecodesJpegAndOddSizes) {
  SKIP_WITHOUT_ENCODERS(kImageMagick);
  EncodedFiles files;
  // 641 and 361 are each one above a multiple of 8, so the last JPEG blocks are mostly filler that
  // must not reach the image. A single pixel is the extreme of that.
  for (auto [w, h] : {std::pair{641, 361}, std::pair{1, 1}, std::pair{17, 5}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Picture expected = GradientPicture(w, h);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    ASSERT_ENCODED(files.Give(size + ".pam", expected, false));
    ASSERT_ENCODED(files.Make(kImageMagick, "{in} -quality 95 {out}", size + ".pam", size + ".jpg"));
    Image image;
    ASSERT_TRUE(Load(image, files.file(size + ".jpg")));
    // Rows of four-byte pixels carry no padding, so 17 x 5 gives exactly 340 bytes.
    EXPECT_EQ(GetImageDataSize(image), w * h * 4);
    // Away from the edge of the marked corner block the lossy copy stays close.
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(PixelAt(image, 0, 0)[c], expected.at(0, 0)[c], 12);
      EXPECT_NEAR(PixelAt(image, w - 1, h - 1)[c], expected.at(w - 1, h - 1)[c], 12);
    }
    EXPECT_EQ(PixelAt(image, w - 1, h - 1)[3], 255);
  }
}

TEST(LoadImageFile, DecodesGreyAndProgressiveJpeg) {
  SKIP_WITHOUT_ENCODERS(kImageMagick);
  EncodedFiles files;
  // The marked block is left out because its hard edge would cost a lossy copy more than the 12
  // levels allowed below.
  Picture expected = GradientPicture(64, 48, false, /*marked=*/false);
  ASSERT_ENCODED(files.Give("in.pam", expected, false));
  ASSERT_ENCODED(files.Make(kImageMagick, "{in} -colorspace gray -quality 95 {out}", "in.pam", "grey.jpg"));
  ASSERT_ENCODED(files.Make(kImageMagick, "{in} -interlace plane -quality 95 {out}", "in.pam", "prog.jpg"));
  Image grey, progressive;
  ASSERT_TRUE(Load(grey, files.file("grey.jpg")));
  const uint8_t* px = PixelAt(grey, 10, 40);
  // A grey JPEG has a single component, which the loader must spread over blue, green and red.
  EXPECT_EQ(px[0], px[1]);
  EXPECT_EQ(px[1], px[2]);
  EXPECT_EQ(px[3], 255);
  ASSERT_TRUE(Load(progressive, files.file("prog.jpg")));
  EXPECT_TRUE(Near(ToPicture(progressive), expected, 12, false));
}

TEST(LoadImageFile, LargeUprightPicture641x361) {
  SKIP_WITHOUT_ENCODERS(kImageMagick);
  EncodedFiles files;
  // At this width a 24-bit bitmap row takes 1923 bytes and is padded to 1924, so a loader that
  // ignores the padding slants the picture.
  Picture expected = PalettePicture(641, 361, 200);
  ASSERT_ENCODED(files.Give("in.pam", expected, false));
  for (auto [format, name] : {std::pair{"BMP3", "big.bmp"}, std::pair{"PNG24", "big.png"}}) {
    SCOPED_TRACE(name);
    ASSERT_ENCODED(files.Make(kImageMagick, "{in} -type truecolor " + std::string(format) + ":{out}", "in.pam", name));
    Image image;
    ASSERT_TRUE(Load(image, files.file(name)));
    EXPECT_TRUE(Near(ToPicture(image), expected, 0));
  }
}

TEST(LoadImageFile, AcceptsBackslashSeparators) {
  TempDir dir;
  Image source(5, 4);
  ASSERT_TRUE(SaveImageFile(source, Wide(dir.file("pic.png")).c_str(), 0, 0));
  std::string path = dir.file("pic.png");
  // This turns the folder separators round as well. On Linux a backslash is an ordinary character
  // in a name, so the load succeeds only if the loader converts them.
  std::replace(path.begin(), path.end(), '/', '\\');
  Image image;
  EXPECT_TRUE(Load(image, path));
  EXPECT_EQ(GetImageWidth(image), 5);
}

TEST(SaveImageFile, RoundTripsThroughEveryFormat) {
  TempDir dir;
  Picture opaque = PalettePicture(23, 11, 200);
  Picture smooth = GradientPicture(40, 24, false, /*marked=*/false);
  Picture translucent = GradientPicture(23, 11, true);
  // Format 0 leaves the choice to the extension, in either case, as d.PNG shows. Formats 1 to 3
  // are paired with .out, a name that says nothing, so the loader has to recognise those files by
  // their content.
  struct Case {
    const char* name;
    int format;
    int quality;
    const Picture* picture;
    int tolerance;
  } cases[] = {
      {"a.bmp", 0, 0, &opaque, 0},      {"b.bmp", 0, 0, &translucent, 0}, {"c.png", 0, 0, &translucent, 0},
      {"d.PNG", 0, 0, &opaque, 0},      {"e.out", 1, 0, &translucent, 0}, {"f.out", 2, 0, &opaque, 0},
      {"g.jpg", 0, 100, &smooth, 24},   {"h.out", 3, 0, &smooth, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image source(c.picture->width, c.picture->height);
    FromPicture(source, *c.picture);
    ASSERT_TRUE(SaveImageFile(source, Wide(dir.file(c.name)).c_str(), c.format, c.quality));
    Image loaded;
    ASSERT_TRUE(Load(loaded, dir.file(c.name)));
    // Lossy files are compared without alpha, which JPEG cannot hold; the check below wants them
    // opaque instead.
    bool lossy = c.format == 3 || std::string(c.name).ends_with(".jpg");
    EXPECT_TRUE(Near(ToPicture(loaded), *c.picture, c.tolerance, /*withAlpha=*/!lossy));
    if (lossy) {
      EXPECT_EQ(PixelAt(loaded, 0, 0)[3], 255);
    }
  }
}

// Another reader agrees on orientation and alpha of the bitmap we write. In the Windows build
// ImageMagick read the Linux build's bitmap, which this build's must equal byte for byte.
TEST(SaveImageFile, WritesBitmapsImageMagickReadsAlike) {
  SKIP_WITHOUT_ENCODERS(kImageMagick);
  EncodedFiles files;
  Picture translucent = GradientPicture(23, 11, true);
  Image source(translucent.width, translucent.height);
  FromPicture(source, translucent);
  ASSERT_TRUE(SaveImageFile(source, Wide(files.scratch("x.bmp")).c_str(), 0, 0));
  // The saved bytes become the encoder's input, and its PNG is what gets loaded. A row order wrong
  // in both our writer and our reader would cancel out in a plain round trip, but not here.
  ASSERT_ENCODED(files.Give("x.bmp", ReadBytes(files.scratch("x.bmp"))));
  ASSERT_ENCODED(files.Make(kImageMagick, "{in} PNG32:{out}", "x.bmp", "x.png"));
  Image loaded;
  ASSERT_TRUE(Load(loaded, files.file("x.png")));
  EXPECT_TRUE(Near(ToPicture(loaded), translucent, 0));
}

TEST(SaveImageFile, RefusesWhatItCannotWrite) {
  TempDir dir;
  // Each refusal below spoils one argument of an otherwise acceptable call.
  Image empty, image(4, 4);
  EXPECT_FALSE(SaveImageFile(empty, Wide(dir.file("a.png")).c_str(), 0, 0));    // no pixels
  EXPECT_FALSE(SaveImageFile(nullptr, Wide(dir.file("a.png")).c_str(), 0, 0));
  EXPECT_FALSE(SaveImageFile(image, nullptr, 0, 0));
  EXPECT_FALSE(SaveImageFile(image, Wide(dir.file("a.gif")).c_str(), 0, 0));    // unknown extension
  EXPECT_FALSE(SaveImageFile(image, Wide(dir.file("a.png")).c_str(), 4, 0));    // unknown format
  EXPECT_FALSE(SaveImageFile(image, Wide(dir.file("a.jpg")).c_str(), 0, 101));  // quality out of range
  EXPECT_FALSE(SaveImageFile(image, Wide(dir.file("missing/a.png")).c_str(), 0, 0));
  // Shows that the .jpg refusal above came from the quality of 101 and not from the name or the
  // picture.
  EXPECT_TRUE(SaveImageFile(image, Wide(dir.file("a.jpg")).c_str(), 0, 1));
}

// --- broken files and size claims --------------------------------------------------------------

// Rewrites a PNG's header to claim another size, with a correct checksum, so that only the claim
// can make the load fail.
std::vector<uint8_t> PngClaiming(std::vector<uint8_t> png, uint32_t width, uint32_t height) {
  // After the 8-byte signature come the chunk's length, its type at 12 and its data at 16. The
  // checksum at 29 covers type and data, 4 + 13 = 17 bytes, so it has to be computed after both
  // sizes are in place.
  PutBig32(png, 16, width);
  PutBig32(png, 20, height);
  PutBig32(png, 29, static_cast<uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

// Bitmaps have no checksum, so two fields suffice. The sizes are signed to allow negative claims,
// and the offsets are those of the 40-byte header.
std::vector<uint8_t> BmpClaiming(std::vector<uint8_t> bmp, int32_t width, int32_t height) {
  Put32(bmp, 18, static_cast<uint32_t>(width));
  Put32(bmp, 22, static_cast<uint32_t>(height));
  return bmp;
}

// Only shortens: a length beyond the end leaves the bytes as they are, where a bare resize would
// append zeros.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t keep) {
  bytes.resize(std::min(keep, bytes.size()));
  return bytes;
}

// Replaces bytes without growing the vector, so the whole patch must fit behind the offset.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t at, std::initializer_list<uint8_t> with) {
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

// Offset of the first JPEG start-of-frame marker (its height follows 3 bytes after).
size_t FindSof(const std::vector<uint8_t>& jpeg) {
  // The search starts behind the two-byte start marker, so a result of 0 can only mean that
  // nothing was found. It looks for the baseline marker C0 and compares raw bytes, without walking
  // the segments.
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i;
  return 0;
}

// Encodes one small picture in six formats before each test and keeps the bytes. Tests damage
// copies, so the members stay intact as a reference.
class BrokenFiles : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_ENCODERS(kImageMagick);
    // At 64 pixels a 24-bit row takes 192 bytes and needs no padding, so even cutting off the last
    // byte removes part of a pixel.
    ASSERT_ENCODED(m_files.Give("in.pam", PalettePicture(64, 32, 64), false));
    for (auto [arguments, name] : {std::pair{"{in} -type truecolor BMP3:{out}", "t.bmp"},
                                   {"{in} -type palette -compress RLE BMP3:{out}", "r.bmp"},
                                   {"{in} PNG24:{out}", "p.png"},
                                   {"{in} {out}", "j.jpg"},
                                   {"{in} -type palette -compress none BMP3:{out}", "8.bmp"},
                                   {"{in} -type truecoloralpha BMP:{out}", "v5.bmp"}})
      ASSERT_ENCODED(m_files.Make(kImageMagick, arguments, "in.pam", name));
    m_bmp = ReadBytes(m_files.file("t.bmp"));
    m_palette = ReadBytes(m_files.file("8.bmp"));
    m_bitfields = ReadBytes(m_files.file("v5.bmp"));
    m_rle = ReadBytes(m_files.file("r.bmp"));
    m_png = ReadBytes(m_files.file("p.png"));
    m_jpeg = ReadBytes(m_files.file("j.jpg"));
  }
  EncodedFiles m_files;
  std::vector<uint8_t> m_bmp, m_rle, m_palette, m_bitfields, m_png, m_jpeg;
};

TEST_F(BrokenFiles, FailCleanlyAndLeaveTheImageAsItWas) {
  size_t sof = FindSof(m_jpeg);
  ASSERT_NE(sof, 0u);
  // The size claims probe separate limits. 16385 breaks the side limit with few pixels, while 8193
  // x 8193 keeps both sides legal but gives 67125249 pixels, just above 2^26 = 67108864. INT32_MIN
  // has no positive counterpart in 32 bits, so negating it as a top-down height would overflow.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"garbage", std::vector<uint8_t>(300, 0x5A)},
      {"bitmap signature only", {'B', 'M'}},
      {"bitmap cut in the info header", Cut(m_bmp, 30)},
      {"bitmap cut in the pixels", Cut(m_bmp, m_bmp.size() / 2)},
      {"bitmap cut by one byte", Cut(m_bmp, m_bmp.size() - 1)},
      {"bitmap of width 0", BmpClaiming(m_bmp, 0, 32)},
      {"bitmap of height 0", BmpClaiming(m_bmp, 64, 0)},
      {"bitmap of negative width", BmpClaiming(m_bmp, -64, 32)},
      {"bitmap of height INT32_MIN", BmpClaiming(m_bmp, 64, INT32_MIN)},
      {"bitmap wider than the cap", BmpClaiming(m_bmp, 16385, 1)},
      {"bitmap over the pixel cap", BmpClaiming(m_bmp, 16384, 16384)},
      {"bitmap of 7 bits", Patched(m_bmp, 28, {7, 0})},
      {"bitmap of unknown compression", Patched(m_bmp, 30, {99, 0, 0, 0})},
      {"24-bit bitmap claiming run lengths", Patched(m_bmp, 30, {1, 0, 0, 0})},
      {"bitmap with an unknown header size", Patched(m_bmp, 14, {200, 0, 0, 0})},
      {"bitmap whose pixels start past its end", Patched(m_bmp, 10, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"run-length bitmap cut short", Cut(m_rle, m_rle.size() - 40)},
      {"png signature only", Cut(m_png, 8)},
      {"png cut in half", Cut(m_png, m_png.size() / 2)},
      {"png with a damaged header checksum", Patched(m_png, 29, {0, 0, 0, 0})},
      {"png with damaged image data", Patched(m_png, m_png.size() / 2, {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x11})},
      {"png wider than the cap", PngClaiming(m_png, 16385, 1)},
      {"png over the pixel cap", PngClaiming(m_png, 8193, 8193)},
      {"png of absurd size", PngClaiming(m_png, 0x7FFFFFFF, 0x7FFFFFFF)},
      {"jpeg markers only", Cut(m_jpeg, 4)},
      {"jpeg cut in half", Cut(m_jpeg, m_jpeg.size() / 2)},
      {"jpeg of absurd size", Patched(m_jpeg, sof + 5, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"jpeg of height 0", Patched(m_jpeg, sof + 5, {0, 0})},
  };
  Image image(3, 2);
  // A known fill makes a partial write visible: the first and last of the 24 bytes are checked
  // after each failed load.
  std::memset(GetImageBits(image), 0x42, static_cast<size_t>(GetImageDataSize(image)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name has no extension, so nothing but the content can guide the loader.
    WriteBytes(m_files.scratch("broken"), c.bytes);
    EXPECT_FALSE(Load(image, m_files.scratch("broken")));
    // The size is asserted first because the checks below index the buffer by it.
    ASSERT_EQ(GetImageWidth(image), 3);
    ASSERT_EQ(GetImageHeight(image), 2);
    EXPECT_EQ(GetImageBits(image)[0], 0x42);
    EXPECT_EQ(GetImageBits(image)[GetImageDataSize(image) - 1], 0x42);
  }
}

TEST_F(BrokenFiles, MissingPathsFail) {
  Image image;
  EXPECT_FALSE(Load(image, m_files.scratch("missing.bmp")));
  EXPECT_FALSE(Load(image, m_files.scratch("")));  // a folder
  EXPECT_FALSE(LoadImageFile(image, nullptr));
  EXPECT_FALSE(LoadImageFile(image, u""));
  EXPECT_FALSE(LoadImageFile(nullptr, Wide(m_files.file("t.bmp")).c_str()));
  // This has to come before the successful loads: it shows that none of the failures above gave
  // the image any pixels.
  EXPECT_EQ(GetImageBits(image), nullptr);
  EXPECT_TRUE(Load(image, m_files.file("t.bmp")));  // the unbroken originals load
  EXPECT_TRUE(Load(image, m_files.file("r.bmp")));
  EXPECT_TRUE(Load(image, m_files.file("p.png")));
  EXPECT_TRUE(Load(image, m_files.file("j.jpg")));
#if defined(__linux__)
  // The codecs started no thread of their own.
  auto tasks = std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
  // The folder has one entry per thread of the process, so this expects the test's own thread and
  // no other, after all four decoders have run.
  EXPECT_EQ(tasks, 1);
#endif
}

// The cap admits 16384 pixels per side (the claims above it are in the table); written by libpng
// through SaveImageFile since ImageMagick's own policy stops below that width.
TEST(LoadImageFile, SizeCapAdmitsTheLargestSide) {
  TempDir dir;
  // Both directions are needed, as width and height are limited separately.
  for (auto [w, h] : {std::pair{16384, 1}, std::pair{1, 16384}}) {
    Image wide(w, h), loaded;
    ASSERT_TRUE(SaveImageFile(wide, Wide(dir.file("wide.png")).c_str(), 0, 0));
    EXPECT_TRUE(Load(loaded, dir.file("wide.png")));
    EXPECT_EQ(GetImageWidth(loaded), w);
    EXPECT_EQ(GetImageHeight(loaded), h);
  }
}

}  // namespace
}  // namespace imagetest

namespace imagetest {
namespace {

// Deterministic damage to every byte region of real files: whatever the decoders make of it, the
// load answers without a crash or an out-of-bounds access (the sanitizer build watches), and a
// picture it does produce has the file's claimed size within the caps.
TEST_F(BrokenFiles, SurviveDeterministicDamage) {
  // The fixed seed and the plain use of the generator's output, without a distribution, repeat the
  // same damage for the same input files.
  std::mt19937 random(7);
  for (const std::vector<uint8_t>* original : {&m_bmp, &m_rle, &m_palette, &m_bitfields, &m_png, &m_jpeg}) {
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> bytes = *original;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        // Headers are where the claims live: aim half the edits at the first 64 bytes.
        size_t at = (random() % 2 ? random() % 64 : random()) % bytes.size();
        bytes[at] = static_cast<uint8_t>(random());
      }
      // Every fifth round also cuts the file, possibly to nothing. This follows the edits, whose
      // remainder by the size needs at least one byte.
      if (round % 5 == 0) bytes.resize(random() % bytes.size());
      WriteBytes(m_files.scratch("damaged"), bytes);
      Image image;
      if (Load(image, m_files.scratch("damaged"))) {
        EXPECT_GT(GetImageWidth(image), 0);
        // The product is taken in 64 bits so that an oversized result is reported instead of
        // wrapping round.
        EXPECT_LE(int64_t{GetImageWidth(image)} * GetImageHeight(image), int64_t{1} << 26);
      }
    }
  }
}

}  // namespace
}  // namespace imagetest

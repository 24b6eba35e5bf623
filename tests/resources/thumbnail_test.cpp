// Thumbnails on the real image library: lazy loading, fitting, bitmaps, frames, clones.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Ref.h"
#include "ThumbnailObj.h"
#include "common/BrokenPictures.h"
#include "common/LogCapture.h"
#include "common/Pictures.h"
#include "common/Portable.h"

using namespace kivtest;

namespace {

// Drives thumbnail objects through their interface against real picture files in a scratch folder
// that lives for one test. Save writes a picture of one colour and returns its path, and Make
// returns a new object of the requested size. A path given to SetFilePath is read when GetDib asks
// for the pixels, so the tests look at HasImage on both sides of that call. Pictures also arrive
// as bitmaps or decoded frames, and a clone differs by whether its source holds a picture yet.
class Thumbnail : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ScratchFolder("thumb");
    picture320 = Save("p320.bmp", 320, 240);
    picture160 = Save("p160.bmp", 160, 120);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  WString Save(const std::string& name, int w, int h) {
    ImagePtr image(MakeImage(w, h, 0xFF3060C0));
    WString path = Wide(dir / name);
    EXPECT_TRUE(SaveImageFile(image.get(), path.c_str(), 1, 0));
    return path;
  }
  static Ref<IThumbnail> Make(int w, int h) {
    Ref<IThumbnail> t;
    EXPECT_EQ(NewObject<CThumbnailObj>(w, h).release()->QueryInterface(IID_IThumbnail, t.outVoid()), S_OK);
    return t;
  }
  std::filesystem::path dir;
  WString picture320, picture160;
};

}  // namespace

TEST_F(Thumbnail, LoadsLazilyAndFitsTheFileToItsSize) {
  // Half of 320 x 240 on both sides, so the file fills this size exactly; a file of another shape
  // is not covered here.
  Ref<IThumbnail> t = Make(160, 120);
  int32_t w = 0, h = 0;
  t->GetSize(&w, &h);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);
  EXPECT_EQ(t->HasImage(), S_FALSE);
  ASSERT_EQ(t->SetFilePath(picture320.c_str()), S_OK);
  EXPECT_EQ(t->HasImage(), S_FALSE);  // nothing read yet
  BITMAPINFOHEADER* header = nullptr;
  BYTE* bits = nullptr;
  // This call does the loading. The test frees neither header nor bits, and asks for both again
  // after the path changes.
  ASSERT_EQ(t->GetDib(&header, &bits), S_OK);
  EXPECT_EQ(header->biWidth, 160);
  EXPECT_EQ(header->biHeight, 120);
  EXPECT_EQ(header->biBitCount, 32);
  EXPECT_EQ(bits[2], 0x30);  // 0xFF3060C0 in memory: B 0xC0, G 0x60, R 0x30, A 0xFF
  EXPECT_EQ(t->HasImage(), S_OK);
  // A new path drops the held picture, so HasImage falls back to S_FALSE until the next GetDib.
  EXPECT_EQ(t->SetFilePath(picture160.c_str()), S_OK);
  EXPECT_EQ(t->HasImage(), S_FALSE);
  ASSERT_EQ(t->GetDib(&header, &bits), S_OK);
  EXPECT_EQ(header->biWidth, 160);
  EXPECT_EQ(t->GetDib(nullptr, &bits), E_FAIL);
}

TEST_F(Thumbnail, AMissingFileLeavesItWithoutAPicture) {
  Ref<IThumbnail> t = Make(160, 120);
  t->SetFilePath(u"/no/such/file.bmp");
  BITMAPINFOHEADER* header = nullptr;
  BYTE* bits = nullptr;
  EXPECT_EQ(t->GetDib(&header, &bits), E_FAIL);
  EXPECT_EQ(t->HasImage(), S_FALSE);
  EXPECT_EQ(t->SetFilePath(nullptr), E_FAIL);
  EXPECT_EQ(t->SaveImage(Wide(dir / "x.bmp").c_str(), 0, 0), E_FAIL);  // nothing loaded: not loaded for this
  EXPECT_FALSE(std::filesystem::exists(dir / "x.bmp"));
}

// Every GetDib tries a file that cannot be read again, but it is logged with its path and the
// reason once per SetFilePath; a clone logs on its own. A FIFO is never opened.
TEST_F(Thumbnail, AnUnreadableFileIsLoggedOncePerPathSet) {
  for (const BrokenPicture& broken : MakeBrokenPictures(dir)) {
    SCOPED_TRACE(Utf8(broken.path));
    const std::string line = "cannot read thumbnail [" + ToAnsi(Wide(broken.path)) + "]: " + broken.reason;
    // Made anew for each broken file, so the total of one line below counts this file alone.
    LogCapture log;
    Ref<IThumbnail> t = Make(160, 120);
    ASSERT_EQ(t->SetFilePath(Wide(broken.path).c_str()), S_OK);
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t->GetDib(&header, &bits), E_FAIL);
    EXPECT_EQ(t->HasImage(), S_FALSE);
    EXPECT_EQ(log.count(line), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
    // Setting even the same path allows one more log line: two further reads take the count from 1
    // to 2.
    ASSERT_EQ(t->SetFilePath(Wide(broken.path).c_str()), S_OK);
    t->GetDib(&header, &bits);
    t->GetDib(&header, &bits);
    EXPECT_EQ(log.count(line), 2u) << "the path set again";
    Ref<IThumbnail> clone;
    ASSERT_EQ(t->Clone(clone.out()), S_OK);
    clone->GetDib(&header, &bits);
    clone->GetDib(&header, &bits);
    EXPECT_EQ(log.count(line), 3u) << "the clone";
  }
}

TEST_F(Thumbnail, TakesBitmapsAtTheirOwnSizeAndRefusesTopDown) {
  Ref<IThumbnail> t = Make(160, 120);
  ImagePtr source(MakeImage(200, 100, 0xFF010203));
  // A copy of the header, so that one field at a time can be spoiled while the source picture
  // stays as it was.
  BITMAPINFOHEADER header = *GetImageHeader(source.get());
  // A negative height marks rows stored from the top down.
  header.biHeight = -100;
  EXPECT_EQ(t->CreateFromDib(&header, GetImageBits(source.get())), E_FAIL);
  // The height is made valid again first, which leaves the zero width as the sole reason for the
  // next refusal.
  header.biHeight = 100;
  header.biWidth = 0;
  EXPECT_EQ(t->CreateFromDib(&header, GetImageBits(source.get())), E_FAIL);
  EXPECT_EQ(t->CreateFromDib(nullptr, GetImageBits(source.get())), E_FAIL);
  header.biWidth = 200;
  ASSERT_EQ(t->CreateFromDib(&header, GetImageBits(source.get())), S_OK);
  // The object was made for 160 x 120 but now reports the bitmap's 200 x 100: no fitting takes
  // place.
  int32_t w = 0, h = 0;
  t->GetSize(&w, &h);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 100);
  EXPECT_EQ(t->SaveImage(Wide(dir / "saved.png").c_str(), 0, 0), S_OK);
  EXPECT_TRUE(std::filesystem::exists(dir / "saved.png"));
}

TEST_F(Thumbnail, BuildsFromDecodedFrames) {
  Ref<IThumbnail> t = Make(160, 120);
  // The first frame already has the thumbnail's size and the second must be scaled down, replacing
  // the first picture in the same object.
  for (auto [fw, fh] : {std::pair{160, 120}, {1920, 1080}}) {
    Planar frame(fw, fh, 235, 128, 128);
    MediaFrame record{};
    // The record borrows the planes of frame, which therefore has to live through CreateFromYUV.
    record.planeY = frame.Y.data();
    record.planeU = frame.U.data();
    record.planeV = frame.V.data();
    record.width = fw;
    record.height = fh;
    record.strideY = frame.record.strideY;
    record.strideU = frame.record.strideU;
    record.strideV = frame.record.strideV;
    ASSERT_EQ(t->CreateFromYUV(&record), S_OK);
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    ASSERT_EQ(t->GetDib(&header, &bits), S_OK);
    EXPECT_EQ(header->biWidth, 160);
    EXPECT_NEAR(bits[0], 255, 2);  // white
  }
  EXPECT_EQ(t->CreateFromYUV(nullptr), E_FAIL);
}

TEST_F(Thumbnail, ClonesKeepThePathAndTakeTheDefaultSize) {
  // Not the default size, so a clone that took its source's size would be noticed.
  Ref<IThumbnail> t = Make(320, 240);
  t->SetFilePath(picture320.c_str());
  Ref<IThumbnail> copy;
  ASSERT_EQ(t->Clone(copy.out()), S_OK);
  int32_t w = 0, h = 0;
  copy->GetSize(&w, &h);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);
  BSTR s = nullptr;
  copy->GetFilePath(&s);
  EXPECT_EQ(TakeBstr(s), picture320);
  BITMAPINFOHEADER* header = nullptr;
  BYTE* bits = nullptr;
  // Loading the source changes what the next Clone does: it now has pixels to copy besides the
  // path.
  ASSERT_EQ(t->GetDib(&header, &bits), S_OK);
  ASSERT_EQ(t->Clone(copy.out()), S_OK);
  copy->GetSize(&w, &h);
  EXPECT_EQ(w, 320);  // a held picture is copied at its size
  EXPECT_EQ(copy->HasImage(), S_OK);
  EXPECT_EQ(t->Clone(nullptr), E_POINTER);
}

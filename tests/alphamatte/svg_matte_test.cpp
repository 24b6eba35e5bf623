// SVG mattes (Linux build): drawn at the frame size, not scaled up from the document's own size;
// transparent areas read as 0 (revealed first); a matte whose filter is refused is logged with the
// reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "AlphaTransResourceObj.h"
#include "Ref.h"
#include "common/LogCapture.h"
#include "common/Pictures.h"
#include "common/Portable.h"

using namespace kivtest;

namespace {

constexpr uint32_t kFrom = 0xC8C8C8C8;  // every byte 200
constexpr uint32_t kTo = 0x28282828;    // every byte 40

class SvgMatte : public ::testing::Test {
 protected:
  void SetUp() override { m_folder = ScratchFolder("alpha_svg"); }
  void TearDown() override { std::filesystem::remove_all(m_folder); }

  WString Write(const std::string& name, const std::string& text) {
    std::ofstream(m_folder / name, std::ios::binary) << text;
    return Wide(m_folder / name);
  }
  Ref<IVideoTransResource> Make(const WString& matte) {
    auto object = NewObject<CAlphaTransResourceObj>(80, 60);
    EXPECT_TRUE(object->InitAlphaTransRes(matte.c_str(), Wide(m_folder / "thumb.bmp").c_str(), u"Matte", u"Tag"));
    Ref<IVideoTransResource> r;
    EXPECT_EQ(object.release()->QueryInterface(IID_IVideoTransResource, r.outVoid()), S_OK);
    return r;
  }

  std::filesystem::path m_folder;
};

// A 2 x 1 document whose white bar covers its first quarter: drawn at 64 x 36, columns 0 to 15 are
// 255 and the rest, left transparent, 0; at the middle of the transition (threshold 157 on packed
// frames, 155 on planar ones) they show the from and the to picture exactly. Scaled up from a 2 x 1
// picture, the first half would be half-covered grey, blended in the band.
TEST_F(SvgMatte, DrawnAtTheFrameSizeWithTransparentAreasRevealedFirst) {
  Ref<IVideoTransResource> r = Make(Write("bar.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="1" viewBox="0 0 2 1"><rect width="0.5" height="1" fill="#fff"/></svg>)svg"));
  const int w = 64, h = 36;
  ImagePtr out(MakeImage(w, h)), from(MakeImage(w, h, kFrom)), to(MakeImage(w, h, kTo));
  TransParam p = Param(1.0, 2.0);
  ASSERT_EQ(r->DoImageTransitions(out.get(), from.get(), to.get(), &p), S_OK);
  const BYTE* bits = GetImageBits(out.get());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(bits[y * GetImagePitch(out.get()) + 4 * x], x < 16 ? 200 : 40) << x << "," << y;

  Planar planar(w - 1, h - 1, 1, 2, 3, 2), pFrom(w - 1, h - 1, 200, 200, 200, 2), pTo(w - 1, h - 1, 40, 40, 40, 2);
  ASSERT_EQ(r->DoTransitions(planar.get(), pFrom.get(), pTo.get(), &p), S_OK);
  // Drawn again at 63 x 35: the bar ends at column 15.75.
  for (int x = 0; x < w - 1; ++x)
    if (x != 15) {
      EXPECT_EQ(planar.Y[10 * planar.record.strideY + x], x < 15 ? 200 : 40) << x;
    }
}

TEST_F(SvgMatte, ARefusedFilterIsLoggedWithItsReason) {
  const WString path = Write("blur.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><filter id="b"><feGaussianBlur stdDeviation="1"/></filter><rect width="8" height="8" fill="#fff" filter="url(#b)"/></svg>)svg");
  LogCapture log;
  Ref<IVideoTransResource> r = Make(path);
  const int w = 16, h = 16;
  ImagePtr out(MakeImage(w, h)), from(MakeImage(w, h, kFrom)), to(MakeImage(w, h, kTo));
  TransParam p = Param(1.0, 2.0);
  ASSERT_EQ(r->DoImageTransitions(out.get(), from.get(), to.get(), &p), S_OK);
  EXPECT_EQ(GetImageBits(out.get())[0], 40) << "an unread matte is all 0";
  EXPECT_EQ(log.count("cannot read matte [" + ToAnsi(path) +
                      "]: SVG filter feGaussianBlur is not supported (its renderer starts threads)"),
            1u);
}

}  // namespace

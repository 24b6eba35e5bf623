// What the fuzz targets found, pinned down by the outcome each input must have now.
#include <gtest/gtest.h>

#include <string>

#include "Ref.h"
#include "common/LiveObjects.h"
#include "kiv/gleffect.h"
#include "kiv/imageproc.h"

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

const std::string kCorpus = KIV_FUZZ_CORPUS;

// A 130-byte 4-bit bitmap whose header claims 4,278,386,704 colours: refused before the decoder
// allocates a colour table of that size. Well-formed palette files still load.
TEST(FuzzRegressions, BitmapWithAColourCountBeyondItsDepthIsRefused) {
  HIMAGE image = CreateImage();
  EXPECT_FALSE(LoadImageFile(image, Wide(kCorpus + "/image_file/regression_huge_colour_count.bmp").c_str()));
  for (const char* name : {"rle8.bmp", "pal4.bmp", "mono.bmp", "rle4_hand.bmp", "rle8_hand.bmp"})
    EXPECT_TRUE(LoadImageFile(image, Wide(kCorpus + "/image_file/" + name).c_str())) << name;
  DestroyImage(image);
}

// A shader path naming a folder (a shader catalogue entry without "FragFileName") made the effect's
// build throw while reading it, and the effect was never released.
TEST(FuzzRegressions, ShaderEffectFromAFolderIsRefusedAndLeavesNoObject) {
  Ref<IGLEffectMgr> manager;
  CreateGLEffectMgr(manager.out());
  if (!manager) GTEST_SKIP() << "no OpenGL ES 3 context through EGL on this machine";
  const long before = KIVGLEffectLiveObjects();
  IShaderEffect* effect = reinterpret_cast<IShaderEffect*>(0x1);
  EXPECT_EQ(manager->CreateShaderEffect(16, 9, (kCorpus + "/catalogue").c_str(), &effect), E_FAIL);
  EXPECT_EQ(effect, nullptr);
  EXPECT_EQ(KIVGLEffectLiveObjects(), before);
}

}  // namespace

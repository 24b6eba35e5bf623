// Every sample shader transition of the resource pack, and the merge key shader beside the
// executables, on the real driver.
#include <pugixml.hpp>

#include "gl_test_util.h"

using namespace gltest;

namespace {

struct Entry {
  std::string name, file;
};

std::vector<Entry> Catalogue() {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_file(KIV_PACK_DIR "/ShaderTransConfig.xml"));
  std::vector<Entry> entries;
  for (pugi::xml_node n : doc.child("TransInfos").children("TransInfo"))
    entries.push_back({n.attribute("TransName").value(), std::string(KIV_PACK_DIR "/Shader/") + n.attribute("FragFileName").value()});
  return entries;
}

TEST(SampleShaders, CatalogueListsAtLeastTwelveExistingFiles) {
  const auto entries = Catalogue();
  EXPECT_GE(entries.size(), 12u);
  for (const Entry& e : entries) EXPECT_TRUE(std::filesystem::exists(e.file)) << e.file;
}

// Each shader gives the from picture at progress 0 and the to picture at 1 (within 1), and
// something of its own half way, at an odd size and at a wide one, on packed and planar inputs.
TEST_F(GLTest, EverySampleShaderStartsAtFromAndEndsAtTo) {
  for (const Entry& entry : Catalogue()) {
    for (auto [w, h] : {std::pair{97, 55}, {320, 180}}) {
      Ref<IShaderEffect> e = Effect(w, h, entry.file);
      ASSERT_TRUE(e) << entry.name << ": " << LogText();
      ASSERT_EQ(e->AddImageInput(w, h), 0);
      ASSERT_EQ(e->AddImageInput(w, h), 1);
      for (const char* p : {"global_time", "current_pos", "total_len"}) e->AddFloatParam(p, 0.0f);
      ASSERT_EQ(e->Prepare(), S_OK);
      const std::vector<uint8_t> from = Noise(w, h, 1), to = Noise(w, h, 2);
      e->SetImageInput(0, from.data());
      e->SetImageInput(1, to.data());
      std::vector<uint8_t> out(from.size());
      e->SetFloatParam("total_len", 2.0f);
      for (float t : {0.0f, 1.0f}) {
        e->SetFloatParam("global_time", t);
        e->SetFloatParam("current_pos", 2.0f * t);
        ASSERT_EQ(e->Render(out.data()), S_OK);
        EXPECT_LE(MaxDiff(out, t == 0 ? from : to), 1) << entry.name << " at " << t << ", " << w << "x" << h;
      }
      e->SetFloatParam("global_time", 0.5f);
      e->Render(out.data());
      EXPECT_GT(MaxDiff(out, from), 32) << entry.name;
      EXPECT_GT(MaxDiff(out, to), 32) << entry.name;
    }
  }
}

TEST_F(GLTest, SampleShadersRenderPlanarInputs) {
  const int w = 33, h = 19, cw = 17, ch = 10;
  std::vector<uint8_t> y(w * h, 81), u(cw * ch, 90), v(cw * ch, 240), y2(w * h, 145), u2(cw * ch, 54), v2(cw * ch, 34);
  for (const Entry& entry : Catalogue()) {
    Ref<IShaderEffect> e = Effect(w, h, entry.file);
    ASSERT_TRUE(e) << entry.name;
    e->AddYUVInput(w, h);
    e->AddYUVInput(w, h);
    e->AddFloatParam("global_time", 0.0f);
    e->Prepare();
    e->SetYUVInput(0, y.data(), u.data(), v.data());
    e->SetYUVInput(1, y2.data(), u2.data(), v2.data());
    std::vector<uint8_t> out(w * h * 4);
    for (float t : {0.0f, 1.0f}) {
      e->SetFloatParam("global_time", t);
      ASSERT_EQ(e->Render(out.data()), S_OK);
      // BT.601 red (81, 90, 240) and green (145, 54, 34).
      const int want[3] = {t == 0 ? 0 : 0, t == 0 ? 0 : 255, t == 0 ? 255 : 0};
      for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c)
          ASSERT_NEAR(out[i * 4 + c], want[c], 2) << entry.name << " at " << t << " pixel " << i;
    }
  }
}

// The merge key shader: a merge pixel at the from key shows from, at the to key shows to, far from
// both shows itself, and inside the blend band a mixture.
TEST_F(GLTest, MergeKeyShaderKeysByBothColours) {
  const std::string path = KIV_BIN_DIR "/MergeVideoKey.dat";
  const int w = 4, h = 1;
  Ref<IShaderEffect> e = Effect(w, h, path);
  ASSERT_TRUE(e) << LogText();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(e->AddImageInput(w, h), i);
  const float fromKey[4] = {0, 0, 0, 0}, toKey[4] = {1, 1, 1, 0};
  e->AddVec4Param("FromColor", fromKey);
  e->AddVec4Param("ToColor", toKey);
  e->AddFloatParam("FromEraseThreshold", 10.0f * 0.4f);
  e->AddFloatParam("FromBlendThreshold", 30.0f);
  e->AddFloatParam("ToEraseThreshold", 10.0f * 0.4f);
  e->AddFloatParam("ToBlendThreshold", 30.0f);
  e->Prepare();
  // Merge pixels (BGRA): black, white, mid grey, and a near-black (distance sqrt(3) x 12 = 20.8,
  // inside the band 4..34).
  const std::vector<uint8_t> merge = {0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255, 12, 12, 12, 255};
  const std::vector<uint8_t> from = {10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255, 200, 200, 200, 255};
  const std::vector<uint8_t> to = {90, 80, 70, 255, 90, 80, 70, 255, 90, 80, 70, 255, 90, 80, 70, 255};
  e->SetImageInput(0, merge.data());
  e->SetImageInput(1, from.data());
  e->SetImageInput(2, to.data());
  std::vector<uint8_t> out(16);
  ASSERT_EQ(e->Render(out.data()), S_OK);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), std::vector<uint8_t>(from.begin(), from.begin() + 4));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4, out.begin() + 8), std::vector<uint8_t>(to.begin() + 4, to.begin() + 8));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.begin() + 12), std::vector<uint8_t>(merge.begin() + 8, merge.begin() + 12));
  EXPECT_GT(out[12], 12);
  EXPECT_LT(out[12], 200);
}

}  // namespace

// The merge transition resource on a fake media platform and a fake GPU, where each frame's
// content and every Seek and NextFrame can be seen: parameters, slots, availability, clone, the
// frame choice, the end points, the luma keys, the alpha overlay, the shaders, layers, the planar
// path and the work pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FakeMerge.h"
#include "MergeKeyRows.h"
#include "MergeShaderKey.h"
#include "MergeTransResourceObj.h"
#include "Ref.h"
#include "common/LogCapture.h"
#include "common/Pictures.h"
#include "common/Portable.h"

using namespace kivtest;
using namespace mergetest;

namespace {

constexpr uint32_t kFrom = 0xFF3050C0;  // BGRA bytes C0 50 30 FF
constexpr uint32_t kTo = 0xFFA0B020;
constexpr uint32_t kOut = 0x01020304;

class MergeResource : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = Utf8(ScratchFolder(std::string("merge_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::replace(m_folder.begin(), m_folder.end(), '\\', '/');
    m_video = Path("wave.mp4");
    Touch("wave.mp4");
    media.world().files[m_video] = FakeClip{};
    gl.world().noManager = true;  // no GPU unless a test gives one
  }
  void TearDown() override {
    m_made.clear();
    std::error_code ignored;
    std::filesystem::remove_all(PathOfUtf8(m_folder), ignored);
  }

  WString Path(const std::string& name) const { return FromAnsi(m_folder + "/" + name); }
  void Touch(const std::string& name, const std::string& text = "") { std::ofstream(m_folder + "/" + name) << text; }

  // Takes the first reference to a new resource, held to the end of the test.
  CMergeTransResourceObj* Hold(CMergeTransResourceObj* r) {
    m_made.push_back(ShareRef(r));
    return r;
  }
  CMergeTransResourceObj* Make(int type, const WString& video = {}) {
    CMergeTransResourceObj* r = Hold(new CMergeTransResourceObj(type, 80, 60, u"{merge-id}"));
    EXPECT_TRUE(r->Initialize(video.empty() ? m_video.c_str() : video.c_str(), Path("wave.bmp").c_str(), u"Wave"));
    return r;
  }
  FakeClip& Clip() { return media.world().files[m_video]; }
  // How often the merge video itself (not a variant or a layer) was asked for.
  size_t Opens() { return std::count(media.world().opened.begin(), media.world().opened.end(), m_video); }

  // Renders one packed frame into `out` (made of kOut) from flat pictures.
  static HRESULT Packed(CMergeTransResourceObj* r, double pos, double len, ImagePtr& out, int w = 16, int h = 16,
                        uint32_t from = kFrom, uint32_t to = kTo) {
    out.reset(MakeImage(w, h, kOut));
    ImagePtr f(MakeImage(w, h, from)), t(MakeImage(w, h, to));
    TransParam p = Param(pos, len);
    return r->DoImageTransitions(out.get(), f.get(), t.get(), &p);
  }
  static bool All(HIMAGE image, uint32_t value) {
    for (int y = 0; y < GetImageHeight(image); ++y)
      for (int x = 0; x < GetImageWidth(image); ++x)
        if (PixelAt(image, x, y) != value) return false;
    return true;
  }

  FakeMediaScope media;  // declared first: outlives the resources
  FakeGLScope gl;
  std::string m_folder;
  WString m_video;
  std::vector<Ref<CMergeTransResourceObj>> m_made;
};

// An entry of a catalogue with the document standing inside it, as the reader hands it over.
struct Entry {
  Ref<IXmlDocument> doc;
  explicit Entry(const std::u16string& inner) {
    kiv::Xml().CreateKIVXml(doc.out());
    EXPECT_TRUE(doc->LoadXmlText((u"<TransInfos>" + inner + u"</TransInfos>").c_str()));
    doc->FindElement(u"TransInfos");
    doc->EnterElement();
    doc->FindChildElement(u"TransInfo", 0);
    doc->EnterElement();
  }
};

}  // namespace

TEST_F(MergeResource, ReadsKeyColoursThresholdsAndTheSplitTime) {
  struct Case {
    const char16_t* entry;
    uint8_t from[3], to[3];  // blue, green, red
    double fromErase, fromBlend, toErase, toBlend, split;
  } cases[] = {
      // Nothing given: the defaults, but the split time is 0.0, not 0.5.
      {u"<TransInfo/>", {0, 0, 0}, {255, 255, 255}, 10, 30, 10, 30, 0.0},
      {u"<TransInfo SplitTime='0.5'><FromParam G='128'/></TransInfo>", {0, 128, 0}, {255, 255, 255}, 10, 30, 10, 30,
       0.5},
      // Low 8 bits: 300 gives 44 and -1 gives 255; thresholds are truncated first.
      {u"<TransInfo><FromParam R='300' B='-1' eraseThreshold='10.7' blendThreshold='300.9'/>"
       u"<ToParam R='' G='7x' eraseThreshold='-1.5' blendThreshold='1e999'/></TransInfo>",
       {255, 0, 44}, {255, 7, 255}, 10, 44, 255, 30, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToAnsi(c.entry));
    CMergeTransResourceObj* r = Make(1);
    Entry entry(c.entry);
    r->ReadMergeParams(entry.doc.get());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(r->FromKeyColor()[i], c.from[i]) << i;
      EXPECT_EQ(r->ToKeyColor()[i], c.to[i]) << i;
    }
    EXPECT_EQ(r->FromEraseThreshold(), c.fromErase);
    EXPECT_EQ(r->FromBlendThreshold(), c.fromBlend);
    EXPECT_EQ(r->ToEraseThreshold(), c.toErase);
    EXPECT_EQ(r->ToBlendThreshold(), c.toBlend);
    EXPECT_EQ(r->SplitTime(), c.split);
  }
}

TEST_F(MergeResource, SlotAnswersAndDuration) {
  CMergeTransResourceObj* fresh = Hold(new CMergeTransResourceObj(2, 80, 60, u"{id}"));
  EXPECT_EQ(fresh->IsAvailable(0), 0) << "not known before Initialize";
  ASSERT_TRUE(fresh->Initialize(m_video.c_str(), Path("t.bmp").c_str(), u"Wave"));
  EXPECT_EQ(fresh->IsAvailable(0), 1);

  EXPECT_EQ(fresh->GetFilePath(nullptr), E_FAIL);
  EXPECT_EQ(fresh->GetName(nullptr), E_POINTER);
  EXPECT_EQ(fresh->GetID(nullptr), E_POINTER);
  EXPECT_EQ(fresh->GetThumbnail(nullptr), E_FAIL);
  BSTR text = nullptr;
  fresh->GetFilePath(&text);
  EXPECT_EQ(TakeBstr(text), m_video);
  fresh->GetID(&text);
  EXPECT_EQ(TakeBstr(text), u"{id}");
  int32_t type = 0, ms = 0;
  EXPECT_EQ(fresh->GetType(&type), S_OK);
  EXPECT_EQ(type, 3);
  Ref<IThumbnail> thumb;
  EXPECT_EQ(fresh->GetThumbnail(thumb.out()), S_OK);
  ASSERT_TRUE(thumb);

  // 100 frames until the video is opened; the rate divides, the frame count stays.
  EXPECT_EQ(fresh->GetDuration(&ms), S_OK);
  EXPECT_EQ(ms, 4000);
  EXPECT_EQ(fresh->SetFrameRate(50.0), S_OK);
  fresh->GetDuration(&ms);
  EXPECT_EQ(ms, 2000);
  // Rates the frame-rate converter refuses (it takes 0.01 to 1000 fps), and those that would make
  // durations and seek times undefined, are refused; the previous rate stays.
  for (double bad : {0.0, -25.0, std::nan(""), double(INFINITY), 0.0099, 1000.5, 5000.0})
    EXPECT_EQ(fresh->SetFrameRate(bad), E_INVALIDARG) << bad;
  fresh->GetDuration(&ms);
  EXPECT_EQ(ms, 2000);
  EXPECT_EQ(fresh->SetFrameRate(1000.0), S_OK);
  EXPECT_EQ(fresh->SetFrameRate(0.01), S_OK);
  EXPECT_EQ(fresh->SetFrameRate(50.0), S_OK);

  // A thumbnail path that cannot be set fails Initialize with its log line.
  LogCapture log;
  auto broken = NewObject<CMergeTransResourceObj>(2, 80, 60, u"{id}");
  EXPECT_FALSE(broken->Initialize(m_video.c_str(), nullptr, u"Wave"));
  EXPECT_EQ(log.count("CMergeTransResourceObj::Initialize()_CreateThumbnail ["), 1u);
}

TEST_F(MergeResource, AvailableThroughBothAspectVariants) {
  const WString missing = Path("iris.mp4");
  EXPECT_EQ(Make(2, missing)->IsAvailable(1), 0);
  Touch("iris_16x9.mp4");
  EXPECT_EQ(Make(2, missing)->IsAvailable(1), 0) << "one variant is not enough";
  Touch("iris_4x3.mp4");
  CMergeTransResourceObj* r = Make(2, missing);
  EXPECT_EQ(r->IsAvailable(0), 1);
  std::remove((m_folder + "/iris_16x9.mp4").c_str());
  EXPECT_EQ(r->IsAvailable(1), 1) << "once found, never tested again";
  EXPECT_EQ(Make(2, Path("noextension"))->IsAvailable(1), 0);
}

TEST_F(MergeResource, CloneKeepsParametersButNotTagRateOrPosition) {
  CMergeTransResourceObj* r = Make(3);
  Entry entry(u"<TransInfo SplitTime='0.25'><ToParam R='9' blendThreshold='12'/></TransInfo>");
  r->ReadMergeParams(entry.doc.get());
  r->SetResourceTag(u"Tag");
  r->SetFrameRate(50.0);
  ImagePtr out;
  ASSERT_EQ(Packed(r, 1.0, 2.0, out), S_OK);
  EXPECT_EQ(r->CurrentFrame(), 100) << "4 s at 50 fps, half way";

  Ref<IVideoTransResource> copy;
  EXPECT_EQ(r->Clone(nullptr), E_POINTER);
  ASSERT_EQ(r->Clone(copy.out()), S_OK);
  auto* c = dynamic_cast<CMergeTransResourceObj*>(copy.get());
  ASSERT_NE(c, nullptr);
  BSTR text = nullptr;
  c->GetResourceTag(&text);
  EXPECT_EQ(TakeBstr(text), u"");
  c->GetID(&text);
  EXPECT_EQ(TakeBstr(text), u"{merge-id}");
  EXPECT_EQ(c->SplitTime(), 0.25);
  EXPECT_EQ(c->ToKeyColor()[2], 9);
  EXPECT_EQ(c->ToBlendThreshold(), 12);
  EXPECT_EQ(c->MergeType(), 3);
  EXPECT_EQ(c->IsAvailable(0), 1);
  EXPECT_FALSE(c->VideoOpen());
  int32_t ms = 0;
  c->GetDuration(&ms);
  EXPECT_EQ(ms, 4000) << "100 frames at 25 fps";
  media.world().rates.clear();
  ASSERT_EQ(Packed(c, 1.0, 2.0, out), S_OK);
  ASSERT_FALSE(media.world().rates.empty());
  EXPECT_EQ(media.world().rates.back(), 25.0);
  EXPECT_EQ(c->CurrentFrame(), 50);
  EXPECT_EQ(copy.release()->Release(), 0u);
}

TEST_F(MergeResource, FrameChoiceStepsForwardsAndSeeksBackwards) {
  CMergeTransResourceObj* r = Make(0);
  ImagePtr out;
  ASSERT_EQ(Packed(r, 1.0, 2.0, out), S_OK);  // progress 0.5 of 100 frames
  EXPECT_EQ(r->FrameCount(), 100);
  EXPECT_EQ(media.world().reads.back(), 50);
  EXPECT_EQ(media.world().nextFrames, 50);
  EXPECT_TRUE(media.world().seeks.empty());

  media.world().ClearCalls();
  ASSERT_EQ(Packed(r, 1.0, 2.0, out), S_OK);  // same position: read again, no move
  EXPECT_EQ(media.world().reads, std::vector<int64_t>{50});
  EXPECT_EQ(media.world().nextFrames, 0);

  media.world().ClearCalls();
  ASSERT_EQ(Packed(r, 1.999, 2.0, out), S_OK);  // just below the end: the last frame
  EXPECT_EQ(media.world().reads.back(), 99);
  EXPECT_EQ(media.world().nextFrames, 49);
  EXPECT_TRUE(media.world().seeks.empty());

  media.world().ClearCalls();
  ASSERT_EQ(Packed(r, 0.4, 2.0, out), S_OK);  // backwards: one seek to 20 / 25 s
  EXPECT_EQ(media.world().seeks, std::vector<double>{0.8});
  EXPECT_EQ(media.world().reads.back(), 20);

  // A negative or undefined position stands at the first frame.
  for (double pos : {-5.0, std::nan("")}) {
    media.world().ClearCalls();
    ASSERT_EQ(Packed(r, pos, 2.0, out), S_OK);
    EXPECT_EQ(media.world().reads.back(), 0);
  }
  EXPECT_TRUE(All(out.get(), kOut)) << "type 0 draws nothing";
}

// Frame k of a transition as long as its video shows video frame k, each exactly once (the
// progress k / 25 over N / 25 is often a hair below k / N). Against another length the choice
// still starts at the first frame, never goes back, stays in range and skips or repeats frames
// evenly: a longer transition shows every frame, a shorter one none twice.
TEST_F(MergeResource, FrameChoiceShowsEachFrameOnceWhenTheLengthsMatch) {
  const struct {
    int videoFrames, transitionFrames;
  } kCases[] = {{1, 1},    {29, 29},  {41, 41},   {100, 100}, {250, 250}, {1001, 1001},
                {100, 37}, {100, 250}, {29, 30},  {30, 29},   {250, 999}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.videoFrames) + " video frames, " + std::to_string(c.transitionFrames) +
                 " transition frames");
    Clip() = FakeClip(c.videoFrames / 25.0);
    CMergeTransResourceObj* r = Make(0);
    ImagePtr out;
    std::vector<int64_t> shown;
    for (int k = 0; k < c.transitionFrames; ++k) {
      ASSERT_EQ(Packed(r, k / 25.0, c.transitionFrames / 25.0, out, 4, 4), S_OK);
      shown.push_back(media.world().reads.back());
    }
    EXPECT_EQ(r->FrameCount(), c.videoFrames);
    std::vector<int> times(c.videoFrames, 0);
    for (size_t k = 0; k < shown.size(); ++k) {
      ASSERT_GE(shown[k], 0);
      ASSERT_LT(shown[k], c.videoFrames);
      if (k > 0) {
        EXPECT_GE(shown[k], shown[k - 1]) << "frame " << k;
      }
      ++times[shown[k]];
    }
    EXPECT_EQ(shown[0], 0);
    const int most = *std::max_element(times.begin(), times.end());
    const int least = *std::min_element(times.begin(), times.end());
    if (c.transitionFrames == c.videoFrames) {
      int misplaced = 0;
      for (size_t k = 0; k < shown.size(); ++k) misplaced += shown[k] != int64_t(k);
      EXPECT_EQ(misplaced, 0);
    } else if (c.transitionFrames > c.videoFrames) {
      EXPECT_GE(least, 1) << "every frame shows";
      EXPECT_LE(most, (c.transitionFrames + c.videoFrames - 1) / c.videoFrames);
    } else {
      EXPECT_LE(most, 1) << "no frame shows twice";
    }
  }
}

TEST_F(MergeResource, ShortLengthsAndTheEndGiveTheToPicture) {
  CMergeTransResourceObj* r = Make(2);
  ImagePtr out;
  // Below one frame (or not a length at all) no video is opened: a pure copy of to.
  for (double len : {0.03, 0.0, -1.0, std::nan("")}) {
    ASSERT_EQ(Packed(r, 0.01, len, out), S_OK) << len;
    EXPECT_TRUE(All(out.get(), kTo)) << len;
  }
  EXPECT_EQ(Opens(), 0u);
  // 0.04 renders: the flat black overlay keys to from.
  ASSERT_EQ(Packed(r, 0.01, 0.04, out), S_OK);
  EXPECT_TRUE(All(out.get(), kFrom));
  EXPECT_EQ(Opens(), 1u);
  EXPECT_EQ(media.world().liveStreams, 1);

  // At the end: to, and the video is closed; the next frame inside opens it again.
  ASSERT_EQ(Packed(r, 0.04, 0.04, out), S_OK);
  EXPECT_TRUE(All(out.get(), kTo));
  EXPECT_EQ(media.world().liveStreams, 0);
  EXPECT_FALSE(r->VideoOpen());
  ASSERT_EQ(Packed(r, 0.02, 0.04, out), S_OK);
  EXPECT_EQ(Opens(), 2u);
  EXPECT_TRUE(r->VideoOpen());
  EXPECT_EQ(r->ReleaseCache(), S_OK);
  EXPECT_EQ(media.world().liveStreams, 0);
}

TEST_F(MergeResource, RefusesMissingPicturesAndAVideoThatCannotBeOpened) {
  CMergeTransResourceObj* r = Make(2);
  ImagePtr out(MakeImage(16, 16, kOut)), from(MakeImage(16, 16, kFrom)), to(MakeImage(16, 16, kTo)),
      small(MakeImage(8, 16, kTo));
  TransParam p = Param(0.5, 2.0);
  EXPECT_EQ(r->DoImageTransitions(out.get(), nullptr, to.get(), &p), E_FAIL);
  EXPECT_EQ(r->DoImageTransitions(out.get(), from.get(), nullptr, &p), E_FAIL);
  EXPECT_EQ(r->DoImageTransitions(out.get(), from.get(), to.get(), nullptr), E_FAIL);
  EXPECT_EQ(r->DoImageTransitions(out.get(), from.get(), small.get(), &p), E_FAIL) << "pictures of two sizes";
  Planar po(16, 16), pf(16, 16), pt(16, 16), ps(15, 16);
  EXPECT_EQ(r->DoTransitions(po.get(), nullptr, pt.get(), &p), E_FAIL);
  EXPECT_EQ(r->DoTransitions(po.get(), pf.get(), ps.get(), &p), E_FAIL);
  EXPECT_TRUE(All(out.get(), kOut));

  CMergeTransResourceObj* lost = Make(2, Path("lost.mp4"));
  EXPECT_EQ(lost->DoImageTransitions(out.get(), from.get(), to.get(), &p), E_FAIL);
  EXPECT_EQ(lost->DoTransitions(po.get(), pf.get(), pt.get(), &p), E_FAIL);
  EXPECT_TRUE(All(out.get(), kOut)) << "out unchanged";
  size_t attempts = media.world().opened.size();
  EXPECT_EQ(lost->DoImageTransitions(out.get(), from.get(), to.get(), &p), E_FAIL);
  EXPECT_GT(media.world().opened.size(), attempts) << "tried again on the next frame";
}

TEST_F(MergeResource, NoFrameShowsToPackedAndFailsPlanar) {
  for (bool wrongSize : {false, true}) {
    SCOPED_TRACE(wrongSize ? "a frame of another size" : "no frame");
    Clip().noFrames = !wrongSize;
    Clip().wrongSize = wrongSize;
    CMergeTransResourceObj* r = Make(2);
    ImagePtr out;
    ASSERT_EQ(Packed(r, 0.5, 2.0, out), S_OK);
    EXPECT_TRUE(All(out.get(), kTo));
    Planar po(16, 16, 1, 2, 3), pf(16, 16), pt(16, 16, 200, 90, 60);
    TransParam p = Param(0.5, 2.0);
    EXPECT_EQ(r->DoTransitions(po.get(), pf.get(), pt.get(), &p), E_FAIL);
    r->ReleaseCache();
  }
}

namespace {

// A 2 x 2 block colour whose packed conversion has exactly the luma asked for, found by search
// through the image library's own conversion.
struct BlockYUV {
  uint8_t y, u, v;
};
bool FindLuma(int luma, BlockYUV* found) {
  ImagePtr probe(MakeImage(2, 2));
  for (int u = 96; u <= 160; u += 4)
    for (int v = 96; v <= 160; v += 4)
      for (int y = 16; y <= 235; ++y) {
        uint8_t Y[4] = {uint8_t(y), uint8_t(y), uint8_t(y), uint8_t(y)}, U = uint8_t(u), V = uint8_t(v);
        YUVToImage(probe.get(), Y, 2, &U, 1, &V, 1);
        const BYTE* p = GetImageBits(probe.get());
        if ((59 * p[1] + 30 * p[2] + 11 * p[0]) / 100 == luma) {
          *found = {uint8_t(y), uint8_t(u), uint8_t(v)};
          return true;
        }
      }
  return false;
}

}  // namespace

TEST_F(MergeResource, LumaLimitsOfTheKeyAndTheMatte) {
  const int lumas[4] = {24, 25, 230, 231};
  BlockYUV blocks[4];
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(FindLuma(lumas[i], &blocks[i])) << lumas[i];
  // Four 2 x 2 blocks side by side, one per luma.
  Clip().paint = [blocks](int64_t, FramePlanes& p) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) p.y[y * p.width + x] = blocks[(x / 2) % 4].y;
    for (int y = 0; y < (p.height + 1) / 2; ++y)
      for (int x = 0; x < (p.width + 1) / 2; ++x) {
        p.u[y * ((p.width + 1) / 2) + x] = blocks[x % 4].u;
        p.v[y * ((p.width + 1) / 2) + x] = blocks[x % 4].v;
      }
  };
  ImagePtr merge(MakeImage(8, 2));
  {
    std::vector<uint8_t> Y(16), U(4), V(4);
    FramePlanes planes{8, 2, Y.data(), U.data(), V.data(), nullptr};
    Clip().paint(0, planes);
    YUVToImage(merge.get(), Y.data(), 8, U.data(), 4, V.data(), 4);
  }
  ImagePtr out;
  // Type 1 without layers and without a GPU: 24 from, 25 and 230 the merge pixel, 231 to.
  ASSERT_EQ(Packed(Make(1), 0.5, 2.0, out, 8, 2), S_OK);
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(PixelAt(out.get(), 0, row), kFrom);
    EXPECT_EQ(PixelAt(out.get(), 2, row), PixelAt(merge.get(), 2, row));
    EXPECT_EQ(PixelAt(out.get(), 4, row), PixelAt(merge.get(), 4, row));
    EXPECT_EQ(PixelAt(out.get(), 6, row), kTo);
  }
  // Type 2: only below 25 shows from.
  ASSERT_EQ(Packed(Make(2), 0.5, 2.0, out, 8, 2), S_OK);
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(PixelAt(out.get(), 1, row), kFrom);
    for (int x : {2, 4, 6}) EXPECT_EQ(PixelAt(out.get(), x, row), kTo) << x;
  }
}

TEST_F(MergeResource, AlphaOverlaySwitchesItsBackgroundAtTheSplitTime) {
  // White frames whose alpha plane is opaque in its top half only.
  Clip().paint = [](int64_t, FramePlanes& p) {
    Flat(235)(0, p);
    for (int y = 0; y < p.height; ++y) std::memset(p.a + y * p.width, y < p.height / 2 ? 255 : 0, p.width);
  };
  struct Case {
    const char16_t* entry;
    double pos;  // of 2.0
    uint32_t background;
  } cases[] = {{u"<TransInfo SplitTime='0'/>", 0.0, kFrom},   {u"<TransInfo SplitTime='0'/>", 0.04, kTo},
               {u"<TransInfo SplitTime='0.5'/>", 1.0, kFrom}, {u"<TransInfo SplitTime='0.5'/>", 1.04, kTo},
               {u"<TransInfo/>", 0.0, kFrom}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ToAnsi(c.entry) + " at " + std::to_string(c.pos));
    CMergeTransResourceObj* r = Make(3);
    Entry entry(c.entry);
    r->ReadMergeParams(entry.doc.get());
    ImagePtr out;
    ASSERT_EQ(Packed(r, c.pos, 2.0, out, 16, 8), S_OK);
    // Memory rows are bottom first: the plane's top half lands in the upper memory rows.
    for (int row = 0; row < 4; ++row) EXPECT_EQ(PixelAt(out.get(), 3, row), c.background) << row;
    for (int row = 4; row < 8; ++row) EXPECT_EQ(PixelAt(out.get(), 3, row), 0xFFFFFFFFu) << row;
  }
}

TEST_F(MergeResource, AlphaFramesInStripsGiveTheWholeFramesBytes) {
  // Every sample differs from its neighbours, so a strip out of place or turned the wrong way
  // shows. The reference: the frame converted whole, its alpha plane written into it, drawn over
  // from (before the split) or to (after it) by the image library. The second alpha plane runs in
  // bands of 24 rows, clear, opaque, then varying, so that some strips are copies of from (or to)
  // or of the converted merge frame, some mix both bands and a picture may be clear whole.
  auto painter = [](bool banded) -> FramePainter {
    return [banded](int64_t, FramePlanes& p) {
      const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
          p.y[y * p.width + x] = uint8_t(16 + (x * 7 + y * 13) % 220);
          const uint8_t varying = uint8_t((x * 11 + y * 29) % 256);
          const int band = (y / 24) % 3;
          p.a[y * p.width + x] = !banded ? varying : band == 0 ? 0 : band == 1 ? 255 : varying;
        }
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          p.u[y * cw + x] = uint8_t(16 + (x * 5 + y * 23) % 224);
          p.v[y * cw + x] = uint8_t(16 + (x * 19 + y * 3) % 224);
        }
    };
  };
  // Strips of 12, 16, 10 rows; an odd height and one without a strip size, converted whole.
  const int sizes[][2] = {{24, 36}, {32, 48}, {30, 40}, {17, 13}, {16, 22}, {20, 96}};
  for (bool banded : {false, true})
    for (const auto& [w, h] : sizes)
      for (double pos : {0.5, 1.5}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(pos) +
                     (banded ? ", banded alpha" : ""));
        const FramePainter paint = painter(banded);
        Clip().paint = paint;
        CMergeTransResourceObj* r = Make(3);
        ImagePtr out;
        ASSERT_EQ(Packed(r, pos, 2.0, out, w, h), S_OK);

        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        std::vector<uint8_t> y(size_t(w) * h), u(size_t(cw) * ch), v(size_t(cw) * ch), a(size_t(w) * h);
        FramePlanes planes{w, h, y.data(), u.data(), v.data(), a.data()};
        paint(0, planes);
        ImagePtr merge(MakeImage(w, h, 0)), expected(MakeImage(w, h, pos < 1.0 ? kFrom : kTo));
        ASSERT_TRUE(YUVToImage(merge.get(), y.data(), w, u.data(), cw, v.data(), cw));
        for (int row = 0; row < h; ++row)
          merge_keys::AlphaIntoRow_C(GetImageBits(merge.get()) + size_t(row) * GetImagePitch(merge.get()),
                                     a.data() + size_t(h - 1 - row) * w, w);
        OverlayImage(expected.get(), merge.get(), 0, 0);
        for (int row = 0; row < h; ++row)
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(PixelAt(out.get(), x, row), PixelAt(expected.get(), x, row)) << x << "," << row;
      }
}

TEST_F(MergeResource, TypeZeroLeavesOutAsTheCallerGaveIt) {
  ImagePtr out;
  ASSERT_EQ(Packed(Make(0), 0.7, 2.0, out, 17, 5), S_OK);
  EXPECT_TRUE(All(out.get(), kOut));
}

TEST_F(MergeResource, KeyShaderIsMadeOncePerOpeningAndRebuiltOnASizeChange) {
  gl.world().noManager = false;
  CMergeTransResourceObj* r = Make(1);
  Entry entry(u"<TransInfo><FromParam R='255' G='51' B='0' eraseThreshold='20' blendThreshold='40'/>"
              u"<ToParam eraseThreshold='5'/></TransInfo>");
  r->ReadMergeParams(entry.doc.get());
  ImagePtr out;
  ASSERT_EQ(Packed(r, 0.5, 2.0, out, 32, 18), S_OK);
  ASSERT_EQ(Packed(r, 0.6, 2.0, out, 32, 18), S_OK);
  ASSERT_EQ(gl.world().effects.size(), 1u);
  const FakeEffectRecord& e = gl.world().effects[0];
  EXPECT_EQ(e.width, 32);
  EXPECT_EQ(e.height, 18);
  EXPECT_EQ(e.path, ToAnsi(GetAppFolder()) + "/MergeVideoKey.dat");
  EXPECT_EQ(e.inputs, 3);
  EXPECT_TRUE(e.prepared);
  ASSERT_EQ(e.declared.size(), 6u);
  const std::vector<std::pair<std::string, std::vector<float>>> expected = {
      {"FromColor", {1.0f, 0.2f, 0.0f, 0.0f}},  {"ToColor", {1.0f, 1.0f, 1.0f, 0.0f}},
      {"FromEraseThreshold", {20.0f * 0.4f}},     {"FromBlendThreshold", {40.0f}},
      {"ToEraseThreshold", {5.0f * 0.4f}},        {"ToBlendThreshold", {30.0f}}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(e.declared[i].first, expected[i].first);
    ASSERT_EQ(e.declared[i].second.size(), expected[i].second.size());
    for (size_t k = 0; k < expected[i].second.size(); ++k)
      EXPECT_FLOAT_EQ(e.declared[i].second[k], expected[i].second[k]) << expected[i].first;
  }
  EXPECT_EQ(e.inputOrder, (std::vector<int>{0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(e.renders, 2);
  EXPECT_TRUE(All(out.get(), gl.world().renderColor));

  // Another size: the video is opened again at that size and the shader made again for it.
  ASSERT_EQ(Packed(r, 0.7, 2.0, out, 16, 16), S_OK);
  ASSERT_EQ(gl.world().effects.size(), 2u);
  EXPECT_TRUE(gl.world().effects[0].released);
  EXPECT_EQ(gl.world().effects[1].width, 16);
  EXPECT_EQ(gl.world().effects[1].height, 16);
  EXPECT_EQ(Opens(), 2u);
  EXPECT_EQ(media.world().sizes.back(), std::make_pair(16, 16));
}

TEST_F(MergeResource, WithoutAGPUTheKeyFallsBackAndIsNotRetriedEveryFrame) {
  CMergeTransResourceObj* r = Make(1);
  Clip().paint = Flat(235);  // bright: the luma key shows to
  ImagePtr out;
  for (double pos : {0.2, 0.4, 0.6}) {
    ASSERT_EQ(Packed(r, pos, 2.0, out), S_OK);
    EXPECT_TRUE(All(out.get(), kTo));
  }
  EXPECT_EQ(gl.world().managers, 0);
  gl.world().noManager = false;
  gl.world().noEffect = true;  // a manager, but the effect cannot be made
  r->ReleaseCache();
  for (double pos : {0.2, 0.4}) ASSERT_EQ(Packed(r, pos, 2.0, out), S_OK);
  EXPECT_EQ(gl.world().managers, 1) << "one attempt per opening";
  EXPECT_TRUE(All(out.get(), kTo));
}

// On a software rasteriser the shipped key shader is computed on the CPU: no effect is made, and
// the frame is what the shader gives (black merge pixels show from, white ones to, grey ones the
// merge pixel; the rows themselves are compared with the real shader by test_merge_key).
TEST_F(MergeResource, OnASoftwareRasteriserTheShippedKeyRunsOnTheCpu) {
  gl.world().noManager = false;
  gl.world().software = true;
  CMergeTransResourceObj* r = Make(1);
  struct Case {
    uint8_t luma;
    uint32_t expected;  // 0: the merge pixel itself (grey)
  } cases[] = {{16, kFrom}, {235, kTo}, {126, 0}};
  for (const Case& c : cases) {
    Clip().paint = Flat(c.luma);
    r->ReleaseCache();
    ImagePtr out;
    ASSERT_EQ(Packed(r, 0.5, 2.0, out), S_OK);
    if (c.expected) {
      EXPECT_TRUE(All(out.get(), c.expected)) << int(c.luma);
    } else {
      const BYTE* p = GetImageBits(out.get());
      EXPECT_NEAR(p[0], 128, 3);
      EXPECT_EQ(p[0], p[1]);
      EXPECT_EQ(p[3], 255);
    }
  }
  EXPECT_TRUE(gl.world().effects.empty()) << "no shader effect is made";
  EXPECT_GE(gl.world().managers, 1);
  // A hardware GPU gets the shader.
  gl.world().software = false;
  r->ReleaseCache();
  ImagePtr out;
  ASSERT_EQ(Packed(r, 0.5, 2.0, out), S_OK);
  EXPECT_EQ(gl.world().effects.size(), 1u);
  EXPECT_TRUE(All(out.get(), gl.world().renderColor));
}

// Only the key shader exactly as shipped is recognised: a pack's or host's own file keeps its shader.
TEST(MergeKeyShader, OnlyTheShippedFileIsRecognised) {
  const WString shipped = GetAppFolder() + u"/MergeVideoKey.dat";
  EXPECT_TRUE(merge_keys::IsShippedKeyShader(shipped));
  std::string text;
  {
    std::ifstream in(ToAnsi(shipped), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(text.size(), 100u);
  const std::string folder = ::testing::TempDir();
  const struct {
    const char* name;
    std::string content;
  } others[] = {{"longer.dat", text + "\n"}, {"shorter.dat", text.substr(0, text.size() - 1)},
                {"changed.dat", std::string(text).replace(text.find("min(keyed, 1.0)"), 15, "min(keyed, 0.5)")},
                {"empty.dat", ""}};
  for (const auto& o : others) {
    const std::string path = folder + "/" + o.name;
    std::ofstream(path, std::ios::binary) << o.content;
    EXPECT_FALSE(merge_keys::IsShippedKeyShader(FromAnsi(path))) << o.name;
  }
  EXPECT_FALSE(merge_keys::IsShippedKeyShader(FromAnsi(folder + "/missing.dat")));
}

TEST_F(MergeResource, CustomShaderGetsItsInputsAndUniformsEveryFrame) {
  gl.world().noManager = false;
  CMergeTransResourceObj* r = Make(4);
  ImagePtr out;
  ASSERT_EQ(Packed(r, 0.5, 2.0, out), S_OK);
  ASSERT_EQ(Packed(r, 1.5, 2.0, out), S_OK);
  ASSERT_EQ(gl.world().effects.size(), 1u);
  const FakeEffectRecord& e = gl.world().effects[0];
  EXPECT_EQ(e.path, ToAnsi(m_video) + ".frag");
  EXPECT_EQ(e.inputs, 3);
  ASSERT_EQ(e.declared.size(), 3u);
  EXPECT_EQ(e.declared[0], (std::pair<std::string, std::vector<float>>{"global_time", {0.0f}}));
  EXPECT_EQ(e.declared[1].first, "current_pos");
  EXPECT_EQ(e.declared[2].first, "total_len");
  EXPECT_EQ(e.values.at("global_time"), (std::vector<float>{0.25f, 0.75f}));
  EXPECT_EQ(e.values.at("current_pos"), (std::vector<float>{0.5f, 1.5f}));
  EXPECT_EQ(e.values.at("total_len"), (std::vector<float>{2.0f, 2.0f}));
  EXPECT_EQ(e.inputOrder, (std::vector<int>{2, 0, 1, 2, 0, 1}));
  EXPECT_TRUE(All(out.get(), gl.world().renderColor));

  // No effect (a shader that does not build, or no GPU at all): out keeps its content and the
  // frame fails, since out holds no frame of the transition. The end of the transition is the to
  // picture, as for every type.
  for (bool manager : {true, false}) {
    SCOPED_TRACE(manager ? "a shader that does not build" : "no GPU");
    gl.world().noEffect = true;
    gl.world().noManager = !manager;
    CMergeTransResourceObj* none = Make(4);
    EXPECT_EQ(Packed(none, 0.5, 2.0, out), E_FAIL);
    EXPECT_TRUE(All(out.get(), kOut));
    ASSERT_EQ(Packed(none, 2.0, 2.0, out), S_OK);
    EXPECT_TRUE(All(out.get(), kTo));
  }
}

TEST_F(MergeResource, AlphaLayerWritesTheAlphaOfTheCallersToPicture) {
  Touch("matte.mp4");
  Touch("wave.ml", "<Layers><Layer File='matte.mp4' AlphaLayer='1'/></Layers>");
  media.world().files[Path("matte.mp4")] = FakeClip{4.0, Flat(16)};  // black: red and green 0
  CMergeTransResourceObj* r = Make(1);
  ASSERT_EQ(r->LayerCount(), 1u);
  ImagePtr out(MakeImage(16, 16, kOut)), from(MakeImage(16, 16, kFrom)), to(MakeImage(16, 16, kTo));
  TransParam p = Param(0.5, 2.0);
  // The layer shows the frame the merge video stands at; frame 0 of a fresh layer is its
  // allocated (clear) picture, so render one frame in first.
  ASSERT_EQ(r->DoImageTransitions(out.get(), from.get(), to.get(), &p), S_OK);
  p = Param(1.0, 2.0);
  ASSERT_EQ(r->DoImageTransitions(out.get(), from.get(), to.get(), &p), S_OK);
  EXPECT_TRUE(All(to.get(), kTo & 0x00FFFFFFu)) << "the to picture's alpha is now 0, its colours kept";
  EXPECT_TRUE(All(out.get(), kFrom)) << "a transparent to and merge frame leave from";
  EXPECT_GE(media.world().opened.size(), 2u) << "the layer opened its own media";
}

TEST_F(MergeResource, ThreeLayersComposeInFileOrder) {
  for (const char* name : {"matte.mp4", "glow.mp4", "fill.mp4"}) Touch(name);
  Touch("wave.ml",
        "<Layers><Layer File='matte.mp4' AlphaLayer='1'/><Layer File='glow.mp4' BlendType='8'/>"
        "<Layer File='fill.mp4' FillColor='#FF0000'/><Layer File='gone.mp4'/></Layers>");
  media.world().files[Path("matte.mp4")] = FakeClip{4.0, Flat(235)};  // white: to and merge opaque
  media.world().files[Path("glow.mp4")] = FakeClip{4.0, Flat(16)};    // black: addition changes nothing
  media.world().files[Path("fill.mp4")] = FakeClip{4.0, Flat(16)};    // no coverage: nothing drawn
  Clip().paint = Flat(126);                                          // grey merge frame
  CMergeTransResourceObj* r = Make(1);
  EXPECT_EQ(r->LayerCount(), 3u) << "a layer whose file is missing is left out";
  ImagePtr out;
  ASSERT_EQ(Packed(r, 0.5, 2.0, out), S_OK);
  ASSERT_EQ(Packed(r, 1.0, 2.0, out), S_OK);
  const uint32_t grey = PixelAt(out.get(), 0, 0);
  EXPECT_TRUE(All(out.get(), grey));
  EXPECT_NEAR(int(grey & 0xFF), 128, 3) << "the opaque merge frame covers to and from";
}

TEST_F(MergeResource, PlanarKeysConvertAndOtherTypesCopyTo) {
  const int w = 17, h = 5;
  auto render = [&](int type, uint8_t luma, Planar& out) {
    Clip().paint = Flat(luma);
    CMergeTransResourceObj* r = Make(type);
    Planar from(w, h, 60, 100, 150, 3), to(w, h, 180, 140, 110, 1);
    TransParam p = Param(0.5, 2.0);
    EXPECT_EQ(r->DoTransitions(out.get(), from.get(), to.get(), &p), S_OK);
    r->ReleaseCache();
  };
  // Keyed types pass through the pictures' colours: within a unit or two of the source.
  const struct {
    int type;
    uint8_t luma;
    int y, u, v;
  } keyed[] = {{1, 16, 60, 100, 150}, {1, 235, 180, 140, 110}, {2, 16, 60, 100, 150}, {2, 126, 180, 140, 110}};
  for (const auto& k : keyed) {
    SCOPED_TRACE("type " + std::to_string(k.type) + " luma " + std::to_string(k.luma));
    Planar out(w, h, 1, 2, 3, 2);
    render(k.type, k.luma, out);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) EXPECT_NEAR(out.Y[y * out.record.strideY + x], k.y, 2);
    EXPECT_NEAR(out.U[0], k.u, 2);
    EXPECT_NEAR(out.V[(h + 1) / 2 * out.record.strideV - 3], k.v, 2);
  }
  // Types 0, 3 and 4: an exact copy of to.
  for (int type : {0, 3, 4}) {
    Planar out(w, h, 1, 2, 3, 2);
    render(type, 126, out);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(out.Y[y * out.record.strideY + x], 180) << type;
    EXPECT_EQ(out.U[0], 140);
    EXPECT_EQ(out.V[0], 110);
  }
}

// The planar keys go through the frame in strips; the bytes must be those of the whole-frame
// conversions (from, to and the merge frame to packed pictures, the key rows, back to 4:2:0), on
// sizes that leave a short last strip, odd widths and heights, and strides wider than the planes.
// Noise puts every pixel kind (from, to, merge) in every strip; bands of eight rows give strips
// that show one picture alone, or two, after strips that showed others.
TEST_F(MergeResource, PlanarKeysGiveTheBytesOfWholeFrameConversions) {
  auto noise = [](uint32_t seed, int x, int y) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ seed;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return uint8_t(h >> 24);
  };
  // Bands of 8 rows (a strip each). Grey merge pixels (chroma 128) of luma 16 key to from, 235 to
  // to, 126 to the merge pixel (type 1) or to (type 2); a band of two values alternates them. Bands
  // with chroma spread around 128 lie wholly on one side of a limit (luma 16, 235 and 126) or
  // straddle one through their chroma alone (luma 38 at the dark limit, 223 at the bright one).
  struct Band {
    uint8_t first, second, spread;
  };
  const Band kBands[] = {{16, 16, 0},   {235, 235, 0}, {126, 126, 0}, {0, 0, 0},      {16, 126, 0},
                         {16, 235, 0},  {126, 235, 0}, {16, 16, 12},  {235, 235, 12}, {126, 126, 30},
                         {38, 38, 6},   {223, 223, 6}};
  auto paint = [noise, &kBands](bool banded) {
    return [noise, &kBands, banded](int64_t index, FramePlanes& f) {
      const int cw = (f.width + 1) / 2;
      for (int y = 0; y < f.height; ++y) {
        const Band band = kBands[(y / 8) % std::size(kBands)];
        const bool flat = banded && band.first != 0;
        for (int x = 0; x < f.width; ++x)
          f.y[y * f.width + x] = flat ? (x % 2 ? band.second : band.first) : noise(uint32_t(index) + 1, x, y);
        if (y % 2) continue;
        const auto chroma = [&](uint8_t n) { return uint8_t(128 - band.spread + n % (2 * band.spread + 1)); };
        for (int c = 0; c < cw; ++c) {
          const int i = y / 2 * cw + c;
          f.u[i] = flat ? chroma(noise(7, i, 1)) : noise(7, i, 1);
          f.v[i] = flat ? chroma(noise(9, i, 2)) : noise(9, i, 2);
        }
      }
      std::memset(f.a, 255, size_t(f.width) * f.height);
    };
  };
  const auto& img = kiv::ImageProc();
  for (bool banded : {false, true})
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 3}, std::pair{17, 5}, std::pair{64, 17}, std::pair{641, 361}})
    for (int type : {1, 2}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " type " + std::to_string(type) +
                   (banded ? " banded" : " noise"));
      Clip().paint = paint(banded);
      auto fill = [&](Planar& p, uint32_t seed) {
        for (auto* plane : {&p.Y, &p.U, &p.V})
          for (size_t i = 0; i < plane->size(); ++i) (*plane)[i] = noise(seed, int(i), int(plane->size()));
      };
      Planar from(w, h, 0, 0, 0, 3), to(w, h, 0, 0, 0, 1), out(w, h, 0, 0, 0, 2);
      fill(from, 11);
      fill(to, 12);
      CMergeTransResourceObj* r = Make(type);
      const TransParam p = Param(1.0, 2.0);  // frame 50 of 100
      ASSERT_EQ(r->DoTransitions(out.get(), from.get(), to.get(), &p), S_OK);

      // The reference: the merge frame as painted, whole pictures.
      const int cw = (w + 1) / 2, ch = (h + 1) / 2;
      std::vector<uint8_t> my(size_t(w) * h), mu(size_t(cw) * ch), mv(size_t(cw) * ch), ma(size_t(w) * h);
      FramePlanes frame{w, h, my.data(), mu.data(), mv.data(), ma.data()};
      Clip().paint(50, frame);
      ImagePtr pf(MakeImage(w, h, 0)), pt(MakeImage(w, h, 0)), pm(MakeImage(w, h, 0)), po(MakeImage(w, h, 0));
      img.YUVToImage(pf.get(), from.Y.data(), from.record.strideY, from.U.data(), from.record.strideU, from.V.data(),
                     from.record.strideV);
      img.YUVToImage(pt.get(), to.Y.data(), to.record.strideY, to.U.data(), to.record.strideU, to.V.data(),
                     to.record.strideV);
      img.YUVToImage2(pm.get(), my.data(), w, mu.data(), cw, mv.data(), cw);
      merge_keys::KeyPictures(type == 1 ? merge_keys::LumaKeyRow : merge_keys::LumaMatteRow, po.get(), pm.get(),
                              pf.get(), pt.get(), w, h, merge_keys::KeyPath::Reference);
      Planar expected(w, h, 0, 0, 0, 2);
      img.ImageToYUV(expected.Y.data(), expected.record.strideY, expected.U.data(), expected.record.strideU,
                     expected.V.data(), expected.record.strideV, po.get());
      for (int y = 0; y < h; ++y)
        ASSERT_EQ(0, std::memcmp(&out.Y[size_t(y) * out.record.strideY], &expected.Y[size_t(y) * out.record.strideY], w))
            << "luma row " << y;
      for (int y = 0; y < ch; ++y) {
        ASSERT_EQ(0, std::memcmp(&out.U[size_t(y) * out.record.strideU], &expected.U[size_t(y) * out.record.strideU], cw))
            << "U row " << y;
        ASSERT_EQ(0, std::memcmp(&out.V[size_t(y) * out.record.strideV], &expected.V[size_t(y) * out.record.strideV], cw))
            << "V row " << y;
      }
      r->ReleaseCache();
    }
}

TEST_F(MergeResource, WorkPicturesComeFromTheSharedAllocatorOrTheResource) {
  CMergeTransResourceObj* r = Make(2);
  Planar out(16, 16), from(16, 16), to(16, 16);
  TransParam p = Param(0.5, 2.0);
  ASSERT_EQ(r->DoTransitions(out.get(), from.get(), to.get(), &p), S_OK);
  ImagePtr packed;
  ASSERT_EQ(Packed(r, 0.5, 2.0, packed), S_OK);
  EXPECT_EQ(media.world().labels,
            (std::vector<std::string>{"CMergeTransResourceObj, Image From ", "CMergeTransResourceObj, Image Merge ",
                                      "CMergeTransResourceObj, Image Out ", "CMergeTransResourceObj, Image To",
                                      "CMergeTransResourceObj, CreateMergeImage "}));
  EXPECT_EQ(media.world().samplesOut, 0) << "every sample handed back after the frame";
  media.world().refuseSamples = true;
  ASSERT_EQ(r->DoTransitions(out.get(), from.get(), to.get(), &p), S_OK);
  ASSERT_EQ(Packed(r, 0.5, 2.0, packed), S_OK);
  EXPECT_TRUE(All(packed.get(), kFrom));
}

TEST_F(MergeResource, MediaStreamPlaysAClone) {
  ImagePtr from(MakeImage(32, 18, kFrom)), to(MakeImage(32, 18, kTo));
  const WString fromPath = Path("from.bmp"), toPath = Path("to.bmp");
  ASSERT_TRUE(SaveImageFile(from.get(), fromPath.c_str(), 1, 0));
  ASSERT_TRUE(SaveImageFile(to.get(), toPath.c_str(), 1, 0));
  CMergeTransResourceObj* r = Make(2);
  Ref<IMediaStream> stream;
  EXPECT_EQ(r->CreateMediaStreamWithResource(fromPath.c_str(), toPath.c_str(), nullptr), E_POINTER);
  ASSERT_EQ(r->CreateMediaStreamWithResource(fromPath.c_str(), toPath.c_str(), stream.out()), S_OK);
  {
    Ref<IStreamInfo> info;
    ASSERT_EQ(stream->GetStreamInfo(info.out()), S_OK);
    EXPECT_EQ(info->GetVideoFormat()->frameCount, 100);
  }
  stream->Seek(1.0, 1);
  ASSERT_NE(stream->ReadFrame(), nullptr);
  EXPECT_FALSE(r->VideoOpen()) << "the stream renders with its own copy";
  EXPECT_EQ(media.world().liveStreams, 1);
  EXPECT_EQ(stream.release()->Release(), 0u);
  EXPECT_EQ(media.world().liveStreams, 0);

  LogCapture log;
  EXPECT_EQ(r->CreateMediaStreamWithResource(Path("none.bmp").c_str(), toPath.c_str(), stream.out()), E_FAIL);
  EXPECT_EQ(log.count("Create Trans Stream By Res Failed!"), 1u);
}

// The vector key rows against the plain ones, on every colour of the merge pixel (so every luma
// sum at and beside both limits), at widths that leave every tail length, on buffers that end at
// the row's last pixel.
TEST(MergeKeyRows, VectorRowsGiveThePlainRowsBytes) {
  using merge_keys::KeyPath;
  constexpr int32_t kColours = 1 << 24;
  for (const int32_t width : {1, 3, 7, 17, 641, 4096})
    for (const auto reference : {merge_keys::KeyRowFn(&merge_keys::LumaKeyRow), merge_keys::KeyRowFn(&merge_keys::LumaMatteRow)})
      for (const KeyPath path : {KeyPath::Sse2, KeyPath::Fast}) {
        SCOPED_TRACE("width " + std::to_string(width) + (reference == &merge_keys::LumaKeyRow ? " key" : " matte") +
                     (path == KeyPath::Fast ? " fast" : " sse2"));
        const merge_keys::KeyRowFn fast = merge_keys::VectorRow(reference, path);
        std::vector<BYTE> merge(size_t(width) * 4), from(merge.size()), to(merge.size()), want(merge.size()),
            got(merge.size());
        for (size_t i = 0; i < from.size(); ++i) {
          from[i] = BYTE(i * 13 + 1);
          to[i] = BYTE(i * 7 + 200);
        }
        // Every colour once over the rows (the alpha byte varies too); the narrow widths take a stride.
        const int32_t step = width < 641 ? 977 : 1;
        for (int32_t first = 0; first < kColours; first += width * step) {
          for (int32_t x = 0; x < width; ++x) {
            const uint32_t colour = uint32_t(first + x * step) % kColours;
            const uint32_t pixel = colour | (uint32_t(x * 37) << 24);
            std::memcpy(&merge[size_t(x) * 4], &pixel, 4);
          }
          reference(want.data(), merge.data(), from.data(), to.data(), width);
          fast(got.data(), merge.data(), from.data(), to.data(), width);
          ASSERT_EQ(want, got) << "from colour " << first;
        }
      }
}

// The sources a block of merge pixels keys to: what the plain rows take, worked out pixel by pixel,
// on both paths; blocks of one or two pixel kinds and tails of every length. The key answers the
// merge picture as used where its sums span both limits (the range cannot tell), never less.
TEST(MergeKeyRows, SourcesOfRowsCoverWhatTheRowsTake) {
  using merge_keys::KeyPath;
  // Colours whose luma sums lie below, at and above each limit (2500, 23100).
  const uint32_t kDark = 0x00101010, kEdgeDark = 0x0016171A, kMid = 0x00808080, kEdgeBright = 0x00EBEBEB,
                 kBright = 0x00FFFFFF;
  ASSERT_LT(merge_keys::LumaSum(kEdgeDark), merge_keys::kDarkSum);
  ASSERT_GE(merge_keys::LumaSum(kEdgeBright), merge_keys::kBrightSum);
  const std::vector<std::vector<uint32_t>> kinds = {{kDark}, {kBright}, {kMid}, {kEdgeDark, kMid}, {kMid, kEdgeBright},
                                                    {kDark, kBright}, {kDark, kMid, kBright}, {kEdgeDark, 0x0017171A}};
  for (const int32_t width : {1, 7, 8, 9, 33})
    for (const auto& kind : kinds)
      for (const bool key : {true, false})
        for (const KeyPath path : {KeyPath::Reference, KeyPath::Fast}) {
          const merge_keys::KeyRowFn row = key ? &merge_keys::LumaKeyRow : &merge_keys::LumaMatteRow;
          const int32_t height = 3;
          const size_t pitch = size_t(width) * 4 + 8;
          std::vector<BYTE> merge(pitch * height, 0xEE);
          unsigned taken = 0;
          for (int32_t i = 0; i < width * height; ++i) {
            // One pixel of each kind in the last row's tail; the first kind everywhere else.
            const int32_t y = i / width, x = i % width;
            const size_t fromEnd = size_t(width * height - 1 - i);
            const uint32_t colour = fromEnd < kind.size() ? kind[fromEnd] : kind[0];
            std::memcpy(&merge[y * pitch + size_t(x) * 4], &colour, 4);
            const uint32_t sum = merge_keys::LumaSum(colour);
            taken |= sum < merge_keys::kDarkSum ? merge_keys::kFromSource
                     : !key || sum >= merge_keys::kBrightSum ? merge_keys::kToSource
                                                              : merge_keys::kMergeSource;
          }
          const unsigned answer = merge_keys::SourcesOfRows(row, merge.data(), pitch, width, height, path);
          SCOPED_TRACE("width " + std::to_string(width) + (key ? " key" : " matte") + " kinds " +
                       std::to_string(kind.size()) + " first " + std::to_string(kind[0]));
          const bool spansBoth = key && (taken & merge_keys::kFromSource) && (taken & merge_keys::kToSource);
          EXPECT_EQ(answer, spansBoth ? (taken | merge_keys::kMergeSource) : taken);
        }
}

// The range of a block of bytes at every width up to three vectors, each place holding the
// smallest or the largest byte once; the padding past each row's width holds both ends unread.
TEST(MergeKeyRows, RangeOfBytesSeesEveryByteOfTheBlockOnly) {
  for (const int32_t width : {1, 15, 16, 17, 31, 32, 33, 47, 48})
    for (const int32_t height : {1, 3}) {
      const size_t pitch = size_t(width) + 5;
      std::vector<BYTE> block(pitch * height);
      for (size_t i = 0; i < block.size(); ++i) block[i] = (i % pitch) >= size_t(width) ? (i % 2 ? 0 : 255) : 100;
      for (int32_t at = 0; at < width * height; ++at)
        for (const BYTE odd : {BYTE(3), BYTE(250)}) {
          BYTE& place = block[size_t(at / width) * pitch + size_t(at % width)];
          place = odd;
          BYTE low = 255, high = 0;
          merge_keys::RangeOfBytes(block.data(), pitch, width, height, low, high);
          place = 100;
          SCOPED_TRACE("width " + std::to_string(width) + " height " + std::to_string(height) + " at " +
                       std::to_string(at));
          const bool alone = width * height == 1;
          EXPECT_EQ(low, alone ? odd : std::min<BYTE>(odd, 100));
          EXPECT_EQ(high, alone ? odd : std::max<BYTE>(odd, 100));
        }
    }
}

// The alpha row against the plain one at every tail length, with the row ending at its last pixel.
TEST(MergeKeyRows, AlphaRowKeepsColoursAndTakesEveryAlphaByte) {
  for (const int32_t width : {1, 15, 16, 17, 33, 641}) {
    std::vector<BYTE> alpha(static_cast<size_t>(width)), want(static_cast<size_t>(width) * 4), got(want.size());
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = BYTE(i * 29 + 3);
    for (size_t i = 0; i < want.size(); ++i) want[i] = got[i] = BYTE(i * 11 + 5);
    merge_keys::AlphaIntoRow_C(want.data(), alpha.data(), width);
    merge_keys::AlphaIntoRow(got.data(), alpha.data(), width);
    EXPECT_EQ(want, got) << width;
    for (int32_t x = 0; x < width; ++x) ASSERT_EQ(got[size_t(x) * 4 + 3], alpha[size_t(x)]);
  }
}

TEST(MergeType, CatalogueTextsMapExactly) {
  EXPECT_EQ(MergeTypeFromText(u"MergeVideoGray"), 0);
  EXPECT_EQ(MergeTypeFromText(u"MergeVideoElement"), 1);
  EXPECT_EQ(MergeTypeFromText(u"MergeVideoTransparent"), 2);
  EXPECT_EQ(MergeTypeFromText(u"MergeVideoAlpha"), 3);
  EXPECT_EQ(MergeTypeFromText(u"MergeVideoShader"), 4);
  for (const char16_t* other : {u"mergevideogray", u"", u"MergeVideoGray ", u"5"}) EXPECT_EQ(MergeTypeFromText(other), 1);
}

// A merge video that cannot be opened fails every frame, tried again each time, and is logged with
// its path and the reason once until ReleaseCache; a clone logs on its own.
TEST_F(MergeResource, AVideoThatCannotBeOpenedIsLoggedOnce) {
  Touch("junk.mp4", "not a video");
  std::filesystem::create_directory(PathOfUtf8(m_folder + "/folder.mp4"));
  const struct {
    const char* name;
    const char* reason;
  } kCases[] = {{"lost.mp4", "missing"}, {"junk.mp4", "cannot be decoded"}, {"folder.mp4", "not a regular file"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string line = "cannot open merge video [" + m_folder + "/" + c.name + "]: " + c.reason;
    LogCapture log;
    CMergeTransResourceObj* r = Make(2, Path(c.name));
    ImagePtr out;
    Planar po(16, 16), pf(16, 16), pt(16, 16);
    for (double pos : {0.0, 0.5, 1.0}) {
      EXPECT_EQ(Packed(r, pos, 2.0, out), E_FAIL);
      TransParam p = Param(pos, 2.0);
      EXPECT_EQ(r->DoTransitions(po.get(), pf.get(), pt.get(), &p), E_FAIL);
    }
    EXPECT_EQ(Packed(r, 2.0, 2.0, out), S_OK) << "the end shows to without the video";
    EXPECT_EQ(Packed(r, 0.5, 2.0, out, 8, 8), E_FAIL) << "another size";
    EXPECT_EQ(log.count(line), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
    r->ReleaseCache();
    EXPECT_EQ(Packed(r, 0.5, 2.0, out), E_FAIL);
    EXPECT_EQ(log.count(line), 2u) << "after ReleaseCache";
    Ref<IVideoTransResource> clone;
    ASSERT_EQ(r->Clone(clone.out()), S_OK);
    ImagePtr from(MakeImage(16, 16, kFrom)), to(MakeImage(16, 16, kTo));
    TransParam p = Param(0.5, 2.0);
    clone->DoImageTransitions(out.get(), from.get(), to.get(), &p);
    clone->DoImageTransitions(out.get(), from.get(), to.get(), &p);
    EXPECT_EQ(log.count(line), 3u) << "the clone";
  }
}

// Layer media that cannot be opened is logged once in the layer's life, however often the video
// (and with it the layer) is opened again.
TEST_F(MergeResource, LayerMediaThatCannotBeOpenedIsLoggedOnce) {
  Touch("broken.mp4", "not a video");
  Touch("wave.ml", "<Layers><Layer File='broken.mp4' BlendType='8'/></Layers>");
  const std::string line = "cannot open layer media [" + m_folder + "/broken.mp4]: cannot be decoded";
  LogCapture log;
  CMergeTransResourceObj* r = Make(1);
  ASSERT_EQ(r->LayerCount(), 1u);
  ImagePtr out;
  for (double pos : {0.0, 0.5, 1.0, 2.0, 0.5, 1.0}) EXPECT_EQ(Packed(r, pos, 2.0, out), S_OK) << pos;
  EXPECT_EQ(log.count(line), 1u);
  EXPECT_EQ(log.lines().size(), 1u);
}

// A custom shader that does not build (the effect manager logs why) is tried once per size until
// ReleaseCache: not again when the video opens again after the end of the transition.
TEST_F(MergeResource, ACustomShaderThatDoesNotBuildIsTriedOncePerSize) {
  gl.world().noManager = false;
  gl.world().noEffect = true;
  CMergeTransResourceObj* r = Make(4);
  ImagePtr out;
  for (double pos : {0.0, 0.5, 1.0, 2.0, 0.5, 1.0}) EXPECT_EQ(Packed(r, pos, 2.0, out), pos < 2.0 ? E_FAIL : S_OK) << pos;
  EXPECT_EQ(gl.world().effects.size(), 1u);
  EXPECT_EQ(Packed(r, 0.5, 2.0, out, 8, 8), E_FAIL);
  EXPECT_EQ(gl.world().effects.size(), 2u) << "another size is another effect";
  r->ReleaseCache();
  gl.world().noEffect = false;
  EXPECT_EQ(Packed(r, 0.5, 2.0, out, 8, 8), S_OK);
  EXPECT_EQ(gl.world().effects.size(), 3u);
  EXPECT_TRUE(All(out.get(), gl.world().renderColor)) << "a fixed file builds after ReleaseCache";
}

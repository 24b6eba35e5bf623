// The alpha-matte resource on real matte files: both renderers at the end points, the matte cache,
// the defined frames where the matte cannot serve, availability, the slots and Clone; the sweep
// controls (Softness, Invert) from their text through the catalogue reader to the frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AlphaTransResourceObj.h"
#include "Ref.h"
#include "common/BrokenPictures.h"
#include "common/LogCapture.h"
#include "common/Pictures.h"
#include "common/Portable.h"

using namespace kivtest;

namespace {

constexpr uint32_t kFrom = 0xC8C8C8C8;  // every byte 200, alpha included
constexpr uint32_t kTo = 0x28282828;    // every byte 40

// A new resource with its first reference.
Ref<IVideoTransResource> Held(std::unique_ptr<CAlphaTransResourceObj> object) {
  Ref<IVideoTransResource> r;
  EXPECT_EQ(object.release()->QueryInterface(IID_IVideoTransResource, r.outVoid()), S_OK);
  return r;
}

class AlphaResource : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = ScratchFolder(std::string("alpha_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }

  WString Path(const std::string& name) const { return Wide(m_folder / name); }

  // A uniform greyscale matte file of its own size (the frames are scaled from it).
  WString WriteMatte(const std::string& name, uint8_t value, int w = 40, int h = 30) {
    ImagePtr image(MakeImage(w, h, 0xFF000000u | value * 0x010101u));
    WString path = Path(name);
    EXPECT_TRUE(SaveImageFile(image.get(), path.c_str(), 1, 0));
    return path;
  }

  Ref<IVideoTransResource> Make(const WString& matte, int thumbW = 80, int thumbH = 60) {
    auto object = NewObject<CAlphaTransResourceObj>(thumbW, thumbH);
    EXPECT_TRUE(object->InitAlphaTransRes(matte.c_str(), Path("thumb.bmp").c_str(), u"Matte", u"Tag"));
    return Held(std::move(object));
  }

  // The value every byte of a packed frame and every sample of a planar frame carries, or -1 when
  // they are not uniform.
  static int PackedValue(IVideoTransResource* r, double pos, double len, int w = 64, int h = 36) {
    ImagePtr out(MakeImage(w, h, 0x01020304)), from(MakeImage(w, h, kFrom)), to(MakeImage(w, h, kTo));
    TransParam p = Param(pos, len);
    EXPECT_EQ(r->DoImageTransitions(out.get(), from.get(), to.get(), &p), S_OK);
    const BYTE* bits = GetImageBits(out.get());
    for (int i = 1; i < w * h * 4; ++i)
      if (bits[i] != bits[0]) return -1;
    return bits[0];
  }
  static int PlanarValue(IVideoTransResource* r, double pos, double len, int w = 63, int h = 35) {
    Planar out(w, h, 1, 2, 3, 2), from(w, h, 200, 200, 200, 2), to(w, h, 40, 40, 40, 2);
    TransParam p = Param(pos, len);
    EXPECT_EQ(r->DoTransitions(out.get(), from.get(), to.get(), &p), S_OK);
    int value = out.Y[0];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (out.Y[y * out.record.strideY + x] != value) return -1;
    for (int y = 0; y < (h + 1) / 2; ++y)
      for (int x = 0; x < (w + 1) / 2; ++x)
        if (out.U[y * out.record.strideU + x] != value || out.V[y * out.record.strideV + x] != value) return -1;
    return value;
  }

  std::filesystem::path m_folder;
};

// Uniform mattes of 0 and 255 at positions 0, 0.5 and 1 on both renderers (from 200, to 40).
TEST_F(AlphaResource, UniformMattesAtTheEndPointsOnBothRenderers) {
  struct Case {
    uint8_t matte;
    double pos;
    int packed, planar;
  } cases[] = {
      // t = 0 packed, 0 planar: matte 0 is inside both bands.
      {0, 0.0, ((200 * 128) >> 8) + ((40 * 127) >> 8), (40 * 128) / 255 + (200 * 127) / 255},
      {0, 0.5, 40, 40},  // t = 157 / 155: below the band, the to picture
      {0, 1.0, 40, 40},
      {255, 0.0, 200, 200},  // above the band: the from picture
      {255, 0.5, 200, 200},
      {255, 1.0, 40, 40},  // t = 314 / 310: everything is to, alpha byte included
  };
  for (const Case& c : cases) {
    Ref<IVideoTransResource> r = Make(WriteMatte("m" + std::to_string(c.matte) + ".bmp", c.matte));
    EXPECT_EQ(PackedValue(r.get(), c.pos * 2.0, 2.0), c.packed) << int(c.matte) << " at " << c.pos;
    EXPECT_EQ(PlanarValue(r.get(), c.pos * 2.0, 2.0), c.planar) << int(c.matte) << " at " << c.pos;
  }
}

TEST_F(AlphaResource, MatteIsReadAgainOnSizeChangeAndAfterReleaseCacheOnly) {
  WString path = WriteMatte("m.bmp", 0);
  Ref<IVideoTransResource> r = Make(path);
  EXPECT_EQ(PackedValue(r.get(), 1.0, 2.0, 64, 36), 40);  // matte 0 at the half: to
  WriteMatte("m.bmp", 255);
  EXPECT_EQ(PackedValue(r.get(), 1.0, 2.0, 64, 36), 40) << "same size: the cached matte";
  EXPECT_EQ(PackedValue(r.get(), 1.0, 2.0, 32, 18), 200) << "new size: read again";
  WriteMatte("m.bmp", 0);
  EXPECT_EQ(PlanarValue(r.get(), 0.5, 1.0, 32, 18), 200) << "the planar slot shares the cache";
  EXPECT_EQ(r->ReleaseCache(), S_OK);
  EXPECT_EQ(PlanarValue(r.get(), 0.5, 1.0, 32, 18), 40) << "after ReleaseCache: rebuilt from the file";
  EXPECT_EQ(r->ReleaseCache(), S_OK);
  EXPECT_EQ(r->ReleaseCache(), S_OK);
}

// Defined frames: a matte that cannot be read is all 0; a length of 0 or below gives the to picture.
TEST_F(AlphaResource, UnreadableMatteAndMeaninglessLengths) {
  Ref<IVideoTransResource> missing = Make(Path("absent.bmp"));
  EXPECT_EQ(missing->IsAvailable(1), 0);
  EXPECT_EQ(PackedValue(missing.get(), 0.0, 2.0), ((200 * 128) >> 8) + ((40 * 127) >> 8));
  EXPECT_EQ(PlanarValue(missing.get(), 0.0, 2.0), (40 * 128) / 255 + (200 * 127) / 255);
  std::ofstream(m_folder / "junk.bmp", std::ios::binary) << "not a picture";
  Ref<IVideoTransResource> junkMatte = Make(Path("junk.bmp"));
  EXPECT_EQ(junkMatte->IsAvailable(0), 1);
  EXPECT_EQ(PackedValue(junkMatte.get(), 1.0, 2.0), 40);

  Ref<IVideoTransResource> r = Make(WriteMatte("m.bmp", 255));
  for (double len : {0.0, -2.0}) {
    EXPECT_EQ(PackedValue(r.get(), 0.0, len), 40) << len;
    EXPECT_EQ(PlanarValue(r.get(), 0.0, len), 40) << len;
  }
}

// A matte that cannot be read is logged with its path and the reason once, whatever the frames,
// slots and sizes that read it; ReleaseCache lets it be logged again, and a clone logs on its own.
// A FIFO is never opened: the frame does not wait for a writer.
TEST_F(AlphaResource, AnUnreadableMatteIsLoggedOnceWithItsPathAndReason) {
  for (const BrokenPicture& broken : MakeBrokenPictures(m_folder)) {
    SCOPED_TRACE(Utf8(broken.path));
    const std::string line = "cannot read matte [" + ToAnsi(Wide(broken.path)) + "]: " + broken.reason;
    LogCapture log;
    Ref<IVideoTransResource> r = Make(Wide(broken.path));
    for (double pos : {0.0, 0.5, 1.0}) {
      EXPECT_NE(PackedValue(r.get(), pos, 2.0), -2);
      EXPECT_NE(PlanarValue(r.get(), pos, 2.0), -2);
    }
    EXPECT_NE(PackedValue(r.get(), 1.0, 2.0, 32, 18), -2) << "another size reads the file again";
    EXPECT_EQ(log.count(line), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
    r->ReleaseCache();
    PackedValue(r.get(), 1.0, 2.0);
    PlanarValue(r.get(), 1.0, 2.0);
    EXPECT_EQ(log.count(line), 2u) << "after ReleaseCache";
    Ref<IVideoTransResource> clone;
    ASSERT_EQ(r->Clone(clone.out()), S_OK);
    PlanarValue(clone.get(), 1.0, 2.0);
    PlanarValue(clone.get(), 1.5, 2.0);
    EXPECT_EQ(log.count(line), 3u) << "the clone";
  }
}

TEST_F(AlphaResource, AvailabilityIsTestedUntilTheFileIsFoundOnce) {
  Ref<IVideoTransResource> fresh = Held(NewObject<CAlphaTransResourceObj>());
  EXPECT_EQ(fresh->IsAvailable(0), 0);
  EXPECT_EQ(fresh->IsAvailable(1), 0);  // no path yet

  WString path = WriteMatte("m.bmp", 9);
  Ref<IVideoTransResource> found = Make(path);
  EXPECT_EQ(found->IsAvailable(0), 1);
  std::filesystem::remove(m_folder / "m.bmp");
  EXPECT_EQ(found->IsAvailable(1), 1) << "once found, always available";

  Ref<IVideoTransResource> later = Make(Path("later.bmp"));
  EXPECT_EQ(later->IsAvailable(0), 0);
  WriteMatte("later.bmp", 9);
  EXPECT_EQ(later->IsAvailable(0), 0) << "check 0 does not look at the disk";
  EXPECT_EQ(later->IsAvailable(1), 1);
}

TEST_F(AlphaResource, SlotAnswers) {
  Ref<IThumbnail> thumb;
  EXPECT_EQ(Held(NewObject<CAlphaTransResourceObj>())->GetThumbnail(thumb.out()), E_INVALIDARG)
      << "no thumbnail before InitAlphaTransRes";

  WString path = WriteMatte("m.bmp", 0);
  Ref<IVideoTransResource> r = Make(path);
  EXPECT_EQ(r->SetName(nullptr), E_INVALIDARG);
  EXPECT_EQ(r->GetName(nullptr), E_INVALIDARG);
  EXPECT_EQ(r->GetType(nullptr), E_INVALIDARG);
  EXPECT_EQ(r->GetThumbnail(nullptr), E_INVALIDARG);
  EXPECT_EQ(r->SetResourceTag(nullptr), E_INVALIDARG);
  EXPECT_EQ(r->GetResourceTag(nullptr), E_POINTER);
  EXPECT_EQ(r->SetFrameRate(30.0), E_NOTIMPL);
  EXPECT_EQ(r->GetFilePath(nullptr), E_FAIL);
  EXPECT_EQ(r->GetDuration(nullptr), E_INVALIDARG);
  EXPECT_EQ(r->GetID(nullptr), E_POINTER);
  EXPECT_EQ(r->Clone(nullptr), E_POINTER);

  int32_t type = 0, ms = 0;
  EXPECT_EQ(r->GetType(&type), S_OK);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(r->GetDuration(&ms), S_OK);
  EXPECT_EQ(ms, 2000);
  BSTR text = nullptr;
  EXPECT_EQ(r->GetFilePath(&text), S_OK);
  EXPECT_EQ(TakeBstr(text), path);
  EXPECT_EQ(r->GetName(&text), S_OK);
  EXPECT_EQ(TakeBstr(text), u"Matte");
  EXPECT_EQ(r->GetID(&text), S_OK);
  EXPECT_EQ(TakeBstr(text), u"Matte");
  EXPECT_EQ(r->GetResourceTag(&text), S_OK);
  EXPECT_EQ(TakeBstr(text), u"Tag");
  ASSERT_EQ(r->GetThumbnail(thumb.out()), S_OK);
  EXPECT_EQ(thumb->GetFilePath(&text), S_OK);
  EXPECT_EQ(TakeBstr(text), Path("thumb.bmp"));

  Ref<IKIVResource> same;
  EXPECT_EQ(r->QueryInterface(IID_IKIVResource, same.outVoid()), S_OK);
  EXPECT_EQ(static_cast<void*>(same.get()), static_cast<void*>(r.get()));
  Ref<IUnknown> none;
  EXPECT_EQ(r->QueryInterface(IID_IThumbnail, none.outVoid()), E_NOINTERFACE);
}

TEST_F(AlphaResource, RenderingRefusesMissingOrMismatchedPictures) {
  Ref<IVideoTransResource> r = Make(WriteMatte("m.bmp", 0));
  ImagePtr out(MakeImage(8, 4, 7)), from(MakeImage(8, 4)), to(MakeImage(8, 4)), small(MakeImage(4, 4));
  Planar pout(8, 4, 7, 7, 7), pfrom(8, 4), pto(8, 4), psmall(4, 4);
  TransParam p = Param(0.5, 1.0);
  EXPECT_EQ(r->DoImageTransitions(out.get(), nullptr, to.get(), &p), E_FAIL);
  EXPECT_EQ(r->DoImageTransitions(out.get(), from.get(), nullptr, &p), E_FAIL);
  EXPECT_EQ(r->DoImageTransitions(out.get(), from.get(), to.get(), nullptr), E_FAIL);
  EXPECT_EQ(r->DoImageTransitions(nullptr, from.get(), to.get(), &p), E_FAIL);
  EXPECT_EQ(r->DoImageTransitions(out.get(), small.get(), to.get(), &p), E_FAIL);
  EXPECT_EQ(r->DoTransitions(pout.get(), nullptr, pto.get(), &p), E_FAIL);
  EXPECT_EQ(r->DoTransitions(pout.get(), pfrom.get(), pto.get(), nullptr), E_FAIL);
  EXPECT_EQ(r->DoTransitions(nullptr, pfrom.get(), pto.get(), &p), E_FAIL);
  EXPECT_EQ(r->DoTransitions(pout.get(), psmall.get(), pto.get(), &p), E_FAIL);
  EXPECT_EQ(PixelAt(out.get(), 0, 0), 7u);
  EXPECT_EQ(pout.Y[0], 7);
}

TEST_F(AlphaResource, CloneCarriesTheCurrentNameAndTagWithADefaultThumbnail) {
  const long live = CBaseObject::LiveCount();
  Ref<IVideoTransResource> r = Make(WriteMatte("m.bmp", 255), 120, 90);
  ASSERT_EQ(r->SetName(u"Renamed"), S_OK);
  ASSERT_EQ(r->SetResourceTag(u"Retagged"), S_OK);
  Ref<IVideoTransResource> clone;
  ASSERT_EQ(r->Clone(clone.out()), S_OK);
  ASSERT_NE(clone.get(), r.get());
  BSTR text = nullptr;
  EXPECT_EQ(clone->GetName(&text), S_OK);
  EXPECT_EQ(TakeBstr(text), u"Renamed");
  EXPECT_EQ(clone->GetID(&text), S_OK);
  EXPECT_EQ(TakeBstr(text), u"Renamed");
  EXPECT_EQ(clone->GetResourceTag(&text), S_OK);
  EXPECT_EQ(TakeBstr(text), u"Retagged");
  EXPECT_EQ(clone->IsAvailable(0), 1);
  int32_t w = 0, h = 0;
  Ref<IThumbnail> thumb;
  ASSERT_EQ(clone->GetThumbnail(thumb.out()), S_OK);
  thumb->GetSize(&w, &h);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 60);
  ASSERT_EQ(r->GetThumbnail(thumb.out()), S_OK);
  thumb->GetSize(&w, &h);
  EXPECT_EQ(w, 120);
  thumb.reset();
  // The clone renders on its own matte cache.
  ImagePtr out(MakeImage(16, 8)), from(MakeImage(16, 8, kFrom)), to(MakeImage(16, 8, kTo));
  TransParam p = Param(0.5, 1.0);
  EXPECT_EQ(clone->DoImageTransitions(out.get(), from.get(), to.get(), &p), S_OK);
  EXPECT_EQ(PixelAt(out.get(), 3, 2), kFrom);
  EXPECT_EQ(clone.release()->Release(), 0u);
  r.reset();
  EXPECT_EQ(CBaseObject::LiveCount(), live);
}

// Played as a stream: frames go through the matte; the last one is the to picture.
TEST_F(AlphaResource, MediaStreamRendersThroughTheMatte) {
  ImagePtr black(MakeImage(32, 18, 0xFF101010)), white(MakeImage(32, 18, 0xFFEBEBEB));
  WString fromPath = Path("from.bmp"), toPath = Path("to.bmp");
  ASSERT_TRUE(SaveImageFile(black.get(), fromPath.c_str(), 1, 0));
  ASSERT_TRUE(SaveImageFile(white.get(), toPath.c_str(), 1, 0));
  Ref<IVideoTransResource> r = Make(WriteMatte("m.bmp", 128));
  Ref<IMediaStream> stream;
  ASSERT_EQ(r->CreateMediaStreamWithResource(fromPath.c_str(), toPath.c_str(), stream.out()), S_OK);
  Ref<IStreamInfo> info;
  ASSERT_EQ(stream->GetStreamInfo(info.out()), S_OK);
  MediaFrame* first = stream->ReadFrame();
  ASSERT_NE(first, nullptr);
  const int firstLuma = first->planeY[0];
  stream->Seek(2.0, 1);
  MediaFrame* last = stream->ReadFrame();
  ASSERT_NE(last, nullptr);
  EXPECT_LT(firstLuma, 40) << "matte 128 at the start: the from picture";
  EXPECT_GT(last->planeY[0], 200) << "the end: the to picture";
}

}  // namespace

namespace {

// Two threads rendering at alternating sizes while a third drops the cache: the lock keeps the
// matte from being rebuilt, used and destroyed at once (run under the sanitizers).
TEST_F(AlphaResource, ConcurrentFramesAndReleaseCache) {
  Ref<IVideoTransResource> r = Make(WriteMatte("m.bmp", 255));
  auto render = [&](int w, int h) {
    for (int i = 0; i < 40; ++i) EXPECT_EQ(PackedValue(r.get(), 0.5, 1.0, i % 2 ? w : h, i % 2 ? h : w), 200);
  };
  std::thread a(render, 24, 16), b(render, 16, 24), c([&] {
    for (int i = 0; i < 200; ++i) r->ReleaseCache();
  });
  a.join(), b.join(), c.join();
}

// The generated sample pack: every catalogued matte and thumbnail decodes, and each matte is
// greyscale and uses the whole sweep.
TEST(AlphaSamplePack, EveryCataloguedMatteDecodesAsAFullRangeGreyscale) {
  const char* root = std::getenv("KIV_RESOURCES");
  if (!root) GTEST_SKIP() << "KIV_RESOURCES not set";
  std::FILE* f = std::fopen((std::string(root) + "/AlphaTransConfig.xml").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string xml;
  for (int ch; (ch = std::fgetc(f)) != EOF;) xml += char(ch);
  std::fclose(f);
  auto attributes = [&](const std::string& name) {
    std::vector<std::string> values;
    const std::string key = " " + name + "=\"";
    for (size_t at = xml.find(key); at != std::string::npos; at = xml.find(key, at + 1)) {
      const size_t begin = at + key.size();
      values.push_back(xml.substr(begin, xml.find('"', begin) - begin));
    }
    return values;
  };
  const auto mattes = attributes("AlphaImageFileName"), thumbs = attributes("ThumbFileName");
  EXPECT_GE(mattes.size(), 12u);
  ASSERT_EQ(mattes.size(), thumbs.size());
  EXPECT_EQ(attributes("TransName").size(), mattes.size());
  EXPECT_EQ(attributes("ResourceTag").size(), mattes.size());
  for (size_t i = 0; i < mattes.size(); ++i) {
    SCOPED_TRACE(mattes[i]);
    ImagePtr matte(CreateImage()), thumb(CreateImage());
    ASSERT_TRUE(LoadImageFile(matte.get(), FromAnsi(std::string(root) + "/AlphaTransition/" + mattes[i]).c_str()));
    ASSERT_TRUE(LoadImageFile(thumb.get(), FromAnsi(std::string(root) + "/AlphaTransition/" + thumbs[i]).c_str()));
    const BYTE* p = GetImageBits(matte.get());
    int lo = 255, hi = 0;
    for (int k = 0; k < GetImageWidth(matte.get()) * GetImageHeight(matte.get()); ++k, p += 4) {
      ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]);
      lo = std::min<int>(lo, p[0]), hi = std::max<int>(hi, p[0]);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
  }
}

// The sample mattes show no bands at 1080p: the straight wipes, scaled as a frame of that size
// scales them and averaged down the rows and over each three columns (the scaler's own rounding
// repeats every three), follow a straight ramp well within a level (an 8-bit ramp rounded level
// by level is a staircase of 7-pixel steps, some 0.3 of a level off it on average).
TEST(AlphaSamplePack, WipesFollowTheirRampAt1080pWithoutBands) {
  const char* root = std::getenv("KIV_RESOURCES");
  if (!root) GTEST_SKIP() << "KIV_RESOURCES not set";
  constexpr int kWidth = 1920, kHeight = 1080;
  for (const char* file : {"WipeRight.bmp", "WipeLeft.bmp"}) {
    SCOPED_TRACE(file);
    ImagePtr matte(CreateImage()), scaled(MakeImage(kWidth, kHeight));
    ASSERT_TRUE(LoadImageFile(matte.get(), FromAnsi(std::string(root) + "/AlphaTransition/" + file).c_str()));
    ASSERT_TRUE(ResizeImage(matte.get(), scaled.get(), 0));
    constexpr int kGroups = kWidth / 3;
    std::vector<double> mean(kGroups, 0.0);
    for (int y = 0; y < kHeight; ++y) {
      const BYTE* row = GetImageBits(scaled.get()) + size_t(y) * GetImagePitch(scaled.get());
      for (int x = 0; x < kWidth; ++x) mean[x / 3] += row[4 * x] / (3.0 * kHeight);
    }
    // The least-squares line through the middle 90 % (the ends hold the clipped extremes).
    const int first = kGroups / 20, last = kGroups - kGroups / 20;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const int n = last - first;
    for (int x = first; x < last; ++x) sx += x, sy += mean[x], sxx += double(x) * x, sxy += x * mean[x];
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx), offset = (sy - slope * sx) / n;
    double squares = 0;
    for (int x = first; x < last; ++x) squares += std::pow(mean[x] - (offset + slope * x), 2);
    EXPECT_GT(std::abs(slope), 0.3) << "a ramp across the picture";
    EXPECT_LT(std::sqrt(squares / n), 0.1) << "levels off the ramp (root mean square)";
  }
}

}  // namespace

// --- the sweep controls ---------------------------------------------------------------------------

namespace {

using kiv::MatteSweep;
using Sweep = std::optional<MatteSweep>;

bool SameSweep(const Sweep& a, const Sweep& b) {
  return a.has_value() == b.has_value() && (!a || (a->softness == b->softness && a->invert == b->invert));
}
std::string Describe(const Sweep& s) {
  return s ? "softness " + std::to_string(s->softness) + (s->invert ? " inverted" : "") : "classic";
}

constexpr int kGradientWidth = 256, kGradientHeight = 4;

// A matte whose value is its column, 0 to 255, on every row; frames of its size see it unscaled.
std::vector<uint8_t> GradientBits() {
  std::vector<uint8_t> bits(size_t(kGradientWidth) * kGradientHeight * 4);
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint8_t((i / 4) % kGradientWidth);
  return bits;
}

// Random pictures of the gradient's size and the frames a resource renders from them, packed and
// planar, next to what the kernels give on the gradient with the expected controls.
struct GradientFrames {
  std::mt19937 rng{77};
  ImagePtr from{MakeImage(kGradientWidth, kGradientHeight)}, to{MakeImage(kGradientWidth, kGradientHeight)};
  Planar pf{kGradientWidth, kGradientHeight, 0, 0, 0, 3}, pt{kGradientWidth, kGradientHeight, 0, 0, 0, 1};
  GradientFrames() {
    for (HIMAGE image : {from.get(), to.get()})
      for (size_t i = 0; i < size_t(GetImageDataSize(image)); ++i) GetImageBits(image)[i] = uint8_t(rng());
    for (Planar* p : {&pf, &pt})
      for (auto* plane : {&p->Y, &p->U, &p->V})
        for (auto& b : *plane) b = uint8_t(rng());
  }
  // The packed frame's bytes and the planar frame's samples at pos, rendered by r.
  void Render(IVideoTransResource* r, double pos, std::vector<uint8_t>& packed, Planar& planar) {
    ImagePtr out(MakeImage(kGradientWidth, kGradientHeight, 0x5A5A5A5A));
    TransParam p = Param(pos, 1.0);
    ASSERT_EQ(r->DoImageTransitions(out.get(), from.get(), to.get(), &p), S_OK);
    packed.assign(GetImageBits(out.get()), GetImageBits(out.get()) + GetImageDataSize(out.get()));
    ASSERT_EQ(r->DoTransitions(planar.get(), pf.get(), pt.get(), &p), S_OK);
  }
  void Expect(IVideoTransResource* r, const Sweep& sweep, double pos) {
    SCOPED_TRACE(Describe(sweep) + " at " + std::to_string(pos));
    std::vector<uint8_t> packed;
    Planar planar(kGradientWidth, kGradientHeight, 9, 9, 9, 2);
    Render(r, pos, packed, planar);
    const std::vector<uint8_t> matte = GradientBits();
    std::vector<uint8_t> expected(packed.size());
    Planar expectedPlanar(kGradientWidth, kGradientHeight, 9, 9, 9, 2);
    const ptrdiff_t pitch = kGradientWidth * 4;
    if (sweep) {
      kiv::BlendImageByMatte(expected.data(), GetImageBits(from.get()), GetImageBits(to.get()), pitch, kGradientWidth,
                             kGradientHeight, matte.data(), pitch, *sweep, pos, 1.0, kiv::MattePath::Reference);
      kiv::BlendYUVByMatte(expectedPlanar.record, pf.record, pt.record, matte.data(), pitch, *sweep, pos, 1.0,
                           kiv::MattePath::Reference);
    } else {
      kiv::BlendImageByMatte(expected.data(), GetImageBits(from.get()), GetImageBits(to.get()), pitch, kGradientWidth,
                             kGradientHeight, matte.data(), pitch, pos, 1.0, kiv::MattePath::Reference);
      kiv::BlendYUVByMatte(expectedPlanar.record, pf.record, pt.record, matte.data(), pitch, pos, 1.0,
                           kiv::MattePath::Reference);
    }
    EXPECT_TRUE(packed == expected) << "packed";
    EXPECT_TRUE(planar.Y == expectedPlanar.Y && planar.U == expectedPlanar.U && planar.V == expectedPlanar.V)
        << "planar";
  }
};

}  // namespace

// Reading the controls: the same answer in every locale the machine has (a comma-decimal one where
// there is one), out-of-range Softness clamped, text that is not a number left out with a note.
TEST(MatteSweepText, ReadsTheSameInEveryLocaleClampsAndLeavesOutWhatIsNotANumber) {
  struct Case {
    const char16_t *softness, *invert;
    Sweep sweep;
    const char* note;  // a part of the notes; null: none
  } cases[] = {
      {nullptr, nullptr, std::nullopt, nullptr},
      {u"0.5", nullptr, MatteSweep{0.5, false}, nullptr},
      {u"0,5", nullptr, MatteSweep{0.5, false}, nullptr},
      {u" .75\t", nullptr, MatteSweep{0.75, false}, nullptr},
      {u"+0,125", nullptr, MatteSweep{0.125, false}, nullptr},
      {u"1", nullptr, MatteSweep{1.0, false}, nullptr},
      {u"0", nullptr, MatteSweep{0.0, false}, nullptr},
      {u"0.", nullptr, MatteSweep{0.0, false}, nullptr},
      {u"1.5", nullptr, MatteSweep{1.0, false}, "Softness [1.5] is outside 0 to 1: read as 1"},
      {u"-0.2", nullptr, MatteSweep{0.0, false}, "Softness [-0.2] is outside 0 to 1: read as 0"},
      {u"abc", nullptr, std::nullopt, "Softness [abc] is not a number: left out"},
      {u"", nullptr, std::nullopt, "Softness [] is not a number"},
      {u"0.5x", nullptr, std::nullopt, "not a number"},
      {u"5e-1", nullptr, std::nullopt, "not a number"},
      {u"0,5,1", nullptr, std::nullopt, "not a number"},
      {u"0 .5", nullptr, std::nullopt, "not a number"},
      {u".", nullptr, std::nullopt, "not a number"},
      {u"--1", nullptr, std::nullopt, "not a number"},
      {u"nan", nullptr, std::nullopt, "not a number"},
      {nullptr, u"1", MatteSweep{kiv::kDefaultSoftness, true}, nullptr},
      {nullptr, u"0", MatteSweep{kiv::kDefaultSoftness, false}, nullptr},
      {nullptr, u"-3,5", MatteSweep{kiv::kDefaultSoftness, true}, nullptr},
      {nullptr, u"true", std::nullopt, "Invert [true] is not a number: left out"},
      {u"0,3", u"yes", MatteSweep{0.3, false}, "Invert [yes]"},
      {u"many", u"1", MatteSweep{kiv::kDefaultSoftness, true}, "Softness [many]"},
  };
  std::vector<std::string> locales = {"C"};
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8", "German_Germany.1252", "French_France.1252"})
    if (std::setlocale(LC_ALL, name)) locales.push_back(name);
  std::setlocale(LC_ALL, "C");
  int commaLocales = 0;
  for (const std::string& locale : locales) {
    ASSERT_TRUE(std::setlocale(LC_ALL, locale.c_str()));
    commaLocales += std::string(std::localeconv()->decimal_point) == ",";
    SCOPED_TRACE("locale " + locale + ", decimal mark " + std::localeconv()->decimal_point);
    for (const Case& c : cases) {
      SCOPED_TRACE(ToAnsi(c.softness ? c.softness : u"(none)") + " / " + ToAnsi(c.invert ? c.invert : u"(none)"));
      WString notes = u"stale";
      const Sweep sweep = CAlphaTransResourceObj::ReadMatteSweep(c.softness, c.invert, &notes);
      EXPECT_TRUE(SameSweep(sweep, c.sweep)) << Describe(sweep) << " instead of " << Describe(c.sweep);
      if (c.note)
        EXPECT_NE(ToAnsi(notes).find(c.note), std::string::npos) << ToAnsi(notes);
      else
        EXPECT_EQ(notes, u"");
    }
  }
  std::setlocale(LC_ALL, "C");
  // Windows (and Wine) always have German and French, whose decimal mark is a comma; a Linux
  // machine has them only where their locales were generated.
  if (kivtest::kWindows) {
    EXPECT_GE(commaLocales, 1);
  }
}

// Progress 0 is the from picture and 1 the to picture, every byte, through both rendering slots,
// for a table of controls on a matte that holds every value; without controls the classic frames
// (which mix at 0 where the matte is low) are unchanged.
TEST_F(AlphaResource, SweepEndsAreExactAndMidFramesFollowTheKernels) {
  ImagePtr gradient(CreateImage());
  AllocImage(gradient.get(), kGradientWidth, kGradientHeight, 32);
  const std::vector<uint8_t> bits = GradientBits();
  std::memcpy(GetImageBits(gradient.get()), bits.data(), bits.size());
  const WString path = Path("gradient.bmp");
  ASSERT_TRUE(SaveImageFile(gradient.get(), path.c_str(), 1, 0));
  GradientFrames frames;
  const Sweep sweeps[] = {std::nullopt,        MatteSweep{0.0, false},  MatteSweep{0.0, true}, MatteSweep{0.1, false},
                          MatteSweep{0.25, true}, MatteSweep{0.5, false}, MatteSweep{1.0, true}};
  for (const Sweep& sweep : sweeps) {
    auto object = NewObject<CAlphaTransResourceObj>();
    ASSERT_TRUE(object->InitAlphaTransRes(path.c_str(), Path("thumb.bmp").c_str(), u"M", u""));
    object->SetMatteSweep(sweep);
    Ref<IVideoTransResource> r = Held(std::move(object));
    for (double pos : {0.0, 1.0}) {
      SCOPED_TRACE(Describe(sweep) + " at " + std::to_string(pos));
      std::vector<uint8_t> packed;
      Planar planar(kGradientWidth, kGradientHeight, 9, 9, 9, 2);
      frames.Render(r.get(), pos, packed, planar);
      const BYTE* end = GetImageBits((pos == 0.0 ? frames.from : frames.to).get());
      const Planar& planarEnd = pos == 0.0 ? frames.pf : frames.pt;
      const bool exact = std::memcmp(packed.data(), end, packed.size()) == 0;
      // Pictures with strides of their own: compare the samples inside the picture.
      bool planarExact = true;
      for (int y = 0; y < kGradientHeight; ++y)
        planarExact &= std::memcmp(planar.Y.data() + y * planar.record.strideY,
                                   planarEnd.Y.data() + y * planarEnd.record.strideY, kGradientWidth) == 0;
      for (int y = 0; y < kGradientHeight / 2; ++y) {
        planarExact &= std::memcmp(planar.U.data() + y * planar.record.strideU,
                                   planarEnd.U.data() + y * planarEnd.record.strideU, kGradientWidth / 2) == 0;
        planarExact &= std::memcmp(planar.V.data() + y * planar.record.strideV,
                                   planarEnd.V.data() + y * planarEnd.record.strideV, kGradientWidth / 2) == 0;
      }
      // The classic renderer mixes at 0 below matte value 32 (packed) and 30 (planar); it is
      // exact at the end.
      const bool classicStart = !sweep && pos == 0.0;
      EXPECT_EQ(exact, !classicStart) << "packed";
      EXPECT_EQ(planarExact, !classicStart) << "planar";
    }
    for (double pos : {0.3, 0.5, 0.81}) frames.Expect(r.get(), sweep, pos);
  }
}

TEST_F(AlphaResource, CloneCarriesTheSweepControls) {
  ImagePtr gradient(CreateImage());
  AllocImage(gradient.get(), kGradientWidth, kGradientHeight, 32);
  const std::vector<uint8_t> bits = GradientBits();
  std::memcpy(GetImageBits(gradient.get()), bits.data(), bits.size());
  const WString path = Path("gradient.bmp");
  ASSERT_TRUE(SaveImageFile(gradient.get(), path.c_str(), 1, 0));
  GradientFrames frames;
  for (const Sweep& sweep : {Sweep(MatteSweep{0.0, true}), Sweep(MatteSweep{0.7, false}), Sweep()}) {
    auto object = NewObject<CAlphaTransResourceObj>();
    ASSERT_TRUE(object->InitAlphaTransRes(path.c_str(), Path("thumb.bmp").c_str(), u"M", u""));
    object->SetMatteSweep(sweep);
    Ref<IVideoTransResource> original = Held(std::move(object));
    Ref<IVideoTransResource> clone, cloneOfClone;
    ASSERT_EQ(original->Clone(clone.out()), S_OK);
    ASSERT_EQ(clone->Clone(cloneOfClone.out()), S_OK);
    for (double pos : {0.0, 0.4, 0.6}) {
      frames.Expect(clone.get(), sweep, pos);
      frames.Expect(cloneOfClone.get(), sweep, pos);
    }
  }
}

// The catalogue reader hands the controls to the resource (lookups hand out clones), logs every
// value it did not take as written with the file and the entry, and leaves entries without them
// to the classic arithmetic.
TEST_F(AlphaResource, TheReaderPassesTheControlsAndNamesWhatItDidNotTake) {
  const std::filesystem::path root = m_folder / "Resources";
  std::filesystem::create_directories(root / "AlphaTransition");
  ImagePtr gradient(CreateImage());
  AllocImage(gradient.get(), kGradientWidth, kGradientHeight, 32);
  const std::vector<uint8_t> bits = GradientBits();
  std::memcpy(GetImageBits(gradient.get()), bits.data(), bits.size());
  ASSERT_TRUE(SaveImageFile(gradient.get(), Wide(root / "AlphaTransition" / "g.bmp").c_str(), 1, 0));
  struct Entry {
    const char* name;
    const char* attributes;
    Sweep sweep;
    const char* note;
  } entries[] = {
      {"Classic", "", std::nullopt, nullptr},
      {"Comma", "Softness=\"0,5\"", MatteSweep{0.5, false}, nullptr},
      {"Hard", "Softness=\"0\" Invert=\"1\"", MatteSweep{0.0, true}, nullptr},
      {"InvertOnly", "Invert=\"7\"", MatteSweep{kiv::kDefaultSoftness, true}, nullptr},
      {"NotInverted", "Invert=\"0\"", MatteSweep{kiv::kDefaultSoftness, false}, nullptr},
      {"Wide", "Softness=\"2.5\"", MatteSweep{1.0, false}, "TransInfo #6: Softness [2.5] is outside 0 to 1: read as 1"},
      {"Unreadable", "Softness=\"soft\"", std::nullopt, "TransInfo #7: Softness [soft] is not a number: left out"},
  };
  std::string xml = "<TransInfos>";
  for (const Entry& e : entries)
    xml += std::string("<TransInfo TransName=\"") + e.name + "\" AlphaImageFileName=\"g.bmp\" ThumbFileName=\"t.bmp\" " +
           e.attributes + "/>";
  std::ofstream(root / "AlphaTransConfig.xml") << xml << "</TransInfos>";

  static const kiv::GLEffectApi kNoGpu = {[](IGLEffectMgr** out) { *out = nullptr; }};
  kiv::ScopedSeam<kiv::GLEffectApi> noGpu(kiv::GLEffectSeam(), &kNoGpu);
  LogCapture log;
  IKIVResourceMgr* created = nullptr;
  ASSERT_EQ(CreateTransitionMgrInstance(&created), S_OK);
  Ref<IVideoTransMgr> mgr;
  mgr.attach(static_cast<IVideoTransMgr*>(created));
  ASSERT_EQ(mgr->LoadResources(Wide(root).c_str()), S_OK);
  GradientFrames frames;
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    Ref<IKIVResource> found;
    ASSERT_EQ(mgr->GetResourceByKey(FromAnsi(e.name).c_str(), found.out(), 0), S_OK);
    Ref<IVideoTransResource> r;
    ASSERT_EQ(found->QueryInterface(IID_IVideoTransResource, r.outVoid()), S_OK);
    for (double pos : {0.0, 0.35, 0.5}) frames.Expect(r.get(), e.sweep, pos);
    if (e.note) {
      EXPECT_EQ(log.count(e.note), 1u) << e.note;
    }
  }
  EXPECT_EQ(log.count("AlphaTransConfig.xml] TransInfo #"), 2u) << "only the two values not taken as written";
  mgr->ReleaseResources();
}

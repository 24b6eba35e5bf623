// The alpha-matte resource on real matte files: both renderers at the end points, the matte cache,
// the defined frames where the matte cannot serve, availability, the slots and Clone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AlphaTransResourceObj.h"
#include "Ref.h"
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

}  // namespace

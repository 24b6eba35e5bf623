// The merge transitions as a host meets them: dlopen, CreateTransitionMgrInstance, the generated
// sample pack with the real media platform and (where the GPU effect manager gives a context) the
// real GPU. A build without the GPU effect manager (Windows) checks that the type that needs a
// shader draws nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kiv/gleffect.h"
#include "common/HostSide.h"
#include "common/Portable.h"
#include "kiv/transition.h"
#include "Ref.h"

namespace {

using kivtest::Take;
using kivtest::W;

std::string N(const std::u16string& s) { return std::string(s.begin(), s.end()); }
// The sample merge transitions in catalogue order, with their merge type.
struct Sample {
  const char16_t* id;
  const char16_t* name;
  int type;
};
const Sample kSamples[] = {
    {u"{6F1C2B7A-3D4E-4A51-9B8C-1E2F3A4B5C61}", u"Light Leak", 1},
    {u"{0B9E4D21-7C3A-4F8E-A2D5-6B1C9E0F3A72}", u"Ink Spread", 2},
    {u"{A4D27C90-5E1B-4C3F-8D6A-2F9B0E1C7D83}", u"Shape Burst", 3},
    {u"{3E8A1F52-9B0C-4D7E-B6A3-5C2D8F1E4B94}", u"Film Burn", 1},
    {u"{C7B3E0A4-2D9F-4B16-9E8C-4A7D1B3F6E05}", u"Ripple Rings", 4},
    {u"{5D2F8B13-6A4C-4E9D-A1B7-8C3E0F2D9A16}", u"Layered Wipe", 1},
    {u"{E1A6C94F-0B3D-4F28-8C5E-7D9A2B4F1C27}", u"Iris", 1},
};

HIMAGE Flat(int w, int h, uint32_t bgra) {
  HIMAGE image = CreateImage();
  AllocImage(image, w, h, 32);
  auto* p = reinterpret_cast<uint32_t*>(GetImageBits(image));
  for (int i = 0; i < w * h; ++i) p[i] = bgra;
  return image;
}
uint32_t At(HIMAGE image, int x, int memoryRow) {
  return reinterpret_cast<uint32_t*>(GetImageBits(image) + memoryRow * GetImagePitch(image))[x];
}
// Whether two pixels differ by at most `tolerance` in every byte (lossy alpha may leave a trace).
bool Near(uint32_t a, uint32_t b, int tolerance = 3) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}
// Mean absolute difference of the colour bytes of two pictures.
double Distance(HIMAGE a, HIMAGE b) {
  const BYTE* p = GetImageBits(a);
  const BYTE* q = GetImageBits(b);
  double sum = 0;
  int n = GetImageDataSize(a);
  for (int i = 0; i < n; ++i)
    if (i % 4 != 3) sum += std::abs(int(p[i]) - int(q[i]));
  return sum / (n * 3 / 4);
}

struct Planes {
  Planes(int w, int h, uint8_t y, uint8_t u, uint8_t v)
      : Y(size_t(w) * h, y), U(size_t((w + 1) / 2) * ((h + 1) / 2), u), V(U.size(), v) {
    record = YUVImage{0, 0, Y.data(), U.data(), V.data(), nullptr, w, h, w, (w + 1) / 2, (w + 1) / 2, 0};
  }
  std::vector<BYTE> Y, U, V;
  YUVImage record;
};

constexpr uint32_t kFrom = 0xFF2060C0, kTo = 0xFFC0A040;

class MergeEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = kivtest::SampleResourceFolder();
    manager = kivtest::OpenHostManager(root);
    ASSERT_TRUE(manager);
  }
  static void TearDownTestSuite() {
    // The suite's reference is the last one: every resource handed out has been released.
    if (manager) {
      EXPECT_EQ(manager.release()->Release(), 0u);
    }
  }
  static Ref<IKIVResource> Lookup(const char16_t* key) {
    Ref<IKIVResource> r;
    EXPECT_EQ(manager->GetResourceByKey(key, r.out(), 0), S_OK) << N(key);
    return r;
  }
  // Whether the real GPU effect manager can be had here (EGL gives a context).
  static bool HasGpu() {
#if KIV_TEST_HAVE_GLEFFECT
    Ref<IGLEffectMgr> gpu;
    CreateGLEffectMgr(gpu.out());
    return bool(gpu);
#else
    return false;
#endif
  }

  static inline Ref<IKIVResourceMgr> manager;
  static inline std::string root;
};

}  // namespace

TEST_F(MergeEndToEnd, MergeTransitionsFollowTheOthersInReadingOrder) {
  int32_t count = 0;
  ASSERT_EQ(manager->GetResourceCount(&count), S_OK);
  std::vector<std::u16string> ids, paths;
  for (int32_t i = 0; i < count; ++i) {
    Ref<IKIVResource> r;
    if (FAILED(manager->GetResourceByIndex(i, r.out()))) {
      ids.emplace_back();
      paths.emplace_back();
      continue;
    }
    BSTR id = nullptr, path = nullptr;
    r->GetID(&id);
    r->GetFilePath(&path);
    ids.push_back(Take(id));
    paths.push_back(Take(path));
  }
  size_t first = 0;
  while (first < ids.size() && ids[first] != kSamples[0].id) ++first;
  ASSERT_LT(first, ids.size()) << "no merge transition listed";
  ASSERT_GT(first, 0u) << "the plug-in transitions come first";
  for (size_t k = 0; k < std::size(kSamples); ++k) {
    ASSERT_LT(first + k, ids.size());
    EXPECT_EQ(ids[first + k], kSamples[k].id) << k;
  }
  for (size_t i = 0; i < first; ++i) EXPECT_EQ(paths[i].find(u"/Merge/"), std::u16string::npos) << i;
  for (size_t i = first + std::size(kSamples); i < ids.size(); ++i)
    EXPECT_NE(paths[i].find(u"/AlphaTransition/"), std::u16string::npos) << "only alpha mattes follow: " << i;
}

TEST_F(MergeEndToEnd, EverySampleRendersPackedAndPlanarFrames) {
  const int w = 320, h = 180;
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(N(s.name));
    Ref<IKIVResource> r = Lookup(s.id);
    ASSERT_TRUE(r);
    HIMAGE from = Flat(w, h, kFrom), to = Flat(w, h, kTo), out = Flat(w, h, 0);
    int32_t listed = 0;
    r->GetDuration(&listed);
    TransParam p{};
    p.totalLen = 2.0;
    if (s.type == 4 && !HasGpu()) {
      // The shader type without a GPU leaves the caller's picture as it was.
      HIMAGE marked = Flat(w, h, 0x12345678);
      p.currentPos = 1.0;
      r->DoImageTransitions(marked, from, to, &p);
      EXPECT_EQ(At(marked, w / 2, h / 2), 0x12345678u);
      for (HIMAGE i : {from, to, out, marked}) DestroyImage(i);
      continue;
    }
    EXPECT_EQ(r->IsAvailable(0), 1);
    for (double pos : {0.0, 0.5, 1.0, 1.5, 1.96}) {
      p.currentPos = pos;
      ASSERT_EQ(r->DoImageTransitions(out, from, to, &p), S_OK) << pos;
    }
    int32_t ms = 0;
    r->GetDuration(&ms);
    // The overlay is as long as the transition was before it opened: every frame of the
    // transition's stream shows a frame of its own, none twice.
    EXPECT_EQ(ms, listed);
    EXPECT_EQ(ms, 4000);
    p.currentPos = 2.0;
    ASSERT_EQ(r->DoImageTransitions(out, from, to, &p), S_OK);
    EXPECT_EQ(Distance(out, to), 0.0);

    Planes pf(w, h, 60, 110, 150), pt(w, h, 170, 130, 100), po(w, h, 0, 0, 0);
    for (double pos : {0.1, 1.0, 1.9}) {
      p.currentPos = pos;
      ASSERT_EQ(r->DoTransitions(&po.record, &pf.record, &pt.record, &p), S_OK) << pos;
    }
    p.currentPos = 2.0;
    ASSERT_EQ(r->DoTransitions(&po.record, &pf.record, &pt.record, &p), S_OK);
    EXPECT_EQ(po.Y, pt.Y);
    EXPECT_EQ(po.U, pt.U);
    for (HIMAGE i : {from, to, out}) DestroyImage(i);
  }
}

// A rate the media platform's frame-rate converter refuses is refused by the resource too, with
// the open video and the one opened next still at the previous rate: every frame still renders.
TEST_F(MergeEndToEnd, ARateTheConverterRefusesLeavesThePreviousRate) {
  const int w = 64, h = 36;
  Ref<IKIVResource> r = Lookup(kSamples[1].id);
  ASSERT_TRUE(r);
  HIMAGE from = Flat(w, h, kFrom), to = Flat(w, h, kTo), out = Flat(w, h, 0);
  TransParam p{};
  p.totalLen = 2.0;
  p.currentPos = 0.5;
  EXPECT_EQ(r->DoImageTransitions(out, from, to, &p), S_OK);
  for (double bad : {1000.5, 5000.0, 0.005}) EXPECT_EQ(r->SetFrameRate(bad), E_INVALIDARG) << bad;
  p.currentPos = 1.0;
  EXPECT_EQ(r->DoImageTransitions(out, from, to, &p), S_OK) << "the open video";
  EXPECT_EQ(r->ReleaseCache(), S_OK);
  EXPECT_EQ(r->DoImageTransitions(out, from, to, &p), S_OK) << "the video opened again";
  int32_t ms = 0;
  r->GetDuration(&ms);
  EXPECT_EQ(ms, 4000);
  EXPECT_EQ(r->SetFrameRate(1000.0), S_OK) << "the converter's highest rate";
  EXPECT_EQ(r->ReleaseCache(), S_OK);
  EXPECT_EQ(r->DoImageTransitions(out, from, to, &p), S_OK);
  for (HIMAGE i : {from, to, out}) DestroyImage(i);
}

TEST_F(MergeEndToEnd, SampleOverlaysMeetTheirPicturesAtBothEnds) {
  const int w = 320, h = 180;
  HIMAGE from = Flat(w, h, kFrom), to = Flat(w, h, kTo), out = Flat(w, h, 0);
  auto frame = [&](const char16_t* id, double pos) {
    Ref<IKIVResource> r = Lookup(id);
    TransParam p{};
    p.totalLen = 2.0;
    p.currentPos = pos;
    EXPECT_EQ(r->DoImageTransitions(out, from, to, &p), S_OK);
  };
  // Light leak: black first frame (from, by the key shader or the luma key), white last one (to).
  frame(kSamples[0].id, 0.0);
  EXPECT_LT(Distance(out, from), 4.0);
  frame(kSamples[0].id, 1.99);
  EXPECT_LT(Distance(out, to), 4.0);
  // Ink spread: from before the ink, to once it has covered the picture.
  frame(kSamples[1].id, 0.0);
  EXPECT_EQ(Distance(out, from), 0.0);
  frame(kSamples[1].id, 1.99);
  EXPECT_EQ(Distance(out, to), 0.0);
  // Shape burst: the corners stay clear of shapes at both ends: from before the split, to after.
  frame(kSamples[2].id, 0.02);
  EXPECT_TRUE(Near(At(out, 0, 0), kFrom));
  EXPECT_TRUE(Near(At(out, w - 1, h - 1), kFrom));
  frame(kSamples[2].id, 1.98);
  EXPECT_TRUE(Near(At(out, 0, 0), kTo));
  // Film burn, keyed like the light leak.
  frame(kSamples[3].id, 0.0);
  EXPECT_LT(Distance(out, from), 4.0);
  frame(kSamples[3].id, 1.99);
  EXPECT_LT(Distance(out, to), 4.0);
  // Iris (it and its layer exist only as aspect variants): the middle is open half way, the
  // corners are not.
  frame(kSamples[6].id, 1.0);
  EXPECT_TRUE(Near(At(out, w / 2, h / 2), kTo, 2));
  EXPECT_EQ(At(out, 0, 0), kFrom);
  // Layered wipe: its alpha layer rewrites the alpha of the caller's to picture.
  frame(kSamples[5].id, 1.0);
  frame(kSamples[5].id, 1.2);
  int cleared = 0;
  for (int x = 0; x < w; ++x) cleared += (At(to, x, h / 2) >> 24) < 255;
  EXPECT_GT(cleared, w / 10);
  // Ripple's own shader on the real GPU, where EGL gives a context: from at the start, to at the end.
  if (HasGpu()) {
    frame(kSamples[4].id, 0.0);
    EXPECT_LT(Distance(out, from), 2.0);
    frame(kSamples[4].id, 1.999);
    EXPECT_LT(Distance(out, to), 2.0);
  }
  for (HIMAGE i : {from, to, out}) DestroyImage(i);
}

TEST_F(MergeEndToEnd, ReloadFillsTheSecondListWhichIdentifierLookupsPrefer) {
  int32_t before = 0, after = 0;
  manager->GetResourceCount(&before);
  std::string folder = kivtest::Utf8(kivtest::ScratchFolder("merge_reload"));
  std::replace(folder.begin(), folder.end(), '\\', '/');
  // Names resolve against the first load's media folders: the sample videos serve.
  std::ofstream(folder + "/MergeTransConfig.xml")
      << "<TransInfos>"
         "<TransInfo GUID='Light Leak' TransName='Reloaded Burn' MergeType='MergeVideoGray'"
         " MergeVideoFileName='FilmBurn.mp4' ThumbFileName='FilmBurn.bmp'/>"
         "<TransInfo GUID='{reloaded-ink}' TransName='Reloaded Ink' MergeType='MergeVideoTransparent'"
         " MergeVideoFileName='InkSpread.mp4' ThumbFileName='InkSpread.bmp'/>"
         "</TransInfos>";
  Ref<IVideoTransMgr> full;
  ASSERT_EQ(manager->QueryInterface(IID_IVideoTransMgr, full.outVoid()), S_OK);
  ASSERT_EQ(full->ReloadResources(W(folder).c_str()), S_OK);
  manager->GetResourceCount(&after);
  EXPECT_EQ(after, before) << "a reload leaves the main list alone";

  HIMAGE from = Flat(64, 36, kFrom), to = Flat(64, 36, kTo), out = Flat(64, 36, 0);
  {
    // A second-list transition by identifier: the listed object itself, each time.
    Ref<IKIVResource> a = Lookup(u"{reloaded-ink}");
    Ref<IKIVResource> b = Lookup(u"{reloaded-ink}");
    EXPECT_EQ(a.get(), b.get());
    TransParam p{};
    p.totalLen = 2.0;
    p.currentPos = 0.0;
    EXPECT_EQ(a->DoImageTransitions(out, from, to, &p), S_OK);
    EXPECT_EQ(At(out, 3, 3), kFrom);
  }
  {
    // An identifier in the second list beats a name in the main list.
    Ref<IKIVResource> c = Lookup(u"Light Leak");
    BSTR path = nullptr;
    c->GetFilePath(&path);
    std::u16string file = Take(path);
    EXPECT_NE(file.find(u"FilmBurn.mp4"), std::u16string::npos) << N(file);
    // It is of the type that fetches its frame and draws nothing.
    HIMAGE marked = Flat(64, 36, 0x12345678);
    TransParam p{};
    p.totalLen = 2.0;
    p.currentPos = 1.0;
    EXPECT_EQ(c->DoImageTransitions(marked, from, to, &p), S_OK);
    EXPECT_EQ(At(marked, 5, 5), 0x12345678u);
    DestroyImage(marked);
  }

  // Another reload empties the second list; the keys stay loaded, so nothing comes back.
  ASSERT_EQ(full->ReloadResources(W(folder).c_str()), S_OK);
  Ref<IKIVResource> gone;
  EXPECT_EQ(manager->GetResourceByKey(u"{reloaded-ink}", gone.out(), 0), E_FAIL);
  Ref<IKIVResource> byName = Lookup(u"light leak");
  BSTR id = nullptr;
  byName->GetID(&id);
  EXPECT_EQ(Take(id), kSamples[0].id) << "the main-list transition by name again";
  for (HIMAGE i : {from, to, out}) DestroyImage(i);
  std::error_code ignored;
  std::filesystem::remove_all(kivtest::PathOfUtf8(folder), ignored);
}

TEST_F(MergeEndToEnd, MergeTransitionsPlayAsStreams) {
  Ref<IKIVResource> r = Lookup(kSamples[1].id);
  Ref<IMediaStream> stream;
  ASSERT_EQ(r->CreateMediaStream(stream.out()), S_OK);
  Ref<IStreamInfo> info;
  ASSERT_EQ(stream->GetStreamInfo(info.out()), S_OK);
  EXPECT_EQ(info->GetVideoFormat()->frameCount, 100) << "4 s before the video has been opened";
  int frames = 0;
  for (; stream->ReadFrame(); stream->NextFrame()) ++frames;
  EXPECT_EQ(frames, 101);
}

// What the pack's overlays show between the ends, on pictures of colours no overlay has.
TEST_F(MergeEndToEnd, SampleOverlaysShowBothPicturesAndHideTheirSwitch) {
  const int w = 640, h = 360;
  uint32_t fromColour = kFrom, toColour = kTo;
  HIMAGE from = Flat(w, h, kFrom), to = Flat(w, h, kTo), out = Flat(w, h, 0);
  // Share of the pixels near each picture's colour in the frame at progress pos of a 4 s transition.
  auto shares = [&](const Sample& s, double pos, double* fromShare, double* toShare) {
    Ref<IKIVResource> r = Lookup(s.id);
    TransParam p{};
    p.totalLen = 4.0;
    p.currentPos = pos * 4.0;
    ASSERT_EQ(r->DoImageTransitions(out, from, to, &p), S_OK);
    int nearFrom = 0, nearTo = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) nearFrom += Near(At(out, x, y), fromColour, 6), nearTo += Near(At(out, x, y), toColour, 6);
    *fromShare = double(nearFrom) / (w * h);
    *toShare = double(nearTo) / (w * h);
  };
  double f = 0, t = 0;
  // The light leak keys both pictures around its light half way, not a flat overlay.
  shares(kSamples[0], 0.5, &f, &t);
  EXPECT_GT(f, 0.15) << "light leak, from";
  EXPECT_GT(t, 0.15) << "light leak, to";
  // The shape burst changes its background from the from to the to picture at its split (0.5):
  // the frames on either side cover every pixel with shapes, so the change never shows. Its
  // colours never come near black or white.
  HIMAGE colours[2] = {from, to};
  from = Flat(w, h, fromColour = 0xFF000000), to = Flat(w, h, toColour = 0xFFFFFFFF);
  for (int frame : {48, 50, 51, 53}) {
    SCOPED_TRACE(frame);
    shares(kSamples[2], frame / 100.0, &f, &t);
    EXPECT_EQ(f, 0.0);
    EXPECT_EQ(t, 0.0);
  }
  DestroyImage(from), DestroyImage(to);
  from = colours[0], to = colours[1], fromColour = kFrom, toColour = kTo;
  // The iris's edge is anti-aliased: along the middle row, between the from pixels outside and the
  // to pixels inside, lie pixels of neither.
  shares(kSamples[6], 0.5, &f, &t);
  int between = 0, row = h / 2;
  for (int x = 0; x < w / 2; ++x) {
    const uint32_t px = At(out, x, row);
    between += !Near(px, kFrom, 6) && !Near(px, kTo, 6);
  }
  EXPECT_TRUE(Near(At(out, 0, row), kFrom, 0) && Near(At(out, w / 2, row), kTo, 2));
  EXPECT_GE(between, 2) << "a soft edge of at least two pixels";
  EXPECT_LE(between, 24) << "and no wider than its rim";
  for (HIMAGE i : {from, to, out}) DestroyImage(i);
}

// The whole library as a host meets it: the shared library loaded, CreateTransitionMgrInstance,
// the sample resource folder, enumeration, lookup, and frames of every plug-in transition.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Ref.h"
#include "common/HostSide.h"
#include "kiv/transition.h"

namespace {

using kivtest::Take;
using kivtest::W;

struct Entry {
  std::u16string id, name;
};

// One manager is opened for the whole suite and shared by its tests, so a test must not empty or
// reload it. Each test must also drop the references it takes, because the teardown expects the
// manager's count to reach zero.
class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    manager = kivtest::OpenHostManager(kivtest::SampleResourceFolder());
    ASSERT_TRUE(manager);
  }
  static void TearDownTestSuite() {
    if (manager) {
      // release() hands over the pointer without dropping its reference, so the explicit Release()
      // is the last one and its result can be checked. Anything but 0 means some reference to the
      // manager was leaked.
      EXPECT_EQ(manager.release()->Release(), 0u);
    }
  }

  // The listed object at an index; empty where the manager refuses the index.
  static Ref<IKIVResource> ByIndex(int32_t i) {
    Ref<IKIVResource> r;
    // A refused index is a legal answer and leaves the result empty, but success together with a
    // null object is reported as a failure.
    if (SUCCEEDED(manager->GetResourceByIndex(i, r.out()))) {
      EXPECT_TRUE(r) << "index " << i;
    }
    return r;
  }

  // Reads the identifiers and names in index order. Refused indexes are left out, so the list can
  // be shorter than the manager's count.
  static std::vector<Entry> Catalogue() {
    std::vector<Entry> list;
    int32_t count = 0;
    manager->GetResourceCount(&count);
    for (int32_t i = 0; i < count; ++i) {
      Ref<IKIVResource> r = ByIndex(i);
      if (!r) continue;
      BSTR id = nullptr, name = nullptr;
      r->GetID(&id);
      r->GetName(&name);
      list.push_back({Take(id), Take(name)});
    }
    return list;
  }

  static inline Ref<IKIVResourceMgr> manager;
};

// The plug-in transitions the sample catalogue lists, by identifier, with their render format.
// Where a GPU effect manager exists, the shader transition "Clock Wipe" replaces the plug-in
// transition of that name ({A6CE0841-...}).
const std::u16string kClockWipe = u"{A6CE0841-FE28-4755-A6F2-2ADFD464F41E}";
// The render format decides which call the render test expects to work: 2 goes through
// DoImageTransitions, while 0 and 1 both go through DoTransitions.
const std::map<std::u16string, int> kPlugins = {
    {u"{290DD37F-0F8C-4F2E-AE58-0806F35ED4FC}", 2}, {u"{56B57E8E-DEF2-4FD0-8756-154BC47B1D45}", 2},
    {u"{542A461E-CF10-448D-9564-51DBE6A236FF}", 2}, {u"{F92EF1ED-BDC9-4C17-9F3A-B7724EB97227}", 2},
    {u"{2B0C16EA-5ABD-48B0-B7E7-84634EAF2972}", 2}, {u"{FBA35F1A-86FA-42B6-A1DC-70632C39C146}", 2},
    {kClockWipe, 2},                                {u"{61045143-9DD4-40D7-A984-EDA2DCBF944D}", 0},
    {u"{9D72D9E6-6252-4EA3-A581-C099B8E55BAD}", 0}, {u"{6CB74C67-6FD6-4094-A5D7-E79E4DC44DD0}", 0},
    {u"{B9F8F3CE-3D06-43F6-869F-98213FF8CDD4}", 0}, {u"{049F4B53-F1A2-4795-A0FD-DCCE79BA9A08}", 1},
    {u"{D6CBE2D2-5B0E-4809-BA12-77114EFC733C}", 1},
};

// Makes an opaque 32-bit test picture that depends only on size and seed, so different seeds can
// be told apart even at one pixel: the first pixel is 1, 3, 1 for seed 1 and 90, 14, 90 for seed
// 90 (270 wraps to 14). The caller destroys the image.
HIMAGE Gradient(int w, int h, int seed) {
  HIMAGE image = CreateImage();
  AllocImage(image, w, h, 32);
  BYTE* p = GetImageBits(image);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows are addressed by the image's own pitch, not by w * 4, so the pattern holds whatever
      // the row length in memory is.
      BYTE* px = p + y * GetImagePitch(image) + x * 4;
      px[0] = static_cast<BYTE>(x * 7 + seed), px[1] = static_cast<BYTE>(y * 5 + seed * 3),
      px[2] = static_cast<BYTE>((x + y) * 3 + seed), px[3] = 255;
    }
  return image;
}

// Owns three planes and a record that points into them. A copy's record would still point at the
// original's planes, so pass the object's own record and keep the object alive during the call.
struct Planes {
  Planes(int w, int h, int seed)
      : Y(static_cast<size_t>(w) * h), U(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2)), V(U.size()) {
    // Luma stays within 16 to 235; below, U stays within 16 to 239 and V within 17 to 240.
    for (size_t i = 0; i < Y.size(); ++i) Y[i] = static_cast<BYTE>(16 + (i * 7 + seed) % 220);
    for (size_t i = 0; i < U.size(); ++i) U[i] = static_cast<BYTE>(16 + (i * 3 + seed) % 224), V[i] = static_cast<BYTE>(240 - (i + seed) % 224);
    // The strides equal the plane widths, so there is no padding and whole vectors can be
    // compared. Chroma sizes round up: 17 x 5 pixels give 9 x 3 chroma samples.
    record = YUVImage{0, 0, Y.data(), U.data(), V.data(), nullptr, w, h, w, (w + 1) / 2, (w + 1) / 2, 0};
  }
  // The declaration order matters: V is initialised from U.size(), so U must come before it.
  std::vector<BYTE> Y, U, V;
  YUVImage record;
};

}  // namespace

TEST_F(EndToEnd, ListsEveryPluginTransitionInNameOrder) {
  std::vector<Entry> list = Catalogue();
  std::vector<std::u16string> pluginNames;
  bool pluginClockWipe = false, shaderClockWipe = false;
  for (const Entry& e : list) {
    // Matching by identifier keeps a shader transition with a plug-in's name out of the count,
    // which is therefore 13, or 12 when the shader "Clock Wipe" is listed.
    if (kPlugins.count(e.id)) pluginNames.push_back(e.name);
    pluginClockWipe = pluginClockWipe || e.id == kClockWipe;
    shaderClockWipe = shaderClockWipe || (e.name == u"Clock Wipe" && e.id != kClockWipe);
  }
  // Exactly one "Clock Wipe": the plug-in, or the shader that replaces it.
  EXPECT_NE(pluginClockWipe, shaderClockWipe);
  EXPECT_EQ(pluginNames.size(), kPlugins.size() - (shaderClockWipe ? 1 : 0));
  EXPECT_TRUE(std::is_sorted(pluginNames.begin(), pluginNames.end()));
  int32_t type = 0;
  EXPECT_EQ(manager->GetResourceType(&type), S_OK);
  EXPECT_EQ(type, 1);
}

TEST_F(EndToEnd, LooksUpByIdentifierForACopyAndByNameForTheListedObject) {
  Ref<IKIVResource> a, b;
  ASSERT_EQ(manager->GetResourceByKey(u"{61045143-9DD4-40D7-A984-EDA2DCBF944D}", a.out(), 0), S_OK);
  ASSERT_EQ(manager->GetResourceByKey(u"{61045143-9DD4-40D7-A984-EDA2DCBF944D}", b.out(), 0), S_OK);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a.release()->Release(), 0u);  // each copy holds only the caller's reference
  EXPECT_EQ(b.release()->Release(), 0u);
  // Names match regardless of letter case, and both spellings must lead to the very same object.
  // The slots are free again because release() emptied them above.
  ASSERT_EQ(manager->GetResourceByKey(u"cross DISSOLVE", a.out(), 0), S_OK);
  ASSERT_EQ(manager->GetResourceByKey(u"Cross Dissolve", b.out(), 0), S_OK);
  EXPECT_EQ(a.get(), b.get());
  BSTR id = nullptr;
  a->GetID(&id);
  EXPECT_EQ(Take(id), u"{61045143-9DD4-40D7-A984-EDA2DCBF944D}");
  // An identifier in other letter case is no identifier; nothing else matches it either. The slot
  // is a raw pointer: the call must leave it untouched, where out() would clear it first.
  IKIVResource* none = reinterpret_cast<IKIVResource*>(0x1);
  EXPECT_EQ(manager->GetResourceByKey(u"{61045143-9dd4-40d7-a984-eda2dcbf944d}", &none, 0), E_FAIL);
  EXPECT_EQ(none, reinterpret_cast<IKIVResource*>(0x1));
  Ref<IKIVResource> blank;
  // With 1 as the last argument a failed lookup still returns E_FAIL but also fills the slot with
  // a blank transition carrying the requested key.
  EXPECT_EQ(manager->GetResourceByKey(u"{no such transition}", blank.out(), 1), E_FAIL);
  ASSERT_TRUE(blank);
  blank->GetID(&id);
  EXPECT_EQ(Take(id), u"{no such transition}");
  BSTR file = nullptr;
  blank->GetFilePath(&file);
  EXPECT_EQ(Take(file), u"Blank.Trans");
  // The blank is held by the caller alone; the manager keeps no reference to it.
  EXPECT_EQ(blank.release()->Release(), 0u);
}

TEST_F(EndToEnd, RendersEveryPluginTransitionExactAtBothEnds) {
  for (const auto& [id, format] : kPlugins) {
    SCOPED_TRACE(std::string(id.begin(), id.end()));
    Ref<IKIVResource> r;
    if (manager->GetResourceByKey(id.c_str(), r.out(), 0) != S_OK) {
      EXPECT_EQ(id, kClockWipe);  // only the replaced plug-in may be absent
      continue;
    }
    // The sizes are all odd, so chroma rounding is exercised down to a single pixel.
    for (auto [w, h] : {std::pair{1, 1}, {17, 5}, {641, 361}}) {
      TransParam p{};
      p.totalLen = 2.0;
      if (format == 2) {
        // The output starts with a pattern of its own, so a renderer that succeeds without writing
        // anything fails the comparisons.
        HIMAGE from = Gradient(w, h, 1), to = Gradient(w, h, 90), out = Gradient(w, h, 0);
        p.currentPos = 0.0;
        ASSERT_EQ(r->DoImageTransitions(out, from, to, &p), S_OK);
        EXPECT_EQ(std::memcmp(GetImageBits(out), GetImageBits(from), GetImageDataSize(out)), 0);
        p.currentPos = 2.0;
        ASSERT_EQ(r->DoImageTransitions(out, from, to, &p), S_OK);
        EXPECT_EQ(std::memcmp(GetImageBits(out), GetImageBits(to), GetImageDataSize(out)), 0);
        p.currentPos = 1.0;
        ASSERT_EQ(r->DoImageTransitions(out, from, to, &p), S_OK);
        if (w > 16) {
          // Half-way: parts of both pictures show.
          EXPECT_NE(std::memcmp(GetImageBits(out), GetImageBits(from), GetImageDataSize(out)), 0);
          EXPECT_NE(std::memcmp(GetImageBits(out), GetImageBits(to), GetImageDataSize(out)), 0);
        }
        Planes pf(w, h, 1), pt(w, h, 2), po(w, h, 3);
        // A transition that renders images must refuse planes; the other branch checks the
        // reverse.
        EXPECT_EQ(r->DoTransitions(&po.record, &pf.record, &pt.record, &p), E_FAIL);
        for (HIMAGE i : {from, to, out}) DestroyImage(i);
      } else {
        Planes from(w, h, 1), to(w, h, 77), out(w, h, 5);
        p.currentPos = 0.0;
        ASSERT_EQ(r->DoTransitions(&out.record, &from.record, &to.record, &p), S_OK);
        EXPECT_EQ(out.Y, from.Y);
        EXPECT_EQ(out.U, from.U);
        EXPECT_EQ(out.V, from.V);
        p.currentPos = 2.0;
        ASSERT_EQ(r->DoTransitions(&out.record, &from.record, &to.record, &p), S_OK);
        EXPECT_EQ(out.Y, to.Y);
        EXPECT_EQ(out.U, to.U);
        EXPECT_EQ(out.V, to.V);
        p.currentPos = 1.0;
        ASSERT_EQ(r->DoTransitions(&out.record, &from.record, &to.record, &p), S_OK);
        if (w > 16) {
          EXPECT_NE(out.Y, from.Y);
          EXPECT_NE(out.Y, to.Y);
        }
        HIMAGE a = Gradient(w, h, 0), b = Gradient(w, h, 1), c = Gradient(w, h, 2);
        EXPECT_EQ(r->DoImageTransitions(a, b, c, &p), E_FAIL);
        for (HIMAGE i : {a, b, c}) DestroyImage(i);
      }
    }
  }
}

// The luma plane of one of the stream's default pictures.
std::vector<BYTE> DefaultLuma(const char* name) {
  HIMAGE image = CreateImage();
  EXPECT_TRUE(LoadImageFile(image, W(kivtest::SampleResourceFolder() + "/" + name).c_str()));
  const int w = GetImageWidth(image), h = GetImageHeight(image), cw = (w + 1) / 2;
  std::vector<BYTE> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(cw) * ((h + 1) / 2)), v(u.size());
  // The chroma planes are needed only as targets for the conversion. Luma is written with a stride
  // of w, so the result has no padding.
  ImageToYUV(y.data(), w, u.data(), cw, v.data(), cw, image);
  DestroyImage(image);
  return y;
}

TEST_F(EndToEnd, EveryTransitionPlaysAsAStreamAndHasAThumbnail) {
  const std::vector<BYTE> fromLuma = DefaultLuma("TrFrom.bmp"), toLuma = DefaultLuma("TrTo.bmp");
  int32_t count = 0;
  manager->GetResourceCount(&count);
  // Without this an empty catalogue would pass, since the loop would check nothing.
  ASSERT_GT(count, 0);
  for (int32_t i = 0; i < count; ++i) {
    Ref<IKIVResource> r = ByIndex(i);
    if (!r) continue;
    Ref<IMediaStream> stream;
    ASSERT_EQ(r->CreateMediaStream(stream.out()), S_OK);
    Ref<IStreamInfo> info;
    ASSERT_EQ(stream->GetStreamInfo(info.out()), S_OK);
    // The format is reached through info and is still read for the seek below, so info is held
    // until after that.
    const VideoFormat* video = info->GetVideoFormat();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 640);
    EXPECT_EQ(video->height, 360);
    BSTR id = nullptr;
    r->GetID(&id);
    if (kPlugins.count(Take(id))) {
      // A plug-in transition's stream starts on the from picture and ends on the to picture,
      // whichever kind of picture the plug-in renders.
      MediaFrame* frame = stream->ReadFrame();
      ASSERT_NE(frame, nullptr);
      // This compares one continuous run of bytes, so it relies on the frame's luma rows being
      // unpadded and on the default picture having the frame's size.
      EXPECT_EQ(std::vector<BYTE>(frame->planeY, frame->planeY + fromLuma.size()), fromLuma);
      // At 25 frames per second the frame count becomes the end time in seconds: 50 frames give
      // 2.0, just past the start of the last frame at 1.96. Reading there must still deliver a
      // frame.
      stream->Seek(video->frameCount / 25.0, 1);
      frame = stream->ReadFrame();
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(std::vector<BYTE>(frame->planeY, frame->planeY + toLuma.size()), toLuma);
    }
    stream->Seek(1.0, 1);
    MediaFrame* frame = stream->ReadFrame();
    ASSERT_NE(frame, nullptr);
    // Start times count units of 100 nanoseconds, so 1.0 second is 10000000. For plug-ins this
    // also checks seeking backwards from the end.
    EXPECT_EQ(frame->startTime, 10000000);
    info.reset();
    stream.reset();
    Ref<IThumbnail> thumb;
    ASSERT_EQ(r->GetThumbnail(thumb.out()), S_OK);
    ASSERT_TRUE(thumb);
    // Every thumbnail of the sample pack is made at build time, at the thumbnail size asked for.
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    ASSERT_EQ(thumb->GetDib(&header, &bits), S_OK);
    EXPECT_EQ(header->biWidth, 96);
    EXPECT_EQ(header->biHeight, 54);
  }
}

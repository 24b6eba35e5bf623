// Plug-in and shader transitions: render dispatch, the "no transition" copy, the 4:4:4 path,
// the shader cache against a recording effect manager, clones and thumbnails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Ref.h"
#include "TransResourceObj.h"
#include "common/LogCapture.h"
#include "common/Pictures.h"
#include "common/Portable.h"
#include "plugins/plugin_frames.h"
#include "seams/components.h"

using namespace kivtest;

namespace {

// Builds transition resources from plug-in records and shader records, then calls their packed and
// planar render slots and checks what reached the renderer. For plug-ins, two small render
// functions count their calls in globals, which tests reset before they compare them. For shaders,
// a seam supplies a fake effect manager whose effects append their calls to the shared g_calls
// log, so both the number and the order of steps can be compared. The seam has to be installed
// before a shader resource is initialised, since initialisation fails when no manager can be made.
int g_packedCalls = 0, g_planarCalls = 0;
const YUVImage* g_seen444[3];

// Ignores the progress and copies the to picture, since the tests need to know just whether it was
// reached. Its 0 comes back from DoImageTransitions as S_OK.
int RenderPacked(HIMAGE out, HIMAGE, HIMAGE to, const TransParam*) {
  ++g_packedCalls;
  CopyImage(out, to);
  return 0;
}

// Writes luma 99 and chroma sample (x + y) into every plane it receives.
int RenderPlanar(YUVImage* out, const YUVImage* from, const YUVImage* to, const TransParam*) {
  ++g_planarCalls;
  g_seen444[0] = out, g_seen444[1] = from, g_seen444[2] = to;
  // Steps by the stride but writes the width, so bytes between rows are left alone.
  for (int y = 0; y < out->height; ++y) std::memset(out->planeY + y * out->strideY, 99, out->width);
  return 0;
}

// Sets both render functions whatever the format, so a call sent to the wrong one shows up in the
// other counter.
TransPluginInfo Record(int format, const char16_t* name, const char16_t* guid) {
  TransPluginInfo info{};
  info.renderFormat = format;
  CopyToField(info.name, 66, name);
  CopyToField(info.guid, 128, guid);
  info.renderImage = RenderPacked;
  info.renderYUV = RenderPlanar;
  return info;
}

// An initialised resource with its first reference.
Ref<IVideoTransResource> Make(const TransPluginInfo& info, const WString& thumb = u"/nonexistent/thumb.bmp",
                              WCHAR* defaultFolder = nullptr) {
  auto object = NewObject<CTransResourceObj>(80, 60);
  // The entry ends with this function while the resource lives on. The folder is passed as a plain
  // pointer, and the callers keep its buffer alive longer than the resource.
  TransInfoEntry entry{info, defaultFolder};
  EXPECT_TRUE(object->InitTransRes(entry, thumb));
  Ref<IVideoTransResource> r;
  EXPECT_EQ(object.release()->QueryInterface(IID_IVideoTransResource, r.outVoid()), S_OK);
  return r;
}

}  // namespace

TEST(TransResource, DispatchesByRenderFormatAndRefusesTheOthers) {
  Ref<IVideoTransResource> packed = Make(Record(kRenderFormatImage, u"P", u"{P}"));
  Ref<IVideoTransResource> planar = Make(Record(kRenderFormatYUV420, u"Q", u"{Q}"));
  ImagePtr out(MakeImage(8, 4)), from(MakeImage(8, 4, 0xFF000000)), to(MakeImage(8, 4, 0xFFFFFFFF));
  Planar pout(8, 4, 1, 2, 3), pfrom(8, 4), pto(8, 4, 200, 100, 50);
  TransParam p = Param(1.0, 2.0);
  // The counters are shared by the whole process, so earlier tests may have left them above zero.
  g_packedCalls = g_planarCalls = 0;
  EXPECT_EQ(packed->DoImageTransitions(out.get(), from.get(), to.get(), &p), S_OK);
  EXPECT_EQ(g_packedCalls, 1);
  EXPECT_EQ(planar->DoTransitions(pout.get(), pfrom.get(), pto.get(), &p), S_OK);
  EXPECT_EQ(g_planarCalls, 1);
  // A packed plug-in cannot render planar pictures and the other way round: out stays untouched.
  EXPECT_EQ(packed->DoTransitions(pout.get(), pfrom.get(), pto.get(), &p), E_FAIL);
  // Filled with 7 so that a write by the refused call would show; the packed mark below does the
  // same with its colour.
  Planar untouched(8, 4, 7, 7, 7);
  EXPECT_EQ(packed->DoTransitions(untouched.get(), pfrom.get(), pto.get(), &p), E_FAIL);
  EXPECT_EQ(untouched.Y[0], 7);
  ImagePtr mark(MakeImage(8, 4, 0x12345678));
  EXPECT_EQ(planar->DoImageTransitions(mark.get(), from.get(), to.get(), &p), E_FAIL);
  EXPECT_EQ(PixelAt(mark.get(), 0, 0), 0x12345678u);
  // Missing arguments and pictures of different sizes.
  EXPECT_EQ(packed->DoImageTransitions(out.get(), nullptr, to.get(), &p), E_FAIL);
  EXPECT_EQ(packed->DoImageTransitions(out.get(), from.get(), to.get(), nullptr), E_FAIL);
  ImagePtr small(MakeImage(4, 4));
  EXPECT_EQ(packed->DoImageTransitions(small.get(), from.get(), to.get(), &p), E_FAIL);
  // 7 and 8 wide pictures both have chroma rows of 4 samples, so the luma width alone gives the
  // mismatch away.
  Planar psmall(7, 4);
  EXPECT_EQ(planar->DoTransitions(psmall.get(), pfrom.get(), pto.get(), &p), E_FAIL);
  // Still one call each: the refusals above happened before the plug-in was entered.
  EXPECT_EQ(g_packedCalls, 1);
  EXPECT_EQ(g_planarCalls, 1);
}

TEST(TransResource, TotalLenBelowOneFrameCopiesTheToPicture) {
  Ref<IVideoTransResource> packed = Make(Record(kRenderFormatImage, u"P", u"{P}"));
  Ref<IVideoTransResource> planar = Make(Record(kRenderFormatYUV444, u"Q", u"{Q}"));
  g_packedCalls = g_planarCalls = 0;
  // One frame lasts 0.04 s at 25 frames a second. These are no length, just under a frame, and a
  // negative length.
  for (double total : {0.0, 0.039, -1.0}) {
    ImagePtr out(MakeImage(5, 3)), from(MakeImage(5, 3, 0xFF0000FF)), to(MakeImage(5, 3, 0xFF00FF00));
    TransParam p = Param(0.0, total);
    ASSERT_EQ(packed->DoImageTransitions(out.get(), from.get(), to.get(), &p), S_OK);
    EXPECT_EQ(std::memcmp(GetImageBits(out.get()), GetImageBits(to.get()), GetImageDataSize(to.get())), 0);
    Planar pout(5, 3), pfrom(5, 3, 30, 40, 50), pto(5, 3, 200, 100, 50);
    ASSERT_EQ(planar->DoTransitions(pout.get(), pfrom.get(), pto.get(), &p), S_OK);
    EXPECT_EQ(pout.Y, pto.Y);
    EXPECT_EQ(pout.U, pto.U);
    EXPECT_EQ(pout.V, pto.V);
  }
  // The copies were made by the resource itself, without entering a plug-in.
  EXPECT_EQ(g_packedCalls + g_planarCalls, 0);
  // Exactly one frame is no longer below the limit, which makes the comparison a strict one.
  TransParam p = Param(0.0, 0.04);
  ImagePtr out(MakeImage(5, 3)), from(MakeImage(5, 3)), to(MakeImage(5, 3));
  packed->DoImageTransitions(out.get(), from.get(), to.get(), &p);
  EXPECT_EQ(g_packedCalls, 1);  // 0.04 renders
}

TEST(TransResource, The444PathRepeatsChromaAndAveragesItBack) {
  // A 4 x 2 picture: one chroma row of two samples.
  Planar from(4, 2, 50), to(4, 2, 60), out(4, 2, 0, 0, 0);
  from.U = {10, 20};
  from.V = {30, 40};
  // With true the samples are copied. Each chroma sample is repeated twice across and its row
  // twice down, so the U row 10, 20 becomes 10, 10, 20, 20 in both rows. The caller gives the
  // picture back through ReleaseYUV444Image.
  YUVImage* copy = CTransResourceObj::CreateYUV444Image(from.get(), true);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->strideU, 4);
  EXPECT_EQ(copy->format, 0);
  const uint8_t expectU[8] = {10, 10, 20, 20, 10, 10, 20, 20};
  EXPECT_EQ(std::memcmp(copy->planeU, expectU, 8), 0);
  EXPECT_EQ(copy->planeA[7], 255);
  // The plane holds 4 x 2 = 8 bytes, so this index, 71, is the last of the 64 bytes behind it.
  EXPECT_EQ(copy->planeU[8 + 64 - 1], 0);  // the zeros behind the plane
  CTransResourceObj::ReleaseYUV444Image(copy);
  // With false the source lends its size alone: out is filled with 0, yet the result is video
  // black, luma 16 with neutral chroma 128.
  YUVImage* black = CTransResourceObj::CreateYUV444Image(out.get(), false);
  EXPECT_EQ(black->planeY[0], 16);
  EXPECT_EQ(black->planeV[7], 128);
  CTransResourceObj::ReleaseYUV444Image(black);
  EXPECT_EQ(CTransResourceObj::CreateYUV444Image(nullptr, true), nullptr);
  // A copy of the record that shares the planes of from, so the changed stride does not touch from
  // itself.
  YUVImage shortRows = *from.get();
  shortRows.strideY = 3;  // rows shorter than the picture: nothing to copy them into
  EXPECT_EQ(CTransResourceObj::CreateYUV444Image(&shortRows, true), nullptr);

  // Through the resource: the plug-in writes chroma 10, 11, 12, 13 into one 2 x 2 block.
  TransPluginInfo info = Record(kRenderFormatYUV444, u"S", u"{S}");
  // A lambda without captures converts to the plain function pointer the record holds. It fills
  // just the first 2 x 2 chroma block and leaves the rest as the resource prepared it.
  info.renderYUV = [](YUVImage* o, const YUVImage*, const YUVImage*, const TransParam*) {
    const uint8_t block[4] = {10, 11, 12, 13};
    o->planeU[0] = block[0], o->planeU[1] = block[1];
    o->planeU[o->strideU] = block[2], o->planeU[o->strideU + 1] = block[3];
    std::memset(o->planeY, 77, static_cast<size_t>(o->strideY) * o->height);
    return 0;
  };
  Ref<IVideoTransResource> r = Make(info);
  TransParam p = Param(0.5, 1.0);
  ASSERT_EQ(r->DoTransitions(out.get(), from.get(), to.get(), &p), S_OK);
  EXPECT_EQ(out.U[0], 11);  // (10 + 11 + 12 + 13) / 4, truncated
  // The plug-in did not write this block, so four neutral samples of 128 from the black output
  // picture average to 128.
  EXPECT_EQ(out.U[1], 128);
  EXPECT_EQ(out.Y[7], 77);
}

TEST(TransResource, OddSizes444StayInsideThePlanes) {
  Ref<IVideoTransResource> r = Make(Record(kRenderFormatYUV444, u"S", u"{S}"));
  // Odd sides round up for chroma: 3 x 3 has 2 x 2 chroma samples, and 1 x 1 has one sample whose
  // block holds a single real pixel.
  for (auto [w, h] : {std::pair{1, 1}, {3, 3}, {17, 5}, {641, 361}}) {
    Planar out(w, h), from(w, h, 30), to(w, h, 90);
    TransParam p = Param(0.5, 1.0);
    EXPECT_EQ(r->DoTransitions(out.get(), from.get(), to.get(), &p), S_OK);
    // The plug-in writes 99, so finding it in the last luma sample shows that the final row was
    // brought back to its end.
    EXPECT_EQ(out.Y[static_cast<size_t>(w) * h - 1], 99);
  }
}

// Host pictures whose planes end at their last sample (AddressSanitizer reports any access past
// one): the 4:4:4 path with both swirls, and the copy of "to" when there is no transition, read
// and write rows of the picture's width only. Each frame equals the one rendered from the same
// pictures in roomy blocks whose padding holds other bytes, and no padding byte changes.
TEST(TransResource, HostPlanesEndingAtTheirLastSample) {
  // Declared before the resources that call into the library, so it is destroyed after them.
  PluginLibrary swirls("fx_swirl");
  ASSERT_TRUE(swirls.getCount && swirls.getInfo) << Utf8(PluginLibrary::File("fx_swirl"));
  ASSERT_EQ(swirls.getCount(), 2);
  for (int32_t i = 0; i < swirls.getCount(); ++i) {
    const TransPluginInfo& info = *swirls.getInfo(i);
    ASSERT_EQ(info.renderFormat, kRenderFormatYUV444);
    Ref<IVideoTransResource> r = Make(info);
    for (auto [w, h] : {std::pair{4, 2}, {5, 3}, {17, 9}})
      for (int pad : {0, 3, 32}) {
        // Both frames have the same size and row padding; the block size and the padding bytes
        // differ.
        Frame tight(kRenderFormatYUV420, w, h, pad), roomy(kRenderFormatYUV420, w, h, pad, 2 * (w + pad) + 64, 0x3C);
        SCOPED_TRACE((Transition{"fx_swirl", &info}.Name() + " at " + std::to_string(w) + "x" + std::to_string(h) +
                      " pad " + std::to_string(pad)));
        // Equal fills in both frames, so that a difference in the output can come from nothing but
        // the memory layout.
        tight.Fill(Noise(1), Noise(2));
        roomy.Fill(Noise(1), Noise(2));
        // Two points of a running transition, then a zero length, which takes the copying path
        // instead of the swirl.
        for (TransParam p : {Param(0.3, 1.0), Param(0.5, 1.0), Param(0.0, 0.0)}) {
          ASSERT_EQ(r->DoTransitions(tight.Planar(0), tight.Planar(1), tight.Planar(2), &p), S_OK);
          ASSERT_EQ(r->DoTransitions(roomy.Planar(0), roomy.Planar(1), roomy.Planar(2), &p), S_OK);
          int differ = 0, copied = 0;
          // Compares out with the roomy frame at the same plane and position, and counts the
          // samples that equal the to picture.
          tight.ForEach([&](int k, int x, int y, int out, int, int to) {
            differ += out != roomy.Out(k, x, y);
            copied += out == to;
          });
          EXPECT_EQ(differ, 0) << "progress " << p.currentPos;
          if (p.totalLen == 0.0) {
            // Luma plus two chroma planes with sides rounded up: for 5 x 3 that is 15 + 2 x 3 x 2
            // = 27 samples, all equal to the to picture. It also proves that the walk above
            // visited that many.
            EXPECT_EQ(copied, w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2));
          }
          EXPECT_TRUE(tight.PaddingIntact());
          EXPECT_TRUE(roomy.PaddingIntact());
        }
      }
  }
}

TEST(TransResource, TextsCloneAndThumbnail) {
  const std::filesystem::path dir = ScratchFolder("res");
  // Ends in a slash because file names are appended to it directly.
  WString folder = Wide(dir) + u"/";
  Ref<IVideoTransResource> r =
      Make(Record(kRenderFormatImage, u"Wipe Left", u"{W}"), folder + u"missing.bmp", folder.data());
  BSTR s = nullptr;
  ASSERT_EQ(r->GetID(&s), S_OK);
  EXPECT_EQ(TakeBstr(s), u"{W}");
  r->SetName(u"Renamed");
  r->SetResourceTag(u"tag");
  EXPECT_EQ(r->SetName(nullptr), E_INVALIDARG);
  EXPECT_EQ(r->GetName(nullptr), E_POINTER);
  int32_t v = 0;
  r->GetDuration(&v);
  // In milliseconds, so two seconds.
  EXPECT_EQ(v, 2000);
  r->GetType(&v);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(r->SetFrameRate(30), E_NOTIMPL);
  EXPECT_EQ(r->IsAvailable(1), 1);
  r->GetFilePath(&s);
  EXPECT_EQ(TakeBstr(s), u"");
  // The missing thumbnail file falls back to "Default.bmp" in the entry's folder.
  Ref<IThumbnail> thumb;
  ASSERT_EQ(r->GetThumbnail(thumb.out()), S_OK);
  thumb->GetFilePath(&s);
  // Nothing wrote a Default.bmp into this folder: the fallback chooses the path without needing
  // the file to be there.
  EXPECT_EQ(TakeBstr(s), folder + u"Default.bmp");
  Ref<IVideoTransResource> copy;
  // The clone is set up from the plug-in record, so the name and tag set on r above do not travel
  // with it.
  ASSERT_EQ(r->Clone(copy.out()), S_OK);
  EXPECT_NE(copy.get(), r.get());
  copy->GetName(&s);
  EXPECT_EQ(TakeBstr(s), u"Wipe Left");  // the record's name, not the changed one
  copy->GetResourceTag(&s);
  EXPECT_EQ(TakeBstr(s), u"");
  // The clone was handed over with a single reference, so this release ends it.
  EXPECT_EQ(copy.release()->Release(), 0u);
  EXPECT_EQ(r->Clone(nullptr), E_POINTER);
  std::filesystem::remove_all(dir);
}

// Default.bmp stands in for a thumbnail that is not a file: missing, or a folder (an empty
// ThumbFileName names the thumbnail folder itself).
TEST(TransResource, ThumbnailsThatAreNoFilesFallBackToDefault) {
  const std::filesystem::path dir = ScratchFolder("thumbs");
  const WString folder = Wide(dir) + u"/";
  // A folder whose name looks like a picture's, to show that the ending of the name does not
  // decide.
  std::filesystem::create_directories(dir / "t.bmp");
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // looked up. Two bytes are enough, as the choice does not depend on the content.
  std::ofstream(dir / "file.bmp") << "BM";
  const struct {
    WString thumb;
    WString expected;
  } cases[] = {
      {folder + u"missing.bmp", folder + u"Default.bmp"},
      {folder, folder + u"Default.bmp"},
      {Wide(dir), folder + u"Default.bmp"},
      {folder + u"t.bmp", folder + u"Default.bmp"},
      {folder + u"file.bmp", folder + u"file.bmp"},
  };
  for (const auto& c : cases) {
    // A fresh buffer for each case, declared before the resource so that it is destroyed after it.
    WString defaultFolder = folder;
    Ref<IVideoTransResource> r = Make(Record(kRenderFormatImage, u"W", u"{W}"), c.thumb, defaultFolder.data());
    Ref<IThumbnail> thumb;
    ASSERT_EQ(r->GetThumbnail(thumb.out()), S_OK);
    BSTR path = nullptr;
    thumb->GetFilePath(&path);
    EXPECT_EQ(TakeBstr(path), c.expected) << ToAnsi(c.thumb);
  }
  std::filesystem::remove_all(dir);
}

TEST(TransResource, RecordsWithoutTheirRenderFunctionAreRefused) {
  TransPluginInfo info = Record(kRenderFormatImage, u"N", u"{N}");
  // The planar function stays set, so the refusal depends on the function that the record's own
  // format needs.
  info.renderImage = nullptr;
  auto r = NewObject<CTransResourceObj>(80, 60);
  EXPECT_FALSE(r->InitTransRes(TransInfoEntry{info, nullptr}, u"x"));
}

// --- the shader path, against a recording effect manager --------------------------------------

namespace {

// One log for all the fakes, because the resource creates and releases them itself and a test has
// no hold on them. Clearing the log leaves the two counters as they are, so tests compare managers
// with an earlier value.
struct Calls {
  std::vector<std::string> log;
  int managers = 0, effects = 0;
  bool refuseEffects = false;  // CreateShaderEffect gives none (a shader that does not compile)
};
Calls g_calls;

// Accepts every call and logs those the tests compare; the plain integer and four-component
// setters pass without a line. Floats are written with six decimals, so 0.5 is logged as 0.500000.
// It starts with one reference, which belongs to the caller of CreateShaderEffect, and deletes
// itself when the last one goes.
class FakeEffect final : public IShaderEffect {
 public:
  FakeEffect(int w, int h) : m_w(w), m_h(h) { ++g_calls.effects; }
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    if (--m_refs == 0) {
      g_calls.log.push_back("effect released");
      delete this;
      return 0;
    }
    return m_refs;
  }
  int AddImageInput(int w, int h) override {
    g_calls.log.push_back("AddImageInput " + std::to_string(w) + "x" + std::to_string(h));
    // Image and planar inputs share one numbering in the order they are added: 0, then 1. The
    // setters log these numbers.
    return m_inputs++;
  }
  int AddYUVInput(int w, int h) override {
    g_calls.log.push_back("AddYUVInput " + std::to_string(w) + "x" + std::to_string(h));
    return m_inputs++;
  }
  HRESULT Prepare() override {
    g_calls.log.push_back("Prepare");
    return S_OK;
  }
  HRESULT AddFloatParam(const char* n, float v) override {
    g_calls.log.push_back(std::string("AddFloatParam ") + n + " " + std::to_string(v));
    return S_OK;
  }
  HRESULT AddIntParam(const char*, int) override { return S_OK; }
  HRESULT SetFloatParam(const char* n, float v) override {
    g_calls.log.push_back(std::string("SetFloatParam ") + n + " " + std::to_string(v));
    return S_OK;
  }
  HRESULT SetIntParam(const char*, int) override { return S_OK; }
  HRESULT SetImageInput(int i, const BYTE*) override {
    g_calls.log.push_back("SetImageInput " + std::to_string(i));
    return S_OK;
  }
  HRESULT SetYUVInput(int i, const BYTE*, const BYTE*, const BYTE*) override {
    g_calls.log.push_back("SetYUVInput " + std::to_string(i));
    return S_OK;
  }
  HRESULT Render(BYTE* output) override {
    g_calls.log.push_back("Render");
    // Fills width x height pixels of four bytes with no gap between rows, so output must have room
    // for that. A rendered pixel reads 0x42424242.
    std::memset(output, 0x42, static_cast<size_t>(m_w) * m_h * 4);
    return S_OK;
  }
  HRESULT SetVec4Param(const char*, const float*) override { return S_OK; }
  HRESULT GetSize(int* w, int* h) override {
    *w = m_w, *h = m_h;
    return S_OK;
  }
  HRESULT AddVec4Param(const char*, const float*) override { return S_OK; }
  HRESULT AddFloatVectorParam(const char* n, const float* v, int count) override {
    // Logs the count and the first value, not the whole vector, so v must hold at least one.
    g_calls.log.push_back(std::string("AddFloatVectorParam ") + n + " " + std::to_string(count) + " " + std::to_string(v[0]));
    return S_OK;
  }
  HRESULT AddIntVectorParam(const char* n, const int* v, int count) override {
    g_calls.log.push_back(std::string("AddIntVectorParam ") + n + " " + std::to_string(count) + " " + std::to_string(v[0]));
    return S_OK;
  }

 private:
  int m_w, m_h, m_inputs = 0;
  ULONG m_refs = 1;
};

class FakeManager final : public IGLEffectMgr {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    if (--m_refs == 0) {
      delete this;
      return 0;
    }
    return m_refs;
  }
  HRESULT CreateShaderEffect(int w, int h, const char* path, IShaderEffect** out) override {
    // Logged before the outcome is chosen, so refused attempts are counted as well.
    g_calls.log.push_back("CreateShaderEffect " + std::to_string(w) + "x" + std::to_string(h) + " " + path);
    *out = g_calls.refuseEffects ? nullptr : new FakeEffect(w, h);
    return *out ? S_OK : E_FAIL;
  }

 private:
  ULONG m_refs = 1;
};

// The function returns nothing, so a null *out is the one sign of failure; CreateNone below uses
// it to act as a machine without a GPU.
void CreateFake(IGLEffectMgr** out) {
  ++g_calls.managers;
  *out = new FakeManager;
}
void CreateNone(IGLEffectMgr** out) { *out = nullptr; }
const kiv::GLEffectApi kFakeGL = {CreateFake};
const kiv::GLEffectApi kNoGL = {CreateNone};

// Gives each test an empty log, a shader file on disk and a record that points to it. The record
// has no render functions, so a frame can come from the effect manager alone.
class ShaderResource : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = Calls{};
    folder = ScratchFolder("shader");
    // The narrow form the resource hands to the effect manager.
    path = ToAnsi(Wide(folder / "ripple.frag"));
    // The file has to exist or initialisation refuses the record. Its text does not matter here,
    // because the fake manager logs the path and compiles nothing.
    std::ofstream(folder / "ripple.frag") << "void main(){}";
    info = TransPluginInfo{};
    CopyToField(info.name, 66, u"Ripple");
    CopyToField(info.guid, 128, u"{R}");
    CopyToField(info.filePath, 512, Wide(folder / "ripple.frag"));
    info.transType = 1;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
  std::string path;
  TransPluginInfo info;
};

// Counts the log lines that begin with prefix. Searching backwards from position 0 can match at
// the start alone, so AddFloatParam does not count SetFloatParam lines, and a prefix without a
// size covers all sizes.
size_t Count(const std::string& prefix) {
  size_t n = 0;
  for (const auto& l : g_calls.log) n += l.rfind(prefix, 0) == 0;
  return n;
}

}  // namespace

TEST_F(ShaderResource, BuildsTheEffectOncePerSizeAndRebuildsAfterReleaseCache) {
  // Comes before Make, which needs a manager to succeed, and is undone after r has been released,
  // as locals are destroyed in reverse order.
  kiv::ScopedSeam<kiv::GLEffectApi> gl(kiv::GLEffectSeam(), &kFakeGL);
  Ref<IVideoTransResource> r = Make(info);
  ImagePtr out(MakeImage(1280, 720)), from(MakeImage(1280, 720)), to(MakeImage(1280, 720));
  TransParam p = Param(1.0, 2.0);
  // Drops whatever initialisation logged, since the list below is compared as a whole.
  g_calls.log.clear();
  ASSERT_EQ(r->DoImageTransitions(out.get(), from.get(), to.get(), &p), S_OK);
  // Inputs and parameters are declared, with zero as the starting value, before Prepare; the
  // values of the frame follow it. global_time is the progress, 1.0 / 2.0 = 0.5, while the other
  // two carry the position and length unchanged.
  const std::vector<std::string> first = {
      "CreateShaderEffect 1280x720 " + path,
      "AddImageInput 1280x720",
      "AddImageInput 1280x720",
      "AddFloatParam global_time 0.000000",
      "AddFloatParam current_pos 0.000000",
      "AddFloatParam total_len 0.000000",
      "Prepare",
      "SetFloatParam global_time 0.500000",
      "SetFloatParam current_pos 1.000000",
      "SetFloatParam total_len 2.000000",
      "SetImageInput 0",
      "SetImageInput 1",
      "Render"};
  EXPECT_EQ(g_calls.log, first);
  // The last pixel, so the whole rendered picture must have been copied to out.
  EXPECT_EQ(PixelAt(out.get(), 1279, 719), 0x42424242u);
  // A smaller size releases the effect and builds a new one; the same size reuses it.
  ImagePtr out2(MakeImage(640, 360)), from2(MakeImage(640, 360)), to2(MakeImage(640, 360));
  r->DoImageTransitions(out2.get(), from2.get(), to2.get(), &p);
  r->DoImageTransitions(out2.get(), from2.get(), to2.get(), &p);
  EXPECT_EQ(Count("CreateShaderEffect"), 2u);
  EXPECT_EQ(Count("effect released"), 1u);
  // One large frame and two small ones: reusing the effect saves the building, not the rendering.
  EXPECT_EQ(Count("Render"), 3u);
  // After ReleaseCache the next frame creates a manager, an effect and a work image again.
  int managers = g_calls.managers;
  // Releases the manager along with the effect, which is why the manager count rises by one on the
  // next frame.
  r->ReleaseCache();
  r->DoImageTransitions(out2.get(), from2.get(), to2.get(), &p);
  EXPECT_EQ(g_calls.managers, managers + 1);
  EXPECT_EQ(Count("CreateShaderEffect"), 3u);
  EXPECT_EQ(PixelAt(out2.get(), 0, 0), 0x42424242u);
  // Below one frame: a copy of to, and no effect work.
  size_t before = g_calls.log.size();
  TransParam none = Param(0.0, 0.0);
  r->DoImageTransitions(out2.get(), from2.get(), to2.get(), &none);
  // An unchanged log length means that not even a parameter was set.
  EXPECT_EQ(g_calls.log.size(), before);
}

// Planar pictures reach the effect converted to 32-bit pictures on the CPU.
TEST_F(ShaderResource, PlanarFramesDeclarePackedInputsAndOnlyGlobalTime) {
  kiv::ScopedSeam<kiv::GLEffectApi> gl(kiv::GLEffectSeam(), &kFakeGL);
  Ref<IVideoTransResource> r = Make(info);
  Planar out(64, 36), from(64, 36), to(64, 36);
  TransParam p = Param(0.5, 2.0);
  g_calls.log.clear();
  ASSERT_EQ(r->DoTransitions(out.get(), from.get(), to.get(), &p), S_OK);
  EXPECT_EQ(Count("AddImageInput 64x36"), 2u);
  EXPECT_EQ(Count("AddYUVInput"), 0u);
  // global_time is the sole parameter declared for planar frames, where the packed slot declares
  // three. Its value is 0.5 / 2.0 = 0.25.
  EXPECT_EQ(Count("AddFloatParam"), 1u);
  EXPECT_EQ(Count("SetFloatParam global_time 0.250000"), 1u);
  EXPECT_EQ(Count("SetImageInput"), 2u);
}

TEST_F(ShaderResource, WithoutAGpuTheShaderTransitionIsRefused) {
  kiv::ScopedSeam<kiv::GLEffectApi> gl(kiv::GLEffectSeam(), &kNoGL);
  // The record and its file are in order, so the missing manager is the one cause of this refusal.
  EXPECT_FALSE(NewObject<CTransResourceObj>(80, 60)->InitTransRes(TransInfoEntry{info, nullptr}, u"x"));
  // Laid over the first seam and undone before it. With a manager available again, the next
  // refusal is down to the missing file.
  kiv::ScopedSeam<kiv::GLEffectApi> gl2(kiv::GLEffectSeam(), &kFakeGL);
  CopyToField(info.filePath, 512, u"/no/such/shader.frag");
  EXPECT_FALSE(NewObject<CTransResourceObj>(80, 60)->InitTransRes(TransInfoEntry{info, nullptr}, u"x"));
}

// A shader that does not build (the effect manager logs why on every attempt) is tried once per
// size, whichever slot asks, until ReleaseCache: the stream's packed and planar attempts on every
// frame make one attempt, and one log line, in all.
TEST_F(ShaderResource, AShaderThatDoesNotBuildIsTriedOncePerSizeUntilReleaseCache) {
  kiv::ScopedSeam<kiv::GLEffectApi> gl(kiv::GLEffectSeam(), &kFakeGL);
  Ref<IVideoTransResource> r = Make(info);
  // Switched on after Make, so that the resource is initialised normally and the failures begin
  // with the first frame.
  g_calls.refuseEffects = true;
  g_calls.log.clear();
  ImagePtr out(MakeImage(64, 36)), from(MakeImage(64, 36)), to(MakeImage(64, 36));
  Planar pout(64, 36), pfrom(64, 36), pto(64, 36);
  // Four frames through two slots make eight requests, which must lead to a single attempt.
  for (int frame = 0; frame < 4; ++frame) {
    TransParam p = Param(frame * 0.5, 2.0);
    EXPECT_EQ(r->DoImageTransitions(out.get(), from.get(), to.get(), &p), E_FAIL);
    EXPECT_EQ(r->DoTransitions(pout.get(), pfrom.get(), pto.get(), &p), E_FAIL);
  }
  EXPECT_EQ(Count("CreateShaderEffect 64x36"), 1u);
  ImagePtr small(MakeImage(32, 18)), sfrom(MakeImage(32, 18)), sto(MakeImage(32, 18));
  TransParam p = Param(1.0, 2.0);
  EXPECT_EQ(r->DoImageTransitions(small.get(), sfrom.get(), sto.get(), &p), E_FAIL);
  EXPECT_EQ(r->DoImageTransitions(small.get(), sfrom.get(), sto.get(), &p), E_FAIL);
  EXPECT_EQ(Count("CreateShaderEffect 32x18"), 1u) << "another size is another effect";
  r->ReleaseCache();
  g_calls.refuseEffects = false;
  EXPECT_EQ(r->DoImageTransitions(small.get(), sfrom.get(), sto.get(), &p), S_OK) << "a fixed file builds";
  // One refused attempt before ReleaseCache and one successful attempt after it.
  EXPECT_EQ(Count("CreateShaderEffect 32x18"), 2u);
}

// The catalogue's settings are declared on every effect, of both slots, after the transition's own
// parameters and before Prepare; a clone declares them too.
TEST_F(ShaderResource, CatalogueUniformsAreDeclaredOnEveryEffectAndKeptByClones) {
  kiv::ScopedSeam<kiv::GLEffectApi> gl(kiv::GLEffectSeam(), &kFakeGL);
  auto object = NewObject<CTransResourceObj>(80, 60);
  ASSERT_TRUE(object->InitTransRes(TransInfoEntry{info, nullptr}, u"x"));
  // The flag picks the kind: the first entry is declared as an integer vector of one value, the
  // second as a float vector of two.
  object->SetShaderUniforms({{"amplitude", {30}, true, {}}, {"offset", {0.25, 0.5}, false, {}}});
  Ref<IVideoTransResource> r;
  ASSERT_EQ(object.release()->QueryInterface(IID_IVideoTransResource, r.outVoid()), S_OK);
  Ref<IVideoTransResource> copy;
  // Cloned before anything is rendered, so the clone has to build its own effect from the settings
  // it was given.
  ASSERT_EQ(r->Clone(copy.out()), S_OK);
  Planar out(64, 36), from(64, 36), to(64, 36);
  ImagePtr pout(MakeImage(64, 36)), pfrom(MakeImage(64, 36)), pto(MakeImage(64, 36));
  TransParam p = Param(0.5, 2.0);
  for (IVideoTransResource* each : {r.get(), copy.get()}) {
    g_calls.log.clear();
    ASSERT_EQ(each->DoTransitions(out.get(), from.get(), to.get(), &p), S_OK);
    // Skips the creation and the two inputs, entries 0 to 2, and takes the four entries up to and
    // including Prepare. This relies on the planar slot being the first to render after the log is
    // cleared.
    const std::vector<std::string> planar(g_calls.log.begin() + 3, g_calls.log.begin() + 7);
    EXPECT_EQ(planar, (std::vector<std::string>{"AddFloatParam global_time 0.000000", "AddIntVectorParam amplitude 1 30",
                                                "AddFloatVectorParam offset 2 0.250000", "Prepare"}));
    ASSERT_EQ(each->DoImageTransitions(pout.get(), pfrom.get(), pto.get(), &p), S_OK);
    // The size is the same, but the packed slot declares other parameters and so gets an effect
    // built for it: one declaration from each slot.
    EXPECT_EQ(Count("AddIntVectorParam amplitude"), 2u) << "the packed effect too";
  }
}

// The blank transition.
#include <gtest/gtest.h>

#include "BlankTransResourceObj.h"
#include "Ref.h"
#include "common/Pictures.h"

using namespace kivtest;

namespace {
// The object's own count starts at zero, so the reference QueryInterface puts into r is the only
// one; later tests rely on this when they expect the last Release to answer 0.
Ref<IVideoTransResource> MakeBlank(const WCHAR* id) {
  Ref<IVideoTransResource> r;
  auto object = NewObject<CBlankTransResourceObj>(id, 80, 60);
  EXPECT_EQ(object.release()->QueryInterface(IID_IVideoTransResource, r.outVoid()), S_OK);
  return r;
}
}  // namespace

TEST(BlankResource, DurationFollowsTheFrameRate) {
  Ref<IVideoTransResource> r = MakeBlank(u"{missing}");
  struct Case {
    double rate;
    int32_t ms;
  };
  // Starts at -1, a value the checks never expect, so a call that leaves it unwritten shows.
  // Before any rate is set the answer is 4000 ms, the same as 100 frames at 25 per second.
  int32_t ms = -1;
  r->GetDuration(&ms);
  EXPECT_EQ(ms, 4000);
  // The length is 100 frames at the given rate, cut to whole milliseconds: 100000 / 30 = 3333.3
  // gives 3333. Zero and negative rates are accepted but give 0.
  for (Case c : {Case{50.0, 2000}, Case{30.0, 3333}, Case{0.0, 0}, Case{-25.0, 0}}) {
    EXPECT_EQ(r->SetFrameRate(c.rate), S_OK);
    r->GetDuration(&ms);
    EXPECT_EQ(ms, c.ms) << c.rate;
  }
  EXPECT_EQ(r->GetDuration(nullptr), E_POINTER);
}

TEST(BlankResource, CutsAtHalfWayOnPackedAndShowsToOnPlanar) {
  Ref<IVideoTransResource> r = MakeBlank(u"k");
  ImagePtr out(MakeImage(3, 3)), from(MakeImage(3, 3, 0xFF111111)), to(MakeImage(3, 3, 0xFF222222));
  // 1.0 of 2.0 is exactly half way and still shows from; the cut comes only past it, so the
  // smallest step beyond already shows to.
  TransParam half = Param(1.0, 2.0), after = Param(1.0000001, 2.0);
  ASSERT_EQ(r->DoImageTransitions(out.get(), from.get(), to.get(), &half), S_OK);
  EXPECT_EQ(PixelAt(out.get(), 2, 2), 0xFF111111u);
  r->DoImageTransitions(out.get(), from.get(), to.get(), &after);
  EXPECT_EQ(PixelAt(out.get(), 2, 2), 0xFF222222u);
  Planar pout(5, 3), pfrom(5, 3, 10, 20, 30), pto(5, 3, 40, 50, 60, 3);  // to with wider strides
  // Position 0 is where a cut would still show from, yet the planar path gives to even here.
  TransParam start = Param(0.0, 2.0);
  ASSERT_EQ(r->DoTransitions(pout.get(), pfrom.get(), pto.get(), &start), S_OK);
  EXPECT_EQ(pout.Y[4], 40);
  EXPECT_EQ(pout.U[2], 50);
  EXPECT_EQ(pout.V[5], 60);
  EXPECT_EQ(r->DoTransitions(pout.get(), nullptr, pto.get(), &start), E_FAIL);
  EXPECT_EQ(r->DoImageTransitions(out.get(), from.get(), to.get(), nullptr), E_FAIL);
}

TEST(BlankResource, AnswersAndClone) {
  Ref<IVideoTransResource> r = MakeBlank(u"{key}");
  BSTR s = nullptr;
  EXPECT_EQ(r->IsAvailable(1), 0);
  r->GetFilePath(&s);
  EXPECT_EQ(TakeBstr(s), u"Blank.Trans");
  EXPECT_EQ(r->GetFilePath(nullptr), E_FAIL);
  r->GetID(&s);
  EXPECT_EQ(TakeBstr(s), u"{key}");
  Ref<IThumbnail> thumb;
  ASSERT_EQ(r->GetThumbnail(thumb.out()), S_OK);
  // The thumbnail object exists but holds no picture; its size is the 80 by 60 passed to the
  // constructor.
  EXPECT_EQ(thumb->HasImage(), S_FALSE);
  int32_t w = 0, h = 0;
  thumb->GetSize(&w, &h);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 60);
  EXPECT_EQ(r->GetThumbnail(nullptr), E_FAIL);
  // Set on the original before cloning, to show what a clone leaves behind: it keeps the
  // identifier, but its name is empty and its duration is back at 4000 rather than the 2000 of
  // rate 50.
  r->SetName(u"Named");
  r->SetResourceTag(u"T");
  r->SetFrameRate(50);
  Ref<IVideoTransResource> copy;
  ASSERT_EQ(r->Clone(copy.out()), S_OK);
  copy->GetName(&s);
  EXPECT_EQ(TakeBstr(s), u"");
  copy->GetID(&s);
  EXPECT_EQ(TakeBstr(s), u"{key}");
  int32_t ms = 0;
  copy->GetDuration(&ms);
  EXPECT_EQ(ms, 4000);
  int32_t type = 0;
  copy->GetType(&type);
  EXPECT_EQ(type, 3);
  copy.reset();
  // release() gives up the pointer without lowering the count, so the explicit Release is the only
  // one. It reaches 0 although thumb is still held, so the thumbnail keeps no counted reference to
  // the resource.
  EXPECT_EQ(r.release()->Release(), 0u);
}

TEST(ResourceInterface, AnswersItsThreeIdentifiersWithOnePointer) {
  Ref<IVideoTransResource> r = MakeBlank(u"k");
  Ref<IKIVResource> a;
  Ref<IUnknown> b;
  ASSERT_EQ(r->QueryInterface(IID_IKIVResource, a.outVoid()), S_OK);
  ASSERT_EQ(r->QueryInterface(IID_IUnknown, b.outVoid()), S_OK);
  // Compared as void* so that the raw addresses must match; comparing the typed pointers would let
  // the compiler convert one to the other's base first.
  EXPECT_EQ(static_cast<void*>(a.get()), static_cast<void*>(b.get()));
  EXPECT_EQ(static_cast<void*>(a.get()), static_cast<void*>(r.get()));
  void* none = reinterpret_cast<void*>(0x1);  // a failing query must leave it as it is
  EXPECT_EQ(r->QueryInterface(IID_IThumbnail, &none), E_NOINTERFACE);
  EXPECT_EQ(none, reinterpret_cast<void*>(0x1));
  EXPECT_EQ(r->QueryInterface(IID_IKIVResource, nullptr), E_POINTER);
  // Three references to one object, each answering the count it leaves.
  EXPECT_EQ(a.release()->Release(), 2u);
  EXPECT_EQ(b.release()->Release(), 1u);
  EXPECT_EQ(r.release()->Release(), 0u);
}

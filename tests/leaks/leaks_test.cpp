// End to end on the sample resources, with every slot a host uses on every transition listed:
// texts, thumbnails, both rendering slots, streams with their information, clones, lookups,
// ReleaseCache, reloads and a second load. Afterwards the live-object counts of the library
// (CBaseObject, scombase::CUnknown) and of the components (XML documents, GPU effect managers and
// effects, media objects) are back to zero: no reference is lost and none is released twice.
// Under AddressSanitizer, LeakSanitizer checks the same at exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "BaseObject.h"
#include "Ref.h"
#include "Text.h"
#include "Unknown.h"
#include "common/LiveObjects.h"
#include "kiv/imageproc.h"
#include "kiv/mediastream.h"
#include "kiv/transition.h"
#include "kiv/xml.h"

namespace {

kivtest::LiveObjects Live() {
  kivtest::LiveObjects live = kivtest::ComponentLiveObjects();
  live.library = CBaseObject::LiveCount() + scombase::CUnknown::LiveCount();
  return live;
}

HIMAGE Picture(int w, int h, BYTE value) {
  HIMAGE image = CreateImage();
  AllocImage(image, w, h, 32);
  std::memset(GetImageBits(image), value, static_cast<size_t>(GetImageDataSize(image)));
  return image;
}

// Every slot of a resource once; frames at 64 x 36.
void UseEverything(IKIVResource* r) {
  BSTR text = nullptr;
  for (auto get : {&IKIVResource::GetName, &IKIVResource::GetID, &IKIVResource::GetFilePath, &IKIVResource::GetResourceTag}) {
    text = nullptr;
    if (SUCCEEDED((r->*get)(&text))) SysFreeString(text);
  }
  int32_t ms = 0;
  r->GetDuration(&ms);
  r->IsAvailable(1);
  r->SetFrameRate(25.0);
  if (Ref<IThumbnail> thumb; SUCCEEDED(r->GetThumbnail(thumb.out())) && thumb) {
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    thumb->GetDib(&header, &bits);
    if (Ref<IThumbnail> copy; SUCCEEDED(thumb->Clone(copy.out())) && copy) {
      EXPECT_EQ(copy.release()->Release(), 0u);
    }
  }
  const int w = 64, h = 36;
  HIMAGE from = Picture(w, h, 40), to = Picture(w, h, 200), out = Picture(w, h, 0);
  std::vector<BYTE> y(w * h, 90), u((w / 2) * (h / 2), 100), v(u.size(), 140);
  std::vector<BYTE> y2(y), u2(u), v2(v), y3(y), u3(u), v3(v);
  YUVImage pf{0, 0, y.data(), u.data(), v.data(), nullptr, w, h, w, w / 2, w / 2, 0};
  YUVImage pt{0, 0, y2.data(), u2.data(), v2.data(), nullptr, w, h, w, w / 2, w / 2, 0};
  YUVImage po{0, 0, y3.data(), u3.data(), v3.data(), nullptr, w, h, w, w / 2, w / 2, 0};
  for (double pos : {0.0, 0.7, 2.0}) {
    TransParam p{};
    p.totalLen = 2.0;
    p.currentPos = pos;
    r->DoImageTransitions(out, from, to, &p);
    r->DoTransitions(&po, &pf, &pt, &p);
  }
  for (HIMAGE i : {from, to, out}) DestroyImage(i);
  if (Ref<IMediaStream> stream; SUCCEEDED(r->CreateMediaStream(stream.out(), nullptr)) && stream) {
    if (Ref<IStreamInfo> info; SUCCEEDED(stream->GetStreamInfo(info.out())) && info) {
      Ref<IStreamInfoSrc> src;
      info->QueryInterface(IID_IStreamInfoSrc, src.outVoid());
    }
    stream->ReadFrame();
    stream->NextFrame();
    stream->ReadFrame();
    stream->Seek(0.0, 1);
    EXPECT_EQ(stream.release()->Release(), 0u);
  }
  if (Ref<IVideoTransResource> clone; SUCCEEDED(r->Clone(clone.out())) && clone) {
    TransParam p{};
    p.totalLen = 2.0;
    p.currentPos = 1.0;
    HIMAGE a = Picture(w, h, 1), b = Picture(w, h, 2), o = Picture(w, h, 3);
    clone->DoImageTransitions(o, a, b, &p);
    for (HIMAGE i : {a, b, o}) DestroyImage(i);
    EXPECT_EQ(clone.release()->Release(), 0u);
  }
  r->ReleaseCache();
}

TEST(Leaks, NothingOutlivesTheManagerAndWhatItHandedOut) {
  ASSERT_EQ(Live(), kivtest::LiveObjects{}) << Live().Describe();
  const char* resources = std::getenv("KIV_RESOURCES");
  ASSERT_NE(resources, nullptr);
  const WString folder = FromAnsi(resources);

  Ref<IKIVResourceMgr> manager;
  ASSERT_EQ(CreateTransitionMgrInstance(manager.out()), S_OK);
  Ref<IXmlDocument> config;
  ASSERT_EQ(CreateKIVXml(config.out()), S_OK);
  config->CreateRootElement(u"KIVTransitionMgr");
  config->SetChildAttribute(u"ResourcePath", folder.c_str());
  config->SetChildAttribute(u"ThumbWidth", u"48");
  config->SetChildAttribute(u"ThumbHeight", u"27");
  manager->InitResourceMgr(config.get());
  EXPECT_EQ(config.release()->Release(), 0u);

  int32_t count = 0;
  manager->GetResourceCount(&count);
  ASSERT_GT(count, 0);
  std::vector<Ref<IKIVResource>> held;  // a host keeping transitions after the manager has gone
  for (int32_t i = 0; i < count; ++i) {
    Ref<IKIVResource> r;
    if (FAILED(manager->GetResourceByIndex(i, r.out())) || !r) continue;
    UseEverything(r.get());
    BSTR id = nullptr;
    r->GetID(&id);
    Ref<IKIVResource> byKey;
    if (SUCCEEDED(manager->GetResourceByKey(id, byKey.out(), 0)) && byKey && i % 5 == 0)
      held.push_back(std::move(byKey));
    SysFreeString(id);
    if (i % 7 == 0) held.push_back(std::move(r));
  }
  Ref<IKIVResource> blank;
  manager->GetResourceByKey(u"{not in the catalogue}", blank.out(), 1);
  ASSERT_TRUE(blank);
  UseEverything(blank.get());
  held.push_back(std::move(blank));

  {  // the full interface is released before the manager's last reference below
    Ref<IVideoTransMgr> full;
    ASSERT_EQ(manager->QueryInterface(IID_IVideoTransMgr, full.outVoid()), S_OK);
    full->ReloadResources(folder.c_str());
    full->ReloadResources(folder.c_str());
  }
  manager->ReleaseResources();
  manager->LoadResources(folder.c_str());
  EXPECT_EQ(manager.release()->Release(), 0u);
  EXPECT_GT(Live().library, 0) << "the transitions the host kept outlive the manager";

  for (Ref<IKIVResource>& r : held) {
    UseEverything(r.get());
    EXPECT_EQ(r.release()->Release(), 0u);
  }
  EXPECT_EQ(Live(), kivtest::LiveObjects{}) << "left alive: " << Live().Describe();
}

}  // namespace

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
  IThumbnail* thumb = nullptr;
  if (SUCCEEDED(r->GetThumbnail(&thumb)) && thumb) {
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    thumb->GetDib(&header, &bits);
    IThumbnail* copy = nullptr;
    if (SUCCEEDED(thumb->Clone(&copy)) && copy) {
      EXPECT_EQ(copy->Release(), 0u);
    }
    thumb->Release();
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
  IMediaStream* stream = nullptr;
  if (SUCCEEDED(r->CreateMediaStream(&stream, nullptr)) && stream) {
    IStreamInfo* info = nullptr;
    if (SUCCEEDED(stream->GetStreamInfo(&info)) && info) {
      IStreamInfoSrc* src = nullptr;
      if (SUCCEEDED(info->QueryInterface(IID_IStreamInfoSrc, reinterpret_cast<void**>(&src))) && src) src->Release();
      info->Release();
    }
    stream->ReadFrame();
    stream->NextFrame();
    stream->ReadFrame();
    stream->Seek(0.0, 1);
    EXPECT_EQ(stream->Release(), 0u);
  }
  IVideoTransResource* clone = nullptr;
  if (SUCCEEDED(r->Clone(&clone)) && clone) {
    TransParam p{};
    p.totalLen = 2.0;
    p.currentPos = 1.0;
    HIMAGE a = Picture(w, h, 1), b = Picture(w, h, 2), o = Picture(w, h, 3);
    clone->DoImageTransitions(o, a, b, &p);
    for (HIMAGE i : {a, b, o}) DestroyImage(i);
    EXPECT_EQ(clone->Release(), 0u);
  }
  r->ReleaseCache();
}

TEST(Leaks, NothingOutlivesTheManagerAndWhatItHandedOut) {
  ASSERT_EQ(Live(), kivtest::LiveObjects{}) << Live().Describe();
  const char* resources = std::getenv("KIV_RESOURCES");
  ASSERT_NE(resources, nullptr);
  const WString folder = FromAnsi(resources);

  IKIVResourceMgr* manager = nullptr;
  ASSERT_EQ(CreateTransitionMgrInstance(&manager), S_OK);
  IXmlDocument* config = nullptr;
  ASSERT_EQ(CreateKIVXml(&config), S_OK);
  config->CreateRootElement(u"KIVTransitionMgr");
  config->SetChildAttribute(u"ResourcePath", folder.c_str());
  config->SetChildAttribute(u"ThumbWidth", u"48");
  config->SetChildAttribute(u"ThumbHeight", u"27");
  manager->InitResourceMgr(config);
  EXPECT_EQ(config->Release(), 0u);

  int32_t count = 0;
  manager->GetResourceCount(&count);
  ASSERT_GT(count, 0);
  std::vector<IKIVResource*> held;  // a host keeping transitions after the manager has gone
  for (int32_t i = 0; i < count; ++i) {
    IKIVResource* r = nullptr;
    if (FAILED(manager->GetResourceByIndex(i, &r)) || !r) continue;
    UseEverything(r);
    BSTR id = nullptr;
    r->GetID(&id);
    IKIVResource* byKey = nullptr;
    if (SUCCEEDED(manager->GetResourceByKey(id, &byKey, 0)) && byKey) {
      if (i % 5 == 0)
        held.push_back(byKey);
      else
        byKey->Release();
    }
    SysFreeString(id);
    if (i % 7 == 0)
      held.push_back(r);
    else
      r->Release();
  }
  IKIVResource* blank = nullptr;
  manager->GetResourceByKey(u"{not in the catalogue}", &blank, 1);
  ASSERT_NE(blank, nullptr);
  UseEverything(blank);
  held.push_back(blank);

  IVideoTransMgr* full = nullptr;
  ASSERT_EQ(manager->QueryInterface(IID_IVideoTransMgr, reinterpret_cast<void**>(&full)), S_OK);
  full->ReloadResources(folder.c_str());
  full->ReloadResources(folder.c_str());
  full->Release();
  manager->ReleaseResources();
  manager->LoadResources(folder.c_str());
  EXPECT_EQ(manager->Release(), 0u);
  EXPECT_GT(Live().library, 0) << "the transitions the host kept outlive the manager";

  for (IKIVResource* r : held) {
    UseEverything(r);
    EXPECT_EQ(r->Release(), 0u);
  }
  EXPECT_EQ(Live(), kivtest::LiveObjects{}) << "left alive: " << Live().Describe();
}

}  // namespace

// The slots every resource kind shares, answered by one base: what each kind answers where the
// kinds differ (null out pointers, a missing thumbnail, the identifier), and what all answer alike.
#include <gtest/gtest.h>

#include <functional>

#include "AlphaTransResourceObj.h"
#include "BlankTransResourceObj.h"
#include "MergeTransResourceObj.h"
#include "Ref.h"
#include "TransResourceObj.h"

namespace {

Ref<IVideoTransResource> Held(CTransResourceBase* object) {
  Ref<IVideoTransResource> r;
  EXPECT_EQ(object->QueryInterface(IID_IVideoTransResource, r.outVoid()), S_OK);
  return r;
}

WString Answer(IVideoTransResource* r, HRESULT (IVideoTransResource::*slot)(BSTR*)) {
  BSTR text = nullptr;
  EXPECT_EQ((r->*slot)(&text), S_OK);
  WString value = text ? WString(text, SysStringLen(text)) : WString();
  SysFreeString(text);
  return value;
}

struct Kind {
  const char* name;
  std::function<CTransResourceBase*()> make;  // constructed only: no catalogue data, no thumbnail file
  HRESULT nullName, nullType, nullThumbnail;
  bool hasThumbnail;     // what a fresh object holds
  HRESULT noThumbnail;   // GetThumbnail on a fresh object without one
  const char16_t* id;    // GetID after SetName(u"named")
  const char16_t* file;  // GetFilePath of a fresh object
};

const Kind kKinds[] = {
    {"plugin", [] { return new CTransResourceObj(80, 60); }, E_POINTER, E_POINTER, E_FAIL, false, S_OK, u"", u""},
    {"blank", [] { return new CBlankTransResourceObj(u"{key}", 80, 60); }, E_POINTER, E_POINTER, E_FAIL, true, S_OK,
     u"{key}", u"Blank.Trans"},
    {"alpha", [] { return new CAlphaTransResourceObj(); }, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG, false,
     E_INVALIDARG, u"named", u""},
    {"merge", [] { return new CMergeTransResourceObj(kMergeVideoElement, 80, 60, u"{key}"); }, E_POINTER,
     E_INVALIDARG, E_FAIL, false, S_OK, u"{key}", u""},
};

}  // namespace

TEST(SharedSlots, EachKindAnswersItsOwnStatuses) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    Ref<IVideoTransResource> r = Held(kind.make());
    EXPECT_EQ(r->GetName(nullptr), kind.nullName);
    EXPECT_EQ(r->GetType(nullptr), kind.nullType);
    EXPECT_EQ(r->GetThumbnail(nullptr), kind.nullThumbnail);
    // Alike for every kind.
    EXPECT_EQ(r->GetResourceTag(nullptr), E_POINTER);
    EXPECT_EQ(r->GetID(nullptr), E_POINTER);
    EXPECT_EQ(r->GetFilePath(nullptr), E_FAIL);
    EXPECT_EQ(r->SetName(nullptr), E_INVALIDARG);
    EXPECT_EQ(r->SetResourceTag(nullptr), E_INVALIDARG);
    int32_t type = 0;
    EXPECT_EQ(r->GetType(&type), S_OK);
    EXPECT_EQ(type, 3);

    Ref<IThumbnail> thumbnail;
    if (kind.hasThumbnail) {
      EXPECT_EQ(r->GetThumbnail(thumbnail.out()), S_OK);
      EXPECT_TRUE(thumbnail);
    } else {
      EXPECT_EQ(r->GetThumbnail(thumbnail.out()), kind.noThumbnail);
      EXPECT_FALSE(thumbnail);
    }

    EXPECT_EQ(r->SetName(u"named"), S_OK);
    EXPECT_EQ(r->SetResourceTag(u"tagged"), S_OK);
    EXPECT_EQ(Answer(r.get(), &IVideoTransResource::GetName), u"named");
    EXPECT_EQ(Answer(r.get(), &IVideoTransResource::GetResourceTag), u"tagged");
    EXPECT_EQ(Answer(r.get(), &IVideoTransResource::GetID), kind.id);
    EXPECT_EQ(Answer(r.get(), &IVideoTransResource::GetFilePath), kind.file);
  }
}

// The manager object on an empty catalogue.
#include <gtest/gtest.h>

#include "BaseObject.h"
#include "VideoTransMgrObj.h"
#include "kiv/transition.h"

namespace {

IVideoTransMgr* NewManager() {
  IKIVResourceMgr* mgr = nullptr;
  EXPECT_EQ(CreateTransitionMgrInstance(&mgr), S_OK);
  IVideoTransMgr* full = nullptr;
  EXPECT_EQ(mgr->QueryInterface(IID_IVideoTransMgr, reinterpret_cast<void**>(&full)), S_OK);
  mgr->Release();
  return full;
}

}  // namespace

TEST(Manager, OneManagerPerProcessUntilTheLastRelease) {
  EXPECT_EQ(CreateTransitionMgrInstance(nullptr), E_POINTER);
  IKIVResourceMgr* a = nullptr;
  IKIVResourceMgr* b = nullptr;
  ASSERT_EQ(CreateTransitionMgrInstance(&a), S_OK);
  ASSERT_EQ(CreateTransitionMgrInstance(&b), S_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->Release(), 1u);  // the other reference keeps it alive
  int32_t count = -1;
  EXPECT_EQ(b->GetResourceCount(&count), S_OK);
  long live = CBaseObject::LiveCount();
  EXPECT_EQ(b->Release(), 0u);
  EXPECT_EQ(CBaseObject::LiveCount(), live - 1);
  // The module forgot the destroyed manager: the next call makes a new, working one.
  IKIVResourceMgr* c = nullptr;
  ASSERT_EQ(CreateTransitionMgrInstance(&c), S_OK);
  EXPECT_EQ(c->GetResourceCount(&count), S_OK);
  EXPECT_EQ(c->Release(), 0u);
}

TEST(Manager, AnswersItsThreeIdentifiersOnly) {
  IVideoTransMgr* mgr = NewManager();
  const IID* ids[] = {&IID_IUnknown, &IID_IKIVResourceMgr, &IID_IVideoTransMgr};
  for (const IID* id : ids) {
    void* out = nullptr;
    ASSERT_EQ(mgr->QueryInterface(*id, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(static_cast<IKIVResourceMgr*>(mgr)));
    EXPECT_EQ(mgr->Release(), 1u);  // one reference was added
  }
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(mgr->QueryInterface(IID_IKIVResource, &out), E_NOINTERFACE);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
  mgr->Release();
}

TEST(Manager, EmptyCatalogueAnswers) {
  IVideoTransMgr* mgr = NewManager();
  int32_t count = -1, type = 0;
  EXPECT_EQ(mgr->GetResourceCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(mgr->GetResourceCount(nullptr), E_FAIL);
  EXPECT_EQ(mgr->GetResourceType(&type), S_OK);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(mgr->GetResourceType(nullptr), E_FAIL);
  IKIVResource* res = nullptr;
  EXPECT_EQ(mgr->GetResourceByIndex(0, &res), E_INVALIDARG);
  EXPECT_EQ(mgr->GetResourceByIndex(-1, &res), E_INVALIDARG);
  EXPECT_EQ(mgr->GetResourceByIndex(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(res, nullptr);
  EXPECT_EQ(mgr->ReleaseResources(), S_OK);
  EXPECT_EQ(mgr->ReloadResources(u"/no/such/folder"), S_OK);
  EXPECT_EQ(mgr->GetResourceCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(mgr->GetResourceByKey(nullptr, &res, 1), E_INVALIDARG);
  EXPECT_EQ(mgr->GetResourceByKey(u"x", nullptr, 1), E_INVALIDARG);
  mgr->Release();
}

TEST(Manager, InitReadsTheHostElementAndAlwaysSucceeds) {
  IVideoTransMgr* mgr = NewManager();
  IXmlDocument* element = nullptr;
  ASSERT_EQ(CreateKIVXml(&element), S_OK);
  ASSERT_TRUE(element->CreateRootElement(u"KIVTransitionMgr"));
  element->SetChildAttribute(u"ResourcePath", u"$AppPath$NoSuchResources");
  EXPECT_EQ(mgr->InitResourceMgr(element), S_OK);
  EXPECT_EQ(mgr->InitResourceMgr(nullptr), S_OK);
  element->Release();
  mgr->Release();
}

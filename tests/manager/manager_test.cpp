// The manager object on an empty catalogue.
#include <gtest/gtest.h>

#include "BaseObject.h"
#include "Ref.h"
#include "VideoTransMgrObj.h"
#include "kiv/transition.h"

namespace {

// Exercises the manager without any transitions loaded: its lifetime, the identifiers it answers,
// its results for bad arguments and its start from a configuration element. The tests get it
// through this helper or straight from the creating function. Since one manager is shared by the
// whole process, each test has to drop all its references, or the next would get the same object
// with a higher count. The helper's own first reference goes when it returns, leaving the caller
// with the only one.
Ref<IVideoTransMgr> NewManager() {
  Ref<IKIVResourceMgr> mgr;
  EXPECT_EQ(CreateTransitionMgrInstance(mgr.out()), S_OK);
  Ref<IVideoTransMgr> full;
  EXPECT_EQ(mgr->QueryInterface(IID_IVideoTransMgr, full.outVoid()), S_OK);
  return full;
}

}  // namespace

TEST(Manager, OneManagerPerProcessUntilTheLastRelease) {
  EXPECT_EQ(CreateTransitionMgrInstance(nullptr), E_POINTER);
  Ref<IKIVResourceMgr> a, b;
  ASSERT_EQ(CreateTransitionMgrInstance(a.out()), S_OK);
  ASSERT_EQ(CreateTransitionMgrInstance(b.out()), S_OK);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.release()->Release(), 1u);  // the other reference keeps it alive
  int32_t count = -1;
  EXPECT_EQ(b->GetResourceCount(&count), S_OK);
  // Taken while b still holds the manager, so the check below measures a drop of exactly one,
  // whatever else is alive.
  long live = CBaseObject::LiveCount();
  EXPECT_EQ(b.release()->Release(), 0u);
  EXPECT_EQ(CBaseObject::LiveCount(), live - 1);
  // The module forgot the destroyed manager: the next call makes a new, working one.
  Ref<IKIVResourceMgr> c;
  ASSERT_EQ(CreateTransitionMgrInstance(c.out()), S_OK);
  EXPECT_EQ(c->GetResourceCount(&count), S_OK);
  EXPECT_EQ(c.release()->Release(), 0u);
}

TEST(Manager, AnswersItsThreeIdentifiersOnly) {
  Ref<IVideoTransMgr> mgr = NewManager();
  ASSERT_TRUE(mgr);
  const IID* ids[] = {&IID_IUnknown, &IID_IKIVResourceMgr, &IID_IVideoTransMgr};
  for (const IID* id : ids) {
    void* out = nullptr;
    ASSERT_EQ(mgr->QueryInterface(*id, &out), S_OK);
    // All three identifiers must give the same address; the cast to the base interface comes first
    // because void pointers compare raw addresses.
    EXPECT_EQ(out, static_cast<void*>(static_cast<IKIVResourceMgr*>(mgr.get())));
    EXPECT_EQ(mgr->Release(), 1u);  // drops the reference QueryInterface added: only ours is left
  }
  // A value other than null shows that a refused query leaves the caller's pointer untouched;
  // starting from null, clearing it would look the same.
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(mgr->QueryInterface(IID_IKIVResource, &out), E_NOINTERFACE);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
}

TEST(Manager, EmptyCatalogueAnswers) {
  Ref<IVideoTransMgr> mgr = NewManager();
  ASSERT_TRUE(mgr);
  // Both start at values the calls must not return, so a call that succeeds without writing
  // anything fails the test.
  int32_t count = -1, type = 0;
  EXPECT_EQ(mgr->GetResourceCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(mgr->GetResourceCount(nullptr), E_FAIL);
  EXPECT_EQ(mgr->GetResourceType(&type), S_OK);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(mgr->GetResourceType(nullptr), E_FAIL);
  IKIVResource* res = nullptr;
  // With a count of 0, even index 0 is past the end.
  EXPECT_EQ(mgr->GetResourceByIndex(0, &res), E_INVALIDARG);
  EXPECT_EQ(mgr->GetResourceByIndex(-1, &res), E_INVALIDARG);
  EXPECT_EQ(mgr->GetResourceByIndex(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(res, nullptr);
  EXPECT_EQ(mgr->ReleaseResources(), S_OK);
  // A folder that does not exist still gives S_OK; only the count tells that nothing was loaded.
  EXPECT_EQ(mgr->ReloadResources(u"/no/such/folder"), S_OK);
  EXPECT_EQ(mgr->GetResourceCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(mgr->GetResourceByKey(nullptr, &res, 1), E_INVALIDARG);
  EXPECT_EQ(mgr->GetResourceByKey(u"x", nullptr, 1), E_INVALIDARG);
}

TEST(Manager, InitReadsTheHostElementAndAlwaysSucceeds) {
  Ref<IVideoTransMgr> mgr = NewManager();
  ASSERT_TRUE(mgr);
  Ref<IXmlDocument> element;
  ASSERT_EQ(CreateKIVXml(element.out()), S_OK);
  ASSERT_TRUE(element->CreateRootElement(u"KIVTransitionMgr"));
  element->SetChildAttribute(u"ResourcePath", u"$AppPath$NoSuchResources");
  EXPECT_EQ(mgr->InitResourceMgr(element.get()), S_OK);
  EXPECT_EQ(mgr->InitResourceMgr(nullptr), S_OK);
}

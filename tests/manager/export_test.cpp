// The shared library as a host sees it: one export, reached by loading the library.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Ref.h"
#include "common/Exports.h"
#include "common/HostSide.h"
#include "kiv/transition.h"

// Looks at the shared library from outside: which names it exports, then whether a manager can be
// had through the loaded module alone. Comparing whole sets makes an extra export fail as surely
// as a missing one.
TEST(Export, OnlyCreateTransitionMgrInstanceIsExported) {
  ASSERT_TRUE(std::filesystem::exists(kivtest::TransitionMgrLibrary()));
  EXPECT_EQ(kivtest::ExportedNames(kivtest::TransitionMgrLibrary()), std::set<std::string>{"CreateTransitionMgrInstance"});
}

TEST(Export, AHostGetsTheManagerThroughTheLoadedLibrary) {
  HMODULE lib = LoadLibraryW(kivtest::Wide(kivtest::TransitionMgrLibrary()).c_str());
  ASSERT_NE(lib, nullptr) << kivtest::Utf8(kivtest::TransitionMgrLibrary());
  auto create = reinterpret_cast<PFN_CreateTransitionMgrInstance>(GetProcAddress(lib, "CreateTransitionMgrInstance"));
  ASSERT_NE(create, nullptr);
  Ref<IKIVResourceMgr> a, b;
  ASSERT_EQ(create(a.out()), S_OK);
  ASSERT_EQ(create(b.out()), S_OK);
  // Both references lead to one manager. The module is still loaded when they are dropped at the
  // end of the test, which their release needs.
  EXPECT_EQ(a.get(), b.get());
  int32_t type = 0;
  EXPECT_EQ(a->GetResourceType(&type), S_OK);
  EXPECT_EQ(type, 1);
}

// The shared library as a host sees it: one export, reached with dlopen.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kiv/transition.h"

TEST(Export, OnlyCreateTransitionMgrInstanceIsExported) {
  FILE* p = popen("nm -D --defined-only ./libKIVTransitionMgr.so", "r");
  ASSERT_NE(p, nullptr);
  char line[512];
  std::vector<std::string> functions;
  while (fgets(line, sizeof line, p)) {
    char addr[64], kind[8], name[400];
    if (sscanf(line, "%63s %7s %399s", addr, kind, name) == 3 && (kind[0] == 'T' || kind[0] == 'W' || kind[0] == 'i'))
      functions.push_back(name);
  }
  pclose(p);
  EXPECT_EQ(functions, std::vector<std::string>{"CreateTransitionMgrInstance"});
}

TEST(Export, AHostGetsTheManagerThroughDlopen) {
  void* lib = dlopen("./libKIVTransitionMgr.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto create = reinterpret_cast<PFN_CreateTransitionMgrInstance>(dlsym(lib, "CreateTransitionMgrInstance"));
  ASSERT_NE(create, nullptr);
  IKIVResourceMgr* a = nullptr;
  IKIVResourceMgr* b = nullptr;
  ASSERT_EQ(create(&a), S_OK);
  ASSERT_EQ(create(&b), S_OK);
  EXPECT_EQ(a, b);
  int32_t type = 0;
  EXPECT_EQ(a->GetResourceType(&type), S_OK);
  EXPECT_EQ(type, 1);
  a->Release();
  b->Release();
}

// kivtrans-demo: loads libKIVTransitionMgr.so as an editor would, initialises the manager on a
// resource folder and prints the catalogue.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "kiv/transition.h"
#include "kivtrans/util.h"

using kivtrans::Utf16;

namespace {

std::string Take(BSTR text) { return kivtrans::TakeBstr(text); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RESOURCE_FOLDER\n", argv[0]);
    return 2;
  }
  std::string self = argv[0];
  // The library is looked for beside the executable as argv[0] names it: "bin/kivtrans-demo" gives
  // "bin", and a bare name gives the current folder.
  std::string folder = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
  // The path always holds a slash, so dlopen opens exactly that file and does not go through the
  // library search path.
  void* lib = dlopen((folder + "/libKIVTransitionMgr.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "cannot load libKIVTransitionMgr.so: %s\n", dlerror());
    return 1;
  }
  auto create = reinterpret_cast<PFN_CreateTransitionMgrInstance>(dlsym(lib, "CreateTransitionMgrInstance"));
  IKIVResourceMgr* mgr = nullptr;
  if (!create || FAILED(create(&mgr))) {
    std::fprintf(stderr, "CreateTransitionMgrInstance failed\n");
    return 1;
  }
  IXmlDocument* config = nullptr;
  CreateKIVXml(&config);
  config->CreateRootElement(u"KIVTransitionMgr");
  config->SetChildAttribute(u"ResourcePath", Utf16(argv[1]).c_str());
  config->SetChildAttribute(u"ThumbWidth", u"160");
  config->SetChildAttribute(u"ThumbHeight", u"90");
  mgr->InitResourceMgr(config);
  config->Release();

  int32_t count = 0;
  mgr->GetResourceCount(&count);
  std::printf("%d transitions in %s\n", count, argv[1]);
  std::printf("%-4s %-40s %-28s %-8s %-5s %s\n", "#", "identifier", "name", "ms", "avail", "tag");
  for (int32_t i = 0; i < count; ++i) {
    IKIVResource* res = nullptr;
    if (FAILED(mgr->GetResourceByIndex(i, &res)) || !res) {
      std::printf("%-4d (empty entry)\n", i);
      continue;
    }
    // Null to start with, so that a getter that fails without writing does not leave Take an
    // indeterminate pointer.
    BSTR id = nullptr, name = nullptr, tag = nullptr;
    int32_t ms = 0;
    res->GetID(&id);
    res->GetName(&name);
    res->GetResourceTag(&tag);
    res->GetDuration(&ms);
    // The strings Take returns are temporaries that live until the end of this statement, so their
    // c_str() pointers hold for the whole printf call. Take gets each BSTR once; the variables are
    // not used again after this.
    std::printf("%-4d %-40s %-28s %-8d %-5d %s\n", i, Take(id).c_str(), Take(name).c_str(), ms, res->IsAvailable(1),
                Take(tag).c_str());
    res->Release();
  }
  mgr->Release();
  return 0;
}

// Helpers for tests that drive the library as a host does (no library internals).
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "kiv/transition.h"

namespace kivtest {

// A Basic Latin text as UTF-16.
inline std::u16string W(const std::string& s) {
  std::u16string out;
  for (char c : s) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

// The text of a BSTR handed out by the library (empty for null), freeing it.
inline std::u16string Take(BSTR b) {
  std::u16string s = b ? std::u16string(b, SysStringLen(b)) : std::u16string();
  SysFreeString(b);
  return s;
}

// The sample resource folder the build made (KIV_RESOURCES), else "Resources" beside the tests.
inline std::string SampleResourceFolder() {
  const char* folder = std::getenv("KIV_RESOURCES");
  return folder ? folder : "Resources";
}

// Loads ./libKIVTransitionMgr.so, makes the manager and initialises it on the folder with 96 x 54
// thumbnails, as a host does. Null when the library or its export cannot be had.
inline IKIVResourceMgr* OpenHostManager(const std::string& resourceFolder) {
  void* library = dlopen("./libKIVTransitionMgr.so", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  auto create = reinterpret_cast<PFN_CreateTransitionMgrInstance>(dlsym(library, "CreateTransitionMgrInstance"));
  IKIVResourceMgr* manager = nullptr;
  if (!create || FAILED(create(&manager)) || !manager) return nullptr;
  IXmlDocument* config = nullptr;
  if (SUCCEEDED(CreateKIVXml(&config)) && config) {
    config->CreateRootElement(u"KIVTransitionMgr");
    config->SetChildAttribute(u"ResourcePath", W(resourceFolder).c_str());
    config->SetChildAttribute(u"ThumbWidth", u"96");
    config->SetChildAttribute(u"ThumbHeight", u"54");
    manager->InitResourceMgr(config);
    config->Release();
  }
  return manager;
}

}  // namespace kivtest

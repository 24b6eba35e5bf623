// Helpers for tests that drive the library as a host does (no library internals).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Ref.h"
#include "common/Portable.h"
#include "kiv/transition.h"

// The shared library's file name as the build made it (the tests' CMake passes
// $<TARGET_FILE_NAME:KIVTransitionMgr>); otherwise the platform's usual name.
#ifndef KIV_TRANSITION_MGR_FILE
#if defined(_WIN32)
#define KIV_TRANSITION_MGR_FILE "KIVTransitionMgr.dll"
#else
#define KIV_TRANSITION_MGR_FILE "libKIVTransitionMgr.so"
#endif
#endif

namespace kivtest {

// The shared library beside the test executable, where a host keeps it.
inline std::filesystem::path TransitionMgrLibrary() { return ExecutableFolder() / KIV_TRANSITION_MGR_FILE; }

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

// Loads the shared library, makes the manager and initialises it on the folder with 96 x 54
// thumbnails, as a host does. Empty when the library or its export cannot be had. The library
// stays loaded for the process.
inline Ref<IKIVResourceMgr> OpenHostManager(const std::string& resourceFolder) {
  HMODULE library = LoadLibraryW(Wide(TransitionMgrLibrary()).c_str());
  if (!library) return Ref<IKIVResourceMgr>();
  auto create = reinterpret_cast<PFN_CreateTransitionMgrInstance>(GetProcAddress(library, "CreateTransitionMgrInstance"));
  Ref<IKIVResourceMgr> manager;
  if (!create || FAILED(create(manager.out())) || !manager) return Ref<IKIVResourceMgr>();
  Ref<IXmlDocument> config;
  if (SUCCEEDED(CreateKIVXml(config.out())) && config) {
    config->CreateRootElement(u"KIVTransitionMgr");
    config->SetChildAttribute(u"ResourcePath", W(resourceFolder).c_str());
    config->SetChildAttribute(u"ThumbWidth", u"96");
    config->SetChildAttribute(u"ThumbHeight", u"54");
    manager->InitResourceMgr(config.get());
  }
  return manager;
}

}  // namespace kivtest

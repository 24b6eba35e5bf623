/*
 * Loads the plug-in libraries once and keeps copies of the records they publish for the catalogue
 * readers. InitTransInfo does the work under the lock, through LoadAllTransInfo and LoadTransInfo;
 * later calls only return the stored flag. The getters for the path and the records take no lock,
 * so they are meant for use after InitTransInfo has returned.
 */
#include "TransInitializer.h"

#include "KIVLock.h"

namespace {

// Created when the library is loaded, destroyed when it is unloaded.
struct LoaderState {
  CKIVSection lock;
  WString resourcePath;
  bool attempted = false;
  bool loaded = false;
  std::vector<TransPluginInfo> records;
};

LoaderState g_state;

}  // namespace

namespace TransInitializer {

bool InitTransInfo(const WCHAR* resourcePath) {
  CKIVLock hold(g_state.lock.get());
  if (!g_state.attempted) {
    // Set before the work starts, so a later call neither loads again nor replaces the recorded
    // path.
    g_state.attempted = true;
    g_state.resourcePath = resourcePath ? resourcePath : u"";
    WCHAR folder[512] = {};
    GetAppFolder(folder, 512);
    WString transitions = folder;
    transitions += kPathSep;
    transitions += u"Transitions";
    g_state.loaded = LoadAllTransInfo(transitions);
  }
  return g_state.loaded;
}

bool LoadAllTransInfo(const WString& transitionsFolder) {
  // The result for each library is ignored: one that fails is logged and the others still load.
  for (const WCHAR* stem : kPluginStems) LoadTransInfo(transitionsFolder + kPathSep + stem + kLibraryExtension);
  return true;
}

bool LoadTransInfo(const WString& libraryPath) {
  HMODULE module = libraryPath.empty() ? nullptr : LoadLibraryW(libraryPath.c_str());
  size_t slash = libraryPath.find_last_of(u"\\/");
  size_t start = slash == WString::npos ? 0 : slash + 1;
  size_t dot = libraryPath.rfind(u'.');
  // "C:\app\fx_Wipe.dll" gives "fx_Wipe". A dot before the last separator belongs to a folder, and
  // the whole file name is then taken.
  WString stem = libraryPath.substr(start, dot == WString::npos || dot < start ? WString::npos : dot - start);
  if (!module) {
    KIV_LOG(u"TransInitializer::LoadTransInfo", u"Transition Mgr Load [%ls] Failed!", libraryPath.c_str());
    return false;
  }
  auto getType = reinterpret_cast<PFN_GetTransType>(GetProcAddress(module, "GetTransType"));
  auto getCount = reinterpret_cast<PFN_GetTransCount>(GetProcAddress(module, "GetTransCount"));
  auto getInfo = reinterpret_cast<PFN_GetTransInfo>(GetProcAddress(module, "GetTransInfo"));
  if (!getType || !getCount || !getInfo) return true;
  intptr_t type = getType();
  int32_t count = getCount();
  if (type == 0 || count <= 0) return true;
  for (int32_t index = 0; index < count; ++index) {
    TransPluginInfo* record = getInfo(index);
    if (!record) continue;  // nothing to write into or copy
    // Writes the stem into the plug-in's own record first, then stores a copy of it.
    CopyToField(record->filePath, 512, stem);
    g_state.records.push_back(*record);
  }
  return true;
}

bool IsTransInfoLoaded() {
  CKIVLock hold(g_state.lock.get());
  return g_state.loaded;
}

WString GetResourcePath() { return g_state.resourcePath; }

const std::vector<TransPluginInfo>& GetTransInfoList() { return g_state.records; }

}  // namespace TransInitializer

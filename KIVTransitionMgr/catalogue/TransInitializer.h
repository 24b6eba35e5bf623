// The process-wide plug-in loader: the first load of the process records the resource folder,
// loads the plug-in libraries of the "Transitions" folder beside the executable and collects the
// records they publish. Plug-in libraries stay loaded until the process ends.
#pragma once

#include <vector>

#include "Text.h"
#include "kiv/plugin.h"

// A plug-in or shader record followed by the folder in which the resource looks for
// "Default.bmp" when the entry's thumbnail is no file (missing, or a folder; null for clones).
struct TransInfoEntry {
  TransPluginInfo info;
  WCHAR* defaultThumbFolder;
};

namespace TransInitializer {

// The plug-in file stems, in load order.
inline constexpr const WCHAR* kPluginStems[] = {u"fx_Wipe", u"fx_Dissolve", u"fx_swirl"};
// The platform's library extension (".dll" on Windows).
inline constexpr const WCHAR* kLibraryExtension = KIV_LIBRARY_SUFFIX;

// Discovery, once per process, whatever its outcome; returns the loaded flag.
bool InitTransInfo(const WCHAR* resourcePath);
// Loads the three plug-in files from the folder; always true.
bool LoadAllTransInfo(const WString& transitionsFolder);
// Loads one plug-in library and collects its records; false when it cannot be loaded.
bool LoadTransInfo(const WString& libraryPath);
// The loaded flag, read under the lock.
bool IsTransInfoLoaded();
// The resource folder recorded by the first discovery.
WString GetResourcePath();
// Every record collected, in load order (read without the lock: it does not change after
// discovery).
const std::vector<TransPluginInfo>& GetTransInfoList();

}  // namespace TransInitializer

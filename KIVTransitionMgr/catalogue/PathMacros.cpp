/*
 * Replaces folder macros in a path one after the other in the same output string, so text put in
 * for one macro is searched for the macros after it.
 */
#include "PathMacros.h"

int32_t ExpandPathMacros(const WCHAR* input, WString& output) {
  const WString original = input ? WString(input) : WString();
  output = original;
  int32_t result = 1;

  struct Macro {
    WStringView text;
    int kind;  // 0 special folder, 1 temporary folder, 2 application folder
    int csidl;
  };
  static constexpr Macro kMacros[] = {
      {u"$UserDocument$", 0, CSIDL_PERSONAL},
      {u"$COMMONAPPDATA$", 0, CSIDL_COMMON_APPDATA},
      {u"$TempDir$", 1, 0},
      {u"$AppPath$", 2, 0},
  };

  for (const Macro& macro : kMacros) {
    size_t at = output.find(macro.text);
    if (at == WString::npos) continue;
    WCHAR folder[MAX_PATH] = {};
    WString replacement;
    if (macro.kind == 0) {
      BOOL ok = SHGetSpecialFolderPathW(nullptr, folder, macro.csidl, FALSE);
      if (!ok) return 0;
      result = ok;
      replacement = folder;
      // Tests the untouched input, not output: "$UserDocument$" alone gives the bare folder, while
      // "$UserDocument$Packs" gives folder, separator, "Packs".
      if (original != macro.text) replacement += kPathSep;
    } else if (macro.kind == 1) {
      DWORD n = GetTempPathW(MAX_PATH, folder);
      if (n == 0) return 0;
      // The length returned is non-zero here, so it serves as the success value.
      result = static_cast<int32_t>(n);
      replacement = folder;
    } else {
      GetAppFolder(folder, MAX_PATH);
      replacement = folder;
      replacement += kPathSep;
    }
    output.replace(at, macro.text.size(), replacement);
  }
  return result;
}

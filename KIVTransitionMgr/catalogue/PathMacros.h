// Folder macros in the host's resource path.
#pragma once

#include "Text.h"

// Replaces the first occurrence of each macro, in this order, by its folder:
//   "$UserDocument$"  the documents folder, then a separator unless the input is exactly the macro
//   "$COMMONAPPDATA$" the shared application-data folder, the same separator rule
//   "$TempDir$"       the temporary folder, which already ends with a separator
//   "$AppPath$"       the application folder, then a separator
// Macros are case-sensitive. Returns 0 at once when a folder query fails (the macros not yet
// replaced stay in output), non-zero otherwise.
int32_t ExpandPathMacros(const WCHAR* input, WString& output);

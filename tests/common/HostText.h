// Text helpers for tests that drive the library as a host does (no library internals).
#pragma once

#include <string>

#include "kiv/platform.h"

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

}  // namespace kivtest

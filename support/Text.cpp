/*
 * Converts between UTF-16 and narrow text, moves text in and out of BSTRs and fixed fields, and
 * writes log lines. ToAnsi and FromAnsi allocate a scratch buffer and go through WideToAnsi and
 * AnsiToWide, turning their null answer into an empty text. WriteLogLine needs FromAnsi for the
 * file name and leaves the writing to kiv::Log().
 */
#include "Text.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "seams/components.h"

char* WideToAnsi(char* destination, const WCHAR* source, int destinationBytes) {
  if (!destination || !source) return nullptr;
  if (destinationBytes > 0) destination[0] = 0;
  // The length -1 makes the call convert up to and including the terminator, so a successful
  // result is at least 1.
  int n = WideCharToMultiByte(CP_THREAD_ACP, 0, source, -1, destination, destinationBytes, nullptr, nullptr);
  return n > 0 ? destination : nullptr;
}

WCHAR* AnsiToWide(WCHAR* destination, const char* source, int destinationChars) {
  if (!destination || !source) return nullptr;
  if (destinationChars > 0) destination[0] = 0;
  int n = MultiByteToWideChar(CP_THREAD_ACP, 0, source, -1, destination, destinationChars);
  return n > 0 ? destination : nullptr;
}

std::string ToAnsi(WStringView text) {
  WString source(text);
  size_t units = source.size() + 1;
  // Each unit may take up to three bytes; the callers' own rule (twice the unit count) is not
  // enough for text outside Basic Latin in UTF-8.
  if (units > kMaxConversionLength) return {};
  std::vector<char> buffer(units * 3);
  // Conversion starts from c_str() and stops at the first null, so anything after an embedded null
  // is dropped.
  if (!WideToAnsi(buffer.data(), source.c_str(), static_cast<int>(buffer.size()))) return {};
  return std::string(buffer.data());
}

std::string ToUtf8(WStringView text) {
  if (text.empty() || text.size() > kMaxConversionLength) return {};
  const int units = static_cast<int>(text.size());
  // This call only measures. The length is passed explicitly, so embedded nulls survive and no
  // terminator is counted.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string narrow(static_cast<size_t>(bytes), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, text.data(), units, narrow.data(), bytes, nullptr, nullptr) != bytes) return {};
  return narrow;
}

WString FromAnsi(std::string_view text) {
  std::string source(text);
  size_t bytes = source.size() + 1;
  if (bytes > kMaxConversionLength) return {};
  // In UTF-8 no byte yields more than one UTF-16 unit (four bytes give two), so one unit per byte
  // is enough.
  std::vector<WCHAR> buffer(bytes);
  if (!AnsiToWide(buffer.data(), source.c_str(), static_cast<int>(buffer.size()))) return {};
  return WString(buffer.data());
}

BSTR MakeBstr(WStringView text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

HRESULT ReturnBstr(WStringView text, BSTR* out) {
  BSTR copy = MakeBstr(text);
  // On failure *out keeps its old value.
  if (!copy) return E_OUTOFMEMORY;
  *out = copy;
  return S_OK;
}

WString TakeBstr(BSTR text) {
  // The stored length is used, so embedded nulls are kept; the copy must be made before the BSTR
  // is freed.
  WString result = text ? WString(text, SysStringLen(text)) : WString();
  SysFreeString(text);
  return result;
}

void CopyToField(WCHAR* field, size_t units, WStringView text) {
  if (!field || units == 0) return;
  // One unit is held back for the terminator: a field of 8 takes at most 7 characters.
  size_t n = std::min(text.size(), units - 1);
  std::memcpy(field, text.data(), n * sizeof(WCHAR));
  field[n] = 0;
}

WString ReadField(const WCHAR* field, size_t units) {
  size_t n = 0;
  while (n < units && field[n]) ++n;
  return WString(field, n);
}

void GetAppFolder(WCHAR* buffer, int capacity) { kiv::Log().GetAppFolder(buffer, capacity); }

WString GetAppFolder() {
  WCHAR buffer[4096] = {};
  GetAppFolder(buffer, 4096);
  return WString(buffer);
}

void WriteLogLine(const char* sourceFile, unsigned line, const WCHAR* function, const WCHAR* format, ...) {
  WCHAR message[2048];
  va_list args;
  va_start(args, format);
  kiv_vsnwprintf(message, 2048, format ? format : u"", args);
  va_end(args);
  std::string_view path(sourceFile ? sourceFile : "");
  // Either separator counts: "support/Text.cpp" is logged as "Text.cpp".
  size_t cut = path.find_last_of("\\/");
  WString file = FromAnsi(cut == std::string_view::npos ? path : path.substr(cut + 1));
  kiv::Log().WriteLog(u"%s(%u)_%s()_%s\r\n", file.c_str(), line, function ? function : u"", message);
}

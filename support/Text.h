// Text conversion in the thread's narrow code page (UTF-8 here), log lines, and small wide-text
// helpers.
#pragma once

#include <string>
#include <string_view>

#include "kiv/platform.h"

using WString = std::u16string;
using WStringView = std::u16string_view;

// Largest text (terminator included) either conversion attempts: 2^30 - 1.
inline constexpr size_t kMaxConversionLength = 1073741823;

// Converts `source` with its terminator into `destination` (capacity in bytes). Null destination
// or source gives null; otherwise the first byte is set to 0 first. Null on failure (for instance
// a destination too small).
char* WideToAnsi(char* destination, const WCHAR* source, int destinationBytes);
// The same in the other direction (capacity in wide characters).
WCHAR* AnsiToWide(WCHAR* destination, const char* source, int destinationChars);

// Convenience forms that size the destination from the source as the callers must; an empty text
// stands in for a failed conversion.
std::string ToAnsi(WStringView text);
WString FromAnsi(std::string_view text);
// UTF-8 on both builds, whatever the thread's code page (the narrow paths handed to the GPU effect
// manager); an empty text stands in for a failed conversion.
std::string ToUtf8(WStringView text);

// A BSTR copy (null for a failed allocation).
BSTR MakeBstr(WStringView text);
// Stores a BSTR copy through out: E_OUTOFMEMORY when it cannot be allocated.
HRESULT ReturnBstr(WStringView text, BSTR* out);
// A wide text from a BSTR (empty for null), freeing it.
WString TakeBstr(BSTR text);

// Copies text into a fixed field of `units` WCHARs, cut to fit, always terminated.
void CopyToField(WCHAR* field, size_t units, WStringView text);
// The text in a fixed field, read only within the field even without a terminator.
WString ReadField(const WCHAR* field, size_t units);

// The host application's folder (the running executable's), without a trailing separator.
WString GetAppFolder();
// Writes the application folder into buffer (capacity in characters), as the logging library does.
void GetAppFolder(WCHAR* buffer, int capacity);

// Formats the message (at most 2047 characters), reduces the source path to the text after its
// last separator and writes the line "%s(%u)_%s()_%s\r\n" through the logging library.
void WriteLogLine(const char* sourceFile, unsigned line, const WCHAR* function, const WCHAR* format, ...);

// The path separator joined between path parts.
inline constexpr WCHAR kPathSep = u'/';

#define KIV_LOG(function, ...) WriteLogLine(__FILE__, static_cast<unsigned>(__LINE__), function, __VA_ARGS__)

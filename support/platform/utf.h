// UTF-8 and UTF-16 conversions of the platform layer, shared by both implementations.
#pragma once

#include <string>

#include "kiv/platform.h"

namespace kiv::platform {

// WideCharToMultiByte and MultiByteToWideChar for UTF-8: lone surrogates and malformed sequences
// become U+FFFD; a capacity of 0 asks for the size; 0 on failure.
int Utf16ToUtf8(const WCHAR* wide, int wideLength, char* narrow, int narrowCapacity);
int Utf8ToUtf16(const char* narrow, int narrowLength, WCHAR* wide, int wideCapacity);
// Whole texts; empty for null.
std::string ToUtf8(const WCHAR* wide);
std::u16string ToUtf16(const char* narrow);

}  // namespace kiv::platform

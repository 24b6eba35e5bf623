// UTF-8 <-> UTF-16 conversion and the wide-text helpers of the C runtime.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kiv/platform.h"
#include "utf.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from UTF-16; lone surrogates become U+FFFD.
char32_t DecodeUtf16(const WCHAR* s, size_t n, size_t& i) {
  char32_t c = s[i++];
  if (c >= 0xD800 && c <= 0xDBFF) {
    if (i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
      return 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
    }
    return kReplacement;
  }
  if (c >= 0xDC00 && c <= 0xDFFF) return kReplacement;
  return c;
}

// Decodes one code point from UTF-8; malformed sequences become U+FFFD (one byte consumed).
char32_t DecodeUtf8(const unsigned char* s, size_t n, size_t& i) {
  unsigned char b = s[i];
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > n) {
    ++i;
    return kReplacement;
  }
  if (len == 1) {
    ++i;
    return b;
  }
  char32_t c = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (s[i + k] & 0x3F);
  }
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

bool IsBlank(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

namespace kiv::platform {

int Utf16ToUtf8(const WCHAR* wide, int wideLength, char* narrow, int narrowCapacity) {
  if (!wide || wideLength == 0 || wideLength < -1 || narrowCapacity < 0) return 0;
  size_t n = wideLength == -1 ? kiv_wcslen(wide) + 1 : static_cast<size_t>(wideLength);
  std::string out;
  out.reserve(n * 3);
  for (size_t i = 0; i < n;) AppendUtf8(out, DecodeUtf16(wide, n, i));
  if (out.size() > 0x7FFFFFFF) return 0;
  if (narrowCapacity == 0) return static_cast<int>(out.size());
  if (!narrow || out.size() > static_cast<size_t>(narrowCapacity)) return 0;
  std::memcpy(narrow, out.data(), out.size());
  return static_cast<int>(out.size());
}

int Utf8ToUtf16(const char* narrow, int narrowLength, WCHAR* wide, int wideCapacity) {
  if (!narrow || narrowLength == 0 || narrowLength < -1 || wideCapacity < 0) return 0;
  size_t n = narrowLength == -1 ? std::strlen(narrow) + 1 : static_cast<size_t>(narrowLength);
  auto* s = reinterpret_cast<const unsigned char*>(narrow);
  std::u16string out;
  out.reserve(n);
  for (size_t i = 0; i < n;) AppendUtf16(out, DecodeUtf8(s, n, i));
  if (out.size() > 0x7FFFFFFF) return 0;
  if (wideCapacity == 0) return static_cast<int>(out.size());
  if (!wide || out.size() > static_cast<size_t>(wideCapacity)) return 0;
  std::memcpy(wide, out.data(), out.size() * sizeof(WCHAR));
  return static_cast<int>(out.size());
}

std::string ToUtf8(const WCHAR* wide) {
  if (!wide) return {};
  int n = Utf16ToUtf8(wide, -1, nullptr, 0);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  Utf16ToUtf8(wide, -1, out.data(), n);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

std::u16string ToUtf16(const char* narrow) {
  if (!narrow) return {};
  int n = Utf8ToUtf16(narrow, -1, nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  Utf8ToUtf16(narrow, -1, out.data(), n);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

}  // namespace kiv::platform

KIV_PLATFORM_API size_t kiv_wcslen(const WCHAR* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

KIV_PLATFORM_API LONG _wtol(const WCHAR* text) {
  if (!text) return 0;
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == u'+' || *text == u'-') negative = *text++ == u'-';
  // Out of range saturates, as Windows' C runtime does: a wrapped value would read "4294967376" as 80.
  constexpr int64_t kMax = 2147483647, kMin = -kMax - 1;
  int64_t value = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    value = value * 10 + (*text - u'0');
    if (value > kMax + 1) value = kMax + 1;  // stays above every limit while the digits go on
  }
  if (negative) return static_cast<LONG>(-value < kMin ? kMin : -value);
  return static_cast<LONG>(value > kMax ? kMax : value);
}

KIV_PLATFORM_API int _wtoi(const WCHAR* text) { return _wtol(text); }

KIV_PLATFORM_API double _wtof(const WCHAR* text) {
  if (!text) return 0.0;
  // Only the characters a decimal number can hold take part; the rest ends the number.
  std::string narrow;
  const WCHAR* p = text;
  while (IsBlank(*p)) ++p;
  for (; *p; ++p) {
    WCHAR c = *p;
    bool part = (c >= u'0' && c <= u'9') || c == u'.' || c == u'+' || c == u'-' || c == u'e' || c == u'E';
    if (!part) break;
    narrow += static_cast<char>(c);
  }
  if (narrow.empty()) return 0.0;
  // The text's point is a decimal point whatever the process's locale: a host that sets one with
  // a decimal comma still reads "0.5" as a half, not as 0. strtod takes the locale's point, so the
  // text's is spelt that way (the filter above left no other point in it).
  const char* point = std::localeconv()->decimal_point;
  if (point && *point && std::strcmp(point, ".") != 0) {
    std::string spelt;
    for (char c : narrow) c == '.' ? spelt += point : spelt += c;
    narrow.swap(spelt);
  }
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(narrow.c_str(), &end);
  if (end == narrow.c_str()) return 0.0;
  return v;
}

namespace {
char32_t FoldCase(char32_t c) {
  if (c >= u'A' && c <= u'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}
}  // namespace

KIV_PLATFORM_API int _wcsicmp(const WCHAR* a, const WCHAR* b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  for (;; ++a, ++b) {
    char32_t ca = FoldCase(*a), cb = FoldCase(*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

// Wide printf over UTF-16 format strings.
#include <algorithm>
#include <cstdio>
#include <string>

#include "kiv/platform.h"

namespace {

void AppendNarrow(std::u16string& out, const char* text, size_t n) {
  if (n == 0) return;
  int w = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0);
  if (w <= 0) return;
  size_t at = out.size();
  out.resize(at + static_cast<size_t>(w));
  MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(n), out.data() + at, w);
}

void Pad(std::u16string& out, size_t have, int width, bool left, std::u16string&& text) {
  size_t pad = width > 0 && static_cast<size_t>(width) > have ? static_cast<size_t>(width) - have : 0;
  if (!left) out.append(pad, u' ');
  out += text;
  if (left) out.append(pad, u' ');
}

}  // namespace

KIV_PLATFORM_API int kiv_vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  if (!buffer || count == 0) return -1;
  std::u16string out;
  for (const WCHAR* p = format ? format : u""; *p; ++p) {
    if (*p != u'%') {
      out += *p;
      continue;
    }
    // Collect the conversion into a narrow printf conversion.
    std::string conversion = "%";
    const WCHAR* q = p + 1;
    bool left = false;
    while (*q == u'-' || *q == u'+' || *q == u' ' || *q == u'#' || *q == u'0') {
      if (*q == u'-') left = true;
      conversion += static_cast<char>(*q++);
    }
    int width = -1, precision = -1;
    if (*q == u'*') {
      width = va_arg(args, int);
      if (width < 0) {
        left = true;
        width = -width;
        conversion += '-';
      }
      conversion += std::to_string(width);
      ++q;
    } else if (*q >= u'0' && *q <= u'9') {
      width = 0;
      while (*q >= u'0' && *q <= u'9') {
        width = width * 10 + (*q - u'0');
        conversion += static_cast<char>(*q++);
      }
    }
    if (*q == u'.') {
      conversion += '.';
      ++q;
      precision = 0;
      if (*q == u'*') {
        precision = va_arg(args, int);
        conversion += std::to_string(precision < 0 ? 0 : precision);
        ++q;
      } else {
        while (*q >= u'0' && *q <= u'9') {
          precision = precision * 10 + (*q - u'0');
          conversion += static_cast<char>(*q++);
        }
      }
    }
    enum { kNone, kShort, kLong, kLongLong, kSize, kMax } length = kNone;
    if (*q == u'h') {
      length = kShort;
      ++q;
    } else if (*q == u'l') {
      length = kLong;
      ++q;
      if (*q == u'l') {
        length = kLongLong;
        ++q;
      }
    } else if (*q == u'z') {
      length = kSize;
      ++q;
    } else if (*q == u'j') {
      length = kMax;
      ++q;
    } else if (q[0] == u'I' && q[1] == u'6' && q[2] == u'4') {
      length = kLongLong;
      q += 3;
    }
    WCHAR conv = *q;
    if (!conv) break;
    p = q;
    char narrow[512];
    switch (conv) {
      case u'%':
        out += u'%';
        break;
      case u's':
      case u'S': {
        bool wide = (conv == u's') != (length == kShort);
        if (conv == u'S' && length == kLong) wide = true;
        std::u16string text;
        if (wide) {
          const WCHAR* s = va_arg(args, const WCHAR*);
          if (!s) s = u"(null)";
          size_t n = kiv_wcslen(s);
          if (precision >= 0 && static_cast<size_t>(precision) < n) n = static_cast<size_t>(precision);
          text.assign(s, n);
        } else {
          const char* s = va_arg(args, const char*);
          if (!s) s = "(null)";
          size_t n = std::strlen(s);
          if (precision >= 0 && static_cast<size_t>(precision) < n) n = static_cast<size_t>(precision);
          AppendNarrow(text, s, n);
        }
        size_t have = text.size();
        Pad(out, have, width, left, std::move(text));
        break;
      }
      case u'c': {
        WCHAR c = static_cast<WCHAR>(va_arg(args, int));
        Pad(out, 1, width, left, std::u16string(1, c));
        break;
      }
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        char c = static_cast<char>(conv);
        bool isSigned = conv == u'd' || conv == u'i';
        int n = 0;
        if (length == kLongLong || length == kMax) {
          conversion += "ll";
          conversion += c;
          n = isSigned ? std::snprintf(narrow, sizeof narrow, conversion.c_str(), va_arg(args, long long))
                       : std::snprintf(narrow, sizeof narrow, conversion.c_str(), va_arg(args, unsigned long long));
        } else if (length == kLong || length == kSize) {
          conversion += "l";
          conversion += c;
          n = isSigned ? std::snprintf(narrow, sizeof narrow, conversion.c_str(), va_arg(args, long))
                       : std::snprintf(narrow, sizeof narrow, conversion.c_str(), va_arg(args, unsigned long));
        } else {
          if (length == kShort) conversion += "h";
          conversion += c;
          n = isSigned ? std::snprintf(narrow, sizeof narrow, conversion.c_str(), va_arg(args, int))
                       : std::snprintf(narrow, sizeof narrow, conversion.c_str(), va_arg(args, unsigned int));
        }
        if (n > 0) AppendNarrow(out, narrow, std::min<size_t>(static_cast<size_t>(n), sizeof narrow - 1));
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A': {
        conversion += static_cast<char>(conv);
        int n = std::snprintf(narrow, sizeof narrow, conversion.c_str(), va_arg(args, double));
        if (n > 0) AppendNarrow(out, narrow, std::min<size_t>(static_cast<size_t>(n), sizeof narrow - 1));
        break;
      }
      case u'p': {
        int n = std::snprintf(narrow, sizeof narrow, "%p", va_arg(args, void*));
        if (n > 0) AppendNarrow(out, narrow, static_cast<size_t>(n));
        break;
      }
      default:
        // Unknown conversion: written as it stands.
        out += u'%';
        out += conv;
        break;
    }
  }
  size_t n = out.size();
  bool cut = n > count - 1;
  if (cut) n = count - 1;
  std::memcpy(buffer, out.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  return cut ? -1 : static_cast<int>(n);
}

KIV_PLATFORM_API int kiv_snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int n = kiv_vsnwprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

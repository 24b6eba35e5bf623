// Wide printf over UTF-16 format strings.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#include "kiv/platform.h"

namespace {

// Appends n bytes of UTF-8 as UTF-16. The first conversion only measures, so that the text can be
// grown once and filled in place; bytes that cannot be converted add nothing.
void AppendNarrow(std::u16string& out, const char* text, size_t n) {
  if (n == 0) return;
  int w = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0);
  if (w <= 0) return;
  size_t at = out.size();
  out.resize(at + static_cast<size_t>(w));
  MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(n), out.data() + at, w);
}

// `have` is the text's length in UTF-16 units. Width 5 with "abc" adds two spaces, in front or,
// with `left`, behind; a width of -1 (none given) or one already reached adds none.
void Pad(std::u16string& out, size_t have, int width, bool left, std::u16string&& text) {
  size_t pad = width > 0 && static_cast<size_t>(width) > have ? static_cast<size_t>(width) - have : 0;
  if (!left) out.append(pad, u' ');
  out += text;
  if (left) out.append(pad, u' ');
}

bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

enum Length { kNone, kShort, kLong, kLongLong, kSize, kMax };

// One conversion of the format. `narrow` gathers its flags, width and precision as the narrow
// printf takes them, for the numbers it formats.
struct Conversion {
  std::string narrow = "%";
  bool left = false;
  // -1 stands for "not given", which differs from an explicit 0: "%.0s" prints nothing, "%s" the
  // whole text.
  int width = -1, precision = -1;
  Length length = kNone;
  WCHAR type = 0;
};

// One formatting: the text written so far and the arguments still to take.
class WideFormatter {
 public:
  // Works on a copy of the argument list, so the caller's own list is not advanced and the caller
  // still has to end it.
  explicit WideFormatter(va_list args) { va_copy(m_args, args); }
  ~WideFormatter() { va_end(m_args); }
  WideFormatter(const WideFormatter&) = delete;
  WideFormatter& operator=(const WideFormatter&) = delete;

  // Copies plain characters and hands each conversion to Format. The arguments are taken strictly
  // in format order, a "*" width or precision before the value itself.
  void Run(const WCHAR* format) {
    for (const WCHAR* p = format; *p; ++p) {
      if (*p != u'%') {
        m_out += *p;
        continue;
      }
      m_spec = Conversion();
      // The nested calls run from the inside out: flags, width, precision, length. "%-8.3d" leaves
      // left = true, width 8, precision 3 and narrow "%-8.3", to which Integer adds the "d".
      const WCHAR* q = ParseLength(ParsePrecision(ParseWidth(ParseFlags(p + 1))));
      m_spec.type = *q;
      // The format ended inside a conversion: the unfinished part is dropped, and stopping here
      // keeps the loop from stepping past the terminator.
      if (!m_spec.type) break;
      // Leaves p on the type character, which the loop's ++p then passes.
      p = q;
      Format();
    }
  }

  // Copies the text into `buffer` of `count` characters; answers its length, or -1 when it is cut.
  int CopyTo(WCHAR* buffer, size_t count) const {
    // Needs count of at least 1, or count - 1 would wrap; kiv_vsnwprintf checks this first. With
    // count 4, "abc" answers 3, while "abcd" is cut to "abc" and answers -1.
    size_t n = m_out.size();
    bool cut = n > count - 1;
    if (cut) n = count - 1;
    std::memcpy(buffer, m_out.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
    return cut ? -1 : static_cast<int>(n);
  }

 private:
  const WCHAR* ParseFlags(const WCHAR* q) {
    // A leading 0 is taken as a flag here, so the width parser never sees it as its first digit.
    while (*q == u'-' || *q == u'+' || *q == u' ' || *q == u'#' || *q == u'0') {
      if (*q == u'-') m_spec.left = true;
      m_spec.narrow += static_cast<char>(*q++);
    }
    return q;
  }

  const WCHAR* ParseWidth(const WCHAR* q) {
    if (*q == u'*') {
      m_spec.width = va_arg(m_args, int);
      // As in C, a negative "*" width means left alignment: -6 becomes width 6 with `left` set and
      // narrow "%-6".
      if (m_spec.width < 0) {
        m_spec.left = true;
        m_spec.width = -m_spec.width;
        m_spec.narrow += '-';
      }
      m_spec.narrow += std::to_string(m_spec.width);
      return q + 1;
    }
    // Replaces the -1 for "not given" before digits are added up.
    if (IsDigit(*q)) m_spec.width = 0;
    while (IsDigit(*q)) {
      m_spec.width = m_spec.width * 10 + (*q - u'0');
      m_spec.narrow += static_cast<char>(*q++);
    }
    return q;
  }

  const WCHAR* ParsePrecision(const WCHAR* q) {
    if (*q != u'.') return q;
    m_spec.narrow += '.';
    ++q;
    // A "." with no digits after it means precision 0.
    m_spec.precision = 0;
    if (*q == u'*') {
      m_spec.precision = va_arg(m_args, int);
      m_spec.narrow += std::to_string(m_spec.precision < 0 ? 0 : m_spec.precision);
      return q + 1;
    }
    while (IsDigit(*q)) {
      m_spec.precision = m_spec.precision * 10 + (*q - u'0');
      m_spec.narrow += static_cast<char>(*q++);
    }
    return q;
  }

  const WCHAR* ParseLength(const WCHAR* q) {
    if (*q == u'h') return m_spec.length = kShort, q + 1;
    // "ll" has to be tested before "l", or its second letter would be taken for the conversion
    // type.
    if (*q == u'l' && q[1] == u'l') return m_spec.length = kLongLong, q + 2;
    if (*q == u'l') return m_spec.length = kLong, q + 1;
    if (*q == u'z') return m_spec.length = kSize, q + 1;
    if (*q == u'j') return m_spec.length = kMax, q + 1;
    // I64 is the Microsoft spelling of ll.
    if (q[0] == u'I' && q[1] == u'6' && q[2] == u'4') return m_spec.length = kLongLong, q + 3;
    return q;
  }

  void Format() {
    switch (m_spec.type) {
      case u'%': m_out += u'%'; break;
      case u's':
      case u'S': String(); break;
      case u'c': Char(); break;
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o': Integer(); break;
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A': Float(); break;
      case u'p': Pointer(); break;
      default:
        // Unknown conversion: written as it stands.
        m_out += u'%';
        m_out += m_spec.type;
        break;
    }
  }

  // %s is wide and %S narrow; h swaps the two, and %lS is wide as well.
  void String() {
    bool wide = (m_spec.type == u's') != (m_spec.length == kShort);
    if (m_spec.type == u'S' && m_spec.length == kLong) wide = true;
    std::u16string text;
    if (wide) {
      const WCHAR* s = va_arg(m_args, const WCHAR*);
      if (!s) s = u"(null)";
      // The length is measured before it is clipped, so the argument must be terminated even when
      // a precision is given. "%.3s" of "abcdef" gives "abc".
      text.assign(s, Clipped(kiv_wcslen(s)));
    } else {
      const char* s = va_arg(m_args, const char*);
      if (!s) s = "(null)";
      // For narrow text the precision counts bytes before the conversion, while the width below
      // counts UTF-16 units after it.
      AppendNarrow(text, s, Clipped(std::strlen(s)));
    }
    size_t have = text.size();
    Pad(m_out, have, m_spec.width, m_spec.left, std::move(text));
  }

  void Char() {
    // Variadic arguments narrower than int arrive promoted to int, so int is the type to take.
    WCHAR c = static_cast<WCHAR>(va_arg(m_args, int));
    Pad(m_out, 1, m_spec.width, m_spec.left, std::u16string(1, c));
  }

  size_t Clipped(size_t n) const {
    return m_spec.precision >= 0 && static_cast<size_t>(m_spec.precision) < n ? static_cast<size_t>(m_spec.precision) : n;
  }

  void Integer() {
    if (m_spec.length == kLongLong || m_spec.length == kMax) return Integer<long long, unsigned long long>("ll");
    // size_t is not unsigned long everywhere: long has 32 bits on Windows.
    if (m_spec.length == kSize) return Integer<std::ptrdiff_t, size_t>("z");
    if (m_spec.length == kLong) return Integer<long, unsigned long>("l");
    // A short also arrives as an int; the "h" kept in the narrow format makes snprintf reduce it,
    // so "%hd" of 70000 prints 4464.
    Integer<int, unsigned int>(m_spec.length == kShort ? "h" : "");
  }

  template <typename Signed, typename Unsigned>
  void Integer(const char* length) {
    m_spec.narrow += length;
    m_spec.narrow += static_cast<char>(m_spec.type);
    // Only the chosen branch below is evaluated, so exactly one argument is taken, with the
    // signedness the conversion asks for.
    const bool isSigned = m_spec.type == u'd' || m_spec.type == u'i';
    Printed(isSigned ? std::snprintf(m_narrow, sizeof m_narrow, m_spec.narrow.c_str(), va_arg(m_args, Signed))
                     : std::snprintf(m_narrow, sizeof m_narrow, m_spec.narrow.c_str(), va_arg(m_args, Unsigned)));
  }

  void Float() {
    m_spec.narrow += static_cast<char>(m_spec.type);
    // Flags, width and precision are already in the narrow format, so snprintf does the padding
    // and Pad is not needed.
    Printed(std::snprintf(m_narrow, sizeof m_narrow, m_spec.narrow.c_str(), va_arg(m_args, double)));
  }

  void Pointer() {
    // Uses a fixed "%p", so flags and width from the format have no effect on pointers.
    int n = std::snprintf(m_narrow, sizeof m_narrow, "%p", va_arg(m_args, void*));
    if (n > 0) AppendNarrow(m_out, m_narrow, static_cast<size_t>(n));
  }

  // Appends what the narrow printf wrote into m_narrow (`n` as it answered), as far as it fits.
  void Printed(int n) {
    // snprintf answers the length the full text would need, not what it wrote: "%600d" answers
    // 600, but only 511 characters are in the buffer. A negative answer adds nothing.
    if (n > 0) AppendNarrow(m_out, m_narrow, std::min<size_t>(static_cast<size_t>(n), sizeof m_narrow - 1));
  }

  std::u16string m_out;
  va_list m_args;
  Conversion m_spec;
  char m_narrow[512];
};

}  // namespace

KIV_PLATFORM_API int kiv_vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  if (!buffer || count == 0) return -1;
  WideFormatter formatter(args);
  formatter.Run(format ? format : u"");
  return formatter.CopyTo(buffer, count);
}

KIV_PLATFORM_API int kiv_snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int n = kiv_vsnwprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

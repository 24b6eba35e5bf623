// Values of shader uniforms written as text: the defaults a shader file gives in comments and the
// values a catalogue's "Uniform" elements give. Read the same in every locale (never through
// strtod or a stream, which follow the host's decimal mark). Header only: the GPU component and
// the library both read values this way.
#pragma once

#include <charconv>
#include <climits>
#include <string_view>
#include <vector>

namespace kiv {

namespace uniform_text {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool IsWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The text without spaces around it and without a trailing ";".
inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsSpace(s.back()) || s.back() == ';')) s.remove_suffix(1);
  return s;
}

// One component: "true", "false", an integer ("-3", "0x1F") or a decimal number ("0.5", "-.25",
// "1e-3", "2.0f"). `integer` tells which of the two number forms it was (bools count as integers).
inline bool ParseComponent(std::string_view text, double* value, bool* integer) {
  std::string_view t = Trim(text);
  *integer = true;
  if (t == "true") return *value = 1.0, true;
  if (t == "false") return *value = 0.0, true;
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) negative = t.front() == '-', t.remove_prefix(1);
  if (t.empty() || t.front() == '+' || t.front() == '-') return false;
  const char* end = t.data() + t.size();
  const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  long long whole = 0;
  auto [wholeEnd, wholeError] = std::from_chars(t.data() + (hex ? 2 : 0), end, whole, hex ? 16 : 10);
  if (wholeError == std::errc() && wholeEnd == end) {
    if (whole > INT_MAX) return false;
    *value = negative ? -static_cast<double>(whole) : static_cast<double>(whole);
    return true;
  }
  if (hex) return false;
  *integer = false;
  if (end[-1] == 'f' || end[-1] == 'F') --end;  // GLSL ES 3.00's float suffix
  double number = 0;
  auto [numberEnd, numberError] = std::from_chars(t.data(), end, number, std::chars_format::general);
  if (numberError != std::errc() || numberEnd != end) return false;
  *value = negative ? -number : number;
  return true;
}

}  // namespace uniform_text

// "0.5", "30", "vec2(0.0, 1.0)", "ivec2(20)", "bvec2(true, false)", "true": the components of
// one value (1 or more; the caller matches them to its uniform), and whether every component was
// written as an integer or a bool. A constructor's arguments stay on one line. False for any
// other text.
inline bool ParseUniformValue(std::string_view text, std::vector<double>* values, bool* integer) {
  using namespace uniform_text;
  values->clear();
  *integer = true;
  std::string_view inner = Trim(text);
  // A constructor call that makes up the whole text: a name, "(", the arguments, ")".
  size_t name = 0;
  while (name < inner.size() && IsWord(inner[name])) ++name;
  size_t open = name;
  while (open < inner.size() && IsSpace(inner[open])) ++open;
  if (name > 0 && !(inner[0] >= '0' && inner[0] <= '9') && open < inner.size() && inner[open] == '(') {
    if (inner.back() != ')') return false;
    inner = inner.substr(open + 1, inner.size() - open - 2);
    if (inner.find_first_of("\r\n") != std::string_view::npos) return false;
  }
  for (;;) {
    const size_t comma = inner.find(',');
    double v = 0;
    bool whole = true;
    if (!ParseComponent(inner.substr(0, comma), &v, &whole)) return false;
    values->push_back(v);
    *integer = *integer && whole;
    if (comma == std::string_view::npos) return true;
    inner.remove_prefix(comma + 1);
  }
}

}  // namespace kiv

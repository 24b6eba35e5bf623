#include "gl_source.h"

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>

namespace kiv::gl {

namespace {

// The text is read with plain forward loops, never with std::regex: libstdc++'s matcher recurses
// once per character, so one long line or comment overflowed the stack. Spaces and word characters
// are those of a regex's \s and \w in the "C" locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

size_t SkipSpaces(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

size_t SkipWord(std::string_view s, size_t i) {
  while (i < s.size() && IsWord(s[i])) ++i;
  return i;
}

bool StartsWith(std::string_view s, size_t i, std::string_view part) {
  if (i > s.size() || s.size() - i < part.size()) return false;
  return part.empty() || (s[i] == part[0] && s.compare(i, part.size(), part) == 0);
}

// `word` at `i` as a whole word: no word character just before or after it.
bool WordAt(std::string_view s, size_t i, std::string_view word) {
  return StartsWith(s, i, word) && (i == 0 || !IsWord(s[i - 1])) &&
         (i + word.size() == s.size() || !IsWord(s[i + word.size()]));
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n;");
  return b == std::string::npos || b < a ? std::string() : s.substr(a, b - a + 1);
}

bool ParseNumber(const std::string& text, float* value) {
  std::string t = Trim(text);
  if (t == "true") return *value = 1.0f, true;
  if (t == "false") return *value = 0.0f, true;
  if (t.empty()) return false;
  char* end = nullptr;
  *value = std::strtof(t.c_str(), &end);
  return end && *end == '\0';
}

// The arguments of a constructor call that makes up the whole text, "vec3(1.0, 2.0, 3.0)" ->
// "1.0, 2.0, 3.0": a name, "(", and a ")" followed by nothing but spaces; the arguments stay on
// one line.
bool ConstructorArguments(std::string_view text, std::string_view* inner) {
  size_t i = SkipSpaces(text, 0);
  const size_t name = i;
  i = SkipWord(text, i);
  if (i == name) return false;
  i = SkipSpaces(text, i);
  if (i == text.size() || text[i] != '(') return false;
  const size_t open = i + 1;
  size_t close = text.size();
  while (close > open && IsSpace(text[close - 1])) --close;
  if (close == open || text[close - 1] != ')') return false;
  *inner = text.substr(open, close - 1 - open);
  return inner->find_first_of("\r\n") == std::string_view::npos;
}

// "0.5", "vec2(0.0, 1.0)", "ivec2(20)", "true" -> the component values, widened to `count`.
bool ParseDefault(const std::string& text, int count, std::vector<float>* values) {
  std::string_view arguments;
  std::string inner = ConstructorArguments(text, &arguments) ? std::string(arguments) : text;
  std::stringstream parts(inner);
  std::string part;
  values->clear();
  while (std::getline(parts, part, ',')) {
    float v = 0;
    if (!ParseNumber(part, &v)) return false;
    values->push_back(v);
  }
  if (values->size() == 1 && count > 1) values->assign(static_cast<size_t>(count), values->front());
  return static_cast<int>(values->size()) == count;
}

struct Declaration {
  std::string_view type, name;
  std::optional<std::string_view> value;  // from "/* = ... */" before the ";", else "// = ..." after it
};

// The rest of a declaration line from its type on: "type name", an optional "/* = value */",
// ";" and an optional "// = value" (up to a carriage return).
bool ReadDeclarationFrom(std::string_view line, size_t i, Declaration* d) {
  size_t end = SkipWord(line, i);
  if (end == i || end == line.size() || !IsSpace(line[end])) return false;
  d->type = line.substr(i, end - i);
  i = SkipSpaces(line, end);
  end = SkipWord(line, i);
  if (end == i) return false;
  d->name = line.substr(i, end - i);
  i = SkipSpaces(line, end);
  d->value.reset();
  if (StartsWith(line, i, "/*")) {
    size_t at = SkipSpaces(line, i + 2);
    if (!StartsWith(line, at, "=")) return false;
    at = SkipSpaces(line, at + 1);
    const size_t star = line.find('*', at);
    if (star == std::string_view::npos || !StartsWith(line, star, "*/")) return false;
    d->value = line.substr(at, star - at);
    i = SkipSpaces(line, star + 2);
  }
  if (!StartsWith(line, i, ";")) return false;
  if (d->value) return true;
  i = SkipSpaces(line, i + 1);
  if (!StartsWith(line, i, "//")) return true;
  i = SkipSpaces(line, i + 2);
  if (!StartsWith(line, i, "=")) return true;
  i = SkipSpaces(line, i + 1);
  d->value = line.substr(i, line.find('\r', i) - i);
  return true;
}

// A line that starts (after spaces) with "uniform", an optional precision and the rest above. A
// precision word is taken as the type only when the line reads no other way ("uniform highp x;").
bool ReadDeclaration(std::string_view line, Declaration* d) {
  size_t i = SkipSpaces(line, 0);
  if (!StartsWith(line, i, "uniform")) return false;
  const size_t type = SkipSpaces(line, i + 7);
  if (type == i + 7) return false;
  for (std::string_view precision : {"lowp", "mediump", "highp"}) {
    const size_t after = type + precision.size();
    if (StartsWith(line, type, precision) && after < line.size() && IsSpace(line[after]))
      return ReadDeclarationFrom(line, SkipSpaces(line, after), d) || ReadDeclarationFrom(line, type, d);
  }
  return ReadDeclarationFrom(line, type, d);
}

void ReadDefaults(const std::string& text, FragmentSource* out) {
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    Declaration declaration;
    if (!ReadDeclaration(line, &declaration)) continue;
    std::string value = Trim(std::string(declaration.value.value_or(std::string_view())));
    if (value.empty()) continue;
    UniformDefault d{std::string(declaration.type), std::string(declaration.name), {}};
    const int count = ComponentCount(d.type);
    if (count == 0 || !ParseDefault(value, count, &d.values)) {
      out->problems.push_back("default of uniform " + d.type + " " + d.name + " not understood: " + value);
      continue;
    }
    out->defaults.push_back(std::move(d));
  }
}

// The comment-free text starts with "#version" ("#" and "version" may stand apart).
bool HasVersionLine(std::string_view code) {
  size_t i = SkipSpaces(code, 0);
  return StartsWith(code, i, "#") && WordAt(code, SkipSpaces(code, i + 1), "version");
}

// "void main (" with any spaces, "void" a word of its own.
bool HasMainFunction(std::string_view code) {
  for (size_t i = code.find("void"); i != std::string_view::npos; i = code.find("void", i + 1)) {
    if (!WordAt(code, i, "void") || i + 4 == code.size() || !IsSpace(code[i + 4])) continue;
    const size_t name = SkipSpaces(code, i + 4);
    if (StartsWith(code, name, "main") && StartsWith(code, SkipSpaces(code, name + 4), "(")) return true;
  }
  return false;
}

// `name` as a word in a statement that has the word "uniform" before it (after the last ";").
bool DeclaresUniform(std::string_view code, std::string_view name) {
  bool inUniform = false;
  for (size_t i = 0; i < code.size(); ++i) {
    if (code[i] == ';')
      inUniform = false;
    else if (WordAt(code, i, "uniform"))
      inUniform = true;
    else if (inUniform && WordAt(code, i, name))
      return true;
  }
  return false;
}

const char kOwnPrologue[] =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "#line 1\n";

}  // namespace

std::string StripComments(const std::string& text) {
  std::string out = text;
  size_t i = 0;
  while (i < out.size()) {
    if (out.compare(i, 2, "//") == 0) {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out.compare(i, 2, "/*") == 0) {
      size_t end = out.find("*/", i + 2);
      size_t stop = end == std::string::npos ? out.size() : end + 2;
      for (; i < stop; ++i)
        if (out[i] != '\n') out[i] = ' ';
    } else {
      ++i;
    }
  }
  return out;
}

int ComponentCount(const std::string& type) {
  if (type == "float" || type == "int" || type == "bool") return 1;
  std::string_view t(type);
  if (t.starts_with('i') || t.starts_with('b')) t.remove_prefix(1);
  if (t.size() == 4 && t.starts_with("vec") && t[3] >= '2' && t[3] <= '4') return t[3] - '0';
  return 0;
}

FragmentSource PrepareFragmentSource(const std::string& fileText) {
  FragmentSource out;
  const std::string code = StripComments(fileText);
  ReadDefaults(fileText, &out);
  const bool hasVersion = HasVersionLine(code);
  if (HasMainFunction(code)) {
    out.text = hasVersion ? fileText : kOwnPrologue + fileText;
    return out;
  }

  out.wrapped = true;
  std::string body = fileText;
  if (hasVersion) {  // the wrapper supplies its own version line; keep the line count
    size_t at = code.find('#');
    size_t end = body.find('\n', at);
    body.replace(at, (end == std::string::npos ? body.size() : end) - at, "");
  }
  out.text =
      "#version 300 es\n"
      "precision highp float;\n"
      "precision highp int;\n"
      "in vec2 texCoord;\n"
      "out vec4 kivFragColor;\n"
      "uniform sampler2D input0;\n"
      "uniform sampler2D input1;\n";
  if (!DeclaresUniform(code, "progress")) out.text += "uniform float progress;\n";
  if (!DeclaresUniform(code, "ratio")) out.text += "uniform float ratio;\n";
  out.text +=
      "#define texture2D texture\n"
      "vec4 getFromColor(vec2 uv) { return texture(input0, uv); }\n"
      "vec4 getToColor(vec2 uv) { return texture(input1, uv); }\n"
      "#line 1\n";
  out.text += body;
  out.text += "\nvoid main() { kivFragColor = transition(texCoord); }\n";
  return out;
}

}  // namespace kiv::gl

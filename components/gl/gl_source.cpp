#include "gl_source.h"

#include <cstdlib>
#include <regex>
#include <sstream>

namespace kiv::gl {

namespace {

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

// "0.5", "vec2(0.0, 1.0)", "ivec2(20)", "true" -> the component values, widened to `count`.
bool ParseDefault(const std::string& text, int count, std::vector<float>* values) {
  static const std::regex constructor(R"(^\s*\w+\s*\((.*)\)\s*$)");
  std::smatch m;
  std::string inner = std::regex_match(text, m, constructor) ? m[1].str() : text;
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

void ReadDefaults(const std::string& text, FragmentSource* out) {
  static const std::regex declaration(
      R"(^\s*uniform\s+(?:(?:lowp|mediump|highp)\s+)?(\w+)\s+(\w+)\s*(?:/\*\s*=\s*([^*]*)\*/)?\s*;(?:\s*//\s*=\s*(.*))?)");
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, declaration)) continue;
    std::string value = m[3].matched ? m[3].str() : m[4].matched ? m[4].str() : std::string();
    value = Trim(value);
    if (value.empty()) continue;
    UniformDefault d{m[1].str(), m[2].str(), {}};
    const int count = ComponentCount(d.type);
    if (count == 0 || !ParseDefault(value, count, &d.values)) {
      out->problems.push_back("default of uniform " + d.type + " " + d.name + " not understood: " + value);
      continue;
    }
    out->defaults.push_back(std::move(d));
  }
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
  static const std::regex scalar(R"(^(float|int|bool)$)");
  static const std::regex vector(R"(^[ib]?vec([234])$)");
  std::smatch m;
  if (std::regex_match(type, scalar)) return 1;
  if (std::regex_match(type, m, vector)) return m[1].str()[0] - '0';
  return 0;
}

FragmentSource PrepareFragmentSource(const std::string& fileText) {
  static const std::regex mainFunction(R"(\bvoid\s+main\s*\()");
  static const std::regex versionLine(R"(^\s*#\s*version\b)");
  FragmentSource out;
  const std::string code = StripComments(fileText);
  ReadDefaults(fileText, &out);
  const bool hasVersion = std::regex_search(code, versionLine);
  if (std::regex_search(code, mainFunction)) {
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
  auto declares = [&](const char* name) {
    return std::regex_search(code, std::regex(std::string(R"(\buniform\b[^;]*\b)") + name + R"(\b)"));
  };
  out.text =
      "#version 300 es\n"
      "precision highp float;\n"
      "precision highp int;\n"
      "in vec2 texCoord;\n"
      "out vec4 kivFragColor;\n"
      "uniform sampler2D input0;\n"
      "uniform sampler2D input1;\n";
  if (!declares("progress")) out.text += "uniform float progress;\n";
  if (!declares("ratio")) out.text += "uniform float ratio;\n";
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

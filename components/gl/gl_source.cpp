#include "gl_source.h"

#include "UniformValue.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_set>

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

// "0.5", "vec2(0.0, 1.0)", "ivec2(20)", "true" -> the component values, widened to `count`; read
// as a catalogue's uniform values are, in any locale.
bool ParseDefault(const std::string& text, int count, std::vector<float>* values) {
  std::vector<double> parsed;
  bool integer = false;
  if (!ParseUniformValue(text, &parsed, &integer)) return false;
  values->assign(parsed.begin(), parsed.end());
  if (values->size() == 1 && count > 1) values->assign(static_cast<size_t>(count), values->front());
  return static_cast<int>(values->size()) == count;
}

// One token of a shader file. The file is cut into tokens once, front to back; every later pass
// walks the tokens, so the work stays linear in the file's length.
enum class Kind { Space, LineComment, BlockComment, Word, Number, Punct };

struct Token {
  Kind kind;
  size_t begin, end;
  size_t line;     // 1-based line of the token's first character
  bool directive;  // part of a preprocessor line
};

bool Significant(const Token& t) {
  return t.kind == Kind::Word || t.kind == Kind::Number || t.kind == Kind::Punct;
}

std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> tokens;
  size_t line = 1;
  bool directive = false, lineStart = true;
  size_t i = 0;
  while (i < s.size()) {
    const size_t begin = i;
    const size_t startLine = line;
    Kind kind;
    const char c = s[i];
    if (StartsWith(s, i, "//")) {
      kind = Kind::LineComment;
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (StartsWith(s, i, "/*")) {
      kind = Kind::BlockComment;
      const size_t close = s.find("*/", i + 2);
      const size_t stop = close == std::string_view::npos ? s.size() : close + 2;
      for (; i < stop; ++i)
        if (s[i] == '\n') ++line;
    } else if (IsSpace(c)) {
      kind = Kind::Space;
      for (; i < s.size() && IsSpace(s[i]); ++i) {
        if (s[i] != '\n') continue;
        ++line;
        // A directive ends at a line break without a backslash before it.
        if (directive && !(i > 0 && (s[i - 1] == '\\' || (s[i - 1] == '\r' && i > 1 && s[i - 2] == '\\'))))
          directive = false;
        lineStart = true;
      }
    } else if (IsWord(c) && !(c >= '0' && c <= '9')) {
      kind = Kind::Word;
      i = SkipWord(s, i);
    } else if ((c >= '0' && c <= '9') || (c == '.' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9')) {
      kind = Kind::Number;
      for (++i; i < s.size(); ++i) {
        const char d = s[i];
        const bool sign = (d == '+' || d == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E');
        if (!IsWord(d) && d != '.' && !sign) break;
      }
    } else {
      kind = Kind::Punct;
      ++i;
      if (c == '#' && lineStart) directive = true;
    }
    if (kind != Kind::Space && kind != Kind::LineComment && kind != Kind::BlockComment) lineStart = false;
    tokens.push_back(Token{kind, begin, i, startLine, directive});
  }
  return tokens;
}

// A token list over the file's text, with the small look-arounds the passes need.
struct Tokens {
  std::string_view text;
  std::vector<Token> list;

  std::string_view Text(size_t k) const { return text.substr(list[k].begin, list[k].end - list[k].begin); }
  bool Is(size_t k, std::string_view what) const { return k < list.size() && Text(k) == what; }
  bool IsWordAt(size_t k) const { return k < list.size() && list[k].kind == Kind::Word; }
  // The next (previous) significant token after (before) k, or list.size() when there is none.
  size_t Next(size_t k) const {
    for (++k; k < list.size(); ++k)
      if (Significant(list[k])) return k;
    return list.size();
  }
  size_t Previous(size_t k) const {
    while (k-- > 0)
      if (Significant(list[k])) return k;
    return list.size();
  }
};

// The value of a default comment: what follows its "=", up to the first ";" or a further comment
// ("// = 0.4 ; // note", "// = 50 // note"); nullopt when the comment is no default.
std::optional<std::string> CommentValue(std::string_view comment) {
  std::string_view inner = comment.substr(2);
  if (comment.starts_with("/*") && inner.ends_with("*/")) inner.remove_suffix(2);
  const size_t at = SkipSpaces(inner, 0);
  if (!StartsWith(inner, at, "=")) return std::nullopt;
  inner = inner.substr(at + 1);
  size_t stop = inner.size();
  for (std::string_view end : {";", "//", "/*"}) stop = std::min(stop, inner.find(end));
  return Trim(std::string(inner.substr(0, stop)));
}

bool StartsStatement(const Tokens& t, size_t k) {
  const size_t before = t.Previous(k);
  return before == t.list.size() || t.list[before].directive || t.Is(before, ";") || t.Is(before, "{") ||
         t.Is(before, "}");
}

bool IsPrecisionWord(std::string_view w) { return w == "lowp" || w == "mediump" || w == "highp"; }

struct UniformDeclarator {
  std::string name;
  bool array = false;
  std::optional<std::string> value;  // from a "/* = ... */" right after the name
};

// Reads "uniform [precision] type name [/* = v */] [, name ...] ;" from the token `uniform` at k;
// answers the token of its ";", or the list's end when the statement reads otherwise.
size_t ReadUniform(const Tokens& t, size_t k, std::string* type, std::vector<UniformDeclarator>* names) {
  const size_t none = t.list.size();
  size_t j = t.Next(k);
  if (!t.IsWordAt(j)) return none;
  // A precision word is taken as the type only when the statement reads no other way.
  if (IsPrecisionWord(t.Text(j)) && t.IsWordAt(t.Next(j)) && t.IsWordAt(t.Next(t.Next(j)))) j = t.Next(j);
  *type = std::string(t.Text(j));
  names->clear();
  for (j = t.Next(j);;) {
    if (!t.IsWordAt(j)) return none;
    UniformDeclarator d{std::string(t.Text(j)), false, std::nullopt};
    size_t after = j + 1;
    j = t.Next(j);
    if (t.Is(j, "[")) {
      d.array = true;
      while (j < t.list.size() && !t.Is(j, "]") && !t.Is(j, ";")) j = t.Next(j);
      if (!t.Is(j, "]")) return none;
      after = j + 1;
      j = t.Next(j);
    }
    for (size_t c = after; c < j && c < t.list.size(); ++c)
      if (t.list[c].kind == Kind::BlockComment && !d.value) d.value = CommentValue(t.Text(c));
    names->push_back(std::move(d));
    if (t.Is(j, ";")) return j;
    if (!t.Is(j, ",")) return none;
    j = t.Next(j);
  }
}

// A "// = value" on the same line right after the ";" at k.
std::optional<std::string> TrailingValue(const Tokens& t, size_t k) {
  for (size_t c = k + 1; c < t.list.size(); ++c) {
    const Token& token = t.list[c];
    if (token.kind == Kind::Space && t.Text(c).find('\n') == std::string_view::npos) continue;
    if (token.kind == Kind::LineComment) return CommentValue(t.Text(c));
    break;
  }
  return std::nullopt;
}

// `renamed` gives the name the compiled text uses for a name of the file.
using Renaming = std::map<std::string, std::string, std::less<>>;

void ReadDefaults(const Tokens& t, const Renaming& renamed, FragmentSource* out) {
  std::string type;
  std::vector<UniformDeclarator> names;
  for (size_t k = 0; k < t.list.size(); ++k) {
    if (t.list[k].kind != Kind::Word || t.list[k].directive || t.Text(k) != "uniform" || !StartsStatement(t, k))
      continue;
    const size_t semicolon = ReadUniform(t, k, &type, &names);
    if (semicolon == t.list.size()) continue;
    const std::optional<std::string> trailing = TrailingValue(t, semicolon);
    for (UniformDeclarator& d : names) {
      const std::string value = d.value.value_or(trailing.value_or(std::string()));
      if (value.empty()) continue;  // no default, or an empty one ("/* = */")
      UniformDefault u{type, d.name, {}};
      if (auto r = renamed.find(d.name); r != renamed.end()) u.name = r->second;
      const int count = d.array ? 0 : ComponentCount(type);
      if (count == 0 || !ParseDefault(value, count, &u.values)) {
        out->problems.push_back("default of uniform " + type + " " + d.name + " not understood: " + value);
        continue;
      }
      out->defaults.push_back(std::move(u));
    }
    k = semicolon;
  }
}

// Reserved words and keywords of GLSL ES 3.00 that sources written for GLSL ES 1.00 use as names
// ("sample", "input", "output", "filter", ...) and that a wrapped file has no other use for. Type
// names new in ES 3.00 (uint, mat2x3, ...) are not in the list, so a file written for ES 3.00
// keeps them.
constexpr std::string_view kReservedInES3[] = {
    "active", "asm", "atomic_uint", "cast", "centroid", "class", "coherent", "common", "dvec2", "dvec3", "dvec4",
    "enum", "extern", "external", "filter", "fixed", "flat", "fvec2", "fvec3", "fvec4", "goto", "half", "hvec2",
    "hvec3", "hvec4", "iimage1D", "iimage1DArray", "iimage2D", "iimage2DArray", "iimage3D", "iimageBuffer",
    "iimageCube", "image1D", "image1DArray", "image2D", "image2DArray", "image3D", "imageBuffer", "imageCube",
    "inline", "input", "interface", "layout", "long", "namespace", "noinline", "noperspective", "output",
    "partition", "patch", "public", "readonly", "resource", "restrict", "sample", "short", "sizeof", "smooth",
    "static", "subroutine", "superp", "template", "this", "typedef", "uimage1D", "uimage1DArray", "uimage2D",
    "uimage2DArray", "uimage3D", "uimageBuffer", "uimageCube", "union", "unsigned", "using", "volatile",
    "writeonly"};

// Built-in functions of GLSL ES 3.00 that ES 1.00 does not have: a file that defines one of these
// names itself (a function, a variable, a parameter) keeps its own under another name, since ES 3.00
// forbids redefining a built-in; a file that only calls them means the built-in.
constexpr std::string_view kBuiltinsOfES3[] = {
    "acosh", "asinh", "atanh", "cosh", "determinant", "dFdx", "dFdy", "floatBitsToInt", "floatBitsToUint",
    "fwidth", "intBitsToFloat", "inverse", "isinf", "isnan", "modf", "outerProduct", "packHalf2x16",
    "packSnorm2x16", "packUnorm2x16", "round", "roundEven", "sinh", "tanh", "texelFetch", "texelFetchOffset",
    "texture", "textureGrad", "textureGradOffset", "textureLod", "textureLodOffset", "textureOffset",
    "textureProj", "textureProjGrad", "textureProjGradOffset", "textureProjLod", "textureProjLodOffset",
    "textureProjOffset", "textureSize", "transpose", "trunc", "uintBitsToFloat", "unpackHalf2x16",
    "unpackSnorm2x16", "unpackUnorm2x16"};

template <size_t N>
bool OneOf(const std::string_view (&words)[N], std::string_view w) {
  for (std::string_view x : words)
    if (x == w) return true;
  return false;
}

// The word at k is declared here: a type or another word stands before it ("vec4 texture(",
// "float sample =", "(sampler2D input)"), or it is the name of a "#define".
bool Declares(const Tokens& t, size_t k) {
  const size_t before = t.Previous(k);
  if (before == t.list.size() || !t.IsWordAt(before)) return false;
  if (t.list[k].directive) return t.list[before].directive && t.Text(before) == "define";
  const std::string_view w = t.Text(before);
  return !t.list[before].directive && w != "return" && w != "else" && w != "case" && w != "do";
}

// Names of the file that GLSL ES 3.00 does not let it use, and the names they get: reserved
// words, built-ins the file defines itself, and gl_FragColor (our output variable).
Renaming Renames(const Tokens& t) {
  Renaming renamed;
  std::unordered_set<std::string_view> words;
  for (size_t k = 0; k < t.list.size(); ++k) {
    if (t.list[k].kind != Kind::Word) continue;
    const std::string_view w = t.Text(k);
    words.insert(w);
    if (w == "gl_FragColor")
      renamed.emplace(w, "kivFragColor");
    else if (OneOf(kReservedInES3, w) || (OneOf(kBuiltinsOfES3, w) && Declares(t, k)))
      renamed.emplace(w, std::string());
  }
  for (auto& [from, to] : renamed) {
    if (!to.empty()) continue;
    to = "kiv_" + from;
    for (int n = 2; words.count(to); ++n) to = "kiv" + std::to_string(n) + "_" + from;
  }
  return renamed;
}

// `precision <qualifier> float|int;` outside functions: the wrapper's high precision holds (a file
// for GLSL ES 1.00 needs such a line, since that language has no default float precision).
void MarkPrecisionStatements(const Tokens& t, std::vector<char>* blank) {
  for (size_t k = 0; k < t.list.size(); ++k) {
    if (t.list[k].directive || !t.Is(k, "precision")) continue;
    const size_t q = t.Next(k), type = t.Next(q), semicolon = t.Next(type);
    if (!(t.IsWordAt(q) && IsPrecisionWord(t.Text(q))) || !(t.Is(type, "float") || t.Is(type, "int")) ||
        !t.Is(semicolon, ";"))
      continue;
    for (size_t c = k; c <= semicolon; ++c) (*blank)[c] = 1;
    k = semicolon;
  }
}

// Extensions of GLSL ES 1.00 that are part of ES 3.00: their directives go, their functions are
// the core ones (the wrapper names them).
constexpr std::string_view kExtensionsInES3[] = {"GL_OES_standard_derivatives", "GL_EXT_shader_texture_lod",
                                                 "GL_EXT_draw_buffers", "GL_OES_element_index_uint"};

// `#extension` lines: GLSL ES 3.00 takes them only before the first declaration, which the
// wrapper's come before, so they are taken out of the file's text; the answer holds the ones to
// put at the top of the wrapper (those that are not core in ES 3.00), one a line.
std::string TakeExtensionDirectives(const Tokens& t, std::vector<char>* blank) {
  std::string kept;
  for (size_t k = 0; k < t.list.size(); ++k) {
    if (!t.list[k].directive || !t.Is(k, "#")) continue;
    const size_t word = t.Next(k);
    if (!t.Is(word, "extension") || !t.list[word].directive) continue;
    size_t end = k;
    auto endsLine = [&](size_t c) {
      return t.list[c].kind == Kind::Space && t.Text(c).find('\n') != std::string_view::npos;
    };
    while (end < t.list.size() && t.list[end].directive && !endsLine(end)) ++end;
    const size_t name = t.Next(word);
    const bool core = name < end && OneOf(kExtensionsInES3, t.Text(name));
    std::string line;
    for (size_t c = k; c < end; ++c) {
      (*blank)[c] = 1;
      if (core) continue;
      line += Significant(t.list[c]) ? t.Text(c) : std::string_view(" ");
    }
    if (!core) kept += line + "\n";
    k = end;
  }
  return kept;
}

struct Initialiser {
  std::string name;
  size_t first, last;  // tokens of the value
  size_t line;
};

bool IsQualifierOfNoMove(std::string_view w) {
  return w == "const" || w == "uniform" || w == "in" || w == "out" || w == "inout" || w == "attribute" ||
         w == "varying" || w == "precision" || w == "struct" || w == "invariant" || w == "layout";
}

// A declaration at file scope, tokens [first, semicolon): its initialisers, each blanked in the
// text and recorded to run at the start of `main`.
void TakeInitialisers(const Tokens& t, size_t first, size_t semicolon, std::vector<char>* blank,
                      std::vector<Initialiser>* out) {
  if (!t.IsWordAt(first) || IsQualifierOfNoMove(t.Text(first))) return;
  for (size_t k = first; k < semicolon; ++k)
    if (t.list[k].directive) return;  // a declaration cut by preprocessor lines stays as it is
  std::vector<Initialiser> found;
  size_t declarator = first;  // first token of the current declarator's name
  int depth = 0;
  for (size_t k = first; k < semicolon; k = t.Next(k)) {
    const std::string_view w = t.Text(k);
    if (w == "(" || w == "[") ++depth;
    if (w == ")" || w == "]") --depth;
    if (depth != 0) continue;
    if (w == ",") declarator = t.Next(k);
    if (w != "=") continue;
    // The name: the word before "=", or before its "[...]".
    size_t name = t.Previous(k);
    if (t.Is(name, "]")) {
      int d = 0;
      for (; name > declarator && !(t.Is(name, "[") && d == 1); name = t.Previous(name)) {
        if (t.Is(name, "]")) ++d;
        if (t.Is(name, "[")) --d;
      }
      name = t.Previous(name);
    }
    if (!t.IsWordAt(name) || name == first) return;  // not "type name = ..."
    size_t end = t.Next(k), last = k;
    for (int d = 0; end < semicolon && !(d == 0 && t.Is(end, ",")); end = t.Next(end)) {
      if (t.Is(end, "(") || t.Is(end, "[")) ++d;
      if (t.Is(end, ")") || t.Is(end, "]")) --d;
      last = end;
    }
    if (last == k) return;
    found.push_back(Initialiser{std::string(t.Text(name)), t.Next(k), last, t.list[k].line});
    for (size_t c = k; c <= last; ++c) (*blank)[c] = 1;
    k = last;
  }
  out->insert(out->end(), found.begin(), found.end());
}

// Global variables with initialisers, outside preprocessor conditions (but for "#ifdef GL_ES",
// which holds): GLSL ES 3.00 wants a
// constant there, while sources for GLSL ES 1.00 (as WebGL takes them) also read uniforms, so the
// values are assigned at the start of `main` instead, in the order of the declarations.
std::vector<Initialiser> MoveGlobalInitialisers(const Tokens& t, std::vector<char>* blank) {
  std::vector<Initialiser> moved;
  // Open conditions, each true when it is "#ifdef GL_ES" (always so here) before any "#else".
  std::vector<bool> conditions;
  int others = 0;  // conditions that are not known to hold
  size_t statement = t.list.size();  // first token of the statement being read
  bool inStruct = false;
  for (size_t k = 0; k < t.list.size(); ++k) {
    const Token& token = t.list[k];
    if (!Significant(token)) continue;
    if (token.directive) {
      const size_t word = t.Next(k);
      if (t.Is(k, "#") && t.IsWordAt(word) && t.list[word].directive) {
        const std::string_view d = t.Text(word);
        if (d == "if" || d == "ifdef" || d == "ifndef") {
          const bool holds = d == "ifdef" && t.Is(t.Next(word), "GL_ES") && t.list[t.Next(word)].directive;
          conditions.push_back(holds);
          others += holds ? 0 : 1;
        } else if ((d == "else" || d == "elif") && !conditions.empty() && conditions.back()) {
          conditions.back() = false;
          ++others;
        } else if (d == "endif" && !conditions.empty()) {
          others -= conditions.back() ? 0 : 1;
          conditions.pop_back();
        }
      }
      continue;
    }
    if (statement == t.list.size()) statement = k, inStruct = false;
    const std::string_view w = t.Text(k);
    if (w == "struct") inStruct = true;
    if (w == "{") {
      // Skip to the matching brace: a function's body ends its statement, a struct's does not.
      int depth = 0;
      for (; k < t.list.size(); ++k) {
        if (t.list[k].directive || t.list[k].kind != Kind::Punct) continue;
        if (t.Is(k, "{")) ++depth;
        if (t.Is(k, "}") && --depth == 0) break;
      }
      if (!inStruct) statement = t.list.size();
      continue;
    }
    if (w == ";") {
      if (others == 0 && !inStruct) TakeInitialisers(t, statement, k, blank, &moved);
      statement = t.list.size();
    }
  }
  return moved;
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
  const bool hasVersion = HasVersionLine(code);
  Tokens tokens{fileText, Tokenize(fileText)};
  if (HasMainFunction(code)) {
    ReadDefaults(tokens, {}, &out);
    out.text = hasVersion ? fileText : kOwnPrologue + fileText;
    return out;
  }

  out.wrapped = true;
  const auto renamed = Renames(tokens);
  ReadDefaults(tokens, renamed, &out);
  for (const auto& [from, to] : renamed) out.renamed.emplace_back(from, to);
  std::vector<char> blank(tokens.list.size(), 0);
  if (hasVersion) {  // the wrapper supplies its own version line; the line count stays
    const size_t at = code.find('#'), end = code.find('\n', at);
    for (size_t k = 0; k < tokens.list.size(); ++k)
      if (tokens.list[k].begin >= at && tokens.list[k].begin < end) blank[k] = 1;
  }
  MarkPrecisionStatements(tokens, &blank);
  const std::string extensions = TakeExtensionDirectives(tokens, &blank);
  const std::vector<Initialiser> moved = MoveGlobalInitialisers(tokens, &blank);

  // The text of token k as compiled: renamed, or blanked to spaces with its line breaks kept.
  auto compiled = [&](size_t k, std::string* to) {
    const std::string_view text = tokens.Text(k);
    if (blank[k]) {
      for (char c : text) to->push_back(c == '\n' ? '\n' : ' ');
      return;
    }
    if (tokens.list[k].kind == Kind::Word)
      if (auto r = renamed.find(text); r != renamed.end()) return void(to->append(r->second));
    to->append(text);
  };

  out.text = "#version 300 es\n" + extensions;
  out.text +=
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
      "#define texture2DProj textureProj\n"
      "#define textureCube texture\n"
      "#define texture2DLodEXT textureLod\n"
      "#define texture2DProjLodEXT textureProjLod\n"
      "#define textureCubeLodEXT textureLod\n"
      "#define texture2DGradEXT textureGrad\n"
      "#define texture2DProjGradEXT textureProjGrad\n"
      "#define textureCubeGradEXT textureGrad\n"
      "vec4 getFromColor(vec2 uv) { return texture(input0, uv); }\n"
      "vec4 getToColor(vec2 uv) { return texture(input1, uv); }\n"
      "#line 1\n";
  out.text.reserve(out.text.size() + fileText.size() + 64);
  for (size_t k = 0; k < tokens.list.size(); ++k) compiled(k, &out.text);
  if (moved.empty()) {
    out.text += "\nvoid main() { kivFragColor = transition(texCoord); }\n";
    return out;
  }
  // The initialisers taken from global declarations, each under its own line number, so that a
  // compiler message about one names the line of the file.
  out.text += "\nvoid main() {\n";
  for (const Initialiser& i : moved) {
    out.text += "#line " + std::to_string(i.line) + "\n  ";
    auto r = renamed.find(i.name);
    out.text += r == renamed.end() ? i.name : r->second;
    out.text += " = ";
    for (size_t k = i.first; k <= i.last; ++k) {  // on one line, comments as spaces
      if (!Significant(tokens.list[k])) {
        out.text += ' ';
        continue;
      }
      blank[k] = 0;
      compiled(k, &out.text);
    }
    out.text += ";\n";
  }
  out.text += "  kivFragColor = transition(texCoord);\n}\n";
  return out;
}

}  // namespace kiv::gl

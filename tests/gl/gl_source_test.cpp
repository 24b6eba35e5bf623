// How a shader file becomes the compiled text: our own contract as it stands (or with a version
// line in front), the community convention wrapped, and the commented defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "UniformValue.h"
#include "common/Portable.h"
#include "gl_source.h"

using kiv::gl::PrepareFragmentSource;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Having a main of its own is what makes a file count as our contract, so neither source is
// wrapped. The version line decides the rest: without one a prefix is added, with one the text
// comes back byte for byte, even when a comment stands before it.
TEST(FragmentSource, OwnContractGetsAVersionOnlyWhenItHasNone) {
  const std::string bare = "out vec4 c;\nvoid main() { c = vec4(1.0); }\n";
  auto a = PrepareFragmentSource(bare);
  EXPECT_FALSE(a.wrapped);
  // rfind with position 0 can match nowhere but at the start, so this is a prefix test.
  EXPECT_EQ(a.text.rfind("#version 300 es\n", 0), 0u);
  EXPECT_TRUE(Has(a.text, "#line 1\n" + bare));

  const std::string versioned = "// comment first\n#version 300 es\nprecision mediump float;\nout vec4 c;\nvoid main(){}\n";
  auto b = PrepareFragmentSource(versioned);
  EXPECT_FALSE(b.wrapped);
  EXPECT_EQ(b.text, versioned);
}

// Without a main the file supplies just transition(), so the wrapper has to bring the inputs,
// progress, ratio and the two colour getters, and a main that writes transition's result to the
// output.
TEST(FragmentSource, CommunityFileIsWrapped) {
  // A `main` only in a comment does not count.
  const std::string file = "// void main() is supplied\nvec4 transition(vec2 uv) { return getToColor(uv); }\n";
  auto s = PrepareFragmentSource(file);
  EXPECT_TRUE(s.wrapped);
  for (const char* part : {"uniform sampler2D input0;", "uniform sampler2D input1;", "uniform float progress;",
                           "uniform float ratio;", "vec4 getFromColor(vec2 uv)", "vec4 getToColor(vec2 uv)",
                           "kivFragColor = transition(texCoord);"})
    EXPECT_TRUE(Has(s.text, part)) << part;

  // Its own declaration of progress is kept and not repeated; its version line gives way to ours.
  auto own = PrepareFragmentSource("#version 100\nuniform float progress;\nvec4 transition(vec2 uv) { return vec4(progress); }\n");
  // A version line does not make a file ours; the lack of a main still gets it wrapped.
  EXPECT_TRUE(own.wrapped);
  // The first and the last occurrence are at the same place, so the declaration is not repeated; a
  // second one beside the file's own would be a redeclaration.
  EXPECT_EQ(own.text.find("uniform float progress;"), own.text.rfind("uniform float progress;"));
  // A "#version" must come before everything else in GLSL, so the file's line cannot stay behind
  // the wrapper's.
  EXPECT_FALSE(Has(own.text, "#version 100"));
}

// Values arrive as floats whatever the uniform's type: true becomes 1, and a single number in a
// constructor fills each component, so ivec2(20) gives 20, 20. A ";" after the value, inside the
// comment, is not part of it.
TEST(FragmentSource, CommentedDefaults) {
  struct Case {
    const char* line;
    const char* name;
    std::vector<float> values;
  } cases[] = {
      {"uniform float amount; // = 0.5", "amount", {0.5f}},
      {"uniform int count; // = 10", "count", {10}},
      {"uniform bool on; // = true", "on", {1}},
      {"uniform vec2 dir; // = vec2(1.0, -0.5);", "dir", {1.0f, -0.5f}},
      {"uniform ivec2 grid/* = ivec2(20) */;", "grid", {20, 20}},
      {"  uniform highp vec4 shadow_colour; // = vec4(0.0, 0.0, 0.0, 0.6)", "shadow_colour", {0, 0, 0, 0.6f}},
      {"uniform vec3 c /* = vec3(0.1, 0.2, 0.3) */;", "c", {0.1f, 0.2f, 0.3f}},
  };
  for (const Case& c : cases) {
    auto s = PrepareFragmentSource(std::string(c.line) + "\nvec4 transition(vec2 uv) { return vec4(0.0); }\n");
    ASSERT_EQ(s.defaults.size(), 1u) << c.line;
    EXPECT_EQ(s.defaults[0].name, c.name);
    EXPECT_EQ(s.defaults[0].values, c.values) << c.line;
    EXPECT_TRUE(s.problems.empty());
  }
  // No default, or one that cannot be read: none given; the unreadable one is reported.
  auto s = PrepareFragmentSource(
      "uniform float plain;\nuniform vec2 odd; // = vec2(1.0, 2.0, 3.0)\nuniform mat2 m; // = mat2(1.0)\n"
      "uniform float word; // = half\n");
  EXPECT_TRUE(s.defaults.empty());
  // The three are vec2 with three components, the type mat2, and the word "half". The uniform
  // without a comment counts as neither a default nor a problem.
  EXPECT_EQ(s.problems.size(), 3u);
}

// The wrapper's own part, in front of the file's text.
std::string Wrapper(const kiv::gl::FragmentSource& s) { return s.text.substr(0, s.text.find("#line 1\n")); }

// Whitespace, line breaks and comments may stand between the tokens, but "void" and "main" must be
// whole words followed by a bracket, and text inside comments does not count. A version line
// counts if nothing but whitespace and comments comes before it, so the one after "#define X 1"
// does not.
TEST(FragmentSource, MainAndVersionAreFoundInEveryLayout) {
  struct Case {
    const char* file;
    bool main, version;
  } cases[] = {
      {"void main() {}", true, false},
      {"void main (void) {}", true, false},
      {"void\tmain\n(\n) {}", true, false},
      {"/* a */void/* b */main/* c */() {}", true, false},
      {"out vec4 c;void main(){}", true, false},
      {"voidmain() {}", false, false},
      {"xvoid main() {}", false, false},
      {"void mainly() {}", false, false},
      {"void main;", false, false},
      {"int main() {}", false, false},
      {"// void main() {}\n", false, false},
      {"/* void main() {} */", false, false},
      {"#version 300 es\nvoid main() {}", true, true},
      {"  \n\t# version 300 es\nvoid main() {}", true, true},
      {"#\nversion 300 es\nvoid main() {}", true, true},
      {"/* first */ // and more\n#version 300 es\nvoid main() {}", true, true},
      {"#versions\nvoid main() {}", true, false},
      {"#define X 1\n#version 300 es\nvoid main() {}", true, false},
  };
  for (const Case& c : cases) {
    auto s = PrepareFragmentSource(c.file);
    EXPECT_EQ(s.wrapped, !c.main) << c.file;
    if (c.main) {
      // A text equal to the file means its version line was recognised; in the other rows with a
      // main something has been put in front. Rows without a main are wrapped and have no version
      // to compare.
      EXPECT_EQ(s.text == c.file, c.version) << c.file;
    }
  }
}

// The wrapper may skip its own progress or ratio just when the file really declares that uniform.
// Skipping too often leaves the name undeclared, too seldom declares it twice. Names are therefore
// matched whole: progress2 and screen_ratio do not count, nor does a plain "float progress" after
// some other uniform.
TEST(FragmentSource, WrapperLeavesOutOnlyUniformsTheFileDeclares) {
  struct Case {
    const char* declarations;
    bool progress, ratio;
  } cases[] = {
      {"uniform float progress;", true, false},
      {"uniform highp float ratio, progress;", true, true},
      {"uniform\nfloat\nprogress\n;", true, false},
      {"uniform float progress2; uniform float screen_ratio;", false, false},
      {"// uniform float progress;\n/* uniform float ratio; */", false, false},
      {"uniform float x; float progress;", false, false},
      {"uniformfloat progress;", false, false},
      {"float uniform_ratio; uniform vec2 p; float ratio", false, false},
  };
  for (const Case& c : cases) {
    auto s = PrepareFragmentSource(std::string(c.declarations) + "\nvec4 transition(vec2 uv) { return vec4(0.0); }\n");
    ASSERT_TRUE(s.wrapped);
    // Searched in the wrapper's part alone, because the body still holds the file's own
    // declaration and would match as well.
    EXPECT_EQ(Has(Wrapper(s), "uniform float progress;"), !c.progress) << c.declarations;
    EXPECT_EQ(Has(Wrapper(s), "uniform float ratio;"), !c.ratio) << c.declarations;
  }
}

// Layouts of a commented default beyond the plain ones; `name` null: the line gives no default.
TEST(FragmentSource, CommentedDefaultsInEveryLayout) {
  // A row has three possible outcomes: a default, silence, or a problem. Silence is for lines that
  // offer no default where one is looked for, such as a block comment after the ";" or a comment
  // without "=". A problem is for a default that is offered but cannot be used, such as "0.5 *
  // 2.0" or one on an array.
  struct Case {
    const char* line;
    const char* name;
    std::vector<float> values;
    bool problem;
  } cases[] = {
      {"\tuniform\t float \t a ;\t//\t=\t0.5", "a", {0.5f}, false},
      {"uniform mediump float a;//=0.5", "a", {0.5f}, false},
      {"uniform lowp vec3 c; // = vec3(1.0, 2.0, 3.0)", "c", {1, 2, 3}, false},
      {"uniform vec3 c; // = vec3 ( 1.0 , 2.0 , 3.0 )  ", "c", {1, 2, 3}, false},
      {"uniform vec2 d /*=vec2(1.0,0.0)*/ ;", "d", {1, 0}, false},
      {"uniform vec2 d /* = vec2(1.0, 0.0) */; // = vec2(3.0, 4.0)", "d", {1, 0}, false},
      {"uniform float a; // = 0.5\r", "a", {0.5f}, false},
      {"uniform bvec2 b; // = bvec2(true, false)", "b", {1, 0}, false},
      {"uniform vec4 e; // = 2.5", "e", {2.5f, 2.5f, 2.5f, 2.5f}, false},
      {"uniform float a; /* = 0.5 */", nullptr, {}, false},
      {"uniform float a // = 0.5", nullptr, {}, false},
      {"x uniform float a; // = 0.5", nullptr, {}, false},
      {"uniform float a /* = 0.5 * 2.0 */;", nullptr, {}, true},
      {"uniform float a /* = */; // = 0.5", nullptr, {}, false},
      {"uniform float a; // 0.5", nullptr, {}, false},
      {"uniform float a; // = 0.5; and more", "a", {0.5f}, false},
      {"uniform float phase; // = 0.4 ; // a note, with = and ; in it", "phase", {0.4f}, false},
      {"uniform int steps; // = 50 // zero: no steps", "steps", {50}, false},
      {"uniform ivec2 grid; // = ivec2(20) // the finest grid", "grid", {20, 20}, false},
      {"uniform ivec2 size; // = ivec2(4)", "size", {4, 4}, false},
      {"uniform float steps /* = 50 */; // zero: no steps", "steps", {50}, false},
      {"uniform bool reverse; // = false;", "reverse", {0}, false},
      {"uniform bool direction; // = 1 ", "direction", {1}, false},
      {"uniform float fade; // = 3.;", "fade", {3}, false},
      {"uniform vec4 shadow; // = vec4(0.,0.,0.,.6)", "shadow", {0, 0, 0, 0.6f}, false},
      {"uniform float n_pixels ; //=200.0", "n_pixels", {200}, false},
      {"uniform float a /* note */ /* = 0.5 */;", "a", {0.5f}, false},
      {"uniform vec2 d /* = vec2(1.0,\n 0.0) */;", nullptr, {}, true},  // a constructor on one line only
      {"uniform float w[2]; // = 1.0", nullptr, {}, true},
      {"/* uniform float a; // = 0.5 */", nullptr, {}, false},
      {"uniform float a = 0.5; // = 0.5", nullptr, {}, false},
      {"uniform uvec2 u; // = uvec2(1)", nullptr, {}, true},
      {"uniform highp float; // = 1.0", nullptr, {}, true},  // the precision read as the type
  };
  for (const Case& c : cases) {
    auto s = PrepareFragmentSource(std::string(c.line) + "\nvec4 transition(vec2 uv) { return vec4(0.0); }\n");
    // Checked before the name, since rows without a default differ from each other just in this
    // count.
    EXPECT_EQ(s.problems.size(), c.problem ? 1u : 0u) << c.line;
    if (!c.name) {
      EXPECT_TRUE(s.defaults.empty()) << c.line;
      continue;
    }
    // Exactly one, also where two comments offer a value: with vec2(1.0, 0.0) in a block comment
    // before the ";" and vec2(3.0, 4.0) in a line comment after it, the block comment wins.
    ASSERT_EQ(s.defaults.size(), 1u) << c.line;
    EXPECT_EQ(s.defaults[0].name, c.name);
    EXPECT_EQ(s.defaults[0].values, c.values) << c.line;
  }
}

// Several uniforms in one line or one declaration: a block comment gives the default of the name
// it follows, a line comment after ";" that of each name of that declaration without one.
TEST(FragmentSource, SeveralUniformsOnOneLine) {
  struct Case {
    const char* line;
    std::vector<std::pair<std::string, std::vector<float>>> defaults;
  } cases[] = {
      {"uniform float a /* = 1.0 */, b /* = 2.0 */;", {{"a", {1}}, {"b", {2}}}},
      {"uniform float a /* = 1.0 */; uniform float b; // = 2.0", {{"a", {1}}, {"b", {2}}}},
      {"uniform float a; uniform float b; // = 2.0", {{"b", {2}}}},
      {"uniform vec2 a, b /* = vec2(3.0, 4.0) */; // = vec2(1.0, 2.0)", {{"a", {1, 2}}, {"b", {3, 4}}}},
      {"uniform float a /* = 1.0 */; float x; // = 5.0", {{"a", {1}}}},
      {"uniform float a, b; /* = 1.0 */", {}},
  };
  for (const Case& c : cases) {
    auto s = PrepareFragmentSource(std::string(c.line) + "\nvec4 transition(vec2 uv) { return vec4(0.0); }\n");
    EXPECT_TRUE(s.problems.empty()) << c.line;
    ASSERT_EQ(s.defaults.size(), c.defaults.size()) << c.line;
    // Compared by index, so the order is part of what is checked; the size assertion above keeps
    // the index in range.
    for (size_t i = 0; i < c.defaults.size(); ++i) {
      EXPECT_EQ(s.defaults[i].name, c.defaults[i].first) << c.line;
      EXPECT_EQ(s.defaults[i].values, c.defaults[i].second) << c.line;
    }
  }
}

// The file's part of the compiled text (after the wrapper, before the generated main).
std::string Body(const kiv::gl::FragmentSource& s) {
  const size_t at = s.text.find("#line 1\n") + 8;
  // The last "void main()" is taken because the file may mention one in a comment. The line break
  // before it belongs to the generated main, so an unchanged body compares equal to the file, its
  // own final line break included.
  return s.text.substr(at, s.text.rfind("\nvoid main()") - at);
}

// The generated main.
std::string Main(const kiv::gl::FragmentSource& s) { return s.text.substr(s.text.rfind("\nvoid main()")); }

// Counts line breaks, not lines of text. Equal counts before and after show that no rewrite
// shifted the lines below it.
size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// Names that GLSL ES 3.00 keeps for itself, in a file written for ES 1.00: renamed wherever they
// stand as whole names, never inside comments or other names; a built-in the file only calls stays.
TEST(FragmentSource, NamesReservedInES3AreRenamed) {
  // The strings in absent begin with a space or a bracket where the new name contains the old one:
  // " sample" does not match "kiv_sample". A plain "kiv_" there means that nothing at all may be
  // renamed.
  struct Case {
    const char* file;
    std::vector<const char*> present, absent;
  } cases[] = {
      {"float sample = 1.0;\nvec4 transition(vec2 input) { float output = sample; return vec4(input, output, 1.0); }",
       {"float kiv_sample", "vec2 kiv_input", "float kiv_output = kiv_sample;", "vec4(kiv_input, kiv_output, 1.0)"},
       {" sample", "(input", " output"}},
      {"vec4 texture(vec2 p) { return getToColor(p); }\nvec4 transition(vec2 uv) { return texture(uv); }",
       {"vec4 kiv_texture(vec2 p)", "return kiv_texture(uv);"}, {" texture("}},
      {"// sample, texture(x) and input stay in comments\n/* output */ float samples, my_input, inputs2;\n"
       "vec4 transition(vec2 uv) { return texture(input0, uv); }",
       {"// sample, texture(x) and input stay in comments", "/* output */", "samples, my_input, inputs2",
        "return texture(input0, uv);"},
       {"kiv_"}},
      {"float round(float x) { return floor(x); }\nvec4 transition(vec2 uv) { return vec4(round(uv.x)); }",
       {"float kiv_round(float x)", "vec4(kiv_round(uv.x))"}, {}},
      {"float f(float x) { return round(x) + trunc(x); }\nvec4 transition(vec2 uv) { return vec4(f(uv.x)); }",
       {"return round(x) + trunc(x);"}, {"kiv_"}},
      {"#define filter 0.5\nstruct S { float sample; };\n"
       "vec4 transition(vec2 uv) { S s = S(filter); return vec4(s.sample); }",
       {"#define kiv_filter 0.5", "float kiv_sample;", "S(kiv_filter)", "s.kiv_sample"}, {}},
      {"float kiv_sample = 2.0, sample = 1.0;\nvec4 transition(vec2 uv) { return vec4(sample); }",
       {"kiv2_sample", "vec4(kiv2_sample)"}, {}},
      {"vec4 transition(vec2 uv) { gl_FragColor = getFromColor(uv); return gl_FragColor; }",
       {"kivFragColor = getFromColor(uv); return kivFragColor;"}, {"gl_FragColor"}},
  };
  for (const Case& c : cases) {
    auto s = PrepareFragmentSource(c.file);
    ASSERT_TRUE(s.wrapped);
    // The main is joined on because a global's initialiser moves there: "float sample = 1.0;"
    // leaves its declaration in the body and its assignment in main, and both must use the new
    // name.
    const std::string body = Body(s) + Main(s);
    for (const char* part : c.present) EXPECT_TRUE(Has(body, part)) << c.file << "\nwants: " << part << "\n" << body;
    for (const char* part : c.absent) EXPECT_FALSE(Has(body, part)) << c.file << "\nnot: " << part << "\n" << body;
  }
  // A renamed uniform keeps its default under its new name, and the renames are listed.
  auto s = PrepareFragmentSource("uniform float sample; // = 0.5\nvec4 transition(vec2 uv) { return vec4(sample); }");
  // The default has to follow the rename, since the compiled shader knows the uniform as
  // kiv_sample and a value set under "sample" would find nothing.
  ASSERT_EQ(s.defaults.size(), 1u);
  EXPECT_EQ(s.defaults[0].name, "kiv_sample");
  // Each pair is the file's name, then the new one, so a name from outside can still be matched to
  // its uniform.
  EXPECT_EQ(s.renamed, (std::vector<std::pair<std::string, std::string>>{{"sample", "kiv_sample"}}));
  // Our own contract is GLSL ES 3.00 and compiled as written.
  const std::string own = "out vec4 c;\nfloat sample = 1.0;\nvoid main() { c = vec4(sample); }\n";
  // In GLSL ES 3.00 "sample" is reserved, yet it stays here: a file with its own main is not
  // rewritten.
  EXPECT_TRUE(Has(PrepareFragmentSource(own).text, own));
}

// Global initialisers move to the start of main, in order and under the line of their declaration;
// the declarations stay where they were, so every line keeps its number.
TEST(FragmentSource, GlobalInitialisersRunAtTheStartOfMain) {
  struct Case {
    const char* file;
    std::vector<const char*> body, main;  // parts of each, in this order
  } cases[] = {
      {"uniform float amount; // = 0.5\nvec2 r = vec2(1.0, 1.0 / ratio);\nfloat s = pow(progress,\n  2.0), t = s * r.y;\n"
       "vec4 transition(vec2 uv) { return vec4(s); }",
       {"uniform float amount; // = 0.5\nvec2 r", ";\nfloat s", ", t", ";\nvec4 transition(vec2 uv) { return vec4(s); }"},
       {"#line 2\n  r = vec2(1.0, 1.0 / ratio);\n", "#line 3\n  s = pow(progress, 2.0);\n",
        "#line 4\n  t = s * r.y;\n", "kivFragColor = transition(texCoord);"}},
      {"highp float a[2] = float[2](progress, 1.0);\nvec4 transition(vec2 uv) { return vec4(a[0]); }",
       {"highp float a[2]", ";"}, {"a = float[2](progress, 1.0);"}},
      {"float s = /* a note */ progress; // and another\nvec4 transition(vec2 uv) { return vec4(s); }",
       {"float s", "; // and another"}, {"s = progress;"}},
      {"#ifdef GL_ES\nfloat g = progress;\n#else\nfloat g = 0.5;\n#endif\nfloat h = g;\n"
       "vec4 transition(vec2 uv) { return vec4(h); }",
       {"#ifdef GL_ES\nfloat g", ";\n#else\nfloat g = 0.5;\n#endif\nfloat h", ";\n"},
       {"#line 2\n  g = progress;\n#line 6\n  h = g;\n  kivFragColor"}},
  };
  for (const Case& c : cases) {
    auto s = PrepareFragmentSource(c.file);
    const std::string body = Body(s), main = Main(s);
    // The line break inside "pow(progress,\n  2.0)" must stay in the body although the expression
    // leaves it, or transition would move up a line.
    EXPECT_EQ(Lines(body), Lines(c.file)) << c.file;
    size_t at = 0;
    for (const char* part : c.body) {
      // Each search starts at the previous hit, so a part that stands earlier than the one before
      // it is not found.
      at = body.find(part, at);
      ASSERT_NE(at, std::string::npos) << c.file << "\nwants: " << part << "\n" << body;
    }
    at = 0;
    for (const char* part : c.main) {
      at = main.find(part, at);
      ASSERT_NE(at, std::string::npos) << c.file << "\nwants: " << part << "\n" << main;
    }
  }
  // What stays as written: constants, uniforms, locals, struct members, function parameters and
  // declarations under a preprocessor condition.
  const char* kept[] = {
      "const float k = 2.0;",
      "const vec2 c = vec2(0.5), d = c * 2.0;",
      "float f(float x) { float y = x * progress; return y; }",
      "struct S { float a; };\nS make(float v) { S s = S(v); return s; }",
      "#ifndef GL_ES\nfloat g = progress;\n#else\nfloat g = 0.0;\n#endif",
      "#ifdef GL_ES\n#else\nfloat g = 0.0;\n#endif",
      "#if 1\nfloat g = progress;\n#endif",
      "float g;\nfloat h[2];\nvoid set() { g = 1.0; }",
      "float g =\n#ifdef X\n1.0\n#else\n2.0\n#endif\n;",
  };
  for (const char* k : kept) {
    const std::string file = std::string(k) + "\nvec4 transition(vec2 uv) { return vec4(0.0); }\n";
    // Of the conditional blocks, just the branch taken when GL_ES is defined is rewritten in the
    // rows above. Under "#ifndef GL_ES", "#else" or "#if 1" the initialiser stays, as does one
    // with a directive in its middle.
    auto s = PrepareFragmentSource(file);
    // The whole body is compared, so a change of even one space shows up.
    EXPECT_EQ(Body(s), file) << k;
    // A main with the single call proves that no assignment was moved into it.
    EXPECT_EQ(Main(s), "\nvoid main() { kivFragColor = transition(texCoord); }\n") << k;
  }
}

// Precision statements give way to the wrapper's high precision; qualifiers on declarations and
// sampler precision stay.
TEST(FragmentSource, PrecisionStatementsAreDropped) {
  // The statements sit inside and outside a condition, and one has a space before its ";". A later
  // "precision mediump float" would override the wrapper's highp for the rest of the file, which
  // is why it has to go. A qualifier on one declaration, as in "mediump vec2 p", affects nothing
  // else.
  const std::string file =
      "#ifdef GL_ES\nprecision mediump float;\n#endif\nprecision lowp int ;\nprecision lowp sampler2D;\n"
      "mediump vec2 p;\nvec4 transition(vec2 uv) { return vec4(0.0); }\n";
  auto s = PrepareFragmentSource(file);
  const std::string body = Body(s);
  // The statement goes but its line break stays, which leaves an empty line between "#ifdef GL_ES"
  // and "#endif".
  EXPECT_EQ(Lines(body), Lines(file));
  EXPECT_FALSE(Has(body, "precision mediump float")) << body;
  EXPECT_FALSE(Has(body, "precision lowp int")) << body;
  for (const char* part : {"#ifdef GL_ES\n", "\n#endif\n", "precision lowp sampler2D;", "mediump vec2 p;"})
    EXPECT_TRUE(Has(body, part)) << part;
  EXPECT_EQ(s.text.find("precision highp float;"), s.text.rfind("precision highp float;")) << "only the wrapper's";
}

// "#extension" lines leave the file's text (GLSL ES 3.00 wants them before every declaration): the
// ones core in ES 3.00 go, the others open the wrapper.
TEST(FragmentSource, ExtensionDirectivesLeaveTheBody) {
  // The second directive has spaces around its "#" and a comment behind it, and must still be
  // recognised.
  const std::string file =
      "#ifdef GL_ES\n#extension GL_OES_standard_derivatives : enable\n#endif\n"
      "  #  extension GL_EXT_shader_texture_lod : require // lod\n"
      "#extension GL_OES_texture_3D : enable\n"
      "vec4 transition(vec2 uv) { return texture2DLodEXT(input0, uv, 0.0) * fwidth(uv.x); }\n";
  auto s = PrepareFragmentSource(file);
  const std::string body = Body(s);
  EXPECT_EQ(Lines(body), Lines(file));
  EXPECT_FALSE(Has(body, "extension")) << body;
  // The kept directive goes between the version line and the first precision statement, the place
  // where GLSL ES 3.00 accepts it. It is one of three; the other two name features that ES 3.00
  // has built in.
  EXPECT_EQ(s.text.rfind("#version 300 es\n#extension GL_OES_texture_3D : enable\nprecision highp float;\n", 0), 0u)
      << s.text.substr(0, 200);
  EXPECT_FALSE(Has(s.text, "GL_OES_standard_derivatives"));
  EXPECT_FALSE(Has(s.text, "GL_EXT_shader_texture_lod"));
  // With its extension gone the name texture2DLodEXT would be unknown, so a macro maps the call in
  // the body to the built-in textureLod.
  EXPECT_TRUE(Has(s.text, "#define texture2DLodEXT textureLod\n"));
}

// 0 stands for a type that can have no default. Sizes run from 2 to 4 with no prefix, "i" or "b";
// the name must match in full, so "vec22" and "floats" give 0. The 0 for uvec2 and mat2 agrees
// with the problems reported for such uniforms above.
TEST(FragmentSource, ComponentCounts) {
  struct Case {
    const char* type;
    int count;
  } cases[] = {{"float", 1}, {"int", 1}, {"bool", 1},  {"vec2", 2},   {"ivec3", 3},  {"bvec4", 4},  {"vec1", 0},
               {"vec5", 0},  {"uvec2", 0}, {"iivec2", 0}, {"vec", 0}, {"vec22", 0}, {"floats", 0}, {"mat2", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(kiv::gl::ComponentCount(c.type), c.count) << c.type;
}

// Lines of 100 KB where the text is read: in a comment, before a default, in one, between
// "uniform" and its name, and between "void" and "main". Reading them once overflowed the stack.
TEST(FragmentSource, LongLinesAreReadToTheirEnd) {
  // 100 * 1024 is 102400 characters, put in turn at each place where the reader has to skip or
  // collect text, so that its use of the stack must not grow with the length of a line.
  const std::string spaces(100 * 1024, ' '), words = [] {
    // "b, " is three characters, so the loop ends after 34134 names.
    std::string w;
    while (w.size() < 100 * 1024) w += "b, ";
    return w;
  }();
  const std::string transition = "\nvec4 transition(vec2 uv) { return vec4(0.0); }\n";
  struct Case {
    const char* what;
    std::string file;
    bool wrapped;
    std::vector<float> amount;  // the default of "amount", if any
  } cases[] = {
      {"a line comment first", "//" + std::string(100 * 1024, 'x') + "\nvoid main() {}\n", false, {}},
      {"a block comment first", "/*" + spaces + "*/#version 300 es\nvoid main() {}\n", false, {}},
      {"spaces before a default", "uniform float amount; // =" + spaces + "0.5" + transition, true, {0.5f}},
      {"spaces in a constructor", "uniform vec2 amount /* = vec2(1.0," + spaces + "2.0) */;" + transition, true, {1, 2}},
      {"a list of names", "uniform float a, " + words + "ratio;" + transition, true, {}},
      {"spaces in the type", "uniform" + spaces + "float" + spaces + "amount; // = 0.5" + transition, true, {0.5f}},
      {"spaces in main", "void" + spaces + "main" + spaces + "() {}\n", false, {}},
      {"a long global initialiser", "float g = 0.0" + [] {
         // Reads progress thousands of times, so the initialiser cannot stay global and its full
         // length has to be moved into main.
         std::string sum;
         while (sum.size() < 100 * 1024) sum += " + progress";
         return sum;
       }() + ";" + transition, true, {}},
      {"a line of reserved names", [] {
         // "sample" is reserved, so each of its thousands of uses on this one line is renamed.
         std::string names = "float f(float sample) { return ";
         while (names.size() < 100 * 1024) names += "sample + ";
         return names + "0.0; }";
       }() + transition, true, {}},
  };
  for (const Case& c : cases) {
    auto s = PrepareFragmentSource(c.file);
    EXPECT_EQ(s.wrapped, c.wrapped) << c.what;
    EXPECT_TRUE(s.problems.empty()) << c.what;
    // An empty amount in the table means that no default is expected, not a default without
    // values.
    ASSERT_EQ(s.defaults.size(), c.amount.empty() ? 0u : 1u) << c.what;
    if (!c.amount.empty()) {
      EXPECT_EQ(s.defaults[0].values, c.amount) << c.what;
    }
  }
  // The version line follows the 100 KB comment on the same line. Had it been missed, another
  // would have been put in front and the text would differ.
  EXPECT_EQ(PrepareFragmentSource(cases[1].file).text, cases[1].file) << "its version line is found";
  // ratio is the last name of the long list; if reading stopped early, the wrapper would declare
  // it a second time.
  EXPECT_FALSE(Has(Wrapper(PrepareFragmentSource(cases[4].file)), "uniform float ratio;"));

  // A long default that cannot be read is reported, not skipped.
  auto s = PrepareFragmentSource("uniform float amount; // = " + words + transition);
  // A single problem for the whole list, not one for each of its names.
  EXPECT_EQ(s.problems.size(), 1u);
}

}  // namespace

// Uniform values as defaults and catalogues write them: components and whether all are integers.
TEST(UniformValue, ReadsNumbersVectorsAndBools) {
  // The components come back as written: ivec2(20) gives one value here, and filling up to the
  // uniform's size happens in PrepareFragmentSource, which gives 20, 20. A comma separates
  // components, so "0,5" is the two integers 0 and 5 and not a half. 3000000000 is refused; it is
  // above 2147483647, the largest 32-bit int.
  struct Case {
    const char* text;
    bool ok;
    std::vector<double> values;
    bool integer;
  } cases[] = {
      {"0.5", true, {0.5}, false},         {" 30 ", true, {30}, true},          {"-.25;", true, {-0.25}, false},
      {"+2", true, {2}, true},             {"1e-3", true, {0.001}, false},      {"2.0f", true, {2.0}, false},
      {"0x1F", true, {31}, true},          {"true", true, {1}, true},           {"vec2(0.0, 1.5)", true, {0, 1.5}, false},
      {"ivec2(20)", true, {20}, true},     {"bvec2(true,false)", true, {1, 0}, true},
      {"vec3 ( 1, 2.5 , 3 )", true, {1, 2.5, 3}, false},
      {"", false, {}, false},              {"0,5", true, {0, 5}, true},         {"abc", false, {}, false},
      {"vec2(1.0,", false, {}, false},     {"1.0,", false, {}, false},          {"--1", false, {}, false},
      {"3000000000", false, {}, false},    {"vec2(1.0,\n2.0)", false, {}, false}};
  for (const Case& c : cases) {
    std::vector<double> values;
    bool integer = false;
    EXPECT_EQ(kiv::ParseUniformValue(c.text, &values, &integer), c.ok) << c.text;
    // After a refusal nothing is asked of values and integer.
    if (!c.ok) continue;
    EXPECT_EQ(values, c.values) << c.text;
    // The way a number is written decides, not its value: "2.0f" is no integer, and one 2.5 among
    // three components makes the answer false for all of them.
    EXPECT_EQ(integer, c.integer) << c.text;
  }
}

// A host that runs with a decimal comma (LC_NUMERIC de_DE) reads the same defaults.
TEST(FragmentSource, DefaultsReadTheSameUnderADecimalComma) {
  // Declared outside the block so that the result outlives the locale object; the checks then run
  // after that object is gone.
  std::optional<kiv::gl::FragmentSource> source;
  {
    kivtest::DecimalCommaLocale comma;
    // The locale may not be installed on the machine; the test is then skipped rather than passed
    // without having tried it.
    if (!comma.ok()) GTEST_SKIP() << comma.why();
    source = PrepareFragmentSource("uniform float amount; // = 0.5\nuniform vec2 d; // = vec2(0.25, 1.5)\n"
                                   "vec4 transition(vec2 uv) { return vec4(amount); }\n");
  }
  // The message is built just when the check fails, that is when problems is not empty, so front()
  // has an element to return.
  EXPECT_TRUE(source->problems.empty()) << source->problems.front();
  ASSERT_EQ(source->defaults.size(), 2u);
  // Parsing that followed the locale would stop at the point and read 0 from "0.5".
  EXPECT_EQ(source->defaults[0].values, std::vector<float>{0.5f});
  EXPECT_EQ(source->defaults[1].values, (std::vector<float>{0.25f, 1.5f}));
}

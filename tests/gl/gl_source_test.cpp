// How a shader file becomes the compiled text: our own contract as it stands (or with a version
// line in front), the community convention wrapped, and the commented defaults.
#include <gtest/gtest.h>

#include "gl_source.h"

using kiv::gl::PrepareFragmentSource;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(FragmentSource, OwnContractGetsAVersionOnlyWhenItHasNone) {
  const std::string bare = "out vec4 c;\nvoid main() { c = vec4(1.0); }\n";
  auto a = PrepareFragmentSource(bare);
  EXPECT_FALSE(a.wrapped);
  EXPECT_EQ(a.text.rfind("#version 300 es\n", 0), 0u);
  EXPECT_TRUE(Has(a.text, "#line 1\n" + bare));

  const std::string versioned = "// comment first\n#version 300 es\nprecision mediump float;\nout vec4 c;\nvoid main(){}\n";
  auto b = PrepareFragmentSource(versioned);
  EXPECT_FALSE(b.wrapped);
  EXPECT_EQ(b.text, versioned);
}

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
  EXPECT_TRUE(own.wrapped);
  EXPECT_EQ(own.text.find("uniform float progress;"), own.text.rfind("uniform float progress;"));
  EXPECT_FALSE(Has(own.text, "#version 100"));
}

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
  EXPECT_EQ(s.problems.size(), 3u);
}

// The wrapper's own part, in front of the file's text.
std::string Wrapper(const kiv::gl::FragmentSource& s) { return s.text.substr(0, s.text.find("#line 1\n")); }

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
      EXPECT_EQ(s.text == c.file, c.version) << c.file;
    }
  }
}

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
    EXPECT_EQ(Has(Wrapper(s), "uniform float progress;"), !c.progress) << c.declarations;
    EXPECT_EQ(Has(Wrapper(s), "uniform float ratio;"), !c.ratio) << c.declarations;
  }
}

// Layouts of a commented default beyond the plain ones; `name` null: the line gives no default.
TEST(FragmentSource, CommentedDefaultsInEveryLayout) {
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
      {"uniform float a /* = 0.5 * 2.0 */;", nullptr, {}, false},
      {"uniform float a /* = */; // = 0.5", nullptr, {}, false},
      {"uniform float a; // 0.5", nullptr, {}, false},
      {"uniform float a; // = 0.5; and more", nullptr, {}, true},
      {"uniform uvec2 u; // = uvec2(1)", nullptr, {}, true},
      {"uniform highp float; // = 1.0", nullptr, {}, true},  // the precision read as the type
  };
  for (const Case& c : cases) {
    auto s = PrepareFragmentSource(std::string(c.line) + "\nvec4 transition(vec2 uv) { return vec4(0.0); }\n");
    EXPECT_EQ(s.problems.size(), c.problem ? 1u : 0u) << c.line;
    if (!c.name) {
      EXPECT_TRUE(s.defaults.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(s.defaults.size(), 1u) << c.line;
    EXPECT_EQ(s.defaults[0].name, c.name);
    EXPECT_EQ(s.defaults[0].values, c.values) << c.line;
  }
}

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
  const std::string spaces(100 * 1024, ' '), words = [] {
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
  };
  for (const Case& c : cases) {
    auto s = PrepareFragmentSource(c.file);
    EXPECT_EQ(s.wrapped, c.wrapped) << c.what;
    EXPECT_TRUE(s.problems.empty()) << c.what;
    ASSERT_EQ(s.defaults.size(), c.amount.empty() ? 0u : 1u) << c.what;
    if (!c.amount.empty()) {
      EXPECT_EQ(s.defaults[0].values, c.amount) << c.what;
    }
  }
  EXPECT_EQ(PrepareFragmentSource(cases[1].file).text, cases[1].file) << "its version line is found";
  EXPECT_FALSE(Has(Wrapper(PrepareFragmentSource(cases[4].file)), "uniform float ratio;"));

  // A long default that cannot be read is reported, not skipped.
  auto s = PrepareFragmentSource("uniform float amount; // = " + words + transition);
  EXPECT_EQ(s.problems.size(), 1u);
}

}  // namespace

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

}  // namespace

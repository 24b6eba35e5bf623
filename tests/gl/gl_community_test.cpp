// Transitions in the common convention as they are published, written for WebGL (GLSL ES 1.00),
// compiled and rendered on the real driver. Each shader of this small corpus shows magenta where
// the form it exercises went wrong, and otherwise fades from "from" to "to" with the progress.
#include "gl_test_util.h"

using namespace gltest;

namespace {

// One corpus entry. The file name also goes into the path that the log is searched for, so each
// entry needs a name of its own.
struct CorpusShader {
  const char* file;
  const char* text;
};

// Every entry must return the from colour at progress 0 and the to colour at progress 1, since the
// test compares both ends exactly. A default written in a comment counts as well: with strength
// 2.0, half_s is progress * 2 / 2, the progress itself.
const CorpusShader kCorpus[] = {
    {"es100_globals.glsl",
     "// Globals whose initialisers read uniforms and each other.\n"
     "uniform float strength; // = 2.0\n"
     "vec2 ratio2 = vec2(1.0, 1.0 / ratio);\n"
     "float s = progress * strength, half_s = s / strength;\n"
     "vec4 black = vec4(0.0, 0.0, 0.0, 1.0);\n"
     "const float one = 1.0;\n"
     "vec4 transition(vec2 uv) {\n"
     "  bool ok = abs(ratio2.y * ratio - 1.0) < 1e-5 && black.a == one;\n"
     "  return ok ? mix(getFromColor(uv), getToColor(uv), half_s) : vec4(1.0, 0.0, 1.0, 1.0);\n"
     "}\n"},
    {"es100_names.glsl",
     "// Names that GLSL ES 3.00 reserves or gives to built-ins.\n"
     "#define filter 1.0\n"
     "float sample = 1.0;\n"
     "struct Pick { float input; };\n"
     "vec4 texture(vec2 p) { return getToColor(p); }\n"
     "float round(float x) { return floor(x); }  // not the built-in: 0.75 gives 0\n"
     "vec4 output(vec2 p, float amount) { return mix(getFromColor(p), texture(p), amount); }\n"
     "vec4 transition(vec2 uv) {\n"
     "  Pick pick = Pick(progress * sample * filter);\n"
     "  return round(0.75) == 0.0 ? output(uv, pick.input) : vec4(1.0, 0.0, 1.0, 1.0);\n"
     "}\n"},
    {"es100_builtins.glsl",
     "#ifdef GL_ES\n"
     "precision mediump float;\n"
     "float amount = progress;\n"
     "#else\n"
     "#error not GLSL ES\n"
     "#endif\n"
     "vec4 transition(vec2 uv) {\n"
     "  gl_FragColor = mix(texture2D(input0, uv), getToColor(uv), amount);\n"
     "  return gl_FragColor;\n"
     "}\n"},
    {"es100_extensions.glsl",
     "#ifdef GL_ES\n"
     "#extension GL_OES_standard_derivatives : enable\n"
     "#extension GL_EXT_shader_texture_lod : enable\n"
     "precision highp float;\n"
     "#endif\n"
     "vec4 transition(vec2 uv) {\n"
     "  bool ok = fwidth(uv.x) > 0.0 && dFdy(uv.y) > 0.0;\n"
     "  vec4 from = texture2DLodEXT(input0, uv, 0.0);\n"
     "  return ok ? mix(from, getToColor(uv), progress) : vec4(1.0, 0.0, 1.0, 1.0);\n"
     "}\n"},
    {"es100_defaults.glsl",
     "uniform float phase; // = 0.4 ; // a note after the value\n"
     "uniform int steps; // = 50 // zero: no steps\n"
     "uniform vec2 centre /* = vec2(0.25, 0.5) */;\n"
     "uniform ivec2 grid; // = ivec2(4)\n"
     "uniform bool reverse; // = true\n"
     "uniform vec4 tint; // = vec4(0.,0.,0.,.5);\n"
     "uniform float a /* = 1.5 */, b /* = 2.5 */;\n"
     "uniform float c /* = 3.0 */; uniform float d; // = 4.0\n"
     "uniform float sample; // = 0.25\n"
     "vec4 transition(vec2 uv) {\n"
     "  bool ok = abs(phase - 0.4) < 1e-6 && steps == 50 && centre == vec2(0.25, 0.5) && grid == ivec2(4) &&\n"
     "            reverse && tint == vec4(0.0, 0.0, 0.0, 0.5) && a == 1.5 && b == 2.5 && c == 3.0 && d == 4.0 &&\n"
     "            sample == 0.25;\n"
     "  return ok ? mix(getFromColor(uv), getToColor(uv), progress) : vec4(1.0, 0.0, 1.0, 1.0);\n"
     "}\n"},
};

// Progress 0 gives the from picture and 1 the to picture exactly; half way something of both.
TEST_F(GLTest, CommunityFormsCompileAndRender) {
  const int w = 33, h = 17;
  std::vector<uint8_t> from = Noise(w, h, 11), to = Noise(w, h, 12);
  // Both pictures have the same size, so one loop makes both opaque. A mix of two opaque pixels
  // stays opaque, so the half-way differences come from colour bytes alone.
  for (size_t i = 3; i < from.size(); i += 4) from[i] = to[i] = 255;
  for (const CorpusShader& shader : kCorpus) {
    const std::string path = WriteShader(shader.file, shader.text);
    Ref<IShaderEffect> e = Effect(w, h, path);
    if (!e) {
      const std::string log = LogText();
      // The last mention of the path is the newest. If no line end follows, the length passed to
      // substr is larger than the rest and the text is cut at its end.
      const size_t at = log.rfind("[" + path + "]");
      ADD_FAILURE() << shader.file << " does not compile: "
                    << (at == std::string::npos ? log : log.substr(at, log.find("\r\n", at) - at));
      // A form that does not compile is recorded as a failure, and the remaining forms are still
      // tried.
      continue;
    }
    // The returned indexes are the ones SetImageInput uses below. Inputs and the parameter are
    // added before Prepare, and their values are set after it.
    ASSERT_EQ(e->AddImageInput(w, h), 0);
    ASSERT_EQ(e->AddImageInput(w, h), 1);
    e->AddFloatParam("global_time", 0.0f);
    ASSERT_EQ(e->Prepare(), S_OK);
    e->SetImageInput(0, from.data());
    e->SetImageInput(1, to.data());
    std::vector<uint8_t> out(from.size());
    // The buffer is reused, and this order exposes a render that leaves it untouched: at 1 it
    // would still hold the from picture, at 0.5 the to picture.
    for (float t : {0.0f, 1.0f, 0.5f}) {
      e->SetFloatParam("global_time", t);
      ASSERT_EQ(e->Render(out.data()), S_OK);
      if (t == 0.5f) {
        // A byte going from 0 to 255 is near 128 here, far from both ends. Magenta could pass
        // these two checks, but not the exact ones at 0 and 1.
        EXPECT_GT(MaxDiff(out, from), 32) << shader.file;
        EXPECT_GT(MaxDiff(out, to), 32) << shader.file;
      } else {
        EXPECT_EQ(MaxDiff(out, t == 0 ? from : to), 0) << shader.file << " at " << t;
      }
    }
  }
}

// A compiler message about a global's initialiser, run in the generated main, names the file's line.
TEST_F(GLTest, MessagesAboutMovedInitialisersNameTheFilesLine) {
  // The undeclared name stands on the third line of this text, as the blank line counts too.
  const std::string path = WriteShader("es100_bad_global.glsl",
                                       "uniform float amount; // = 0.5\n"
                                       "\n"
                                       "float s = progress * missing_value;\n"
                                       "vec4 transition(vec2 uv) { return vec4(s); }\n");
  EXPECT_FALSE(Effect(8, 8, path));
  const std::string log = LogText();
  const size_t at = log.find("[" + path + "] ");
  // Stops the test here, because substr would throw on a position of npos.
  ASSERT_NE(at, std::string::npos) << log;
  // Keeps a single log line, so the line number and the name must appear in the same message.
  const std::string line = log.substr(at, log.find("\r\n", at) - at);
  EXPECT_NE(line.find("0:3("), std::string::npos) << line;
  EXPECT_NE(line.find("missing_value"), std::string::npos) << line;
}

}  // namespace

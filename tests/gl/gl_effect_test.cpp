// The GPU effect manager on the machine's real driver (EGL, or WGL on Windows; llvmpipe where
// there is no GPU).
#ifndef _WIN32
#include <EGL/egl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "gl_context.h"
#include "gl_effect.h"
#include "gl_test_util.h"
#include "kiv/imageproc.h"

using namespace gltest;

namespace {

// Resident memory of this process, in bytes (Linux only).
long ResidentBytes() {
#ifdef _WIN32
  // The one test that measures memory skips itself on Windows, so this zero is not compared with
  // anything.
  return 0;
#else
  // Both counts start at zero, so when statm cannot be opened the function returns 0 instead of an
  // undefined number.
  long pages = 0, resident = 0;
  // The first field of statm is the total program size and the second the resident set. Both are
  // in pages, so the first is read only to get past it and the second is scaled by the page size.
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
#endif
}

// Renders one frame into a fresh buffer of w x h pixels at 4 bytes each. The 0xCD fill makes bytes
// that the effect did not write stand out in the caller's comparison. The status is checked with
// EXPECT because an ASSERT cannot be used in a function that returns a value; after a failure the
// caller still gets the buffer.
std::vector<uint8_t> Render(IShaderEffect* e, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0xCD);
  EXPECT_EQ(e->Render(out.data()), S_OK);
  return out;
}

// There is no result to compare: the test passes when the call returns without crashing.
TEST(GLEffectMgr, NullOutPointerIsIgnored) { CreateGLEffectMgr(nullptr); }

#ifndef _WIN32
// Run in a child process whose EGL loader finds no driver at all (see the next test).
TEST(GLEffectMgr, ChildWithoutDriver) {
  // In an ordinary run of the whole suite a driver may well be present, so the test runs only when
  // the parent has set the variable.
  if (!std::getenv("KIV_GL_TEST_CHILD")) GTEST_SKIP() << "runs only as the child of WithoutAnyDriverTheManagerIsNull";
  Folder();  // the log goes to this process's folder
  // The pointer starts as its own address, a non-null value, so finding nullptr afterwards proves
  // that the call wrote to it.
  IGLEffectMgr* mgr = reinterpret_cast<IGLEffectMgr*>(&mgr);
  CreateGLEffectMgr(&mgr);
  EXPECT_EQ(mgr, nullptr);
  EXPECT_NE(LogText().find("CreateGLEffectMgr()_no OpenGL ES 3 context through EGL"), std::string::npos) << LogText();
}

// Without any EGL driver the manager stays null and the reason is logged (the glvnd loader is
// pointed at no vendor file, in a process of its own so that this process's display is untouched).
TEST(GLEffectMgr, WithoutAnyDriverTheManagerIsNull) {
  // A child started with the variable set must not start children of its own.
  if (std::getenv("KIV_GL_TEST_CHILD")) GTEST_SKIP();
  // The variables stand in front of the command, so they reach the child only and this process
  // keeps its own environment. The pid is written out because /proc/self would be resolved in the
  // shell's process and name the shell, not this test binary.
  const std::string command = "KIV_GL_TEST_CHILD=1 __EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json "
                              "/proc/" + std::to_string(getpid()) + "/exe --gtest_filter=GLEffectMgr.ChildWithoutDriver "
                              "> /dev/null 2>&1";
  // The status is 0 only if the child ran and had no failed test. A skipped test also exits with
  // 0, so KIV_GL_TEST_CHILD must reach the child or this check proves nothing. The child's output
  // is discarded; to see why it failed, run the same command by hand without the redirection.
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// Run in a child process whose EGL client offers Mesa's platforms but whose driver cannot start
// (see the next test).
TEST(GLEffectMgr, ChildWithABrokenDriver) {
  if (!std::getenv("KIV_GL_TEST_CHILD")) GTEST_SKIP() << "runs only as the child of APromisedDisplayThatFailsIsLoggedOnce";
  Folder();
  Ref<IGLEffectMgr> mgr;
  CreateGLEffectMgr(mgr.out());
  // Creation must succeed here even though the driver cannot start, and the next check wants no
  // complaint in the log yet. The failure belongs to the first effect, not to the manager.
  ASSERT_TRUE(mgr) << "the client's platforms promise a display; the driver is not loaded yet";
  EXPECT_EQ(LogText().find("no OpenGL ES 3 context"), std::string::npos) << LogText();
  const std::string path = WriteShader("pass.frag", kPassThrough);
  // Three attempts each have to fail the same way, while the log check after the loop allows one
  // line for all of them together.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Ref<IShaderEffect> effect;
    EXPECT_EQ(mgr->CreateShaderEffect(8, 8, path.c_str(), effect.out()), E_FAIL);
    EXPECT_FALSE(effect);
  }
  const std::string log = LogText();
  const std::string line = "OpenDisplay()_no OpenGL ES 3 context through EGL";
  // The second search starts one character past the first hit, so it finds only a repeat. Were the
  // line missing, npos + 1 would wrap to 0 and the search would cover the whole log and find
  // nothing, so the first check is the one that reports a missing line.
  const size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "once: " << log;
}

// The manager is made without loading the driver where the client names Mesa's platforms (that
// start-up is most of a first catalogue load); a driver that then cannot start fails every effect
// as if there were no GPU, and says why once.
TEST(GLEffectMgr, APromisedDisplayThatFailsIsLoggedOnce) {
  if (std::getenv("KIV_GL_TEST_CHILD")) GTEST_SKIP();
  // Asking without a display returns the client extensions, which needs no driver to be started.
  // EGL returns null where it does not support that query, hence the null check before strstr.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!client || !std::strstr(client, "EGL_MESA_platform_surfaceless")) GTEST_SKIP() << "not Mesa's EGL";
  const std::string command = "KIV_GL_TEST_CHILD=1 GALLIUM_DRIVER=no-such-driver /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=GLEffectMgr.ChildWithABrokenDriver > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}
#endif

TEST_F(GLTest, ManagerAnswersIUnknownOnly) {
  Ref<IUnknown> unknown;
  EXPECT_EQ(m_mgr->QueryInterface(IID_IUnknown, unknown.outVoid()), S_OK);
  ASSERT_TRUE(unknown);
  const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // The pointer starts non-null so that the check after the call shows that a refused interface
  // also clears the out pointer.
  void* none = &unknown;
  EXPECT_EQ(m_mgr->QueryInterface(other, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // A null out pointer has to be reported as E_POINTER, not as the E_FAIL that an unreadable
  // shader file gives.
  EXPECT_EQ(m_mgr->CreateShaderEffect(4, 4, "x", nullptr), E_POINTER);
}

TEST_F(GLTest, MissingFileGivesNullAndALogLine) {
  const std::string path = (Folder() / "no_such_shader.frag").string();
  // As with the manager, a non-null start value proves that a failed creation writes null to the
  // out pointer.
  IShaderEffect* e = reinterpret_cast<IShaderEffect*>(&e);
  EXPECT_EQ(m_mgr->CreateShaderEffect(8, 8, path.c_str(), &e), E_FAIL);
  EXPECT_EQ(e, nullptr);
  EXPECT_NE(LogText().find("cannot read shader file [" + path + "]"), std::string::npos);
}

// Each case must give no effect and leave a log line that starts with its own path in brackets.
// The three texts are a missing semicolon, an undeclared name, and a transition() function without
// a main, which goes through the wrapper before it is compiled.
TEST_F(GLTest, CompileAndLinkErrorsGiveNullWithTheInfoLog) {
  struct Case {
    const char* file;
    const char* text;
    const char* logged;
  } cases[] = {
      {"syntax_error.frag", "out vec4 fragColor;\nvoid main() { fragColor = vec4(1.0) }\n", "fragment shader compile error"},
      {"undeclared.frag", "out vec4 fragColor;\nvoid main() { fragColor = missing; }\n", "missing"},
      {"wrapped_error.frag", "vec4 transition(vec2 uv) { return getFromColor(uv) + ; }\n", "compile error"},
  };
  for (const Case& c : cases) {
    const std::string path = WriteShader(c.file, c.text);
    Ref<IShaderEffect> e = Effect(8, 8, path);
    EXPECT_FALSE(e) << c.file;
    const std::string log = LogText();
    // Searching for the bracketed path finds this case's own entry, whatever the earlier cases
    // have written to the same log.
    const size_t at = log.find("[" + path + "] ");
    ASSERT_NE(at, std::string::npos) << c.file;
    // The entry is cut at its CRLF, so the checks below cannot be met by text from a later line.
    // If no CRLF follows, the length becomes huge and substr stops at the end of the log.
    const std::string line = log.substr(at, log.find("\r\n", at) - at);
    EXPECT_NE(line.find(c.logged), std::string::npos) << line;
    EXPECT_NE(line.find("0:"), std::string::npos) << "the GLSL info log names the line: " << line;
  }
}

TEST_F(GLTest, BadSizesAreRefused) {
  const std::string path = WriteShader("pass.frag", kPassThrough);
  // Zero, negative and oversized dimensions must each give no effect. The last one asks for 1 <<
  // 20 = 1048576 pixels in width. The valid 8 x 8 afterwards shows that the file itself was not
  // the reason.
  EXPECT_FALSE(Effect(0, 8, path));
  EXPECT_FALSE(Effect(8, -1, path));
  EXPECT_FALSE(Effect(1 << 20, 8, path));
  Ref<IShaderEffect> e = Effect(8, 8, path);
  ASSERT_TRUE(e);
  // A refused input returns -1 instead of an index and is not added, so the effect still has no
  // inputs when the next two calls name index 0 and index 3.
  EXPECT_EQ(e->AddImageInput(0, 8), -1);
  EXPECT_EQ(e->SetImageInput(0, nullptr), E_INVALIDARG);
  // The pointer leads to a single byte, so the index has to be refused before any pixel is read
  // through it.
  EXPECT_EQ(e->SetImageInput(3, reinterpret_cast<const BYTE*>("")), E_INVALIDARG);
  EXPECT_EQ(e->Render(nullptr), E_POINTER);
}

// Both read-back paths: BGRA textures where the driver has them, and RGBA with swizzles.
class PixelPaths : public GLTest, public ::testing::WithParamInterface<bool> {};

// A pass-through frame must equal its input in every byte, so a swapped channel, a flipped row or
// a rounding step on either path would show. The sizes run from a single pixel through odd widths
// to 641 x 361.
TEST_P(PixelPaths, PassThroughKeepsEveryByteAndRow) {
  const std::string path = WriteShader("pass.frag", kPassThrough);
  for (auto [w, h] : {std::pair{1, 1}, {3, 3}, {17, 5}, {641, 361}}) {
    Ref<IShaderEffect> e;
    // The effect is made directly, not through the manager, because CreateShaderEffect has no
    // argument for the option that selects the read-back path.
    e.attach(kiv::gl::CreateEffect(w, h, path.c_str(), kiv::gl::EffectOptions{GetParam()}));
    ASSERT_TRUE(e);
    ASSERT_EQ(e->AddImageInput(w, h), 0);
    ASSERT_EQ(e->Prepare(), S_OK);
    // The seed follows the size, for example 17 * 31 + 5 = 532 for 17 x 5, so each size gets its
    // own repeatable noise.
    const std::vector<uint8_t> in = Noise(w, h, static_cast<unsigned>(w * 31 + h));
    ASSERT_EQ(e->SetImageInput(0, in.data()), S_OK);
    EXPECT_EQ(MaxDiff(Render(e.get(), w, h), in), 0) << w << "x" << h;
  }
}

TEST_P(PixelPaths, BottomRowFirstAndBGRAOrder) {
  // Bottom half pure red, top half pure blue, left column green: memory row 0 is the bottom row.
  const std::string path = WriteShader("orient.frag",
                                       "in vec2 texCoord;\nout vec4 fragColor;\nuniform vec2 resolution;\n"
                                       "void main() {\n"
                                       "  if (gl_FragCoord.x < 1.0) { fragColor = vec4(0.0, 1.0, 0.0, 0.5); return; }\n"
                                       "  fragColor = texCoord.y < 0.5 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 0.0, 1.0, 1.0);\n"
                                       "}\n");
  Ref<IShaderEffect> e;
  e.attach(kiv::gl::CreateEffect(4, 4, path.c_str(), kiv::gl::EffectOptions{GetParam()}));
  ASSERT_TRUE(e);
  e->Prepare();
  const std::vector<uint8_t> out = Render(e.get(), 4, 4);
  // The bytes are in B, G, R, A order, so red is 0, 0, 255, 255. The green column is written with
  // alpha 0.5, and 0.5 * 255 = 127.5 is stored as 128.
  const uint8_t red[4] = {0, 0, 255, 255}, blue[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 128};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Column 0 is tested first because the shader returns early there, whatever the row. For the
      // rest, the centres of rows 0 and 1 have texCoord.y 0.125 and 0.375, below 0.5 and so red;
      // rows 2 and 3 are blue.
      const uint8_t* want = x == 0 ? green : y < 2 ? red : blue;
      EXPECT_EQ(std::memcmp(&out[(y * 4 + x) * 4], want, 4), 0) << x << "," << y;
    }
}

// Rows uploaded and read back in strips (of 3, the last shorter) give the whole picture's bytes,
// memory row for memory row; rows outside the picture are refused.
TEST_P(PixelPaths, StripsOfRowsGoInAndOutAsTheWholePicture) {
  const std::string path = WriteShader("pass.frag", kPassThrough);
  const int w = 17, h = 11, strip = 3;
  Ref<IShaderEffect> e;
  e.attach(kiv::gl::CreateEffect(w, h, path.c_str(), kiv::gl::EffectOptions{GetParam()}));
  ASSERT_TRUE(e);
  ASSERT_EQ(e->AddImageInput(w, h), 0);
  ASSERT_EQ(e->Prepare(), S_OK);
  const std::vector<uint8_t> in = Noise(w, h, 5);
  // With 11 rows and strips of 3 the tops are 0, 3, 6 and 9, and the last strip has min(3, 11 - 9)
  // = 2 rows. The source pointer moves by top * w * 4 bytes, since each call gets the address of
  // its own first row.
  for (int top = 0; top < h; top += strip)
    ASSERT_EQ(e->SetImageInputRows(0, in.data() + size_t(top) * w * 4, top, std::min(strip, h - top)), S_OK);
  // Drawing is a step of its own: all strips must be uploaded before it, and the reads below then
  // take their rows from this one drawn picture.
  ASSERT_EQ(e->Draw(), S_OK);
  // The 0x33 fill differs from the noise in nearly every position, so a strip that was not read
  // back would show in the comparison.
  std::vector<uint8_t> out(in.size(), 0x33);
  for (int top = 0; top < h; top += strip)
    ASSERT_EQ(e->ReadRows(out.data() + size_t(top) * w * 4, top, std::min(strip, h - top)), S_OK);
  EXPECT_EQ(MaxDiff(out, in), 0);
  // A plain Render afterwards must give the same picture, so the strip calls leave the inputs in
  // place for the whole-picture path.
  EXPECT_EQ(MaxDiff(Render(e.get(), w, h), in), 0);
  // The refused ranges are a negative first row, no rows at all, rows 10 and 11 where 10 is the
  // last, and 12 rows where there are 11. Upload and read-back must agree on all of them.
  for (const auto& [first, rows] : {std::pair{-1, 2}, {0, 0}, {10, 2}, {0, h + 1}}) {
    EXPECT_EQ(e->SetImageInputRows(0, in.data(), first, rows), E_INVALIDARG) << first << " " << rows;
    EXPECT_EQ(e->ReadRows(out.data(), first, rows), E_INVALIDARG) << first << " " << rows;
  }
  EXPECT_EQ(e->SetImageInputRows(1, in.data(), 0, 1), E_INVALIDARG);
  EXPECT_EQ(e->ReadRows(nullptr, 0, 1), E_POINTER);
}

// Runs every PixelPaths test twice, with true and with false. The lambda turns the flag into the
// suffix of the test name, which is what a --gtest_filter has to match.
INSTANTIATE_TEST_SUITE_P(GL, PixelPaths, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "NativeBGRA" : "SwizzledRGBA"; });

TEST_F(GLTest, PlanarInputsConvertLikeTheImageLibrary) {
  const std::string path = WriteShader("pass.frag", kPassThrough);
  for (auto [w, h] : {std::pair{2, 2}, {17, 5}, {64, 48}, {641, 361}}) {
    // Chroma planes are half size rounded up, so 17 x 5 luma has 9 x 3 chroma and the odd last
    // column and row still have a sample.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::mt19937 rng(static_cast<unsigned>(w + h));
    std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(cw) * ch), v(u.size());
    for (auto* plane : {&y, &u, &v})
      for (uint8_t& b : *plane) b = static_cast<uint8_t>(rng());
    // In video range black is Y 16 with U and V at 128. Fixing this one pixel gives a known colour
    // to look for, and so a check of the picture's orientation that does not depend on the
    // library's own conversion.
    y[0] = 16, u[0] = 128, v[0] = 128;  // black in the top-left corner
    Ref<IShaderEffect> e = Effect(w, h, path);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->AddYUVInput(w, h), 0);
    e->Prepare();
    ASSERT_EQ(e->SetYUVInput(0, y.data(), u.data(), v.data()), S_OK);
    // Input 0 was added as a planar one, so offering it packed pixels is refused and must not
    // disturb the planes just set.
    EXPECT_EQ(e->SetImageInput(0, y.data()), E_INVALIDARG);
    const std::vector<uint8_t> out = Render(e.get(), w, h);

    // The expected picture comes from the image library's conversion of the same planes. The
    // comparison below allows no difference at all, so a change to either conversion must be made
    // in both.
    HIMAGE image = CreateImage();
    ASSERT_TRUE(AllocImage(image, w, h, 32));
    ASSERT_TRUE(YUVToImage(image, y.data(), w, u.data(), cw, v.data(), cw));
    std::vector<uint8_t> want(GetImageBits(image), GetImageBits(image) + GetImageDataSize(image));
    DestroyImage(image);
    EXPECT_EQ(MaxDiff(out, want), 0) << w << "x" << h;
    const uint8_t black[4] = {0, 0, 0, 255};
    // Planes begin with the top row while memory rows begin at the bottom, so the plane's first
    // pixel lands at the start of the last row: for 17 x 5 that is byte 4 * 17 * 4 = 272.
    EXPECT_EQ(std::memcmp(&out[static_cast<size_t>(h - 1) * w * 4], black, 4), 0) << "top-left is the last row";
  }
}

TEST_F(GLTest, UniformsOfEveryKindReachTheShader) {
  const std::string path = WriteShader("uniforms.frag",
                                       "out vec4 fragColor;\n"
                                       "uniform float amount;\nuniform int steps;\nuniform vec4 tint;\n"
                                       "uniform float global_time;\n"
                                       "uniform float fallback; // = 0.25\n"
                                       "void main() {\n"
                                       "  fragColor = gl_FragCoord.x < 1.0 ? vec4(amount, float(steps) / 255.0, tint.z, tint.w)\n"
                                       "                                   : vec4(global_time, fallback, 0.0, 1.0);\n"
                                       "}\n");
  // The output is two pixels wide so that the shader can show one set of uniforms in the left
  // pixel and another in the right.
  Ref<IShaderEffect> e = Effect(2, 1, path);
  ASSERT_TRUE(e);
  const float tint[4] = {0, 0, 0.6f, 1.0f};
  EXPECT_EQ(e->AddFloatParam("amount", 0.0f), S_OK);
  EXPECT_EQ(e->AddIntParam("steps", 3), S_OK);
  EXPECT_EQ(e->AddVec4Param("tint", tint), S_OK);
  EXPECT_EQ(e->AddFloatParam("global_time", 0.0f), S_OK);
  // Adding a parameter that the shader does not have succeeds, so a caller can offer the same
  // parameters to every shader.
  EXPECT_EQ(e->AddFloatParam("not_in_the_shader", 1.0f), S_OK);
  EXPECT_EQ(e->Prepare(), S_OK);
  std::vector<uint8_t> out = Render(e.get(), 2, 1);
  // Left pixel in B, G, R, A order: tint.z 0.6 * 255 = 153, steps 3, amount 0, tint.w 255. Right
  // pixel: blue 0, fallback 0.25 * 255 = 63.75 stored as 64, global_time 0, alpha 255. The 0.25
  // comes from the comment beside the uniform, as nothing adds that parameter.
  EXPECT_EQ((std::vector<uint8_t>{153, 3, 0, 255, 0, 64, 0, 255}), out) << "initial values and the commented default";

  const float tint2[4] = {0, 0, 1.0f, 0.2f};
  EXPECT_EQ(e->SetFloatParam("amount", 1.0f), S_OK);
  EXPECT_EQ(e->SetIntParam("steps", 200), S_OK);
  EXPECT_EQ(e->SetVec4Param("tint", tint2), S_OK);
  EXPECT_EQ(e->SetFloatParam("global_time", 0.4f), S_OK);
  // Setting is stricter than adding: the name must have been added before, and with the same type,
  // or the call is refused.
  EXPECT_EQ(e->SetFloatParam("undeclared", 1.0f), E_INVALIDARG);
  EXPECT_EQ(e->SetIntParam("amount", 1), E_INVALIDARG) << "a float parameter is not set as an int";
  out = Render(e.get(), 2, 1);
  // The new values give 1.0 = 255, 200, 255 and 0.2 * 255 = 51 on the left. On the right
  // global_time 0.4 becomes 102, while fallback keeps its 64 through the second frame.
  EXPECT_EQ((std::vector<uint8_t>{255, 200, 255, 51, 0, 64, 102, 255}), out);
  int w = 0, h = 0;
  EXPECT_EQ(e->GetSize(&w, &h), S_OK);
  // One number checks both sides: only 2 x 1 is expected to give 2 * 10 + 1 = 21, and swapped
  // values would give 12.
  EXPECT_EQ(w * 10 + h, 21);
}

TEST_F(GLTest, CommunityShaderIsWrappedWithItsDefaults) {
  const std::string path = WriteShader("community.glsl",
                                       "// A transition in the common convention.\n"
                                       "uniform float strength; // = 0.25\n"
                                       "uniform vec2 direction /* = vec2(1.0, 0.6) */;\n"
                                       "uniform int count; // = 51\n"
                                       "vec4 transition(vec2 uv) {\n"
                                       "  if (uv.x < 0.5) return mix(getFromColor(uv), getToColor(uv), progress);\n"
                                       "  return vec4(strength, direction.y, float(count) / 255.0, ratio / 8.0);\n"
                                       "}\n");
  Ref<IShaderEffect> e = Effect(2, 1, path);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->AddImageInput(2, 1), 0);
  ASSERT_EQ(e->AddImageInput(2, 1), 1);
  e->AddFloatParam("global_time", 0.0f);
  e->Prepare();
  const std::vector<uint8_t> from = {10, 20, 30, 255, 0, 0, 0, 0}, to = {210, 220, 230, 255, 0, 0, 0, 0};
  e->SetImageInput(0, from.data());
  e->SetImageInput(1, to.data());
  std::vector<uint8_t> out = Render(e.get(), 2, 1);
  // The left pixel has uv.x 0.25 and shows the from picture. The right one shows the defaults:
  // count 51 is blue, direction.y 0.6 is 153, strength 0.25 is 64, and alpha is ratio / 8 = 2 / 8,
  // again 64.
  EXPECT_EQ((std::vector<uint8_t>{10, 20, 30, 255, 51, 153, 64, 64}), out) << "ratio = 2, progress 0";
  e->SetFloatParam("global_time", 1.0f);
  out = Render(e.get(), 2, 1);
  // Only the left pixel is compared, because the right one does not depend on progress.
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), std::vector<uint8_t>(to.begin(), to.begin() + 4));
  e->SetFloatParam("global_time", 0.5f);
  out = Render(e.get(), 2, 1);
  // Halfway between 10 and 210 the first blue byte is 110, which shows that global_time reaches
  // the shader as progress.
  EXPECT_EQ(out[0], 110);
}

TEST_F(GLTest, EffectOutlivesItsManagerAndWorksWithPathsOfBothSeparators) {
  std::string path = WriteShader("pass.frag", kPassThrough);
  // Every separator becomes a backslash, so the file can be opened only if the effect code accepts
  // that form on this platform too.
  std::replace(path.begin(), path.end(), '/', '\\');
  Ref<IShaderEffect> e = Effect(3, 2, path);
  ASSERT_TRUE(e);
  // The manager is released before the effect has inputs or has been prepared, so everything after
  // this has to work from what the effect itself holds.
  m_mgr.reset();
  e->AddImageInput(3, 2);
  e->Prepare();
  const std::vector<uint8_t> in = Noise(3, 2, 9);
  e->SetImageInput(0, in.data());
  EXPECT_EQ(Render(e.get(), 3, 2), in);
}

TEST_F(GLTest, TheCallersContextIsLeftCurrent) {
  kiv::gl::Context host;
  std::string why;
  ASSERT_TRUE(host.Create(&why)) << why;
  // The host's context stays current for the rest of the test, standing in for an application that
  // has its own GL state on this thread.
  kiv::gl::CurrentScope hostCurrent(host);
  ASSERT_TRUE(hostCurrent.Ok());
  const void* before = kiv::gl::CurrentContextHandle();
  // Without a real handle here the comparison at the end could hold simply because nothing was
  // current either time.
  ASSERT_NE(before, nullptr);

  const std::string path = WriteShader("pass.frag", kPassThrough);
  Ref<IShaderEffect> e = Effect(5, 5, path);
  ASSERT_TRUE(e);
  e->AddImageInput(5, 5);
  e->Prepare();
  const std::vector<uint8_t> in = Noise(5, 5, 4);
  e->SetImageInput(0, in.data());
  EXPECT_EQ(Render(e.get(), 5, 5), in);
  // Creating, preparing, uploading, rendering and reading back have all run by now, so any of them
  // that left another context current would be caught here.
  EXPECT_EQ(kiv::gl::CurrentContextHandle(), before);
}

// Several effects render on several threads at once, each with its own picture and progress; one
// effect built on this thread is rendered on another.
TEST_F(GLTest, EffectsRenderOnSeveralThreads) {
  const std::string path = WriteShader("fade.frag",
                                       "in vec2 texCoord;\nout vec4 fragColor;\n"
                                       "uniform sampler2D input0;\nuniform sampler2D input1;\nuniform float global_time;\n"
                                       "void main() { fragColor = mix(texture(input0, texCoord), texture(input1, texCoord), global_time); }\n");
  constexpr int kThreads = 4, kFrames = 12, W = 64, H = 36;
  std::atomic<int> failures{0};
  // With a null effect the worker builds its own on its own thread; otherwise it uses the one
  // given, which must already have its inputs and parameter. Results are counted in an atomic,
  // since several workers report at once.
  auto work = [&](int id, IShaderEffect* given) {
    Ref<IShaderEffect> own;
    IShaderEffect* e = given;
    if (!e) {
      m_mgr->CreateShaderEffect(W, H, path.c_str(), own.out());
      e = own.get();
      if (!e) return void(++failures);
      e->AddImageInput(W, H);
      e->AddImageInput(W, H);
      e->AddFloatParam("global_time", 0.0f);
      e->Prepare();
    }
    // The ids in use are 0 to 3, 98 and 99, so from and to take seeds below 100 and from 100 up.
    // No two workers share a picture, and a frame that shows another worker's pixels fails the
    // comparison.
    const std::vector<uint8_t> from = Noise(W, H, static_cast<unsigned>(id)), to = Noise(W, H, static_cast<unsigned>(id + 100));
    std::vector<uint8_t> out(from.size());
    for (int f = 0; f < kFrames; ++f) {
      // Even frames use progress 0 and odd ones 1, where the mix gives exactly one input and can
      // be compared byte for byte. Alternating also exposes a frame left over from the previous
      // pass.
      const bool end = f % 2;
      e->SetFloatParam("global_time", end ? 1.0f : 0.0f);
      e->SetImageInput(0, from.data());
      e->SetImageInput(1, to.data());
      if (e->Render(out.data()) != S_OK || out != (end ? to : from)) ++failures;
    }
  };
  Ref<IShaderEffect> shared = Effect(W, H, path);
  ASSERT_TRUE(shared);
  shared->AddImageInput(W, H);
  shared->AddImageInput(W, H);
  shared->AddFloatParam("global_time", 0.0f);
  shared->Prepare();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(work, i, nullptr);
  // The shared effect is given to one worker only and is not touched here again until after the
  // joins, so it changes threads but is not used by two at once.
  threads.emplace_back(work, 99, shared.get());
  // The workers hold references to this function's locals, so they must all have finished before
  // the counter is read and before the test ends.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  work(98, shared.get());  // and back on this thread
  EXPECT_EQ(failures.load(), 0);
}

// Effects share one context: many effects alive at once cost their programs and textures, not a
// context each (a context of its own cost each effect about 4 MB of driver memory).
TEST_F(GLTest, ManyLiveEffectsShareOneContext) {
  if (kivtest::kWindows) GTEST_SKIP() << "measured through /proc on Linux";
  const std::string path = WriteShader("pass.frag", kPassThrough);
  Effect(8, 8, path);  // the shared context and the driver's first-use costs, outside the count
  constexpr int kEffects = 64;
  const long before = ResidentBytes();
  // Holding the references keeps all 64 effects alive at the moment memory is measured.
  std::vector<Ref<IShaderEffect>> effects;
  for (int i = 0; i < kEffects; ++i) {
    effects.push_back(Effect(8, 8, path));
    ASSERT_TRUE(effects.back());
    effects.back()->AddImageInput(8, 8);
    effects.back()->Prepare();
  }
  // The growth is averaged over the effects, so the limit of 1 MiB each allows 64 MiB in total.
  // The rendering check comes after this, so its buffers are not counted.
  const long perEffect = (ResidentBytes() - before) / kEffects;
  EXPECT_LT(perEffect, 1024L * 1024) << perEffect << " bytes per live effect";
  const std::vector<uint8_t> in = Noise(8, 8, 5);
  // Each effect is rendered once all of them exist, which shows that later ones did not take over
  // the programs or textures of earlier ones.
  for (Ref<IShaderEffect>& e : effects) {
    e->SetImageInput(0, in.data());
    EXPECT_EQ(Render(e.get(), 8, 8), in);
  }
}

// Two threads render two different effects at once through the shared context: other sizes,
// other inputs (packed and planar) and other programs, each frame exact. The one-input effect's
// shader also reads input1, which it never declared: that unit samples nothing (black), not the
// other effect's picture.
TEST_F(GLTest, TwoThreadsRenderDifferentEffectsAtOnce) {
  const std::string fade = WriteShader("fade2.frag",
                                       "in vec2 texCoord;\nout vec4 fragColor;\n"
                                       "uniform sampler2D input0;\nuniform sampler2D input1;\nuniform float global_time;\n"
                                       "void main() { fragColor = mix(texture(input0, texCoord), texture(input1, texCoord), global_time); }\n");
  const std::string plusOne = WriteShader("plus_input1.frag",
                                          "in vec2 texCoord;\nout vec4 fragColor;\n"
                                          "uniform sampler2D input0;\nuniform sampler2D input1;\n"
                                          "void main() { fragColor = texture(input0, texCoord) + texture(input1, texCoord); }\n");
  constexpr int kFrames = 40;
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  // A meeting point for the two threads: each adds itself and then yields until both have arrived,
  // so the frame loops overlap instead of running one after the other.
  auto startTogether = [&] {
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
  };
  auto packed = [&] {
    constexpr int W = 64, H = 36;
    Ref<IShaderEffect> e = Effect(W, H, fade);
    // A thread that fails its setup still has to arrive at the meeting point, or the other one
    // would wait there forever. The two inputs must get the indexes 0 and 1 in that order.
    if (!e || e->AddImageInput(W, H) != 0 || e->AddImageInput(W, H) != 1) return void(++failures), startTogether();
    e->AddFloatParam("global_time", 0.0f);
    e->Prepare();
    startTogether();
    const std::vector<uint8_t> from = Noise(W, H, 1), to = Noise(W, H, 2);
    std::vector<uint8_t> out(from.size());
    for (int f = 0; f < kFrames; ++f) {
      e->SetFloatParam("global_time", f % 2 ? 1.0f : 0.0f);
      e->SetImageInput(0, from.data());
      e->SetImageInput(1, to.data());
      if (e->Render(out.data()) != S_OK || out != (f % 2 ? to : from)) ++failures;
    }
  };
  auto planar = [&] {
    // The chroma size is written out as (17 + 1) / 2 = 9 by (5 + 1) / 2 = 3.
    constexpr int W = 17, H = 5, CW = 9, CH = 3;
    Ref<IShaderEffect> e = Effect(W, H, plusOne);
    // Only one input is added although the shader reads two. Black adds nothing to the colour, so
    // the sum must equal the converted picture; pixels of the other thread's input1 would change
    // it.
    if (!e || e->AddYUVInput(W, H) != 0) return void(++failures), startTogether();
    e->Prepare();
    std::mt19937 rng(7);
    std::vector<uint8_t> y(W * H), u(CW * CH), v(CW * CH);
    for (auto* plane : {&y, &u, &v})
      for (uint8_t& b : *plane) b = static_cast<uint8_t>(rng());
    HIMAGE image = CreateImage();
    AllocImage(image, W, H, 32);
    YUVToImage(image, y.data(), W, u.data(), CW, v.data(), CW);
    // The pixels are copied out because the image is destroyed on the next line, before the frame
    // loop needs them.
    const std::vector<uint8_t> want(GetImageBits(image), GetImageBits(image) + GetImageDataSize(image));
    DestroyImage(image);
    startTogether();
    std::vector<uint8_t> out(want.size());
    for (int f = 0; f < kFrames; ++f) {
      if (e->SetYUVInput(0, y.data(), u.data(), v.data()) != S_OK || e->Render(out.data()) != S_OK ||
          MaxDiff(out, want) != 0)
        ++failures;
    }
  };
  std::thread a(packed), b(planar);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace

namespace {

// One effect of the two inputs of a shader transition, both uploaded, at progress 0.
Ref<IShaderEffect> TwoInputs(IGLEffectMgr* mgr, const std::string& path, int w, int h, const std::vector<uint8_t>& from,
                             const std::vector<uint8_t>& to) {
  // The result is empty when the shader cannot be built, so callers check it before use. The
  // inputs are added first and get index 0 for from and 1 for to, and the pictures are uploaded
  // only after Prepare.
  Ref<IShaderEffect> e;
  mgr->CreateShaderEffect(w, h, path.c_str(), e.out());
  if (!e) return e;
  e->AddImageInput(w, h);
  e->AddImageInput(w, h);
  e->AddFloatParam("global_time", 0.0f);
  e->Prepare();
  e->SetImageInput(0, from.data());
  e->SetImageInput(1, to.data());
  return e;
}

}  // namespace

// A sampler2D that nothing binds samples opaque black, as WebGL gives, in both forms of file and
// as an array; never the from picture of unit 0.
TEST_F(GLTest, AnUnboundSamplerSamplesOpaqueBlack) {
  const std::vector<uint8_t> from = {10, 20, 30, 40, 50, 60, 70, 80}, to = {90, 100, 110, 120, 130, 140, 150, 160};
  // Each shader adds a bound picture multiplied by 0.0, so that input is mentioned but contributes
  // nothing. Any colour in the result can then only come from the unbound sampler, which in the
  // third file is the second element of an array.
  const std::string files[] = {
      WriteShader("unbound_community.glsl",
                  "uniform sampler2D luma;\n"
                  "vec4 transition(vec2 uv) { return texture2D(luma, uv) + getFromColor(uv) * 0.0; }\n"),
      WriteShader("unbound_own.frag",
                  "in vec2 texCoord;\nout vec4 fragColor;\nuniform sampler2D input0, input1;\n"
                  "uniform sampler2D displacementMap;\n"
                  "void main() { fragColor = texture(displacementMap, texCoord) + texture(input1, texCoord) * 0.0; }\n"),
      WriteShader("unbound_array.frag",
                  "in vec2 texCoord;\nout vec4 fragColor;\nuniform sampler2D input0;\nuniform sampler2D maps[2];\n"
                  "void main() { fragColor = texture(maps[1], texCoord) + texture(input0, texCoord) * 0.0; }\n")};
  for (const std::string& file : files) {
    Ref<IShaderEffect> e = TwoInputs(m_mgr.get(), file, 2, 1, from, to);
    ASSERT_TRUE(e) << file << "\n" << LogText();
    // Alpha has to be 255 as well as the colours 0. Had the sampler fallen back to unit 0, the
    // first pixel would start with 10, 20, 30.
    EXPECT_EQ(Render(e.get(), 2, 1), (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 255})) << file;
  }
}

// Vectors, ints and bools reach the shader in the uniform's own type: floats truncated for an int,
// ints widened for a float, one value filling a vector; a count that fits neither is left unset
// and logged.
TEST_F(GLTest, VectorIntAndBoolUniformsTakeTheirOwnTypes) {
  const std::string path = WriteShader("vectors.frag",
                                       "out vec4 fragColor;\n"
                                       "uniform vec2 v2; uniform vec3 v3; uniform ivec2 iv; uniform bool flag;\n"
                                       "uniform int n; uniform float f; uniform bvec2 bv; uniform vec3 wrong; // = vec3(0.2)\n"
                                       "void main() {\n"
                                       "  if (gl_FragCoord.x < 1.0) fragColor = vec4(v2, v3.z, v3.x);\n"
                                       "  else if (gl_FragCoord.x < 2.0) fragColor = vec4(vec2(iv) / 255.0, flag ? 1.0 : 0.0, float(n) / 255.0);\n"
                                       "  else fragColor = vec4(f, bv.x ? 1.0 : 0.0, bv.y ? 1.0 : 0.0, wrong.y);\n"
                                       "}\n");
  Ref<IShaderEffect> e = Effect(3, 1, path);
  ASSERT_TRUE(e);
  // v3 gives a single value for three components, n gives 9.7 to an int, and wrong gives two
  // values to a vec3, the count that does not fit.
  const float v2[] = {0.2f, 0.4f}, v3[] = {0.6f}, n[] = {9.7f}, wrong[] = {1.0f, 1.0f};
  // flag passes 2 to show that any nonzero number is true, and f gives an int to a float uniform.
  const int iv[] = {3, 7}, flag[] = {2}, f[] = {1}, bv[] = {0, 1};
  EXPECT_EQ(e->AddFloatVectorParam("v2", v2, 2), S_OK);
  EXPECT_EQ(e->AddFloatVectorParam("v3", v3, 1), S_OK);
  EXPECT_EQ(e->AddIntVectorParam("iv", iv, 2), S_OK);
  EXPECT_EQ(e->AddIntVectorParam("flag", flag, 1), S_OK);
  EXPECT_EQ(e->AddFloatVectorParam("n", n, 1), S_OK);
  EXPECT_EQ(e->AddIntVectorParam("f", f, 1), S_OK);
  EXPECT_EQ(e->AddIntVectorParam("bv", bv, 2), S_OK);
  // The mismatch is not an error of the call, which cannot be told apart from the others here; it
  // shows only in the log and in the uniform keeping its default.
  EXPECT_EQ(e->AddFloatVectorParam("wrong", wrong, 2), S_OK);
  EXPECT_EQ(e->Prepare(), S_OK);
  // Pixel 0 is v3 0.6 = 153, v2 as 102 and 51, and 153 again from the filled vector. Pixel 1 is
  // the true flag, iv 7 and 3, and n cut to 9. Pixel 2 ends with 51, the 0.2 default that wrong
  // kept.
  EXPECT_EQ(Render(e.get(), 3, 1), (std::vector<uint8_t>{153, 102, 51, 153, 255, 7, 3, 9, 255, 0, 255, 51}));
  EXPECT_NE(LogText().find("[" + path + "] uniform wrong takes 3 value(s), not 2; not set"), std::string::npos);

  const int iv2[] = {5, 6};
  EXPECT_EQ(e->SetIntVectorParam("iv", iv2, 2), S_OK);
  EXPECT_EQ(e->SetFloatVectorParam("iv", v2, 2), E_INVALIDARG) << "declared with integers";
  EXPECT_EQ(e->SetIntVectorParam("iv", iv2, 1), E_INVALIDARG) << "declared with two values";
  // Five values are more than any GLSL vector holds, so the count is refused even though iv is a
  // known name.
  EXPECT_EQ(e->AddIntVectorParam("iv", iv2, 5), E_INVALIDARG);
  EXPECT_EQ(e->AddIntVectorParam("iv", nullptr, 2), E_POINTER);
  // Byte 5 is the green of pixel 1 (1 * 4 + 1), which shows iv.y. It reads 6, the value set
  // successfully, so the refused calls in between changed nothing.
  EXPECT_EQ(Render(e.get(), 3, 1)[5], 6);
}

// A picture bound to a sampler shows its own pixels (at the output's pixel centres exactly), also
// under a name the wrapper renamed; binding the name again replaces the picture.
TEST_F(GLTest, APictureBoundToASamplerShowsItsPixels) {
  const std::vector<uint8_t> from(16, 200), to(16, 100);
  // The alphas 255, 128 and 0 differ on purpose: colours must come through unchanged even where
  // the picture is fully transparent.
  const std::vector<uint8_t> picture = {1, 2, 3, 255, 40, 50, 60, 255, 70, 80, 90, 128, 250, 251, 252, 0};
  const std::string files[] = {
      WriteShader("bound_community.glsl",
                  "uniform sampler2D luma;\n"
                  "vec4 transition(vec2 uv) { return texture2D(luma, uv) + getToColor(uv) * 0.0; }\n"),
      WriteShader("bound_renamed.glsl",
                  "uniform sampler2D sample;\n"
                  "vec4 transition(vec2 uv) { return texture2D(sample, uv) + getToColor(uv) * 0.0; }\n")};
  // The comparison with 's' gives 0 or 1 and so picks the file that belongs to the name. "sample"
  // is a reserved word in newer GLSL, so the shader's sampler is renamed, but the caller still
  // binds it by the name in the file.
  for (const char* name : {"luma", "sample"}) {
    Ref<IShaderEffect> e = TwoInputs(m_mgr.get(), files[name[0] == 's'], 2, 2, from, to);
    ASSERT_TRUE(e) << LogText();
    ASSERT_EQ(e->AddTextureParam(name, 2, 2, picture.data()), S_OK);
    EXPECT_EQ(Render(e.get(), 2, 2), picture) << name;
    const std::vector<uint8_t> one = {9, 8, 7, 255};
    // The second picture has another size as well, so replacing must not assume the first one's 2
    // x 2. A single pixel then fills the whole output.
    ASSERT_EQ(e->AddTextureParam(name, 1, 1, one.data()), S_OK);
    EXPECT_EQ(Render(e.get(), 2, 2), (std::vector<uint8_t>{9, 8, 7, 255, 9, 8, 7, 255, 9, 8, 7, 255, 9, 8, 7, 255}));
    EXPECT_EQ(e->AddTextureParam(name, 0, 1, one.data()), E_INVALIDARG);
    EXPECT_EQ(e->AddTextureParam(name, 1, 1, nullptr), E_POINTER);
  }
}

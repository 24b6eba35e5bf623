// A shader transition whose shader does not build, on the real effect manager: it is logged with
// the file and the compiler's message once, not on every frame, whichever slot renders; and every
// failure line of the manager names the shader file.
#include <string>

#include "TransResourceObj.h"
#include "common/Pictures.h"
#include "gl_test_util.h"

using namespace gltest;

namespace {

// Feeds the effect manager shaders that must fail and counts how often the bracketed shader path
// turns up in LogText(). One test renders a source that uses an undeclared name through both
// DoImageTransitions and DoTransitions and compares the count with one taken before the first
// frame. ReleaseCache must then allow exactly one more report. The other asks for an oversized
// effect directly and looks for the path in that failure line.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(GLTest, AShaderThatDoesNotCompileIsLoggedOncePerSizeNotPerFrame) {
  const std::string path = WriteShader("broken_resource.frag", "out vec4 fragColor;\nvoid main() { fragColor = nope; }\n");
  TransPluginInfo info{};
  CopyToField(info.name, 66, u"Broken");
  CopyToField(info.guid, 128, u"{broken}");
  CopyToField(info.filePath, 512, FromAnsi(path));
  info.transType = kTransTypeShader;
  auto object = NewObject<CTransResourceObj>(80, 60);
  ASSERT_TRUE(object->InitTransRes(TransInfoEntry{info, nullptr}, u"/nonexistent/thumb.bmp"));
  Ref<IVideoTransResource> r;
  ASSERT_EQ(object.release()->QueryInterface(IID_IVideoTransResource, r.outVoid()), S_OK);

  // Taken after InitTransRes, so anything already logged about the path drops out of the
  // differences below.
  const size_t before = Occurrences(LogText(), "[" + path + "]");
  kivtest::ImagePtr out(kivtest::MakeImage(32, 18)), from(kivtest::MakeImage(32, 18)), to(kivtest::MakeImage(32, 18));
  kivtest::Planar pout(32, 18), pfrom(32, 18), pto(32, 18);
  // Five frames through two slots make ten failing renders, which together may add one line.
  for (int frame = 0; frame < 5; ++frame) {
    TransParam p = kivtest::Param(frame * 0.5, 2.0);
    EXPECT_EQ(r->DoImageTransitions(out.get(), from.get(), to.get(), &p), E_FAIL);
    EXPECT_EQ(r->DoTransitions(pout.get(), pfrom.get(), pto.get(), &p), E_FAIL);
  }
  const std::string log = LogText();
  EXPECT_EQ(Occurrences(log, "[" + path + "]") - before, 1u) << log;
  EXPECT_EQ(Occurrences(log, "[" + path + "] fragment shader compile error: "), 1u) << log;
  r->ReleaseCache();
  TransParam p = kivtest::Param(1.0, 2.0);
  EXPECT_EQ(r->DoImageTransitions(out.get(), from.get(), to.get(), &p), E_FAIL);
  // The difference goes from 1 to 2: dropping the cache also forgets that the failure was
  // reported.
  EXPECT_EQ(Occurrences(LogText(), "[" + path + "]") - before, 2u) << "after ReleaseCache";
}

TEST_F(GLTest, EveryFailureLineNamesTheShaderFile) {
  const std::string path = WriteShader("too_large_an_effect.frag", kPassThrough);
  // 1 << 20 is the 1048576 the message must print.
  EXPECT_FALSE(Effect(1 << 20, 4, path));
  const std::string log = LogText();
  const size_t at = log.find("[" + path + "] effect size 1048576 x 4 above the driver's limit");
  EXPECT_NE(at, std::string::npos) << log;
}

}  // namespace

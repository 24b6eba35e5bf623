// The shader effect: the fragment program, one texture per input, and a framebuffer of the output
// size that is read back after each render, all in the process's shared context and all deleted
// with the effect. Every call that touches GL holds the shared context (`SharedScope`) and sets
// the state it draws with (framebuffer, viewport, program, texture units, pixel alignment), since
// other effects use the same context between its calls.
#include "gl_effect.h"

#include "BaseObject.h"


#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <vector>

#include "gl_api.h"
#include "gl_context.h"
#include "gl_log.h"
#include "gl_source.h"

namespace kiv::gl {

namespace {

// A triangle that covers the viewport; texCoord runs from (0, 0) at the bottom-left corner of the
// output to (1, 1) at its top-right corner.
const char kVertexShader[] =
    "#version 300 es\n"
    "out vec2 texCoord;\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "  texCoord = p;\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

// Planar 4:2:0 (rows top first) to RGB, with the integer arithmetic of the image library's
// YUVToImage (BT.601, limited range, each chroma sample over its 2 x 2 block), so that both paths
// give the same bytes. Output rows are bottom first, as every input texture's.
const char kYUVShader[] =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "uniform highp sampler2D planeY;\n"
    "uniform highp sampler2D planeU;\n"
    "uniform highp sampler2D planeV;\n"
    "uniform int height;\n"
    "out vec4 fragColor;\n"
    "void main() {\n"
    "  ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "  int row = height - 1 - p.y;\n"
    "  int y = int(texelFetch(planeY, ivec2(p.x, row), 0).r * 255.0 + 0.5);\n"
    "  int u = int(texelFetch(planeU, ivec2(p.x / 2, row / 2), 0).r * 255.0 + 0.5) - 128;\n"
    "  int v = int(texelFetch(planeV, ivec2(p.x / 2, row / 2), 0).r * 255.0 + 0.5) - 128;\n"
    "  int y1 = int((uint(y) * 257u * 18997u) >> 16) - 1160;\n"
    "  ivec3 rgb = ivec3(y1 + 102 * v, y1 - 25 * u - 52 * v, y1 + 128 * u) >> 6;\n"
    "  fragColor = vec4(vec3(clamp(rgb, 0, 255)) / 255.0, 1.0);\n"
    "}\n";

// An input's index is also its texture unit and the digit in its uniform's name, `input0` to
// `input7`. BindUnboundSamplersToBlack recognises these names by one digit, so a value above 10
// would need a different name test there.
constexpr int kMaxInputs = 8;
// The unit after the inputs holds a 1 x 1 opaque black picture: every sampler2D that neither an
// input nor a picture of the caller binds samples it (WebGL gives (0, 0, 0, 1) there too). The
// caller's pictures take the units after it.
constexpr int kBlackUnit = kMaxInputs;
// Pictures take units from 9 upwards in the order they are added. A driver with 16 units per
// fragment shader leaves room for seven of them, units 9 to 15; AddTextureParam refuses the next.
constexpr int kFirstPictureUnit = kBlackUnit + 1;

// Real transition shaders are a few kilobytes; an 11 MB file kept Mesa's linker busy for 20 s and
// 3.9 GB before it crashed, so anything above this is refused before the driver sees it.
constexpr std::uintmax_t kMaxShaderBytes = std::uintmax_t{1} << 20;

// The shader file's text, or false with the reason. Only a regular file is opened: opening a FIFO
// blocks until someone writes to it, and a folder or a device is no text to compile.
bool ReadShaderFile(const std::string& path, std::string* text, std::string* why) {
  // Backslashes become slashes so that a path written the Windows way also resolves where only the
  // slash separates folders.
  std::string utf8(path);
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
  // Going through u8string makes the path decode as UTF-8; a plain char string would be read in
  // the platform's own narrow encoding.
  const std::filesystem::path name(std::u8string(utf8.begin(), utf8.end()));
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(name, ec);
  // A missing file is reported by its file type as well as by `ec`, so the type is looked at first
  // to give the plain reason.
  if (status.type() == std::filesystem::file_type::not_found || ec) {
    *why = status.type() == std::filesystem::file_type::not_found ? "no such file" : ec.message();
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    *why = "not a regular file";
    return false;
  }
  // If the size cannot be taken, the early refusal is skipped and the loop below enforces the
  // limit alone.
  const std::uintmax_t size = std::filesystem::file_size(name, ec);
  const std::string tooLarge = "larger than the limit of " + std::to_string(kMaxShaderBytes) + " bytes";
  if (!ec && size > kMaxShaderBytes) {
    *why = std::to_string(size) + " bytes, " + tooLarge;
    return false;
  }
  std::ifstream file(name, std::ios::binary);
  if (!file) {
    *why = "cannot open it";
    return false;
  }
  // The limit holds while reading too: the file may have grown since its size was taken.
  text->clear();
  // The limit is 64 of these chunks, so `text` never grows by more than one chunk past it before
  // the loop gives up.
  char chunk[16384];
  // The last read comes up short and sets the fail state, yet its bytes count: gcount() is
  // appended before the loop condition looks at the stream. A file of 20000 bytes takes two
  // rounds, 16384 and then 3616 bytes.
  do {
    file.read(chunk, sizeof chunk);
    text->append(chunk, static_cast<size_t>(file.gcount()));
    if (text->size() > kMaxShaderBytes) {
      *why = tooLarge;
      return false;
    }
  } while (file);
  // Reaching the end of the file sets the eof and fail bits and is the normal way out; the bad bit
  // marks a real read error.
  if (file.bad()) {
    *why = "read error";
    return false;
  }
  return true;
}

// Asks for the extensions one by one through glGetStringi, because a core profile no longer has
// the single GL_EXTENSIONS string. Needs a current context.
bool HasGLExtension(const char* name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (e && std::strcmp(e, name) == 0) return true;
  }
  return false;
}

// The length the driver reports includes the closing NUL and is 0 when there is no log. At least
// one byte is kept so the buffer is valid either way, and the text is then cut at its first NUL.
std::string ShaderLog(GLuint shader) {
  GLint n = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &n);
  std::string text(static_cast<size_t>(std::max(n, 1)), '\0');
  glGetShaderInfoLog(shader, n, nullptr, text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::string ProgramLog(GLuint program) {
  GLint n = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &n);
  std::string text(static_cast<size_t>(std::max(n, 1)), '\0');
  glGetProgramInfoLog(program, n, nullptr, text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Returns a shader the caller must delete, or 0 with the log in `why`. The log has to be fetched
// before the shader is deleted.
GLuint Compile(GLenum stage, const std::string& source, std::string* why) {
  GLuint shader = glCreateShader(stage);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    *why = std::string(stage == GL_VERTEX_SHADER ? "vertex" : "fragment") + " shader compile error: " + ShaderLog(shader);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Compiles both stages and links them; 0 with the GLSL info log in `why`.
GLuint Link(const std::string& vertex, const std::string& fragment, std::string* why) {
  GLuint vs = Compile(GL_VERTEX_SHADER, vertex, why);
  if (!vs) return 0;
  GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment, why);
  if (!fs) {
    glDeleteShader(vs);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // An attached shader is only marked for deletion here and goes when the program does, so the
  // program's own delete later frees all three. This holds for a failed link too.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    *why = "link error: " + ProgramLog(program);
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// Sets a default value that came with the shader source, choosing the call by the first letter of
// the GLSL type and the number of values. For "ivec2" with {1.0, 3.7} the integers are {1, 3}, cut
// towards zero, and glUniform2iv is called. The program must be in use; other than 1 to 4 values
// set nothing.
void SetUniform(GLint location, const std::string& type, const std::vector<float>& v) {
  // The linker drops uniforms that the shader does not use, and their location is -1.
  if (location < 0) return;
  const bool integer = type[0] == 'i' || type[0] == 'b';
  GLint i[4] = {};
  for (size_t k = 0; k < v.size() && k < 4; ++k) i[k] = static_cast<GLint>(v[k]);
  switch (v.size()) {
    case 1: integer ? glUniform1iv(location, 1, i) : glUniform1fv(location, 1, v.data()); break;
    case 2: integer ? glUniform2iv(location, 1, i) : glUniform2fv(location, 1, v.data()); break;
    case 3: integer ? glUniform3iv(location, 1, i) : glUniform3fv(location, 1, v.data()); break;
    case 4: integer ? glUniform4iv(location, 1, i) : glUniform4fv(location, 1, v.data()); break;
    default: break;
  }
}

// Allocates storage without filling it and leaves the new texture bound to the active unit;
// callers rely on that binding to set a swizzle or upload pixels straight afterwards. There are no
// mipmaps, so `filter` must be GL_NEAREST or GL_LINEAR, or the texture would be incomplete.
GLuint MakeTexture(GLint internalFormat, GLenum format, int width, int height, GLint filter) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
  return texture;
}

// Wraps a texture as the only colour attachment and leaves the framebuffer bound. On 0 the texture
// still belongs to the caller.
GLuint MakeFramebuffer(GLuint texture) {
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (!complete) {
    glDeleteFramebuffers(1, &fbo);
    fbo = 0;
  }
  return fbo;
}

// Both objects answer IUnknown only (the interfaces have no identifiers of their own). A new
// object has no reference; its maker takes the first for its creator.
template <class Interface>
class Counted : public CComObject<Interface> {
 public:
  // `*out` is cleared before the identifier is compared, so a caller that ignores E_NOINTERFACE
  // holds null and not a stale pointer. The reference added on success is the caller's to release.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualGUID(iid, IID_IUnknown)) return E_NOINTERFACE;
    *out = static_cast<IUnknown*>(this);
    this->AddRef();
    return S_OK;
  }
};

// One effect, used in this order: Build, then the inputs, parameters and pictures, then Prepare,
// and for each frame the Set calls followed by Render, or by Draw and ReadRows. Set calls for
// parameters only store values; Draw hands them to the program. Input pixels go to their textures
// at once, so they stay in place for later frames until replaced.
class ShaderEffect final : public Counted<IShaderEffect> {
 public:

  // Returns false with the reason in `why` and may leave some GL objects made; the destructor
  // deletes whatever exists, so a failed effect must still be released.
  bool Build(int width, int height, const char* path, const EffectOptions& options, std::string* why);
  ~ShaderEffect();

  int AddImageInput(int width, int height) override { return AddInput(width, height, false); }
  int AddYUVInput(int width, int height) override { return AddInput(width, height, true); }
  HRESULT Prepare() override;
  HRESULT AddFloatParam(const char* name, float value) override { return Declare(name, Values(&value, 1)); }
  HRESULT AddIntParam(const char* name, int value) override { return Declare(name, Values(&value, 1)); }
  HRESULT AddVec4Param(const char* name, const float* value) override {
    return value ? Declare(name, Values(value, 4)) : E_POINTER;
  }
  HRESULT SetFloatParam(const char* name, float value) override { return Assign(name, Values(&value, 1)); }
  HRESULT SetIntParam(const char* name, int value) override { return Assign(name, Values(&value, 1)); }
  HRESULT SetVec4Param(const char* name, const float* value) override {
    return value ? Assign(name, Values(value, 4)) : E_POINTER;
  }
  HRESULT AddFloatVectorParam(const char* name, const float* values, int count) override {
    return VectorCall(name, values, count, true);
  }
  HRESULT AddIntVectorParam(const char* name, const int* values, int count) override {
    return VectorCall(name, values, count, true);
  }
  HRESULT SetFloatVectorParam(const char* name, const float* values, int count) override {
    return VectorCall(name, values, count, false);
  }
  HRESULT SetIntVectorParam(const char* name, const int* values, int count) override {
    return VectorCall(name, values, count, false);
  }
  HRESULT AddTextureParam(const char* name, int width, int height, const BYTE* pixels) override;
  HRESULT SetImageInput(int index, const BYTE* pixels) override;
  HRESULT SetImageInputRows(int index, const BYTE* pixels, int firstRow, int rows) override;
  HRESULT SetYUVInput(int index, const BYTE* y, const BYTE* u, const BYTE* v) override;
  HRESULT Render(BYTE* output) override;
  HRESULT Draw() override;
  HRESULT ReadRows(BYTE* output, int firstRow, int rows) override;
  HRESULT GetSize(int* width, int* height) override {
    if (!width || !height) return E_POINTER;
    *width = m_width;
    *height = m_height;
    return S_OK;
  }

 private:
  // A parameter's values as the caller gave them: 1 to 4 floats or 1 to 4 integers.
  struct Values {
    bool integer = false;
    int count = 0;
    float f[4] = {};
    int i[4] = {};
    Values() = default;
    // `n` is not checked against the arrays' four places. The scalar and vec4 methods pass 1 or 4,
    // and VectorCall checks its count first.
    Values(const float* v, int n) : integer(false), count(n) { std::copy(v, v + n, f); }
    Values(const int* v, int n) : integer(true), count(n) { std::copy(v, v + n, i); }
    // Kind means integer or float together with the count: a parameter declared with three floats
    // accepts neither three integers nor two floats.
    bool SameKind(const Values& o) const { return integer == o.integer && count == o.count; }
  };
  // A declared parameter and what is known of its uniform. The last four fields are filled while
  // locating and applying; `values` may change at any time between draws.
  struct Param {
    std::string name;
    Values values;
    GLint location = -1;
    GLenum type = 0;  // the uniform's own type (0: not in the program)
    // Becomes true even when the program has no such uniform, so a missing name is looked up once
    // and not at every draw.
    bool located = false;
    bool reported = false;  // a value that fits not the uniform's type was logged
  };
  // A picture bound to a sampler2D uniform, on a unit of its own.
  struct Picture {
    std::string name;
    GLuint texture = 0;
    int unit = 0;
    GLint location = -1;
  };
  // An input's size is fixed when it is added; later uploads must match it. `planes` and
  // `framebuffer` stay 0 for an image input.
  struct Input {
    int width = 0, height = 0;
    bool planar = false;
    GLuint texture = 0;          // what the program samples
    GLuint planes[3] = {};       // planar inputs: Y, U, V
    GLuint framebuffer = 0;      // planar inputs: converts into `texture`
  };

  int AddInput(int width, int height, bool planar);
  HRESULT Declare(const char* name, const Values& values);
  HRESULT Assign(const char* name, const Values& values);
  // Shared by the float and integer vector methods; the pointer type picks the Values constructor
  // and so the parameter's kind.
  template <class T>
  HRESULT VectorCall(const char* name, const T* values, int count, bool declare) {
    if (!values) return E_POINTER;
    if (count < 1 || count > 4) return E_INVALIDARG;
    return declare ? Declare(name, Values(values, count)) : Assign(name, Values(values, count));
  }
  // The pointer goes into `m_params` and is valid until the next Declare, which may move the
  // vector's storage.
  Param* Find(const char* name);
  // The name the compiled text gives a uniform of the file (a renamed one: its new name).
  std::string CompiledName(const std::string& name) const;
  void Locate(Param& p);
  // Sets the parameter's values on its uniform, converted to the uniform's type.
  void Apply(Param& p);
  // Points every sampler2D of the program that no input binds at the black unit.
  void BindUnboundSamplersToBlack();
  bool EnsureYUVProgram();

  std::string m_path;
  bool m_inContext = false;  // the shared context was had once: GL objects may exist
  int m_width = 0, m_height = 0;
  // Pixels enter and leave as BGRA either way. When true, the driver stores and reads that order
  // itself; when false, textures are RGBA, a swizzle corrects sampling and ReadRows swaps the
  // bytes.
  bool m_bgra = false;
  // Copied from the prepared source; when set, Draw also supplies `progress` and `ratio`.
  bool m_wrapped = false;
  bool m_prepared = false;
  // Stays 0 until Build has asked the driver, so no input or picture can be added before that.
  GLint m_maxSize = 0;
  GLuint m_program = 0, m_yuvProgram = 0, m_vao = 0, m_target = 0, m_framebuffer = 0, m_black = 0;
  // -1 means the program has no such uniform, and Draw then skips it.
  GLint m_resolution = -1, m_progress = -1, m_ratio = -1, m_yuvHeight = -1;
  GLint m_maxUnits = 0;
  // Position is the index returned to the caller and the texture unit, so entries must not be
  // removed or reordered.
  std::vector<Input> m_inputs;
  std::vector<Param> m_params;
  std::vector<Picture> m_pictures;
  std::vector<std::pair<std::string, std::string>> m_renamed;  // the file's name, the compiled one
  std::map<std::string, GLenum> m_uniformTypes;                 // active uniforms (arrays: their name)
};

bool ShaderEffect::Build(int width, int height, const char* path, const EffectOptions& options, std::string* why) {
  m_path = path ? path : "";
  if (width <= 0 || height <= 0) {
    *why = "bad effect size " + std::to_string(width) + " x " + std::to_string(height);
    return false;
  }
  std::string file, reason;
  if (!path || !ReadShaderFile(m_path, &file, &reason)) {
    *why = "cannot read shader file [" + m_path + "]" + (path ? ": " + reason : std::string());
    return false;
  }
  // Done before the shared context is taken: it works on text alone, and its problems are logged
  // without stopping the build.
  FragmentSource source = PrepareFragmentSource(file);
  for (const std::string& problem : source.problems) KIV_GL_LOG("ShaderEffect::Build", "[" + m_path + "] " + problem);
  SharedScope current(why);
  if (!current.Ok()) {
    if (why->empty()) *why = "cannot make the shared context current";
    return false;
  }
  // From here the destructor has something to clean up. A build that failed earlier made no GL
  // objects, and its destructor returns without asking for the context.
  m_inContext = true;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m_maxSize);
  if (width > m_maxSize || height > m_maxSize) {
    *why = "effect size " + std::to_string(width) + " x " + std::to_string(height) + " above the driver's limit";
    return false;
  }
  m_width = width;
  m_height = height;
  // Both extensions are needed: one lets a texture store BGRA, the other lets glReadPixels return
  // it. With just one of them the effect works in RGBA.
  m_bgra = options.allowBgra && HasGLExtension("GL_EXT_texture_format_BGRA8888") &&
           HasGLExtension("GL_EXT_read_format_bgra");
  m_program = Link(kVertexShader, source.text, why);
  if (!m_program) {
    *why = "[" + m_path + "] " + *why;
    return false;
  }
  m_wrapped = source.wrapped;
  // The BGRA extension wants GL_BGRA_EXT as internal format and as pixel format; the RGBA path
  // pairs the sized GL_RGBA8 with GL_RGBA.
  m_target = MakeTexture(m_bgra ? GL_BGRA_EXT : GL_RGBA8, m_bgra ? GL_BGRA_EXT : GL_RGBA, width, height, GL_NEAREST);
  m_framebuffer = MakeFramebuffer(m_target);
  if (!m_framebuffer) {
    *why = "the output framebuffer is not complete";
    return false;
  }
  // The vertex shader derives its positions from gl_VertexID and needs no vertex data, but a core
  // profile refuses to draw without a vertex array bound.
  glGenVertexArrays(1, &m_vao);

  m_renamed = source.renamed;
  glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &m_maxUnits);
  const uint8_t black[4] = {0, 0, 0, 255};
  // MakeTexture leaves this texture bound, so the upload below goes into it.
  m_black = MakeTexture(GL_RGBA8, GL_RGBA, 1, 1, GL_NEAREST);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, black);

  // glUniform calls act on the program in use. The values stay with the program, so sampler units
  // and defaults are set once here and not at each draw.
  glUseProgram(m_program);
  BindUnboundSamplersToBlack();
  for (int i = 0; i < kMaxInputs; ++i)
    glUniform1i(glGetUniformLocation(m_program, ("input" + std::to_string(i)).c_str()), i);
  for (const UniformDefault& d : source.defaults)
    SetUniform(glGetUniformLocation(m_program, d.name.c_str()), d.type, d.values);
  m_resolution = glGetUniformLocation(m_program, "resolution");
  if (m_wrapped) {
    m_progress = glGetUniformLocation(m_program, "progress");
    m_ratio = glGetUniformLocation(m_program, "ratio");
  }
  // Setting a uniform with a value of the wrong type, such as an `input0` that is no sampler,
  // raises a GL error. These are cleared here, or the first AddInput would take one for its own
  // failure.
  while (glGetError() != GL_NO_ERROR) {
  }
  return true;
}

// The shared context must be current to delete anything. glDelete calls ignore the name 0, so
// unused planes need no test of their own.
ShaderEffect::~ShaderEffect() {
  if (!m_inContext) return;
  SharedScope current;
  if (!current.Ok()) return;
  for (Input& in : m_inputs) {
    glDeleteTextures(1, &in.texture);
    glDeleteTextures(3, in.planes);
    if (in.framebuffer) glDeleteFramebuffers(1, &in.framebuffer);
  }
  for (Picture& picture : m_pictures) glDeleteTextures(1, &picture.texture);
  if (m_black) glDeleteTextures(1, &m_black);
  if (m_framebuffer) glDeleteFramebuffers(1, &m_framebuffer);
  if (m_target) glDeleteTextures(1, &m_target);
  if (m_vao) glDeleteVertexArrays(1, &m_vao);
  if (m_program) glDeleteProgram(m_program);
  if (m_yuvProgram) glDeleteProgram(m_yuvProgram);
}

// The conversion program is made when the first planar input is added, so effects with image
// inputs alone never compile it. Later planar inputs reuse it.
bool ShaderEffect::EnsureYUVProgram() {
  if (m_yuvProgram) return true;
  std::string why;
  m_yuvProgram = Link(kVertexShader, kYUVShader, &why);
  if (!m_yuvProgram) {
    KIV_GL_LOG("ShaderEffect::AddYUVInput", "planar conversion program: " + why);
    return false;
  }
  // The plane samplers keep units 0 to 2 for the life of the program; SetYUVInput binds Y, U and V
  // there in that order.
  glUseProgram(m_yuvProgram);
  glUniform1i(glGetUniformLocation(m_yuvProgram, "planeY"), 0);
  glUniform1i(glGetUniformLocation(m_yuvProgram, "planeU"), 1);
  glUniform1i(glGetUniformLocation(m_yuvProgram, "planeV"), 2);
  m_yuvHeight = glGetUniformLocation(m_yuvProgram, "height");
  return true;
}

// Returns the new input's index, or -1 on a bad size, a ninth input or a GL failure. Both kinds
// get a texture the shader samples with linear filtering; a planar one also gets three plane
// textures and a framebuffer that draws into that texture.
int ShaderEffect::AddInput(int width, int height, bool planar) {
  if (width <= 0 || height <= 0 || width > m_maxSize || height > m_maxSize ||
      m_inputs.size() >= static_cast<size_t>(kMaxInputs))
    return -1;
  SharedScope current;
  if (!current.Ok()) return -1;
  if (planar && !EnsureYUVProgram()) return -1;
  try {
    Input in;
    in.width = width;
    in.height = height;
    in.planar = planar;
    in.texture = MakeTexture(m_bgra ? GL_BGRA_EXT : GL_RGBA8, m_bgra ? GL_BGRA_EXT : GL_RGBA, width, height, GL_LINEAR);
    // A planar input needs no swizzle: the conversion shader writes true red and blue into the
    // texture, where an image upload puts blue bytes in the red channel.
    if (!planar && !m_bgra) {  // BGRA bytes in an RGBA texture: the sampler swaps red and blue
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
    }
    if (planar) {
      // Chroma sizes round up so that an odd last column or row has its sample: a 5 x 3 picture
      // has 3 x 2 chroma planes.
      const int cw = (width + 1) / 2, ch = (height + 1) / 2;
      // GL_NEAREST is enough for the planes, since the conversion shader reads single texels with
      // texelFetch.
      in.planes[0] = MakeTexture(GL_R8, GL_RED, width, height, GL_NEAREST);
      in.planes[1] = MakeTexture(GL_R8, GL_RED, cw, ch, GL_NEAREST);
      in.planes[2] = MakeTexture(GL_R8, GL_RED, cw, ch, GL_NEAREST);
      in.framebuffer = MakeFramebuffer(in.texture);
    }
    const bool failed = glGetError() != GL_NO_ERROR || (planar && !in.framebuffer);
    if (failed) {
      glDeleteTextures(1, &in.texture);
      glDeleteTextures(3, in.planes);
      if (in.framebuffer) glDeleteFramebuffers(1, &in.framebuffer);
      KIV_GL_LOG("ShaderEffect::AddInput", "[" + m_path + "] cannot make an input texture");
      return -1;
    }
    m_inputs.push_back(in);
  } catch (...) {
    return -1;
  }
  return static_cast<int>(m_inputs.size()) - 1;
}

ShaderEffect::Param* ShaderEffect::Find(const char* name) {
  for (Param& p : m_params)
    if (p.name == name) return &p;
  return nullptr;
}

// Declaring a name again replaces its values and may change its kind, while the location already
// found stays valid because the name is the same. Clearing `reported` lets a new mismatch be
// logged once more.
HRESULT ShaderEffect::Declare(const char* name, const Values& values) {
  if (!name || !*name) return E_INVALIDARG;
  try {
    Param* p = Find(name);
    if (!p) {
      m_params.emplace_back();
      p = &m_params.back();
      p->name = name;
    }
    p->values = values;
    p->reported = false;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// Changes the values of a declared parameter and refuses an unknown name or another kind. It needs
// no context; the program sees the values at the next draw.
HRESULT ShaderEffect::Assign(const char* name, const Values& values) {
  if (!name) return E_INVALIDARG;
  Param* p = Find(name);
  if (!p || !p->values.SameKind(values)) return E_INVALIDARG;
  p->values = values;
  return S_OK;
}

std::string ShaderEffect::CompiledName(const std::string& name) const {
  for (const auto& [from, to] : m_renamed)
    if (from == name) return to;
  return name;
}

// Looks the uniform up under its compiled name, both for the location and for the type.
// `m_uniformTypes` must already be filled, which BindUnboundSamplersToBlack does during Build.
void ShaderEffect::Locate(Param& p) {
  const std::string name = CompiledName(p.name);
  p.location = glGetUniformLocation(m_program, name.c_str());
  auto type = m_uniformTypes.find(name);
  p.type = type == m_uniformTypes.end() ? 0 : type->second;
  p.located = true;
}

namespace {

// Components of a uniform type of float, int or bool components (0 for any other) and whether
// they are set as integers.
int Components(GLenum type, bool* integer) {
  *integer = true;
  // The first switch tries the integer and bool types, the second the float ones. Samplers and
  // matrices match neither and give 0, which makes Apply leave them unset.
  switch (type) {
    case GL_INT: case GL_BOOL: return 1;
    case GL_INT_VEC2: case GL_BOOL_VEC2: return 2;
    case GL_INT_VEC3: case GL_BOOL_VEC3: return 3;
    case GL_INT_VEC4: case GL_BOOL_VEC4: return 4;
    default: break;
  }
  *integer = false;
  switch (type) {
    case GL_FLOAT: return 1;
    case GL_FLOAT_VEC2: return 2;
    case GL_FLOAT_VEC3: return 3;
    case GL_FLOAT_VEC4: return 4;
    default: return 0;
  }
}

}  // namespace

// Converts between integers and floats as the uniform needs and spreads a single value over all
// components: one float 0.5 on a vec3 sets (0.5, 0.5, 0.5), and the integer 3 on a float sets 3.0.
// Two values on a vec3 fit neither case; they are logged once and the uniform keeps what it had.
void ShaderEffect::Apply(Param& p) {
  if (p.location < 0) return;
  bool integer = false;
  const int n = Components(p.type, &integer);
  const Values& v = p.values;
  if (n == 0 || (v.count != 1 && v.count != n)) {
    if (!p.reported)
      KIV_GL_LOG("ShaderEffect::Render", "[" + m_path + "] uniform " + p.name + " takes " +
                                             (n ? std::to_string(n) : std::string("no number")) + " value(s), not " +
                                             std::to_string(v.count) + "; not set");
    p.reported = true;
    return;
  }
  GLint i[4];
  GLfloat f[4];
  for (int k = 0; k < n; ++k) {
    // A single value is read from place 0 for each component; otherwise component k takes value k.
    const int from = v.count == 1 ? 0 : k;
    i[k] = v.integer ? v.i[from] : static_cast<GLint>(v.f[from]);
    f[k] = v.integer ? static_cast<GLfloat>(v.i[from]) : v.f[from];
  }
  switch (n) {
    case 1: integer ? glUniform1iv(p.location, 1, i) : glUniform1fv(p.location, 1, f); break;
    case 2: integer ? glUniform2iv(p.location, 1, i) : glUniform2fv(p.location, 1, f); break;
    case 3: integer ? glUniform3iv(p.location, 1, i) : glUniform3fv(p.location, 1, f); break;
    default: integer ? glUniform4iv(p.location, 1, i) : glUniform4fv(p.location, 1, f); break;
  }
}

// Walks the active uniforms once after linking, with two results: the type of each by name, which
// Locate uses later, and the black unit set on each sampler2D that is not an input. A picture
// added later overrides that unit when Draw runs.
void ShaderEffect::BindUnboundSamplersToBlack() {
  GLint count = 0, longest = 0;
  glGetProgramiv(m_program, GL_ACTIVE_UNIFORMS, &count);
  glGetProgramiv(m_program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
  std::vector<char> text(static_cast<size_t>(std::max(longest, 1)) + 1, '\0');
  for (GLint u = 0; u < count; ++u) {
    GLint size = 0;
    GLenum type = 0;
    GLsizei length = 0;
    glGetActiveUniform(m_program, static_cast<GLuint>(u), static_cast<GLsizei>(text.size()), &length, &size, &type,
                       text.data());
    std::string name(text.data(), static_cast<size_t>(std::max(length, 0)));
    // GL reports an array as "name[0]". The suffix is cut so that the array is found under the
    // name a caller would use.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0) name.resize(name.size() - 3);
    m_uniformTypes[name] = type;
    if (type != GL_SAMPLER_2D) continue;
    const GLint location = glGetUniformLocation(m_program, name.c_str());
    // Uniforms inside a uniform block are listed as active but have no location, so there is
    // nothing to set.
    if (location < 0) continue;
    // An input binds its own name below; its number counts only below kMaxInputs.
    const bool input = name.size() == 6 && name.compare(0, 5, "input") == 0 && name[5] >= '0' &&
                       name[5] < '0' + kMaxInputs;
    // `size` is the array length, or 1 for a plain sampler. For an array of three the temporary
    // vector holds {8, 8, 8}, so each element samples black.
    if (!input) glUniform1iv(location, size, std::vector<GLint>(static_cast<size_t>(size), kBlackUnit).data());
  }
}

// Adds a picture for a sampler2D uniform, or replaces the one of the same name. A replacement may
// have another size: it gets a new texture but keeps its unit and location, so repeated calls use
// up no units.
HRESULT ShaderEffect::AddTextureParam(const char* name, int width, int height, const BYTE* pixels) {
  if (!pixels) return E_POINTER;
  if (!name || !*name || width <= 0 || height <= 0 || width > m_maxSize || height > m_maxSize) return E_INVALIDARG;
  SharedScope current;
  if (!current.Ok()) return E_FAIL;
  try {
    Picture* picture = nullptr;
    for (Picture& p : m_pictures)
      if (p.name == name) picture = &p;
    if (!picture) {
      const int unit = kFirstPictureUnit + static_cast<int>(m_pictures.size());
      // Units are numbered from 0, so a driver with 16 of them has 15 as its last.
      if (unit >= m_maxUnits) {
        KIV_GL_LOG("ShaderEffect::AddTextureParam", "[" + m_path + "] no texture unit left for " + name);
        return E_FAIL;
      }
      // The location is taken under the compiled name and may be -1; the picture is then kept and
      // bound, but no uniform points at it.
      m_pictures.push_back(Picture{name, 0, unit, glGetUniformLocation(m_program, CompiledName(name).c_str())});
      picture = &m_pictures.back();
    }
    if (picture->texture) glDeleteTextures(1, &picture->texture);
    picture->texture = MakeTexture(m_bgra ? GL_BGRA_EXT : GL_RGBA8, m_bgra ? GL_BGRA_EXT : GL_RGBA, width, height,
                                   GL_LINEAR);
    if (!m_bgra) {  // BGRA bytes in an RGBA texture, as for the inputs
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, m_bgra ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    if (glGetError() != GL_NO_ERROR) {
      KIV_GL_LOG("ShaderEffect::AddTextureParam", "[" + m_path + "] cannot make the texture of " + name);
      return E_FAIL;
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Finds the uniforms of the parameters declared so far. A name the program lacks is no error here.
// Calling it is optional: Draw does it when needed and also locates parameters declared
// afterwards.
HRESULT ShaderEffect::Prepare() {
  SharedScope current;
  if (!current.Ok()) return E_FAIL;
  for (Param& p : m_params) Locate(p);
  m_prepared = true;
  return S_OK;
}

HRESULT ShaderEffect::SetImageInput(int index, const BYTE* pixels) {
  // The index is checked here as well because the input's height is read before the call below can
  // check anything; that call tests `pixels`.
  if (index < 0 || static_cast<size_t>(index) >= m_inputs.size()) return E_INVALIDARG;
  return SetImageInputRows(index, pixels, 0, m_inputs[static_cast<size_t>(index)].height);
}

// `pixels` points to the data of `firstRow` itself, not to the start of the whole picture. Rows
// count from the bottom, and each is the input's width times 4 bytes with no padding.
HRESULT ShaderEffect::SetImageInputRows(int index, const BYTE* pixels, int firstRow, int rows) {
  if (index < 0 || static_cast<size_t>(index) >= m_inputs.size() || !pixels) return E_INVALIDARG;
  const Input& in = m_inputs[static_cast<size_t>(index)];
  // Written as a subtraction so that large numbers cannot overflow a sum. With height 100 and
  // firstRow 90, 10 rows pass and 11 are refused.
  if (in.planar || firstRow < 0 || rows <= 0 || rows > in.height - firstRow) return E_INVALIDARG;
  SharedScope current;
  if (!current.Ok()) return E_FAIL;
  glBindTexture(GL_TEXTURE_2D, in.texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, firstRow, in.width, rows, m_bgra ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE,
                  pixels);
  return glGetError() == GL_NO_ERROR ? S_OK : E_FAIL;
}

// Uploads the three planes and converts them at once into the input's RGB texture, so Draw treats
// planar and image inputs alike. The planes are packed without padding, with the top row first.
HRESULT ShaderEffect::SetYUVInput(int index, const BYTE* y, const BYTE* u, const BYTE* v) {
  if (index < 0 || static_cast<size_t>(index) >= m_inputs.size() || !y || !u || !v) return E_INVALIDARG;
  const Input& in = m_inputs[static_cast<size_t>(index)];
  if (!in.planar) return E_INVALIDARG;
  SharedScope current;
  if (!current.Ok()) return E_FAIL;
  const int cw = (in.width + 1) / 2, ch = (in.height + 1) / 2;
  const BYTE* planes[3] = {y, u, v};
  // Plane rows have one byte per pixel and may be of any length. Under an alignment of 4, a row of
  // 5 bytes would be read as 8 and the picture would slant.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int k = 0; k < 3; ++k) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(k));
    glBindTexture(GL_TEXTURE_2D, in.planes[k]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, k ? cw : in.width, k ? ch : in.height, GL_RED, GL_UNSIGNED_BYTE,
                    planes[k]);
  }
  // Drawing goes to the input's own framebuffer at the input's size. Draw binds the effect's
  // framebuffer, viewport and program again, so nothing is restored here.
  glBindFramebuffer(GL_FRAMEBUFFER, in.framebuffer);
  glViewport(0, 0, in.width, in.height);
  glUseProgram(m_yuvProgram);
  // The shader turns rows over with this height. It is set on each call because planar inputs of
  // different sizes share one program.
  glUniform1i(m_yuvHeight, in.height);
  glBindVertexArray(m_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  return glGetError() == GL_NO_ERROR ? S_OK : E_FAIL;
}

HRESULT ShaderEffect::Render(BYTE* output) {
  if (!output) return E_POINTER;
  SharedScope current;  // one scope for both steps
  if (!current.Ok()) return E_FAIL;
  // Rows are read back only after a successful draw, so a failed one leaves `output` untouched.
  const HRESULT drawn = Draw();
  return FAILED(drawn) ? drawn : ReadRows(output, 0, m_height);
}

// Renders into the effect's framebuffer and reads nothing back, so a caller can fetch the result
// later in bands through ReadRows.
HRESULT ShaderEffect::Draw() {
  SharedScope current;
  if (!current.Ok()) return E_FAIL;
  if (!m_prepared) Prepare();
  glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
  glViewport(0, 0, m_width, m_height);
  glUseProgram(m_program);
  // Units without an input of this effect sample nothing, whatever another effect left there.
  for (size_t i = 0; i < static_cast<size_t>(kMaxInputs); ++i) {
    // Binding applies to the active unit, so the unit is selected before each bind. Uploads made
    // since the last draw may have changed what units hold, and this puts each input back on its
    // own.
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
    glBindTexture(GL_TEXTURE_2D, i < m_inputs.size() ? m_inputs[i].texture : 0);
  }
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(kBlackUnit));
  glBindTexture(GL_TEXTURE_2D, m_black);
  for (const Picture& picture : m_pictures) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(picture.unit));
    glBindTexture(GL_TEXTURE_2D, picture.texture);
    if (picture.location >= 0) glUniform1i(picture.location, picture.unit);
  }
  // `progress` comes from the parameter "global_time" if that was declared as one float; without
  // it the shader gets 0.
  float progress = 0.0f;
  for (Param& p : m_params) {
    // Covers parameters declared after Prepare was called.
    if (!p.located) Locate(p);
    if (p.name == "global_time" && !p.values.integer && p.values.count == 1) progress = p.values.f[0];
    Apply(p);
  }
  if (m_resolution >= 0) glUniform2f(m_resolution, static_cast<float>(m_width), static_cast<float>(m_height));
  if (m_progress >= 0) glUniform1f(m_progress, progress);
  // Build refuses a height of 0, so the division is sound; a 1920 x 1080 effect gives about 1.78.
  if (m_ratio >= 0) glUniform1f(m_ratio, static_cast<float>(m_width) / static_cast<float>(m_height));
  // Errors from setting uniforms must not count against the draw: the check after glDrawArrays is
  // meant to report the draw alone.
  while (glGetError() != GL_NO_ERROR) {
  }
  glBindVertexArray(m_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  return glGetError() == GL_NO_ERROR ? S_OK : E_FAIL;
}

// Copies a band of the last drawn output, counted from the bottom row. `output` needs width x rows
// x 4 bytes: 10 rows of a 640 wide effect take 25600.
HRESULT ShaderEffect::ReadRows(BYTE* output, int firstRow, int rows) {
  if (!output) return E_POINTER;
  if (firstRow < 0 || rows <= 0 || rows > m_height - firstRow) return E_INVALIDARG;
  SharedScope current;
  if (!current.Ok()) return E_FAIL;
  // Clears older errors so that the test after glReadPixels tells about the read itself.
  while (glGetError() != GL_NO_ERROR) {
  }
  glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);  // another effect may have drawn since
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, firstRow, m_width, rows, m_bgra ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE, output);
  if (glGetError() != GL_NO_ERROR) return E_FAIL;
  if (!m_bgra) {
    const size_t n = static_cast<size_t>(m_width) * static_cast<size_t>(rows);
    // Turns RGBA into BGRA in place by exchanging bytes 0 and 2 of each pixel; green and alpha
    // stay where they are.
    for (size_t i = 0; i < n; ++i) std::swap(output[i * 4], output[i * 4 + 2]);
  }
  return S_OK;
}

// Holds no state of its own: effects live independently of the manager and depend on the shared
// context instead.
class EffectManager final : public Counted<IGLEffectMgr> {
 public:
  HRESULT CreateShaderEffect(int width, int height, const char* path, IShaderEffect** out) override {
    if (!out) return E_POINTER;
    *out = CreateEffect(width, height, path, EffectOptions{});
    // The reason for a failure goes to the log in CreateEffect; the caller sees just E_FAIL and a
    // null pointer.
    return *out ? S_OK : E_FAIL;
  }
  HRESULT IsSoftwareRenderer(BOOL* software) override {
    if (!software) return E_POINTER;
    SharedScope scope;
    if (!scope.Ok()) return E_FAIL;
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // llvmpipe and softpipe are Mesa's software rasterizers. A null or any other renderer name
    // counts as hardware.
    const bool soft = renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"));
    *software = soft ? TRUE : FALSE;
    return S_OK;
  }
};

}  // namespace

// Returns an effect with one reference that belongs to the caller, or null after logging why. No
// exception from making or building the effect leaves this function.
IShaderEffect* CreateEffect(int width, int height, const char* path, const EffectOptions& options) {
  ShaderEffect* effect = nullptr;
  try {
    effect = new ShaderEffect;
    // The reference is taken before Build, so that Release on the failure path brings the count
    // back to zero and runs the destructor, which frees the GL objects made so far.
    effect->AddRef();
    std::string why;
    if (effect->Build(width, height, path, options, &why)) return effect;
    // Every line names the shader file, also where the reason is the size or the context.
    const std::string file = "[" + std::string(path ? path : "") + "]";
    // Build puts the bracketed path into some of its reasons already; the search keeps it from
    // being printed twice.
    KIV_GL_LOG("CGLEffectMgr::CreateShaderEffect", why.find(file) == std::string::npos ? file + " " + why : why);
  } catch (...) {
    KIV_GL_LOG("CGLEffectMgr::CreateShaderEffect", "out of memory");
  }
  // `effect` is null when the allocation itself failed, and then there is nothing to release.
  if (effect) effect->Release();  // also when building it threw
  return nullptr;
}

// Effects and managers are the only objects of the component.
long LiveObjects() { return CBaseObject::LiveCount(); }

// Tests for a usable display first, so a caller without one gets null and the reason here and not
// at its first effect. The manager comes back with one reference owned by the caller.
IGLEffectMgr* CreateManager(std::string* why) {
  if (!DisplayOffered(why)) return nullptr;
  auto* manager = new (std::nothrow) EffectManager;
  if (manager) manager->AddRef();
  return manager;
}

}  // namespace kiv::gl

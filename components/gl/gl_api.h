// The OpenGL ES 3 entry points of the component, under their GLES3 header names on both builds.
//
// On Linux they are the GLES library's own exports. On Windows opengl32 exports only OpenGL 1.1,
// so every entry the component calls is a pointer in one table, loaded by LoadFunctions with the
// shared context current (wglGetProcAddress, or opengl32's own export for the 1.1 functions), and
// the names below resolve to that table.
#pragma once

#ifdef _WIN32
// GLES3/gl3.h sets this to 1 when it is undefined, so the define must come before the include. At
// 0 the header declares no functions and leaves only types and constants, among them the
// PFNGL...PROC types that the table below is built from.
#define GL_GLES_PROTOTYPES 0
#endif
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

#ifdef _WIN32
#include <string>

// X(name, pointer type) for every entry the component calls; the table holds each as p_<name>.
#define KIV_GL_FUNCTIONS(X) \
  X(glActiveTexture, PFNGLACTIVETEXTUREPROC) \
  X(glAttachShader, PFNGLATTACHSHADERPROC) \
  X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC) \
  X(glBindTexture, PFNGLBINDTEXTUREPROC) \
  X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC) \
  X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC) \
  X(glCompileShader, PFNGLCOMPILESHADERPROC) \
  X(glCreateProgram, PFNGLCREATEPROGRAMPROC) \
  X(glCreateShader, PFNGLCREATESHADERPROC) \
  X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC) \
  X(glDeleteProgram, PFNGLDELETEPROGRAMPROC) \
  X(glDeleteShader, PFNGLDELETESHADERPROC) \
  X(glDeleteTextures, PFNGLDELETETEXTURESPROC) \
  X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC) \
  X(glDrawArrays, PFNGLDRAWARRAYSPROC) \
  X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC) \
  X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC) \
  X(glGenTextures, PFNGLGENTEXTURESPROC) \
  X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC) \
  X(glGetActiveUniform, PFNGLGETACTIVEUNIFORMPROC) \
  X(glGetError, PFNGLGETERRORPROC) \
  X(glGetIntegerv, PFNGLGETINTEGERVPROC) \
  X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC) \
  X(glGetProgramiv, PFNGLGETPROGRAMIVPROC) \
  X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC) \
  X(glGetShaderiv, PFNGLGETSHADERIVPROC) \
  X(glGetString, PFNGLGETSTRINGPROC) \
  X(glGetStringi, PFNGLGETSTRINGIPROC) \
  X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC) \
  X(glLinkProgram, PFNGLLINKPROGRAMPROC) \
  X(glPixelStorei, PFNGLPIXELSTOREIPROC) \
  X(glReadPixels, PFNGLREADPIXELSPROC) \
  X(glShaderSource, PFNGLSHADERSOURCEPROC) \
  X(glTexImage2D, PFNGLTEXIMAGE2DPROC) \
  X(glTexParameteri, PFNGLTEXPARAMETERIPROC) \
  X(glTexSubImage2D, PFNGLTEXSUBIMAGE2DPROC) \
  X(glUniform1f, PFNGLUNIFORM1FPROC) \
  X(glUniform1fv, PFNGLUNIFORM1FVPROC) \
  X(glUniform1i, PFNGLUNIFORM1IPROC) \
  X(glUniform1iv, PFNGLUNIFORM1IVPROC) \
  X(glUniform2f, PFNGLUNIFORM2FPROC) \
  X(glUniform2fv, PFNGLUNIFORM2FVPROC) \
  X(glUniform2iv, PFNGLUNIFORM2IVPROC) \
  X(glUniform3fv, PFNGLUNIFORM3FVPROC) \
  X(glUniform3iv, PFNGLUNIFORM3IVPROC) \
  X(glUniform4fv, PFNGLUNIFORM4FVPROC) \
  X(glUniform4iv, PFNGLUNIFORM4IVPROC) \
  X(glUseProgram, PFNGLUSEPROGRAMPROC) \
  X(glViewport, PFNGLVIEWPORTPROC)

namespace kiv::gl {

// Holds one pointer for each entry of KIV_GL_FUNCTIONS, null until LoadFunctions fills it, so a GL
// call made before a successful load goes through a null pointer. A new entry needs two edits: a
// line in the list, which makes the member, and a define below, which sends the GL name to that
// member. With either one missing, a call to that name does not compile.
struct Functions {
// Pasting turns X(glViewport, PFNGLVIEWPORTPROC) into PFNGLVIEWPORTPROC p_glViewport = nullptr. An
// operand of ## or # is not macro-expanded, so the list can still be used after the defines below,
// as long as the X passed to it uses the name only in those two ways.
#define KIV_GL_POINTER(name, type) type p_##name = nullptr;
  KIV_GL_FUNCTIONS(KIV_GL_POINTER)
#undef KIV_GL_POINTER
};

// One table serves all threads of the process. This line only declares it, so one source file of
// the Windows build has to define it.
extern Functions g_functions;

// Fills the table from the context current on this thread; false with `why` naming the first
// entry that is missing.
bool LoadFunctions(std::string* why);

}  // namespace kiv::gl

// The leading :: lets the name resolve from inside any namespace. The macros take no parameters,
// so they serve a call and a plain use of the pointer alike: glActiveTexture(unit) becomes
// ::kiv::gl::g_functions.p_glActiveTexture(unit). The names are replaced everywhere after this
// point, so a header that declares them as functions, such as GL/gl.h, no longer parses when it is
// included after this one.
#define glActiveTexture ::kiv::gl::g_functions.p_glActiveTexture
#define glAttachShader ::kiv::gl::g_functions.p_glAttachShader
#define glBindFramebuffer ::kiv::gl::g_functions.p_glBindFramebuffer
#define glBindTexture ::kiv::gl::g_functions.p_glBindTexture
#define glBindVertexArray ::kiv::gl::g_functions.p_glBindVertexArray
#define glCheckFramebufferStatus ::kiv::gl::g_functions.p_glCheckFramebufferStatus
#define glCompileShader ::kiv::gl::g_functions.p_glCompileShader
#define glCreateProgram ::kiv::gl::g_functions.p_glCreateProgram
#define glCreateShader ::kiv::gl::g_functions.p_glCreateShader
#define glDeleteFramebuffers ::kiv::gl::g_functions.p_glDeleteFramebuffers
#define glDeleteProgram ::kiv::gl::g_functions.p_glDeleteProgram
#define glDeleteShader ::kiv::gl::g_functions.p_glDeleteShader
#define glDeleteTextures ::kiv::gl::g_functions.p_glDeleteTextures
#define glDeleteVertexArrays ::kiv::gl::g_functions.p_glDeleteVertexArrays
#define glDrawArrays ::kiv::gl::g_functions.p_glDrawArrays
#define glFramebufferTexture2D ::kiv::gl::g_functions.p_glFramebufferTexture2D
#define glGenFramebuffers ::kiv::gl::g_functions.p_glGenFramebuffers
#define glGenTextures ::kiv::gl::g_functions.p_glGenTextures
// A desktop core profile draws only with a non-zero vertex array object bound, so the vertex array
// entries matter even to a draw that reads no vertex attributes.
#define glGenVertexArrays ::kiv::gl::g_functions.p_glGenVertexArrays
#define glGetActiveUniform ::kiv::gl::g_functions.p_glGetActiveUniform
#define glGetError ::kiv::gl::g_functions.p_glGetError
#define glGetIntegerv ::kiv::gl::g_functions.p_glGetIntegerv
#define glGetProgramInfoLog ::kiv::gl::g_functions.p_glGetProgramInfoLog
#define glGetProgramiv ::kiv::gl::g_functions.p_glGetProgramiv
#define glGetShaderInfoLog ::kiv::gl::g_functions.p_glGetShaderInfoLog
#define glGetShaderiv ::kiv::gl::g_functions.p_glGetShaderiv
#define glGetString ::kiv::gl::g_functions.p_glGetString
// In a desktop core profile glGetString does not accept GL_EXTENSIONS. Extension names are read
// there one at a time through this entry, with indices below the GL_NUM_EXTENSIONS count that
// glGetIntegerv gives.
#define glGetStringi ::kiv::gl::g_functions.p_glGetStringi
#define glGetUniformLocation ::kiv::gl::g_functions.p_glGetUniformLocation
#define glLinkProgram ::kiv::gl::g_functions.p_glLinkProgram
#define glPixelStorei ::kiv::gl::g_functions.p_glPixelStorei
#define glReadPixels ::kiv::gl::g_functions.p_glReadPixels
#define glShaderSource ::kiv::gl::g_functions.p_glShaderSource
#define glTexImage2D ::kiv::gl::g_functions.p_glTexImage2D
#define glTexParameteri ::kiv::gl::g_functions.p_glTexParameteri
#define glTexSubImage2D ::kiv::gl::g_functions.p_glTexSubImage2D
// The glUniform entries write to the program made current by glUseProgram. They silently ignore
// location -1, which glGetUniformLocation returns for a name that is not an active uniform.
#define glUniform1f ::kiv::gl::g_functions.p_glUniform1f
#define glUniform1fv ::kiv::gl::g_functions.p_glUniform1fv
#define glUniform1i ::kiv::gl::g_functions.p_glUniform1i
#define glUniform1iv ::kiv::gl::g_functions.p_glUniform1iv
#define glUniform2f ::kiv::gl::g_functions.p_glUniform2f
#define glUniform2fv ::kiv::gl::g_functions.p_glUniform2fv
#define glUniform2iv ::kiv::gl::g_functions.p_glUniform2iv
#define glUniform3fv ::kiv::gl::g_functions.p_glUniform3fv
#define glUniform3iv ::kiv::gl::g_functions.p_glUniform3iv
#define glUniform4fv ::kiv::gl::g_functions.p_glUniform4fv
#define glUniform4iv ::kiv::gl::g_functions.p_glUniform4iv
#define glUseProgram ::kiv::gl::g_functions.p_glUseProgram
#define glViewport ::kiv::gl::g_functions.p_glViewport

#endif  // _WIN32

/*
 * Finds an EGL display that can give OpenGL ES 3 contexts, once per process, then creates contexts
 * on it and makes them current for the length of a scope. Open tries the candidate platforms in
 * turn through TryDisplay, and the outcome, good or bad, stays in one DisplayState that
 * OpenDisplay and DisplayOffered share. Context::Create gets its display from OpenDisplay, and
 * CurrentScope switches the calling thread to the finished context and back. EGL keeps the bound
 * API and the current context per thread, so the order of saving, binding and restoring them
 * matters.
 */
#include "gl_context.h"

#include "gl_log.h"

#include <EGL/eglext.h>
#include "gl_api.h"

#include <cstdio>
#include <cstring>
#include <atomic>
#include <mutex>
#include <vector>

namespace kiv::gl {

namespace {

// Matches whole names in a space-separated list: a hit must start the list or follow a space, and
// must end at a space or the terminator. A list holding only a longer name that starts with `name`
// therefore gives false. So does a null list, which eglQueryString returns on failure.
bool HasExtension(const char* list, const char* name) {
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

// eglGetError resets the thread's error as it reads it, so this must run right after the failing
// call, before another EGL call replaces the code.
std::string EglError(const char* what) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (EGL error 0x%04X)", what, static_cast<unsigned>(eglGetError()));
  return text;
}

const EGLint kContextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
const EGLint kPbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};

// Initialises `display` and checks that it gives an ES 3 context that can be made current.
bool TryDisplay(EGLDisplay display, const char* platform, DisplayInfo* info, std::string* why) {
  if (display == EGL_NO_DISPLAY) {
    *why += std::string(platform) + ": no display; ";
    return false;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    *why += std::string(platform) + ": " + EglError("eglInitialize") + "; ";
    return false;
  }
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  DisplayInfo found;
  found.display = display;
  found.platform = platform;
  found.surfaceless = HasExtension(extensions, "EGL_KHR_surfaceless_context");
  // A zero surface mask accepts any configuration. Leaving the attribute out would make EGL ask
  // for window support, its default.
  EGLint attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE,
                      found.surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_NONE};
  EGLint count = 0;
  EGLConfig config = nullptr;
  if (!eglChooseConfig(display, attribs, &config, 1, &count) || count < 1) {
    config = nullptr;
    // Going on without a configuration is possible only on a surfaceless display, because creating
    // a pbuffer needs one.
    if (!found.surfaceless || !HasExtension(extensions, "EGL_KHR_no_config_context")) {
      *why += std::string(platform) + ": no OpenGL ES 3 configuration; ";
      eglTerminate(display);
      return false;
    }
  }
  found.config = config;
  eglBindAPI(EGL_OPENGL_ES_API);
  // A matching configuration does not prove that a context can be had, so one is created and
  // dropped again. `info` is written only after that succeeds, so a rejected candidate leaves
  // nothing behind in it.
  EGLContext probe = eglCreateContext(display, config, EGL_NO_CONTEXT, kContextAttribs);
  if (probe == EGL_NO_CONTEXT) {
    *why += std::string(platform) + ": " + EglError("eglCreateContext (OpenGL ES 3.0)") + "; ";
    eglTerminate(display);
    return false;
  }
  eglDestroyContext(display, probe);
  *info = found;
  return true;
}

struct DisplayState {
  std::once_flag once;
  DisplayInfo info;
  bool ok = false;
  std::string why;
  std::atomic<bool> promised{false};  // DisplayOffered said yes before the display was opened
  std::atomic<bool> done{false};      // the opening has run (`ok` and `why` hold its outcome)
};

// The state is never freed, so a Context destroyed late in process exit can still reach its
// DisplayInfo.
DisplayState& State() {
  static DisplayState* state = new DisplayState;  // kept to the end of the process
  return *state;
}

void Open(DisplayState& state) {
  std::string why;
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // eglGetProcAddress may return a pointer even for a function that is not supported, so the
  // client extension is checked as well.
  if (getPlatformDisplay && HasExtension(client, "EGL_MESA_platform_surfaceless")) {
    if (TryDisplay(getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr), "surfaceless",
                   &state.info, &why)) {
      state.ok = true;
      return;
    }
  }
  auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  if (getPlatformDisplay && queryDevices && HasExtension(client, "EGL_EXT_platform_device")) {
    EGLint count = 0;
    // The first call passes no array and only gets the count; the second fills the array and
    // updates the count to the entries written.
    if (queryDevices(0, nullptr, &count) && count > 0) {
      std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
      if (queryDevices(count, devices.data(), &count)) {
        for (EGLint i = 0; i < count; ++i) {
          if (TryDisplay(getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[static_cast<size_t>(i)], nullptr),
                         "device", &state.info, &why)) {
            state.ok = true;
            return;
          }
        }
      }
    }
  }
  if (TryDisplay(eglGetDisplay(EGL_DEFAULT_DISPLAY), "default", &state.info, &why)) {
    state.ok = true;
    return;
  }
  // Collects the reason from each candidate tried, for example "surfaceless: no display; default:
  // no display; " after the prefix.
  state.why = "no OpenGL ES 3 context through EGL: " + why;
  if (state.promised) KIV_GL_LOG("OpenDisplay", state.why);
}

}  // namespace

const DisplayInfo* OpenDisplay(std::string* why) {
  DisplayState& state = State();
  // Threads that arrive during the opening wait here until it ends, so `ok`, `why` and `info` can
  // be read below without a lock.
  std::call_once(state.once, [&] {
    Open(state);
    state.done = true;
  });
  if (!state.ok) {
    if (why) *why = state.why;
    return nullptr;
  }
  return &state.info;
}

// True is only a promise when a client extension answers: the display may still fail to open
// later, so callers must handle a failing Context::Create. Setting `promised` makes Open log that
// failure.
bool DisplayOffered(std::string* why) {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (HasExtension(client, "EGL_MESA_platform_surfaceless") || HasExtension(client, "EGL_EXT_platform_device")) {
    DisplayState& state = State();
    state.promised = true;
    if (state.done && !state.ok) {  // opened before, and it failed
      if (why) *why = state.why;
      return false;
    }
    return true;
  }
  return OpenDisplay(why) != nullptr;
}

Context::~Context() {
  if (!m_info) return;
  if (m_context != EGL_NO_CONTEXT) eglDestroyContext(m_info->display, m_context);
  if (m_surface != EGL_NO_SURFACE) eglDestroySurface(m_info->display, m_surface);
}

bool Context::Create(std::string* why) {
  m_info = OpenDisplay(why);
  if (!m_info) return false;
  EGLenum api = eglQueryAPI();
  eglBindAPI(EGL_OPENGL_ES_API);
  m_context = eglCreateContext(m_info->display, m_info->config, EGL_NO_CONTEXT, kContextAttribs);
  if (m_context == EGL_NO_CONTEXT && why) *why = EglError("eglCreateContext (OpenGL ES 3.0)");
  if (m_context != EGL_NO_CONTEXT && !m_info->surfaceless) {
    m_surface = eglCreatePbufferSurface(m_info->display, m_info->config, kPbufferAttribs);
    // The error text is taken before eglDestroyContext, which would replace the error code.
    // Dropping the context keeps Valid() false when there is no surface to make it current with.
    if (m_surface == EGL_NO_SURFACE) {
      if (why) *why = EglError("eglCreatePbufferSurface");
      eglDestroyContext(m_info->display, m_context);
      m_context = EGL_NO_CONTEXT;
    }
  }
  if (api != EGL_NONE) eglBindAPI(api);
  return m_context != EGL_NO_CONTEXT;
}

CurrentScope::CurrentScope(const Context& context) {
  if (!context.Valid()) return;
  m_display = context.m_info->display;
  m_api = eglQueryAPI();
  // eglGetCurrentContext answers for the bound API, so OpenGL ES must be bound before the previous
  // context is read.
  if (m_api != EGL_OPENGL_ES_API) eglBindAPI(EGL_OPENGL_ES_API);
  m_prevContext = eglGetCurrentContext();
  if (m_prevContext == context.m_context) {
    m_ok = true;  // already current (a nested scope): nothing to switch or restore
    return;
  }
  m_prevDisplay = eglGetCurrentDisplay();
  m_prevDraw = eglGetCurrentSurface(EGL_DRAW);
  m_prevRead = eglGetCurrentSurface(EGL_READ);
  m_ok = eglMakeCurrent(m_display, context.m_surface, context.m_surface, context.m_context) == EGL_TRUE;
  m_switched = m_ok;
  // A failed eglMakeCurrent leaves the previous context in place, so only the API has to be put
  // back.
  if (!m_ok && m_api != EGL_OPENGL_ES_API && m_api != EGL_NONE) eglBindAPI(m_api);
}

// A nested scope has m_switched false and leaves the context to the outer scope. With no previous
// context there is no previous display either, so the release goes through m_display. The API is
// restored last because releasing a context acts on the bound API, which must still be OpenGL ES.
CurrentScope::~CurrentScope() {
  if (m_switched) {
    if (m_prevContext != EGL_NO_CONTEXT)
      eglMakeCurrent(m_prevDisplay, m_prevDraw, m_prevRead, m_prevContext);
    else
      eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (m_ok && m_api != EGL_OPENGL_ES_API && m_api != EGL_NONE) eglBindAPI(m_api);
}

const void* CurrentContextHandle() { return eglGetCurrentContext(); }

std::string ContextError(const char* what) { return EglError(what); }

}  // namespace kiv::gl

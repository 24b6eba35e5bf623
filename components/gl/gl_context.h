// Off-screen OpenGL ES 3 contexts through EGL, with no window system.
//
// One EGL display serves the process: Mesa's surfaceless platform first, then each EGL device,
// then the default display. It is opened on first use and kept to the end of the process (closing
// a display under contexts that other threads may still hold is unsafe, and reopening costs far
// more than keeping it).
//
// Every effect owns one context. A context is made current only for the length of one call
// (`CurrentScope`) and whatever was current on the calling thread before is restored afterwards,
// so effects may move between threads between calls, several effects may render on several threads
// at once, and a host's own context on the thread is left as it was.
#pragma once

#include <EGL/egl.h>

#include <string>

namespace kiv::gl {

// What the display offers, found when it is opened.
struct DisplayInfo {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;       // an ES 3 config, or null with EGL_KHR_no_config_context
  bool surfaceless = false;         // EGL_KHR_surfaceless_context: no surface needed
  std::string platform;             // "surfaceless", "device", "default"
};

// The process's display, opened on the first call. Null (and `why` filled) when no display with
// ES 3 support could be opened; the outcome of the first call is kept.
const DisplayInfo* OpenDisplay(std::string* why);

// One ES 3 context (and, where the display needs one, a 1 x 1 pbuffer to make it current with).
class Context {
 public:
  Context() = default;
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Creates the context; false with `why` filled when it cannot be had.
  bool Create(std::string* why);
  bool Valid() const { return m_context != EGL_NO_CONTEXT; }

 private:
  friend class CurrentScope;
  const DisplayInfo* m_info = nullptr;
  EGLContext m_context = EGL_NO_CONTEXT;
  EGLSurface m_surface = EGL_NO_SURFACE;
};

// Makes a context current on this thread for its lifetime and restores the thread's previous
// context (and bound API) afterwards.
class CurrentScope {
 public:
  explicit CurrentScope(const Context& context);
  ~CurrentScope();
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

  // False when the context could not be made current (then no GL call may be made).
  bool Ok() const { return m_ok; }

 private:
  bool m_ok = false;
  bool m_switched = false;
  EGLDisplay m_display = EGL_NO_DISPLAY;
  EGLenum m_api = EGL_NONE;
  EGLDisplay m_prevDisplay = EGL_NO_DISPLAY;
  EGLContext m_prevContext = EGL_NO_CONTEXT;
  EGLSurface m_prevDraw = EGL_NO_SURFACE;
  EGLSurface m_prevRead = EGL_NO_SURFACE;
};

}  // namespace kiv::gl

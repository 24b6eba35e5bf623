// Off-screen OpenGL ES 3 contexts: through EGL with no window system (gl_context.cpp), or on
// Windows through WGL (gl_context_wgl.cpp). Both back ends keep the behaviour described here.
//
// One EGL display serves the process: Mesa's surfaceless platform first, then each EGL device,
// then the default display. It is opened on first use and kept to the end of the process (closing
// a display under contexts that other threads may still hold is unsafe, and reopening costs far
// more than keeping it).
//
// Every effect of the process renders in one shared context (`SharedScope`): a context costs
// megabytes of driver memory, so one per effect made a pack of a thousand shaders take gigabytes.
// The context is made current only for the length of one call, on the calling thread, under a
// lock that gives it to one thread at a time, and whatever was current on that thread before is
// restored afterwards. So effects may move between threads between calls, several threads may
// call several effects at once (their calls take turns), and a host's own context on the thread
// is left as it was.
#pragma once

#ifndef _WIN32
#include <EGL/egl.h>
#endif

#include <mutex>
#include <optional>
#include <string>

namespace kiv::gl {

#ifdef _WIN32
// What WGL offers, found when it is first opened: a drawable that is never shown (a 1 x 1 pbuffer,
// or a hidden window where the driver has no pbuffers) and the context profile it gives. The
// handles are opaque here: <windows.h> is included by the WGL back end alone.
struct DisplayInfo {
  void* window = nullptr;           // HWND: the hidden window, kept only when it is the drawable
  void* pbuffer = nullptr;          // HPBUFFERARB, when the drawable is a pbuffer
  void* dc = nullptr;               // HDC of the drawable
  bool es = false;                  // an OpenGL ES 3 profile; else a 4.3+ core profile
  std::string platform;             // "WGL pbuffer" or "WGL window", and the profile
};
#else
// What the display offers, found when it is opened.
struct DisplayInfo {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;       // an ES 3 config, or null with EGL_KHR_no_config_context
  bool surfaceless = false;         // EGL_KHR_surfaceless_context: no surface needed
  std::string platform;             // "surfaceless", "device", "default"
};
#endif

// The process's display, opened on the first call. Null (and `why` filled) when no display with
// ES 3 support could be opened; the outcome of the first call is kept.
const DisplayInfo* OpenDisplay(std::string* why);

// Whether a display is worth opening, decided without loading the driver where EGL's client
// extensions name a platform the opening tries first (Mesa's surfaceless platform, EGL devices):
// initialising a display loads the driver, which takes most of a first catalogue load (30-80 ms
// with Mesa), so that waits for the first context. Where the client extensions name neither, the
// display is opened now and its outcome answers. A display promised here that then cannot be
// opened is logged once, with its reason, when the first context is wanted; every context then
// fails as without a GPU.
bool DisplayOffered(std::string* why);

// One ES 3 context (and, where the display needs one, a 1 x 1 pbuffer to make it current with).
class Context {
 public:
  Context() = default;
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Creates the context; false with `why` filled when it cannot be had.
  bool Create(std::string* why);
#ifdef _WIN32
  bool Valid() const { return m_context != nullptr; }
#else
  bool Valid() const { return m_context != EGL_NO_CONTEXT; }
#endif
  // The context itself (an EGLContext or an HGLRC), as CurrentContextHandle gives it.
  const void* Handle() const { return m_context; }

 private:
  friend class CurrentScope;
  const DisplayInfo* m_info = nullptr;
#ifdef _WIN32
  void* m_context = nullptr;  // HGLRC
#else
  EGLContext m_context = EGL_NO_CONTEXT;
  EGLSurface m_surface = EGL_NO_SURFACE;
#endif
};

// The context current on this thread (an EGLContext or an HGLRC), null when none is.
const void* CurrentContextHandle();

// "WHAT failed" with the back end's last error (EGL's error code, or Windows' last error).
std::string ContextError(const char* what);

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
#ifdef _WIN32
  void* m_prevDC = nullptr;       // HDC
  void* m_prevContext = nullptr;  // HGLRC
#else
  EGLDisplay m_display = EGL_NO_DISPLAY;
  EGLenum m_api = EGL_NONE;
  EGLDisplay m_prevDisplay = EGL_NO_DISPLAY;
  EGLContext m_prevContext = EGL_NO_CONTEXT;
  EGLSurface m_prevDraw = EGL_NO_SURFACE;
  EGLSurface m_prevRead = EGL_NO_SURFACE;
#endif
};

// The process's shared context, current on this thread for the scope's lifetime; other threads
// wait for it meanwhile. It is made by the first scope and kept to the end of the process (as the
// display is). A scope may be opened inside another on the same thread. Errors that an earlier
// call left in the context are cleared on entry, so each call sees only its own.
class SharedScope {
 public:
  // `why` (may be null) receives the reason when the context cannot be had or made current.
  explicit SharedScope(std::string* why = nullptr);
  ~SharedScope() = default;
  SharedScope(const SharedScope&) = delete;
  SharedScope& operator=(const SharedScope&) = delete;

  // False when the context could not be made current (then no GL call may be made).
  bool Ok() const { return m_current && m_current->Ok(); }

 private:
  std::unique_lock<std::recursive_mutex> m_lock;  // released after the previous context is back
  std::optional<CurrentScope> m_current;
};

}  // namespace kiv::gl

// Off-screen OpenGL contexts through WGL, the Windows build's back end of gl_context.h.
//
// This file is the component's own seam to the operating system: it alone includes <windows.h>.
//
// The drawable is made once, on the first call, on the caller's thread (the library starts no
// thread): a window class is registered and a window made that is never shown, with a pixel format
// chosen by ChoosePixelFormat; a dummy context on it fetches wglCreateContextAttribsARB and the
// pixel-format and pbuffer extensions. Where the driver has pbuffers, a 1 x 1 pbuffer becomes the
// drawable and the window is destroyed at once (a window belongs to the thread that made it and
// would be destroyed with that thread). The context asks for an OpenGL ES 3.0 profile first
// (WGL_EXT_create_context_es2_profile: Wine passes the request to the host's GLX even where it does
// not list the extension), then a 4.3 core profile, which compiles the same "#version 300 es"
// sources as they are (ARB_ES3_compatibility is part of OpenGL 4.3). Rendering always goes to the
// effects' own framebuffers. opengl32's GL 1.1 alone (GDI's software renderer) gives no context.
#include <windows.h>

#include "gl_api.h"
#include "gl_context.h"
#include "gl_log.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace kiv::gl {

Functions g_functions;

namespace {

// WGL_ARB_create_context, WGL_ARB_create_context_profile, WGL_EXT_create_context_es2_profile
constexpr int kContextMajor = 0x2091, kContextMinor = 0x2092, kContextProfileMask = 0x9126;
constexpr int kCoreProfileBit = 0x1, kEs2ProfileBit = 0x4;
// WGL_ARB_pixel_format, WGL_ARB_pbuffer
constexpr int kDrawToPbuffer = 0x202D, kSupportOpenGL = 0x2010, kPixelType = 0x2013, kTypeRgba = 0x202B;
constexpr int kColorBits = 0x2014, kAlphaBits = 0x201B;

using CreateContextAttribs = HGLRC(WINAPI*)(HDC, HGLRC, const int*);
using ChoosePixelFormatArb = BOOL(WINAPI*)(HDC, const int*, const FLOAT*, UINT, int*, UINT*);
using GetExtensionsString = const char*(WINAPI*)(HDC);
using CreatePbuffer = HANDLE(WINAPI*)(HDC, int, int, int, const int*);
using GetPbufferDC = HDC(WINAPI*)(HANDLE);

struct Wgl {
  CreateContextAttribs createContext = nullptr;
  ChoosePixelFormatArb choosePixelFormat = nullptr;
  CreatePbuffer createPbuffer = nullptr;
  GetPbufferDC getPbufferDC = nullptr;
};

const int kEsAttribs[] = {kContextMajor, 3, kContextMinor, 0, kContextProfileMask, kEs2ProfileBit, 0};
const int kCoreAttribs[] = {kContextMajor, 4, kContextMinor, 3, kContextProfileMask, kCoreProfileBit, 0};

// A WGL or GL entry as its own type (through void (*)(), which converts to any function type).
template <typename T>
T EntryAs(PROC entry) {
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(entry));
}

std::string WinError(const char* what) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (error %lu)", what, static_cast<unsigned long>(GetLastError()));
  return text;
}

bool HasExtension(const char* list, const char* name) {
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

const wchar_t kWindowClass[] = L"KIVOpenGLEffectMgrHidden";

HWND MakeHiddenWindow(std::string* why) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  static std::once_flag registered;
  std::call_once(registered, [&] {
    WNDCLASSW wc{};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);
  });
  HWND window = CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
  if (!window) *why = WinError("CreateWindowEx (no display?)");
  return window;
}

bool SetBasicPixelFormat(HDC dc, std::string* why) {
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cAlphaBits = 8;
  const int format = ChoosePixelFormat(dc, &pfd);
  if (format == 0 || !SetPixelFormat(dc, format, &pfd)) {
    *why = WinError("ChoosePixelFormat/SetPixelFormat");
    return false;
  }
  return true;
}

// The WGL extension entries, fetched through a dummy context on the window's DC.
bool FetchWgl(HDC dc, Wgl* wgl, std::string* why) {
  HGLRC dummy = wglCreateContext(dc);
  if (!dummy) {
    *why = WinError("wglCreateContext");
    return false;
  }
  if (!wglMakeCurrent(dc, dummy)) {
    *why = WinError("wglMakeCurrent");
    wglDeleteContext(dummy);
    return false;
  }
  auto extensionsString = EntryAs<GetExtensionsString>(wglGetProcAddress("wglGetExtensionsStringARB"));
  const char* extensions = extensionsString ? extensionsString(dc) : nullptr;
  wgl->createContext = EntryAs<CreateContextAttribs>(wglGetProcAddress("wglCreateContextAttribsARB"));
  if (HasExtension(extensions, "WGL_ARB_pixel_format"))
    wgl->choosePixelFormat = EntryAs<ChoosePixelFormatArb>(wglGetProcAddress("wglChoosePixelFormatARB"));
  if (HasExtension(extensions, "WGL_ARB_pbuffer")) {
    wgl->createPbuffer = EntryAs<CreatePbuffer>(wglGetProcAddress("wglCreatePbufferARB"));
    wgl->getPbufferDC = EntryAs<GetPbufferDC>(wglGetProcAddress("wglGetPbufferDCARB"));
  }
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(dummy);
  if (!wgl->createContext) {
    *why = "the driver has no wglCreateContextAttribsARB (OpenGL 1.1 only)";
    return false;
  }
  return true;
}

// A 1 x 1 pbuffer of an RGBA format; null where the driver has none.
HDC MakePbuffer(HDC windowDC, const Wgl& wgl, HANDLE* pbuffer) {
  if (!wgl.choosePixelFormat || !wgl.createPbuffer || !wgl.getPbufferDC) return nullptr;
  const int attribs[] = {kDrawToPbuffer, TRUE, kSupportOpenGL, TRUE, kPixelType, kTypeRgba,
                         kColorBits, 32, kAlphaBits, 8, 0};
  int format = 0;
  UINT count = 0;
  if (!wgl.choosePixelFormat(windowDC, attribs, nullptr, 1, &format, &count) || count == 0) return nullptr;
  const int none[] = {0};
  *pbuffer = wgl.createPbuffer(windowDC, format, 1, 1, none);
  if (!*pbuffer) return nullptr;
  return wgl.getPbufferDC(*pbuffer);
}

// An ES 3 context, else a 4.3+ core one, on `dc`; `es` tells which.
HGLRC CreateProfileContext(const Wgl& wgl, HDC dc, bool* es, std::string* why) {
  if (HGLRC context = wgl.createContext(dc, nullptr, kEsAttribs)) {
    *es = true;
    return context;
  }
  const std::string esError = WinError("OpenGL ES 3.0 profile");
  if (HGLRC context = wgl.createContext(dc, nullptr, kCoreAttribs)) {
    *es = false;
    return context;
  }
  *why = esError + ", " + WinError("OpenGL 4.3 core profile");
  return nullptr;
}

struct DisplayState {
  std::once_flag once;
  DisplayInfo info;
  bool ok = false;
  std::string why;
};

DisplayState& State() {
  static DisplayState* state = new DisplayState;  // kept to the end of the process
  return *state;
}

Wgl& WglEntries() {
  static Wgl wgl;  // filled once, under the display's once_flag
  return wgl;
}

// Makes the drawable, checks that a context of either profile can be made current on it, and
// fills the function table from that context. The thread's own current context is restored.
bool Open(DisplayInfo* info, std::string* why) {
  HGLRC prevContext = wglGetCurrentContext();
  HDC prevDC = wglGetCurrentDC();
  struct Restore {
    HDC dc;
    HGLRC context;
    ~Restore() { wglMakeCurrent(dc, context); }
  } restore{prevDC, prevContext};

  HWND window = MakeHiddenWindow(why);
  if (!window) return false;
  HDC windowDC = GetDC(window);
  Wgl& wgl = WglEntries();
  if (!windowDC || !SetBasicPixelFormat(windowDC, why) || !FetchWgl(windowDC, &wgl, why)) {
    DestroyWindow(window);
    return false;
  }
  HANDLE pbuffer = nullptr;
  if (HDC pbufferDC = MakePbuffer(windowDC, wgl, &pbuffer)) {
    info->pbuffer = pbuffer;
    info->dc = pbufferDC;
    info->platform = "WGL pbuffer";
    DestroyWindow(window);
  } else {
    info->window = window;
    info->dc = windowDC;
    info->platform = "WGL window";
  }
  HDC dc = static_cast<HDC>(info->dc);
  HGLRC probe = CreateProfileContext(wgl, dc, &info->es, why);
  if (!probe) return false;
  if (!wglMakeCurrent(dc, probe)) {
    *why = WinError("wglMakeCurrent");
    wglDeleteContext(probe);
    return false;
  }
  const bool loaded = LoadFunctions(why);
  if (loaded) {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    info->platform += info->es ? ", OpenGL ES profile: " : ", core profile: ";
    info->platform += version ? version : "?";
  }
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(probe);
  return loaded;
}

}  // namespace

bool LoadFunctions(std::string* why) {
  HMODULE opengl32 = GetModuleHandleW(L"opengl32.dll");
  auto load = [&](auto** slot, const char* name) {
    PROC entry = wglGetProcAddress(name);
    // wglGetProcAddress answers only past OpenGL 1.1 (some drivers answer 1, 2, 3 or -1 for none);
    // the 1.1 functions are opengl32's own exports.
    const auto value = reinterpret_cast<intptr_t>(entry);
    if (value >= -1 && value <= 3) entry = opengl32 ? GetProcAddress(opengl32, name) : nullptr;
    *slot = EntryAs<std::remove_reference_t<decltype(*slot)>>(entry);
    if (!entry) *why = std::string("the driver has no ") + name;
    return entry != nullptr;
  };
#define KIV_GL_LOAD(name, type) \
  if (!load(&g_functions.p_##name, #name)) return false;
  KIV_GL_FUNCTIONS(KIV_GL_LOAD)
#undef KIV_GL_LOAD
  return true;
}

const DisplayInfo* OpenDisplay(std::string* why) {
  DisplayState& state = State();
  std::call_once(state.once, [&] {
    std::string reason;
    state.ok = Open(&state.info, &reason);
    if (!state.ok) state.why = "no OpenGL ES 3 or 4.3 core context through WGL: " + reason;
  });
  if (!state.ok) {
    if (why) *why = state.why;
    return nullptr;
  }
  return &state.info;
}

// WGL has no way to tell without loading the driver: the drawable is made now.
bool DisplayOffered(std::string* why) { return OpenDisplay(why) != nullptr; }

const void* CurrentContextHandle() { return wglGetCurrentContext(); }

Context::~Context() {
  if (m_context) wglDeleteContext(static_cast<HGLRC>(m_context));
}

bool Context::Create(std::string* why) {
  m_info = OpenDisplay(why);
  if (!m_info) return false;
  bool es = false;
  std::string reason;
  m_context = CreateProfileContext(WglEntries(), static_cast<HDC>(m_info->dc), &es, &reason);
  if (!m_context && why) *why = reason;
  if (m_context && es != m_info->es) {  // the entries were loaded for the other profile
    wglDeleteContext(static_cast<HGLRC>(m_context));
    m_context = nullptr;
    if (why) *why = "the driver gave a context of another profile";
  }
  return m_context != nullptr;
}

CurrentScope::CurrentScope(const Context& context) {
  if (!context.Valid()) return;
  m_prevContext = wglGetCurrentContext();
  if (m_prevContext == context.m_context) {
    m_ok = true;  // already current (a nested scope): nothing to switch or restore
    return;
  }
  m_prevDC = wglGetCurrentDC();
  m_ok = wglMakeCurrent(static_cast<HDC>(context.m_info->dc), static_cast<HGLRC>(context.m_context)) == TRUE;
  m_switched = m_ok;
}

CurrentScope::~CurrentScope() {
  if (!m_switched) return;
  if (m_prevContext)
    wglMakeCurrent(static_cast<HDC>(m_prevDC), static_cast<HGLRC>(m_prevContext));
  else
    wglMakeCurrent(nullptr, nullptr);
}

std::string ContextError(const char* what) { return WinError(what); }

}  // namespace kiv::gl

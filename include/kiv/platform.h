// Platform layer: the few operating-system types and calls the transition library and its hosts use.
// libKIVPlatform (.so on Linux, KIVPlatform.dll on Windows) provides the calls: on Linux over POSIX,
// with our own BSTRs; on Windows over the real Windows API (oleaut32 BSTRs, kernel32 critical
// sections, LoadLibraryW, FindFirstFileW, UTF-16 file names).
//
// Conventions
//  - HRESULT codes carry their Windows values.
//  - WCHAR is char16_t in our own code on both platforms: every wide text in records, BSTRs and
//    interface arguments is UTF-16.
//  - On Linux the thread's "ANSI" code page is UTF-8; on Windows it is the system's.
//  - Every file-system function accepts both '\' and '/' as path separators.
//  - The calls have C++ linkage (they take char16_t, where Windows' own functions of the same names
//    take wchar_t), so they never collide with the Windows API.
//
// A Windows host that includes <windows.h> before our headers gets Windows' own types instead:
// its HRESULT, GUID, IUnknown, BSTR and WCHAR (wchar_t) texts are the ones our interfaces and
// records are declared with, with the same sizes and layouts. Such a host uses Windows' functions;
// the declarations of this layer's calls are left out for it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#define KIV_EXPORT __declspec(dllexport)
#else
#define KIV_EXPORT __attribute__((visibility("default")))
#endif

// C exports of our libraries (image library, XML, memory pool, media, GPU effects, the manager's
// entry and the plug-ins' entries).
#define KIV_API extern "C" KIV_EXPORT
// Calls of the platform layer.
#define KIV_PLATFORM_API KIV_EXPORT

#if defined(_WIN32) && (defined(_WINDOWS_) || defined(_INC_WINDOWS))
#define KIV_WINDOWS_HOST_TYPES 1
#else
#define KIV_WINDOWS_HOST_TYPES 0
#endif

#if KIV_WINDOWS_HOST_TYPES
#include <oleauto.h>
#include <unknwn.h>
#else

using HRESULT = int32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using BYTE = uint8_t;
using UINT = uint32_t;
using WCHAR = char16_t;
using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;
using BSTR = WCHAR*;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// 128-bit interface and class identifier, laid out as on Windows.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Identifiers compare as 16-byte values.
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The root of every interface. Slots: 0 QueryInterface, 1 AddRef, 2 Release.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

// ---------------------------------------------------------------------------------------------
// BSTR: a UTF-16 text preceded by its byte length (a 32-bit value just before the first unit) and
// followed by a terminator. The pointer handed out points at the first unit. Null is an empty text.
#if defined(_WIN32)
// On Windows these are oleaut32's own (a host frees our texts with its SysFreeString), declared
// here with our types.
extern "C" {
__declspec(dllimport) BSTR __stdcall SysAllocString(const WCHAR* text);
__declspec(dllimport) BSTR __stdcall SysAllocStringLen(const WCHAR* text, UINT length);
__declspec(dllimport) void __stdcall SysFreeString(BSTR text);
__declspec(dllimport) UINT __stdcall SysStringLen(BSTR text);
}
#else
KIV_PLATFORM_API BSTR SysAllocString(const WCHAR* text);
// Allocates room for `length` units (plus terminator); copies them from `text` when it is not null.
KIV_PLATFORM_API BSTR SysAllocStringLen(const WCHAR* text, UINT length);
KIV_PLATFORM_API void SysFreeString(BSTR text);
// Number of units, terminator excluded; 0 for null.
KIV_PLATFORM_API UINT SysStringLen(BSTR text);
#endif

// ---------------------------------------------------------------------------------------------
// Interlocked counters: atomic, sequentially consistent; each returns the value after the change.
KIV_PLATFORM_API LONG InterlockedIncrement(volatile LONG* value);
KIV_PLATFORM_API LONG InterlockedDecrement(volatile LONG* value);

// Critical sections are re-entrant for the owning thread.
struct CRITICAL_SECTION {
  alignas(16) unsigned char opaque[64];
};
KIV_PLATFORM_API void InitializeCriticalSection(CRITICAL_SECTION* section);
KIV_PLATFORM_API void DeleteCriticalSection(CRITICAL_SECTION* section);
KIV_PLATFORM_API void EnterCriticalSection(CRITICAL_SECTION* section);
KIV_PLATFORM_API void LeaveCriticalSection(CRITICAL_SECTION* section);

// ---------------------------------------------------------------------------------------------
// Dynamic libraries: dlopen/dlsym on Linux ('\' is read as '/'); on Windows LoadLibraryExW with
// the library's own folder and the system folder as the only places its dependencies come from
// (never the current folder), and no error dialog for a library that cannot be loaded.
using HMODULE = void*;
// The file name ending of a dynamic library, and the separator paths shown to users are joined
// with (every call of the layer accepts both).
#if defined(_WIN32)
inline constexpr const WCHAR* KIV_LIBRARY_SUFFIX = u".dll";
inline constexpr WCHAR KIV_PATH_SEPARATOR = u'\\';
#else
inline constexpr const WCHAR* KIV_LIBRARY_SUFFIX = u".so";
inline constexpr WCHAR KIV_PATH_SEPARATOR = u'/';
#endif
using FARPROC = void*;
KIV_PLATFORM_API HMODULE LoadLibraryW(const WCHAR* fileName);
KIV_PLATFORM_API FARPROC GetProcAddress(HMODULE module, const char* name);
KIV_PLATFORM_API BOOL FreeLibrary(HMODULE module);
// The path of a loaded module, or of the running executable for a null module: the length
// written without the terminator, 0 when it cannot be determined or does not fit.
KIV_PLATFORM_API DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD capacity);

// ---------------------------------------------------------------------------------------------
// Directory listing. FindFirstFileW takes a folder followed by a wildcard component ("dir\*" or
// "dir/*"; only "*" and "*.*" are understood, both meaning every entry). Entries come sorted by
// name (UTF-16 code units, on both platforms), "." and ".." first, so that listings are repeatable.
// An entry is FILE_ATTRIBUTE_DIRECTORY (a folder), FILE_ATTRIBUTE_DEVICE (neither a folder nor a
// regular file: a FIFO, socket or device) or FILE_ATTRIBUTE_NORMAL; a link (symbolic link,
// junction) lists as what it points to on Linux, as itself on Windows (a folder link is a folder).
inline constexpr DWORD MAX_PATH = 260;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Not Windows' record: the name is UTF-16 and the size one 64-bit value.
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  uint64_t nFileSizeBytes;
  WCHAR cFileName[MAX_PATH];
};
KIV_PLATFORM_API HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data);
KIV_PLATFORM_API BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
KIV_PLATFORM_API BOOL FindClose(HANDLE find);

// Attributes of a file or folder, or INVALID_FILE_ATTRIBUTES when nothing exists at the path.
// FILE_ATTRIBUTE_NORMAL stands for every kind of file that is not a folder.
KIV_PLATFORM_API DWORD GetFileAttributesW(const WCHAR* path);
// Makes one folder; FALSE when it exists already or cannot be made.
KIV_PLATFORM_API BOOL CreateDirectoryW(const WCHAR* path, void* security);
// Memory aligned to `alignment` (a power of two) bytes, freed with kiv_aligned_free only (the C
// runtime of Windows has no aligned_alloc). Null when it cannot be had.
KIV_PLATFORM_API void* kiv_aligned_alloc(size_t alignment, size_t size);
KIV_PLATFORM_API void kiv_aligned_free(void* block);
// Opens a file by its UTF-8 name (the UTF-16 name on Windows, so that every name works) with
// fopen's modes; '\' is read as a separator. A read-only mode opens regular files only (null for
// a folder, a FIFO or a device, without waiting for a FIFO's writer).
KIV_PLATFORM_API FILE* kiv_fopen(const char* utf8Path, const char* mode);

// ---------------------------------------------------------------------------------------------
// Special folders. On Linux CSIDL_PERSONAL is the user's documents folder ($XDG_DOCUMENTS_DIR,
// else $HOME/Documents), CSIDL_COMMON_APPDATA the folder shared by all users ($KIV_COMMON_APPDATA,
// else /var/lib) and CSIDL_LOCAL_APPDATA the user's own state ($XDG_STATE_HOME, else
// $HOME/.local/state; an absolute path only); on Windows they are Windows' own folders. The path
// carries no trailing separator. Returns FALSE when the folder cannot be
// determined or does not fit in MAX_PATH units with its terminator.
inline constexpr int CSIDL_PERSONAL = 5;
inline constexpr int CSIDL_LOCAL_APPDATA = 28;
inline constexpr int CSIDL_COMMON_APPDATA = 35;
KIV_PLATFORM_API BOOL SHGetSpecialFolderPathW(void* owner, WCHAR* path, int csidl, BOOL create);
// The temporary folder ($TMPDIR, else /tmp; on Windows Windows' own) followed by a separator. Returns the length written without
// the terminator, or 0 when it does not fit in `capacity` units.
KIV_PLATFORM_API DWORD GetTempPathW(DWORD capacity, WCHAR* buffer);

// ---------------------------------------------------------------------------------------------
// Text conversion between UTF-16 and a narrow code page (on Linux UTF-8 for every code page; on
// Windows Windows' own conversions).
// Lengths of -1 mean "zero-terminated, terminator included". With a capacity of 0 the required
// size is returned. Returns 0 on failure (invalid input, or the destination is too small).
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;
KIV_PLATFORM_API int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideLength, char* narrow,
                                int narrowCapacity, const char* defaultChar, BOOL* usedDefault);
KIV_PLATFORM_API int MultiByteToWideChar(UINT codePage, DWORD flags, const char* narrow, int narrowLength, WCHAR* wide,
                                int wideCapacity);

// ---------------------------------------------------------------------------------------------
// Wide-text helpers with the C runtime's semantics.
// _wtoi/_wtol: leading white space, optional sign, decimal digits; stops at the first other
// character; no digits gives 0. Values out of range saturate to the 32-bit range.
KIV_PLATFORM_API int _wtoi(const WCHAR* text);
KIV_PLATFORM_API LONG _wtol(const WCHAR* text);
// _wtof: a decimal floating-point number after leading white space; no number gives 0.0. Its
// point is a decimal point in every locale (the C runtime's follows the process's locale).
KIV_PLATFORM_API double _wtof(const WCHAR* text);
// Compares ignoring letter case (simple case folding of the Basic Latin and Latin-1 letters);
// negative, zero or positive like wcscmp.
KIV_PLATFORM_API int _wcsicmp(const WCHAR* a, const WCHAR* b);
// Length in units, terminator excluded; 0 for null.
KIV_PLATFORM_API size_t kiv_wcslen(const WCHAR* text);

// Counted wide formatting with the C runtime's wide printf rules: in a wide format "%s" and "%ls"
// take a wide (UTF-16) text, "%hs" and "%S" a narrow (UTF-8) one; d i u x X o c e f g p and the
// flags, width, precision and the h, l, ll, z, j length modifiers work as in printf. At most
// count - 1 units are written, always followed by a terminator. Returns the number of units
// written, or -1 when the text was cut.
KIV_PLATFORM_API int kiv_vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
KIV_PLATFORM_API int kiv_snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);

#endif  // KIV_WINDOWS_HOST_TYPES

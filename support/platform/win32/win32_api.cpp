// The Windows API behind the platform layer (see win32_api.h).
#include "win32_api.h"

#include <windows.h>

#include <oleauto.h>
#include <shlobj.h>

#include <malloc.h>

#include <new>

namespace kiv::win32 {
namespace {
// On Windows wchar_t is 16 bits wide like char16_t, so the pointer is reinterpreted and nothing is
// copied. It is valid only as long as the original text.
const wchar_t* W(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
}  // namespace

// Checked at compile time because the section is built in storage of the caller's: a larger one
// would overwrite whatever follows.
static_assert(sizeof(CRITICAL_SECTION) <= 64 && alignof(CRITICAL_SECTION) <= 16, "fits our CRITICAL_SECTION record");
void InitializeCriticalSection(void* storage) {
  ::InitializeCriticalSection(new (storage) CRITICAL_SECTION);
}
// The leading "::" picks Windows' function; without it the call would find the one in this
// namespace. The storage itself is not freed.
void DeleteCriticalSection(void* storage) { ::DeleteCriticalSection(static_cast<CRITICAL_SECTION*>(storage)); }
void EnterCriticalSection(void* storage) { ::EnterCriticalSection(static_cast<CRITICAL_SECTION*>(storage)); }
void LeaveCriticalSection(void* storage) { ::LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(storage)); }

void* LoadModule(const char16_t* path) {
  // The search flags take full paths only.
  wchar_t full[32768];
  // A relative path is resolved against the current folder, so even a bare file name becomes one
  // definite path and is not searched for.
  DWORD n = ::GetFullPathNameW(W(path), 32768, full, nullptr);
  // On success the result leaves out the terminator; when the buffer is too small it is the size
  // needed. So 32768 or more means that the path was not written.
  if (n == 0 || n >= 32768) return nullptr;
  // A library that cannot be loaded never raises a dialog; its own dependencies come from its
  // folder, the application's folder and the system folder, never from the current folder.
  DWORD previous = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
  HMODULE module = ::LoadLibraryExW(
      full, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  // The error is read directly after the failed load, before another call can replace it. Any
  // other error is final and gives null.
  if (!module && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    // Systems without the search flags: the altered search order starts in the library's folder.
    module = ::LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  ::SetThreadErrorMode(previous, nullptr);
  return module;
}

void* GetProcAddress(void* module, const char* name) {
  // The function pointer travels as void*; the caller casts it back to the real signature before
  // calling.
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

bool FreeLibrary(void* module) { return ::FreeLibrary(static_cast<HMODULE>(module)) != 0; }

std::u16string ModuleFileName(void* module) {
  // A first guess that the loop doubles as needed: 260, 520, 1040 and so on.
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(static_cast<HMODULE>(module), reinterpret_cast<wchar_t*>(path.data()),
                                   static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A cut-off path fills the buffer and returns its full size, so only a smaller count proves
    // that the whole path arrived.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    // Ends the growth: 33280 is the last size tried, and a path that fills even that gives an
    // empty result.
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

bool ListFolder(const std::u16string& folder, std::vector<kiv::platform::ListedEntry>& entries) {
  std::u16string pattern = folder;
  // Adds a separator only where one is missing: "C:\data" becomes "C:\data\*" and "C:\" becomes
  // "C:\*". An empty folder gives "*", which lists the current folder.
  if (!pattern.empty() && pattern.back() != u'\\' && pattern.back() != u'/') pattern += u'\\';
  pattern += u'*';
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW(W(pattern.c_str()), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  // FindFirstFileW has already filled in the first entry, so the body runs before the first
  // FindNextFileW.
  do {
    kiv::platform::ListedEntry entry;
    entry.name = reinterpret_cast<const char16_t*>(data.cFileName);
    entry.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A Unix socket is a reparse point of its own tag (dwReserved0); no file to read either.
    entry.special = !entry.folder && ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0 ||
                                      ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                                       data.dwReserved0 == IO_REPARSE_TAG_AF_UNIX));
    // The size comes in two halves: high 1 and low 0x40000000 make 0x140000000, which is 5 GiB.
    // The cast comes first, as shifting a 32-bit value by 32 is undefined.
    entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return true;
}

uint32_t FileAttributes(const char16_t* path) { return ::GetFileAttributesW(W(path)); }

bool CreateFolder(const char16_t* path) { return ::CreateDirectoryW(W(path), nullptr) != 0; }

FILE* OpenFile(const char16_t* path, const char16_t* mode) { return ::_wfopen(W(path), W(mode)); }

// _aligned_malloc takes the size first, the reverse of this function. A size of 0 asks for one
// byte, so null can only mean failure.
void* AlignedAlloc(size_t alignment, size_t size) { return ::_aligned_malloc(size ? size : 1, alignment); }
void AlignedFree(void* block) { ::_aligned_free(block); }

std::u16string SpecialFolder(int csidl) {
  wchar_t path[MAX_PATH];
  // The last FALSE means that a folder which does not exist is not created.
  if (!::SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE)) return {};
  return reinterpret_cast<const char16_t*>(path);
}

std::u16string TempFolder() {
  wchar_t path[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, path);
  // A result above MAX_PATH would be the size needed, not the length of a path that was written.
  if (n == 0 || n > MAX_PATH) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(path), n);
}

int WideToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* wide, int wideLength, char* narrow,
                    int narrowCapacity, const char* defaultChar, int* usedDefault) {
  BOOL used = FALSE;
  // Windows rejects the used-default pointer for CP_UTF8, so null is passed there and the caller's
  // flag reads 0.
  int n = ::WideCharToMultiByte(codePage, flags, W(wide), wideLength, narrow, narrowCapacity, defaultChar,
                                usedDefault && codePage != CP_UTF8 ? &used : nullptr);
  if (usedDefault) *usedDefault = used;
  return n;
}

int MultiByteToWide(uint32_t codePage, uint32_t flags, const char* narrow, int narrowLength, char16_t* wide,
                    int wideCapacity) {
  return ::MultiByteToWideChar(codePage, flags, narrow, narrowLength, reinterpret_cast<wchar_t*>(wide),
                               wideCapacity);
}

}  // namespace kiv::win32

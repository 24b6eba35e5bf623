// The Windows side of the platform layer: thin forms of the Windows API with our own types
// (char16_t texts), and the few rules that make both builds behave alike (sorted listings, both
// separators, UTF-8 file names opened by their UTF-16 form).
#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "kiv/platform.h"
#include "listing.h"
#include "utf.h"
#include "win32_api.h"

namespace {

// Windows accepts '/' itself; paths are handed over with '\' so that every call sees one form.
std::u16string NativePath(const WCHAR* path) {
  // Null gives an empty path. The result is a new string, so the caller's text is not changed.
  std::u16string p(path ? path : u"");
  std::replace(p.begin(), p.end(), u'/', u'\\');
  return p;
}

bool CopyOut(const std::u16string& text, WCHAR* out, size_t capacity) {
  // The added 1 is the terminator: "C:\" has three characters and needs a capacity of 4. A text
  // that does not fit is refused whole, with nothing written.
  if (!out || text.size() + 1 > capacity) return false;
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return true;
}

// A drive root keeps its separator, because "C:" alone means the current folder of that drive. So
// "C:\Temp\" becomes "C:\Temp", "C:\" stays as it is, and so does a single separator.
std::u16string StripTrailingSeparators(std::u16string p) {
  while (p.size() > 1 && (p.back() == u'\\' || p.back() == u'/') && !(p.size() == 3 && p[1] == u':')) p.pop_back();
  return p;
}

}  // namespace

// --- interlocked counters ----------------------------------------------------------------------

KIV_PLATFORM_API LONG InterlockedIncrement(volatile LONG* value) {
  // The old value comes back from fetch_add, so 1 is added to return the new one. Reading the
  // counter again could show another thread's change.
  return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_add(1) + 1;
}

KIV_PLATFORM_API LONG InterlockedDecrement(volatile LONG* value) {
  // Returns the value after this decrement, so a caller can act on reaching 0 without a second
  // read.
  return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_sub(1) - 1;
}

// --- critical sections: kernel32's, built inside our record ------------------------------------

KIV_PLATFORM_API void InitializeCriticalSection(CRITICAL_SECTION* section) {
  // The namespace is needed: unqualified, the name would mean this function itself. The section is
  // built in the caller's record, which must not be moved or copied while in use.
  kiv::win32::InitializeCriticalSection(section->opaque);
}
KIV_PLATFORM_API void DeleteCriticalSection(CRITICAL_SECTION* section) {
  // Ends the section but leaves the record's memory to the caller; no thread may hold it or wait
  // for it.
  kiv::win32::DeleteCriticalSection(section->opaque);
}
KIV_PLATFORM_API void EnterCriticalSection(CRITICAL_SECTION* section) {
  // The owning thread may enter again without blocking, and must then leave as many times.
  kiv::win32::EnterCriticalSection(section->opaque);
}
KIV_PLATFORM_API void LeaveCriticalSection(CRITICAL_SECTION* section) {
  kiv::win32::LeaveCriticalSection(section->opaque);
}

// --- dynamic libraries -------------------------------------------------------------------------

KIV_PLATFORM_API HMODULE LoadLibraryW(const WCHAR* fileName) {
  if (!fileName || !*fileName) return nullptr;
  // The converted path is a temporary that lasts until the call returns, which is as long as the
  // pointer is needed.
  return kiv::win32::LoadModule(NativePath(fileName).c_str());
}

KIV_PLATFORM_API FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (!module || !name) return nullptr;
  return kiv::win32::GetProcAddress(module, name);
}

KIV_PLATFORM_API BOOL FreeLibrary(HMODULE module) { return module && kiv::win32::FreeLibrary(module) ? TRUE : FALSE; }

KIV_PLATFORM_API DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD capacity) {
  if (!buffer || capacity == 0) return 0;
  // Emptied first because CopyOut writes nothing on failure; each later failure thus leaves an
  // empty text.
  buffer[0] = 0;
  // A null module asks for the path of the running program.
  std::u16string path = kiv::win32::ModuleFileName(module);
  if (path.empty() || !CopyOut(path, buffer, capacity)) return 0;
  // The count is in UTF-16 units, without the terminator.
  return static_cast<DWORD>(path.size());
}

// --- directory listing (FindFirstFileW is in listing.cpp) ----------------------------------------

bool kiv::platform::ListFolder(const std::u16string& folder, std::vector<ListedEntry>& entries) {
  return kiv::win32::ListFolder(folder, entries);
}

// --- files and folders -------------------------------------------------------------------------

KIV_PLATFORM_API DWORD GetFileAttributesW(const WCHAR* path) {
  if (!path || !*path) return INVALID_FILE_ATTRIBUTES;
  uint32_t attributes = kiv::win32::FileAttributes(NativePath(path).c_str());
  // Must come before the flag tests: this value has every bit set and would pass for a read-only
  // folder.
  if (attributes == INVALID_FILE_ATTRIBUTES) return INVALID_FILE_ATTRIBUTES;
  // Reduced to the flags the POSIX side also reports, so hidden, system and archive are dropped. A
  // read-only archive file comes out as NORMAL | READONLY.
  DWORD result = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (attributes & FILE_ATTRIBUTE_READONLY) result |= FILE_ATTRIBUTE_READONLY;
  return result;
}

KIV_PLATFORM_API BOOL CreateDirectoryW(const WCHAR* path, void*) {
  if (!path || !*path) return FALSE;
  // Creates the last level only; an existing folder or a missing parent gives FALSE.
  return kiv::win32::CreateFolder(NativePath(path).c_str()) ? TRUE : FALSE;
}

KIV_PLATFORM_API void* kiv_aligned_alloc(size_t alignment, size_t size) {
  // Refused here because _aligned_malloc treats an alignment that is no power of two as an invalid
  // parameter, which by default ends the process.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  return kiv::win32::AlignedAlloc(alignment, size);
}

// Blocks from kiv_aligned_alloc must come back through here: the C runtime's plain free cannot
// release them.
KIV_PLATFORM_API void kiv_aligned_free(void* block) { kiv::win32::AlignedFree(block); }

KIV_PLATFORM_API FILE* kiv_fopen(const char* utf8Path, const char* mode) {
  if (!utf8Path || !*utf8Path || !mode) return nullptr;
  // The narrow fopen would read the name in the process's code page, so path and mode both go over
  // as UTF-16.
  std::u16string path = kiv::platform::ToUtf16(utf8Path);
  std::u16string wideMode = kiv::platform::ToUtf16(mode);
  if (path.empty() || wideMode.empty()) return nullptr;
  return kiv::win32::OpenFile(NativePath(path.c_str()).c_str(), wideMode.c_str());
}

// --- special folders ---------------------------------------------------------------------------

KIV_PLATFORM_API BOOL SHGetSpecialFolderPathW(void*, WCHAR* path, int csidl, BOOL) {
  if (!path) return FALSE;
  // Other folder numbers are refused even where Windows knows them, so that both builds answer
  // alike.
  if (csidl != CSIDL_PERSONAL && csidl != CSIDL_COMMON_APPDATA && csidl != CSIDL_LOCAL_APPDATA) return FALSE;
  std::u16string folder = kiv::win32::SpecialFolder(csidl);
  if (folder.empty()) return FALSE;
  // MAX_PATH is assumed to be the size of the caller's buffer, since the call passes none.
  return CopyOut(StripTrailingSeparators(folder), path, MAX_PATH) ? TRUE : FALSE;
}

KIV_PLATFORM_API DWORD GetTempPathW(DWORD capacity, WCHAR* buffer) {
  std::u16string folder = kiv::win32::TempFolder();
  // A buffer that is too small gives 0, not the size needed as Windows' own call would.
  if (folder.empty() || !buffer || !CopyOut(folder, buffer, capacity)) return 0;
  return static_cast<DWORD>(folder.size());
}

// --- text conversion ---------------------------------------------------------------------------

// UTF-8 is converted by our own code, exactly as on Linux; other code pages by Windows.
KIV_PLATFORM_API int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideLength, char* narrow,
                                         int narrowCapacity, const char* defaultChar, BOOL* usedDefault) {
  // Set before any return, so the caller reads a defined value even when the arguments are
  // refused.
  if (usedDefault) *usedDefault = FALSE;
  if (codePage == CP_UTF8) return kiv::platform::Utf16ToUtf8(wide, wideLength, narrow, narrowCapacity);
  // The same argument checks as in Utf16ToUtf8, so bad lengths fail alike for every code page.
  if (!wide || wideLength == 0 || wideLength < -1 || narrowCapacity < 0) return 0;
  int used = 0;
  // The flag is asked for only when the caller wants it; otherwise null is passed on.
  int n = kiv::win32::WideToMultiByte(codePage, flags, wide, wideLength, narrow, narrowCapacity, defaultChar,
                                      usedDefault ? &used : nullptr);
  if (usedDefault) *usedDefault = used ? TRUE : FALSE;
  return n;
}

KIV_PLATFORM_API int MultiByteToWideChar(UINT codePage, DWORD flags, const char* narrow, int narrowLength, WCHAR* wide,
                                         int wideCapacity) {
  if (codePage == CP_UTF8) return kiv::platform::Utf8ToUtf16(narrow, narrowLength, wide, wideCapacity);
  // These repeat the checks of Utf8ToUtf16; a capacity of 0 passes, as it asks for the size.
  if (!narrow || narrowLength == 0 || narrowLength < -1 || wideCapacity < 0) return 0;
  return kiv::win32::MultiByteToWide(codePage, flags, narrow, narrowLength, wide, wideCapacity);
}

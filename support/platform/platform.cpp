// The POSIX side of the platform layer: BSTRs, interlocked counters, critical sections, dynamic
// libraries, directory listing, file attributes and special folders.
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "kiv/platform.h"

namespace {

// Every file-system call of the layer accepts '\' as well as '/'.
std::string NativePath(const char* path) {
  // A null path becomes an empty one.
  std::string p(path ? path : "");
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::string Narrow(const WCHAR* wide) {
  if (!wide) return {};
  // With length -1 the count includes the terminator: "ab" measures 3, and the resize below brings
  // the string back to 2.
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

// Copies a UTF-8 path into a wide buffer with its terminator; false when it does not fit.
bool CopyWide(const std::string& narrow, WCHAR* out, size_t capacity) {
  int n = MultiByteToWideChar(CP_UTF8, 0, narrow.c_str(), -1, nullptr, 0);
  // `capacity` includes the terminator; nothing is written when the path does not fit.
  if (n <= 0 || static_cast<size_t>(n) > capacity) return false;
  MultiByteToWideChar(CP_UTF8, 0, narrow.c_str(), -1, out, n);
  return true;
}

}  // namespace

// --- BSTR ----------------------------------------------------------------------------------------

KIV_API BSTR SysAllocStringLen(const WCHAR* text, UINT length) {
  // Keeps the byte count, twice the length, within the 32-bit prefix.
  if (length > 0x3FFFFFF0u) return nullptr;
  // Layout: a 4-byte length prefix, the characters, a terminator. Three characters take 4 + 4 * 2
  // = 12 bytes, and the prefix holds 6, without the terminator.
  size_t bytes = sizeof(uint32_t) + (static_cast<size_t>(length) + 1) * sizeof(WCHAR);
  auto* block = static_cast<uint32_t*>(std::malloc(bytes));
  if (!block) return nullptr;
  block[0] = length * static_cast<uint32_t>(sizeof(WCHAR));
  // The caller gets the address after the prefix, so the block can only be freed through
  // SysFreeString, not by free().
  auto* chars = reinterpret_cast<WCHAR*>(block + 1);
  if (text) {
    std::memcpy(chars, text, length * sizeof(WCHAR));
  } else {
    std::memset(chars, 0, length * sizeof(WCHAR));
  }
  chars[length] = 0;
  return chars;
}

KIV_API BSTR SysAllocString(const WCHAR* text) {
  if (!text) return nullptr;
  size_t n = kiv_wcslen(text);
  // Checked before the cast, which would otherwise wrap a huge length to a small one.
  if (n > 0x3FFFFFF0u) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(n));
}

KIV_API void SysFreeString(BSTR text) {
  // Steps back over the prefix to the address malloc gave.
  if (text) std::free(reinterpret_cast<uint32_t*>(text) - 1);
}

KIV_API UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  // Reads the prefix instead of searching for a terminator, so embedded nulls count as characters.
  return (reinterpret_cast<uint32_t*>(text) - 1)[0] / sizeof(WCHAR);
}

// --- interlocked counters ----------------------------------------------------------------------

KIV_API LONG InterlockedIncrement(volatile LONG* value) {
  // fetch_add answers the old value, so 1 is added to give the new one, as callers expect.
  return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_add(1) + 1;
}

KIV_API LONG InterlockedDecrement(volatile LONG* value) {
  // The result belongs to this very decrement, so just one thread sees the count reach 0; reading
  // the counter again would lose that.
  return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_sub(1) - 1;
}

// --- critical sections -------------------------------------------------------------------------

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION));

KIV_API void InitializeCriticalSection(CRITICAL_SECTION* section) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, as Windows critical sections are: a thread that holds the section may enter it
  // again and must leave it as many times.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  // The mutex lives inside the caller's opaque storage, so the section must stay at its address
  // until it is deleted.
  new (section->opaque) pthread_mutex_t;
  pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(section->opaque), &attr);
  pthread_mutexattr_destroy(&attr);
}

KIV_API void DeleteCriticalSection(CRITICAL_SECTION* section) {
  // No thread may still hold the section: destroying a locked mutex is undefined.
  pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(section->opaque));
}

KIV_API void EnterCriticalSection(CRITICAL_SECTION* section) {
  pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(section->opaque));
}

KIV_API void LeaveCriticalSection(CRITICAL_SECTION* section) {
  pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(section->opaque));
}

// --- dynamic libraries -------------------------------------------------------------------------

KIV_API HMODULE LoadLibraryA(const char* fileName) {
  // Refused here because dlopen can answer a missing name with a handle to the running program.
  if (!fileName || !*fileName) return nullptr;
  // RTLD_NOW makes a library with unresolved symbols fail here instead of at a later call;
  // RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
  return dlopen(NativePath(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
}

KIV_API FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (!module || !name) return nullptr;
  return dlsym(module, name);
}

// --- directory listing -------------------------------------------------------------------------

namespace {
struct FindState {
  // Kept because FillFindData needs the full path of each name it looks up.
  std::string folder;
  std::vector<std::string> names;
  size_t next = 0;
};

// Type and size are looked up when an entry is handed out, not when the folder was listed. An
// entry that stat cannot reach by then, such as a dangling link, is still reported, as a normal
// file of size 0.
void FillFindData(const FindState& state, const std::string& name, WIN32_FIND_DATAA* data) {
  std::memset(data, 0, sizeof(*data));
  struct stat st {};
  std::string full = state.folder + "/" + name;
  if (stat(full.c_str(), &st) == 0) {
    data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    data->nFileSizeBytes = static_cast<uint64_t>(st.st_size);
  } else {
    data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  // Leaves the last byte of the field as the terminator set by the memset.
  size_t n = std::min(name.size(), sizeof(data->cFileName) - 1);
  std::memcpy(data->cFileName, name.data(), n);
}
}  // namespace

KIV_API HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) {
  if (!pattern || !data) return INVALID_HANDLE_VALUE;
  std::string p = NativePath(pattern);
  size_t slash = p.rfind('/');
  std::string folder = slash == std::string::npos ? "." : p.substr(0, slash);
  std::string wildcard = slash == std::string::npos ? p : p.substr(slash + 1);
  if (wildcard != "*" && wildcard != "*.*") return INVALID_HANDLE_VALUE;
  if (folder.empty()) folder = "/";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return INVALID_HANDLE_VALUE;
  auto* state = new (std::nothrow) FindState;
  if (!state) {
    closedir(dir);
    return INVALID_HANDLE_VALUE;
  }
  state->folder = folder;
  // All names are read up front, so the directory is closed before returning and no descriptor
  // stays open during the search.
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    // A name of MAX_PATH bytes or more would not fit the record with its terminator and is left
    // out.
    if (name.size() < MAX_PATH) state->names.push_back(name);
  }
  closedir(dir);
  // "." and ".." sort first in byte order anyway, ahead of every printable name.
  std::sort(state->names.begin(), state->names.end());
  if (state->names.empty()) {
    delete state;
    return INVALID_HANDLE_VALUE;
  }
  FillFindData(*state, state->names[0], data);
  state->next = 1;
  return state;
}

KIV_API BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) {
  if (!find || find == INVALID_HANDLE_VALUE || !data) return FALSE;
  auto* state = static_cast<FindState*>(find);
  if (state->next >= state->names.size()) return FALSE;
  FillFindData(*state, state->names[state->next++], data);
  return TRUE;
}

KIV_API BOOL FindClose(HANDLE find) {
  if (!find || find == INVALID_HANDLE_VALUE) return FALSE;
  delete static_cast<FindState*>(find);
  return TRUE;
}

KIV_API DWORD GetFileAttributesW(const WCHAR* path) {
  if (!path || !*path) return INVALID_FILE_ATTRIBUTES;
  std::string p = NativePath(Narrow(path).c_str());
  struct stat st {};
  // Any failure of stat gives this answer, so a path behind a folder without access looks the same
  // as a missing one.
  if (stat(p.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  // Asks the system instead of reading mode bits, so a read-only mount counts as well.
  if (access(p.c_str(), W_OK) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// --- special folders ---------------------------------------------------------------------------

namespace {
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return v && *v ? std::string(v) : fallback;
}

// The size check keeps the root "/" from becoming an empty path.
std::string StripTrailingSeparators(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}
}  // namespace

// Only the two folders below are known, any other csidl fails. `path` must have room for MAX_PATH
// characters, the terminator included.
KIV_API BOOL SHGetSpecialFolderPathW(void*, WCHAR* path, int csidl, BOOL) {
  if (!path) return FALSE;
  std::string folder;
  if (csidl == CSIDL_PERSONAL) {
    const char* home = std::getenv("HOME");
    // XDG_DOCUMENTS_DIR comes first, then "Documents" under HOME; with neither set the folder is
    // empty and the call fails.
    folder = EnvOr("XDG_DOCUMENTS_DIR", home && *home ? std::string(home) + "/Documents" : std::string());
  } else if (csidl == CSIDL_COMMON_APPDATA) {
    folder = EnvOr("KIV_COMMON_APPDATA", "/var/lib");
  } else {
    return FALSE;
  }
  if (folder.empty()) return FALSE;
  return CopyWide(StripTrailingSeparators(folder), path, MAX_PATH) ? TRUE : FALSE;
}

KIV_API DWORD GetTempPathW(DWORD capacity, WCHAR* buffer) {
  std::string folder = StripTrailingSeparators(EnvOr("TMPDIR", "/tmp"));
  // Ends the path in exactly one separator, whether or not TMPDIR had any; the root already has
  // its own.
  if (folder != "/") folder += '/';
  // A buffer that is too small answers 0, not the size needed. "/tmp/" needs a capacity of 6 and
  // answers 5.
  if (!buffer || !CopyWide(folder, buffer, capacity)) return 0;
  return static_cast<DWORD>(kiv_wcslen(buffer));
}

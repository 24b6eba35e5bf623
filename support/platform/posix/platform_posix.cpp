// The POSIX side of the platform layer: BSTRs, interlocked counters, critical sections, dynamic
// libraries, directory listing, files and folders, special folders and text conversion.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "kiv/platform.h"
#include "listing.h"
#include "utf.h"

namespace {

// Every file-system call of the layer accepts '\' as well as '/'.
std::string NativePath(const char* path) {
  // A null pointer becomes an empty string here, since building std::string from null is
  // undefined. The byte-wise swap cannot damage a UTF-8 name, because each byte of a multi-byte
  // sequence is 0x80 or above.
  std::string p(path ? path : "");
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::string Narrow(const WCHAR* wide) { return kiv::platform::ToUtf8(wide); }

// Copies a UTF-8 path into a wide buffer with its terminator; false when it does not fit.
bool CopyWide(const std::string& narrow, WCHAR* out, size_t capacity) {
  // This first call only measures. The length of -1 makes the count include the terminator, so
  // "/tmp" gives 5 and needs a capacity of at least 5.
  int n = MultiByteToWideChar(CP_UTF8, 0, narrow.c_str(), -1, nullptr, 0);
  // Checked before anything is written, so a path that does not fit leaves the buffer as it was.
  if (n <= 0 || static_cast<size_t>(n) > capacity) return false;
  MultiByteToWideChar(CP_UTF8, 0, narrow.c_str(), -1, out, n);
  return true;
}

}  // namespace

// --- BSTR ----------------------------------------------------------------------------------------

KIV_PLATFORM_API BSTR SysAllocStringLen(const WCHAR* text, UINT length) {
  // The bound keeps the 32-bit byte count from wrapping: 0x3FFFFFF0 characters of two bytes make
  // 0x7FFFFFE0.
  if (length > 0x3FFFFFF0u) return nullptr;
  // One block holds the length prefix, the characters and a terminator: a length of 3 takes 4 + (3
  // + 1) * 2 = 12 bytes.
  size_t bytes = sizeof(uint32_t) + (static_cast<size_t>(length) + 1) * sizeof(WCHAR);
  auto* block = static_cast<uint32_t*>(std::malloc(bytes));
  if (!block) return nullptr;
  // The prefix counts bytes, not characters, and leaves out the terminator: 6 for a length of 3.
  block[0] = length * static_cast<uint32_t>(sizeof(WCHAR));
  // The caller gets a pointer just past the prefix, not the address malloc returned, so only
  // SysFreeString can release it.
  auto* chars = reinterpret_cast<WCHAR*>(block + 1);
  if (text) {
    std::memcpy(chars, text, length * sizeof(WCHAR));
  } else {
    // Without a source text the caller gets a zeroed buffer of the asked length to fill in.
    std::memset(chars, 0, length * sizeof(WCHAR));
  }
  chars[length] = 0;
  return chars;
}

KIV_PLATFORM_API BSTR SysAllocString(const WCHAR* text) {
  if (!text) return nullptr;
  size_t n = kiv_wcslen(text);
  // Tested before the cast: a longer count cut to 32 bits could slip under the limit in
  // SysAllocStringLen.
  if (n > 0x3FFFFFF0u) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(n));
}

KIV_PLATFORM_API void SysFreeString(BSTR text) {
  // Steps back over the prefix to the address that malloc returned.
  if (text) std::free(reinterpret_cast<uint32_t*>(text) - 1);
}

KIV_PLATFORM_API UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  // Read from the prefix instead of scanning, so null characters inside the text count as well.
  return (reinterpret_cast<uint32_t*>(text) - 1)[0] / sizeof(WCHAR);
}

// --- interlocked counters ----------------------------------------------------------------------

KIV_PLATFORM_API LONG InterlockedIncrement(volatile LONG* value) {
  // fetch_add returns the old value, so adding 1 gives the value this very call produced, even
  // while other threads change the counter.
  return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_add(1) + 1;
}

KIV_PLATFORM_API LONG InterlockedDecrement(volatile LONG* value) {
  // With several threads counting down from a positive value, just the one that takes the counter
  // from 1 to 0 gets 0 back.
  return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_sub(1) - 1;
}

// --- critical sections -------------------------------------------------------------------------

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION));

KIV_PLATFORM_API void InitializeCriticalSection(CRITICAL_SECTION* section) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A thread may enter a section it already holds. A default mutex could deadlock there; this one
  // wants one leave for each enter.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  // The mutex lives inside the caller's record, so the record must stay at its address from here
  // until DeleteCriticalSection.
  new (section->opaque) pthread_mutex_t;
  pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(section->opaque), &attr);
  pthread_mutexattr_destroy(&attr);
}

KIV_PLATFORM_API void DeleteCriticalSection(CRITICAL_SECTION* section) {
  pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(section->opaque));
}

KIV_PLATFORM_API void EnterCriticalSection(CRITICAL_SECTION* section) {
  pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(section->opaque));
}

KIV_PLATFORM_API void LeaveCriticalSection(CRITICAL_SECTION* section) {
  // Must run on the thread that entered; others get in once the last nested enter has been undone.
  pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(section->opaque));
}

// --- dynamic libraries -------------------------------------------------------------------------

KIV_PLATFORM_API HMODULE LoadLibraryW(const WCHAR* fileName) {
  if (!fileName || !*fileName) return nullptr;
  // RTLD_NOW resolves the library's symbols now, so a missing function makes the load fail here
  // instead of at its first call. RTLD_LOCAL keeps its symbols from being used to resolve
  // libraries loaded later.
  return dlopen(NativePath(Narrow(fileName).c_str()).c_str(), RTLD_NOW | RTLD_LOCAL);
}

KIV_PLATFORM_API BOOL FreeLibrary(HMODULE module) { return module && dlclose(module) == 0 ? TRUE : FALSE; }

KIV_PLATFORM_API DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD capacity) {
  if (!buffer || capacity == 0) return 0;
  buffer[0] = 0;
  std::string path;
  if (!module) {
    std::vector<char> exe(4096);
    ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n <= 0) return 0;
    // readlink adds no terminator, so the path is built from the returned length.
    path.assign(exe.data(), static_cast<size_t>(n));
  } else {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return 0;
    path = map->l_name;
  }
  // A path that does not fit gives 0 and an empty buffer, never a cut-off path.
  if (!CopyWide(path, buffer, capacity)) {
    buffer[0] = 0;
    return 0;
  }
  return static_cast<DWORD>(kiv_wcslen(buffer));
}

KIV_PLATFORM_API FARPROC GetProcAddress(HMODULE module, const char* name) {
  // A null handle must not reach dlsym: glibc takes it as RTLD_DEFAULT and would search the whole
  // process.
  if (!module || !name) return nullptr;
  return dlsym(module, name);
}

// --- directory listing (FindFirstFileW is in listing.cpp) ----------------------------------------

bool kiv::platform::ListFolder(const std::u16string& folder, std::vector<ListedEntry>& entries) {
  const std::string narrow = Narrow(folder.c_str());
  DIR* dir = opendir(narrow.c_str());
  if (!dir) return false;
  // Entries are added in the order readdir gives them, "." and ".." included; nothing is sorted or
  // filtered here.
  while (dirent* e = readdir(dir)) {
    ListedEntry entry;
    entry.name = ToUtf16(e->d_name);
    // What a link points to; one that points nowhere lists as a file (as on Windows).
    struct stat st {};
    if (stat((narrow + "/" + e->d_name).c_str(), &st) == 0) {
      entry.folder = S_ISDIR(st.st_mode);
      // Neither folder nor regular file: a FIFO, a socket or a device.
      entry.special = !entry.folder && !S_ISREG(st.st_mode);
      entry.size = static_cast<uint64_t>(st.st_size);
    }
    entries.push_back(std::move(entry));
  }
  closedir(dir);
  return true;
}

KIV_PLATFORM_API DWORD GetFileAttributesW(const WCHAR* path) {
  if (!path || !*path) return INVALID_FILE_ATTRIBUTES;
  std::string p = NativePath(Narrow(path).c_str());
  struct stat st {};
  // stat follows links, so a link to a folder reports as a folder and a dangling one as invalid.
  if (stat(p.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  // This reflects what the process may do, not a stored bit: a file on a read-only file system is
  // reported read-only too.
  if (access(p.c_str(), W_OK) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

KIV_PLATFORM_API BOOL CreateDirectoryW(const WCHAR* path, void*) {
  if (!path || !*path) return FALSE;
  // The umask narrows 0777. Only the last level is created, so a missing parent gives FALSE, as
  // does a folder that already exists.
  return mkdir(NativePath(Narrow(path).c_str()).c_str(), 0777) == 0 ? TRUE : FALSE;
}

KIV_PLATFORM_API void* kiv_aligned_alloc(size_t alignment, size_t size) {
  // A power of two shares no bit with the number below it: 16 & 15 is 0, while 24 & 23 is 16 and
  // is refused.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  // The size is rounded up to a multiple of the alignment, as aligned_alloc asks: 20 bytes at 16
  // become 35 / 16 * 16 = 32.
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

KIV_PLATFORM_API void kiv_aligned_free(void* block) { std::free(block); }

KIV_PLATFORM_API FILE* kiv_fopen(const char* utf8Path, const char* mode) {
  if (!utf8Path || !*utf8Path || !mode) return nullptr;
  const std::string path = NativePath(utf8Path);
  // Modes that can write, "r+" included, go straight to fopen; the checks below are for plain
  // reading.
  if (mode[0] != 'r' || std::strchr(mode, '+')) return std::fopen(path.c_str(), mode);
  // Reading: opened without waiting (a FIFO would block until a writer came) and taken only when
  // what was opened is a regular file, so no name can be swapped for one between a look and the open.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  // The descriptor is examined, not the path. A folder also opens with O_RDONLY and is turned away
  // here. O_NONBLOCK has done its work by now and is cleared before the stream is built.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    // Set after close, which could otherwise overwrite it.
    errno = EINVAL;
    return nullptr;
  }
  FILE* file = fdopen(fd, mode);
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours to
  // close.
  if (!file) close(fd);
  return file;
}

// --- special folders ---------------------------------------------------------------------------

namespace {
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return v && *v ? std::string(v) : fallback;
}

// A lone "/" survives as the root, while "/tmp//" becomes "/tmp".
std::string StripTrailingSeparators(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}
}  // namespace

KIV_PLATFORM_API BOOL SHGetSpecialFolderPathW(void*, WCHAR* path, int csidl, BOOL) {
  if (!path) return FALSE;
  std::string folder;
  if (csidl == CSIDL_PERSONAL) {
    const char* home = std::getenv("HOME");
    // With neither variable set the folder stays empty, and the check below turns that into FALSE.
    folder = EnvOr("XDG_DOCUMENTS_DIR", home && *home ? std::string(home) + "/Documents" : std::string());
  } else if (csidl == CSIDL_LOCAL_APPDATA) {
    const char* home = std::getenv("HOME");
    const char* state = std::getenv("XDG_STATE_HOME");
    // Only an absolute path is taken; a relative one falls through to HOME.
    if (state && *state == '/') {
      folder = state;
    } else if (home && *home == '/') {
      folder = std::string(home) + "/.local/state";
    }
  } else if (csidl == CSIDL_COMMON_APPDATA) {
    folder = EnvOr("KIV_COMMON_APPDATA", "/var/lib");
  } else {
    return FALSE;
  }
  if (folder.empty()) return FALSE;
  // The call carries no capacity, so the caller's buffer must hold MAX_PATH characters.
  return CopyWide(StripTrailingSeparators(folder), path, MAX_PATH) ? TRUE : FALSE;
}

KIV_PLATFORM_API DWORD GetTempPathW(DWORD capacity, WCHAR* buffer) {
  std::string folder = StripTrailingSeparators(EnvOr("TMPDIR", "/tmp"));
  // Gives exactly one separator at the end: "/var/tmp" and "/var/tmp//" both become "/var/tmp/",
  // and the root stays "/".
  if (folder != "/") folder += '/';
  if (!buffer || !CopyWide(folder, buffer, capacity)) return 0;
  return static_cast<DWORD>(kiv_wcslen(buffer));
}

// --- text conversion -----------------------------------------------------------------------------

// Every code page is UTF-8 here.
KIV_PLATFORM_API int WideCharToMultiByte(UINT, DWORD, const WCHAR* wide, int wideLength, char* narrow, int narrowCapacity,
                                const char*, BOOL* usedDefault) {
  // UTF-8 can hold every code point, so no default character is ever used. A lone surrogate turned
  // into U+FFFD is not reported here.
  if (usedDefault) *usedDefault = FALSE;
  return kiv::platform::Utf16ToUtf8(wide, wideLength, narrow, narrowCapacity);
}

KIV_PLATFORM_API int MultiByteToWideChar(UINT, DWORD, const char* narrow, int narrowLength, WCHAR* wide, int wideCapacity) {
  return kiv::platform::Utf8ToUtf16(narrow, narrowLength, wide, wideCapacity);
}

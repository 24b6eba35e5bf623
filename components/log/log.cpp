/*
 * Appends formatted text to a log file in the user's state folder and finds the executable's
 * folder. WriteLog formats and converts the text first, then under the mutex makes the folders,
 * opens the file, appends and closes it again, so no handle outlives a call. If the folder or file
 * cannot be had, the text goes to standard error.
 */
#include "log/log.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace kiv::log {

namespace {

std::mutex g_mutex;

bool IsFolder(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Makes every missing folder of a UTF-16 path; false when one cannot be made.
bool MakeFolders(const std::u16string& path) {
  // Each prefix ending before a separator is tried, then the whole path: C:\a\b gives C:
  // (skipped), C:\a and C:\a\b. Starting at 1 keeps a leading slash from giving an empty name.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'/' || path[i] == u'\\') {
      std::u16string part = path.substr(0, i);
      if (part.size() == 2 && part[1] == u':') continue;  // a drive
      if (IsFolder(part)) continue;
      // Another process may make the folder between the check and this call, so a failure counts
      // only if the folder is still absent.
      if (!CreateDirectoryW(part.c_str(), nullptr) && !IsFolder(part)) return false;
    }
  }
  return true;
}

// The user's state folder (Linux: $XDG_STATE_HOME or ~/.local/state; Windows: %LOCALAPPDATA%)
// with our own folder in it.
std::u16string StateFolder() {
  WCHAR folder[MAX_PATH] = {};
  // An empty result means no folder: WriteLog then uses standard error and LogFilePath returns an
  // empty string.
  if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_LOCAL_APPDATA, FALSE) || !folder[0]) return {};
  return std::u16string(folder) + KIV_PATH_SEPARATOR + u"kivtrans";
}

std::string Utf8(const std::u16string& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  // The count includes the terminator, so 1 is empty text and 0 a failure; "abc" gives 4 and is
  // cut to 3 below.
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

}  // namespace

std::string LogFilePath() {
  std::u16string folder = StateFolder();
  return folder.empty() ? std::string() : Utf8(folder + KIV_PATH_SEPARATOR + u"KIVTransitionMgr.log");
}

void WriteLog(const WCHAR* format, ...) {
  WCHAR buffer[4096];
  va_list args;
  va_start(args, format);
  kiv_vsnwprintf(buffer, sizeof buffer / sizeof buffer[0], format, args);
  va_end(args);
  int n = WideCharToMultiByte(CP_UTF8, 0, buffer, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return;
  std::string line(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buffer, -1, line.data(), n, nullptr, nullptr);
  line.resize(static_cast<size_t>(n) - 1);

  std::lock_guard<std::mutex> hold(g_mutex);
  std::u16string folder = StateFolder();
  FILE* file = nullptr;
  if (!folder.empty() && MakeFolders(folder)) file = kiv_fopen(Utf8(folder + KIV_PATH_SEPARATOR + u"KIVTransitionMgr.log").c_str(), "ab");
  // The text is written as it stands, so callers supply their own line breaks.
  if (file) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void GetAppFolder(WCHAR* buffer, int capacity) {
  if (!buffer || capacity <= 0) return;
  buffer[0] = 0;
  std::vector<WCHAR> path(32768);
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0) return;
  std::u16string exe(path.data(), n);
  size_t slash = exe.find_last_of(u"/\\");
  std::u16string folder = slash == std::u16string::npos || slash == 0 ? std::u16string(u"/") : exe.substr(0, slash);
  if (folder.size() == 2 && folder[1] == u':') folder += u'\\';  // the root of a drive
  // One unit is kept for the terminator, so a capacity of 1 yields an empty string.
  size_t units = std::min<size_t>(folder.size(), static_cast<size_t>(capacity) - 1);
  std::memcpy(buffer, folder.data(), units * sizeof(WCHAR));
  buffer[units] = 0;
}

}  // namespace kiv::log

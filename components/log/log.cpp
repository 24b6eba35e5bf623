#include "log/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace kiv::log {

namespace {

std::mutex g_mutex;

bool MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

std::string StateFolder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') return std::string(state) + "/kivtrans";
  if (const char* home = std::getenv("HOME"); home && *home == '/') return std::string(home) + "/.local/state/kivtrans";
  return {};
}

}  // namespace

std::string LogFilePath() {
  std::string folder = StateFolder();
  return folder.empty() ? std::string() : folder + "/KIVTransitionMgr.log";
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
  std::string folder = StateFolder();
  FILE* file = nullptr;
  if (!folder.empty() && MakeFolders(folder)) file = std::fopen((folder + "/KIVTransitionMgr.log").c_str(), "ab");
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
  std::vector<char> path(4096);
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return;
  std::string exe(path.data(), static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  std::string folder = slash == std::string::npos || slash == 0 ? std::string("/") : exe.substr(0, slash);
  std::vector<WCHAR> wide(folder.size() + 1);
  int w = MultiByteToWideChar(CP_UTF8, 0, folder.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  if (w <= 0) return;
  size_t units = std::min<size_t>(static_cast<size_t>(w) - 1, static_cast<size_t>(capacity) - 1);
  std::memcpy(buffer, wide.data(), units * sizeof(WCHAR));
  buffer[units] = 0;
}

}  // namespace kiv::log

// What the test suites need from the operating system, in one form for both builds: unique
// scratch folders, the process id, environment variables, paths as UTF-16 and UTF-8 text, and
// which platform a test runs on (for the few tests that only make sense on one of them).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace kivtest {

#if defined(_WIN32)
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

inline int ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

inline void SetEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnv(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

inline std::u16string Wide(const std::filesystem::path& path) { return path.u16string(); }

inline std::string Utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::filesystem::path PathOf(const std::u16string& utf16) { return std::filesystem::path(utf16); }

// A fresh, empty folder under the temporary folder, unique to the process and `name`.
inline std::filesystem::path ScratchFolder(const std::string& name) {
  auto folder = std::filesystem::temp_directory_path() / ("kiv_" + name + "_" + std::to_string(ProcessId()));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace kivtest

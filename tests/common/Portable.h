// What the test suites need from the operating system, in one form for both builds: unique
// scratch folders, the process id, environment variables, paths as UTF-16 and UTF-8 text, the
// running executable, child processes, and which platform a test runs on (for the few tests that
// only make sense on one of them).
#pragma once

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "kiv/platform.h"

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

// The path named by UTF-8 text (what Utf8 gives back); never the narrow code page on Windows.
inline std::filesystem::path PathOfUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A fresh, empty folder under the temporary folder, unique to the process and `name`.
inline std::filesystem::path ScratchFolder(const std::string& name) {
  auto folder = std::filesystem::temp_directory_path() / ("kiv_" + name + "_" + std::to_string(ProcessId()));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  return folder;
}

// The running executable (through the platform layer, so that tests using it link KIVPlatform).
inline std::filesystem::path ExecutablePath() {
  std::vector<WCHAR> buffer(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return PathOf(std::u16string(buffer.data(), n));
}

inline std::filesystem::path ExecutableFolder() { return ExecutablePath().parent_path(); }

#if defined(_WIN32)
// One argument of a Windows command line, quoted so that the C runtime's parser gives it back
// unchanged: backslashes are literal except before a quote, where they and the quote are escaped.
inline std::wstring QuotedArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');  // before the closing quote
  return quoted + L'"';
}
#endif

// Runs a program (arguments[0]) with the given arguments in this process's environment and waits
// for it; paths carry the arguments so that each reaches the child in the platform's own text.
// Returns the child's exit status, -1 when it could not be started, and 128 + the signal for a
// child a signal ended (Linux).
inline int RunProcess(const std::vector<std::filesystem::path>& arguments) {
  if (arguments.empty()) return -1;
  std::fflush(stdout);
  std::fflush(stderr);
#if defined(_WIN32)
  // _wspawnv joins its arguments with spaces as they are: each is quoted here.
  std::vector<std::wstring> quoted;
  for (const auto& a : arguments) quoted.push_back(QuotedArgument(a.wstring()));
  std::vector<const wchar_t*> argv;
  for (const auto& q : quoted) argv.push_back(q.c_str());
  argv.push_back(nullptr);
  const intptr_t status = _wspawnv(_P_WAIT, arguments[0].c_str(), argv.data());
  return static_cast<int>(status);
#else
  std::vector<std::string> texts;
  for (const auto& a : arguments) texts.push_back(a.string());
  std::vector<char*> argv;
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
#endif
}

// LC_NUMERIC set to a locale with a decimal comma (German) while the object lives, as a host may
// set it: on Linux made into a scratch folder with localedef where the system has the locale's
// sources, on Windows the C runtime's own. ok() is false, with the reason in why(), where neither
// can be had; the previous locale comes back at the end.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    m_previous = before ? before : "C";
#if defined(_WIN32)
    const char* name = std::setlocale(LC_NUMERIC, "German_Germany.1252");
    if (!name) name = std::setlocale(LC_NUMERIC, "de-DE");
    if (!name) m_why = "the C runtime has no German locale";
#else
    m_folder = "/tmp/kiv_locale_" + std::to_string(ProcessId());
    const std::string make = "mkdir -p " + m_folder + " && localedef -i de_DE -f UTF-8 " + m_folder +
                             "/de_DE.UTF-8 > /dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      m_why = "localedef cannot make de_DE.UTF-8 here";
      return;
    }
    SetEnv("LOCPATH", m_folder);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) m_why = "de_DE.UTF-8 was made but does not load";
#endif
    if (m_why.empty() && std::localeconv()->decimal_point[0] != ',') m_why = "the locale has no decimal comma";
  }
  ~DecimalCommaLocale() {
    std::setlocale(LC_NUMERIC, m_previous.c_str());
#if !defined(_WIN32)
    if (!m_folder.empty()) {
      UnsetEnv("LOCPATH");
      std::system(("rm -rf " + m_folder).c_str());
    }
#endif
  }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
  bool ok() const { return m_why.empty(); }
  const std::string& why() const { return m_why; }

 private:
  std::string m_previous, m_folder, m_why;
};

}  // namespace kivtest

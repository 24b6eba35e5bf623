// Small file helpers of the tests that drive the built kivtrans: a suite's scratch folder, whole
// files read and written as bytes, a path quoted for the shell, and a command run with its output
// captured.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>

namespace kivtest {

// A fresh folder /tmp/kivtrans-NAME-XXXXXX for one suite, or "" when none could be made.
inline std::string MakeScratchFolder(const std::string& name) {
  std::string pattern = "/tmp/kivtrans-" + name + "-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes `text` to `path`, making its folders first.
inline void WriteText(const std::string& path, const std::string& text) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ignored;
  if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
  std::ofstream(path, std::ios::binary) << text;
}

// `s` in single quotes, for paths made by the tests (which hold no quote).
inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Whether anything stands at `path` (a link counts itself, not what it names).
inline bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// Shell text that waits (up to 30 s) until `folder` holds an entry whose name contains `part`
// (any entry for ""; neither holds a double quote), so that a signal goes to a program that has
// started its work: a background job of a non-interactive shell begins with SIGINT ignored, and a
// signal that comes before the program sets its handler is lost. `folder` may hold shell words
// ($pid).
inline std::string WaitForEntryIn(const std::string& folder, const std::string& part) {
  // Double quotes only: the text usually goes inside a single-quoted command.
  return "i=0; while [ $i -lt 600 ] && ! ls -A \"" + folder + "\" 2>/dev/null | grep -q -e \"" + part +
         "\"; do sleep 0.05; i=$((i+1)); done; ";
}

// What a command gave: its exit status (-1 when it did not exit) and what it wrote.
struct CommandResult {
  int status = -1;
  std::string out, err;
};

// Runs `command` through the shell with its output and errors in `base`.out and `base`.err.
inline CommandResult RunCaptured(const std::string& command, const std::string& base) {
  const int raw = std::system((command + " > " + Quote(base + ".out") + " 2> " + Quote(base + ".err")).c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(base + ".out"), ReadText(base + ".err")};
}

}  // namespace kivtest

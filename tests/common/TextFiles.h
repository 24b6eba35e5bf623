// Small file helpers of the tests that drive the built kivtrans: whole files read and written as
// bytes, and a path quoted for the shell.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kivtest {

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

}  // namespace kivtest

// Helpers for the GPU effect manager's tests: a manager (or a skip where this machine has no EGL
// context), shader files in a temporary folder, pictures and the component's log file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Ref.h"
#include "common/Portable.h"
#include "kiv/gleffect.h"

namespace gltest {

// A shader that shows its first input.
inline constexpr char kPassThrough[] =
    "in vec2 texCoord;\n"
    "out vec4 fragColor;\n"
    "uniform sampler2D input0;\n"
    "void main() { fragColor = texture(input0, texCoord); }\n";

// The log file: below XDG_STATE_HOME on Linux (the test's folder), and on Windows the user's own
// %LOCALAPPDATA%, which every test process shares; there the lines of this process are those
// written past the file's size when the folder was made.
inline std::filesystem::path LogFile(const std::filesystem::path& folder) {
#if defined(_WIN32)
  WCHAR appData[MAX_PATH] = {};
  SHGetSpecialFolderPathW(nullptr, appData, CSIDL_LOCAL_APPDATA, FALSE);
  return kivtest::PathOf(appData) / "kivtrans" / "KIVTransitionMgr.log";
#else
  return folder / "kivtrans" / "KIVTransitionMgr.log";
#endif
}

inline std::uintmax_t& LogStart() {
  static std::uintmax_t start = 0;
  return start;
}

// A folder of its own for the test process, holding its shader files and its log.
inline const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path p = std::filesystem::temp_directory_path() / ("kiv_gl_test_" + std::to_string(kivtest::ProcessId()));
    std::filesystem::create_directories(p);
    kivtest::SetEnv("XDG_STATE_HOME", p.string());
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(LogFile(p), ec);
    LogStart() = ec ? 0 : size;
    return p;
  }();
  return folder;
}

// Removes the folder when the test program ends.
struct RemoveFolder : ::testing::Environment {
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("kiv_gl_test_" + std::to_string(kivtest::ProcessId())), ec);
  }
};
inline const bool kRemoveFolder = (::testing::AddGlobalTestEnvironment(new RemoveFolder), true);

inline std::string LogText() {
  std::ifstream file(LogFile(Folder()), std::ios::binary);
  file.seekg(static_cast<std::streamoff>(LogStart()));
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string WriteShader(const std::string& name, const std::string& text) {
  std::filesystem::path p = Folder() / name;
  std::ofstream(p, std::ios::binary) << text;
  return p.string();
}

// Test fixture: the real manager, or a skip with a message where no context can be had.
class GLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder();
    CreateGLEffectMgr(m_mgr.out());
    if (!m_mgr) GTEST_SKIP() << "no OpenGL context on this machine (see the log)";
  }
  Ref<IShaderEffect> Effect(int w, int h, const std::string& file) {
    Ref<IShaderEffect> e;
    m_mgr->CreateShaderEffect(w, h, file.c_str(), e.out());
    return e;
  }
  Ref<IGLEffectMgr> m_mgr;
};

// Packed pixels, bottom row first, 4 bytes each; random content so that any shift, filter or
// channel swap shows.
inline std::vector<uint8_t> Noise(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Largest difference of two equal-sized byte buffers.
inline int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int m = a.size() == b.size() ? 0 : 256;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

}  // namespace gltest

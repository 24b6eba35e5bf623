// kivtrans over a pack of many shader transitions, made here from one small shader: `check` and
// `sheet` render every one of them, and the child's peak resident memory (from wait4's rusage)
// stays under a fixed bound however many shaders the pack holds.
//
// KIV_SHADER_PACK_SIZE sets the number of shaders (1,000 by default) to measure other sizes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/TextFiles.h"

namespace {

using kivtest::ReadText;

namespace fs = std::filesystem;

constexpr long kPeakLimitKiB = 500L * 1024;  // 500 MiB

int PackSize() {
  const char* text = std::getenv("KIV_SHADER_PACK_SIZE");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 1000;
}

struct HostRun {
  int status = -1;  // exit status, or -1 when the child did not exit
  long peakKiB = 0;
  double seconds = 0;
  std::string out, err;
};

// kivtrans ARGS from bin/ (the test's working folder) with its log below `scratch`; the peak
// resident memory is the child's own (ru_maxrss of the one process waited for).
HostRun RunHost(const fs::path& scratch, const std::vector<std::string>& args) {
  const fs::path out = scratch / "host.out", err = scratch / "host.err";
  std::vector<char*> argv;
  std::string program = "./kivtrans";
  argv.push_back(program.data());
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    setenv("XDG_STATE_HOME", scratch.c_str(), 1);
    setenv("MESA_SHADER_CACHE_DIR", (scratch / "shader-cache").c_str(), 1);
    unsetenv("MESA_SHADER_CACHE_DISABLE");
    execv(argv[0], argv.data());
    _exit(127);
  }
  HostRun run;
  if (pid < 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakKiB = usage.ru_maxrss;  // kilobytes on Linux
  run.out = ReadText(out);
  run.err = ReadText(err);
  return run;
}

class ShaderPack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/kivtrans-shader-pack-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch = pattern;
    pack = scratch / "pack";
    const char* resources = std::getenv("KIV_RESOURCES");
    const fs::path sample = resources ? resources : "Resources";
    fs::create_directories(pack / "Shader");
    fs::create_directories(pack / "Thumbnail");
    fs::copy_file(sample / "TrFrom.bmp", pack / "TrFrom.bmp");
    fs::copy_file(sample / "TrTo.bmp", pack / "TrTo.bmp");
    fs::copy_file(sample / "Thumbnail" / "Default.bmp", pack / "Thumbnail" / "Default.bmp");

    // One small shader in the common convention, a file of its own for each transition. The
    // copies are alike, so that the driver's shader cache (in the scratch folder) compiles one and
    // finds the rest: every effect still builds its own program and textures, but the test takes
    // seconds instead of minutes on two cores.
    std::ofstream catalogue(pack / "ShaderTransConfig.xml", std::ios::binary);
    catalogue << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TransInfos>\n";
    const int n = PackSize();
    for (int i = 0; i < n; ++i) {
      char name[32], guid[64];
      std::snprintf(name, sizeof name, "wipe_%05d.glsl", i);
      std::snprintf(guid, sizeof guid, "{5A1E0000-0000-4000-8000-%012d}", i);
      std::ofstream(pack / "Shader" / name, std::ios::binary)
          << "// A soft wipe.\n"
          << "vec4 transition(vec2 uv) {\n"
          << "  return mix(getFromColor(uv), getToColor(uv), smoothstep(uv.x - 0.1, uv.x, progress * 1.1));\n"
          << "}\n";
      catalogue << "  <TransInfo GUID=\"" << guid << "\" TransName=\"Wipe " << i << "\" FragFileName=\"" << name
                << "\" ThumbFileName=\"Default.bmp\"/>\n";
    }
    catalogue << "</TransInfos>\n";
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }

  static void Report(const char* what, const HostRun& run) {
    std::printf("kivtrans %s of %d shader transitions: peak resident %.1f MiB, %.1f s\n", what, PackSize(),
                run.peakKiB / 1024.0, run.seconds);
    std::fflush(stdout);
  }

  static inline fs::path scratch, pack;
};

TEST_F(ShaderPack, CheckStaysUnderItsMemoryBound) {
  const HostRun run = RunHost(scratch, {"check", pack.string()});
  Report("check", run);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("no problems (1 catalogue files, " + std::to_string(PackSize()) + " transitions)"),
            std::string::npos)
      << run.err;
  EXPECT_GT(run.peakKiB, 0);
  EXPECT_LT(run.peakKiB, kPeakLimitKiB);
}

TEST_F(ShaderPack, SheetStaysUnderItsMemoryBound) {
  // Small frames, so that the sheet's own picture stays small beside what the renderers hold.
  const fs::path sheet = scratch / "sheet.png";
  const HostRun run = RunHost(scratch, {"sheet", "--resources", pack.string(), "--size", "32x18", "-o", sheet.string()});
  Report("sheet", run);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(fs::is_regular_file(sheet));
  EXPECT_GT(run.peakKiB, 0);
  EXPECT_LT(run.peakKiB, kPeakLimitKiB);
}

}  // namespace

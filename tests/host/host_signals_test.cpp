// The limits of kivtrans's MP4 encoder: the built binary (bin/kivtrans) run as a user runs it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kiv/imageproc.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// A file's contents as a comparable text: short ones as they are, others by size and hash.
std::string Contents(const std::string& path) {
  const std::string text = ReadText(path);
  if (text.size() <= 64) return text;
  return std::to_string(text.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(text));
}

// Every entry under `folder` (hidden ones too) with its contents ("/" for a folder).
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  const std::string listing = folder + ".listing";
  std::system(("cd " + Quote(folder) + " && find . -mindepth 1 > " + Quote(listing)).c_str());
  std::istringstream in(ReadText(listing));
  for (std::string name; std::getline(in, name);) {
    struct stat st {};
    lstat((folder + "/" + name).c_str(), &st);
    entries[name] = S_ISDIR(st.st_mode) ? "/" : Contents(folder + "/" + name);
  }
  std::remove(listing.c_str());
  return entries;
}

// ./kivtrans ARGS started in the background with its own log folder and `env` added.
struct Job {
  pid_t pid = -1;
  std::string out, err;
};

Job Start(const std::vector<std::string>& args, const std::string& scratch, const std::vector<std::string>& env = {}) {
  static int n = 0;
  Job job;
  job.out = scratch + "/job" + std::to_string(++n) + ".out";
  job.err = scratch + "/job" + std::to_string(n) + ".err";
  std::vector<std::string> argv = {"./kivtrans"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  job.pid = fork();
  if (job.pid == 0) {
    setenv("XDG_STATE_HOME", scratch.c_str(), 1);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    // A shell's background job would start with SIGINT ignored; kivtrans catches it all the same.
    signal(SIGINT, SIG_DFL);
    const int out = open(job.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(job.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    execv("./kivtrans", pointers.data());
    _exit(127);
  }
  return job;
}

// The job's exit status (128 + N for a death by signal N), or -1 when it outlived `seconds` (then it
// is killed).
int Finish(const Job& job, double seconds) {
  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  int status = 0;
  while (waitpid(job.pid, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      kill(job.pid, SIGKILL);
      waitpid(job.pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Cores() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

const char* const kWipeLeft = "{290DD37F-0F8C-4F2E-AE58-0806F35ED4FC}";

class HostSignals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/kivtrans-signals-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch = pattern;
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + Quote(scratch)).c_str()); }

  static inline std::string scratch;
};

// Frames H.264 cannot hold are refused before anything is rendered (status 1, a message, no file):
// the 16384x4096 picture that used to take 17.6 GB, and each side of level 6.2's limits. A modest
// frame is encoded with bounded threads and look-ahead (libx264 writes its settings into the file).
TEST_F(HostSignals, Mp4RefusesFramesH264CannotHoldAndBoundsTheEncoder) {
  const std::string out = scratch + "/encoder";
  mkdir(out.c_str(), 0755);
  const std::string big = scratch + "/wide.png";
  {
    HIMAGE image = CreateImage();
    ASSERT_TRUE(AllocImage(image, 16384, 4096, 32));
    std::u16string wide(big.begin(), big.end());
    ASSERT_TRUE(SaveImageFile(image, wide.c_str(), 2, 0));
    DestroyImage(image);
  }
  const std::vector<std::vector<std::string>> refused = {
      {"--from", big},  // the media stream, at the from picture's size
      {"--size", "16384x4096"},
      {"--size", "8208x4352"},   // 513 x 272 = 139,536 macroblocks
      {"--size", "16384x2192"},  // 1024 x 137 = 140,288
  };
  for (const std::vector<std::string>& options : refused) {
    std::vector<std::string> args = {"render", kWipeLeft, "-o", out + "/clip.mp4"};
    args.insert(args.end(), options.begin(), options.end());
    SCOPED_TRACE(args.back());
    Job job = Start(args, scratch);
    EXPECT_EQ(Finish(job, 60), 1);
    EXPECT_NE(ReadText(job.err).find("H.264 holds no frame of"), std::string::npos) << ReadText(job.err);
    EXPECT_TRUE(Snapshot(out).empty());
  }

  Job job = Start({"render", kWipeLeft, "-o", out + "/clip.mp4"}, scratch);
  ASSERT_EQ(Finish(job, 60), 0) << ReadText(job.err);
  std::smatch settings;
  const std::string clip = ReadText(out + "/clip.mp4");
  ASSERT_TRUE(std::regex_search(clip, settings, std::regex(" threads=([0-9]+) lookahead_threads=([0-9]+) .* rc_lookahead=([0-9]+)")));
  EXPECT_LE(std::stoi(settings[1]), std::min(Cores(), 8));
  EXPECT_EQ(std::stoi(settings[2]), 1);
  EXPECT_LE(std::stoi(settings[3]), 10);
}

}  // namespace

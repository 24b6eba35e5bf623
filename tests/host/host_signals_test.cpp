// kivtrans stopped by real signals while it works on a slow job, check's time limit on a test frame,
// and the limits of the MP4 encoder: the built binary (bin/kivtrans) run as a user runs it.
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
#include "common/TextFiles.h"

namespace {

using kivtest::ReadText;
using kivtest::WriteText;
using kivtest::Quote;

using Clock = std::chrono::steady_clock;

using kivtest::Exists;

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

// The processes whose parent is `parent`.
std::vector<pid_t> Children(pid_t parent) {
  std::vector<pid_t> children;
  std::istringstream in(ReadText("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children"));
  for (pid_t pid; in >> pid;) children.push_back(pid);
  return children;
}

bool Running(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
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

// A shader that takes seconds a frame on llvmpipe, yet always ends: 8000 steps a pixel at progress
// 0.5 (about 20 s at 640x360 on one llvmpipe thread, 1.5 s at 160x90).
const char kSlowShader[] =
    "in vec2 texCoord;\n"
    "out vec4 fragColor;\n"
    "uniform sampler2D input0;\n"
    "uniform sampler2D input1;\n"
    "uniform float global_time;\n"
    "void main() {\n"
    "  vec4 acc = vec4(texCoord, 0.0, 1.0);\n"
    "  int steps = int(16000.0 * global_time);\n"
    "  for (int i = 0; i < steps; ++i) acc = sin(acc * 1.7 + texture(input0, acc.xy));\n"
    "  fragColor = mix(texture(input0, texCoord), texture(input1, texCoord), global_time) * 0.5 + acc * 0.5;\n"
    "}\n";

class HostSignals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch = kivtest::MakeScratchFolder("signals");
    ASSERT_FALSE(scratch.empty());
    const char* resources = std::getenv("KIV_RESOURCES");
    const std::string bundled = resources ? resources : "Resources";

    // A pack of three shaders: one slow, one that does not compile, one plain.
    slowPack = scratch + "/slow";
    for (const char* sub : {"", "/Shader", "/Thumbnail"}) mkdir((slowPack + sub).c_str(), 0755);
    for (const char* file : {"TrFrom.bmp", "TrTo.bmp", "Thumbnail/Default.bmp"})
      WriteText(slowPack + "/" + file, ReadText(bundled + "/" + file));
    WriteText(slowPack + "/Shader/slow.frag", kSlowShader);
    WriteText(slowPack + "/Shader/broken.frag", "in vec2 texCoord;\nout vec4 fragColor;\nvoid main() { fragColor = vec4(nothing_here, 1.0); }\n");
    WriteText(slowPack + "/Shader/plain.frag",
              "in vec2 texCoord;\nout vec4 fragColor;\nuniform sampler2D input0;\nuniform sampler2D input1;\n"
              "uniform float global_time;\n"
              "void main() { fragColor = mix(texture(input0, texCoord), texture(input1, texCoord), global_time); }\n");
    WriteText(slowPack + "/ShaderTransConfig.xml",
              "<TransInfos>\n"
              "  <TransInfo GUID=\"{AAAAAAAA-0000-0000-0000-00000000000A}\" TransName=\"Slow\" FragFileName=\"slow.frag\" ThumbFileName=\"Default.bmp\"/>\n"
              "  <TransInfo GUID=\"{AAAAAAAA-0000-0000-0000-00000000000B}\" TransName=\"Broken\" FragFileName=\"broken.frag\" ThumbFileName=\"Default.bmp\"/>\n"
              "  <TransInfo GUID=\"{AAAAAAAA-0000-0000-0000-00000000000C}\" TransName=\"Plain\" FragFileName=\"plain.frag\" ThumbFileName=\"Default.bmp\"/>\n"
              "</TransInfos>\n");
    Job list = Start({"list", "--resources", slowPack}, scratch);
    ASSERT_EQ(Finish(list, 60), 0) << ReadText(list.err);
    gpu = ReadText(list.out).find("Slow") != std::string::npos;

    // A pack of 10,000 matte transitions: seconds to load, list and write thumbnails for.
    bigPack = scratch + "/big";
    for (const char* sub : {"", "/AlphaTransition", "/Thumbnail"}) mkdir((bigPack + sub).c_str(), 0755);
    for (const char* file : {"TrFrom.bmp", "TrTo.bmp", "Thumbnail/Default.bmp"})
      WriteText(bigPack + "/" + file, ReadText(bundled + "/" + file));
    WriteText(bigPack + "/AlphaTransition/matte.bmp", ReadText(bundled + "/AlphaTransition/Blinds.bmp"));
    std::string catalogue = "<TransInfos>\n";
    for (int i = 0; i < 10000; ++i)
      catalogue += "  <TransInfo TransName=\"Matte " + std::to_string(i) + "\" AlphaImageFileName=\"matte.bmp\" ThumbFileName=\"matte.bmp\"/>\n";
    WriteText(bigPack + "/AlphaTransConfig.xml", catalogue + "</TransInfos>\n");
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + Quote(scratch)).c_str()); }

  // This user's check log folders in /tmp.
  static std::vector<std::string> CheckLogFolders(pid_t pid) {
    std::vector<std::string> found;
    const std::string prefix = "kivtrans-check-" + std::to_string(pid) + "-";
    std::system(("ls /tmp > " + Quote(scratch + "/tmp.listing")).c_str());
    std::istringstream listing(ReadText(scratch + "/tmp.listing"));
    for (std::string name; std::getline(listing, name);)
      if (name.rfind(prefix, 0) == 0) found.push_back(name);
    return found;
  }

  static inline std::string scratch, slowPack, bigPack;
  static inline bool gpu = false;
};

// Each command, sent a signal while it works: it stops within the bound (about one frame or one
// catalogue entry), says so in one line, exits with 128 + the signal, and the folder it writes into
// holds what it held before: the existing output untouched, no temporary file left.
TEST_F(HostSignals, EveryCommandStopsPromptlyAndLeavesTheOutputAsItWas) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // OUT stands for the output folder
    int signal;
    std::string waitFor;   // a path (OUT, PID replaced) that shows the job at work, or none
    double after, within;  // seconds: when the signal is sent (after waitFor); how soon the job must end
    bool needsGpu;
  };
  const std::vector<Case> cases = {
      // The bounds are one frame (or one entry) with room for a loaded 2-core machine, where a frame
      // takes several times as long as alone; a command that ignores the signal runs on far longer
      // and exits 0.
      // A frame takes up to 0.6 s at 64x36 on one llvmpipe thread (alone).
      {"render an MP4", {"render", "Slow", "--resources", slowPack, "--size", "64x36", "-o", "OUT/clip.mp4"}, SIGINT,
       "OUT/.clip.mp4.kivtrans-PID.tmp", 1, 8, true},
      // One frame of about 1.5 s (alone): the signal comes in the middle of it.
      {"render --at", {"render", "Slow", "--resources", slowPack, "--size", "160x90", "--at", "0.5", "-o", "OUT/still.png"},
       SIGTERM, "", 0.8, 15, true},
      // The test frame takes 20 s: the child is ended.
      {"check", {"check", slowPack, "--frame-limit", "60"}, SIGHUP, "", 1.5, 3, true},
      {"list while loading", {"list", "--resources", bigPack}, SIGINT, "", 1, 3, false},
      {"thumbs while loading", {"thumbs", "--resources", bigPack, "-o", "OUT/thumbs"}, SIGTERM, "", 1, 3, false},
      {"thumbs while writing", {"thumbs", "--resources", bigPack, "-o", "OUT/thumbs"}, SIGHUP,
       "OUT/.thumbs.kivtrans-PID.tmp/matte-0.png", 0.2, 3, false},
      {"render --all while loading", {"render", "--all", "--resources", bigPack, "-o", "OUT/all"}, SIGINT, "", 1, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsGpu && !gpu) continue;
    const std::string out = scratch + "/out-" + std::to_string(&c - cases.data());
    mkdir(out.c_str(), 0755);
    mkdir((out + "/thumbs").c_str(), 0755);
    WriteText(out + "/clip.mp4", "an older clip");
    WriteText(out + "/still.png", "an older still");
    WriteText(out + "/thumbs/matte-0.png", "an older thumbnail");
    const std::map<std::string, std::string> before = Snapshot(out);
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a.rfind("OUT", 0) == 0) a = out + a.substr(3);

    Job job = Start(args, scratch, {"LP_NUM_THREADS=1"});
    if (!c.waitFor.empty()) {
      std::string path = out + c.waitFor.substr(3);
      path.replace(path.find("PID"), 3, std::to_string(job.pid));
      for (int i = 0; i < 6000 && !Exists(path) && waitpid(job.pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(Exists(path)) << path;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(c.after));
    ASSERT_EQ(waitpid(job.pid, nullptr, WNOHANG), 0) << "the job ended before the signal: " << ReadText(job.err);
    const std::vector<pid_t> children = Children(job.pid);
    const Clock::time_point sent = Clock::now();
    kill(job.pid, c.signal);
    const int status = Finish(job, 30);
    const double took = std::chrono::duration<double>(Clock::now() - sent).count();

    EXPECT_EQ(status, 128 + c.signal) << ReadText(job.err);
    EXPECT_LT(took, c.within);
    const std::string err = ReadText(job.err);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(std::string("kivtrans ") + c.args[0] + ": stopped by SIG"), std::string::npos) << err;
    EXPECT_EQ(Snapshot(out), before);
    for (pid_t child : children) EXPECT_FALSE(Running(child)) << "child " << child << " of the stopped job";
    EXPECT_TRUE(CheckLogFolders(job.pid).empty());
  }
}

// What a run killed with SIGKILL left (a staged output, the check's log folder) is removed by the
// next run that writes there; nothing else is: not a live run's file, not a name we do not make.
TEST_F(HostSignals, TheNextRunRemovesWhatAKilledRunLeft) {
  const std::string out = scratch + "/stale";
  mkdir(out.c_str(), 0755);
  Job killed = Start({"render", kWipeLeft, "--size", "1920x1080", "-o", out + "/clip.y4m"}, scratch);
  const std::string staged = out + "/.clip.y4m.kivtrans-" + std::to_string(killed.pid) + ".tmp";
  for (int i = 0; i < 3000 && !Exists(staged); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Exists(staged));
  kill(killed.pid, SIGKILL);
  Finish(killed, 10);
  ASSERT_TRUE(Exists(staged));

  pid_t gone = fork();  // a process id that no longer runs
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone), live = std::to_string(getpid());
  mkdir((out + "/.frames.kivtrans-" + dead + ".tmp").c_str(), 0755);
  WriteText(out + "/.frames.kivtrans-" + dead + ".tmp/frame-0000.png", "x");
  const std::vector<std::string> kept = {".clip.mp4.kivtrans-" + live + ".tmp",  // a run still working
                                         "clip.kivtrans-" + dead + ".tmp",        // not our name
                                         ".kivtrans-" + dead + ".tmp", ".clip.kivtrans-" + dead + "x.tmp",
                                         ".clip.kivtrans-" + dead + ".tmp.bak", "notes.txt"};
  for (const std::string& name : kept) WriteText(out + "/" + name, "keep");

  Job next = Start({"render", kWipeLeft, "--size", "64x36", "-o", out + "/small.y4m"}, scratch);
  ASSERT_EQ(Finish(next, 60), 0) << ReadText(next.err);
  std::map<std::string, std::string> expected = {{"./small.y4m", Contents(out + "/small.y4m")}};
  for (const std::string& name : kept) expected["./" + name] = "keep";
  EXPECT_EQ(Snapshot(out), expected);

  if (!gpu) return;
  Job check = Start({"check", slowPack, "--frame-limit", "60"}, scratch);
  for (int i = 0; i < 3000 && CheckLogFolders(check.pid).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(CheckLogFolders(check.pid).size(), 1u);
  kill(check.pid, SIGKILL);
  Finish(check, 10);
  ASSERT_EQ(CheckLogFolders(check.pid).size(), 1u);
  Job clean = Start({"check", std::getenv("KIV_RESOURCES") ? std::getenv("KIV_RESOURCES") : "Resources"}, scratch);
  EXPECT_EQ(Finish(clean, 60), 0) << ReadText(clean.err);
  EXPECT_TRUE(CheckLogFolders(check.pid).empty());
}

// A test frame that takes longer than the limit is stopped and reported, and the check goes on
// with the next transition in a new child.
TEST_F(HostSignals, CheckStopsATestFrameOverItsTimeLimitAndGoesOn) {
  if (!gpu) GTEST_SKIP() << "no GPU effect manager here";
  const Clock::time_point start = Clock::now();
  Job job = Start({"check", slowPack, "--frame-limit", "1"}, scratch, {"LP_NUM_THREADS=1"});
  EXPECT_EQ(Finish(job, 60), 1) << ReadText(job.err);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 15.0);
  const std::string out = ReadText(job.out);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_NE(lines[0].find("ShaderTransConfig.xml:2: \"Slow\" takes longer than 1 s to render a test frame"), std::string::npos) << out;
  EXPECT_NE(lines[1].find("ShaderTransConfig.xml:3: \"Broken\" renders no frame: "), std::string::npos) << out;
  EXPECT_NE(lines[1].find("nothing_here"), std::string::npos) << "the compiler's message: " << out;

  for (const char* limit : {"0", "-1", "abc", "100000"}) {
    Job bad = Start({"check", slowPack, "--frame-limit", limit}, scratch);
    EXPECT_EQ(Finish(bad, 30), 2) << limit << ": " << ReadText(bad.err);
  }
}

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
  EXPECT_LE(std::stoi(settings[1]), std::min((3 * Cores() + 1) / 2, 8));  // libx264's 1.5 a core, at most 8
  EXPECT_EQ(std::stoi(settings[2]), 1);
  EXPECT_LE(std::stoi(settings[3]), 10);
}

}  // namespace

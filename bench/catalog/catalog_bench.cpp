// Loading a catalogue of 1,000 entries.
//
// BM_FirstLoad is a host's start: a fresh process (one child per iteration) creates the manager
// and loads a resource folder whose catalogues name the 13 plug-in records (common entries) and
// 987 alpha-matte transitions; plug-in discovery and the GPU effect manager's creation are part of
// that first load.
// BM_Load1000AlphaEntries is a further load in a running process: every iteration reads a new
// "AlphaTransConfig.xml" of 1,000 entries of new names (keys once loaded are never loaded again),
// each becoming an alpha-matte resource with its thumbnail object.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "Text.h"
#include "kiv/imageproc.h"
#include "kiv/transition.h"

namespace {

namespace fs = std::filesystem;
constexpr int kEntries = 1000;

// The plug-in records of the three shipped libraries (identifiers as they publish them).
const char* const kPluginGuids[] = {
    "{290DD37F-0F8C-4F2E-AE58-0806F35ED4FC}", "{56B57E8E-DEF2-4FD0-8756-154BC47B1D45}",
    "{542A461E-CF10-448D-9564-51DBE6A236FF}", "{F92EF1ED-BDC9-4C17-9F3A-B7724EB97227}",
    "{2B0C16EA-5ABD-48B0-B7E7-84634EAF2972}", "{FBA35F1A-86FA-42B6-A1DC-70632C39C146}",
    "{A6CE0841-FE28-4755-A6F2-2ADFD464F41E}", "{61045143-9DD4-40D7-A984-EDA2DCBF944D}",
    "{9D72D9E6-6252-4EA3-A581-C099B8E55BAD}", "{6CB74C67-6FD6-4094-A5D7-E79E4DC44DD0}",
    "{B9F8F3CE-3D06-43F6-869F-98213FF8CDD4}", "{049F4B53-F1A2-4795-A0FD-DCCE79BA9A08}",
    "{D6CBE2D2-5B0E-4809-BA12-77114EFC733C}"};
constexpr int kPlugins = int(std::size(kPluginGuids));

void SaveGrey(const fs::path& path, int width, int height) {
  HIMAGE image = CreateImage();
  AllocImage(image, width, height, 32);
  BYTE* p = GetImageBits(image);
  for (int i = 0; i < width * height * 4; ++i) p[i] = BYTE((i / 4) % 256);
  SaveImageFile(image, FromAnsi(path.string()).c_str(), 1, 0);
  DestroyImage(image);
}

void WriteAlphaCatalogue(const fs::path& file, const std::string& prefix, int count) {
  std::ofstream out(file);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TransInfos>\n";
  for (int i = 0; i < count; ++i)
    out << "  <TransInfo TransName=\"" << prefix << i
        << "\" AlphaImageFileName=\"Matte.bmp\" ThumbFileName=\"Matte_thumb.bmp\" ResourceTag=\"Bench\"/>\n";
  out << "</TransInfos>\n";
}

void WriteCommonCatalogue(const fs::path& file) {
  std::ofstream out(file);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TransInfos>\n";
  for (int i = 0; i < kPlugins; ++i)
    out << "  <TransInfo GUID=\"" << kPluginGuids[i] << "\" TransName=\"Plug-in " << i
        << "\" ThumbFileName=\"Plugin_thumb.bmp\" ResourceTag=\"Bench\"/>\n";
  out << "</TransInfos>\n";
}

// A resource folder of its own: media folders with one matte and thumbnails, no catalogue yet.
struct Folder {
  fs::path root;
  Folder() {
    char name[] = "/tmp/kivcatalog_XXXXXX";
    root = mkdtemp(name);
    fs::create_directories(root / "AlphaTransition");
    fs::create_directories(root / "Thumbnail");
    SaveGrey(root / "AlphaTransition" / "Matte.bmp", 640, 360);
    SaveGrey(root / "AlphaTransition" / "Matte_thumb.bmp", 80, 60);
    SaveGrey(root / "Thumbnail" / "Plugin_thumb.bmp", 80, 60);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Folder& SharedFolder() {
  static Folder folder;
  return folder;
}

using Clock = std::chrono::steady_clock;

// Each iteration: a child process makes the manager and loads the folder; it reports the time of
// that first load and the number of resources it got.
// With argument 0 the folder holds no catalogue: what the first load costs without any entry.
void BM_FirstLoad(benchmark::State& state) {
  static Folder folders[2];  // their own: the first load's folder is also the media base
  const bool entries = state.range(0) != 0;
  const fs::path search = folders[entries].root;
  if (entries) {
    WriteCommonCatalogue(search / "CommonTransConfig.xml");
    WriteAlphaCatalogue(search / "AlphaTransConfig.xml", "First ", kEntries - kPlugins);
  }
  int32_t count = 0;
  for (auto _ : state) {
    int channel[2];
    if (pipe(channel) != 0) return state.SkipWithError("no pipe");
    const pid_t child = fork();
    if (child == 0) {
      close(channel[0]);
      const auto start = Clock::now();
      IKIVResourceMgr* manager = nullptr;
      CreateTransitionMgrInstance(&manager);
      if (manager) manager->LoadResources(FromAnsi(search.string()).c_str());
      struct {
        double seconds;
        int32_t count;
      } report{std::chrono::duration<double>(Clock::now() - start).count(), 0};
      if (manager) manager->GetResourceCount(&report.count);
      const ssize_t written = write(channel[1], &report, sizeof report);
      _exit(written == sizeof report ? 0 : 1);
    }
    close(channel[1]);
    struct {
      double seconds;
      int32_t count;
    } report{};
    const bool got = read(channel[0], &report, sizeof report) == sizeof report;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!got) return state.SkipWithError("the child reported nothing");
    state.SetIterationTime(report.seconds);
    count = report.count;
  }
  state.counters["resources"] = count;
}
BENCHMARK(BM_FirstLoad)->Arg(0)->Arg(kEntries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Load1000AlphaEntries(benchmark::State& state) {
  Folder& folder = SharedFolder();
  IKIVResourceMgr* manager = nullptr;
  CreateTransitionMgrInstance(&manager);
  if (!manager) return state.SkipWithError("no manager");
  // The first load of the process fixes the media folders (and discovers the plug-ins).
  manager->LoadResources(FromAnsi(folder.root.string()).c_str());
  static int run = 0;
  int32_t loaded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path search = folder.root / ("load" + std::to_string(run));
    fs::create_directories(search);
    WriteAlphaCatalogue(search / "AlphaTransConfig.xml", "Load " + std::to_string(run) + " ", kEntries);
    ++run;
    const WString path = FromAnsi(search.string());
    state.ResumeTiming();

    manager->LoadResources(path.c_str());

    state.PauseTiming();
    manager->GetResourceCount(&loaded);
    manager->ReleaseResources();
    fs::remove_all(search);
    state.ResumeTiming();
  }
  state.counters["resources"] = loaded;
  manager->Release();
}
BENCHMARK(BM_Load1000AlphaEntries)->Unit(benchmark::kMillisecond);

}  // namespace

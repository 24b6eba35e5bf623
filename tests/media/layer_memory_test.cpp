// What a layer file with many layers costs: the layers of one file are capped, so a file of 1,000
// layers over a real decoded clip opens only the first few. The work runs in a child process,
// whose peak resident memory is printed and bounded.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "MediaClips.h"
#include "MediaMixLayer.h"
#include "kiv/imageproc.h"

using namespace kivtest;

namespace {

// Resident memory of this process now, in kilobytes.
long ResidentKilobytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Loads the layer file, opens every layer at width x height and composes ten frames, in a child;
// gives the number of layers loaded and the child's peak resident memory in kilobytes.
bool LoadAndPlayInAChild(const WString& layerFile, int width, int height, size_t* layers, long* peakKilobytes) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return false;
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(pipeEnds[0]);
    MixLayerList list = InitMixLayerVectorFromXmlFile(layerFile);
    size_t count = list.size();
    SetLayersFrameRate(list, 25.0);
    SetLayersSize(list, width, height);
    HIMAGE target = CreateImage();
    AllocImage(target, width, height, 32);
    for (int frame = 0; frame < 10; ++frame)
      for (auto& layer : list) layer->ComposeFrame(target, frame);
    DestroyImage(target);
    list.clear();
    ssize_t written = write(pipeEnds[1], &count, sizeof count);
    _exit(written == sizeof count ? 0 : 1);  // no static destructors: the clip folder is the parent's
  }
  close(pipeEnds[1]);
  ssize_t got = read(pipeEnds[0], layers, sizeof *layers);
  close(pipeEnds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return false;
  *peakKilobytes = usage.ru_maxrss;
  return got == sizeof *layers && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(LayerFileCost, AThousandLayersOpenOnlyTheCappedFew) {
  ClipRecipe recipe;  // 320 x 180, 30 frames
  std::string clip = MakeIndexedClip("layer_cost", recipe);
  ASSERT_FALSE(clip.empty());
  const std::string folder = ClipFolder() + "/layer_cost";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(clip, folder + "/clip.mp4", std::filesystem::copy_options::overwrite_existing);
  {
    std::ofstream file(folder + "/many.ml");
    file << "<Layers>\n";
    for (int i = 0; i < 1000; ++i) file << "  <Layer File=\"clip.mp4\" BlendType=\"" << (i % 2 ? 6 : 0) << "\"/>\n";
    file << "</Layers>\n";
  }
  size_t layers = 0;
  long peak = 0;
  const long before = ResidentKilobytes();
  ASSERT_TRUE(LoadAndPlayInAChild(Wide(folder + "/many.ml"), 640, 360, &layers, &peak));
  std::printf("1,000-layer file at 640 x 360: %zu layers loaded, peak resident memory %.1f MB (%.1f MB at the start)\n",
              layers, peak / 1024.0, before / 1024.0);
  EXPECT_EQ(layers, kMaxLayersPerFile);
  // Each open layer holds a decoder, a scaler, a converter and a frame picture: a few MB.
  EXPECT_LT(peak - before, 256 * 1024) << "kB";
}

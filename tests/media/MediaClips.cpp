/*
 * Makes small clips whose pictures show their own frame number, then opens them and reads the
 * number back. MakeIndexedClip writes raw planes, has RunFfmpeg encode them and remembers the path
 * by name; on Windows RunFfmpeg copies a ready clip out of a store, under the key ClipKey builds
 * from the same arguments. ReadIndex and AlphaHalves measure what is left of the pattern after
 * decoding, and ScaleAndConvert can put the real scaler and converter in between.
 */
#include "MediaClips.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "common/Portable.h"
#include "Ref.h"

namespace kivtest {

namespace {

struct Folder {
  std::string path;
  Folder() {
    std::string folder = Utf8(ScratchFolder("media"));
    std::replace(folder.begin(), folder.end(), '\\', '/');
    path = folder;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(PathOfUtf8(path), ignored);
  }
};

// The clip store: the clips the Linux build's ffmpeg made, for a test process that cannot run
// ffmpeg (the Windows suites under Wine). A clip is filed under its output name and a hash of the
// ffmpeg arguments that made it, the clip folder left out, so that a changed recipe finds no clip
// rather than another one. The Linux suites fill a store named by KIV_CLIP_STORE.
std::string ClipKey(const std::string& arguments, std::string* output) {
  // The output is taken to be the last single-quoted argument: -i 'a.yuv' -c:v png 'b.mov' gives
  // b.mov. A closing quote at 0 is ruled out first, since close - 1 would wrap round and search
  // the whole string.
  const size_t close = arguments.rfind('\'');
  const size_t open = close == std::string::npos || close == 0 ? std::string::npos : arguments.rfind('\'', close - 1);
  if (open == std::string::npos) return {};
  *output = arguments.substr(open + 1, close - open - 1);
  std::string normal = arguments;
  const std::string& folder = ClipFolder();
  // The folder is not part of the recipe, so it becomes @ before hashing. An empty folder name
  // must skip the loop: find would match it again and again without end.
  for (size_t at = 0; !folder.empty() && (at = normal.find(folder, at)) != std::string::npos;)
    normal.replace(at, folder.size(), "@");
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : normal) hash = (hash ^ c) * 1099511628211ull;
  const std::filesystem::path name = PathOfUtf8(*output).filename();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return Utf8(name.stem()) + "-" + hex + Utf8(name.extension());
}

#if defined(_WIN32)
// Where the Windows build put the store: TestClips beside the test programs.
std::filesystem::path StoreFolder() { return ExecutableFolder() / "TestClips"; }
#endif

void Fill(std::vector<uint8_t>& plane, int width, int height, int value, int x0, int x1) {
  for (int y = 0; y < height; ++y)
    for (int x = x0; x < x1; ++x) plane[size_t(y) * width + x] = static_cast<uint8_t>(value);
}

// Connects a component's input to the source and gives the component's output stream (empty
// when the component has no filter interfaces or no output).
Ref<IMediaStream> Connect(IUnknown* component, IMediaStream* source) {
  Ref<IFilterInput> in;
  Ref<IFilterOutput> out;
  Ref<IMediaStream> stream;
  component->QueryInterface(IID_IFilterInput, in.outVoid());
  component->QueryInterface(IID_IFilterOutput, out.outVoid());
  if (!in || !out) return stream;
  // The input goes first, because a component with nothing connected has no output stream to give.
  in->ConnectInput(source);
  out->GetOutputStream(stream.out());
  return stream;
}

}  // namespace

const std::string& ClipFolder() {
  // Made on first use and removed by the static destructor, so a child forked after that has to
  // leave with _exit or it would delete its parent's clips.
  static Folder folder;
  return folder.path;
}

bool RunFfmpeg(const std::string& arguments) {
  std::string output;
  const std::string key = ClipKey(arguments, &output);
  std::error_code error;
#if defined(_WIN32)
  if (key.empty()) return false;
  std::filesystem::copy_file(StoreFolder() / PathOfUtf8(key), PathOfUtf8(output),
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) std::fprintf(stderr, "no clip %s in the store %s\n", key.c_str(), Utf8(StoreFolder()).c_str());
  return !error;
#else
  std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  // Only a clip that encoded is filed, and an error while filing does not change the result.
  if (const char* store = std::getenv("KIV_CLIP_STORE"); store && *store && !key.empty()) {
    std::filesystem::create_directories(store, error);
    std::filesystem::copy_file(output, std::filesystem::path(store) / key,
                               std::filesystem::copy_options::overwrite_existing, error);
  }
  return true;
#endif
}

// The name alone is the key: a second recipe under a used name gets the first clip. The lock is
// held through the encoding, so a thread asking for the same name waits for the finished file.
std::string MakeIndexedClip(const std::string& name, const ClipRecipe& recipe) {
  static std::mutex lock;
  static std::map<std::string, std::string> made;
  std::lock_guard<std::mutex> hold(lock);
  auto found = made.find(name);
  if (found != made.end()) return found->second;

  std::string raw = ClipFolder() + "/" + name + ".yuv";
  std::string out = ClipFolder() + "/" + name + recipe.extension;
  {
    FILE* f = std::fopen(raw.c_str(), "wb");
    if (!f) return {};
    int w = recipe.width, h = recipe.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> y(size_t(w) * h), u(size_t(cw) * ch, 128), v(size_t(cw) * ch, 128), a(size_t(w) * h);
    Fill(a, w, h, 255, 0, w / 2);
    Fill(a, w, h, 0, w / 2, w);
    for (int n = 0; n < recipe.frames; ++n) {
      // Multiplying before dividing leaves no gap between columns at widths 8 does not divide: 97
      // gives edges 0, 12, 24 and so on up to 84, 97. Frame 5 lights columns 0 and 2; with eight
      // bits, frame 256 looks like frame 0.
      for (int b = 0; b < 8; ++b) Fill(y, w, h, (n >> b) & 1 ? 235 : 16, b * w / 8, (b + 1) * w / 8);
      // Raw video has no header, so plane order and sizes must match the pixel format named to
      // ffmpeg below.
      std::fwrite(y.data(), 1, y.size(), f);
      std::fwrite(u.data(), 1, u.size(), f);
      std::fwrite(v.data(), 1, v.size(), f);
      if (recipe.alpha) std::fwrite(a.data(), 1, a.size(), f);
    }
    std::fclose(f);
  }
  char input[256];
  std::snprintf(input, sizeof input, "-f rawvideo -pix_fmt %s -s %dx%d -r %g -i '%s' ", recipe.alpha ? "yuva420p" : "yuv420p",
                recipe.width, recipe.height, recipe.fps, raw.c_str());
  // The output stays the last quoted argument, which ClipKey relies on.
  bool ok = RunFfmpeg(input + recipe.encoder + " '" + out + "'");
  std::remove(raw.c_str());
  // A failed encoding is remembered as an empty path and not tried again.
  made[name] = ok ? out : std::string();
  return made[name];
}

std::string MakeDamagedDurationClip() {
  static const std::string made = [] {
    ClipRecipe recipe;
    recipe.frames = 60;
    recipe.extension = ".mkv";
    std::string clip = MakeIndexedClip("h264_30_mkv", recipe);
    if (clip.empty()) return std::string();
    std::ifstream in(clip, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The Duration element: ID 0x4489, size 8, a big-endian double in milliseconds.
    size_t at = data.find("\x44\x89\x88");
    if (at == std::string::npos || at + 11 > data.size()) return std::string();
    const uint64_t bits = std::bit_cast<uint64_t>(1e12);
    // Most significant byte first: i = 0 shifts by 56, i = 7 by 0. The 3 skips the ID and size
    // bytes.
    for (int i = 0; i < 8; ++i) data[at + 3 + i] = static_cast<char>(bits >> (56 - 8 * i));
    std::string out = ClipFolder() + "/damaged_duration.mkv";
    std::ofstream(out, std::ios::binary) << data;
    return out;
  }();
  return made;
}

int ReadIndex(const MediaFrame* frame) {
  if (!frame) return -1;
  int index = 0;
  const uint8_t* row = frame->planeY + size_t(frame->height / 2) * frame->strideY;
  for (int b = 0; b < 8; ++b) {
    // The column's centre, farthest from the edges that scaling blurs: at width 320, columns 0 and
    // 7 are read at x = 20 and 300.
    int x = (2 * b + 1) * frame->width / 16;
    if (row[x] > 128) index |= 1 << b;
  }
  return index;
}

// Only the outer quarters and the middle rows count, away from the edge at half width where coding
// and scaling mix the two values. At width 97 that is x 0 to 23 and 73 to 96. A picture under 4
// wide has no samples and gives 0 for both.
void AlphaHalves(const MediaFrame* frame, double* left, double* right) {
  double l = 0, r = 0;
  int n = 0;
  for (int y = frame->height / 4; y < frame->height * 3 / 4; ++y) {
    const uint8_t* row = frame->planeA + size_t(y) * frame->strideA;
    for (int x = 0; x < frame->width / 4; ++x, ++n) {
      l += row[x];
      r += row[frame->width - 1 - x];
    }
  }
  *left = n ? l / n : 0;
  *right = n ? r / n : 0;
}

WString Wide(const std::string& text) { return FromAnsi(text); }

IMediaStream* OpenReal(const std::string& path, HRESULT* status) {
  Ref<IMediaStreamFactory> factory;
  CreateMediaStreamFactoryInstance(factory.out());
  if (!factory) return nullptr;
  Ref<IMediaStream> stream;
  HRESULT hr = factory->OpenMediaFile(Wide(path).c_str(), 0, stream.out());
  if (status) *status = hr;
  return stream.release();
}

IMediaStream* ScaleAndConvert(IMediaStream* source, int width, int height, double rate,
                              IFrameRateConverter** converterOut) {
  Ref<IMediaStream> scaled;
  {
    Ref<IVideoScaler> scaler;
    if (SUCCEEDED(QdCreateInstance(CLSID_VideoScaler, nullptr, 0, IID_IVideoScaler, scaler.outVoid()))) {
      scaler->SetOutputSize(width, height);
      scaler->SetScaleMode(0);
      scaled = Connect(scaler.get(), source);
    }
  }
  Ref<IMediaStream> result;
  Ref<IFrameRateConverter> converter;
  if (scaled &&
      SUCCEEDED(QdCreateInstance(CLSID_FrameRateConverter, nullptr, 0, IID_IFrameRateConverter, converter.outVoid()))) {
    converter->SetOutputFrameRate(rate);
    result = Connect(converter.get(), scaled.get());
    // Handed over after Connect, since release empties the local reference; the caller then owns
    // it.
    if (converterOut) *converterOut = converter.release();
  }
  return result.release();
}

}  // namespace kivtest

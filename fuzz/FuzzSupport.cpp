/*
 * Supplies fuzz targets with input and drives a resource through its interface. Scratch files go
 * to a folder of the process's own, while pictures and planes are filled from a seed so that a run
 * can be repeated. ExerciseResource calls the getters, then transitions and streams as the depth
 * asks, and lastly a clone. Error results are accepted from the resource; a failed Check aborts
 * the process.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kiv/imageproc.h"
#include "kiv/mediastream.h"

namespace fs = std::filesystem;

namespace kivfuzz {

// Being volatile, it forces the sums to be computed, so the compiler can't drop the pixel reads
// behind them.
volatile unsigned g_consumed = 0;
void Consume(unsigned value) { g_consumed = g_consumed + value; }

// Aborts in every build, unlike assert, so a broken rule ends the run as a crash.
void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

const std::string& ScratchFolder() {
  // Kept to the end of the process: the exit handler below still needs it.
  static const std::string* folder = [] {
    std::error_code ec;
    fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    // The process id keeps parallel runs apart. Ids are reused, so leftovers of an earlier process
    // are removed first.
    fs::path own = base / ("kivfuzz-" + std::to_string(getpid()));
    fs::remove_all(own, ec);
    fs::create_directories(own);
    // Runs at a normal exit only: after abort() the folder stays behind.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(ScratchFolder(), ignored);
    });
    return new std::string(own.string());
  }();
  return *folder;
}

// A reused name replaces the former contents. The stream is closed on return, before the caller
// opens the path.
std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = ScratchFolder() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

// A non-empty KIV_RESOURCES wins; otherwise the folder is looked for beside the executable.
std::string ResourceFolder() {
  if (const char* env = std::getenv("KIV_RESOURCES"); env && *env) return env;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return (exe.parent_path() / "Resources").string();
}

WString Wide(const std::string& text) { return FromAnsi(text); }

// The caller owns the picture and must destroy it. Sums wrap to a byte; with seed 1 the pixel at x
// = 1, y = 2 gets 32, 37, 28 and 255.
HIMAGE MakePicture(int width, int height, int seed) {
  HIMAGE image = CreateImage();
  AllocImage(image, width, height, 32);
  BYTE* bits = GetImageBits(image);
  const int pitch = GetImagePitch(image);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      BYTE* p = bits + y * pitch + x * 4;
      p[0] = static_cast<BYTE>(x * 31 + seed);
      p[1] = static_cast<BYTE>(y * 17 + seed * 3);
      p[2] = static_cast<BYTE>((x ^ y) * 9 + seed);
      p[3] = 255;
    }
  return image;
}

// Chroma sizes round up, so 13 x 7 luma has 7 x 4 chroma. Luma stays within 16 to 235, U within 16
// to 239 and V within 17 to 240. The record points into this object's strings and must not outlive
// them.
Planes::Planes(int width, int height, int seed) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  Y.assign(static_cast<size_t>(width) * height, '\0');
  U.assign(static_cast<size_t>(cw) * ch, '\0');
  V.assign(U.size(), '\0');
  for (size_t i = 0; i < Y.size(); ++i) Y[i] = static_cast<char>(16 + (i * 7 + seed) % 220);
  for (size_t i = 0; i < U.size(); ++i) {
    U[i] = static_cast<char>(16 + (i * 3 + seed) % 224);
    V[i] = static_cast<char>(240 - (i + seed) % 224);
  }
  record = YUVImage{};
  record.planeY = reinterpret_cast<BYTE*>(Y.data());
  record.planeU = reinterpret_cast<BYTE*>(U.data());
  record.planeV = reinterpret_cast<BYTE*>(V.data());
  record.width = width;
  record.height = height;
  record.strideY = width;
  record.strideU = record.strideV = cw;
}

namespace {

size_t Length(BSTR text) { return text ? SysStringLen(text) : 0; }

// Reads every luma and chroma sample the frame's size promises, so a memory checker can notice a
// short plane or wrong stride. For alpha, one sample per row is read. A null frame is accepted.
void TouchFrame(const MediaFrame* frame) {
  if (!frame) return;
  Check(frame->width > 0 && frame->height > 0, "stream frame has a size");
  unsigned sum = 0;
  const int cw = (frame->width + 1) / 2, ch = (frame->height + 1) / 2;
  for (int y = 0; y < frame->height; ++y)
    for (int x = 0; x < frame->width; ++x) sum += frame->planeY[static_cast<size_t>(y) * frame->strideY + x];
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x)
      sum += frame->planeU[static_cast<size_t>(y) * frame->strideU + x] +
             frame->planeV[static_cast<size_t>(y) * frame->strideV + x];
  if (frame->planeA)
    for (int y = 0; y < frame->height; ++y) sum += frame->planeA[static_cast<size_t>(y) * frame->strideA];
  kivfuzz::Consume(sum);
}

}  // namespace

void ExerciseResource(IKIVResource* resource, Depth depth) {
  BSTR text = nullptr;
  if (SUCCEEDED(resource->GetName(&text))) SysFreeString(text);
  text = nullptr;
  if (SUCCEEDED(resource->GetID(&text))) SysFreeString(text);
  text = nullptr;
  if (SUCCEEDED(resource->GetFilePath(&text))) SysFreeString(text);
  text = nullptr;
  if (SUCCEEDED(resource->GetResourceTag(&text))) SysFreeString(text);
  int32_t ms = 0, type = 0;
  resource->GetDuration(&ms);
  resource->GetType(&type);
  resource->IsAvailable(1);
  IThumbnail* thumb = nullptr;
  if (SUCCEEDED(resource->GetThumbnail(&thumb)) && thumb) {
    int32_t w = 0, h = 0;
    thumb->HasImage();
    thumb->GetSize(&w, &h);
    thumb->Release();
  }
  if (depth >= Depth::kFrames) {
    // Odd sizes make the chroma rounding matter.
    const int w = 13, h = 7;
    HIMAGE from = MakePicture(w, h, 1), to = MakePicture(w, h, 90), out = MakePicture(w, h, 0);
    Planes pf(w, h, 1), pt(w, h, 2), po(w, h, 3);
    // The start, a point inside and the very end of a transition 2.0 long.
    for (double pos : {0.0, 0.9, 2.0}) {
      TransParam p{};
      p.totalLen = 2.0;
      p.currentPos = pos;
      resource->DoImageTransitions(out, from, to, &p);
      Check(GetImageWidth(out) == w && GetImageHeight(out) == h, "out picture keeps its size");
      resource->DoTransitions(&po.record, &pf.record, &pt.record, &p);
    }
    resource->ReleaseCache();
    for (HIMAGE i : {from, to, out}) DestroyImage(i);
  }
  if (depth >= Depth::kStream) {
    IMediaStream* stream = nullptr;
    if (SUCCEEDED(resource->CreateMediaStream(&stream, nullptr)) && stream) {
      IStreamInfo* info = nullptr;
      if (SUCCEEDED(stream->GetStreamInfo(&info)) && info) info->Release();
      TouchFrame(stream->ReadFrame());
      stream->NextFrame();
      TouchFrame(stream->ReadFrame());
      stream->Release();
    }
  }
  IVideoTransResource* copy = nullptr;
  if (SUCCEEDED(resource->Clone(&copy)) && copy) {
    BSTR a = nullptr, b = nullptr;
    copy->GetID(&a);
    resource->GetID(&b);
    // Compares lengths only, with null counting as empty.
    Check(Length(a) == Length(b), "a clone keeps its identifier");
    SysFreeString(a);
    SysFreeString(b);
    // Release returns the references left, so 0 shows that nothing else still holds the clone.
    Check(copy->Release() == 0, "a clone holds only the caller's reference");
  }
}

}  // namespace kivfuzz

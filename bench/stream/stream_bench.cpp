// A transition played as a stream at 1920 x 1080: ReadFrame (render + conversion to 4:2:0)
// against the render alone and against one conversion (ImageToYUV) of the frame, for every kind:
// a plug-in, an alpha matte, a shader (on whatever GPU or software renderer EGL gives, with its
// own threads), a merge and the blank cut. Target: ReadFrame at most the render + 1.2 conversions.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Text.h"
#include "floor/bandwidth_floor.h"
#include "kiv/transition.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Setup {
  Setup() {
    CreateTransitionMgrInstance(&manager);
    manager->LoadResources((GetAppFolder() + u"/Resources").c_str());
    from = Picture(0x40);
    to = Picture(0xC0);
    out = Picture(0);
    for (const char* name : {"from", "to"}) {
      std::string path = "/tmp/kivbench_" + std::to_string(getpid()) + "_" + name + ".bmp";
      SaveImageFile(name[0] == 'f' ? from : to, FromAnsi(path).c_str(), 1, 0);
      (name[0] == 'f' ? fromPath : toPath) = FromAnsi(path);
    }
  }
  ~Setup() {
    std::remove(ToAnsi(fromPath).c_str());
    std::remove(ToAnsi(toPath).c_str());
  }
  static HIMAGE Picture(int seed) {
    HIMAGE image = CreateImage();
    AllocImage(image, kW, kH, 32);
    BYTE* p = GetImageBits(image);
    for (int i = 0; i < kW * kH * 4; ++i) p[i] = static_cast<BYTE>(i * 7 + seed);
    return image;
  }
  IKIVResource* Find(const WCHAR* key) {
    IKIVResource* r = nullptr;
    // The blank cut is what a key the catalogue lacks hands out.
    manager->GetResourceByKey(key, &r, key[0] == u'{' && key[1] == u'0' ? 1 : 0);
    return r;
  }
  IKIVResourceMgr* manager = nullptr;
  HIMAGE from, to, out;
  WString fromPath, toPath;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

// 0: the plug-in transition "Wipe Left"; 1: an alpha-matte transition; 2: the shader "Circle Open";
// 3: the merge "Light Leak"; 4: the blank cut.
const WCHAR* KeyOf(int which) {
  static const WCHAR* const keys[] = {u"{290DD37F-0F8C-4F2E-AE58-0806F35ED4FC}", u"Circle Out",
                                      u"{47A03A70-984D-42B9-9A5D-08EF89DB1A92}", u"{6F1C2B7A-3D4E-4A51-9B8C-1E2F3A4B5C61}",
                                      u"{00000000-0000-0000-0000-000000000000}"};
  return keys[which];
}

void BM_RenderAlone(benchmark::State& state) {
  Setup& s = Shared();
  IKIVResource* r = s.Find(KeyOf(static_cast<int>(state.range(0))));
  if (!r) return state.SkipWithError("transition not in the sample catalogue");
  TransParam p{};
  p.totalLen = 2.0;
  int frame = 0;
  for (auto _ : state) {
    p.currentPos = (frame++ % 51) / 25.0;
    r->DoImageTransitions(s.out, s.from, s.to, &p);
  }
  kivbench::ReportFloor(state, 2 * kivbench::PackedBytes(kW, kH), kivbench::PackedBytes(kW, kH));
  r->Release();
}
BENCHMARK(BM_RenderAlone)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_StreamReadFrame(benchmark::State& state) {
  Setup& s = Shared();
  IKIVResource* r = s.Find(KeyOf(static_cast<int>(state.range(0))));
  if (!r) return state.SkipWithError("transition not in the sample catalogue");
  IMediaStream* stream = nullptr;
  if (FAILED(r->CreateMediaStreamWithResource(s.fromPath.c_str(), s.toPath.c_str(), &stream)))
    return state.SkipWithError("no stream");
  IStreamInfo* info = nullptr;
  stream->GetStreamInfo(&info);
  for (auto _ : state) {
    if (!stream->ReadFrame()) stream->Seek(0.0, 1);
    stream->NextFrame();
  }
  // The render's bytes plus the conversion: read the packed frame, write the planar one.
  kivbench::ReportFloor(state, 3 * kivbench::PackedBytes(kW, kH),
                        kivbench::PackedBytes(kW, kH) + kivbench::PlanarBytes(kW, kH));
  info->Release();
  stream->Release();
  r->Release();
}
BENCHMARK(BM_StreamReadFrame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The conversion every packed frame of a stream goes through.
void BM_ImageToYUV(benchmark::State& state) {
  Setup& s = Shared();
  const int cw = (kW + 1) / 2, ch = (kH + 1) / 2;
  std::vector<BYTE> planes(static_cast<size_t>(kW) * kH + 2 * static_cast<size_t>(cw) * ch);
  BYTE* y = planes.data();
  BYTE* u = y + static_cast<size_t>(kW) * kH;
  BYTE* v = u + static_cast<size_t>(cw) * ch;
  for (auto _ : state) ImageToYUV(y, kW, u, cw, v, cw, s.from);
  kivbench::ReportFloor(state, kivbench::PackedBytes(kW, kH), kivbench::PlanarBytes(kW, kH));
}
BENCHMARK(BM_ImageToYUV)->Unit(benchmark::kMillisecond);

}  // namespace

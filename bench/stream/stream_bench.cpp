// A transition played as a stream at 1920 x 1080: ReadFrame (render + conversion to 4:2:0)
// against the render alone, for a packed plug-in transition and an alpha-matte transition.
#include <unistd.h>

#include <cstdio>
#include <string>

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
    manager->GetResourceByKey(key, &r, 0);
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

// 0: the plug-in transition "Wipe Left"; 1: an alpha-matte transition.
const WCHAR* KeyOf(int which) { return which == 0 ? u"{290DD37F-0F8C-4F2E-AE58-0806F35ED4FC}" : u"Circle Out"; }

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
BENCHMARK(BM_RenderAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_StreamReadFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

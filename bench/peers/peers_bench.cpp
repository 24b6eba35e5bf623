// Our render paths side by side with FFmpeg's filters (and its decoders and scaler for the merge
// transitions' overlay) and OpenCV's remap, in one run, on one thread, on identical 1920 x 1080
// frames (the sample pack's from and to pictures scaled up).
//
// Each row renders the same 16 positions inside the transition on both sides, alternately: one
// frame of ours, then one of the peer, so that both see the same machine and the same caches
// (each evicts the other's frames); 64 frames a run, three runs. Reported per run: our time per
// frame (the benchmark's time), the peer's ("peer_ms"), ours / peer ("vs_peer"), and each against
// the bandwidth floor of the bytes its own path touches ("x_floor", "peer_x_floor"); at the end
// one table of the medians with both floors and the cores each side used. A second table plays two transitions as streams: ReadFrame against
// the render alone at the same position, alternately.
//
// Pixel formats, as each side takes them natively:
//  - dissolves: our plug-ins on 4:2:0 planes. xfade has no 4:2:0 format: fed yuv420p, FFmpeg
//    converts both inputs to yuv444p (the comparison the targets name); fed yuv444p frames of the
//    same content (each chroma sample repeated), the kernel alone, listed too.
//  - wipe: our plug-in on packed BGRA; xfade has no packed format, so gbrap, the same four bytes
//    per pixel in planes.
//  - alpha matte: xfade has no matte transition; the nearest is maskedmerge(from, to, mask), fed
//    a mask already thresholded for each position (work our renderers do per frame), on gbrap
//    next to our packed renderer and on yuv420p next to our planar one. Our renderers read the
//    matte's values (one byte per pixel), which the resource keeps beside the 32-bit matte.
//  - blend modes: BlendWithAlpha on packed BGRA; blend (all_mode) on gbrap, which blends the alpha
//    plane as a fourth channel where we pass the base's alpha through and mix by the layer's.
//  - merge frames: both sides decode and scale the same overlay video; the peer masks it with lut
//    and runs maskedmerge (gbrap next to our packed frames, yuv420p next to the planar ones), or
//    overlay for the alpha type.
//  - distortions: our swirls on their 4:4:4 planes, working out the mapping every frame; remap of
//    both pictures (interleaved) through the same map, precomputed, and addWeighted.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include <sched.h>

#include <numbers>
#include <optional>

#include "BlendModes.h"
#include "Text.h"
#include "ffmpeg_peer.h"
#include "floor/bandwidth_floor.h"
#include "kiv/mediastream.h"
#include "kiv/transition.h"
#include "seams/components.h"
#include "seams/seam.h"
#if defined(KIV_PEERS_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "plugins/plugin_frames.h"
#endif

namespace {

using kivpeers::FilterGraph;
using kivpeers::PeerFrame;

constexpr int kW = 1920, kH = 1080, kCW = (kW + 1) / 2, kCH = (kH + 1) / 2;
constexpr int kPositions = 16;
constexpr double kTotalLen = 2.0;

// Position k of 16, strictly inside the transition: progress (k + 0.5) / 16.
double ProgressAt(int k) { return (k + 0.5) / kPositions; }

TransParam ParamAt(int k) {
  TransParam p{};
  p.totalLen = kTotalLen;
  p.currentPos = ProgressAt(k) * kTotalLen;
  return p;
}

HIMAGE NewImage() {
  HIMAGE image = CreateImage();
  AllocImage(image, kW, kH, 32);
  return image;
}

// The sample pack's picture at 1920 x 1080, bilinear as the library scales.
HIMAGE LoadScaled(const WString& path) {
  HIMAGE file = CreateImage();
  HIMAGE image = NewImage();
  LoadImageFile(file, path.c_str());
  ResizeImage(file, image, 0);
  DestroyImage(file);
  return image;
}

// Picture row y (0 = top) of a bottom-up image.
const BYTE* PictureRow(HIMAGE image, int y) { return GetImageBits(image) + size_t(kH - 1 - y) * GetImagePitch(image); }

// Planar 4:2:0 picture with exact strides.
struct Planar {
  std::vector<uint8_t> y = std::vector<uint8_t>(size_t(kW) * kH), u = std::vector<uint8_t>(size_t(kCW) * kCH),
                       v = std::vector<uint8_t>(size_t(kCW) * kCH);
  YUVImage record{};
  Planar() {
    record.width = kW, record.height = kH;
    record.planeY = y.data(), record.planeU = u.data(), record.planeV = v.data();
    record.strideY = kW, record.strideU = kCW, record.strideV = kCW;
  }
};

void ToPlanar(HIMAGE image, Planar& p) { ImageToYUV(p.y.data(), kW, p.u.data(), kCW, p.v.data(), kCW, image); }

void CopyToFrame(const Planar& p, AVFrame* f) {
  for (int y = 0; y < kH; ++y) std::memcpy(f->data[0] + y * f->linesize[0], p.y.data() + size_t(y) * kW, kW);
  for (int y = 0; y < kCH; ++y) {
    std::memcpy(f->data[1] + y * f->linesize[1], p.u.data() + size_t(y) * kCW, kCW);
    std::memcpy(f->data[2] + y * f->linesize[2], p.v.data() + size_t(y) * kCW, kCW);
  }
}

// Each chroma sample repeated over its 2 x 2 block.
void CopyTo444(const Planar& p, AVFrame* f) {
  for (int y = 0; y < kH; ++y) {
    std::memcpy(f->data[0] + y * f->linesize[0], p.y.data() + size_t(y) * kW, kW);
    for (int x = 0; x < kW; ++x) {
      f->data[1][y * f->linesize[1] + x] = p.u[size_t(y / 2) * kCW + x / 2];
      f->data[2][y * f->linesize[2] + x] = p.v[size_t(y / 2) * kCW + x / 2];
    }
  }
}

// gbrap planes are G, B, R, A; our bytes are B, G, R, A.
void CopyToFrame(HIMAGE image, AVFrame* f) {
  static constexpr int kByteOfPlane[4] = {1, 0, 2, 3};
  for (int y = 0; y < kH; ++y) {
    const BYTE* row = PictureRow(image, y);
    for (int k = 0; k < 4; ++k) {
      uint8_t* out = f->data[k] + y * f->linesize[k];
      for (int x = 0; x < kW; ++x) out[x] = row[4 * x + kByteOfPlane[k]];
    }
  }
}

// The content both sides render, and the frames FFmpeg gets of it.
struct Content {
  HIMAGE from, to, out, layerOpaque, layerTranslucent;
  Planar planarFrom, planarTo, planarOut;
  PeerFrame yuvFrom{AV_PIX_FMT_YUV420P, kW, kH}, yuvTo{AV_PIX_FMT_YUV420P, kW, kH};
  PeerFrame yuv444From{AV_PIX_FMT_YUV444P, kW, kH}, yuv444To{AV_PIX_FMT_YUV444P, kW, kH};
  PeerFrame rgbFrom{AV_PIX_FMT_GBRAP, kW, kH}, rgbTo{AV_PIX_FMT_GBRAP, kW, kH};
  PeerFrame rgbLayerOpaque{AV_PIX_FMT_GBRAP, kW, kH}, rgbLayerTranslucent{AV_PIX_FMT_GBRAP, kW, kH};
  IKIVResourceMgr* manager = nullptr;

  Content() {
    const WString resources = GetAppFolder() + u"/Resources";
    CreateTransitionMgrInstance(&manager);
    manager->LoadResources(resources.c_str());
    from = LoadScaled(resources + u"/TrFrom.bmp");
    to = LoadScaled(resources + u"/TrTo.bmp");
    out = NewImage();
    // Layers: the from picture, opaque, and with its alpha falling from 255 to 0 across the width.
    layerOpaque = NewImage();
    layerTranslucent = NewImage();
    std::memcpy(GetImageBits(layerOpaque), GetImageBits(from), size_t(GetImageDataSize(from)));
    std::memcpy(GetImageBits(layerTranslucent), GetImageBits(from), size_t(GetImageDataSize(from)));
    for (int r = 0; r < kH; ++r)
      for (int x = 0; x < kW; ++x) {
        GetImageBits(layerOpaque)[size_t(r) * GetImagePitch(from) + 4 * x + 3] = 255;
        GetImageBits(layerTranslucent)[size_t(r) * GetImagePitch(from) + 4 * x + 3] = BYTE(255 - x * 255 / (kW - 1));
      }
    ToPlanar(from, planarFrom);
    ToPlanar(to, planarTo);
    CopyToFrame(planarFrom, yuvFrom.frame);
    CopyToFrame(planarTo, yuvTo.frame);
    CopyTo444(planarFrom, yuv444From.frame);
    CopyTo444(planarTo, yuv444To.frame);
    CopyToFrame(from, rgbFrom.frame);
    CopyToFrame(to, rgbTo.frame);
    CopyToFrame(layerOpaque, rgbLayerOpaque.frame);
    CopyToFrame(layerTranslucent, rgbLayerTranslucent.frame);
  }

  IKIVResource* Find(const WCHAR* key) {
    IKIVResource* r = nullptr;
    manager->GetResourceByKey(key, &r, 0);
    return r;
  }
};

Content& Shared() {
  static Content content;
  return content;
}

// The masks maskedmerge needs to do what the alpha-matte renderers do at each position: the to
// picture's share per sample (0 = from, 255 = to), from the matte as the renderers threshold it.
struct MatteMasks {
  std::vector<std::unique_ptr<PeerFrame>> packed, planar;

  explicit MatteMasks(const WString& mattePath) {
    HIMAGE matte = LoadScaled(mattePath);
    for (int k = 0; k < kPositions; ++k) {
      const TransParam p = ParamAt(k);
      const int tp = int(p.currentPos * 314 / p.totalLen), tq = int(p.currentPos * 310 / p.totalLen);
      auto& rgb = packed.emplace_back(std::make_unique<PeerFrame>(AV_PIX_FMT_GBRAP, kW, kH));
      auto& yuv = planar.emplace_back(std::make_unique<PeerFrame>(AV_PIX_FMT_YUV420P, kW, kH));
      for (int y = 0; y < kH; ++y) {
        const BYTE* row = PictureRow(matte, y);
        for (int x = 0; x < kW; ++x) {
          const int m = row[4 * x];
          const int toPacked = m < tp - 32 ? 255 : m >= tp + 32 ? 0 : 255 - 4 * (m - tp + 32);
          const int f = m < tq - 30 ? 0 : m >= tq + 30 ? 255 : ((m - tq + 30) * 255) / 60;
          for (int c = 0; c < 4; ++c) rgb->frame->data[c][y * rgb->frame->linesize[c] + x] = uint8_t(toPacked);
          yuv->frame->data[0][y * yuv->frame->linesize[0] + x] = uint8_t(255 - f);
          if (y % 2 == 0 && x % 2 == 0)
            for (int c = 1; c < 3; ++c) yuv->frame->data[c][(y / 2) * yuv->frame->linesize[c] + x / 2] = uint8_t(255 - f);
        }
      }
    }
    DestroyImage(matte);
  }
};

// One row of the table: our path, the peer's graph and its inputs at position k, and the bytes
// each side reads and writes per frame.
struct Row {
  std::function<void(int)> ours;
  std::unique_ptr<FilterGraph> peer;
  std::function<std::vector<AVFrame*>(int)> peerInputs;
  bool progressInPts;  // xfade takes its progress from the frame's time stamp
  size_t oursRead, oursWrite, peerRead, peerWrite;
  // Cores each side may use: 1, or every core of the run's CPU set where llvmpipe renders (its
  // own threads); the library itself starts none.
  int oursCores = 1, peerCores = 1;
  // A peer outside FFmpeg's filters (OpenCV): renders position k, answers the frames it made
  // (-1 on an error). Used in place of `peer` when set.
  std::function<int(int)> peerRun{};
  std::string peerError{};
  int64_t pts = 0;
  // Per run (repetitions add runs): ours and the peer per frame, and each against its floor.
  std::vector<double> oursMs{}, peerMs{}, oursXFloor{}, peerXFloor{};

  int64_t PtsAt(int k) {
    // xfade with duration 1 s at time base 1/32 and offset 0: pts 2k + 1 is progress (k + 0.5) / 16
    // of the way to the second input (the first frame, pts 0, fixes the start).
    return progressInPts ? 2 * k + 1 : ++pts;
  }
};

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void SideBySide(benchmark::State& state, Row* row) {
  if (!row->peerError.empty()) return state.SkipWithError(row->peerError.c_str());
  if (!row->peerRun && (!row->peer || !row->peer->error().empty()))
    return state.SkipWithError(row->peer ? row->peer->error().c_str() : "no peer");
  double ours = 0, peer = 0;
  int64_t frames = 0, peerFrames = 0;
  int k = 0;
  for (auto _ : state) {
    const int position = k++ % kPositions;
    const auto t0 = Clock::now();
    row->ours(position);
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    const int n = row->peerRun ? row->peerRun(position) : row->peer->Run(row->peerInputs(position), row->PtsAt(position));
    const auto t2 = Clock::now();
    if (n < 0) return state.SkipWithError("the peer's graph failed");
    state.SetIterationTime(Seconds(t1 - t0));
    ours += Seconds(t1 - t0);
    peer += Seconds(t2 - t1);
    ++frames;
    peerFrames += n;
  }
  if (peerFrames == 0) return state.SkipWithError("the peer gave no frame");
  const double oursPerFrame = ours / double(frames), peerPerFrame = peer / double(peerFrames);
  const double oursXFloor = oursPerFrame / kivbench::FloorSeconds(row->oursRead, row->oursWrite);
  const double peerXFloor = peerPerFrame / kivbench::FloorSeconds(row->peerRead, row->peerWrite);
  row->oursMs.push_back(oursPerFrame * 1e3);
  row->peerMs.push_back(peerPerFrame * 1e3);
  row->oursXFloor.push_back(oursXFloor);
  row->peerXFloor.push_back(peerXFloor);
  state.counters["peer_ms"] = peerPerFrame * 1e3;
  state.counters["vs_peer"] = oursPerFrame / peerPerFrame;
  state.counters["x_floor"] = oursXFloor;
  state.counters["peer_x_floor"] = peerXFloor;
}

constexpr size_t kPacked = kivbench::PackedBytes(kW, kH), kPlanar = kivbench::PlanarBytes(kW, kH);
constexpr size_t kPixels = size_t(kW) * kH, k444 = 3 * kPixels;

std::unique_ptr<FilterGraph> Graph(int inputs, AVPixelFormat format, const std::string& filter, bool convert = false) {
  std::string pads;
  for (int i = 0; i < inputs; ++i) pads += "[in" + std::to_string(i) + "]";
  return std::make_unique<FilterGraph>(inputs, format, kW, kH, pads + filter + "[out]", convert);
}

// xfade over 1 s (32 time-base units), started by one frame at pts 0 outside the measurement.
// Fed yuv420p, FFmpeg converts both inputs to yuv444p first (xfade has no 4:2:0 format).
std::unique_ptr<FilterGraph> XFade(const char* transition, AVPixelFormat format, AVFrame* a, AVFrame* b) {
  auto graph = Graph(2, format, std::string("xfade=transition=") + transition + ":duration=1:offset=0", true);
  if (graph->error().empty() && graph->Run({a, b}, 0) != 1) return nullptr;
  return graph;
}

// A plug-in (or alpha-matte) resource of the sample catalogue, rendering through its slot.
std::function<void(int)> PlanarPath(const WCHAR* key) {
  Content& c = Shared();
  IKIVResource* r = c.Find(key);
  return [&c, r](int k) {
    const TransParam p = ParamAt(k);
    if (r) r->DoTransitions(&c.planarOut.record, &c.planarFrom.record, &c.planarTo.record, &p);
  };
}
std::function<void(int)> PackedPath(const WCHAR* key) {
  Content& c = Shared();
  IKIVResource* r = c.Find(key);
  return [&c, r](int k) {
    const TransParam p = ParamAt(k);
    if (r) r->DoImageTransitions(c.out, c.from, c.to, &p);
  };
}

WString FilePathOf(const WCHAR* key) {
  IKIVResource* r = Shared().Find(key);
  BSTR path = nullptr;
  if (r) r->GetFilePath(&path);
  WString result = path ? WString(path) : WString();
  SysFreeString(path);
  if (r) r->Release();
  return result;
}

const WCHAR* const kCrossDissolve = u"{61045143-9DD4-40D7-A984-EDA2DCBF944D}";
const WCHAR* const kNoiseDissolve = u"{B9F8F3CE-3D06-43F6-869F-98213FF8CDD4}";
const WCHAR* const kWipeLeft = u"{290DD37F-0F8C-4F2E-AE58-0806F35ED4FC}";
const WCHAR* const kMatte = u"Circle Out";
const WCHAR* const kCircleOpen = u"{47A03A70-984D-42B9-9A5D-08EF89DB1A92}";  // shader

const WCHAR* const kLightLeak = u"{6F1C2B7A-3D4E-4A51-9B8C-1E2F3A4B5C61}";   // merge type 1, key shader
const WCHAR* const kInkSpread = u"{0B9E4D21-7C3A-4F8E-A2D5-6B1C9E0F3A72}";   // merge type 2, luma matte
const WCHAR* const kShapeBurst = u"{A4D27C90-5E1B-4C3F-8D6A-2F9B0E1C7D83}";  // merge type 3, alpha video
const WCHAR* const kRippleRings = u"{C7B3E0A4-2D9F-4B16-9E8C-4A7D1B3F6E05}";  // merge type 4, its own shader

// Cores of the CPU set this program runs on (taskset), which llvmpipe's threads share.
int CoresOfRun() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

const kiv::GLEffectApi kNoGPU = {[](IGLEffectMgr** out) { *out = nullptr; }};

// A merge resource of the sample catalogue through its packed slot; without a GPU effect manager
// (`gpu` false) its first frame finds none and type 1 keys by luma from then on.
// A merge frame is rendered as a 25 fps transition as long as its overlay (the sample overlays
// are 4 s, 100 frames) renders it: frame after frame, so that each frame decodes one overlay frame,
// as the peer does, and the video goes back to its start after the last (the peer's decoder too).
// Positions spread over a shorter transition would step several overlay frames a frame.
constexpr int kOverlayFrames = 100;
TransParam NextMergeFrame(int& frame) {
  TransParam p{};
  p.totalLen = kOverlayFrames / 25.0;
  p.currentPos = (frame++ % kOverlayFrames) / 25.0;
  return p;
}

std::function<void(int)> MergePackedPath(const WCHAR* key, bool gpu) {
  Content& c = Shared();
  IKIVResource* r = c.Find(key);
  return [&c, r, gpu, frame = 0](int) mutable {
    const TransParam p = NextMergeFrame(frame);
    std::optional<kiv::ScopedSeam<kiv::GLEffectApi>> noGpu;
    if (!gpu) noGpu.emplace(kiv::GLEffectSeam(), &kNoGPU);
    if (r) r->DoImageTransitions(c.out, c.from, c.to, &p);
  };
}
std::function<void(int)> MergePlanarPath(const WCHAR* key) {
  Content& c = Shared();
  IKIVResource* r = c.Find(key);
  return [&c, r, frame = 0](int) mutable {
    const TransParam p = NextMergeFrame(frame);
    if (r) r->DoTransitions(&c.planarOut.record, &c.planarFrom.record, &c.planarTo.record, &p);
  };
}

// The peer of a keyed merge: the same overlay decoded and scaled, a mask made of it by a lookup
// (dark samples 0, the rest 255, per plane), and maskedmerge(from, to, mask).
struct MergePeer {
  std::unique_ptr<kivpeers::OverlayDecoder> overlay;
  std::unique_ptr<FilterGraph> graph;
};

MergePeer KeyedMergePeer(const WCHAR* key, AVPixelFormat format) {
  MergePeer peer;
  peer.overlay = std::make_unique<kivpeers::OverlayDecoder>(ToAnsi(FilePathOf(key)), format, kW, kH);
  const std::string dark = "'if(lt(val,25),0,255)'";
  const std::string lut = format == AV_PIX_FMT_GBRAP
                              ? "lut=c0=" + dark + ":c1=" + dark + ":c2=" + dark + ":c3=" + dark
                              : "lutyuv=y=" + dark + ":u=" + dark + ":v=" + dark;
  peer.graph = std::make_unique<FilterGraph>(3, format, kW, kH, "[in2]" + lut + "[mask];[in0][in1][mask]maskedmerge[out]",
                                             false, 2);
  return peer;
}

#if defined(KIV_PEERS_OPENCV)
// The distortions' peer: OpenCV's remap (bilinear, one thread) of both pictures through the same
// displacement map as the swirl's, precomputed for each position in OpenCV's fixed-point form,
// then addWeighted by the progress. Pictures: the same 4:4:4 samples, interleaved.
struct RemapPeer {
  cv::Mat from, to, a, b, out;
  std::vector<cv::Mat> mapXY, mapFraction;
  std::vector<double> weight;
};

std::unique_ptr<RemapPeer> MakeRemapPeer(kivtest::Frame& frame, bool zoom) {
  cv::setNumThreads(1);
  auto peer = std::make_unique<RemapPeer>();
  auto interleave = [&frame](int picture) {
    cv::Mat m(kH, kW, CV_8UC3);
    const YUVImage* p = frame.Planar(picture);
    const uint8_t* planes[3] = {p->planeY, p->planeU, p->planeV};
    const int strides[3] = {p->strideY, p->strideU, p->strideV};
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int k = 0; k < 3; ++k) m.at<cv::Vec3b>(y, x)[k] = planes[k][size_t(y) * strides[k] + x];
    return m;
  };
  peer->from = interleave(1);
  peer->to = interleave(2);
  for (int k = 0; k < kPositions; ++k) {
    const double p = ProgressAt(k), bell = std::sin(std::numbers::pi * p);
    const double radius = zoom ? 0.5 * std::hypot(kW, kH) + 1.0 : 0.5 * std::min(kW, kH);
    const double twist = zoom ? 2.0 * std::numbers::pi * bell : 1.5 * 2.0 * std::numbers::pi * bell;
    const double scale = zoom ? 1.0 - 0.5 * bell : 1.0;
    cv::Mat mx(kH, kW, CV_32FC1), my(kH, kW, CV_32FC1);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const double dx = x + 0.5 - kW / 2.0, dy = y + 0.5 - kH / 2.0;
        const double t = std::max(0.0, 1.0 - (dx * dx + dy * dy) / (radius * radius));
        const double angle = twist * t * t, c = std::cos(angle), s = std::sin(angle);
        mx.at<float>(y, x) = float(std::clamp(kW / 2.0 + scale * (dx * c - dy * s) - 0.5, 0.0, kW - 1.0));
        my.at<float>(y, x) = float(std::clamp(kH / 2.0 + scale * (dx * s + dy * c) - 0.5, 0.0, kH - 1.0));
      }
    cv::Mat xy, fraction;
    cv::convertMaps(mx, my, xy, fraction, CV_16SC2);
    peer->mapXY.push_back(xy);
    peer->mapFraction.push_back(fraction);
    peer->weight.push_back(p);
  }
  return peer;
}
#endif

// A transition played as a stream: ReadFrame (the render into the stream's work image and its
// conversion to 4:2:0) alternately with the render alone into a picture of ours at the same
// position (the stream's: a merge stream lasts as long as its video), so that both see the same
// machine. The pictures are ours, saved for the stream to load.
// Each iteration also times one ImageToYUV of the rendered frame (what ReadFrame adds to the
// render), so that ReadFrame - render can be set against it.
struct StreamRow {
  const WCHAR* key;
  std::string name;
  bool blank = false;  // the key is not in the catalogue: the manager's blank transition
  std::vector<double> readMs{}, renderMs{}, yuvMs{};
};

void StreamAgainstRender(benchmark::State& state, StreamRow* row) {
  Content& c = Shared();
  static const WString fromPath = [&c] {
    const WString path = FromAnsi("/tmp/kivpeers_" + std::to_string(getpid()) + "_from.bmp");
    SaveImageFile(c.from, path.c_str(), 1, 0);
    return path;
  }();
  static const WString toPath = [&c] {
    const WString path = FromAnsi("/tmp/kivpeers_" + std::to_string(getpid()) + "_to.bmp");
    SaveImageFile(c.to, path.c_str(), 1, 0);
    return path;
  }();
  IKIVResource* resource = nullptr;
  if (row->blank)
    c.manager->GetResourceByKey(row->key, &resource, 1);  // E_FAIL, and the blank transition
  else
    resource = c.Find(row->key);
  IMediaStream* stream = nullptr;
  if (!resource || FAILED(resource->CreateMediaStreamWithResource(fromPath.c_str(), toPath.c_str(), &stream)))
    return state.SkipWithError("no stream");
  // The render alone runs on a clone: a merge resource keeps its video's position, so the stream's
  // resource would find each frame already decoded and the render alone would leave decoding out.
  IVideoTransResource* alone = nullptr;
  if (FAILED(resource->Clone(&alone)) || !alone) return state.SkipWithError("no clone");
  IStreamInfo* info = nullptr;
  stream->GetStreamInfo(&info);
  // The render alone at the stream's own positions: frame k of frameCount at frameRate.
  const VideoFormat* format = info ? info->GetVideoFormat() : nullptr;
  const double rate = format && format->frameRate > 0 ? format->frameRate : 25.0;
  const double length = format ? format->frameCount / rate : 2.0;
  double read = 0, render = 0, yuv = 0;
  int64_t frames = 0;
  static Planar planar;
  for (auto _ : state) {
    const double position = stream->GetPosition();
    const auto t0 = Clock::now();
    MediaFrame* frame = stream->ReadFrame();
    const auto t1 = Clock::now();
    if (!frame) {  // past the last frame: from the start again
      stream->Seek(0.0, 1);
      continue;
    }
    TransParam p{};
    p.currentPos = position / rate;
    p.totalLen = length;
    const auto t2 = Clock::now();
    alone->DoImageTransitions(c.out, c.from, c.to, &p);
    const auto t3 = Clock::now();
    ToPlanar(c.out, planar);
    const auto t4 = Clock::now();
    stream->NextFrame();
    state.SetIterationTime(Seconds(t1 - t0));
    read += Seconds(t1 - t0);
    render += Seconds(t3 - t2);
    yuv += Seconds(t4 - t3);
    ++frames;
  }
  if (frames == 0) return state.SkipWithError("no frame");
  row->readMs.push_back(read / double(frames) * 1e3);
  row->renderMs.push_back(render / double(frames) * 1e3);
  row->yuvMs.push_back(yuv / double(frames) * 1e3);
  state.counters["render_ms"] = render / double(frames) * 1e3;
  state.counters["vs_render"] = read / render;
  if (info) info->Release();
  stream->Release();
  alone->Release();
  resource->Release();
}

struct NamedRow {
  std::string ours, peer;
  std::unique_ptr<Row> row;
};

std::vector<NamedRow> BuildRows() {
  std::vector<NamedRow> rows;
  auto add = [&rows](std::string ours, std::string peer, Row row) {
    rows.push_back({std::move(ours), std::move(peer), std::make_unique<Row>(std::move(row))});
  };
  Content& c = Shared();
  auto yuv = [&c](int) { return std::vector<AVFrame*>{c.yuvFrom.frame, c.yuvTo.frame}; };
  auto yuv444 = [&c](int) { return std::vector<AVFrame*>{c.yuv444From.frame, c.yuv444To.frame}; };
  auto rgb = [&c](int) { return std::vector<AVFrame*>{c.rgbFrom.frame, c.rgbTo.frame}; };

  for (const auto& [key, ours, transition] : {std::tuple{kCrossDissolve, "cross dissolve", "fade"},
                                              std::tuple{kNoiseDissolve, "noise dissolve", "dissolve"}}) {
    add(std::string(ours) + " (4:2:0)", std::string("xfade ") + transition + " (yuv420p, converted to yuv444p)",
        {PlanarPath(key), XFade(transition, AV_PIX_FMT_YUV420P, c.yuvFrom.frame, c.yuvTo.frame), yuv, true,
         2 * kPlanar, kPlanar, 2 * kPlanar, kPlanar});
    add(std::string(ours) + " (4:2:0)", std::string("xfade ") + transition + " (fed yuv444p)",
        {PlanarPath(key), XFade(transition, AV_PIX_FMT_YUV444P, c.yuv444From.frame, c.yuv444To.frame), yuv444, true,
         2 * kPlanar, kPlanar, 2 * k444, k444});
  }
  add("wipe left (BGRA)", "xfade wipeleft (gbrap)",
      {PackedPath(kWipeLeft), XFade("wipeleft", AV_PIX_FMT_GBRAP, c.rgbFrom.frame, c.rgbTo.frame), rgb, true,
       2 * kPacked, kPacked, 2 * kPacked, kPacked});

  static MatteMasks masks(FilePathOf(kMatte));
  add("alpha matte (BGRA)", "maskedmerge, mask given (gbrap)",
      {PackedPath(kMatte), Graph(3, AV_PIX_FMT_GBRAP, "maskedmerge"),
       [&c](int k) { return std::vector<AVFrame*>{c.rgbFrom.frame, c.rgbTo.frame, masks.packed[k]->frame}; }, false,
       2 * kPacked + kPixels, kPacked, 3 * kPacked, kPacked});
  add("alpha matte (4:2:0)", "maskedmerge, mask given (yuv420p)",
      {PlanarPath(kMatte), Graph(3, AV_PIX_FMT_YUV420P, "maskedmerge"),
       [&c](int k) { return std::vector<AVFrame*>{c.yuvFrom.frame, c.yuvTo.frame, masks.planar[k]->frame}; }, false,
       2 * kPlanar + kPixels, kPlanar, 3 * kPlanar, kPlanar});

  // Our mode number and FFmpeg's name of the same operation.
  static const std::pair<int, const char*> kModes[] = {{2, "multiply"}, {6, "screen"}, {9, "overlay"}, {10, "softlight"}};
  for (const auto& [mode, name] : kModes)
    for (bool opaque : {true, false}) {
      HIMAGE layer = opaque ? c.layerOpaque : c.layerTranslucent;
      AVFrame* top = opaque ? c.rgbLayerOpaque.frame : c.rgbLayerTranslucent.frame;
      const int m = mode;
      add(std::string("BlendWithAlpha ") + kiv::BlendModeName(mode) + (opaque ? " (BGRA, opaque)" : " (BGRA, translucent)"),
          std::string("blend ") + name + " (gbrap)",
          {[&c, layer, m](int) { BlendWithAlpha(layer, c.to, c.out, m); },
           Graph(2, AV_PIX_FMT_GBRAP, std::string("blend=all_mode=") + name),
           [&c, top](int) { return std::vector<AVFrame*>{top, c.rgbTo.frame}; }, false, 2 * kPacked, kPacked,
           2 * kPacked, kPacked});
    }
  // Merge frames: each side decodes and scales the same overlay frame (decoding is outside the
  // floor, which counts from, to and the overlay read and out written).
  const int cores = CoresOfRun();
  static std::vector<MergePeer> mergePeers;
  mergePeers.reserve(8);
  auto addMerge = [&](std::string ours, std::function<void(int)> path, const WCHAR* key, AVPixelFormat format,
                      bool packed, int oursCores) {
    MergePeer& peer = mergePeers.emplace_back(KeyedMergePeer(key, format));
    kivpeers::OverlayDecoder* overlay = peer.overlay.get();
    const size_t frame = packed ? kPacked : kPlanar;
    Row row{std::move(path), std::move(peer.graph),
            [&c, overlay, packed](int) {
              AVFrame* o = overlay->Next();
              return packed ? std::vector<AVFrame*>{c.rgbFrom.frame, c.rgbTo.frame, o}
                            : std::vector<AVFrame*>{c.yuvFrom.frame, c.yuvTo.frame, o};
            },
            false, 3 * frame, frame, 3 * frame, frame};
    row.oursCores = oursCores;
    row.peerError = overlay->error();
    add(std::move(ours), std::string("decode + scale + maskedmerge (") + (packed ? "gbrap)" : "yuv420p)"),
        std::move(row));
  };
  addMerge("merge Light Leak, type 1, key shader on llvmpipe (BGRA)", MergePackedPath(kLightLeak, true), kLightLeak,
           AV_PIX_FMT_GBRAP, true, cores);
  addMerge("merge Light Leak, type 1, luma key without GPU (BGRA)", MergePackedPath(kLightLeak, false), kLightLeak,
           AV_PIX_FMT_GBRAP, true, 1);
  addMerge("merge Ink Spread, type 2 (BGRA)", MergePackedPath(kInkSpread, true), kInkSpread, AV_PIX_FMT_GBRAP, true, 1);
  addMerge("merge Light Leak, type 1 (4:2:0)", MergePlanarPath(kLightLeak), kLightLeak, AV_PIX_FMT_YUV420P, false, 1);
  addMerge("merge Ink Spread, type 2 (4:2:0)", MergePlanarPath(kInkSpread), kInkSpread, AV_PIX_FMT_YUV420P, false, 1);
  // The shader type draws from, to and the overlay through the pack's own shader: no filter of
  // FFmpeg does that, so its peer is the keyed merge of the same overlay.
  addMerge("merge Ripple Rings, type 4, its shader on llvmpipe (BGRA)", MergePackedPath(kRippleRings, true),
           kRippleRings, AV_PIX_FMT_GBRAP, true, cores);
  {
    // The alpha type: the video's own alpha, drawn over from (or to) by overlay.
    auto overlay = std::make_shared<kivpeers::OverlayDecoder>(ToAnsi(FilePathOf(kShapeBurst)), AV_PIX_FMT_GBRAP, kW, kH);
    Row row{MergePackedPath(kShapeBurst, true), Graph(2, AV_PIX_FMT_GBRAP, "overlay=format=gbrp", true),
            [&c, overlay](int) { return std::vector<AVFrame*>{c.rgbFrom.frame, overlay->Next()}; }, false,
            2 * kPacked, kPacked, 2 * kPacked, kPacked};
    row.peerError = overlay->error();
    add("merge Shape Burst, type 3 (BGRA)", "decode + scale + overlay (gbrap)", std::move(row));
  }

#if defined(KIV_PEERS_OPENCV)
  // Distortions: our plug-in on its 4:4:4 working planes, the mapping worked out per frame; the
  // peer with the map given.
  for (const auto& [name, zoom] : {std::pair{"Swirl", false}, std::pair{"Zoom Swirl", true}}) {
    const kivtest::Transition* t = kivtest::FindTransition(name);
    if (!t) continue;
    static std::vector<std::unique_ptr<kivtest::Frame>> frames;
    static std::vector<std::unique_ptr<RemapPeer>> peers;
    kivtest::Frame& frame = *frames.emplace_back(std::make_unique<kivtest::Frame>(kRenderFormatYUV444, kW, kH));
    frame.Fill(kivtest::Noise(1), kivtest::Noise(2));
    RemapPeer* peer = peers.emplace_back(MakeRemapPeer(frame, zoom)).get();
    const TransPluginInfo* info = t->info;
    Row row{[&frame, info](int k) { frame.Render(*info, ParamAt(k)); }, nullptr, nullptr, false, 2 * k444, k444,
            // two remaps (picture and both maps read, result written), then addWeighted
            2 * (k444 + 6 * kPixels) + 2 * k444, 3 * k444};
    row.peerRun = [peer](int k) {
      cv::remap(peer->from, peer->a, peer->mapXY[k], peer->mapFraction[k], cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      cv::remap(peer->to, peer->b, peer->mapXY[k], peer->mapFraction[k], cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      cv::addWeighted(peer->a, 1.0 - peer->weight[k], peer->b, peer->weight[k], 0.0, peer->out);
      return 1;
    };
    add(std::string("plug-in ") + name + " (4:4:4, map worked out per frame)",
        "cv::remap bilinear x 2 + addWeighted, map given (BGR)", std::move(row));
  }
#endif
  return rows;
}

std::string Slug(std::string text) {
  std::string out;
  for (char ch : text) {
    if (std::isalnum(static_cast<unsigned char>(ch)))
      out += ch;
    else if (!out.empty() && out.back() != '_')
      out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

}  // namespace

// The rows are built after main has started (the library's statics are ready), registered, run,
// and then summed up as one table.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::vector<NamedRow> rows = BuildRows();
  for (NamedRow& r : rows)
    benchmark::RegisterBenchmark(("BM_Peers/" + Slug(r.ours) + "/vs/" + Slug(r.peer)).c_str(), SideBySide, r.row.get())
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(4 * kPositions)  // a fixed count: the slowest peers take 60 ms a frame
        ->Repetitions(3)
        ->DisplayAggregatesOnly(true);
  static StreamRow streams[] = {{kWipeLeft, "wipe left (plug-in, BGRA)"},
                                {kMatte, "alpha matte (BGRA)"},
                                {kCircleOpen, "Circle Open (shader, BGRA)"},
                                {kLightLeak, "Light Leak (merge type 1, BGRA)"},
                                {kInkSpread, "Ink Spread (merge type 2, BGRA)"},
                                {kShapeBurst, "Shape Burst (merge type 3, BGRA)"},
                                {kRippleRings, "Ripple Rings (merge type 4, BGRA)"},
                                {u"{00000000-0000-0000-0000-000000000000}", "blank (BGRA)", true}};
  for (StreamRow& s : streams)
    benchmark::RegisterBenchmark(("BM_Stream/" + Slug(s.name) + "/vs/render_alone").c_str(), StreamAgainstRender, &s)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(4 * 51)  // four plays of the 51 frames
        ->Repetitions(3)
        ->DisplayAggregatesOnly(true);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The median of the runs (--benchmark_repetitions), the time ratio taken of the medians.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("\n| ours | ms | peer | ms | ours / peer | floor ms ours / peer | ours x_floor | peer x_floor | cores ours / peer |\n"
              "|---|---:|---|---:|---:|---:|---:|---:|---:|\n");
  for (const NamedRow& r : rows) {
    const Row& row = *r.row;
    if (row.oursMs.empty()) continue;  // not run (filtered out or skipped)
    const double ours = median(row.oursMs), peer = median(row.peerMs);
    std::printf("| %s | %.3f | %s | %.3f | %.2f | %.3f / %.3f | %.2f | %.2f | %d / %d |\n", r.ours.c_str(), ours,
                r.peer.c_str(), peer, ours / peer, kivbench::FloorSeconds(row.oursRead, row.oursWrite) * 1e3,
                kivbench::FloorSeconds(row.peerRead, row.peerWrite) * 1e3, median(row.oursXFloor),
                median(row.peerXFloor), row.oursCores, row.peerCores);
  }
  std::printf("\n| stream | ReadFrame ms | render alone ms | ImageToYUV ms | (ReadFrame - render) / ImageToYUV |\n"
              "|---|---:|---:|---:|---:|\n");
  for (const StreamRow& s : streams) {
    if (s.readMs.empty()) continue;
    const double read = median(s.readMs), render = median(s.renderMs), yuv = median(s.yuvMs);
    std::printf("| %s | %.3f | %.3f | %.3f | %.2f |\n", s.name.c_str(), read, render, yuv, (read - render) / yuv);
  }
  for (const WCHAR* name : {u"from", u"to"})
    std::remove(("/tmp/kivpeers_" + std::to_string(getpid()) + "_" + ToAnsi(name) + ".bmp").c_str());
  return 0;
}

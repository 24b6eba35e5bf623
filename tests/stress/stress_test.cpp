// Shared transition resources of every kind present in the sample catalogue, used from many
// threads at once: render threads call both rendering slots on the listed object itself, stream
// threads play their own streams over it, and churn threads drop its caches, clone it (and render
// on the clone), take and release references and its thumbnail. Every frame must equal the frame
// rendered alone beforehand, and once everything is released no object is left.
//
// KIV_STRESS_FRAMES (default 12) sets the frames per render thread.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BaseObject.h"
#include "Ref.h"
#include "Text.h"
#include "Unknown.h"
#include "common/LiveObjects.h"
#include "kiv/imageproc.h"
#include "kiv/mediastream.h"
#include "kiv/transition.h"
#include "kiv/xml.h"

namespace {

constexpr int kWidth = 96, kHeight = 54;
constexpr double kTotalLen = 2.0;
constexpr double kPositions[] = {0.3, 1.0, 1.7};
constexpr int kRenderThreads = 2;
constexpr int kStreamFrames = 8;

int FramesPerThread() {
  const char* env = std::getenv("KIV_STRESS_FRAMES");
  int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 12;
}

kivtest::LiveObjects Live() {
  kivtest::LiveObjects live = kivtest::ComponentLiveObjects();
  live.library = CBaseObject::LiveCount() + scombase::CUnknown::LiveCount();
  return live;
}

std::string Narrow(BSTR text) { return ToAnsi(TakeBstr(text)); }

HIMAGE Picture(int seed) {
  HIMAGE image = CreateImage();
  AllocImage(image, kWidth, kHeight, 32);
  BYTE* bits = GetImageBits(image);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      BYTE* p = bits + y * GetImagePitch(image) + x * 4;
      p[0] = static_cast<BYTE>(x * 5 + seed), p[1] = static_cast<BYTE>(y * 7 + seed * 3);
      p[2] = static_cast<BYTE>((x + y) * 3 + seed), p[3] = 255;
    }
  return image;
}

struct Planar {
  explicit Planar(int seed)
      : y(kWidth * kHeight), u(((kWidth + 1) / 2) * ((kHeight + 1) / 2)), v(u.size()) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<BYTE>(16 + (i * 7 + seed) % 220);
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<BYTE>(16 + (i * 3 + seed) % 224), v[i] = static_cast<BYTE>(240 - (i + seed) % 224);
    record = YUVImage{};
    record.planeY = y.data(), record.planeU = u.data(), record.planeV = v.data();
    record.width = kWidth, record.height = kHeight;
    record.strideY = kWidth, record.strideU = record.strideV = (kWidth + 1) / 2;
  }
  std::vector<BYTE> Bytes() const {
    std::vector<BYTE> all(y);
    all.insert(all.end(), u.begin(), u.end());
    all.insert(all.end(), v.begin(), v.end());
    return all;
  }
  std::vector<BYTE> y, u, v;
  YUVImage record;
};

// What one frame rendered alone gives: the result of each slot and its pixels.
struct Frame {
  HRESULT packedResult = E_FAIL, planarResult = E_FAIL;
  std::vector<BYTE> packed, planar;
};

// The read-only inputs every thread renders from.
struct Inputs {
  Inputs() : from(Picture(1)), to(Picture(90)), planarFrom(1), planarTo(2) {}
  ~Inputs() {
    DestroyImage(from);
    DestroyImage(to);
  }
  HIMAGE from, to;
  Planar planarFrom, planarTo;
};

// A copy of a picture: a merge transition with an alpha layer writes the alpha of its to picture,
// so each call gets pictures of its own.
HIMAGE Copy(HIMAGE source) {
  HIMAGE image = CreateImage();
  AllocImage(image, kWidth, kHeight, 32);
  CopyImage(image, source);
  return image;
}

Frame Render(IKIVResource* resource, const Inputs& in, double position) {
  Frame f;
  TransParam p{};
  p.totalLen = kTotalLen;
  p.currentPos = position;
  HIMAGE out = Picture(0), from = Copy(in.from), to = Copy(in.to);
  f.packedResult = resource->DoImageTransitions(out, from, to, &p);
  f.packed.assign(GetImageBits(out), GetImageBits(out) + GetImageDataSize(out));
  for (HIMAGE i : {out, from, to}) DestroyImage(i);
  Planar po(3);
  f.planarResult = resource->DoTransitions(&po.record, &in.planarFrom.record, &in.planarTo.record, &p);
  f.planar = po.Bytes();
  return f;
}

uint64_t Checksum(const MediaFrame* frame) {
  if (!frame) return 0;
  uint64_t sum = 1469598103934665603ull;
  for (int y = 0; y < frame->height; ++y)
    for (int x = 0; x < frame->width; ++x) sum = (sum ^ frame->planeY[static_cast<size_t>(y) * frame->strideY + x]) * 1099511628211ull;
  return sum;
}

// The checksums of the first frames of a stream over the resource (0 for a frame that is absent).
std::vector<uint64_t> PlayStream(IKIVResource* resource, int frames) {
  std::vector<uint64_t> sums;
  Ref<IMediaStream> stream;
  if (FAILED(resource->CreateMediaStream(stream.out(), nullptr)) || !stream) return sums;
  for (int i = 0; i < frames; ++i) {
    sums.push_back(Checksum(stream->ReadFrame()));
    stream->NextFrame();
  }
  stream->Seek(0.0, 1);
  sums.push_back(Checksum(stream->ReadFrame()));  // back to the first frame
  return sums;
}

struct Shared {
  std::string name;
  Ref<IKIVResource> resource;
  std::vector<Frame> reference;   // per position
  std::vector<uint64_t> stream;   // checksums of a stream played alone
};

class Stress : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Live(), kivtest::LiveObjects{}) << Live().Describe();
    ASSERT_EQ(CreateTransitionMgrInstance(manager.out()), S_OK);
    Ref<IXmlDocument> config;
    ASSERT_EQ(CreateKIVXml(config.out()), S_OK);
    config->CreateRootElement(u"KIVTransitionMgr");
    const char* resources = std::getenv("KIV_RESOURCES");
    ASSERT_NE(resources, nullptr) << "KIV_RESOURCES names the sample resource folder";
    config->SetChildAttribute(u"ResourcePath", FromAnsi(resources).c_str());
    config->SetChildAttribute(u"ThumbWidth", u"32");
    config->SetChildAttribute(u"ThumbHeight", u"18");
    manager->InitResourceMgr(config.get());
  }
  void TearDown() override {
    if (manager) {
      EXPECT_EQ(manager.release()->Release(), 0u);
    }
    EXPECT_EQ(Live(), kivtest::LiveObjects{}) << "left alive: " << Live().Describe();
  }
  Ref<IKIVResourceMgr> manager;
};

// The sample transitions taken, one or two of each class and render path.
const char* const kWanted[] = {
    "{290DD37F-0F8C-4F2E-AE58-0806F35ED4FC}",  // plug-in, packed pictures
    "{61045143-9DD4-40D7-A984-EDA2DCBF944D}",  // plug-in, 4:2:0
    "{049F4B53-F1A2-4795-A0FD-DCCE79BA9A08}",  // plug-in, 4:4:4 working copies
    "Pixelate", "Circle Open",                 // shader transitions (where a GPU context exists)
    "Heart", "Soft Wipe Right",                // alpha-matte transitions
    "Light Leak", "Ink Spread", "Shape Burst", "Film Burn", "Ripple Rings", "Layered Wipe",  // merge, each type
};                                                                    // the pack has (type 0: a fixture)

TEST_F(Stress, SharedResourcesOfEveryKindUnderConcurrentUse) {
  const Inputs in;
  std::vector<Shared> shared;
  int32_t count = 0;
  manager->GetResourceCount(&count);
  for (int32_t i = 0; i < count; ++i) {
    Ref<IKIVResource> r;
    if (FAILED(manager->GetResourceByIndex(i, r.out())) || !r) continue;
    BSTR id = nullptr, name = nullptr;
    r->GetID(&id);
    r->GetName(&name);
    const std::string sid = Narrow(id), sname = Narrow(name);
    bool wanted = false;
    for (const char* w : kWanted) wanted |= sid == w || sname == w;
    if (wanted) shared.push_back({sname, std::move(r), {}, {}});
  }
  // Merge type 0 (fetches its frame, draws nothing) has no sample in the pack: a catalogue of our
  // own lists one on a sample video (media names resolve against the pack's folders).
  const std::string fixture = "/tmp/kivstress_gray_" + std::to_string(getpid());
  mkdir(fixture.c_str(), 0755);
  {
    std::FILE* f = std::fopen((fixture + "/MergeTransConfig.xml").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("<TransInfos><TransInfo GUID='{stress-merge-type-0}' TransName='Gray' MergeType='MergeVideoGray'"
               " MergeVideoFileName='FilmBurn.mp4' ThumbFileName='FilmBurn.bmp'/></TransInfos>",
               f);
    std::fclose(f);
  }
  {
    Ref<IVideoTransMgr> full;
    ASSERT_EQ(manager->QueryInterface(IID_IVideoTransMgr, full.outVoid()), S_OK);
    ASSERT_EQ(full->ReloadResources(FromAnsi(fixture).c_str()), S_OK);
    Ref<IKIVResource> gray;
    ASSERT_EQ(manager->GetResourceByKey(u"{stress-merge-type-0}", gray.out(), 0), S_OK);
    shared.push_back({"merge type 0", std::move(gray), {}, {}});
  }
  std::remove((fixture + "/MergeTransConfig.xml").c_str());
  rmdir(fixture.c_str());
  Ref<IKIVResource> blank;
  manager->GetResourceByKey(u"{not in the catalogue}", blank.out(), 1);
  ASSERT_TRUE(blank);
  shared.push_back({"blank", std::move(blank), {}, {}});
  ASSERT_GE(shared.size(), 8u) << "the sample catalogue lists plug-in, alpha-matte and merge transitions";

  for (Shared& s : shared) {
    for (double position : kPositions) s.reference.push_back(Render(s.resource.get(), in, position));
    s.stream = PlayStream(s.resource.get(), kStreamFrames);
    s.resource->ReleaseCache();
  }

  const int frames = FramesPerThread();
  std::atomic<int> mismatches{0}, rendered{0}, streamed{0}, churned{0};
  std::vector<std::thread> threads;
  for (Shared& s : shared) {
    for (int t = 0; t < kRenderThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int f = 0; f < frames; ++f) {
          const size_t k = static_cast<size_t>(f + t) % std::size(kPositions);
          Frame got = Render(s.resource.get(), in, kPositions[k]);
          const Frame& want = s.reference[k];
          if (got.packedResult != want.packedResult || got.planarResult != want.planarResult ||
              (SUCCEEDED(want.packedResult) && got.packed != want.packed) ||
              (SUCCEEDED(want.planarResult) && got.planar != want.planar)) {
            ADD_FAILURE() << s.name << ": frame at " << kPositions[k] << " differs from the one rendered alone";
            ++mismatches;
          }
          rendered += 2;
        }
      });
    }
    threads.emplace_back([&] {
      if (PlayStream(s.resource.get(), kStreamFrames) != s.stream) {
        ADD_FAILURE() << s.name << ": a stream played beside the others differs";
        ++mismatches;
      }
      streamed += kStreamFrames + 1;
    });
    threads.emplace_back([&] {
      for (int f = 0; f < frames; ++f) {
        s.resource->ReleaseCache();
        s.resource->AddRef();
        if (Ref<IVideoTransResource> copy; SUCCEEDED(s.resource->Clone(copy.out())) && copy) {
          const size_t k = static_cast<size_t>(f) % std::size(kPositions);
          TransParam p{};
          p.totalLen = kTotalLen;
          p.currentPos = kPositions[k];
          HIMAGE out = Picture(0), from = Copy(in.from), to = Copy(in.to);
          HRESULT hr = copy->DoImageTransitions(out, from, to, &p);
          if (hr != s.reference[k].packedResult ||
              (SUCCEEDED(hr) && std::memcmp(GetImageBits(out), s.reference[k].packed.data(), s.reference[k].packed.size()) != 0)) {
            ADD_FAILURE() << s.name << ": a clone renders another frame";
            ++mismatches;
          }
          for (HIMAGE i : {out, from, to}) DestroyImage(i);
          copy->ReleaseCache();
        }
        if (Ref<IThumbnail> thumb; SUCCEEDED(s.resource->GetThumbnail(thumb.out())) && thumb) {
          int32_t w = 0, h = 0;
          thumb->GetSize(&w, &h);
        }
        BSTR text = nullptr;
        s.resource->GetName(&text);
        SysFreeString(text);
        s.resource->Release();
        ++churned;
      }
    });
  }
  // One stream shared by two threads: one steps and reads, the other seeks and asks the position.
  Ref<IMediaStream> sharedStream;
  if (SUCCEEDED(shared.front().resource->CreateMediaStream(sharedStream.out(), nullptr)) && sharedStream) {
    threads.emplace_back([&] {
      for (int f = 0; f < frames; ++f) {
        sharedStream->ReadFrame();
        sharedStream->NextFrame();
      }
    });
    threads.emplace_back([&] {
      for (int f = 0; f < frames; ++f) {
        sharedStream->Seek(f % 3 * 0.4, 1);
        sharedStream->GetPosition();
      }
    });
  }
  const size_t threadCount = threads.size();
  for (std::thread& t : threads) t.join();
  sharedStream.reset();
  std::printf("stress: %zu resources, %zu threads, %d frames rendered directly, %d through streams, %d churn rounds\n",
              shared.size(), threadCount, rendered.load(), streamed.load(), churned.load());
  EXPECT_EQ(mismatches.load(), 0);
  // The listed objects are the manager's too; the blank one was only ours.
  for (Shared& s : shared) EXPECT_EQ(s.resource.release()->Release(), s.name == "blank" ? 0u : 1u) << s.name;
}

}  // namespace

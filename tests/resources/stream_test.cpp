// A transition played as a media stream, and its information object.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "BlankTransResourceObj.h"
#include "Ref.h"
#include "ResourceBase.h"
#include "StreamInfo.h"
#include "TransInitializer.h"
#include "TransStreamObj.h"
#include "common/BrokenPictures.h"
#include "common/LogCapture.h"
#include "common/Pictures.h"
#include "common/Portable.h"

using namespace kivtest;

namespace {

// The stream's default pictures come from the resource folder the first load of the process
// records: this process records a folder of its own.
std::filesystem::path g_folder;

WString SavePicture(const std::string& name, int w, int h, uint32_t bgra) {
  ImagePtr image(MakeImage(w, h, bgra));
  WString path = Wide(g_folder / name);
  EXPECT_TRUE(SaveImageFile(image.get(), path.c_str(), 1, 0));
  return path;
}

class StreamEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_folder = ScratchFolder("stream");
    SavePicture("TrFrom.bmp", 64, 36, 0xFF0000FF);
    SavePicture("TrTo.bmp", 64, 36, 0xFF00FF00);
    TransInitializer::InitTransInfo(Wide(g_folder).c_str());
  }
  void TearDown() override { std::filesystem::remove_all(g_folder); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new StreamEnvironment);

// A resource of a chosen natural length that records what it is asked to render.
constexpr ResourceSlotStatus kProbeSlots{E_POINTER, E_POINTER, E_POINTER, S_OK, false};
class CProbeResource : public CTransResourceBase {
 public:
  explicit CProbeResource(int32_t ms, const WCHAR* id = u"{probe}") : CTransResourceBase(kProbeSlots, 80, 60), m_ms(ms) {
    m_name = u"probe";
    m_id = id;
  }
  HRESULT SetFrameRate(double) override { return E_NOTIMPL; }
  int32_t IsAvailable(int32_t) override { return 1; }
  HRESULT GetDuration(int32_t* out) override { return *out = m_ms, S_OK; }
  HRESULT DoImageTransitions(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param) override {
    if (planarOnly) return E_FAIL;
    last = *param;
    ++frames;
    // The to picture from half-way, so that the converted frame shows which one was chosen.
    CopyImage(out, param->totalLen <= 0 || param->currentPos >= param->totalLen * 0.5 ? to : from);
    return S_OK;
  }
  // Planar frames: the to picture's planes from half-way, the from picture's before.
  HRESULT DoTransitions(YUVImage* out, const YUVImage* from, const YUVImage* to, const TransParam* param) override {
    if (!planarOnly) return E_FAIL;
    last = *param;
    ++frames;
    pictures::CopyPlanar(out, param->currentPos >= param->totalLen * 0.5 ? to : from);
    return S_OK;
  }
  HRESULT ReleaseCache() override { return S_OK; }
  HRESULT Clone(IVideoTransResource**) override { return E_NOTIMPL; }
  TransParam last{};
  int frames = 0;
  bool planarOnly = false;

 private:
  int32_t m_ms;
};

// A new probe with its first reference, held as itself so that a test can read what it recorded.
Ref<CProbeResource> NewProbe(int32_t ms, const WCHAR* id = u"{probe}") {
  Ref<IVideoTransResource> held;
  EXPECT_EQ(NewObject<CProbeResource>(ms, id).release()->QueryInterface(IID_IVideoTransResource, held.outVoid()), S_OK);
  Ref<CProbeResource> probe;
  probe.attach(static_cast<CProbeResource*>(held.release()));
  return probe;
}

struct Fixture {
  explicit Fixture(int32_t ms, const WCHAR* id = u"{probe}") : resource(NewProbe(ms, id)) {
    EXPECT_EQ(resource->CreateMediaStream(stream.out()), S_OK);
    if (stream) {
      EXPECT_EQ(stream->GetStreamInfo(info.out()), S_OK);
    }
  }
  // Released in reverse: the information, the stream, then the resource the stream holds.
  Ref<CProbeResource> resource;
  Ref<IMediaStream> stream;
  Ref<IStreamInfo> info;
};

}  // namespace

TEST(Stream, TwoSecondsGiveFiftyFramesAndFiftyOneReadablePositions) {
  Fixture f(2000);
  ASSERT_NE(f.info.get(), nullptr);
  EXPECT_DOUBLE_EQ(f.info->GetLength(), 2.0);
  const VideoFormat* video = f.info->GetVideoFormat();
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->width, 64);
  EXPECT_EQ(video->height, 36);
  EXPECT_EQ(video->frameRate, 25.0);
  EXPECT_EQ(video->frameCount, 50);
  EXPECT_EQ(video->bitsPerPixel, 32);
  int readable = 0;
  for (int i = 0; i < 60; ++i, f.stream->NextFrame()) {
    MediaFrame* frame = f.stream->ReadFrame();
    if (!frame) break;
    ++readable;
    if (i == 25) {
      EXPECT_DOUBLE_EQ(f.resource->last.currentPos, 1.0);
      EXPECT_DOUBLE_EQ(f.resource->last.totalLen, 2.0);
      EXPECT_EQ(ReadField(f.resource->last.transId, 40), u"{probe}");
    }
  }
  EXPECT_EQ(readable, 51);
  EXPECT_DOUBLE_EQ(f.stream->GetPosition(), 51.0);
  EXPECT_EQ(f.stream->ReadFrame(), nullptr);
}

TEST(Stream, SeekNextFrameAndTimestamps) {
  Fixture f(2000);
  EXPECT_DOUBLE_EQ(f.stream->Seek(1.0, 1), 1.0);
  EXPECT_DOUBLE_EQ(f.stream->GetPosition(), 25.0);
  f.stream->Seek(0.0, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.stream->NextFrame(), 1);
  EXPECT_DOUBLE_EQ(f.stream->GetPosition(), 3.0);
  f.stream->Seek(0.4, 1);
  MediaFrame* frame = f.stream->ReadFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->startTime, 4000000);
  EXPECT_EQ(frame->sampleTime, 4000000);
  EXPECT_EQ(frame->frameDuration, 400000);
  EXPECT_EQ(frame->code1, 2);
  EXPECT_EQ(frame->code2, 1);
  EXPECT_EQ(frame->code3, 2);
  // ReadFrame does not advance.
  f.stream->ReadFrame();
  EXPECT_DOUBLE_EQ(f.stream->GetPosition(), 10.0);
  EXPECT_EQ(f.stream->Unsupported(), E_NOTIMPL);
  // Times out of range clamp instead of overflowing.
  f.stream->Seek(-5.0, 1);
  EXPECT_DOUBLE_EQ(f.stream->GetPosition(), 0.0);
  f.stream->Seek(1e300, 1);
  EXPECT_EQ(f.stream->ReadFrame(), nullptr);
}

TEST(Stream, NothingPlaysBeforeTheInformationIsAskedFor) {
  Ref<CProbeResource> resource = NewProbe(2000);
  Ref<IMediaStream> stream;
  ASSERT_EQ(resource->CreateMediaStream(stream.out()), S_OK);
  EXPECT_DOUBLE_EQ(stream->Seek(1.0, 1), 0.0);
  EXPECT_DOUBLE_EQ(stream->GetPosition(), 0.0);
  EXPECT_EQ(stream->ReadFrame(), nullptr);
  EXPECT_EQ(resource->frames, 0);
  EXPECT_EQ(stream->GetStreamInfo(nullptr), E_INVALIDARG);
  Ref<IUnknown> out;
  EXPECT_EQ(stream->QueryInterface(IID_IMediaStream, nullptr), E_FAIL);
  EXPECT_EQ(stream->QueryInterface(IID_IStreamInfo, out.outVoid()), E_NOINTERFACE);
  stream.reset();  // its reference to the resource goes with it
  EXPECT_EQ(resource.release()->Release(), 0u);
}

TEST(Stream, ABlankTransitionPlaysAHundredFramesAndAShortOneOneFrameOfTo) {
  {
    Ref<IVideoTransResource> blank;
    NewObject<CBlankTransResourceObj>(u"k", 80, 60).release()->QueryInterface(IID_IVideoTransResource, blank.outVoid());
    Ref<IMediaStream> stream;
    ASSERT_EQ(blank->CreateMediaStream(stream.out()), S_OK);
    Ref<IStreamInfo> info;
    stream->GetStreamInfo(info.out());
    EXPECT_EQ(info->GetVideoFormat()->frameCount, 100);
  }

  Fixture f(39);
  EXPECT_EQ(f.info->GetVideoFormat()->frameCount, 0);
  MediaFrame* frame = f.stream->ReadFrame();
  ASSERT_NE(frame, nullptr);
  // The to picture is pure green: BT.601 luma of (0, 255, 0) is about 145.
  EXPECT_NEAR(frame->planeY[0], 145, 3);
  f.stream->NextFrame();
  EXPECT_EQ(f.stream->ReadFrame(), nullptr);
}

TEST(Stream, FrameGeometryOfAnOddPicture) {
  WString from = SavePicture("odd_from.bmp", 641, 361, 0xFF808080);
  WString to = SavePicture("odd_to.bmp", 641, 361, 0xFF808080);
  Ref<CProbeResource> resource = NewProbe(2000);
  Ref<IMediaStream> stream;
  ASSERT_EQ(resource->CreateMediaStreamWithResource(from.c_str(), to.c_str(), stream.out()), S_OK);
  Ref<IStreamInfo> info;
  stream->GetStreamInfo(info.out());
  MediaFrame* frame = stream->ReadFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 641);
  EXPECT_EQ(frame->height, 361);
  EXPECT_EQ(frame->strideY, 641);
  EXPECT_EQ(frame->strideU, 321);
  EXPECT_EQ(frame->strideV, 321);
  EXPECT_EQ(frame->strideA, 641);
  const size_t L = 641 * 361, C = 321 * 181;
  EXPECT_EQ(frame->planeV, frame->planeY + L);
  EXPECT_EQ(frame->planeU, frame->planeY + L + C);
  EXPECT_EQ(frame->planeA, frame->planeY + L + 2 * C);
  EXPECT_EQ(frame->planeA[L - 1], 255);
}

TEST(Stream, AToPictureOfAnotherSizeIsScaledToTheFromPicture) {
  WString big = SavePicture("big_to.bmp", 128, 72, 0xFF00FF00);
  Ref<CProbeResource> resource = NewProbe(2000);
  Ref<IMediaStream> stream;
  ASSERT_EQ(resource->CreateMediaStreamWithResource(nullptr, big.c_str(), stream.out()), S_OK);
  Ref<IStreamInfo> info;
  stream->GetStreamInfo(info.out());
  stream->Seek(2.0, 1);
  MediaFrame* frame = stream->ReadFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 64);
  EXPECT_NEAR(frame->planeY[64 * 36 - 1], 145, 3);
}

TEST(Stream, MissingPicturesFailAndLeaveTheResourceCountAsItWas) {
  Ref<CProbeResource> resource = NewProbe(2000);
  // A mark that no failing call may overwrite (so never released).
  IMediaStream* stream = reinterpret_cast<IMediaStream*>(0x1);
  EXPECT_EQ(resource->CreateMediaStreamWithResource(u"/no/such.bmp", nullptr, &stream), E_FAIL);
  EXPECT_EQ(stream, reinterpret_cast<IMediaStream*>(0x1));
  const std::filesystem::path defaultFrom = g_folder / "TrFrom.bmp", away = g_folder / "TrFrom.bmp.away";
  std::filesystem::rename(defaultFrom, away);
  EXPECT_EQ(resource->CreateMediaStream(&stream), E_FAIL);
  std::filesystem::rename(away, defaultFrom);
  EXPECT_EQ(resource->CreateMediaStream(nullptr), E_POINTER);
  EXPECT_EQ(resource->AddRef(), 2u);  // only the test's reference (and this one) remain
  resource->Release();
  EXPECT_EQ(resource.release()->Release(), 0u);
}

// A picture a stream cannot read fails its creation with one line naming it and the reason: a
// given one, and a default picture of the resource folder that is broken (a FIFO there is never
// opened, so the creation does not wait for a writer).
TEST(Stream, PicturesThatCannotBeReadAreLoggedWithThePathAndTheReason) {
  Ref<CProbeResource> resource = NewProbe(2000);
  const std::filesystem::path scratch = ScratchFolder("stream_broken");
  for (const BrokenPicture& broken : MakeBrokenPictures(scratch)) {
    SCOPED_TRACE(Utf8(broken.path));
    LogCapture log;
    IMediaStream* stream = nullptr;
    EXPECT_EQ(resource->CreateMediaStreamWithResource(nullptr, Wide(broken.path).c_str(), &stream), E_FAIL);
    EXPECT_EQ(log.count("cannot read picture [" + ToAnsi(Wide(broken.path)) + "]: " + broken.reason), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
  }
  const std::filesystem::path defaultTo = g_folder / "TrTo.bmp", away = g_folder / "TrTo.bmp.away";
  std::filesystem::rename(defaultTo, away);
  struct Case {
    const char* made;
    const char* reason;
  } cases[] = {{"text", "cannot be decoded"}, {"fifo", "not a regular file"}};
  for (const Case& c : cases) {
    std::filesystem::remove(defaultTo);
    if (std::string(c.made) == "fifo") {
      if (kWindows || std::system(("mkfifo '" + Utf8(defaultTo) + "'").c_str()) != 0) continue;
    } else {
      std::ofstream(defaultTo, std::ios::binary) << "BM but not a bitmap";
    }
    LogCapture log;
    IMediaStream* stream = nullptr;
    EXPECT_EQ(resource->CreateMediaStream(&stream), E_FAIL) << c.made;
    EXPECT_EQ(log.count("cannot read picture [" + ToAnsi(Wide(g_folder)) + "/TrTo.bmp]: " + c.reason), 1u)
        << c.made;
  }
  std::filesystem::remove(defaultTo);
  std::filesystem::rename(away, defaultTo);
  std::filesystem::remove_all(scratch);
}

TEST(Stream, LongIdentifiersAreCutToFitTheRecord) {
  Fixture f(2000, u"0123456789012345678901234567890123456789-too-long");
  f.stream->ReadFrame();
  EXPECT_EQ(ReadField(f.resource->last.transId, 40), u"012345678901234567890123456789012345678");
  for (BYTE b : f.resource->last.reserved) EXPECT_EQ(b, 0);
}

TEST(StreamInformation, DefaultsInterfacesAndSourceCopy) {
  auto made = NewObject<CStreamInfo>();
  CStreamInfo* object = made.get();
  Ref<IStreamInfo> info;
  ASSERT_EQ(made.release()->NonDelegatingQueryInterface(IID_IStreamInfo, info.outVoid()), S_OK);
  EXPECT_EQ(info->GetValue3(), -1);
  EXPECT_EQ(info->GetLength(), 0.0);
  EXPECT_EQ(info->GetVideoFormat(), nullptr);
  BSTR s = nullptr;
  EXPECT_EQ(info->GetText1(&s), E_FAIL);
  Ref<IStreamInfoSrc> src;
  ASSERT_EQ(info->QueryInterface(IID_IStreamInfoSrc, src.outVoid()), S_OK);
  EXPECT_EQ(static_cast<void*>(src.get()), static_cast<void*>(static_cast<IStreamInfoSrc*>(object)));
  EXPECT_EQ(src->GetValue7(), 2);
  EXPECT_EQ(src->GetValue8(), 2);
  EXPECT_EQ(src->GetSourceInfo(), nullptr);
  StreamInfoRecord record{};
  record.length = 2.0;
  record.video = VideoFormat{640, 360, 25.0, 50, {}, 32, {}};
  ASSERT_EQ(object->SetInfo(&record), S_OK);
  EXPECT_EQ(info->GetValue3(), 0);
  EXPECT_EQ(src->GetValue7(), 0);
  EXPECT_EQ(info->GetVideoFormat()->frameCount, 50);
  ASSERT_EQ(info->GetText1(&s), S_OK);
  EXPECT_EQ(TakeBstr(s), u"");
  EXPECT_EQ(info->GetText1(nullptr), E_POINTER);
  const BYTE* source = src->GetSourceInfo();
  ASSERT_NE(source, nullptr);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(source[i], 0);
  BYTE block[40];
  std::memset(block, 7, sizeof block);
  ASSERT_EQ(object->SetSourceInfo(block), S_OK);
  EXPECT_EQ(src->GetSourceInfo()[39], 7);
  EXPECT_EQ(object->SetInfo(nullptr), E_POINTER);
  // IUnknown is the non-delegating unknown, released through its own slot.
  void* unknown = nullptr;
  ASSERT_EQ(info->QueryInterface(IID_IUnknown, &unknown), S_OK);
  static_cast<scombase::INonDelegatingUnknown*>(unknown)->NonDelegatingRelease();
  EXPECT_EQ(src.release()->Release(), 1u);
  EXPECT_EQ(info.release()->Release(), 0u);  // the last reference destroys it
}

TEST(Stream, ATransitionThatRendersOnlyPlanarPicturesPlaysThroughItsPlanarSlot) {
  Ref<CProbeResource> resource = NewProbe(2000);
  resource->planarOnly = true;
  Ref<IMediaStream> stream;
  ASSERT_EQ(resource->CreateMediaStream(stream.out()), S_OK);
  Ref<IStreamInfo> info;
  stream->GetStreamInfo(info.out());
  // The default from picture is pure blue, the to picture pure green (BT.601 luma 41 and 145).
  MediaFrame* frame = stream->ReadFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_NEAR(frame->planeY[0], 41, 3);
  stream->Seek(2.0, 1);
  frame = stream->ReadFrame();
  EXPECT_NEAR(frame->planeY[64 * 36 - 1], 145, 3);
  EXPECT_EQ(resource->frames, 2);
  EXPECT_DOUBLE_EQ(resource->last.currentPos, 2.0);
}

// Frame k of a stream starts at exactly k x 400,000 time units, and a seek to any time inside a
// frame (its start time included) lands on that frame, over a long run of frames.
TEST(Stream, FrameTimesAndSeeksAgreeFrameByFrame) {
  constexpr int64_t kFrames = 20000;     // 800 s
  constexpr int64_t kDuration = 400000;  // one frame at 25 fps, in time units
  Fixture f(static_cast<int32_t>(kFrames * 40));
  ASSERT_EQ(f.info->GetVideoFormat()->frameCount, kFrames);
  int wrongStart = 0, wrongSeek = 0;
  for (int64_t k = 0; k <= kFrames; ++k) {
    MediaFrame* frame = f.stream->ReadFrame();
    ASSERT_NE(frame, nullptr) << k;
    if (frame->startTime != k * kDuration || frame->sampleTime != frame->startTime) ++wrongStart;
    EXPECT_EQ(frame->frameDuration, kDuration);
    const int64_t start = frame->startTime;
    // The start of the frame, a time just inside its end, and the last time unit of the frame before.
    const struct {
      int64_t time, frame;
    } kTimes[] = {{start, k}, {start + kDuration - 1, k}, {start - 1, k - 1}};
    for (const auto& t : kTimes) {
      if (t.frame < 0) continue;
      f.stream->Seek(static_cast<double>(t.time) / 1e7, 1);
      if (f.stream->GetPosition() != static_cast<double>(t.frame)) ++wrongSeek;
    }
    f.stream->Seek(static_cast<double>(start) / 1e7, 1);
    f.stream->NextFrame();
  }
  EXPECT_EQ(wrongStart, 0);
  EXPECT_EQ(wrongSeek, 0);
}

// The frame count is the length in seconds x 25, truncated: a length of whole frames counts each
// of them (29 frames are 1160 ms, never 28), and a length short of the next frame does not.
TEST(Stream, FrameCountsOfWholeFrameLengths) {
  int wrong = 0;
  for (int32_t frames = 0; frames <= 2000; ++frames) {
    for (int32_t extra : {0, 39}) {
      Fixture f(frames * 40 + extra);
      if (!f.info || f.info->GetVideoFormat()->frameCount != frames) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

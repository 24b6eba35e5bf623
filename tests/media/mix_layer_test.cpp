// Media mix layers: the stream calls a layer makes (through a fake platform), its fill and matte
// arithmetic, the layer file loader, and a layer over real decoded clips.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "BlendModes.h"
#include "MediaClips.h"
#include "MediaMixLayer.h"
#include "Ref.h"
#include "common/FakeMedia.h"
#include "common/LogCapture.h"

using namespace kivtest;

namespace {

// Tests register in the fake world either this exact path or its _16x9 and _4x3 siblings; that
// choice decides which file a layer can open.
const WString kClip = u"/media/clip.mp4";

// The layer comes back described but without a size. Callers use SetSize before they look at the
// stream or the frame picture, because sizing is what opens the media and makes the picture.
std::unique_ptr<CMediaMixLayer> Layer(const WString& path = kClip, int32_t blend = 0, bool fill = false,
                                      uint32_t color = 0) {
  auto layer = std::make_unique<CMediaMixLayer>();
  layer->Describe(path, false, blend, fill, color);
  return layer;
}

// Rows are counted as they lie in memory, and the pitch is in bytes. A pixel takes 4 bytes, so the
// image must be 32 bits deep, and x and memoryRow must lie inside it: x = 3 is 12 bytes into its
// row.
BYTE* Pixel(HIMAGE image, int x, int memoryRow) {
  return GetImageBits(image) + size_t(memoryRow) * GetImagePitch(image) + x * 4;
}

// The bytes are written in memory order: blue, green, red, alpha. The expected values in the tests
// below use the same order.
void FillImage(HIMAGE image, BYTE b, BYTE g, BYTE r, BYTE a) {
  for (int y = 0; y < GetImageHeight(image); ++y)
    for (int x = 0; x < GetImageWidth(image); ++x) {
      BYTE* p = Pixel(image, x, y);
      p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    }
}

// Owns a 32-bit image for one scope, so it is destroyed even when a failing ASSERT leaves the test
// early.
struct ImageHolder {
  HIMAGE image;
  ImageHolder(int w, int h) : image(CreateImage()) { AllocImage(image, w, h, 32); }
  ~ImageHolder() { DestroyImage(image); }
};

}  // namespace

TEST(MatteCurve, HoldsTheCurveOfEachChannel) {
  const uint8_t* curve = MatteCurveTable();
  // The table is rows of 256 bytes, one per colour channel in memory order, so an entry is found
  // at channel * 256 + value. Green is row 1.
  for (int j = 0; j < 256; ++j) EXPECT_EQ(curve[256 + j], j) << "row 1 is the identity";
  EXPECT_EQ(curve[128], 140);
  // 233 and 234 pin the place where the curve reaches its top: from 254 to 255 in one step, with
  // 255 still mapping to 255.
  EXPECT_EQ(curve[233], 254);
  EXPECT_EQ(curve[234], 255);
  EXPECT_EQ(curve[255], 255);
  EXPECT_EQ(std::memcmp(curve, curve + 512, 256), 0) << "rows 0 and 2 agree";
}

TEST(OpenScaledMediaStream, OpensTheAspectVariantFirst) {
  // 1280 / 720 and 1920 / 1080 are both 1.78 and take the 16x9 name; 640 / 480 is 1.33 and 720 /
  // 576 is 1.25, and both take the 4x3 name.
  const struct {
    int width, height;
    const char16_t* first;
  } kCases[] = {{1280, 720, u"/media/clip_16x9.mp4"}, {640, 480, u"/media/clip_4x3.mp4"},
                {1920, 1080, u"/media/clip_16x9.mp4"}, {720, 576, u"/media/clip_4x3.mp4"}};
  for (const auto& c : kCases) {
    FakeMediaScope fake;
    // Only the expected variant exists here, so a single recorded open shows that it was tried
    // first. Any other order would leave a failed attempt in the list as well.
    fake.world().files = {{c.first, 2.0}};
    Ref<IMediaStream> stream;
    int32_t frames = -1;
    ASSERT_TRUE(OpenScaledMediaStream(kClip, c.width, c.height, 25.0, stream.out(), &frames));
    ASSERT_EQ(fake.world().opened.size(), 1u);
    EXPECT_EQ(fake.world().opened[0], c.first);
    // The count is duration times output rate: 2.0 s * 25 = 50.
    EXPECT_EQ(frames, 50);
    ASSERT_EQ(fake.world().sizes.size(), 1u);
    EXPECT_EQ(fake.world().sizes[0], std::make_pair(c.width, c.height));
    EXPECT_EQ(fake.world().rates.back(), 25.0);
  }
}

TEST(OpenScaledMediaStream, FallsBackToThePlainPathAndKeepsTheConverterOnRequest) {
  FakeMediaScope fake;
  fake.world().files = {{kClip, 1.5}};
  Ref<IMediaStream> stream;
  Ref<IFrameRateConverter> converter;
  int32_t frames = 0;
  ASSERT_TRUE(OpenScaledMediaStream(kClip, 640, 360, 30.0, stream.out(), &frames, converter.out()));
  // A 640 x 360 target is 16:9, so that variant is tried, is not found, and the plain path
  // follows. The frame count then comes from the plain clip: 1.5 s * 30 = 45.
  EXPECT_EQ(fake.world().opened, (std::vector<WString>{u"/media/clip_16x9.mp4", kClip}));
  EXPECT_EQ(frames, 45);
  ASSERT_TRUE(converter);
  converter->SetOutputFrameRate(50.0);
  EXPECT_EQ(fake.world().rates.back(), 50.0) << "the kept converter reaches the stream";

  // A path without an extension has no variants: only the plain path is tried.
  fake.world().opened.clear();
  // The only dot is in the folder name. Taking it for the start of an extension would give
  // variants such as "/media_16x9.d/clip", and the list of opened paths would show them.
  EXPECT_FALSE(OpenScaledMediaStream(u"/media.d/clip", 640, 360, 25.0, stream.out(), &frames));
  EXPECT_EQ(fake.world().opened, (std::vector<WString>{u"/media.d/clip"}));
}

TEST(OpenScaledMediaStream, WritesNothingWithoutAStream) {
  // One stage fails per round: 0 has no factory, 1 has no file, 2 has a file that can be opened
  // but no scaler for it.
  for (int failure = 0; failure < 3; ++failure) {
    FakeMediaScope fake;
    fake.world().files = {{kClip, 2.0}};
    if (failure == 0) fake.world().noFactory = true;
    if (failure == 1) fake.world().files.clear();
    if (failure == 2) fake.world().noScaler = true;
    Ref<IMediaStream> stream;
    // 7 is a marker that no clip here would produce, so finding it afterwards shows that the
    // output was left alone.
    int32_t frames = 7;
    EXPECT_FALSE(OpenScaledMediaStream(kClip, 64, 36, 25.0, stream.out(), &frames)) << failure;
    EXPECT_EQ(stream.get(), nullptr);
    EXPECT_EQ(frames, 7);
  }
}

TEST(MediaMixLayer, StepsForwardsAndSeeksOnlyBackwards) {
  FakeMediaScope fake;
  FakeMediaWorld& w = fake.world();
  w.files = {{u"/media/clip_16x9.mp4", 2.0}};
  auto layer = Layer();
  layer->SetSize(64, 36);
  ASSERT_NE(layer->Stream(), nullptr);
  // No rate has been set, so this also pins the default: 50 frames from 2 s means 25 frames per
  // second.
  EXPECT_EQ(layer->FrameCount(), 50);
  EXPECT_EQ(layer->CurrentFrame(), 0);

  layer->SeekFrame(0);  // the stream stands at 0 already: nothing is decoded
  EXPECT_TRUE(w.reads.empty());

  // Going forwards takes ten single steps but only one read: the frames passed on the way are not
  // fetched into the picture.
  layer->SeekFrame(10);
  EXPECT_EQ(w.nextFrames, 10);
  EXPECT_TRUE(w.seeks.empty());
  EXPECT_EQ(w.reads.size(), 1u);

  w.ClearCalls();
  // Frame 5 lies behind frame 10, and stepping cannot go back. The seek takes seconds, so the
  // frame is divided by the layer's rate: 5 / 25 = 0.2.
  layer->SeekFrame(5);
  EXPECT_EQ(w.seeks, std::vector<double>{5 / 25.0});
  EXPECT_EQ(w.nextFrames, 0);
  EXPECT_EQ(layer->CurrentFrame(), 5);

  w.ClearCalls();
  layer->SeekFrame(10);
  EXPECT_EQ(w.nextFrames, 5);
  EXPECT_TRUE(w.seeks.empty());
  EXPECT_EQ(w.reads, std::vector<int64_t>{10});

  // A layer of 50 frames loops: frame 120 is frame 20; asking again decodes nothing.
  w.ClearCalls();
  // 120 % 50 = 20, which is ahead of frame 10, so the layer gets there without a seek.
  layer->SeekFrame(120);
  EXPECT_EQ(layer->CurrentFrame(), 20);
  EXPECT_EQ(w.reads, std::vector<int64_t>{20});
  // 70 % 50 is 20 again, the frame already shown, so the count of reads stays at one.
  layer->SeekFrame(70);
  EXPECT_EQ(w.reads.size(), 1u);
  layer->SeekFrame(51);  // frame 1: behind, so one seek
  EXPECT_EQ(w.seeks, std::vector<double>{1 / 25.0});
}

TEST(MediaMixLayer, SizeAndRateChangesReachTheMedia) {
  FakeMediaScope fake;
  FakeMediaWorld& w = fake.world();
  w.files = {{u"/media/clip_16x9.mp4", 2.0}, {u"/media/clip_4x3.mp4", 4.0}};
  MixLayerList layers;
  layers.push_back(Layer());
  layers.push_back(Layer(u"/media/missing.mp4"));
  // The rate is set before the size because the frame count is worked out when the media is
  // opened, which happens on sizing: 2.0 s * 50 = 100.
  SetLayersFrameRate(layers, 50.0);
  SetLayersSize(layers, 1280, 720);
  EXPECT_EQ(layers[0]->FrameCount(), 100);
  EXPECT_EQ(layers[1]->Stream(), nullptr);
  EXPECT_EQ(layers[1]->FrameCount(), 0);
  ASSERT_NE(layers[1]->FramePicture(), nullptr) << "a layer without media still has its picture";
  EXPECT_EQ(GetImageWidth(layers[0]->FramePicture()), 1280);

  // Lists the opens of the real clip so far. The paths tried for the missing layer do not contain
  // "clip" and drop out.
  auto clipOpens = [&] {
    std::vector<WString> opens;
    for (const WString& p : w.opened)
      if (p.find(u"clip") != WString::npos) opens.push_back(p);
    return opens;
  };
  SetLayersSize(layers, 1280, 720);  // same size: the open stream stays; the missing one is tried again
  EXPECT_EQ(clipOpens(), std::vector<WString>{u"/media/clip_16x9.mp4"});
  // The first sizing opened the 16x9 clip and tried two names for the missing file, its variant
  // and its plain path. The second tried those two again: 1 + 2 + 2 = 5.
  EXPECT_EQ(w.opened.size(), 5u);
  // A new aspect ratio picks the other variant, whose length differs, so the count is worked out
  // afresh: 4.0 s * 50 = 200.
  SetLayersSize(layers, 640, 480);
  EXPECT_EQ(clipOpens().back(), u"/media/clip_4x3.mp4");
  EXPECT_EQ(layers[0]->FrameCount(), 200);
  EXPECT_EQ(GetImageHeight(layers[0]->FramePicture()), 480);

  w.rates.clear();
  SetLayersFrameRate(layers, 30.0);
  EXPECT_EQ(w.rates, std::vector<double>{30.0}) << "only the open stream has a converter";
  EXPECT_EQ(layers[1]->FrameRate(), 30.0);
  // At 30 frames per second the 4 s clip would have 120 frames. Code that needs the new count has
  // to have the media opened again.
  EXPECT_EQ(layers[0]->FrameCount(), 200) << "the frame count stays until the media is opened again";

  ReleaseLayersMedia(layers);
  EXPECT_EQ(layers[0]->Stream(), nullptr);
  EXPECT_EQ(layers[0]->FramePicture(), nullptr);
  EXPECT_EQ(w.liveStreams, 0);
  // The size is the same as before the release, yet the media opens again: an equal size is
  // skipped only while a stream is open.
  SetLayersSize(layers, 640, 480);
  EXPECT_NE(layers[0]->Stream(), nullptr);
  DeleteLayers(layers);
  EXPECT_TRUE(layers.empty());
  EXPECT_EQ(w.liveStreams, 0);
}

TEST(MediaMixLayer, FillColourTurnsTheGreenChannelIntoCoverage) {
  // Luma 235 is video white and gives full coverage; 16 is video black and gives none. The
  // expected bytes are blue, green, red, alpha, so 0x804020 reads 0x20, 0x40, 0x80. At zero
  // coverage the colour bytes are 0 too, not just the alpha.
  const struct {
    uint32_t color;
    uint8_t luma;
    BYTE expected[4];
  } kCases[] = {{0xFF0000, 235, {0, 0, 255, 255}},     {0xFF0000, 16, {0, 0, 0, 0}},
                {0x804020, 235, {0x20, 0x40, 0x80, 255}}, {0xFFFFFFFF, 235, {255, 255, 255, 255}},
                {0x00FF00, 16, {0, 0, 0, 0}}};
  for (const auto& c : kCases) {
    FakeMediaScope fake;
    fake.world().files = {{u"/media/clip_16x9.mp4", 2.0}};
    fake.world().luma = c.luma;
    auto layer = Layer(kClip, 0, true, c.color);
    // 17 is one more than a multiple of 16, so a fill that works in blocks of pixels must also get
    // the last column right.
    layer->SetSize(17, 5);
    layer->SeekFrame(3);
    HIMAGE picture = layer->FramePicture();
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 17; ++x) {
        const BYTE* p = Pixel(picture, x, y);
        ASSERT_EQ(std::vector<BYTE>(p, p + 4), std::vector<BYTE>(c.expected, c.expected + 4))
            << std::hex << c.color << " luma " << std::dec << int(c.luma) << " at " << x << "," << y;
      }
  }
}

TEST(MediaMixLayer, AlphaMatteWritesTheCurvedChannelIntoAlphaOnly) {
  FakeMediaScope fake;  // no media: the frame picture keeps what the test writes into it
  auto layer = Layer();
  layer->SetSize(4, 3);
  HIMAGE picture = layer->FramePicture();
  ASSERT_NE(picture, nullptr);
  // The expected alphas fit value * curve[value] / 255, rounded down. Green 128 stays 128 on the
  // curve: 128 * 128 / 255 = 64. Blue or red 128 becomes 140: 128 * 140 / 255 = 70. Blue 234
  // becomes 255, which leaves 234.
  const struct {
    int channel;
    BYTE value;
    BYTE alpha;
  } kCases[] = {{1, 128, 64}, {0, 128, 70}, {2, 128, 70}, {0, 255, 255}, {2, 255, 255},
                {1, 255, 255}, {0, 0, 0},    {1, 1, 0},    {0, 234, 234}};
  ImageHolder target(4, 3);
  for (const auto& c : kCases) {
    // The channels not under test hold 9, so reading the wrong one gives a different alpha from
    // the expected one in nearly every case.
    FillImage(picture, 9, 9, 9, 9);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) Pixel(picture, x, y)[c.channel] = c.value;
    FillImage(target.image, 1, 2, 3, 77);
    layer->ApplyAlphaMatte(target.image, 0, c.channel);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        const BYTE* p = Pixel(target.image, x, y);
        EXPECT_EQ(p[3], c.alpha) << "channel " << c.channel << " value " << int(c.value);
        // Packs the three colour bytes into one number, so a single check covers them all.
        EXPECT_EQ(p[0] + p[1] * 256 + p[2] * 65536, 1 + 2 * 256 + 3 * 65536) << "colour untouched";
      }
  }
  // Another size, or a channel that is not a colour channel, changes nothing.
  ImageHolder other(5, 3);
  FillImage(other.image, 1, 2, 3, 77);
  // The picture's green is still 9 from the last case. Applied here it would give 9 * 9 / 255 = 0,
  // so an alpha of 77 afterwards shows that nothing was written.
  layer->ApplyAlphaMatte(other.image, 0, 1);
  layer->ApplyAlphaMatte(target.image, 0, 3);
  layer->ApplyAlphaMatte(target.image, 0, -1);
  FillImage(target.image, 1, 2, 3, 77);
  layer->ApplyAlphaMatte(target.image, 0, 3);
  EXPECT_EQ(Pixel(other.image, 4, 2)[3], 77);
  EXPECT_EQ(Pixel(target.image, 3, 2)[3], 77);
}

TEST(MediaMixLayer, ComposesByOverlayOrByBlendMode) {
  FakeMediaScope fake;
  ImageHolder target(6, 4);
  {
    auto layer = Layer(kClip, 0);
    layer->SetSize(6, 4);
    // No media is registered, so the picture keeps the white written here and ComposeFrame has
    // known input.
    FillImage(layer->FramePicture(), 255, 255, 255, 255);
    FillImage(target.image, 0, 0, 0, 255);
    EXPECT_EQ(layer->ComposeFrame(target.image, 0), S_OK);
    EXPECT_EQ(Pixel(target.image, 5, 3)[0], 255) << "plain alpha composition";
  }
  {
    auto layer = Layer(kClip, 2);  // multiply: (a * b) >> 8
    layer->SetSize(6, 4);
    FillImage(layer->FramePicture(), 255, 255, 255, 255);
    FillImage(target.image, 128, 128, 128, 200);
    EXPECT_EQ(layer->ComposeFrame(target.image, 0), S_OK);
    // (255 * 128) >> 8 = 127. The shift divides by 256, not 255, so multiplying by white darkens
    // slightly.
    EXPECT_EQ(Pixel(target.image, 0, 0)[1], 127);
    EXPECT_EQ(Pixel(target.image, 0, 0)[3], 200) << "the base's alpha stays";
  }
  // A blend number out of range is stored without complaint, by Describe here and by the file
  // loader below (-3), and is refused only when a frame is composed.
  for (int bad : {21, -1}) {
    auto layer = Layer(kClip, bad);
    layer->SetSize(6, 4);
    FillImage(target.image, 10, 20, 30, 40);
    EXPECT_EQ(layer->ComposeFrame(target.image, 0), E_INVALIDARG);
    EXPECT_EQ(Pixel(target.image, 2, 2)[1], 20) << "nothing composed";
  }
  // A blend onto a target of another size would walk past it: refused.
  auto layer = Layer(kClip, 2);
  layer->SetSize(6, 4);
  ImageHolder small(3, 2);
  EXPECT_EQ(layer->ComposeFrame(small.image, 0), E_INVALIDARG);
}

TEST(MediaMixLayer, TakesNoFrameOfAnotherSize) {
  FakeMediaScope fake;
  fake.world().files = {{u"/media/clip_16x9.mp4", 2.0}};
  auto layer = Layer(kClip, 0, true, 0xFF0000);
  layer->SetSize(8, 8);
  // The stream's frames come at 8 x 8; the picture is resized behind the layer's back.
  AllocImage(layer->FramePicture(), 16, 16, 32);
  FillImage(layer->FramePicture(), 1, 1, 1, 1);
  layer->SeekFrame(2);
  // With this fill, a frame that was accepted would write blue as 0, so the 1 can only be the
  // value put there before the seek.
  EXPECT_EQ(Pixel(layer->FramePicture(), 15, 15)[0], 1) << "an 8 x 8 frame is not read into 16 x 16";
}

// ---------------------------------------------------------------------------------------------
// The layer file loader.

class LayerFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = ClipFolder() + "/layers_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(m_folder + "/sub");
    // The names set up the cases: v has both variants but no plain file, w has only one variant,
    // and c lies in a subfolder. The contents are a dummy byte, which is enough because the loader
    // checks that files exist without opening them as media.
    for (const char* name : {"a.mp4", "b.mp4", "sub/c.mp4", "v_16x9.mp4", "v_4x3.mp4", "w_16x9.mp4"})
      std::ofstream(m_folder + "/" + name) << "x";
  }
  WString Write(const std::string& xml, const std::string& name = "layers.ml") {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // caller loads it.
    std::ofstream(m_folder + "/" + name) << xml;
    return Wide(m_folder + "/" + name);
  }
  WString Media(const std::string& name) { return Wide(m_folder + "/" + name); }
  std::string m_folder;
};

TEST_F(LayerFile, ReadsEveryAttribute) {
  // Numbers are read from the front until the first character that does not fit: "9x" is 9, "x9"
  // is 0 and " 12" is 12. An AlphaLayer of "abc" therefore counts as 0, which is false.
  WString path = Write(R"(<Layers>
      <Layer File="a.mp4" BlendType="9x" FillColor="#FF0000"/>
      <Layer File="b.mp4" BlendType="x9" AlphaLayer="1"/>
      <Layer File="sub/c.mp4" BlendType=" 12" AlphaLayer="0" FillColor="red"/>
      <Layer File="a.mp4" BlendType="-3" AlphaLayer="abc" FillColor=""/>
      <Layer File="a.mp4" FillColor="#0x10"/>
      <Layer File="a.mp4" FillColor="#"/>
      <Layer File="a.mp4" FillColor="#1FF0000aa"/>
    </Layers>)");
  MixLayerList layers = InitMixLayerVectorFromXmlFile(path);
  ASSERT_EQ(layers.size(), 7u);
  // An empty FillColor means no fill. Text without "#", or "#" with no digits, still turns the
  // fill on, with 0xFFFFFFFF. The digits are hex with an optional 0x, and only the low 32 bits
  // stay: 1FF0000aa becomes 0xFF0000AA.
  const struct {
    const char* file;
    int blend;
    bool alpha, fill;
    uint32_t color;
  } kExpected[] = {{"a.mp4", 9, false, true, 0xFF0000},    {"b.mp4", 0, true, false, 0},
                   {"sub/c.mp4", 12, false, true, 0xFFFFFFFF}, {"a.mp4", -3, false, false, 0},
                   {"a.mp4", 0, false, true, 0x10},        {"a.mp4", 0, false, true, 0xFFFFFFFF},
                   {"a.mp4", 0, false, true, 0xFF0000AA}};
  for (size_t i = 0; i < layers.size(); ++i) {
    const auto& e = kExpected[i];
    EXPECT_EQ(layers[i]->FilePath(), Media(e.file)) << i;
    EXPECT_EQ(layers[i]->BlendType(), e.blend) << i;
    EXPECT_EQ(layers[i]->IsAlphaLayer(), e.alpha) << i;
    EXPECT_EQ(layers[i]->FillEnabled(), e.fill) << i;
    if (e.fill) {
      EXPECT_EQ(layers[i]->FillColor(), e.color) << i;
    }
    EXPECT_EQ(layers[i]->Stream(), nullptr) << "nothing is opened yet";
    EXPECT_EQ(layers[i]->FramePicture(), nullptr);
    // -1 means that no frame is current. It turns to 0 once sizing has opened a stream.
    EXPECT_EQ(layers[i]->CurrentFrame(), -1);
  }
}

TEST_F(LayerFile, KeepsOnlyMediaThatExists) {
  // BlendType numbers the elements so that the checks can tell which survived. w.mp4 is dropped
  // because one variant alone is not enough, and Other is ignored even though its file exists.
  WString path = Write(R"(<Layers>
      <Layer File="missing.mp4" BlendType="1"/>
      <Layer File="v.mp4" BlendType="2"/>
      <Layer File="w.mp4" BlendType="3"/>
      <Layer BlendType="4"/>
      <Layer File="b.mp4" BlendType="5"/>
      <Other File="a.mp4"/>
    </Layers>)");
  MixLayerList layers = InitMixLayerVectorFromXmlFile(path);
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0]->FilePath(), Media("v.mp4")) << "both variants exist: kept as named";
  EXPECT_EQ(layers[1]->FilePath(), Wide(m_folder + "/")) << "no File: the folder itself";
  EXPECT_EQ(layers[1]->BlendType(), 4);
  EXPECT_EQ(layers[2]->FilePath(), Media("b.mp4")) << "skipped elements still count";
}

TEST_F(LayerFile, RefusesNamesOutsideItsFolder) {
  // This file really exists, so the names that lead to it are turned away for where they point and
  // not for being absent.
  std::ofstream(ClipFolder() + "/outside.mp4") << "x";
  // The raw string keeps the backslashes as written. Names are refused by their form:
  // "sub\..\a.mp4" would end up inside the folder again and is still turned down.
  WString path = Write(R"(<Layers>
      <Layer File="../outside.mp4"/>
      <Layer File="/etc/passwd"/>
      <Layer File="sub/../../outside.mp4"/>
      <Layer File="sub\..\a.mp4"/>
      <Layer File="C:\outside.mp4"/>
      <Layer File="\outside.mp4"/>
      <Layer File="sub/c.mp4"/>
    </Layers>)");
  LogCapture log;
  MixLayerList layers = InitMixLayerVectorFromXmlFile(path);
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0]->FilePath(), Media("sub/c.mp4"));
  // One line for each of the six refused names. The last layer is loaded without a message.
  EXPECT_EQ(log.count("refused"), 6u);
  EXPECT_EQ(log.count("MediaMixLayer"), 6u);
}

// Only the first kMaxLayersPerFile "Layer" elements are read, skipped ones included; a file with
// more is named in one log line, and a layer whose medium is missing in one line of its own.
TEST_F(LayerFile, ReadsAtMostTheCappedNumberOfLayers) {
  const size_t cap = kMaxLayersPerFile;
  const struct {
    size_t elements;
    bool firstMissing;
    size_t loaded;
    size_t logLines;
  } kCases[] = {{cap, false, cap, 0}, {cap + 1, false, cap, 1}, {1000, false, cap, 1}, {cap + 1, true, cap - 1, 1}};
  for (const auto& c : kCases) {
    std::string xml = "<Layers>";
    for (size_t i = 0; i < c.elements; ++i)
      xml += std::string("<Layer File=\"") + (i == 0 && c.firstMissing ? "missing.mp4" : "a.mp4") + "\"/>";
    WString path = Write(xml + "</Layers>", "many.ml");
    LogCapture log;
    EXPECT_EQ(InitMixLayerVectorFromXmlFile(path).size(), c.loaded) << c.elements;
    // A missing medium has a line of its own.
    EXPECT_EQ(log.lines().size(), c.logLines + (c.firstMissing ? 1 : 0)) << c.elements;
    EXPECT_EQ(log.count("missing.mp4]: missing; layer left out"), c.firstMissing ? 1u : 0u) << c.elements;
    EXPECT_EQ(log.count("[" + m_folder + "/many.ml] has more than " + std::to_string(cap) + " layers"), c.logLines);
  }
}

TEST_F(LayerFile, FailuresGiveAnEmptyList) {
  {
    LogCapture log;
    WString missing = Media("none.ml");
    EXPECT_TRUE(InitMixLayerVectorFromXmlFile(missing).empty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("MediaMixLayer"), std::string::npos);
    EXPECT_NE(log.lines()[0].find("InitMixLayerVectorFromXmlFile()"), std::string::npos);
    EXPECT_NE(log.lines()[0].find("[" + m_folder + "/none.ml] load failed!"), std::string::npos);
  }
  {
    LogCapture log;
    // The Layer and Layers tags are left open. Although the first element names a file that
    // exists, a document that does not parse yields no layers at all.
    EXPECT_TRUE(InitMixLayerVectorFromXmlFile(Write("<Layers><Layer File='a.mp4'>", "broken.ml")).empty());
    EXPECT_EQ(log.count("load failed!"), 1u);
  }
  {
    LogCapture log;
    EXPECT_TRUE(InitMixLayerVectorFromXmlFile(Write("<Other><Layer File='a.mp4'/></Other>", "other.ml")).empty());
    EXPECT_TRUE(InitMixLayerVectorFromXmlFile(Write("<Layers/>", "none.ml")).empty());
    EXPECT_TRUE(log.lines().empty()) << "a root that is not Layers is not logged";
  }
}

// ---------------------------------------------------------------------------------------------
// A layer over real decoded clips, through the real media platform.

namespace {

// The index a packed frame picture shows (the green channel of the column centres).
int PictureIndex(HIMAGE picture) {
  int w = GetImageWidth(picture), index = 0;
  for (int b = 0; b < 8; ++b)
    if (Pixel(picture, (2 * b + 1) * w / 16, GetImageHeight(picture) / 2)[1] > 128) index |= 1 << b;
  return index;
}

}  // namespace

TEST(MediaMixLayerOnRealMedia, PlaysLoopsAndPicksTheAspectVariant) {
  ClipRecipe wide;  // 30 fps, 60 frames: 2 s
  wide.frames = 60;
  std::string wideClip = MakeIndexedClip("h264_30", wide);
  ClipRecipe narrow;  // 50 fps, 100 frames: 2 s
  narrow.frames = 100;
  narrow.fps = 50;
  narrow.width = 240;
  std::string narrowClip = MakeIndexedClip("h264_50_narrow", narrow);
  ASSERT_FALSE(wideClip.empty());
  ASSERT_FALSE(narrowClip.empty());
  std::string folder = ClipFolder() + "/real_layers";
  std::filesystem::create_directories(folder);
  // The folder holds only the two variants, with no plain clip.mp4. The loader accepts the layer
  // because both exist, and the size set later picks between them.
  std::filesystem::copy_file(wideClip, folder + "/clip_16x9.mp4", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(narrowClip, folder + "/clip_4x3.mp4", std::filesystem::copy_options::overwrite_existing);
  std::ofstream(folder + "/clip.ml") << R"(<Layers><Layer File="clip.mp4"/></Layers>)";

  MixLayerList layers = InitMixLayerVectorFromXmlFile(Wide(folder + "/clip.ml"));
  ASSERT_EQ(layers.size(), 1u);
  SetLayersFrameRate(layers, 25.0);
  SetLayersSize(layers, 128, 72);
  CMediaMixLayer& layer = *layers[0];
  ASSERT_NE(layer.Stream(), nullptr);
  EXPECT_EQ(layer.FrameCount(), 50);
  // A layer frame at 25 shows clip frame asked * 30 / 25, rounded down, after wrapping at 50: 7
  // gives 8.4, so 8; 49 gives 58.8, so 58; 120 wraps to 20 and gives 24. The order mixes steps
  // forwards with jumps back, 49 to 50 and 53 to 2.
  const struct {
    int asked, shown;
  } kWide[] = {{1, 1}, {7, 8}, {8, 9}, {49, 58}, {50, 0}, {53, 3}, {2, 2}, {120, 24}};
  for (const auto& c : kWide) {
    layer.SeekFrame(c.asked);
    EXPECT_EQ(PictureIndex(layer.FramePicture()), c.shown) << "frame " << c.asked;
  }

  SetLayersSize(layers, 96, 72);  // 4:3: the 50 fps variant
  EXPECT_EQ(layer.FrameCount(), 50);
  layer.SeekFrame(7);
  // The narrow clip runs at 50, twice the layer's rate, so frame 7 shows 14. Frame 3 below lies
  // behind it and shows 6 after a seek back.
  EXPECT_EQ(PictureIndex(layer.FramePicture()), 14);
  layer.SeekFrame(3);
  EXPECT_EQ(PictureIndex(layer.FramePicture()), 6);
}

// An overlay whose Duration field is damaged: the layer's frame count stays within what the file
// can hold, so frames near its end are reached at once rather than after 2^31 steps.
TEST(MediaMixLayerOnRealMedia, DamagedDurationGivesAFrameCountTheFileCanHold) {
  std::string clip = MakeDamagedDurationClip();
  ASSERT_FALSE(clip.empty());
  const double bytes = static_cast<double>(std::filesystem::file_size(clip));
  auto layer = Layer(Wide(clip));
  // The clock starts before the size is set, so the time limit covers opening the file as well as
  // both seeks.
  const auto started = std::chrono::steady_clock::now();
  layer->SetSize(128, 72);
  ASSERT_NE(layer->Stream(), nullptr);
  EXPECT_GE(layer->FrameCount(), 50);
  // The upper bound allows one byte per coded frame: at 30 frames per second the file lasts at
  // most bytes / 30 seconds, which is turned into layer frames at 25.
  EXPECT_LE(layer->FrameCount(), bytes / 30.0 * 25.0);
  // The last frame comes first and 25 second, so both a long way forwards and a way back are
  // timed. Frame 25 shows 25 * 30 / 25 = 30. The far end shows 59, one more than the 58 that layer
  // frame 49 would give, so the count reaches past 50.
  for (int asked : {layer->FrameCount() - 1, 25}) {
    layer->SeekFrame(asked);
    EXPECT_EQ(PictureIndex(layer->FramePicture()), asked == 25 ? 30 : 59) << "frame " << asked;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took.count(), 1.5);
}

// Media mix layers: video clips stacked over a merge transition's pictures. Each layer owns one
// opened, scaled and rate-converted media stream and decodes the frame asked for into a packed
// 32-bit picture; it either composes that picture onto a target with its blend mode or serves as
// an alpha matte. The layers of a transition come from a layer file (root "Layers", one "Layer"
// element per layer).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Text.h"
#include "kiv/media.h"

// MatteCurveTable()[r * 256 + j], r = 0, 1, 2 (one row per colour channel): j x 1.094 (rows 0 and 2)
// or j (row 1) truncated, 255 from where the product reaches 255 (j = 234 in rows 0 and 2).
const uint8_t* MatteCurveTable();

// The aspect variant of a media path: the file name split at its last '.' with `tag` ("_16x9" or
// "_4x3") between stem and extension. Empty when the file name (the part after the last '/' or
// '\') has no '.': such a path has no variants.
WString MediaVariantPath(WStringView path, WStringView tag);
// The variant tag for a picture size: "_4x3" when height / width (single precision) is above
// 0.5625, "_16x9" otherwise.
WStringView AspectTag(int32_t width, int32_t height);
// Whether both the "_16x9" and the "_4x3" variants of the path exist.
bool AspectVariantsExist(WStringView path);

// Opening a scaled media stream: opens the path's aspect variant for width x height (else the
// path itself) through the media stream factory, scales it to exactly width x height and converts
// it to `frameRate`. On success (true) *stream holds the resulting stream (one reference) and
// *frameCount its length in seconds times the rate, truncated (FrameIndexOf); when rateConverter
// is not null it receives the frame-rate converter (one reference) through which the rate can
// change later.
// On failure (no factory, no file, a component that cannot be made) nothing is written.
bool OpenScaledMediaStream(WStringView path, int32_t width, int32_t height, double frameRate, IMediaStream** stream,
                           int32_t* frameCount, IFrameRateConverter** rateConverter = nullptr);

// Why OpenScaledMediaStream cannot open the path for width x height, for a log line: "no media
// platform", what FileProblem finds at the path (or at its aspect variant, when that exists),
// else "cannot be decoded".
WString MediaOpenProblem(WStringView path, int32_t width, int32_t height);

// Moves a stream that stands at frame *current to frame target: one Seek(target / rate, 1) when
// the target lies behind, NextFrame steps otherwise (playing forwards never seeks). *current is
// the target afterwards.
void StepMediaStream(IMediaStream* stream, int32_t* current, int32_t target, double rate);

class CMediaMixLayer {
 public:
  CMediaMixLayer();
  virtual ~CMediaMixLayer();
  CMediaMixLayer(const CMediaMixLayer&) = delete;
  CMediaMixLayer& operator=(const CMediaMixLayer&) = delete;

  // The description the layer file gives: media path, matte role, blend mode and fill colour.
  void Describe(WStringView filePath, bool isAlphaLayer, int32_t blendType, bool fillEnabled, uint32_t fillColor);

  // Stores a new size (dropping the frame picture and the stream when it differs), then makes the
  // frame picture and opens the media where missing.
  void SetSize(int32_t width, int32_t height);
  // Stores the rate and passes it to the open stream's frame-rate converter, when it has one.
  void SetFrameRate(double rate);
  // Opens m_filePath scaled to the layer's size at its rate; the stream stands at frame 0. Media
  // that cannot be opened is logged with the reason once in the layer's life.
  void OpenMedia();
  // Makes the frame picture hold frame `index` (modulo the frame count: short layers loop).
  // Steps forwards, seeks only backwards. Nothing happens without media.
  void SeekFrame(int32_t index);
  // Draws frame `index` over target: plain alpha composition for blend type 0, else the blend
  // mode, in place. S_OK, or the failure of the composition (E_INVALIDARG for a bad mode).
  HRESULT ComposeFrame(HIMAGE target, int32_t index);
  // Writes target's alpha from colour channel `channel` (0, 1, 2) of frame `index` through the
  // matte curve. A target of another size, or another channel, is left untouched.
  void ApplyAlphaMatte(HIMAGE target, int32_t index, int32_t channel);
  // Releases the stream and the frame picture.
  void ReleaseMedia();

  const WString& FilePath() const { return m_filePath; }
  bool IsAlphaLayer() const { return m_isAlphaLayer; }
  int32_t BlendType() const { return m_blendType; }
  bool FillEnabled() const { return m_fillEnabled != 0; }
  uint32_t FillColor() const { return m_fillColor; }
  int32_t FrameCount() const { return m_frameCount; }
  int32_t CurrentFrame() const { return m_currentFrame; }
  double FrameRate() const { return m_frameRate; }
  HIMAGE FramePicture() const { return m_framePicture; }
  IMediaStream* Stream() const { return m_stream; }

 private:
  void FillMatte();

  int32_t m_width = 0;
  int32_t m_height = 0;
  double m_frameRate = 25.0;
  WString m_filePath;
  IMediaStream* m_stream = nullptr;
  HIMAGE m_framePicture = nullptr;
  int32_t m_currentFrame = -1;
  int32_t m_frameCount = 0;
  int32_t m_fillEnabled = 0;
  uint32_t m_fillColor = 0;
  bool m_isAlphaLayer = false;
  int32_t m_blendType = 0;
  bool m_openFaultLogged = false;
};

// An ordered list of owned layers.
using MixLayerList = std::vector<std::unique_ptr<CMediaMixLayer>>;

void SetLayersFrameRate(MixLayerList& layers, double rate);
// Opens each layer's media where needed.
void SetLayersSize(MixLayerList& layers, int32_t width, int32_t height);
void ReleaseLayersMedia(MixLayerList& layers);
// Destroys every layer and empties the list.
void DeleteLayers(MixLayerList& layers);

// The most "Layer" elements of one layer file that are read. Every open layer holds a decoder, a
// scaler, a converter and a frame picture (about 4 MB at 640 x 360, 15 MB at 1920 x 1080) and is
// decoded on every frame, so a file of 1,000 layers took 4 GB; packs use a handful (the sample
// pack's layered transition has 3).
inline constexpr size_t kMaxLayersPerFile = 16;

// Reads a layer file (full path) into a new list; nothing is opened yet. Empty on any failure: a
// file that cannot be loaded logs "[path] load failed!", one without a "Layers" root logs nothing.
// A "File" that is absolute or climbs out of the layer file's folder with ".." is refused with a
// log line and its layer left out; so is one that is missing (without both aspect variants).
// Only the first kMaxLayersPerFile "Layer" elements are read (skipped ones count): a file with
// more logs one line naming it and the rest are not loaded.
MixLayerList InitMixLayerVectorFromXmlFile(WStringView path);

// Merge transitions: an overlay video (the merge video) laid between the from and the to picture.
// The whole video is stretched over the transition; each frame picks the video frame at the
// transition's progress and combines it with the two pictures by the merge type:
//
//   0 "MergeVideoGray"        the frame is fetched and nothing is drawn: out keeps its content
//   1 "MergeVideoElement"     with a layer file (<video stem>.ml): the layers composed over the
//                             from picture; without one the key shader "MergeVideoKey.dat" of the
//                             application folder, or without a GPU the luma key (merge luma below
//                             25: from; above 230: to; otherwise the merge pixel)
//   2 "MergeVideoTransparent" luma matte: merge luma below 25 shows from, anything else to
//   3 "MergeVideoAlpha"       the merge frame with the video's alpha plane drawn over from (up to
//                             the split time) or to (after it)
//   4 "MergeVideoShader"      the fragment shader <video path>.frag on from, to and the merge frame
//
// Planar frames (DoTransitions) know types 1 (luma key) and 2 (luma matte) only; layers and
// shaders take no part there. For types 0, 3 and 4 the planar output is an exact copy of the to
// picture (the frame is still chosen, so a video without a frame there still fails).
//
// The video is opened on the first frame inside the transition (scaled to the pictures' size at
// the resource's frame rate), again after a size change, after ReleaseCache and after a frame at
// or past the end. Rendering forwards steps the video; rendering backwards seeks it.
//
// The class is written in four units: MergeTransResourceObj.cpp (catalogue data and the slots),
// MergeVideo.cpp (the video, the choice of its frame, the work pictures), MergeCompose.cpp (the
// table of merge types and the packed compositions) and MergePlanar.cpp (planar frames).
#pragma once

#include <memory>

#include "MergeShaderKey.h"

#include "KIVLock.h"
#include "MediaMixLayer.h"
#include "ResourceBase.h"
#include "kiv/gleffect.h"
#include "seams/components.h"

// Merge types, by the catalogue's "MergeType" names.
enum MergeType : int32_t {
  kMergeVideoGray = 0,         // the overlay video alone
  kMergeVideoElement = 1,      // luma key of the overlay (or its layers, or the key shader)
  kMergeVideoTransparent = 2,  // luma matte
  kMergeVideoAlpha = 3,        // the overlay's own alpha
  kMergeVideoShader = 4,       // a custom shader
};
// The type a "MergeType" value names; any other text (none included) is kMergeVideoElement.
int32_t MergeTypeFromText(WStringView text);

class CMergeTransResourceObj : public CTransResourceBase {
 public:
  CMergeTransResourceObj(int32_t mergeType, int32_t thumbWidth, int32_t thumbHeight, const WCHAR* transId);

  // Stores the catalogue data, reads the layer file beside the video (when one exists), creates
  // the thumbnail on thumbPath and settles availability. False (with the log line
  // "CreateThumbnail [path] failed") when the thumbnail's path cannot be set.
  bool Initialize(const WCHAR* videoPath, const WCHAR* thumbPath, const WCHAR* name);
  // Reads the key colours and thresholds of the "FromParam" and "ToParam" children of the entry
  // the document stands in, and its "SplitTime" (absent: 0.0). Colours keep their low 8 bits;
  // thresholds are truncated, then keep their low 8 bits; a value that is no finite number
  // leaves its field as it was.
  void ReadMergeParams(IXmlDocument* entry);

  // The shared slots: a null out pointer of GetName answers E_POINTER, of GetType E_INVALIDARG,
  // of GetThumbnail E_FAIL; without a thumbnail GetThumbnail answers S_OK with null. GetFilePath
  // answers the video, GetID the catalogue key.

  // A rate of 0.01 to 1000 frames per second (what the frame-rate converter takes) reaches the
  // open video and the layers (the frame count is not recomputed until the video opens again);
  // anything else, or a rate the open converter refuses: E_INVALIDARG, the previous rate stays.
  HRESULT SetFrameRate(double framesPerSecond) override;
  // check 0: the cached answer. Otherwise, until found once: the video exists, or both its
  // "_16x9" and "_4x3" variants do.
  int32_t IsAvailable(int32_t check) override;
  // Frame count x 1000 / frame rate, truncated (4000 ms before the video has been opened).
  HRESULT GetDuration(int32_t* milliseconds) override;
  // E_FAIL when from, to or the record is missing, when out, from and to are not pictures of one
  // size, or when the video cannot be opened (out unchanged; logged with the reason once until
  // ReleaseCache, a clone on its own). A totalLen below 0.04 (or not a
  // number) gives the to picture; a position at or past the end gives the to picture and closes
  // the video. No video frame at the position: the to picture, S_OK.
  HRESULT DoImageTransitions(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param) override;
  // As DoImageTransitions on planar pictures, but no video frame at the position gives E_FAIL.
  HRESULT DoTransitions(YUVImage* out, const YUVImage* from, const YUVImage* to, const TransParam* param) override;
  HRESULT ReleaseCache() override;  // work pictures and the video
  // A stream over a clone, so that playing never disturbs this object's video position.
  HRESULT CreateMediaStreamWithResource(const WCHAR* fromPath, const WCHAR* toPath, IMediaStream** out) override;
  // A new object on the same catalogue data and parameters; empty tag, 25 fps, nothing opened.
  HRESULT Clone(IVideoTransResource** out) override;

  // What the catalogue and the rendering settled (for the manager's tests and the tools).
  int32_t MergeType() const { return m_mergeType; }
  const uint8_t* FromKeyColor() const { return m_fromKeyColor; }  // blue, green, red
  const uint8_t* ToKeyColor() const { return m_toKeyColor; }
  double FromEraseThreshold() const { return m_fromEraseThreshold; }
  double FromBlendThreshold() const { return m_fromBlendThreshold; }
  double ToEraseThreshold() const { return m_toEraseThreshold; }
  double ToBlendThreshold() const { return m_toBlendThreshold; }
  double SplitTime() const { return m_splitTime; }
  size_t LayerCount() const { return m_layers.size(); }
  int32_t FrameCount() const { return m_frameCount; }
  int32_t CurrentFrame() const { return m_currentFrame; }
  bool VideoOpen() const { return static_cast<bool>(m_stream); }

 private:
  // One packed frame being composed: the caller's pictures, the video frame (already converted
  // into m_mergePicture) and where the transition stands.
  struct PackedFrame {
    HIMAGE out;
    HIMAGE from;
    HIMAGE to;
    const MediaFrame* frame;
    const TransParam& param;
    double progress;
  };
  using Compose = HRESULT (CMergeTransResourceObj::*)(const PackedFrame&);
  using KeyRow = void (*)(BYTE* out, const BYTE* merge, const BYTE* from, const BYTE* to, int32_t width);
  // What a merge type does: its catalogue name, its packed composition (null: nothing drawn) and
  // the key row of its planar frames (null: the planar frame is the to picture).
  struct Composition {
    const char16_t* name;
    Compose packed;
    KeyRow planarRow;
  };
  // The composition of a type; a type outside the table draws nothing, as type 0.
  static const Composition& CompositionOf(int32_t type);
  friend int32_t MergeTypeFromText(WStringView text);

  // Both slots' frames without the video: a totalLen below one frame at 25 fps (or not a number)
  // shows the to picture; a position at or past the end shows it and closes the video. True when
  // the frame was one of these (showTo has drawn it).
  template <class ShowTo>
  bool FrameWithoutVideo(const TransParam& param, ShowTo showTo) {
    if (!(param.totalLen >= 0.04)) {
      showTo();
      return true;
    }
    if (!(param.currentPos >= param.totalLen)) return false;  // an undefined position is not the end
    showTo();
    ReleaseWorkImages();
    ReleaseMergeVideo();
    return true;
  }

  // The video and the work pictures (MergeVideo.cpp).
  void OpenMergeVideo();
  void ReleaseMergeVideo();
  // The four work pictures of a planar frame, m_width x `rows`: all four from the sample
  // allocator, or else all of the resource's own; a picture that cannot be had stays null. The
  // corner picture is the resource's own, made once and kept until ReleaseCache (without it every
  // strip's merge rows are converted).
  void CreateWorkImages(int32_t rows);
  // Rows of the strips a planar frame is keyed in (even: a strip starts on a chroma row). Four
  // packed strips of 1920 pixels take 240 KiB, which stays in a core's own cache.
  static constexpr int32_t kPlanarStripRows = 8;
  // Keys the strip of the work pictures' height from luma row `top` of the planar pictures into out.
  void KeyStrip(KeyRow row, const YUVImage& out, const YUVImage& from, const YUVImage& to, const MediaFrame& frame,
                int32_t top);
  // The one picture (kFromSource or kToSource) a strip of `rows` merge rows from `top` on shows, told
  // from the ranges of its planes without converting it; 0 where the ranges cannot tell.
  unsigned SourceOfPlaneRanges(KeyRow row, const MediaFrame& frame, int32_t top, int32_t rows);
  // The merge picture of a packed frame, m_width x `rows`: from the sample allocator, else the
  // resource's own.
  void CreateMergeImage(int32_t rows);
  // Rows of the strips the alpha type converts and draws its merge frame in: an even count that
  // divides the height (every strip starts on a chroma row and all have one size), else the whole
  // frame in one.
  static int32_t AlphaStripRows(int32_t height);
  void ReleaseWorkImages();
  // Opens the video when it is closed or the size changed (dropping the shader effect, which is
  // made for one size); false when it stays closed.
  bool EnsureVideo(int32_t width, int32_t height);
  // Moves the video to the frame of the progress and reads it; a frame of another size than the
  // rendering size counts as none.
  const MediaFrame* ChooseFrame(double progress);

  // The packed compositions (MergeCompose.cpp).
  HRESULT ComposeElement(const PackedFrame& f);
  HRESULT ComposeLumaMatte(const PackedFrame& f);
  HRESULT ComposeAlpha(const PackedFrame& f);
  // E_FAIL where the shader has no effect (no GPU, or a file that does not build) or its render
  // fails: out then holds no frame of the transition.
  HRESULT ComposeCustomShader(const PackedFrame& f);
  void ComposeLayers(const PackedFrame& f);
  void RenderKeyShader(const PackedFrame& f);
  Ref<IShaderEffect> CreateEffect(const WString& path);
  Ref<IShaderEffect> CreateEffect(IGLEffectMgr& manager, const WString& path);
  // Whether the key shader at the path is the one we ship and the manager's GPU a software
  // rasteriser.
  static bool KeyOnTheCpu(IGLEffectMgr& manager, const WString& keyShaderPath);

  int32_t m_mergeType;
  WString m_thumbPath;
  kiv::OwnedImage m_fromPicture;
  kiv::OwnedImage m_toPicture;
  kiv::OwnedImage m_outPicture;
  kiv::OwnedImage m_mergePicture;
  // The eight corners of a strip's range of Y, U and V, converted as the merge frame is: 2 x 2
  // pixels each (SourceOfPlaneRanges); kept from frame to frame, until ReleaseCache.
  kiv::OwnedImage m_cornerPicture;
  Ref<IMediaStream> m_stream;  // m_filePath, scaled to m_width x m_height at m_frameRate
  Ref<IFrameRateConverter> m_rateConverter;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_frameCount = 0;
  int32_t m_currentFrame = 0;
  double m_frameRate = 25.0;
  bool m_available = false;
  Ref<IShaderEffect> m_shaderEffect;
  // The shipped key shader computed on the CPU, chosen instead of m_shaderEffect where the GPU
  // effect manager renders on a software rasteriser.
  std::unique_ptr<merge_keys::ShaderKey> m_cpuKey;
  bool m_effectDirty = true;
  uint8_t m_fromKeyColor[3] = {0, 0, 0};
  uint8_t m_toKeyColor[3] = {255, 255, 255};
  double m_fromEraseThreshold = 10.0;
  double m_fromBlendThreshold = 30.0;
  double m_toEraseThreshold = 10.0;
  double m_toBlendThreshold = 30.0;
  double m_splitTime = 0.5;
  MixLayerList m_layers;
  bool m_videoFaultLogged = false;  // the video's failure to open is logged (until ReleaseCache)
  bool m_effectFailed = false;      // the shader effect could not be made at m_width x m_height
  CKIVSection m_lock;
};

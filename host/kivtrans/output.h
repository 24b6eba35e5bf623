// Where rendered frames go: a video through FFmpeg (H.264, H.265, VP9, ProRes or FFV1 in MP4, MOV,
// Matroska or WebM), a Y4M (also to standard output), an animated GIF, a PNG sequence (a folder or
// a printf pattern) or one still picture. Nothing is written under the final name until the whole
// output is complete: files are written under a temporary name beside it and renamed at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "picture.h"

namespace kivtrans {

// A file written under a temporary name in its folder; Commit renames it into place, destruction
// without Commit removes it. Fail(2) when the folder does not exist or cannot be written.
class StagedFile {
 public:
  explicit StagedFile(std::string path);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  const std::string& TempPath() const { return m_temp; }
  const std::string& FinalPath() const { return m_final; }
  void Commit();
  // Puts every file of the set in place together (see CommitTogether).
  static void CommitAll(const std::vector<std::unique_ptr<StagedFile>>& files);

 private:
  std::string m_final, m_temp;
  bool m_committed = false;
};

// A folder filled under a temporary name beside it: Commit renames it into place, or, when the
// folder exists already, moves its entries into it together (see CommitTogether): an entry of the
// same name there is replaced, a folder entry whole.
class StagedFolder {
 public:
  explicit StagedFolder(std::string path);
  ~StagedFolder();
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;
  std::string Path(const std::string& name) const;  // where to write `name` now
  std::string FinalPath(const std::string& name) const;
  void Commit();

 private:
  std::string m_final, m_temp;
  bool m_committed = false;
};

// True when `path` holds something of the other kind than what is to go there: a folder where a
// file goes (`folder` false), or anything but a folder where a folder goes.
bool HoldsOtherKind(const std::string& path, bool folder);
// The message that refuses such a path.
std::string OtherKindInTheWay(const std::string& path, bool folder);

// Moves each staged file or folder (first) to its final path (second) as one set: whatever of
// the same kind is there is replaced, and when a move fails the moves made are undone and what
// they replaced is put back, so that either the whole set appears or none of it. Fail(1) before
// anything moves when a final path holds something of the other kind, or when a move fails.
void CommitTogether(const std::vector<std::pair<std::string, std::string>>& moves);

// Mp4, Mov, Mkv and Webm are encoded through FFmpeg with one of the codecs below.
enum class OutputKind { Mp4, Y4m, Gif, PngFolder, PngPattern, Still, Mov, Mkv, Webm };

// The name that writes Y4M to standard output.
inline constexpr const char* kStandardOutput = "-";

// The kind an output name asks for ("-": Y4M to standard output); UsageFail for a name that is
// none of them.
OutputKind OutputKindOf(const std::string& path);

// The video codecs of the encoded kinds. Auto: the container's first (H.264; VP9 for WebM).
enum class Codec { Auto, H264, H265, Vp9, ProRes, Ffv1 };

// How an encoded output is made. Values that do not apply to the codec are refused by
// CheckEncoding, so -1 and "" stand for the codec's defaults.
struct Encoding {
  Codec codec = Codec::Auto;
  int crf = -1;         // H.264 and H.265: 0 to 51 (default 18 and 20); VP9: 0 to 63 (default 31)
  std::string quality;  // ProRes: proxy, lt, standard or hq (the default)
  std::string preset;   // H.264 and H.265: ultrafast ... placebo (default veryfast)
  int frames = 0;       // the frames the output will hold, when known (a GIF's palette is made of all)
};

// The codec --codec names (h264, h265 or hevc, vp9, prores, ffv1); UsageFail for any other.
Codec ParseCodec(const std::string& name);
const char* CodecName(Codec codec);
// The codec `kind` is written with: `asked` when the container holds it, its default for Auto.
// UsageFail for a codec the container cannot hold, for --codec on a kind that has no choice,
// and for a CRF, quality or preset the codec does not take or outside its range.
Codec CheckEncoding(OutputKind kind, const Encoding& encoding);
// Whether frames of `height` rows are written with the BT.709 matrix (and tagged so): 720 rows
// or more, as players assume for HD; BT.601 below. Always limited range.
bool UsesBt709(int height);

// Sound beside the frames of a video: 48 kHz stereo as interleaved floats, pulled in order as the
// frames are written.
class AudioFeed {
 public:
  static constexpr int kRate = 48000, kChannels = 2;
  virtual ~AudioFeed() = default;
  // The next `frames` sample frames (kChannels floats each); silence past the end.
  virtual void Read(float* out, int frames) = 0;
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void Write(Picture& frame) = 0;
  // Finishes the output and puts it in place.
  virtual void Commit() = 0;
};

// Fail(1) for a frame size the output's codec cannot hold: H.264 beyond level 6.2 (139,264
// macroblocks, 16,880 pixels a side), H.265 beyond level 6.2 (35,651,584 pixels, 16,888 a side),
// a GIF above 65535 pixels a side or whose frames would take more than 1 GiB to make its
// palette; other kinds take any size. `encoding` gives the codec and the frame count.
void CheckFrameSize(OutputKind kind, int width, int height, const Encoding& encoding = {});

// A sink for frames of width x height at `rate` per second. The output is checked (its folder,
// its kind, the size the format allows) before anything is rendered. With `audio`, a video of the
// encoded kinds gets a sound track as long as its frames: AAC (Opus in WebM); other kinds have none.
std::unique_ptr<FrameSink> OpenSink(const std::string& path, OutputKind kind, int width, int height, double rate,
                                    const Encoding& encoding = {}, AudioFeed* audio = nullptr);
// Whether an output of `kind` holds sound.
bool HoldsAudio(OutputKind kind);

// Saves one picture as PNG, BMP or JPEG (by extension) under a temporary name, then renames it.
void SaveStill(Picture& picture, const std::string& path);
// Saves a packed image as PNG to `path` directly (inside a staged folder).
void SavePng(HIMAGE image, const std::string& path);

}  // namespace kivtrans

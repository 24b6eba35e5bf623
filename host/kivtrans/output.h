// Where rendered frames go: an MP4 (H.264), a Y4M, an animated GIF, a PNG sequence (a folder or a
// printf pattern) or one still picture. Nothing is written under the final name until the whole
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

enum class OutputKind { Mp4, Y4m, Gif, PngFolder, PngPattern, Still };

// The kind an output name asks for; UsageFail for a name that is none of them.
OutputKind OutputKindOf(const std::string& path);

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void Write(Picture& frame) = 0;
  // Finishes the output and puts it in place.
  virtual void Commit() = 0;
};

// Fail(1) for a frame size the output's codec cannot hold: H.264 beyond level 6.2 (139,264
// macroblocks, 16,880 pixels a side), a GIF above 65535 pixels a side; other kinds take any size.
void CheckFrameSize(OutputKind kind, int width, int height);

// A sink for `frames` frames of width x height at `rate` per second. The output is checked (its
// folder, its kind, the size the format allows) before anything is rendered.
std::unique_ptr<FrameSink> OpenSink(const std::string& path, OutputKind kind, int width, int height, double rate);

// The GIF palette (256 ARGB entries): 6 x 7 x 6 levels of red, green and blue, the same in every
// frame so that nothing flickers; the rest opaque black.
void GifPalette(uint32_t* palette);
// The palette index of every pixel of a packed image, with 4 x 4 ordered dithering; rows top first,
// `pitch` bytes apart.
void QuantiseForGif(HIMAGE image, uint8_t* indexes, int pitch);

// Saves one picture as PNG, BMP or JPEG (by extension) under a temporary name, then renames it.
void SaveStill(Picture& picture, const std::string& path);
// Saves a packed image as PNG to `path` directly (inside a staged folder).
void SavePng(HIMAGE image, const std::string& path);

}  // namespace kivtrans

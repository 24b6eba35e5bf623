// Test clips made at test time: raw frames written here and encoded by Debian's ffmpeg.
//
// An "indexed" clip shows its own frame index: the picture is cut into eight columns, column b
// bright (luma 235) when bit b of the index is set and dark (16) otherwise, so the index survives
// lossy coding and scaling. Alpha clips carry alpha 255 in their left half and 0 in their right.
#pragma once

#include <cstdint>
#include <string>

#include "Text.h"
#include "kiv/media.h"

namespace kivtest {

// A folder of its own under the temporary folder, removed at process exit.
const std::string& ClipFolder();

struct ClipRecipe {
  int width = 320;
  int height = 180;
  int frames = 30;
  double fps = 30.0;
  bool alpha = false;
  std::string encoder = "-c:v libx264 -preset veryfast -crf 12 -g 12 -bf 2 -pix_fmt yuv420p";
  std::string extension = ".mp4";
};

// Encodes an indexed clip once per name and returns its path (empty when ffmpeg failed).
std::string MakeIndexedClip(const std::string& name, const ClipRecipe& recipe);

// An indexed H.264 clip in Matroska (60 frames at 30 fps, 320 x 180) whose Segment Duration claims
// 10^12 ms (about 31 years): the eight bytes a damaged file gets wrong. Empty when it cannot be made.
std::string MakeDamagedDurationClip();

// Runs ffmpeg with the arguments (quiet, overwriting); true on success.
bool RunFfmpeg(const std::string& arguments);

// The index a frame shows (reads the column centres of its middle row); -1 for a null frame.
int ReadIndex(const MediaFrame* frame);

// Mean of the alpha plane over the middle rows of the left and the right quarter.
void AlphaHalves(const MediaFrame* frame, double* left, double* right);

WString Wide(const std::string& text);

// Opens a file with the real factory (null on failure).
IMediaStream* OpenReal(const std::string& path, HRESULT* status = nullptr);

// Builds the scaler and the converter over a source like the layers do; releases everything
// but the returned stream. Null on failure.
IMediaStream* ScaleAndConvert(IMediaStream* source, int width, int height, double rate,
                              IFrameRateConverter** converter = nullptr);

}  // namespace kivtest

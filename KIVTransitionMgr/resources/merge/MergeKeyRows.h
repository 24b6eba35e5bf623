// The luma keys of merge frames, row by row over packed BGRA pictures: shared by the packed
// compositions and the planar path, which keys packed work pictures.
#pragma once

#include <cstring>

#include "kiv/platform.h"
#include "seams/components.h"

namespace merge_keys {

// Luma = (59 green + 30 red + 11 blue) / 100, truncated. The keys compare the undivided sum:
// luma < 25 is sum < 2500 and luma > 230 is sum >= 23100.
constexpr uint32_t kDarkSum = 2500;
constexpr uint32_t kBrightSum = 23100;

inline uint32_t Load(const BYTE* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store(BYTE* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint32_t LumaSum(uint32_t bgra) {
  return 11 * (bgra & 0xFF) + 59 * ((bgra >> 8) & 0xFF) + 30 * ((bgra >> 16) & 0xFF);
}

// Three-way luma key of one row: dark merge pixels show from, bright ones to, the rest the merge
// pixel itself. Whole pixels, alpha included.
inline void LumaKeyRow(BYTE* out, const BYTE* merge, const BYTE* from, const BYTE* to, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const size_t at = static_cast<size_t>(x) * 4;
    const uint32_t m = Load(merge + at);
    const uint32_t sum = LumaSum(m);
    Store(out + at, sum < kDarkSum ? Load(from + at) : sum >= kBrightSum ? Load(to + at) : m);
  }
}

// Luma matte of one row: dark merge pixels show from, all others to.
inline void LumaMatteRow(BYTE* out, const BYTE* merge, const BYTE* from, const BYTE* to, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const size_t at = static_cast<size_t>(x) * 4;
    Store(out + at, LumaSum(Load(merge + at)) < kDarkSum ? Load(from + at) : Load(to + at));
  }
}

// The alpha of one row of packed pixels from a row of alpha bytes; colours kept.
inline void AlphaIntoRow_C(BYTE* pixels, const BYTE* alpha, int32_t width) {
  for (int32_t x = 0; x < width; ++x) pixels[static_cast<size_t>(x) * 4 + 3] = alpha[x];
}
// The same sixteen pixels at a time where SSE2 is built (MergeKeyRows.cpp); identical bytes.
void AlphaIntoRow(BYTE* pixels, const BYTE* alpha, int32_t width);

using KeyRowFn = void (*)(BYTE* out, const BYTE* merge, const BYTE* from, const BYTE* to, int32_t width);

// Reference: the plain rows above. Fast: the widest vector rows the processor has (AVX2, else
// SSE2). Sse2: the 128-bit rows only. All give identical bytes.
enum class KeyPath { Reference, Fast, Sse2 };

// The vector form of LumaKeyRow or LumaMatteRow on a path (MergeKeyRows.cpp); any other row is
// answered as it is.
KeyRowFn VectorRow(KeyRowFn reference, KeyPath path = KeyPath::Fast);

// The pictures a key row can take its pixels from over a block of merge pixels.
enum KeySources : unsigned { kFromSource = 1, kToSource = 2, kMergeSource = 4 };
// Which of from, to and the merge picture LumaKeyRow (or LumaMatteRow, which never shows the merge
// pixel) takes pixels from over `height` rows of `width` merge pixels, rows `pitch` bytes apart:
// a set of KeySources. Any other row is answered with all three.
unsigned SourcesOfRows(KeyRowFn reference, const BYTE* merge, size_t pitch, int32_t width, int32_t height,
                       KeyPath path = KeyPath::Fast);

// The sources of a block whose luma sums all lie from `low` to `high`, as SourcesOfRows answers
// them (0 for an empty range, low > high).
unsigned SourcesOfSumRange(KeyRowFn reference, uint32_t low, uint32_t high);

// Bounds of the luma sums of `count` packed pixels: 11, 59 and 30 times the smallest blue, green
// and red of any of them (and of the largest). Every pixel's own sum lies inside.
void LumaSumBounds(const BYTE* pixels, int32_t count, uint32_t& low, uint32_t& high);

// The smallest and largest byte of `height` rows of `width` bytes, rows `pitch` bytes apart (SSE2
// where built). Left as they are for an empty block.
void RangeOfBytes(const BYTE* bytes, size_t pitch, int32_t width, int32_t height, BYTE& low, BYTE& high);

// Runs a key row function, in its vector form, over the rows of four pictures of one size (each
// with its own pitch).
inline void KeyPictures(KeyRowFn row, HIMAGE out, HIMAGE merge, HIMAGE from, HIMAGE to, int32_t width, int32_t height,
                        KeyPath path = KeyPath::Fast) {
  const auto& img = kiv::ImageProc();
  BYTE* o = img.GetImageBits(out);
  const BYTE* m = img.GetImageBits(merge);
  const BYTE* f = img.GetImageBits(from);
  const BYTE* t = img.GetImageBits(to);
  if (!o || !m || !f || !t) return;
  const size_t po = img.GetImagePitch(out), pm = img.GetImagePitch(merge), pf = img.GetImagePitch(from),
               pt = img.GetImagePitch(to);
  row = VectorRow(row, path);
  for (int32_t y = 0; y < height; ++y) row(o + y * po, m + y * pm, f + y * pf, t + y * pt, width);
}

}  // namespace merge_keys

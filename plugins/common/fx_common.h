// Shared pieces of the transition plug-ins: the progress of a frame, the published records, the
// checks of the pictures a render function is given, and the plain row kernels every transition
// is built from.
//
// Weights are fixed point: 0 = all "from", 256 = all "to"; a blend is
// (a * (256 - w) + b * w + 128) >> 8, which gives a exactly at 0 and b exactly at 256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kiv/plugin.h"
#include "simd/simd.h"

namespace kivfx {

inline constexpr int kWeightOne = 256;

// currentPos / totalLen clamped to 0..1. A missing record, a totalLen that is not finite or not
// positive, and a ratio that is not a number all give 1 (the to picture).
double Progress(const TransParam* param);

// The progress as a weight 0..256 (rounded).
int WeightOf(double progress);

// A record with its texts cut to their fields; filePath is left empty for the loader.
template <size_t N>
constexpr void CopyText(WCHAR (&field)[N], std::u16string_view text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  for (size_t i = 0; i < n; ++i) field[i] = text[i];
  for (size_t i = n; i < N; ++i) field[i] = 0;
}

constexpr TransPluginInfo MakeRecord(int32_t renderFormat, std::u16string_view guid, std::u16string_view name,
                                     TransRenderYUVFn renderYUV, TransRenderImageFn renderImage) {
  TransPluginInfo record{};
  record.renderFormat = renderFormat;
  CopyText(record.name, name);
  record.renderYUV = renderYUV;
  record.renderImage = renderImage;
  CopyText(record.guid, guid);
  record.transType = 0;
  return record;
}

// One plane of a planar picture: `width` samples on each of `rows` rows, `stride` bytes apart.
struct Plane {
  uint8_t* data;
  ptrdiff_t stride;
  int width;
  int rows;
  uint8_t* Row(int y) const { return data + y * stride; }
};

// The three planes of a picture: 4:2:0 (chroma (w+1)/2 x (h+1)/2) or 4:4:4 (all full size).
// False when a pointer is null, the size is not positive or a stride is shorter than its row.
bool PlanesOf(const YUVImage& image, bool fullChroma, Plane planes[3]);

// Checks out, from and to (all present, same width and height, valid planes) and fills their planes.
bool PlanarFrame(YUVImage* out, const YUVImage* from, const YUVImage* to, bool fullChroma, Plane o[3], Plane a[3],
                 Plane b[3]);

// Limited-range levels of black and white per plane (Y, Cb, Cr).
inline constexpr uint8_t kBlack[3] = {16, 128, 128};
inline constexpr uint8_t kWhite[3] = {235, 128, 128};

// A packed 32-bit picture reached through the image library: rows `pitch` bytes apart, memory
// row 0 at the bottom of the picture.
struct PackedImage {
  uint8_t* bits;
  ptrdiff_t pitch;
  int width;
  int height;
  uint8_t* Row(int memoryRow) const { return bits + memoryRow * pitch; }
};

// Checks out, from and to (pixels present, same size, pitch of at least 4 x width).
bool PackedFrame(HIMAGE out, HIMAGE from, HIMAGE to, PackedImage* o, PackedImage* a, PackedImage* b);

// Copies the plane (or picture) row by row.
void CopyPlane(const Plane& out, const Plane& source);
void CopyPacked(const PackedImage& out, const PackedImage& source);

// --- row kernels ---------------------------------------------------------------------------------
// Plain loops written for the compiler's vectoriser; n counts bytes unless named `pixels`. Each
// blend kernel's one body is built twice: for the x86-64 baseline (SSE2) and for AVX2, which
// serves when the processor has it (Isa::Best); both give identical bytes.

// Isa::Baseline forces the baseline build (tests compare the two).
enum class Isa { Best, Baseline };

// True when the processor runs AVX2 code.
using kiv::simd::HasAvx2;

// A body built twice: inlined into a baseline function and into an AVX2 function (KIV_TARGET_AVX2).
#define KIV_FX_BODY [[gnu::always_inline]] inline

// The build of a body for `isa` on this processor.
template <class Fn>
Fn Pick(Isa isa, Fn baseline, [[maybe_unused]] Fn avx2) {
#if defined(KIV_SIMD_AVX2)
  if (isa == Isa::Best && HasAvx2()) return avx2;
#endif
  return baseline;
}

void CopyRow(uint8_t* out, const uint8_t* source, size_t n);
// One weight for the whole row; w = 0 copies a, w = 256 copies b.
void BlendRow(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n, int w, Isa isa = Isa::Best);
// a towards a constant value: w = 0 copies a, w = 256 writes `value`.
void BlendRowToValue(uint8_t* out, const uint8_t* a, size_t n, int w, uint8_t value, Isa isa = Isa::Best);
// Packed 4-byte pixels with a weight ramp: pixel i has weight clamp((v0 + i * dv) >> 16, 0, 256).
void BlendPixelsByRamp(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t pixels, int32_t v0, int32_t dv,
                       Isa isa = Isa::Best);
// Per-sample weight from a threshold: sample i has weight clamp(t8 - 8 * noise[i], 0, 256).
void BlendRowByNoise(uint8_t* out, const uint8_t* a, const uint8_t* b, const uint8_t* noise, size_t n, int t8,
                     Isa isa = Isa::Best);

// --- weight ramps over a row -----------------------------------------------------------------------
// A weight (0..1) that is linear along the row: w0 + slope * x at pixel x, clamped to 0..1.
struct Ramp {
  double w0;
  double slope;
};

// Blends packed pixels [begin, end) of one row by the ramp: the parts at weight 0 and 256 are
// copies of a and b, only the part in between is blended pixel by pixel.
void BlendPackedSegment(uint8_t* out, const uint8_t* a, const uint8_t* b, int begin, int end, Ramp ramp);

}  // namespace kivfx

namespace kivfx {
// Every plug-in defines its table of records; the three exports (fx_exports.cpp) publish it.
TransPluginInfo* PluginRecords();
int32_t PluginRecordCount();
}  // namespace kivfx

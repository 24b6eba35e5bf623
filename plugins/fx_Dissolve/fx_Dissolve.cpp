// fx_Dissolve: dissolves on the host's planar 4:2:0 pictures (renderFormat 0).
//
// Every dissolve works plane by plane and row by row with one fixed-point weight per frame (or,
// for the noise dissolve, one threshold per frame against a fixed noise pattern), so the row
// kernels are plain loops the compiler vectorises.
#include <algorithm>
#include <array>
#include <cmath>

#include "fx_common.h"

namespace kivfx {
namespace {

// Renders the three planes of a frame between its ends; `Dissolve::Plane(o, a, b, index, p)`
// draws one plane (0 = Y, 1 = Cb, 2 = Cr).
template <class Dissolve>
int RenderDissolve(YUVImage* out, const YUVImage* from, const YUVImage* to, const TransParam* param) {
  Plane o[3], a[3], b[3];
  if (!PlanarFrame(out, from, to, false, o, a, b)) return -1;
  const double p = Progress(param);
  for (int i = 0; i < 3; ++i) {
    if (p <= 0.0)
      CopyPlane(o[i], a[i]);
    else if (p >= 1.0)
      CopyPlane(o[i], b[i]);
    else
      Dissolve::Plane(o[i], a[i], b[i], i, p);
  }
  return 0;
}

struct CrossDissolve {
  static void Plane(const kivfx::Plane& o, const kivfx::Plane& a, const kivfx::Plane& b, int, double p) {
    const int w = WeightOf(p);
    for (int y = 0; y < o.rows; ++y) BlendRow(o.Row(y), a.Row(y), b.Row(y), static_cast<size_t>(o.width), w);
  }
};

// The first half fades "from" to a flat level, the second half the level to "to"; the middle
// frame is the flat level itself.
template <const uint8_t (&kLevel)[3]>
struct DipTo {
  static void Plane(const kivfx::Plane& o, const kivfx::Plane& a, const kivfx::Plane& b, int index, double p) {
    const bool first = p < 0.5;
    const kivfx::Plane& source = first ? a : b;
    const int w = first ? WeightOf(2.0 * p) : kWeightOne - WeightOf(2.0 * p - 1.0);
    for (int y = 0; y < o.rows; ++y)
      BlendRowToValue(o.Row(y), source.Row(y), static_cast<size_t>(o.width), w, kLevel[index]);
  }
};

// A fixed pattern of thresholds: each row is a window, at a row-dependent even offset, into one
// sequence of 4096 bytes. Chroma sample (i, j) takes the threshold of luma sample (2i, 2j), which
// is element j of the even-indexed sequence at the same offset.
constexpr int kNoiseLength = 4096;

constexpr uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  x ^= x >> 16;
  return x;
}

constexpr std::array<uint8_t, kNoiseLength> kNoise = [] {
  std::array<uint8_t, kNoiseLength> n{};
  for (int i = 0; i < kNoiseLength; ++i) n[i] = static_cast<uint8_t>(Mix(0x9E3779B9u * (i + 1)) >> 24);
  return n;
}();

constexpr std::array<uint8_t, kNoiseLength / 2> kNoiseEven = [] {
  std::array<uint8_t, kNoiseLength / 2> n{};
  for (int i = 0; i < kNoiseLength / 2; ++i) n[i] = kNoise[2 * i];
  return n;
}();

// Half the offset of luma row y into the sequence.
int NoiseShift(int y) { return static_cast<int>(Mix(static_cast<uint32_t>(y) * 0x27D4EB2Du + 0x165667B1u) & 2047); }

// A sample switches over a threshold band of 32 of 256 levels: weight clamp(t8 - 8 * noise),
// where t8 runs from 0 to 8 * 255 + 256 over the transition.
struct NoiseDissolve {
  static void Plane(const kivfx::Plane& o, const kivfx::Plane& a, const kivfx::Plane& b, int index, double p) {
    const int t8 = static_cast<int>(std::lround(p * (8 * 255 + kWeightOne)));
    const bool luma = index == 0;
    const uint8_t* noise = luma ? kNoise.data() : kNoiseEven.data();
    const int length = luma ? kNoiseLength : kNoiseLength / 2;
    for (int y = 0; y < o.rows; ++y) {
      const int shift = luma ? 2 * NoiseShift(y) : NoiseShift(2 * y);
      for (int x = 0; x < o.width;) {
        const int start = (shift + x) & (length - 1);
        const int n = std::min(o.width - x, length - start);
        BlendRowByNoise(o.Row(y) + x, a.Row(y) + x, b.Row(y) + x, noise + start, static_cast<size_t>(n), t8);
        x += n;
      }
    }
  }
};

TransPluginInfo g_records[] = {
    MakeRecord(kRenderFormatYUV420, u"{61045143-9DD4-40D7-A984-EDA2DCBF944D}", u"Cross Dissolve",
               RenderDissolve<CrossDissolve>, nullptr),
    MakeRecord(kRenderFormatYUV420, u"{9D72D9E6-6252-4EA3-A581-C099B8E55BAD}", u"Dip to Black",
               RenderDissolve<DipTo<kBlack>>, nullptr),
    MakeRecord(kRenderFormatYUV420, u"{6CB74C67-6FD6-4094-A5D7-E79E4DC44DD0}", u"Dip to White",
               RenderDissolve<DipTo<kWhite>>, nullptr),
    MakeRecord(kRenderFormatYUV420, u"{B9F8F3CE-3D06-43F6-869F-98213FF8CDD4}", u"Noise Dissolve",
               RenderDissolve<NoiseDissolve>, nullptr),
};

}  // namespace

TransPluginInfo* PluginRecords() { return g_records; }
int32_t PluginRecordCount() { return static_cast<int32_t>(std::size(g_records)); }

}  // namespace kivfx

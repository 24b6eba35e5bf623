// The alpha-matte kernels: a public function per picture kind that checks its arguments and walks
// the rows, plain row functions (the reference), and SSE2 and AVX2 rows chosen once per call.
#include "AlphaMatteKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simd/simd.h"

namespace kiv {

namespace {

constexpr int kPackedFactor = 314;
constexpr int kPackedBand = 32;
constexpr int kPlanarFactor = 310;
constexpr int kPlanarBand = 30;

// Luma pixels whose weights are worked out at a time (even, so that chroma stays aligned).
constexpr int kChunk = 256;

// Matte values are read `Step` bytes apart: 4 in the 32-bit matte (its first byte), 1 in the
// values alone. Every row function is a template on it.

// ---------------------------------------------------------------------------------------------
// Packed rows.

template <int Step>
void BlendRowByMatte_C(const uint8_t* from, const uint8_t* to, const uint8_t* matte, uint8_t* out, int width,
                       int t) {
  for (int x = 0; x < width; ++x) {
    const int m = matte[Step * x];
    if (m < t - kPackedBand) {
      std::memcpy(out + 4 * x, to + 4 * x, 4);
    } else if (m >= t + kPackedBand) {
      std::memcpy(out + 4 * x, from + 4 * x, 4);
    } else {
      // The weight table's entry for m: (clamp(m - (t - 32), 0, 64) * 256) / 64, clamped to 255;
      // inside the band that is 4 * (m - t + 32), 0 to 252.
      const int w = std::min(255, (std::clamp(m - (t - kPackedBand), 0, 64) * 256) / 64);
      for (int c = 0; c < 4; ++c)
        out[4 * x + c] = static_cast<uint8_t>(((from[4 * x + c] * w) >> 8) + ((to[4 * x + c] * (255 - w)) >> 8));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Planar rows.

// From weights of n luma pixels of one matte row.
template <int Step>
void MatteWeightsRow_C(const uint8_t* matte, uint8_t* weights, int n, int t) {
  for (int x = 0; x < n; ++x) {
    const int m = matte[Step * x];
    int f;
    if (m < t - kPlanarBand)
      f = 0;
    else if (m < t + kPlanarBand)
      f = std::clamp(((m - t + kPlanarBand) * 255) / 60, 0, 255);
    else
      f = 255;
    weights[x] = static_cast<uint8_t>(f);
  }
}

// out = (to * (255 - f)) / 255 + (from * f) / 255.
void MixRowByWeights_C(const uint8_t* from, const uint8_t* to, const uint8_t* weights, uint8_t* out, int n) {
  for (int x = 0; x < n; ++x) {
    const int f = weights[x];
    out[x] = static_cast<uint8_t>((to[x] * (255 - f)) / 255 + (from[x] * f) / 255);
  }
}

// The weights at even positions: those of the chroma samples.
void EvenWeightsRow_C(const uint8_t* weights, uint8_t* even, int n) {
  for (int i = 0; i < n; ++i) even[i] = weights[2 * i];
}

// ---------------------------------------------------------------------------------------------
// Sweep rows (an entry with Softness or Invert): to weights by the ramp, rounded mixes.

// (from * (255 - w) + to * w + 127) / 255: exactly from at w = 0 and exactly to at 255.
inline uint8_t MixRounded(int from, int to, int w) { return static_cast<uint8_t>((from * (255 - w) + to * w + 127) / 255); }

template <int Step>
void BlendRowByRamp_C(const uint8_t* from, const uint8_t* to, const uint8_t* matte, uint8_t* out, int width,
                      const MatteRamp& ramp) {
  for (int x = 0; x < width; ++x) {
    const int w = RampWeight(ramp, matte[Step * x]);
    if (w == 0) {
      std::memcpy(out + 4 * x, from + 4 * x, 4);
    } else if (w == 255) {
      std::memcpy(out + 4 * x, to + 4 * x, 4);
    } else {
      for (int c = 0; c < 4; ++c) out[4 * x + c] = MixRounded(from[4 * x + c], to[4 * x + c], w);
    }
  }
}

// To weights of n luma pixels of one matte row.
template <int Step>
void RampWeightsRow_C(const uint8_t* matte, uint8_t* weights, int n, const MatteRamp& ramp) {
  for (int x = 0; x < n; ++x) weights[x] = static_cast<uint8_t>(RampWeight(ramp, matte[Step * x]));
}

void MixRowRounded_C(const uint8_t* from, const uint8_t* to, const uint8_t* weights, uint8_t* out, int n) {
  for (int x = 0; x < n; ++x) out[x] = MixRounded(from[x], to[x], weights[x]);
}

// The vector rows. Whole blocks on one side of the band move whole pixels (planar: samples) of
// the picture they show and read only that one; inside, packed rows mix the block, then select by
// band. Planar: inside the band
// (m - t + 30) * 255 / 60 is exactly (17 d) >> 2 with d = m - t + 30, and d clamped to 0..60
// gives 0 below the band and (17 * 60) >> 2 = 255 above it; floor(x / 255) for x up to 65535 is
// (x * 0x8081) >> 23, i.e. mulhi(x, 0x8081) >> 7.
#if defined(__SSE2__)
using simd::Load;
using simd::Store;

// The matte values of four pixels, one per 32-bit lane.
template <int Step>
inline __m128i MatteLanes(const uint8_t* matte) {
  if constexpr (Step == 4) return _mm_and_si128(Load(matte), _mm_set1_epi32(0xFF));
  int32_t four;
  std::memcpy(&four, matte, 4);
  const __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
}

// Sixteen matte values as two vectors of 16-bit lanes.
template <int Step>
inline void MatteWords(const uint8_t* matte, __m128i& low, __m128i& high) {
  if constexpr (Step == 4) {
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    low = _mm_packs_epi32(_mm_and_si128(Load(matte), byteMask), _mm_and_si128(Load(matte + 16), byteMask));
    high = _mm_packs_epi32(_mm_and_si128(Load(matte + 32), byteMask), _mm_and_si128(Load(matte + 48), byteMask));
  } else {
    const __m128i v = Load(matte), zero = _mm_setzero_si128();
    low = _mm_unpacklo_epi8(v, zero);
    high = _mm_unpackhi_epi8(v, zero);
  }
}

template <int Step>
void BlendRowByMatte_SSE2(const uint8_t* from, const uint8_t* to, const uint8_t* matte, uint8_t* out, int width,
                          int t) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi32(t - kPackedBand);
  const __m128i high = _mm_set1_epi32(t + kPackedBand - 1);
  const __m128i bias = _mm_set1_epi32(kPackedBand - t);
  const __m128i byteMask = _mm_set1_epi32(0xFF);
  const __m128i all = _mm_set1_epi16(255);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i m = MatteLanes<Step>(matte + Step * x);
    const __m128i f = Load(from + 4 * x);
    const __m128i g = Load(to + 4 * x);
    const __m128i toMask = _mm_cmplt_epi32(m, low);     // m < t - 32
    const __m128i fromMask = _mm_cmpgt_epi32(m, high);  // m >= t + 32
    if (_mm_movemask_epi8(toMask) == 0xFFFF) {
      Store(out + 4 * x, g);
      continue;
    }
    if (_mm_movemask_epi8(fromMask) == 0xFFFF) {
      Store(out + 4 * x, f);
      continue;
    }
    // w = 4 * (m - t + 32) in every byte of the pixel (masked to a byte: lanes outside the band
    // are not used).
    __m128i w = _mm_and_si128(_mm_slli_epi32(_mm_add_epi32(m, bias), 2), byteMask);
    w = _mm_or_si128(w, _mm_slli_epi32(w, 8));
    w = _mm_or_si128(w, _mm_slli_epi32(w, 16));
    const __m128i wLo = _mm_unpacklo_epi8(w, zero), wHi = _mm_unpackhi_epi8(w, zero);
    const __m128i mixLo =
        _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(f, zero), wLo), 8),
                      _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(g, zero), _mm_sub_epi16(all, wLo)), 8));
    const __m128i mixHi =
        _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(f, zero), wHi), 8),
                      _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(g, zero), _mm_sub_epi16(all, wHi)), 8));
    __m128i result = _mm_packus_epi16(mixLo, mixHi);
    result = _mm_or_si128(_mm_and_si128(toMask, g), _mm_andnot_si128(toMask, result));
    result = _mm_or_si128(_mm_and_si128(fromMask, f), _mm_andnot_si128(fromMask, result));
    Store(out + 4 * x, result);
  }
  BlendRowByMatte_C<Step>(from + 4 * x, to + 4 * x, matte + Step * x, out + 4 * x, width - x, t);
}

template <int Step>
void MatteWeightsRow_SSE2(const uint8_t* matte, uint8_t* weights, int n, int t) {
  const __m128i bias = _mm_set1_epi16(int16_t(kPlanarBand - t));
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi16(2 * kPlanarBand);
  const __m128i seventeen = _mm_set1_epi16(17);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    __m128i m0, m1;
    MatteWords<Step>(matte + Step * x, m0, m1);
    const __m128i d0 = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(m0, bias), zero), top);
    const __m128i d1 = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(m1, bias), zero), top);
    const __m128i f0 = _mm_srli_epi16(_mm_mullo_epi16(d0, seventeen), 2);
    const __m128i f1 = _mm_srli_epi16(_mm_mullo_epi16(d1, seventeen), 2);
    Store(weights + x, _mm_packus_epi16(f0, f1));
  }
  MatteWeightsRow_C<Step>(matte + Step * x, weights + x, n - x, t);
}

void MixRowByWeights_SSE2(const uint8_t* from, const uint8_t* to, const uint8_t* weights, uint8_t* out, int n) {
  int x = 0;
  const __m128i ones = _mm_set1_epi8(-1);
  for (; x + 16 <= n; x += 16) {
    // Blocks wholly on one side of the band read only the picture they show.
    const __m128i f = Load(weights + x);
    const int side = _mm_movemask_epi8(_mm_cmpeq_epi8(f, _mm_setzero_si128()));
    if (side == 0xFFFF) {
      Store(out + x, Load(to + x));
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(f, ones)) == 0xFFFF) {
      Store(out + x, Load(from + x));
      continue;
    }
    Store(out + x, simd::MixByWeights(Load(from + x), Load(to + x), f));
  }
  MixRowByWeights_C(from + x, to + x, weights + x, out + x, n - x);
}

void EvenWeightsRow_SSE2(const uint8_t* weights, uint8_t* even, int n) {
  const __m128i low = _mm_set1_epi16(0xFF);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint8_t* p = weights + 2 * i;
    Store(even + i, _mm_packus_epi16(_mm_and_si128(Load(p), low), _mm_and_si128(Load(p + 16), low)));
  }
  EvenWeightsRow_C(weights + 2 * i, even + i, n - i);
}

// Sweep rows. The ramp's slope (at most 65280) fits an unsigned 16-bit lane and a value at most 255,
// so the 32-bit product is the low and high halves of one 16 x 16 multiplication; the saturating
// packs (32 to 16 bits signed, 16 to 8 bits unsigned) clamp the weights to 0..255. The rounded mix
// stays below 2^16: from * (255 - w) + to * w + 127 <= 255 * 255 + 127.

// Offset - slope * v in 32-bit lanes, for eight 16-bit values v.
inline void RampProducts(__m128i v, __m128i slope, __m128i offset, __m128i& low, __m128i& high) {
  const __m128i lo = _mm_mullo_epi16(v, slope), hi = _mm_mulhi_epu16(v, slope);
  low = _mm_srai_epi32(_mm_sub_epi32(offset, _mm_unpacklo_epi16(lo, hi)), 8);
  high = _mm_srai_epi32(_mm_sub_epi32(offset, _mm_unpackhi_epi16(lo, hi)), 8);
}

// Eight bytes of a and b (zero-extended to 16-bit lanes) mixed by the to weights w: rounded.
inline __m128i MixRounded16(__m128i from, __m128i to, __m128i w) {
  const __m128i all = _mm_set1_epi16(255), half = _mm_set1_epi16(127);
  return simd::Div255(
      _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(from, _mm_sub_epi16(all, w)), _mm_mullo_epi16(to, w)), half));
}

template <int Step>
void BlendRowByRamp_SSE2(const uint8_t* from, const uint8_t* to, const uint8_t* matte, uint8_t* out, int width,
                         const MatteRamp& ramp) {
  const __m128i zero = _mm_setzero_si128(), all = _mm_set1_epi16(255);
  const __m128i offset = _mm_set1_epi32(ramp.offset), slope = _mm_set1_epi16(int16_t(ramp.slope));
  const __m128i flip = _mm_set1_epi32(ramp.flip);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    // One value per 32-bit lane, in its low 16 bits: the product's high half lands in the lane's
    // upper 16 bits.
    const __m128i v = _mm_xor_si128(MatteLanes<Step>(matte + Step * x), flip);
    const __m128i lo = _mm_mullo_epi16(v, slope), hi = _mm_mulhi_epu16(v, slope);
    const __m128i d = _mm_srai_epi32(_mm_sub_epi32(offset, _mm_or_si128(lo, _mm_slli_epi32(hi, 16))), 8);
    const __m128i w = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(d, d), zero), all);  // w0..w3 twice
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(w, zero)) == 0xFFFF) {
      Store(out + 4 * x, Load(from + 4 * x));
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(w, all)) == 0xFFFF) {
      Store(out + 4 * x, Load(to + 4 * x));
      continue;
    }
    const __m128i pairs = _mm_unpacklo_epi16(w, w);  // w0 w0 w1 w1 w2 w2 w3 w3
    const __m128i wLo = _mm_unpacklo_epi32(pairs, pairs), wHi = _mm_unpackhi_epi32(pairs, pairs);
    const __m128i f = Load(from + 4 * x), g = Load(to + 4 * x);
    const __m128i mixLo = MixRounded16(_mm_unpacklo_epi8(f, zero), _mm_unpacklo_epi8(g, zero), wLo);
    const __m128i mixHi = MixRounded16(_mm_unpackhi_epi8(f, zero), _mm_unpackhi_epi8(g, zero), wHi);
    Store(out + 4 * x, _mm_packus_epi16(mixLo, mixHi));
  }
  BlendRowByRamp_C<Step>(from + 4 * x, to + 4 * x, matte + Step * x, out + 4 * x, width - x, ramp);
}

template <int Step>
void RampWeightsRow_SSE2(const uint8_t* matte, uint8_t* weights, int n, const MatteRamp& ramp) {
  const __m128i offset = _mm_set1_epi32(ramp.offset), slope = _mm_set1_epi16(int16_t(ramp.slope));
  const __m128i flip = _mm_set1_epi16(ramp.flip);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    __m128i m0, m1, a, b, c, d;
    MatteWords<Step>(matte + Step * x, m0, m1);
    RampProducts(_mm_xor_si128(m0, flip), slope, offset, a, b);
    RampProducts(_mm_xor_si128(m1, flip), slope, offset, c, d);
    Store(weights + x, _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
  }
  RampWeightsRow_C<Step>(matte + Step * x, weights + x, n - x, ramp);
}

void MixRowRounded_SSE2(const uint8_t* from, const uint8_t* to, const uint8_t* weights, uint8_t* out, int n) {
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(-1);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i w = Load(weights + x);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(w, zero)) == 0xFFFF) {
      Store(out + x, Load(from + x));
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(w, ones)) == 0xFFFF) {
      Store(out + x, Load(to + x));
      continue;
    }
    const __m128i f = Load(from + x), g = Load(to + x);
    const __m128i lo =
        MixRounded16(_mm_unpacklo_epi8(f, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(w, zero));
    const __m128i hi =
        MixRounded16(_mm_unpackhi_epi8(f, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(w, zero));
    Store(out + x, _mm_packus_epi16(lo, hi));
  }
  MixRowRounded_C(from + x, to + x, weights + x, out + x, n - x);
}
#endif

#if defined(KIV_SIMD_AVX2)
// The same rows eight pixels (packed) or 32 samples (planar) at a time. The 256-bit unpacks and
// packs work within each 128-bit half; where a row's order would be changed, a permute restores it.
#define KIV_AVX2 KIV_TARGET_AVX2
using simd::Load256;
using simd::Store256;

template <int Step>
KIV_AVX2 inline __m256i MatteLanes256(const uint8_t* matte) {
  if constexpr (Step == 4) return _mm256_and_si256(Load256(matte), _mm256_set1_epi32(0xFF));
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(matte)));
}

template <int Step>
KIV_AVX2 void BlendRowByMatte_AVX2(const uint8_t* from, const uint8_t* to, const uint8_t* matte, uint8_t* out,
                                   int width, int t) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low = _mm256_set1_epi32(t - kPackedBand);
  const __m256i high = _mm256_set1_epi32(t + kPackedBand - 1);
  const __m256i bias = _mm256_set1_epi32(kPackedBand - t);
  const __m256i byteMask = _mm256_set1_epi32(0xFF);
  const __m256i all = _mm256_set1_epi16(255);
  // Byte 0 of every pixel into all four of its bytes.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4,
                                          8, 8, 8, 8, 12, 12, 12, 12);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i m = MatteLanes256<Step>(matte + Step * x);
    const __m256i toMask = _mm256_cmpgt_epi32(low, m);    // m < t - 32
    const __m256i fromMask = _mm256_cmpgt_epi32(m, high);  // m >= t + 32
    if (_mm256_movemask_epi8(toMask) == -1) {
      Store256(out + 4 * x, Load256(to + 4 * x));
      continue;
    }
    if (_mm256_movemask_epi8(fromMask) == -1) {
      Store256(out + 4 * x, Load256(from + 4 * x));
      continue;
    }
    const __m256i f = Load256(from + 4 * x), g = Load256(to + 4 * x);
    const __m256i w = _mm256_shuffle_epi8(_mm256_and_si256(_mm256_slli_epi32(_mm256_add_epi32(m, bias), 2), byteMask),
                                          spread);
    const __m256i wLo = _mm256_unpacklo_epi8(w, zero), wHi = _mm256_unpackhi_epi8(w, zero);
    const __m256i mixLo = _mm256_add_epi16(
        _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(f, zero), wLo), 8),
        _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(g, zero), _mm256_sub_epi16(all, wLo)), 8));
    const __m256i mixHi = _mm256_add_epi16(
        _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(f, zero), wHi), 8),
        _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(g, zero), _mm256_sub_epi16(all, wHi)), 8));
    __m256i result = _mm256_packus_epi16(mixLo, mixHi);
    result = _mm256_blendv_epi8(result, g, toMask);
    result = _mm256_blendv_epi8(result, f, fromMask);
    Store256(out + 4 * x, result);
  }
  BlendRowByMatte_C<Step>(from + 4 * x, to + 4 * x, matte + Step * x, out + 4 * x, width - x, t);
}

// 32 matte values as two vectors of 16-bit lanes, in an order that the final 16-to-8-bit pack
// turns back into row order.
template <int Step>
KIV_AVX2 inline void MatteWords256(const uint8_t* matte, __m256i& low, __m256i& high) {
  if constexpr (Step == 4) {
    // packs twice interleaves quarters: [0-3 8-11 | 4-7 12-15] per pair; the dword permute below
    // (in MatteWeightsRow_AVX2) puts the packed bytes back in order.
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    low = _mm256_packs_epi32(_mm256_and_si256(Load256(matte), byteMask), _mm256_and_si256(Load256(matte + 32), byteMask));
    high = _mm256_packs_epi32(_mm256_and_si256(Load256(matte + 64), byteMask),
                              _mm256_and_si256(Load256(matte + 96), byteMask));
  } else {
    const __m256i v = Load256(matte), zero = _mm256_setzero_si256();
    low = _mm256_unpacklo_epi8(v, zero);
    high = _mm256_unpackhi_epi8(v, zero);
  }
}

template <int Step>
KIV_AVX2 void MatteWeightsRow_AVX2(const uint8_t* matte, uint8_t* weights, int n, int t) {
  const __m256i bias = _mm256_set1_epi16(int16_t(kPlanarBand - t));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top = _mm256_set1_epi16(2 * kPlanarBand);
  const __m256i seventeen = _mm256_set1_epi16(17);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256i m0, m1;
    MatteWords256<Step>(matte + Step * x, m0, m1);
    const __m256i d0 = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(m0, bias), zero), top);
    const __m256i d1 = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(m1, bias), zero), top);
    const __m256i f0 = _mm256_srli_epi16(_mm256_mullo_epi16(d0, seventeen), 2);
    const __m256i f1 = _mm256_srli_epi16(_mm256_mullo_epi16(d1, seventeen), 2);
    __m256i packed = _mm256_packus_epi16(f0, f1);
    if constexpr (Step == 4) packed = _mm256_permutevar8x32_epi32(packed, order);
    Store256(weights + x, packed);
  }
  MatteWeightsRow_C<Step>(matte + Step * x, weights + x, n - x, t);
}

KIV_AVX2 void MixRowByWeights_AVX2(const uint8_t* from, const uint8_t* to, const uint8_t* weights, uint8_t* out,
                                   int n) {
  int x = 0;
  const __m256i ones = _mm256_set1_epi8(-1);
  for (; x + 32 <= n; x += 32) {
    const __m256i f = Load256(weights + x);
    if (_mm256_testz_si256(f, f)) {
      Store256(out + x, Load256(to + x));
      continue;
    }
    if (_mm256_testc_si256(f, ones)) {  // every weight 255
      Store256(out + x, Load256(from + x));
      continue;
    }
    Store256(out + x, simd::MixByWeights(Load256(from + x), Load256(to + x), f));
  }
  MixRowByWeights_C(from + x, to + x, weights + x, out + x, n - x);
}

KIV_AVX2 void EvenWeightsRow_AVX2(const uint8_t* weights, uint8_t* even, int n) {
  const __m256i low = _mm256_set1_epi16(0xFF);
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    const uint8_t* p = weights + 2 * i;
    const __m256i packed =
        _mm256_packus_epi16(_mm256_and_si256(Load256(p), low), _mm256_and_si256(Load256(p + 32), low));
    Store256(even + i, _mm256_permute4x64_epi64(packed, 0xD8));  // quarters 0, 2, 1, 3
  }
  EvenWeightsRow_C(weights + 2 * i, even + i, n - i);
}
// Sweep rows, as the SSE2 ones eight pixels (packed) or 32 samples (planar) at a time.
KIV_AVX2 inline __m256i MixRounded16(__m256i from, __m256i to, __m256i w) {
  const __m256i all = _mm256_set1_epi16(255), half = _mm256_set1_epi16(127);
  return simd::Div255(_mm256_add_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(from, _mm256_sub_epi16(all, w)), _mm256_mullo_epi16(to, w)), half));
}

KIV_AVX2 inline void RampProducts(__m256i v, __m256i slope, __m256i offset, __m256i& low, __m256i& high) {
  const __m256i lo = _mm256_mullo_epi16(v, slope), hi = _mm256_mulhi_epu16(v, slope);
  low = _mm256_srai_epi32(_mm256_sub_epi32(offset, _mm256_unpacklo_epi16(lo, hi)), 8);
  high = _mm256_srai_epi32(_mm256_sub_epi32(offset, _mm256_unpackhi_epi16(lo, hi)), 8);
}

template <int Step>
KIV_AVX2 void BlendRowByRamp_AVX2(const uint8_t* from, const uint8_t* to, const uint8_t* matte, uint8_t* out,
                                  int width, const MatteRamp& ramp) {
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
  const __m256i offset = _mm256_set1_epi32(ramp.offset), slope = _mm256_set1_epi32(ramp.slope);
  const __m256i flip = _mm256_set1_epi32(ramp.flip);
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4,
                                          8, 8, 8, 8, 12, 12, 12, 12);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i v = _mm256_xor_si256(MatteLanes256<Step>(matte + Step * x), flip);
    const __m256i d = _mm256_srai_epi32(_mm256_sub_epi32(offset, _mm256_mullo_epi32(v, slope)), 8);
    const __m256i w = _mm256_min_epi32(_mm256_max_epi32(d, zero), top);
    if (_mm256_testz_si256(w, w)) {
      Store256(out + 4 * x, Load256(from + 4 * x));
      continue;
    }
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(w, top)) == -1) {
      Store256(out + 4 * x, Load256(to + 4 * x));
      continue;
    }
    const __m256i bytes = _mm256_shuffle_epi8(w, spread);  // each pixel's weight in its four bytes
    const __m256i f = Load256(from + 4 * x), g = Load256(to + 4 * x);
    const __m256i mixLo = MixRounded16(_mm256_unpacklo_epi8(f, zero), _mm256_unpacklo_epi8(g, zero),
                                       _mm256_unpacklo_epi8(bytes, zero));
    const __m256i mixHi = MixRounded16(_mm256_unpackhi_epi8(f, zero), _mm256_unpackhi_epi8(g, zero),
                                       _mm256_unpackhi_epi8(bytes, zero));
    Store256(out + 4 * x, _mm256_packus_epi16(mixLo, mixHi));
  }
  BlendRowByRamp_C<Step>(from + 4 * x, to + 4 * x, matte + Step * x, out + 4 * x, width - x, ramp);
}

template <int Step>
KIV_AVX2 void RampWeightsRow_AVX2(const uint8_t* matte, uint8_t* weights, int n, const MatteRamp& ramp) {
  const __m256i offset = _mm256_set1_epi32(ramp.offset), slope = _mm256_set1_epi16(int16_t(ramp.slope));
  const __m256i flip = _mm256_set1_epi16(ramp.flip);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256i m0, m1, a, b, c, d;
    MatteWords256<Step>(matte + Step * x, m0, m1);
    RampProducts(_mm256_xor_si256(m0, flip), slope, offset, a, b);
    RampProducts(_mm256_xor_si256(m1, flip), slope, offset, c, d);
    // The in-lane unpacks and packs return each 16-bit vector to its order; the values' own order
    // is MatteWords256's, which the last pack (and for the 32-bit matte the permute) restores.
    __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    if constexpr (Step == 4) packed = _mm256_permutevar8x32_epi32(packed, order);
    Store256(weights + x, packed);
  }
  RampWeightsRow_C<Step>(matte + Step * x, weights + x, n - x, ramp);
}

KIV_AVX2 void MixRowRounded_AVX2(const uint8_t* from, const uint8_t* to, const uint8_t* weights, uint8_t* out,
                                 int n) {
  const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi8(-1);
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m256i w = Load256(weights + x);
    if (_mm256_testz_si256(w, w)) {
      Store256(out + x, Load256(from + x));
      continue;
    }
    if (_mm256_testc_si256(w, ones)) {  // every weight 255
      Store256(out + x, Load256(to + x));
      continue;
    }
    const __m256i f = Load256(from + x), g = Load256(to + x);
    const __m256i lo = MixRounded16(_mm256_unpacklo_epi8(f, zero), _mm256_unpacklo_epi8(g, zero),
                                    _mm256_unpacklo_epi8(w, zero));
    const __m256i hi = MixRounded16(_mm256_unpackhi_epi8(f, zero), _mm256_unpackhi_epi8(g, zero),
                                    _mm256_unpackhi_epi8(w, zero));
    Store256(out + x, _mm256_packus_epi16(lo, hi));
  }
  MixRowRounded_C(from + x, to + x, weights + x, out + x, n - x);
}

// Planar frames from the matte's values, each row in one pass with the weights kept in 16-bit
// lanes between the rule and the mix (no weight row written and read back): a luma row takes the
// weights of its own values; a chroma row pair (U and V) those of the even values of the matte
// row, which the 16-bit lanes of the row's bytes hold in their low halves. Everything stays in row
// order (bytes widened by halves, packed back with a quarter permute). Luma plane first, then
// chroma, as few streams at a time as possible. A block whose values all have the weight 0 (or
// 255) copies the picture it shows, found from the values alone.
//
// The threshold: from weights f (SSE2 notes above), (to * (255 - f)) / 255 + (from * f) / 255.
struct PlanarThreshold16 {
  __m256i bias, top, seventeen, all;
  int t;
};
// The sweep: to weights w of the ramp, rounded mixes.
struct PlanarSweep16 {
  __m256i offset, slope, flip, all;
  const MatteRamp* ramp;
};

// The matte values of one frame whose weight is 0, and those whose weight is 255: each a range
// lo..hi, as the weights are monotonic in the value (empty: lo above hi, which no value is in).
// A block of values all in one range is a copy, found without working out a weight.
struct ValueRanges {
  __m256i zeroLo8, zeroHi8, fullLo8, fullHi8;     // bytes
  __m256i zeroLo16, zeroHi16, fullLo16, fullHi16;  // 16-bit lanes
  bool zero, full;
};

// The range of the values (0..255) whose weight in `weights` is `w`: the first and last of them
// (they lie together).
inline void RangeOf(const uint8_t* weights, uint8_t w, int& lo, int& hi) {
  lo = 256, hi = -1;
  for (int m = 0; m < 256; ++m)
    if (weights[m] == w) lo = std::min(lo, m), hi = std::max(hi, m);
}

KIV_AVX2 inline ValueRanges RangesOf(const uint8_t* weights) {
  int zl, zh, fl, fh;
  RangeOf(weights, 0, zl, zh);
  RangeOf(weights, 255, fl, fh);
  ValueRanges r;
  r.zero = zl <= zh, r.full = fl <= fh;
  if (!r.zero) zl = zh = 0;
  if (!r.full) fl = fh = 0;
  r.zeroLo8 = _mm256_set1_epi8(char(zl)), r.zeroHi8 = _mm256_set1_epi8(char(zh));
  r.fullLo8 = _mm256_set1_epi8(char(fl)), r.fullHi8 = _mm256_set1_epi8(char(fh));
  r.zeroLo16 = _mm256_set1_epi16(int16_t(zl)), r.zeroHi16 = _mm256_set1_epi16(int16_t(zh));
  r.fullLo16 = _mm256_set1_epi16(int16_t(fl)), r.fullHi16 = _mm256_set1_epi16(int16_t(fh));
  return r;
}

// Every byte (or 16-bit lane) of m within lo..hi.
KIV_AVX2 inline bool AllIn8(__m256i m, __m256i lo, __m256i hi) {
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(_mm256_max_epu8(m, lo), hi), m)) == -1;
}
KIV_AVX2 inline bool AllIn16(__m256i m, __m256i lo, __m256i hi) {
  return _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_min_epi16(_mm256_max_epi16(m, lo), hi), m)) == -1;
}

KIV_AVX2 inline __m256i Weights16(__m256i m, const PlanarThreshold16& r) {
  const __m256i d = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(m, r.bias), _mm256_setzero_si256()), r.top);
  return _mm256_srli_epi16(_mm256_mullo_epi16(d, r.seventeen), 2);
}
KIV_AVX2 inline __m256i Weights16(__m256i m, const PlanarSweep16& r) {
  // The in-lane unpacks and the pack return the sixteen values to their order; the signed pack
  // saturates, and the clamp to 0..255 follows it.
  __m256i low, high;
  RampProducts(_mm256_xor_si256(m, r.flip), r.slope, r.offset, low, high);
  return _mm256_min_epi16(_mm256_max_epi16(_mm256_packs_epi32(low, high), _mm256_setzero_si256()), r.all);
}

KIV_AVX2 inline __m256i Mix16(__m256i from, __m256i to, __m256i f, const PlanarThreshold16& r) {
  return _mm256_add_epi16(simd::Div255(_mm256_mullo_epi16(to, _mm256_sub_epi16(r.all, f))),
                          simd::Div255(_mm256_mullo_epi16(from, f)));
}
KIV_AVX2 inline __m256i Mix16(__m256i from, __m256i to, __m256i w, const PlanarSweep16&) {
  return MixRounded16(from, to, w);
}

// The picture a weight of 0 shows: to for the threshold's from weights, from for the sweep's.
inline const uint8_t* ShownAtZero(const uint8_t* from, const uint8_t* to, const PlanarThreshold16&) { return to; }
inline const uint8_t* ShownAtZero(const uint8_t* from, const uint8_t*, const PlanarSweep16&) { return from; }
inline const uint8_t* ShownAtFull(const uint8_t* from, const uint8_t* to, const PlanarThreshold16&) { return from; }
inline const uint8_t* ShownAtFull(const uint8_t*, const uint8_t* to, const PlanarSweep16&) { return to; }

// The plain rows of a tail.
inline void TailWeights(const uint8_t* matte, uint8_t* weights, int n, const PlanarThreshold16& r) {
  MatteWeightsRow_C<1>(matte, weights, n, r.t);
}
inline void TailWeights(const uint8_t* matte, uint8_t* weights, int n, const PlanarSweep16& r) {
  RampWeightsRow_C<1>(matte, weights, n, *r.ramp);
}
inline void TailMix(const uint8_t* from, const uint8_t* to, const uint8_t* w, uint8_t* out, int n,
                    const PlanarThreshold16&) {
  MixRowByWeights_C(from, to, w, out, n);
}
inline void TailMix(const uint8_t* from, const uint8_t* to, const uint8_t* w, uint8_t* out, int n, const PlanarSweep16&) {
  MixRowRounded_C(from, to, w, out, n);
}

KIV_AVX2 inline __m256i Widen16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// Two vectors of sixteen 16-bit results back to 32 bytes in order.
KIV_AVX2 inline __m256i Narrow(__m256i low, __m256i high) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
}

template <class R>
KIV_AVX2 void PlanarLumaRow_AVX2(const uint8_t* matte, const uint8_t* from, const uint8_t* to, uint8_t* out, int n,
                                 const R& r, const ValueRanges& v) {
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m256i m = Load256(matte + x);
    if (v.zero && AllIn8(m, v.zeroLo8, v.zeroHi8)) {
      Store256(out + x, Load256(ShownAtZero(from, to, r) + x));
      continue;
    }
    if (v.full && AllIn8(m, v.fullLo8, v.fullHi8)) {
      Store256(out + x, Load256(ShownAtFull(from, to, r) + x));
      continue;
    }
    const __m256i w0 = Weights16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(m)), r);
    const __m256i w1 = Weights16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(m, 1)), r);
    Store256(out + x, Narrow(Mix16(Widen16(from + x), Widen16(to + x), w0, r),
                             Mix16(Widen16(from + x + 16), Widen16(to + x + 16), w1, r)));
  }
  alignas(32) uint8_t weights[32];
  TailWeights(matte + x, weights, n - x, r);
  TailMix(from + x, to + x, weights, out + x, n - x, r);
}

// Chroma samples 0..cn - 1 of one row of U and V, weighted by values 0, 2, 4, ... of a matte row
// of `width` values.
template <class R>
KIV_AVX2 void PlanarChromaRows_AVX2(const uint8_t* matte, int width, const uint8_t* fromU, const uint8_t* toU,
                                    uint8_t* outU, const uint8_t* fromV, const uint8_t* toV, uint8_t* outV, int cn,
                                    const R& r, const ValueRanges& v) {
  const __m256i evenBytes = _mm256_set1_epi16(0xFF);
  auto copy16 = [](uint8_t* out, const uint8_t* in) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
  };
  int c = 0;
  for (; 2 * c + 32 <= width; c += 16) {  // matte values 2c .. 2c + 31 read
    const __m256i m = _mm256_and_si256(Load256(matte + 2 * c), evenBytes);
    if (v.zero && AllIn16(m, v.zeroLo16, v.zeroHi16)) {
      copy16(outU + c, ShownAtZero(fromU, toU, r) + c);
      copy16(outV + c, ShownAtZero(fromV, toV, r) + c);
      continue;
    }
    if (v.full && AllIn16(m, v.fullLo16, v.fullHi16)) {
      copy16(outU + c, ShownAtFull(fromU, toU, r) + c);
      copy16(outV + c, ShownAtFull(fromV, toV, r) + c);
      continue;
    }
    const __m256i w = Weights16(m, r);
    const __m256i uv = Narrow(Mix16(Widen16(fromU + c), Widen16(toU + c), w, r),
                              Mix16(Widen16(fromV + c), Widen16(toV + c), w, r));  // U's sixteen, then V's
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outU + c), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outV + c), _mm256_extracti128_si256(uv, 1));
  }
  alignas(32) uint8_t weights[32], even[16];
  for (; c < cn; c += 16) {
    const int k = std::min(16, cn - c);
    TailWeights(matte + 2 * c, weights, std::min(32, width - 2 * c), r);
    EvenWeightsRow_C(weights, even, k);
    TailMix(fromU + c, toU + c, even, outU + c, k, r);
    TailMix(fromV + c, toV + c, even, outV + c, k, r);
  }
}

template <class R>
KIV_AVX2 void BlendPlanarValues_AVX2(const YUVImage& out, const YUVImage& from, const YUVImage& to,
                                     const uint8_t* matte, ptrdiff_t mattePitch, const R& r) {
  const int width = out.width, height = out.height, cn = (width + 1) / 2;
  // The weight of every value, by the plain row: the ranges that copy.
  alignas(32) uint8_t values[256], weights[256];
  for (int m = 0; m < 256; ++m) values[m] = uint8_t(m);
  TailWeights(values, weights, 256, r);
  const ValueRanges ranges = RangesOf(weights);
  for (int y = 0; y < height; ++y) {
    const uint8_t* matteRow = matte + ptrdiff_t(height - 1 - y) * mattePitch;
    PlanarLumaRow_AVX2(matteRow, from.planeY + ptrdiff_t(y) * from.strideY, to.planeY + ptrdiff_t(y) * to.strideY,
                       out.planeY + ptrdiff_t(y) * out.strideY, width, r, ranges);
  }
  for (int y = 0; y < height; y += 2) {
    const uint8_t* matteRow = matte + ptrdiff_t(height - 1 - y) * mattePitch;
    const ptrdiff_t c = y / 2;
    PlanarChromaRows_AVX2(matteRow, width, from.planeU + c * from.strideU, to.planeU + c * to.strideU,
                          out.planeU + c * out.strideU, from.planeV + c * from.strideV, to.planeV + c * to.strideV,
                          out.planeV + c * out.strideV, cn, r, ranges);
  }
}

// The threshold's 16-bit bias kPlanarBand - t holds for any t its clamp lets through.
KIV_AVX2 void BlendPlanarValuesByThreshold_AVX2(const YUVImage& out, const YUVImage& from, const YUVImage& to,
                                                const uint8_t* matte, ptrdiff_t mattePitch, int t) {
  const PlanarThreshold16 r{_mm256_set1_epi16(int16_t(kPlanarBand - t)), _mm256_set1_epi16(2 * kPlanarBand),
                            _mm256_set1_epi16(17), _mm256_set1_epi16(255), t};
  BlendPlanarValues_AVX2(out, from, to, matte, mattePitch, r);
}

KIV_AVX2 void BlendPlanarValuesByRamp_AVX2(const YUVImage& out, const YUVImage& from, const YUVImage& to,
                                           const uint8_t* matte, ptrdiff_t mattePitch, const MatteRamp& ramp) {
  const PlanarSweep16 r{_mm256_set1_epi32(ramp.offset), _mm256_set1_epi16(int16_t(ramp.slope)),
                        _mm256_set1_epi16(ramp.flip), _mm256_set1_epi16(255), &ramp};
  BlendPlanarValues_AVX2(out, from, to, matte, mattePitch, r);
}
#undef KIV_AVX2
#endif

// The rows of one renderer. Rule is what a frame's weights follow: the threshold (int) of the
// classic renderers, or the ramp of a sweep.
template <int Step, class Rule>
struct PackedRows {
  void (*blend)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int, Rule);
};

template <int Step, class Rule>
struct PlanarRows {
  void (*weights)(const uint8_t*, uint8_t*, int, Rule);
  void (*mix)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int);
  void (*even)(const uint8_t*, uint8_t*, int);
};

template <int Step>
PackedRows<Step, int> ChoosePackedRows(MattePath path) {
#if defined(KIV_SIMD_AVX2)
  if (path == MattePath::Fast && simd::HasAvx2()) return {BlendRowByMatte_AVX2<Step>};
#endif
#if defined(__SSE2__)
  if (path != MattePath::Reference) return {BlendRowByMatte_SSE2<Step>};
#endif
  return {BlendRowByMatte_C<Step>};
}

template <int Step>
PlanarRows<Step, int> ChoosePlanarRows(MattePath path) {
#if defined(KIV_SIMD_AVX2)
  if (path == MattePath::Fast && simd::HasAvx2())
    return {MatteWeightsRow_AVX2<Step>, MixRowByWeights_AVX2, EvenWeightsRow_AVX2};
#endif
#if defined(__SSE2__)
  if (path != MattePath::Reference) return {MatteWeightsRow_SSE2<Step>, MixRowByWeights_SSE2, EvenWeightsRow_SSE2};
#endif
  return {MatteWeightsRow_C<Step>, MixRowByWeights_C, EvenWeightsRow_C};
}

template <int Step>
PackedRows<Step, const MatteRamp&> ChooseSweepPackedRows(MattePath path) {
#if defined(KIV_SIMD_AVX2)
  if (path == MattePath::Fast && simd::HasAvx2()) return {BlendRowByRamp_AVX2<Step>};
#endif
#if defined(__SSE2__)
  if (path != MattePath::Reference) return {BlendRowByRamp_SSE2<Step>};
#endif
  return {BlendRowByRamp_C<Step>};
}

template <int Step>
PlanarRows<Step, const MatteRamp&> ChooseSweepPlanarRows(MattePath path) {
#if defined(KIV_SIMD_AVX2)
  if (path == MattePath::Fast && simd::HasAvx2())
    return {RampWeightsRow_AVX2<Step>, MixRowRounded_AVX2, EvenWeightsRow_AVX2};
#endif
#if defined(__SSE2__)
  if (path != MattePath::Reference) return {RampWeightsRow_SSE2<Step>, MixRowRounded_SSE2, EvenWeightsRow_SSE2};
#endif
  return {RampWeightsRow_C<Step>, MixRowRounded_C, EvenWeightsRow_C};
}

void CopyRows(uint8_t* out, ptrdiff_t outStride, const uint8_t* in, ptrdiff_t inStride, size_t bytes, int rows) {
  for (int r = 0; r < rows; ++r) std::memmove(out + r * outStride, in + r * inStride, bytes);
}

}  // namespace

bool MatteThreshold(double currentPos, double totalLen, int factor, int32_t* threshold) {
  if (!(totalLen > 0.0)) return false;
  const double value = currentPos * factor / totalLen;
  if (std::isnan(value)) return false;
  *threshold = static_cast<int32_t>(std::clamp(value, -4096.0, 4096.0));
  return true;
}

bool MatteRampOf(double currentPos, double totalLen, const MatteSweep& sweep, MatteRamp* ramp) {
  if (!(totalLen > 0.0)) return false;
  const double progress = currentPos / totalLen;
  if (std::isnan(progress)) return false;
  const double p = std::clamp(progress, 0.0, 1.0);
  const double softness = sweep.softness > 0.0 ? std::min(sweep.softness, 1.0) : 0.0;  // NaN: 0
  constexpr int32_t kFull = 255 * 256;  // a weight of 255 with its 8 fraction bits
  ramp->flip = sweep.invert ? 255 : 0;
  if (softness == 0.0) {
    // A one-level band whose threshold stops only on whole levels: every weight is 0 or 255.
    ramp->slope = kFull;
    ramp->offset = kFull * static_cast<int32_t>(std::lround(p * 256.0));
    return true;
  }
  const double band = std::max(1.0, softness * 256.0);  // levels
  ramp->slope = static_cast<int32_t>(std::lround(kFull / band));
  // The ends: weight of value 0 at most 0 (half a band below level 0), weight of value 255 at
  // least 255 (half a band above level 256), whatever the rounding of the slope.
  const int32_t first = -(ramp->slope / 2);
  const int32_t last = 255 * ramp->slope + kFull + ramp->slope / 2;
  ramp->offset = first + static_cast<int32_t>(std::lround(p * double(last - first)));
  return true;
}

namespace {

template <int Step, class Rule>
void BlendPackedRows(uint8_t* out, const uint8_t* from, const uint8_t* to, ptrdiff_t pitch, int width, int height,
                     const uint8_t* matte, ptrdiff_t mattePitch, PackedRows<Step, Rule> rows, Rule rule) {
  for (int r = 0; r < height; ++r)
    rows.blend(from + r * pitch, to + r * pitch, matte + r * mattePitch, out + r * pitch, width, rule);
}

template <int Step>
void BlendImageByMatteImpl(uint8_t* out, const uint8_t* from, const uint8_t* to, ptrdiff_t pitch, int width,
                           int height, const uint8_t* matte, ptrdiff_t mattePitch, const MatteSweep* sweep,
                           double currentPos, double totalLen, MattePath path) {
  if (!out || !from || !to || !matte || width <= 0 || height <= 0) return;
  int32_t t = 0;
  MatteRamp ramp{};
  const bool progress = sweep ? MatteRampOf(currentPos, totalLen, *sweep, &ramp)
                              : MatteThreshold(currentPos, totalLen, kPackedFactor, &t);
  if (!progress) {
    CopyRows(out, pitch, to, pitch, size_t(width) * 4, height);
    return;
  }
  if (sweep)
    BlendPackedRows<Step, const MatteRamp&>(out, from, to, pitch, width, height, matte, mattePitch,
                                            ChooseSweepPackedRows<Step>(path), ramp);
  else
    BlendPackedRows<Step, int>(out, from, to, pitch, width, height, matte, mattePitch, ChoosePackedRows<Step>(path), t);
}

template <int Step, class Rule>
void BlendPlanarRows(const YUVImage& out, const YUVImage& from, const YUVImage& to, const uint8_t* matte,
                     ptrdiff_t mattePitch, PlanarRows<Step, Rule> rows, Rule rule) {
  const int width = out.width, height = out.height;
  // Room for the vector rows to read a little past the last weight of a chunk.
  alignas(32) uint8_t weights[kChunk + 64] = {};
  alignas(32) uint8_t chroma[kChunk / 2 + 32] = {};
  auto row = [](const YUVImage& p, int plane, int y) -> ptrdiff_t {
    return plane == 0 ? ptrdiff_t(y) * p.strideY : ptrdiff_t(y / 2) * (plane == 1 ? p.strideU : p.strideV);
  };
  // Plane by plane, as few streams at a time as possible: luma, then both chroma planes, whose
  // weights are those of the even luma rows worked out again.
  for (int y = 0; y < height; ++y) {
    const uint8_t* matteRow = matte + ptrdiff_t(height - 1 - y) * mattePitch;
    const uint8_t* fromY = from.planeY + row(from, 0, y);
    const uint8_t* toY = to.planeY + row(to, 0, y);
    uint8_t* outY = out.planeY + row(out, 0, y);
    for (int x0 = 0; x0 < width; x0 += kChunk) {
      const int n = std::min(kChunk, width - x0);
      rows.weights(matteRow + Step * ptrdiff_t(x0), weights, n, rule);
      rows.mix(fromY + x0, toY + x0, weights, outY + x0, n);
    }
  }
  for (int y = 0; y < height; y += 2) {
    const uint8_t* matteRow = matte + ptrdiff_t(height - 1 - y) * mattePitch;
    for (int x0 = 0; x0 < width; x0 += kChunk) {
      const int n = std::min(kChunk, width - x0);
      const int c0 = x0 / 2, cn = (n + 1) / 2;
      rows.weights(matteRow + Step * ptrdiff_t(x0), weights, n, rule);
      rows.even(weights, chroma, cn);
      rows.mix(from.planeU + row(from, 1, y) + c0, to.planeU + row(to, 1, y) + c0, chroma,
               out.planeU + row(out, 1, y) + c0, cn);
      rows.mix(from.planeV + row(from, 2, y) + c0, to.planeV + row(to, 2, y) + c0, chroma,
               out.planeV + row(out, 2, y) + c0, cn);
    }
  }
}

template <int Step>
void BlendYUVByMatteImpl(const YUVImage& out, const YUVImage& from, const YUVImage& to, const uint8_t* matte,
                         ptrdiff_t mattePitch, const MatteSweep* sweep, double currentPos, double totalLen,
                         MattePath path) {
  const int width = out.width, height = out.height;
  if (width <= 0 || height <= 0 || !matte) return;
  for (const YUVImage* image : {&out, &from, &to})
    if (!image->planeY || !image->planeU || !image->planeV) return;
  const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;

  int32_t t = 0;
  MatteRamp ramp{};
  const bool progress = sweep ? MatteRampOf(currentPos, totalLen, *sweep, &ramp)
                              : MatteThreshold(currentPos, totalLen, kPlanarFactor, &t);
  if (!progress) {
    CopyRows(out.planeY, out.strideY, to.planeY, to.strideY, size_t(width), height);
    CopyRows(out.planeU, out.strideU, to.planeU, to.strideU, size_t(chromaWidth), chromaHeight);
    CopyRows(out.planeV, out.strideV, to.planeV, to.strideV, size_t(chromaWidth), chromaHeight);
    return;
  }
#if defined(KIV_SIMD_AVX2)
  // From the matte's values: the rows of BlendPlanarValues_AVX2.
  if (Step == 1 && path == MattePath::Fast && simd::HasAvx2()) {
    if (sweep)
      BlendPlanarValuesByRamp_AVX2(out, from, to, matte, mattePitch, ramp);
    else
      BlendPlanarValuesByThreshold_AVX2(out, from, to, matte, mattePitch, t);
    return;
  }
#endif
  if (sweep)
    BlendPlanarRows<Step, const MatteRamp&>(out, from, to, matte, mattePitch, ChooseSweepPlanarRows<Step>(path), ramp);
  else
    BlendPlanarRows<Step, int>(out, from, to, matte, mattePitch, ChoosePlanarRows<Step>(path), t);
}

}  // namespace

void MatteValuesOf(const uint8_t* matte, ptrdiff_t mattePitch, int width, int height, uint8_t* values) {
  if (!matte || !values) return;
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < width; ++x) values[ptrdiff_t(r) * width + x] = matte[r * mattePitch + 4 * x];
}

void BlendImageByMatte(uint8_t* out, const uint8_t* from, const uint8_t* to, ptrdiff_t pitch, int width, int height,
                       const uint8_t* matte, ptrdiff_t mattePitch, double currentPos, double totalLen,
                       MattePath path) {
  BlendImageByMatteImpl<4>(out, from, to, pitch, width, height, matte, mattePitch, nullptr, currentPos, totalLen,
                           path);
}

void BlendImageByMatte(uint8_t* out, const uint8_t* from, const uint8_t* to, ptrdiff_t pitch, int width, int height,
                       MatteValues matte, double currentPos, double totalLen, MattePath path) {
  BlendImageByMatteImpl<1>(out, from, to, pitch, width, height, matte.values, matte.pitch, nullptr, currentPos,
                           totalLen, path);
}

void BlendYUVByMatte(const YUVImage& out, const YUVImage& from, const YUVImage& to, const uint8_t* matte,
                     ptrdiff_t mattePitch, double currentPos, double totalLen, MattePath path) {
  BlendYUVByMatteImpl<4>(out, from, to, matte, mattePitch, nullptr, currentPos, totalLen, path);
}

void BlendYUVByMatte(const YUVImage& out, const YUVImage& from, const YUVImage& to, MatteValues matte,
                     double currentPos, double totalLen, MattePath path) {
  BlendYUVByMatteImpl<1>(out, from, to, matte.values, matte.pitch, nullptr, currentPos, totalLen, path);
}

void BlendImageByMatte(uint8_t* out, const uint8_t* from, const uint8_t* to, ptrdiff_t pitch, int width, int height,
                       const uint8_t* matte, ptrdiff_t mattePitch, const MatteSweep& sweep, double currentPos,
                       double totalLen, MattePath path) {
  BlendImageByMatteImpl<4>(out, from, to, pitch, width, height, matte, mattePitch, &sweep, currentPos, totalLen, path);
}

void BlendImageByMatte(uint8_t* out, const uint8_t* from, const uint8_t* to, ptrdiff_t pitch, int width, int height,
                       MatteValues matte, const MatteSweep& sweep, double currentPos, double totalLen,
                       MattePath path) {
  BlendImageByMatteImpl<1>(out, from, to, pitch, width, height, matte.values, matte.pitch, &sweep, currentPos,
                           totalLen, path);
}

void BlendYUVByMatte(const YUVImage& out, const YUVImage& from, const YUVImage& to, const uint8_t* matte,
                     ptrdiff_t mattePitch, const MatteSweep& sweep, double currentPos, double totalLen,
                     MattePath path) {
  BlendYUVByMatteImpl<4>(out, from, to, matte, mattePitch, &sweep, currentPos, totalLen, path);
}

void BlendYUVByMatte(const YUVImage& out, const YUVImage& from, const YUVImage& to, MatteValues matte,
                     const MatteSweep& sweep, double currentPos, double totalLen, MattePath path) {
  BlendYUVByMatteImpl<1>(out, from, to, matte.values, matte.pitch, &sweep, currentPos, totalLen, path);
}

}  // namespace kiv

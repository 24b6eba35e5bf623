// Blend modes: one table of modes (number, name, formula) from which the lookup table, the range
// check and the fast paths are all derived.
//
// The float formulas must be evaluated exactly in the order written, in single precision unless
// stated otherwise, without fused multiply-add contraction (the x86-64 baseline has none).
#include "BlendModes.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "seams/components.h"
#include "simd/simd.h"

namespace {

constexpr int kModeCount = 20;
constexpr size_t kRegionSize = 65536;

// "Float, nearest": below 0 (or no number at all) gives 0, above 255 gives 255, then + 0.5 and
// truncation toward zero.
inline int Nearest(float x) {
  if (!(x > 0.0f)) return 0;
  if (x > 255.0f) x = 255.0f;
  return static_cast<int>(x + 0.5f);
}

// "Truncated": the same clamp, truncation without the added half.
template <class Real>
inline int Truncated(Real x) {
  if (!(x > Real(0))) return 0;
  if (x > Real(255)) return 255;
  return static_cast<int>(x);
}

// The square root of soft light: two Newton steps of the inverse square root from the classic
// bit-pattern estimate, then the reciprocal. Its values, not an exact root's, are the contract.
inline float SoftLightRoot(float t) {
  const uint32_t i = std::bit_cast<uint32_t>(t);
  const float y0 = std::bit_cast<float>(0x5F3759DFu - (i >> 1));
  const float h = t * 0.5f;
  const float y1 = y0 * (1.5f - (y0 * h) * y0);
  const float y2 = (1.5f - (y1 * h) * y1) * y1;
  return 1.0f / y2;
}

using BlendFunction = int (*)(int a, int b);

// The modes whose formula is exact in 8-bit vector arithmetic, and how; None: table lookups only.
enum class VectorOp { None, Normal, Darken, Lighten, Multiply, LinearBurn, LinearDodge, Difference, Screen, Overlay, HardLight };

// One mode: a is the layer's channel value, b the base's. A null function means the number has no
// operation of its own; its region is filled as "normal" (the layer value a), so that a blend with
// it is deterministic: the layer composited over the base by its alpha.
struct BlendMode {
  int32_t number;
  const char* name;
  BlendFunction function;
  VectorOp vector = VectorOp::None;
};

constexpr BlendMode kBlendFunctions[kModeCount] = {
    {1, "darken", [](int a, int b) { return std::min(a, b); }, VectorOp::Darken},
    {2, "multiply", [](int a, int b) { return (a * b) >> 8; }, VectorOp::Multiply},
    {3, "colour burn",
     [](int a, int b) {
       if (a == 0) return 0;
       return Nearest(float(b) - float((255 - a) * (255 - b)) / float(a));
     }},
    {4, "linear burn", [](int a, int b) { return std::max(0, a + b - 255); }, VectorOp::LinearBurn},
    {5, "none", nullptr, VectorOp::Normal},
    {6, "screen", [](int a, int b) { return Nearest(255.0f - float((255 - a) * (255 - b)) / 255.0f); },
     VectorOp::Screen},
    {7, "colour dodge",
     [](int a, int b) {
       if (a == 255) return 255;
       return std::min(255, b + (a * b) / (255 - a));
     }},
    {8, "linear dodge", [](int a, int b) { return std::min(255, a + b); }, VectorOp::LinearDodge},
    {9, "overlay",
     [](int a, int b) {
       if (b < 128) return Nearest(float((a * 2) * b) / 255.0f);
       return Nearest(255.0f - float(((255 - a) * 2) * (255 - b)) / 255.0f);
     },
     VectorOp::Overlay},
    {10, "soft light",
     [](int a, int b) {
       if (a < 128) return Nearest(float((255 - 2 * a) * b * b) / 65025.0f + float(a * b) * 0.0078125f);
       return Nearest(SoftLightRoot(float(b) / 255.0f) * float(2 * a - 255) + float((255 - a) * b) * 0.0078125f);
     }},
    {11, "hard light",
     [](int a, int b) {
       if (a < 128) return (2 * a * b) / 255;
       return 255 - (2 * (255 - a) * (255 - b)) / 255;
     },
     VectorOp::HardLight},
    {12, "vivid light",
     [](int a, int b) {
       // The lower branch forms 2a in float and divides in double; the upper one stays in float.
       // Division by zero at a = 0 and a = 255 gives an infinity (clamped) or, for 0 / 0, no
       // number (0).
       if (a < 128) {
         const float twoA = float(a) * 2.0f;
         return Truncated(double(b) - double((255 - 2 * a) * (255 - b)) / double(twoA));
       }
       return Truncated(float(b) + float((2 * a - 255) * b) / float((255 - a) * 2));
     }},
    {13, "linear light", [](int a, int b) { return std::clamp(2 * a + b - 255, 0, 255); }},
    {14, "pin light", [](int a, int b) { return std::max(2 * a - 255, std::min(b, 2 * a)); }},
    {15, "hard mix",
     [](int a, int b) {
       if (b == 0) return 0;
       int v;
       if (b < 128) {
         v = 255 + ((a - 255) * 256) / (2 * b);
         if (v < 0) v = 0;
       } else {
         v = std::min(255, (a * 256) / (511 - 2 * b));
       }
       return v >= 128 ? 255 : 0;
     }},
    {16, "difference", [](int a, int b) { return a > b ? a - b : b - a; }, VectorOp::Difference},
    {17, "exclusion", [](int a, int b) { return Truncated(float(a + b) - float((a * 2) * b) / 255.0f + 0.5f); }},
    {18, "lighten", [](int a, int b) { return std::max(a, b); }, VectorOp::Lighten},
    {19, "none", nullptr, VectorOp::Normal},
    {20, "none", nullptr, VectorOp::Normal},
};

constexpr bool NumbersFollowIndex() {
  for (int i = 0; i < kModeCount; ++i)
    if (kBlendFunctions[i].number != i + 1) return false;
  return true;
}
static_assert(NumbersFollowIndex(), "entry m - 1 holds mode m");

struct Tables {
  uint8_t blend[(kModeCount + 1) * kRegionSize];  // region 0 stays zero
  uint8_t product[kRegionSize];

  Tables() {
    for (const BlendMode& mode : kBlendFunctions) {
      uint8_t* region = blend + size_t(mode.number) * kRegionSize;
      for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
          region[a * 256 + b] = static_cast<uint8_t>(mode.function ? mode.function(a, b) : a);
    }
    // floor(i * j / 255) by running sums: i * j grows by i along j.
    for (int i = 0; i < 256; ++i) {
      int sum = 0;
      for (int j = 0; j < 256; ++j, sum += i) product[i * 256 + j] = static_cast<uint8_t>(sum / 255);
    }
  }
};

// Built on first use; the initialiser below makes that first use the library's load.
const Tables& GetTables() {
  static const Tables tables;
  return tables;
}
[[maybe_unused]] const Tables& g_builtAtLoad = GetTables();

// ---------------------------------------------------------------------------------------------
// The pixel loop. Reference: table lookups only, exactly as the table defines the modes.
void BlendPixelsByTable(const uint8_t* layer, const uint8_t* base, uint8_t* destination, size_t pixels,
                        const uint8_t* region, const uint8_t* product) {
  for (size_t k = 0; k < pixels; ++k, layer += 4, base += 4, destination += 4) {
    const int alpha = layer[3];
    const uint8_t baseAlpha = base[3];
    if (alpha == 255) {
      for (int c = 0; c < 3; ++c) destination[c] = region[layer[c] * 256 + base[c]];
    } else {
      for (int c = 0; c < 3; ++c) {
        const int t = region[layer[c] * 256 + base[c]];
        destination[c] = static_cast<uint8_t>(product[t * 256 + alpha] + product[base[c] * 256 + (255 - alpha)]);
      }
    }
    destination[3] = baseAlpha;
  }
}

#if defined(__SSE2__)
// Fast paths: the blend value in vector arithmetic where the mode has an exact vector form (by
// table lookups otherwise), the alpha mix always in vector arithmetic, and blocks whose layer
// pixels are all opaque without the mix. The product table's floor(x / 255) equals
// (x * 0x8081) >> 23, i.e. mulhi(x, 0x8081) >> 7, for every 16-bit x.
//
// The float modes with an exact integer form: x / 255 for an integer x that is never a multiple
// of 255 plus one half, so "nearest" is floor((x + 127) / 255):
//   screen  = 255 - nearest((255 - a)(255 - b) / 255)
//   overlay = b < 128: nearest(2ab / 255); otherwise 255 - nearest(2(255 - a)(255 - b) / 255)
// and hard light (integer): a < 128: floor(2ab / 255); otherwise 255 - floor(2(255 - a)(255 - b) / 255).
// Every product fits 16 bits (2 x 255 x 127 = 64770).

// The table modes' values of `pixels` pixels, assembled in registers (a byte-wise store and a
// vector reload would stall); alpha bytes 0.
inline int32_t TablePixel(const uint8_t* l, const uint8_t* b, const uint8_t* region) {
  return int32_t(uint32_t(region[l[0] * 256 + b[0]]) | uint32_t(region[l[1] * 256 + b[1]]) << 8 |
                 uint32_t(region[l[2] * 256 + b[2]]) << 16);
}

using kiv::simd::Div255;

// The 16-bit formula of a mode, on 8 channel values (a layer, b base) widened to 16 bits.
template <VectorOp op>
inline __m128i Blend16(__m128i a, __m128i b) {
  const __m128i all = _mm_set1_epi16(255), half = _mm_set1_epi16(127);
  if constexpr (op == VectorOp::Multiply) return _mm_srli_epi16(_mm_mullo_epi16(a, b), 8);
  const __m128i inverse = _mm_mullo_epi16(_mm_sub_epi16(all, a), _mm_sub_epi16(all, b));
  if constexpr (op == VectorOp::Screen) return _mm_sub_epi16(all, Div255(_mm_add_epi16(inverse, half)));
  const __m128i round = op == VectorOp::Overlay ? half : _mm_setzero_si128();
  const __m128i low = Div255(_mm_add_epi16(_mm_slli_epi16(_mm_mullo_epi16(a, b), 1), round));
  const __m128i high = _mm_sub_epi16(all, Div255(_mm_add_epi16(_mm_slli_epi16(inverse, 1), round)));
  const __m128i upper = _mm_cmpgt_epi16(op == VectorOp::Overlay ? b : a, half);  // >= 128
  return _mm_or_si128(_mm_and_si128(upper, high), _mm_andnot_si128(upper, low));
}

// The blend values of 16 bytes (4 pixels). The alpha bytes are replaced afterwards.
template <VectorOp op>
inline __m128i BlendVector(__m128i a, __m128i b, const uint8_t* layer, const uint8_t* base, const uint8_t* region) {
  const __m128i zero = _mm_setzero_si128();
  if constexpr (op == VectorOp::None)
    return _mm_setr_epi32(TablePixel(layer, base, region), TablePixel(layer + 4, base + 4, region),
                          TablePixel(layer + 8, base + 8, region), TablePixel(layer + 12, base + 12, region));
  if constexpr (op == VectorOp::Darken) return _mm_min_epu8(a, b);
  if constexpr (op == VectorOp::Lighten) return _mm_max_epu8(a, b);
  if constexpr (op == VectorOp::LinearDodge) return _mm_adds_epu8(a, b);
  if constexpr (op == VectorOp::LinearBurn) return _mm_subs_epu8(a, _mm_xor_si128(b, _mm_set1_epi8(-1)));
  if constexpr (op == VectorOp::Difference) return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  if constexpr (op == VectorOp::Normal) return a;
  if constexpr (op == VectorOp::Multiply || op == VectorOp::Screen || op == VectorOp::Overlay ||
                op == VectorOp::HardLight)
    return _mm_packus_epi16(Blend16<op>(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                            Blend16<op>(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)));
  return a;
}

// Four pixels at a time; the tail goes through the reference loop.
template <VectorOp op>
void BlendPixels_SSE2(const uint8_t* layer, const uint8_t* base, uint8_t* destination, size_t pixels,
                      const uint8_t* region, const uint8_t* product) {
  const __m128i alphaMask = _mm_set1_epi32(int32_t(0xFF000000u));
  size_t k = 0;
  for (; k + 4 <= pixels; k += 4) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer + 4 * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 4 * k));
    const __m128i t = BlendVector<op>(l, b, layer + 4 * k, base + 4 * k, region);
    // An opaque layer pixel takes the pure blend value; the mix is exact for the others.
    const __m128i opaque = _mm_cmpeq_epi32(_mm_and_si128(l, alphaMask), alphaMask);
    __m128i out = t;
    if (_mm_movemask_epi8(opaque) != 0xFFFF) {
      // The layer's alpha in all four bytes of its pixel.
      __m128i alpha = _mm_srli_epi32(l, 24);
      alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 8));
      alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
      const __m128i mixed = kiv::simd::MixByWeights(t, b, alpha);
      out = _mm_or_si128(_mm_and_si128(opaque, t), _mm_andnot_si128(opaque, mixed));
    }
    out = _mm_or_si128(_mm_andnot_si128(alphaMask, out), _mm_and_si128(alphaMask, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * k), out);
  }
  BlendPixelsByTable(layer + 4 * k, base + 4 * k, destination + 4 * k, pixels - k, region, product);
}
#endif

#if defined(KIV_SIMD_AVX2)
// The same eight pixels at a time, in 256-bit registers (each 128-bit half works as the SSE2 rows).
#define KIV_AVX2 KIV_TARGET_AVX2

template <VectorOp op>
KIV_AVX2 inline __m256i Blend16x2(__m256i a, __m256i b) {
  const __m256i all = _mm256_set1_epi16(255), half = _mm256_set1_epi16(127);
  if constexpr (op == VectorOp::Multiply) return _mm256_srli_epi16(_mm256_mullo_epi16(a, b), 8);
  const __m256i inverse = _mm256_mullo_epi16(_mm256_sub_epi16(all, a), _mm256_sub_epi16(all, b));
  if constexpr (op == VectorOp::Screen) return _mm256_sub_epi16(all, Div255(_mm256_add_epi16(inverse, half)));
  const __m256i round = op == VectorOp::Overlay ? half : _mm256_setzero_si256();
  const __m256i low = Div255(_mm256_add_epi16(_mm256_slli_epi16(_mm256_mullo_epi16(a, b), 1), round));
  const __m256i high = _mm256_sub_epi16(all, Div255(_mm256_add_epi16(_mm256_slli_epi16(inverse, 1), round)));
  const __m256i upper = _mm256_cmpgt_epi16(op == VectorOp::Overlay ? b : a, half);
  return _mm256_blendv_epi8(low, high, upper);
}

template <VectorOp op>
KIV_AVX2 inline __m256i BlendVectorx2(__m256i a, __m256i b, const uint8_t* layer, const uint8_t* base,
                                      const uint8_t* region) {
  const __m256i zero = _mm256_setzero_si256();
  if constexpr (op == VectorOp::None) {
    int32_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = TablePixel(layer + 4 * i, base + 4 * i, region);
    return _mm256_setr_epi32(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  }
  if constexpr (op == VectorOp::Darken) return _mm256_min_epu8(a, b);
  if constexpr (op == VectorOp::Lighten) return _mm256_max_epu8(a, b);
  if constexpr (op == VectorOp::LinearDodge) return _mm256_adds_epu8(a, b);
  if constexpr (op == VectorOp::LinearBurn) return _mm256_subs_epu8(a, _mm256_xor_si256(b, _mm256_set1_epi8(-1)));
  if constexpr (op == VectorOp::Difference) return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
  if constexpr (op == VectorOp::Normal) return a;
  if constexpr (op == VectorOp::Multiply || op == VectorOp::Screen || op == VectorOp::Overlay ||
                op == VectorOp::HardLight)
    return _mm256_packus_epi16(Blend16x2<op>(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero)),
                               Blend16x2<op>(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero)));
  return a;
}

template <VectorOp op>
KIV_AVX2 void BlendPixels_AVX2(const uint8_t* layer, const uint8_t* base, uint8_t* destination, size_t pixels,
                               const uint8_t* region, const uint8_t* product) {
  const __m256i alphaMask = _mm256_set1_epi32(int32_t(0xFF000000u));
  // Byte 3 of every pixel into all four of its bytes.
  const __m256i spread = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7, 7,
                                          7, 11, 11, 11, 11, 15, 15, 15, 15);
  size_t k = 0;
  for (; k + 8 <= pixels; k += 8) {
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(layer + 4 * k));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + 4 * k));
    const __m256i t = BlendVectorx2<op>(l, b, layer + 4 * k, base + 4 * k, region);
    const __m256i opaque = _mm256_cmpeq_epi32(_mm256_and_si256(l, alphaMask), alphaMask);
    __m256i out = t;
    if (_mm256_movemask_epi8(opaque) != -1) {
      const __m256i alpha = _mm256_shuffle_epi8(l, spread);
      out = _mm256_blendv_epi8(kiv::simd::MixByWeights(t, b, alpha), t, opaque);
    }
    out = _mm256_blendv_epi8(out, b, alphaMask);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 4 * k), out);
  }
  BlendPixelsByTable(layer + 4 * k, base + 4 * k, destination + 4 * k, pixels - k, region, product);
}
#undef KIV_AVX2
#endif

using PixelLoop = void (*)(const uint8_t*, const uint8_t*, uint8_t*, size_t, const uint8_t*, const uint8_t*);

// The pixel loop of one vector form on the chosen path; null when there is none.
template <VectorOp op>
PixelLoop VectorLoop(kiv::BlendPath path) {
#if defined(KIV_SIMD_AVX2)
  if (path == kiv::BlendPath::Fast && kiv::simd::HasAvx2()) return BlendPixels_AVX2<op>;
#endif
#if defined(__SSE2__)
  if (path == kiv::BlendPath::Fast || path == kiv::BlendPath::Sse2) return BlendPixels_SSE2<op>;
#endif
  return nullptr;
}

PixelLoop ChooseLoop(VectorOp op, kiv::BlendPath path) {
  switch (op) {
    case VectorOp::None: return VectorLoop<VectorOp::None>(path);
    case VectorOp::Normal: return VectorLoop<VectorOp::Normal>(path);
    case VectorOp::Darken: return VectorLoop<VectorOp::Darken>(path);
    case VectorOp::Lighten: return VectorLoop<VectorOp::Lighten>(path);
    case VectorOp::Multiply: return VectorLoop<VectorOp::Multiply>(path);
    case VectorOp::LinearBurn: return VectorLoop<VectorOp::LinearBurn>(path);
    case VectorOp::LinearDodge: return VectorLoop<VectorOp::LinearDodge>(path);
    case VectorOp::Difference: return VectorLoop<VectorOp::Difference>(path);
    case VectorOp::Screen: return VectorLoop<VectorOp::Screen>(path);
    case VectorOp::Overlay: return VectorLoop<VectorOp::Overlay>(path);
    case VectorOp::HardLight: return VectorLoop<VectorOp::HardLight>(path);
  }
  return nullptr;
}

}  // namespace

const uint8_t* BlendTable() { return GetTables().blend; }

const uint8_t* ProductTable() { return GetTables().product; }

namespace kiv {

void BlendPixels(const uint8_t* layer, const uint8_t* base, uint8_t* destination, size_t pixels, int32_t mode,
                 BlendPath path) {
  if (mode < 1 || mode > kModeCount) return;
  const uint8_t* region = BlendTable() + size_t(mode) * kRegionSize;
  const uint8_t* product = ProductTable();
  if (path != BlendPath::Reference)
    if (PixelLoop loop = ChooseLoop(kBlendFunctions[mode - 1].vector, path))
      return loop(layer, base, destination, pixels, region, product);
  BlendPixelsByTable(layer, base, destination, pixels, region, product);
}

const char* BlendModeName(int32_t mode) {
  if (mode < 1 || mode > kModeCount) return nullptr;
  return kBlendFunctions[mode - 1].name;
}

}  // namespace kiv

HRESULT BlendWithAlpha(HIMAGE layer, HIMAGE base, HIMAGE destination, int32_t mode) {
  if (mode < 1 || mode > kModeCount) return E_INVALIDARG;
  const kiv::ImageProcApi& image = kiv::ImageProc();
  const int n = image.GetImageDataSize(layer);
  if (n <= 0) return S_OK;
  // The callers guarantee equal sizes; a base or destination too small for the layer is refused
  // rather than read or written past its end.
  if (image.GetImageDataSize(base) < n || image.GetImageDataSize(destination) < n) return E_INVALIDARG;
  const BYTE* layerBits = image.GetImageBits(layer);
  const BYTE* baseBits = image.GetImageBits(base);
  BYTE* destinationBits = image.GetImageBits(destination);
  if (!layerBits || !baseBits || !destinationBits) return E_INVALIDARG;
  kiv::BlendPixels(layerBits, baseBits, destinationBits, size_t(n) / 4, mode, kiv::BlendPath::Fast);
  return S_OK;
}

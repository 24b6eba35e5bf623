#include "MergeShaderKey.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ShippedKeyShader.h"  // generated from components/gl/MergeVideoKey.frag
#include "simd/simd.h"

namespace merge_keys {

ShaderKey::Key ShaderKey::Make(const uint8_t colour[3], float erase, float blend) {
  Key key;
  for (int c = 0; c < 3; ++c) key.colour[c] = colour[c];
  // Distances beyond the soft band weigh nothing: the table stops there (at most 441^2 + 1).
  const double end = std::max(0.0, double(erase) + std::max(0.0f, blend));
  const size_t entries = std::min<size_t>(size_t(std::ceil(end * end)) + 2, 3 * 255 * 255 + 1);
  key.weight.resize(entries);
  for (size_t d2 = 0; d2 < entries; ++d2) {
    const float d = std::sqrt(float(d2));
    float w;
    if (d <= erase) {
      w = 1.0f;
    } else if (blend <= 0.0f) {
      w = 0.0f;
    } else {
      const float t = std::clamp((d - erase) / blend, 0.0f, 1.0f);  // smoothstep(erase, erase + blend, d)
      w = 1.0f - t * t * (3.0f - 2.0f * t);
    }
    key.weight[d2] = w;
  }
  // The vector rows read a distance past the table at its last entry, which must then weigh 0.
  if (entries < 3 * 255 * 255 + 1 && key.weight.back() != 0.0f) key.weight.push_back(0.0f);
  const auto& w = key.weight;
  while (key.ones < int32_t(w.size()) && w[size_t(key.ones)] == 1.0f) ++key.ones;
  key.zeros = int32_t(w.size());
  while (key.zeros > 0 && w[size_t(key.zeros) - 1] == 0.0f) --key.zeros;
  return key;
}

ShaderKey::ShaderKey(const uint8_t fromKey[3], const uint8_t toKey[3], float fromErase, float fromBlend, float toErase,
                     float toBlend)
    : m_from(Make(fromKey, fromErase, fromBlend)), m_to(Make(toKey, toErase, toBlend)) {}

float ShaderKey::Key::At(const BYTE* pixel) const {
  const int32_t b = pixel[0] - colour[0], g = pixel[1] - colour[1], r = pixel[2] - colour[2];
  const size_t d2 = size_t(b * b + g * g + r * r);
  return d2 < weight.size() ? weight[d2] : 0.0f;
}

void ShaderKey::Row(BYTE* out, const BYTE* merge, const BYTE* from, const BYTE* to, int32_t width) const {
  for (int32_t x = 0; x < width; ++x) {
    const size_t at = size_t(x) * 4;
    const BYTE* m = merge + at;
    const float wFrom = m_from.At(m), wTo = m_to.At(m);
    const float keyed = wFrom + wTo;
    if (keyed <= 0.0f) {
      std::memcpy(out + at, m, 4);
    } else if (wTo == 0.0f && wFrom >= 1.0f) {
      std::memcpy(out + at, from + at, 4);
    } else if (wFrom == 0.0f && wTo >= 1.0f) {
      std::memcpy(out + at, to + at, 4);
    } else {
      // mix(merge, (from wFrom + to wTo) / keyed, min(keyed, 1)), alpha too, in 0..255 units: the
      // merge pixel's share and each picture's, once per pixel. The sum lies in 0..255.
      const float k = std::min(keyed, 1.0f);
      const float share = k / keyed, ownShare = 1.0f - k, fromShare = wFrom * share, toShare = wTo * share;
      for (int c = 0; c < 4; ++c) {
        const float v = float(m[c]) * ownShare + float(from[at + c]) * fromShare + float(to[at + c]) * toShare;
        out[at + c] = static_cast<BYTE>(std::min(v + 0.5f, 255.0f));
      }
    }
  }
}

// The vector rows. A block of pixels whose distances all fall where the weights are exactly 0 or
// 1, with no pixel claimed by both keys, is a choice of whole pixels (merge, from or to). Any other
// block looks its weights up and runs the plain row's arithmetic lane by lane: the same single
// precision operations in the same order (this file is built without contraction into fused
// multiply-adds), the same choices between them, then the tail of the row goes to the plain row.
struct ShaderKeyRows {
#if defined(__SSE2__)
  // Squared distances of four pixels from a key colour: blue and red as 16-bit halves of each
  // lane, green alone, less the key's, squared and summed pairwise (madd).
  struct Sse2Key {
    __m128i blueRed, green, ones, zerosLess1;
    explicit Sse2Key(const ShaderKey::Key& k)
        : blueRed(_mm_set1_epi32(k.colour[0] | (k.colour[2] << 16))),
          green(_mm_set1_epi32(k.colour[1])),
          ones(_mm_set1_epi32(k.ones)),
          zerosLess1(_mm_set1_epi32(k.zeros - 1)) {}
    __m128i Distances(__m128i m) const {
      const __m128i br = _mm_sub_epi16(_mm_and_si128(m, _mm_set1_epi32(0x00FF00FF)), blueRed);
      const __m128i g = _mm_sub_epi16(_mm_and_si128(_mm_srli_epi32(m, 8), _mm_set1_epi32(0xFF)), green);
      return _mm_add_epi32(_mm_madd_epi16(br, br), _mm_madd_epi16(g, g));
    }
  };

  static __m128i Choose(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
  }
  static __m128 Weights(const ShaderKey::Key& k, __m128i d2) {
    alignas(16) int32_t at[4];
    alignas(16) float w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), d2);
    const size_t size = k.weight.size();
    for (int i = 0; i < 4; ++i) w[i] = size_t(at[i]) < size ? k.weight[size_t(at[i])] : 0.0f;
    return _mm_load_ps(w);
  }
  // One pixel's four bytes as floats, from the low (pixel 0, 2) or high (1, 3) half of 8 words.
  static __m128 Floats(__m128i words, int high) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_cvtepi32_ps(high ? _mm_unpackhi_epi16(words, zero) : _mm_unpacklo_epi16(words, zero));
  }

  // Pixel P of four mixed, as the plain row mixes it: its four levels in 32-bit lanes.
  template <int P>
  static __m128i Level(const __m128i (&words)[3][2], __m128 own, __m128 fromShare, __m128 toShare) {
    constexpr int lane = P * 0x55;
    const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(Floats(words[0][P / 2], P % 2), _mm_shuffle_ps(own, own, lane)),
                                           _mm_mul_ps(Floats(words[1][P / 2], P % 2),
                                                      _mm_shuffle_ps(fromShare, fromShare, lane))),
                                _mm_mul_ps(Floats(words[2][P / 2], P % 2), _mm_shuffle_ps(toShare, toShare, lane)));
    return _mm_cvttps_epi32(_mm_min_ps(_mm_add_ps(v, _mm_set1_ps(0.5f)), _mm_set1_ps(255.0f)));
  }

  static void RowSse2(const ShaderKey& key, BYTE* out, const BYTE* merge, const BYTE* from, const BYTE* to,
                      int32_t width) {
    using kiv::simd::Load, kiv::simd::Store;
    const Sse2Key kf(key.m_from), kt(key.m_to);
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
      const size_t at = size_t(x) * 4;
      const __m128i m = Load(merge + at), f = Load(from + at), t = Load(to + at);
      const __m128i dF = kf.Distances(m), dT = kt.Distances(m);
      const __m128i oneF = _mm_cmplt_epi32(dF, kf.ones), oneT = _mm_cmplt_epi32(dT, kt.ones);
      const __m128i sureF = _mm_or_si128(oneF, _mm_cmpgt_epi32(dF, kf.zerosLess1));
      const __m128i sureT = _mm_or_si128(oneT, _mm_cmpgt_epi32(dT, kt.zerosLess1));
      const __m128i whole = _mm_andnot_si128(_mm_and_si128(oneF, oneT), _mm_and_si128(sureF, sureT));
      if (_mm_movemask_epi8(whole) == 0xFFFF) {
        Store(out + at, Choose(oneF, f, Choose(oneT, t, m)));
        continue;
      }
      const __m128 wF = Weights(key.m_from, dF), wT = Weights(key.m_to, dT);
      const __m128 keyed = _mm_add_ps(wF, wT);
      const __m128 k = _mm_min_ps(keyed, one);
      const __m128 share = _mm_div_ps(k, keyed), own = _mm_sub_ps(one, k);
      const __m128 fromShare = _mm_mul_ps(wF, share), toShare = _mm_mul_ps(wT, share);
      const __m128i zeroBytes = _mm_setzero_si128();
      const __m128i words[3][2] = {{_mm_unpacklo_epi8(m, zeroBytes), _mm_unpackhi_epi8(m, zeroBytes)},
                                   {_mm_unpacklo_epi8(f, zeroBytes), _mm_unpackhi_epi8(f, zeroBytes)},
                                   {_mm_unpacklo_epi8(t, zeroBytes), _mm_unpackhi_epi8(t, zeroBytes)}};
      const __m128i levels[4] = {Level<0>(words, own, fromShare, toShare), Level<1>(words, own, fromShare, toShare),
                                 Level<2>(words, own, fromShare, toShare), Level<3>(words, own, fromShare, toShare)};
      const __m128i mixed =
          _mm_packus_epi16(_mm_packs_epi32(levels[0], levels[1]), _mm_packs_epi32(levels[2], levels[3]));
      // As the plain row chooses: the merge pixel where nothing keys it, then a whole from or to
      // pixel, then the mix.
      const __m128i keepMerge = _mm_castps_si128(_mm_cmple_ps(keyed, zero));
      const __m128i wholeFrom = _mm_castps_si128(_mm_and_ps(_mm_cmpeq_ps(wT, zero), _mm_cmpge_ps(wF, one)));
      const __m128i wholeTo = _mm_castps_si128(_mm_and_ps(_mm_cmpeq_ps(wF, zero), _mm_cmpge_ps(wT, one)));
      Store(out + at, Choose(keepMerge, m, Choose(wholeFrom, f, Choose(wholeTo, t, mixed))));
    }
    key.Row(out + 4 * x, merge + 4 * x, from + 4 * x, to + 4 * x, width - x);
  }
#endif

#if defined(KIV_SIMD_AVX2)
#define KIV_AVX2 KIV_TARGET_AVX2
  struct Avx2Key {
    __m256i blueRed, green, ones, zerosLess1, last;
    const float* table;
    KIV_AVX2 explicit Avx2Key(const ShaderKey::Key& k)
        : blueRed(_mm256_set1_epi32(k.colour[0] | (k.colour[2] << 16))),
          green(_mm256_set1_epi32(k.colour[1])),
          ones(_mm256_set1_epi32(k.ones)),
          zerosLess1(_mm256_set1_epi32(k.zeros - 1)),
          last(_mm256_set1_epi32(int32_t(k.weight.size()) - 1)),
          table(k.weight.data()) {}
    KIV_AVX2 __m256i Distances(__m256i m) const {
      const __m256i br = _mm256_sub_epi16(_mm256_and_si256(m, _mm256_set1_epi32(0x00FF00FF)), blueRed);
      const __m256i g = _mm256_sub_epi16(_mm256_and_si256(_mm256_srli_epi32(m, 8), _mm256_set1_epi32(0xFF)), green);
      return _mm256_add_epi32(_mm256_madd_epi16(br, br), _mm256_madd_epi16(g, g));
    }
    // Past the table's end its last entry, which weighs 0 (or the table holds every distance).
    KIV_AVX2 __m256 Weights(__m256i d2) const {
      return _mm256_i32gather_ps(table, _mm256_min_epi32(d2, last), 4);
    }
  };

  // Pixels 2 pair and 2 pair + 1 of eight, their bytes as floats.
  KIV_AVX2 static __m256 Floats(const BYTE* pixels) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels))));
  }

  KIV_AVX2 static void RowAvx2(const ShaderKey& key, BYTE* out, const BYTE* merge, const BYTE* from,
                               const BYTE* to, int32_t width) {
    using kiv::simd::Load256, kiv::simd::Store256;
    const Avx2Key kf(key.m_from), kt(key.m_to);
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps(), half = _mm256_set1_ps(0.5f),
                 top = _mm256_set1_ps(255.0f);
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
      const size_t at = size_t(x) * 4;
      const __m256i m = Load256(merge + at), f = Load256(from + at), t = Load256(to + at);
      const __m256i dF = kf.Distances(m), dT = kt.Distances(m);
      const __m256i oneF = _mm256_cmpgt_epi32(kf.ones, dF), oneT = _mm256_cmpgt_epi32(kt.ones, dT);
      const __m256i sureF = _mm256_or_si256(oneF, _mm256_cmpgt_epi32(dF, kf.zerosLess1));
      const __m256i sureT = _mm256_or_si256(oneT, _mm256_cmpgt_epi32(dT, kt.zerosLess1));
      const __m256i whole = _mm256_andnot_si256(_mm256_and_si256(oneF, oneT), _mm256_and_si256(sureF, sureT));
      if (_mm256_movemask_epi8(whole) == -1) {
        Store256(out + at, _mm256_blendv_epi8(_mm256_blendv_epi8(m, t, oneT), f, oneF));
        continue;
      }
      const __m256 wF = kf.Weights(dF), wT = kt.Weights(dT);
      const __m256 keyed = _mm256_add_ps(wF, wT);
      const __m256 k = _mm256_min_ps(keyed, one);
      const __m256 share = _mm256_div_ps(k, keyed), own = _mm256_sub_ps(one, k);
      const __m256 fromShare = _mm256_mul_ps(wF, share), toShare = _mm256_mul_ps(wT, share);
      __m256i levels[4];
      for (int pair = 0; pair < 4; ++pair) {
        // Each pixel's shares over its four bytes.
        const __m256i spread = _mm256_setr_epi32(2 * pair, 2 * pair, 2 * pair, 2 * pair, 2 * pair + 1, 2 * pair + 1,
                                                 2 * pair + 1, 2 * pair + 1);
        const size_t p = at + size_t(pair) * 8;
        const __m256 v =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(Floats(merge + p), _mm256_permutevar8x32_ps(own, spread)),
                                        _mm256_mul_ps(Floats(from + p), _mm256_permutevar8x32_ps(fromShare, spread))),
                          _mm256_mul_ps(Floats(to + p), _mm256_permutevar8x32_ps(toShare, spread)));
        levels[pair] = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_add_ps(v, half), top));
      }
      // The packs work within each 128-bit half: pixels 0 2 4 6 | 1 3 5 7, put back in order.
      const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(levels[0], levels[1]),
                                                 _mm256_packs_epi32(levels[2], levels[3]));
      const __m256i mixed = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
      const __m256i keepMerge = _mm256_castps_si256(_mm256_cmp_ps(keyed, zero, _CMP_LE_OQ));
      const __m256i wholeFrom = _mm256_castps_si256(
          _mm256_and_ps(_mm256_cmp_ps(wT, zero, _CMP_EQ_OQ), _mm256_cmp_ps(wF, one, _CMP_GE_OQ)));
      const __m256i wholeTo = _mm256_castps_si256(
          _mm256_and_ps(_mm256_cmp_ps(wF, zero, _CMP_EQ_OQ), _mm256_cmp_ps(wT, one, _CMP_GE_OQ)));
      const __m256i chosen = _mm256_blendv_epi8(_mm256_blendv_epi8(mixed, t, wholeTo), f, wholeFrom);
      Store256(out + at, _mm256_blendv_epi8(chosen, m, keepMerge));
    }
    key.Row(out + 4 * x, merge + 4 * x, from + 4 * x, to + 4 * x, width - x);
  }
#undef KIV_AVX2
#endif
};

void ShaderKey::Row(BYTE* out, const BYTE* merge, const BYTE* from, const BYTE* to, int32_t width,
                    KeyPath path) const {
  if (path == KeyPath::Reference) return Row(out, merge, from, to, width);
#if defined(KIV_SIMD_AVX2)
  if (path == KeyPath::Fast && kiv::simd::HasAvx2()) return ShaderKeyRows::RowAvx2(*this, out, merge, from, to, width);
#endif
#if defined(__SSE2__)
  ShaderKeyRows::RowSse2(*this, out, merge, from, to, width);
#else
  Row(out, merge, from, to, width);
#endif
}

void ShaderKey::Pictures(HIMAGE out, HIMAGE merge, HIMAGE from, HIMAGE to, int32_t width, int32_t height,
                         KeyPath path) const {
  const auto& img = kiv::ImageProc();
  BYTE* o = img.GetImageBits(out);
  const BYTE* m = img.GetImageBits(merge);
  const BYTE* f = img.GetImageBits(from);
  const BYTE* t = img.GetImageBits(to);
  if (!o || !m || !f || !t) return;
  const size_t po = img.GetImagePitch(out), pm = img.GetImagePitch(merge), pf = img.GetImagePitch(from),
               pt = img.GetImagePitch(to);
  for (int32_t y = 0; y < height; ++y) Row(o + y * po, m + y * pm, f + y * pf, t + y * pt, width, path);
}

bool IsShippedKeyShader(const WString& path) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  std::string utf8(size_t(bytes), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, utf8.data(), bytes, nullptr, nullptr) <= 0) return false;
  FILE* file = kiv_fopen(utf8.c_str(), "rb");
  if (!file) return false;
  const size_t expected = sizeof(kShippedKeyShader) - 1;
  std::string text(expected + 1, '\0');
  const size_t read = std::fread(text.data(), 1, text.size(), file);
  std::fclose(file);
  return read == expected && std::memcmp(text.data(), kShippedKeyShader, expected) == 0;
}

}  // namespace merge_keys

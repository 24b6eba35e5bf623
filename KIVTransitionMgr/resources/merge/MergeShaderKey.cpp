#include "MergeShaderKey.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ShippedKeyShader.h"  // generated from components/gl/MergeVideoKey.frag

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

void ShaderKey::Pictures(HIMAGE out, HIMAGE merge, HIMAGE from, HIMAGE to, int32_t width, int32_t height) const {
  const auto& img = kiv::ImageProc();
  BYTE* o = img.GetImageBits(out);
  const BYTE* m = img.GetImageBits(merge);
  const BYTE* f = img.GetImageBits(from);
  const BYTE* t = img.GetImageBits(to);
  if (!o || !m || !f || !t) return;
  const size_t po = img.GetImagePitch(out), pm = img.GetImagePitch(merge), pf = img.GetImagePitch(from),
               pt = img.GetImagePitch(to);
  for (int32_t y = 0; y < height; ++y) Row(o + y * po, m + y * pm, f + y * pf, t + y * pt, width);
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

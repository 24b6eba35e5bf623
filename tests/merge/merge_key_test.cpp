// The CPU form of the shipped merge key shader: within one level of the shader's arithmetic, and
// close to the shader itself on the machine's real EGL driver, with the sample pack's thresholds
// and others (a hard key, coloured keys, keys close together), on colours that sweep the bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "MergeShaderKey.h"
#include "Ref.h"
#include "Text.h"
#include "gl_effect.h"
#include "kiv/gleffect.h"
#include "kiv/imageproc.h"

namespace {

constexpr int kW = 256, kH = 64;

struct Params {
  const char* name;
  uint8_t from[3], to[3];  // blue, green, red
  double fromErase, fromBlend, toErase, toBlend;
  int worstGpu;  // levels from the driver's frame, where both keys are soft
};

// The sample pack's thresholds and others: a hard key, coloured keys, keys close together.
const Params kCases[] = {
    {"defaults", {0, 0, 0}, {255, 255, 255}, 10, 30, 10, 30, 2},
    {"hard", {0, 0, 0}, {255, 255, 255}, 20, 0, 5, 0, 0},
    {"coloured", {0, 200, 40}, {255, 0, 180}, 25, 60, 0, 12.5, 4},
    {"close_keys", {60, 60, 60}, {80, 70, 60}, 15, 40, 10, 50, 2},
    {"wide", {10, 20, 30}, {240, 230, 220}, 255, 255, 100, 255, 2},
};

merge_keys::ShaderKey KeyOf(const Params& p) {
  return merge_keys::ShaderKey(p.from, p.to, static_cast<float>(p.fromErase) * 0.4f, static_cast<float>(p.fromBlend),
                               static_cast<float>(p.toErase) * 0.4f, static_cast<float>(p.toBlend));
}

// Merge pixels: each row sweeps the distance from one key or the other along a direction, the
// last rows are random; from and to random; alpha varied too.
void Fill(std::vector<uint8_t>& merge, std::vector<uint8_t>& from, std::vector<uint8_t>& to, const Params& p) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  merge.resize(size_t(kW) * kH * 4);
  from.resize(merge.size());
  to.resize(merge.size());
  for (size_t i = 0; i < from.size(); ++i) from[i] = uint8_t(byte(random)), to[i] = uint8_t(byte(random));
  for (int y = 0; y < kH; ++y) {
    const uint8_t* key = y % 2 ? p.to : p.from;
    const int direction[3] = {(y / 2) % 3 == 0 ? 1 : (y % 5) - 2, (y / 2) % 3 == 1 ? 1 : (y % 3) - 1,
                              (y / 2) % 3 == 2 ? 1 : 1 - (y % 3)};
    for (int x = 0; x < kW; ++x) {
      uint8_t* m = &merge[(size_t(y) * kW + x) * 4];
      const int step = x / 4 - 8;  // -8 .. 55 units away from the key
      for (int c = 0; c < 3; ++c) {
        const int sign = key[c] > 127 ? -1 : 1;
        m[c] = uint8_t(std::clamp(key[c] + sign * direction[c] * step, 0, 255));
      }
      m[3] = uint8_t(y >= kH - 8 ? byte(random) : 255 - x / 8);
      if (y >= kH - 8)
        for (int c = 0; c < 3; ++c) m[c] = uint8_t(byte(random));
    }
  }
}

TEST(MergeKeyOnTheCpu, GivesTheShippedShadersPixels) {
  std::string why;
  Ref<IGLEffectMgr> manager;
  manager.attach(kiv::gl::CreateManager(&why));
  if (!manager) GTEST_SKIP() << "no GPU effect manager: " << why;
  const std::string shader = ToAnsi(GetAppFolder()) + "/MergeVideoKey.dat";
  ASSERT_TRUE(merge_keys::IsShippedKeyShader(FromAnsi(shader)));
  BOOL software = FALSE;
  ASSERT_EQ(manager->IsSoftwareRenderer(&software), S_OK);
  for (const Params& p : kCases) {
    SCOPED_TRACE(p.name);
    std::vector<uint8_t> merge, from, to;
    Fill(merge, from, to, p);
    Ref<IShaderEffect> effect;
    ASSERT_EQ(manager->CreateShaderEffect(kW, kH, shader.c_str(), effect.out()), S_OK);
    for (int i = 0; i < 3; ++i) effect->AddImageInput(kW, kH);
    // As the merge resource declares them.
    const float fromColor[4] = {p.from[2] / 255.0f, p.from[1] / 255.0f, p.from[0] / 255.0f, 0.0f};
    const float toColor[4] = {p.to[2] / 255.0f, p.to[1] / 255.0f, p.to[0] / 255.0f, 0.0f};
    effect->AddVec4Param("FromColor", fromColor);
    effect->AddVec4Param("ToColor", toColor);
    effect->AddFloatParam("FromEraseThreshold", static_cast<float>(p.fromErase) * 0.4f);
    effect->AddFloatParam("FromBlendThreshold", static_cast<float>(p.fromBlend));
    effect->AddFloatParam("ToEraseThreshold", static_cast<float>(p.toErase) * 0.4f);
    effect->AddFloatParam("ToBlendThreshold", static_cast<float>(p.toBlend));
    effect->Prepare();
    effect->SetImageInput(0, merge.data());
    effect->SetImageInput(1, from.data());
    effect->SetImageInput(2, to.data());
    std::vector<uint8_t> gpu(merge.size(), 0xCD);
    ASSERT_EQ(effect->Render(gpu.data()), S_OK);

    const merge_keys::ShaderKey key = KeyOf(p);
    std::vector<uint8_t> cpu(merge.size(), 0xAB);
    for (int y = 0; y < kH; ++y) {
      const size_t row = size_t(y) * kW * 4;
      key.Row(cpu.data() + row, merge.data() + row, from.data() + row, to.data() + row, kW);
    }
    // The shader's own arithmetic in double precision on the exact texel values: ours within one
    // level (rounding), except where a distance falls exactly on a hard key's edge.
    int worstReference = 0, worstGpu = 0, pastOneLevel = 0, blended = 0;
    for (size_t px = 0; px < cpu.size(); px += 4) {
      const uint8_t* m = &merge[px];
      auto weight = [&](const uint8_t* key, double erase, double blend) {
        const double d = std::sqrt(std::pow(m[0] - key[0], 2) + std::pow(m[1] - key[1], 2) + std::pow(m[2] - key[2], 2));
        if (d <= erase) return 1.0;
        if (blend <= 0) return 0.0;
        const double t = std::clamp((d - erase) / blend, 0.0, 1.0);
        return 1.0 - t * t * (3 - 2 * t);
      };
      const double wf = weight(p.from, float(p.fromErase) * 0.4f, p.fromBlend), wt = weight(p.to, float(p.toErase) * 0.4f, p.toBlend);
      for (int c = 0; c < 4; ++c) {
        double v = m[c];
        if (wf + wt > 0) {
          const double bg = (from[px + c] * wf + to[px + c] * wt) / (wf + wt), k = std::min(wf + wt, 1.0);
          v = m[c] * (1 - k) + bg * k;
        }
        worstReference = std::max(worstReference, int(std::ceil(std::abs(cpu[px + c] - v) - 1e-9)));
        const int d = std::abs(int(cpu[px + c]) - int(gpu[px + c]));
        worstGpu = std::max(worstGpu, d);
        pastOneLevel += d > 1;
      }
      blended += cpu[px] != merge[px] && cpu[px] != from[px] && cpu[px] != to[px];
    }
    EXPECT_LE(worstReference, 1);
    // llvmpipe's linear sampler reads 8-bit texels up to 0.12 level low (measured), which moves
    // the weights in a soft band: the driver's frame is up to 2 levels from its own formula in the
    // sample pack's bands, up to 4 in a band of 12 levels, and a hard key's edge may fall on the
    // other side.
    if (p.fromBlend > 0 && p.toBlend > 0) {
      EXPECT_LE(worstGpu, p.worstGpu);
    }
    EXPECT_LT(pastOneLevel, int(cpu.size() / 50)) << "more than 2% of the bytes further than one level";
    if (p.fromBlend > 0) {
      EXPECT_GT(blended, kW) << "the sweep reaches the soft bands";
    }
  }
}

// A merge pixel at a squared distance from a key colour near one of the band's edges, give or
// take a level and a half, chosen exactly (so that runs fall on every squared distance beside the
// edge, where the weight first leaves 1 or reaches 0): the green and red steps random, blue the
// rest where it is a square, each step away from the key towards the middle of the range.
void NearEdge(uint8_t* m, const uint8_t* key, double edge, std::mt19937& random) {
  const int low = int(std::floor(std::pow(std::max(0.0, edge - 1.5), 2))), high = int(std::ceil(std::pow(edge + 1.5, 2)));
  std::uniform_int_distribution<int> squared(low, high);
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int d2 = squared(random);
    const int reach = int(std::sqrt(double(d2)));
    std::uniform_int_distribution<int> step(0, reach);
    const int g = step(random), r = std::uniform_int_distribution<int>(0, int(std::sqrt(double(d2 - g * g))))(random);
    const int rest = d2 - g * g - r * r, b = int(std::lround(std::sqrt(double(rest))));
    const int steps[3] = {b, g, r};
    if (b * b != rest || std::any_of(steps, steps + 3, [&](int s) { return s > 128; })) continue;
    for (int c = 0; c < 3; ++c) m[c] = uint8_t(key[c] > 127 ? key[c] - steps[c] : key[c] + steps[c]);
    return;
  }
  std::copy(key, key + 3, m);
}

// Rows of merge pixels in runs of 1 to 24 of one kind: a key colour itself, a colour near either
// edge of either key's band, or any colour; from, to and every alpha random.
void FillRuns(std::vector<uint8_t>& merge, std::vector<uint8_t>& from, std::vector<uint8_t>& to, const Params& p,
              size_t pixels, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255), kind(0, 6), run(1, 24);
  merge.resize(pixels * 4);
  from.resize(merge.size());
  to.resize(merge.size());
  for (size_t i = 0; i < from.size(); ++i) from[i] = uint8_t(byte(random)), to[i] = uint8_t(byte(random));
  const double fromErase = float(p.fromErase) * 0.4f, toErase = float(p.toErase) * 0.4f;
  for (size_t x = 0; x < pixels;) {
    const int k = kind(random);
    for (size_t end = std::min(pixels, x + size_t(run(random))); x < end; ++x) {
      uint8_t* m = &merge[x * 4];
      switch (k) {
        case 0: std::copy(p.from, p.from + 3, m); break;
        case 1: std::copy(p.to, p.to + 3, m); break;
        case 2: NearEdge(m, p.from, fromErase, random); break;
        case 3: NearEdge(m, p.from, fromErase + p.fromBlend, random); break;
        case 4: NearEdge(m, p.to, toErase, random); break;
        case 5: NearEdge(m, p.to, toErase + p.toBlend, random); break;
        default: for (int c = 0; c < 3; ++c) m[c] = uint8_t(byte(random));
      }
      m[3] = uint8_t(byte(random));
    }
  }
}

// The vector rows give the plain row's bytes, on each path the processor has, for every threshold
// set, at every width up to 70 (every tail, vector blocks wholly chosen and mixed) and at 1920, on
// buffers that end at the row's last pixel; random pictures and runs at the bands' edges.
TEST(MergeKeyOnTheCpu, VectorRowsGiveThePlainRowsBytes) {
  using merge_keys::KeyPath;
  std::vector<int32_t> widths;
  for (int32_t w = 1; w <= 70; ++w) widths.push_back(w);
  widths.push_back(1920);
  for (const Params& p : kCases) {
    const merge_keys::ShaderKey key = KeyOf(p);
    for (const KeyPath path : {KeyPath::Sse2, KeyPath::Fast})
      for (const bool random : {false, true}) {
        SCOPED_TRACE(std::string(p.name) + (path == KeyPath::Fast ? " fast" : " sse2") +
                     (random ? " random pixels" : " runs at the edges"));
        int mixed = 0;
        for (const int32_t width : widths) {
          for (unsigned row = 0; row < (width < 1920 ? 8u : 64u); ++row) {
            std::vector<uint8_t> merge, from, to;
            FillRuns(merge, from, to, p, size_t(width), row * 977u + unsigned(width));
            if (random) {
              std::mt19937 bytes(row + 31u * unsigned(width));
              for (uint8_t& b : merge) b = uint8_t(bytes());
            }
            std::vector<uint8_t> want(merge.size()), got(merge.size(), 0xAB);
            key.Row(want.data(), merge.data(), from.data(), to.data(), width);
            key.Row(got.data(), merge.data(), from.data(), to.data(), width, path);
            ASSERT_EQ(want, got) << "width " << width << " row " << row;
            for (size_t i = 0; i < want.size(); ++i) mixed += want[i] != merge[i] && want[i] != from[i] && want[i] != to[i];
          }
        }
        if (p.fromBlend > 0 && !random) {
          EXPECT_GT(mixed, 1000) << "the runs reach the soft bands";
        }
      }
  }
}

}  // namespace

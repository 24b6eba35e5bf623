// Makes the merge transitions of the sample resource pack: procedural overlay videos (a light
// leak, burning film, ink spreads, shapes with alpha, ripples, a layered wipe with a glow and
// sparkles, an iris drawn through an alpha layer), encoded with Debian's ffmpeg; the layer files
// and the custom fragment shader they need; a thumbnail for each showing the transition part way
// (half way for most); and the catalogue "MergeTransConfig.xml".
//
// usage: make_merge RESOURCE_FOLDER [FFMPEG]
//   writes RESOURCE_FOLDER/Merge/* and RESOURCE_FOLDER/MergeTransConfig.xml
//
// Every overlay is 4 s at 25 fps, as long as the transition it plays in (a merge transition lasts
// 100 frames until its video is open, then as long as the video), so that each frame of the
// transition shows a frame of its own. The opaque ones are H.264 (4:2:0, limited range); the one
// with alpha is VP9 with an alpha channel in WebM. "Iris" and its layer exist only as their two
// aspect variants (320 x 180 and 240 x 180), so that its circle stays round.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/bmp_file.h"

namespace {

constexpr int kFrames = 100;  // 4 s: the length of a merge transition before its video is open
constexpr double kFps = 25.0;
constexpr int kThumbWidth = 160, kThumbHeight = 90;
constexpr double kPi = 3.14159265358979323846;

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
};

// A picture of doubles 0..1, top row first.
struct Picture {
  int width, height;
  std::vector<Rgba> px;
  Picture(int w, int h) : width(w), height(h), px(size_t(w) * h) {}
  Rgba& at(int x, int y) { return px[size_t(y) * width + x]; }
  const Rgba& at(int x, int y) const { return px[size_t(y) * width + x]; }
};

double Clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
double Smooth(double e0, double e1, double v) {
  double t = Clamp01((v - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}
Rgba Mix(const Rgba& a, const Rgba& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Value noise: smooth pseudo-random values on a lattice, for organic edges.
double Hash(int x, int y, int seed) {
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return double((h ^ (h >> 16)) & 0xFFFFFF) / double(0xFFFFFF);
}
double Noise(double x, double y, int seed) {
  int xi = int(std::floor(x)), yi = int(std::floor(y));
  double fx = x - xi, fy = y - yi;
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  double a = Hash(xi, yi, seed), b = Hash(xi + 1, yi, seed), c = Hash(xi, yi + 1, seed), d = Hash(xi + 1, yi + 1, seed);
  return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}
double Fractal(double x, double y, int seed) {
  return 0.5 * Noise(x, y, seed) + 0.3 * Noise(x * 2.1, y * 2.1, seed + 1) + 0.2 * Noise(x * 4.3, y * 4.3, seed + 2);
}

// --- the overlays: each paints frame n (t = n / (frames - 1)) at any size ------------------------
// u, v run 0..1 across the picture; cx, cy are centred with cx scaled by the aspect ratio.
struct Coord {
  double u, v, cx, cy;
  double pixel;  // the size of one pixel in centred units
};
using Painter = std::function<Rgba(const Coord&, double t)>;

// The colour of a keyed overlay at heat q (0..1): black (the from picture) at 0, white (the to
// picture) at 1, and between them the light itself. Near both ends the colour stays within the key's
// soft band (a colour distance of about 34 from black or white) over a wide stretch of q, so the
// pictures fade into the light and out of it instead of meeting it at a hard edge.
struct HeatRamp {
  double warmR, warmG, warmB;  // the colour at the middle of the ramp
  Rgba operator()(double q) const {
    q = Clamp01(q);
    const double rise = Smooth(0.0, 0.5, q), burn = Smooth(0.45, 1.0, q);
    Rgba warm{warmR * rise, warmG * rise * rise, warmB * rise * rise * rise, 1};
    return Mix(warm, Rgba{1, 1, 1, 1}, burn);
  }
};

// Heat that reaches every point by t = 1: the front E runs from 0 to 1 + width over the
// transition, a point of coldness k (0..1) warms from E = k to E = k + width.
double HeatAt(double coldness, double t, double width) { return Clamp01((t * (1.0 + width) - coldness) / width); }

// How near a point lies to the light leak's three sources (the log of their summed glow, which
// spreads the far side over the sweep as evenly as the near one).
double LeakWarmth(double u, double v, double t) {
  const double blobs[3][4] = {{-0.05, 0.05, 0.55, 0.6}, {1.08, 0.45, 0.45, 0.5}, {0.45, -0.15, 0.35, 0.35}};
  double warmth = 0;
  for (int i = 0; i < 3; ++i) {
    const double x = blobs[i][0] + 0.08 * std::sin(t * 3.0 + i), y = blobs[i][1] + 0.06 * std::cos(t * 2.0 + i);
    const double d2 = ((u - x) * (u - x) * 3.2 + (v - y) * (v - y) * 1.8) / (blobs[i][2] * blobs[i][2]);
    warmth += blobs[i][3] * std::exp(-d2);
  }
  return std::log(warmth + 1e-3);
}

// Warm light that blooms from the top-left corner and the right edge and spreads over the picture:
// the from picture shows where it has not arrived (black), the to picture where it has burnt out
// (white), and the moving light in a broad band between them.
Rgba LightLeak(const Coord& c, double t) {
  // The picture's range of warmth (taken once, at the middle), mapped onto coldness 1..0.
  static const auto [lowest, highest] = [] {
    double lo = 1e9, hi = -1e9;
    for (int y = 0; y <= 36; ++y)
      for (int x = 0; x <= 64; ++x) {
        const double w = LeakWarmth(x / 64.0, y / 36.0, 0.5);
        lo = std::min(lo, w), hi = std::max(hi, w);
      }
    return std::pair{lo, hi};
  }();
  const double warmth = (LeakWarmth(c.u, c.v, t) - lowest) / (highest - lowest);
  const double coldness = Clamp01(1.0 - warmth + 0.2 * (Fractal(c.u * 3 + t, c.v * 2, 7) - 0.5));
  const double q = HeatAt(coldness, t, 0.35);
  const double flicker = 0.9 + 0.1 * Fractal(c.u * 6, c.v * 4 - t * 2, 8);
  return HeatRamp{1.0 * flicker, 0.78 * flicker, 0.45}(q);
}

// Ink spreading from a few drops with ragged edges: dark (from) becomes white (to).
Rgba InkSpread(const Coord& c, double t, int seed) {
  const double drops[4][3] = {{0.3, 0.4, 0.0}, {0.7, 0.6, 0.15}, {0.55, 0.25, 0.3}, {0.15, 0.8, 0.2}};
  double ink = 0;
  for (const auto& d : drops) {
    double grow = Clamp01((t - d[2]) / (1.0 - d[2]));
    if (grow <= 0) continue;  // not fallen yet
    double radius = grow * 1.3;
    double dist = std::hypot((c.u - d[0]) * 1.6, c.v - d[1]) + 0.18 * (Fractal(c.u * 6, c.v * 6, seed) - 0.5);
    ink = std::max(ink, Smooth(radius, radius - 0.05, dist));
  }
  if (t >= 1.0) ink = 1.0;
  return {ink, ink, ink, 1};
}

// Coloured circles, squares and stars bursting out of the centre over the from picture, one to a
// cell of a jittered grid. Each grows to cover its cell and its neighbours' gaps, so that for a
// while around the middle (where the background changes to the to picture) they cover the whole
// picture; then they shrink away from the centre outward and leave the to picture. Alpha outside
// the shapes is 0, edges are a pixel of soft alpha.
constexpr double kBurstCell = 0.25;                          // cell size in centred units (2 = height)
constexpr double kBurstCoveredFrom = 0.45, kBurstCoveredTo = 0.55;  // every cell at full size
Rgba ShapeBurst(const Coord& c, double t) {
  const double pixel = c.pixel;
  const Rgba colours[5] = {{0.95, 0.3, 0.35, 1}, {0.2, 0.6, 0.95, 1}, {0.98, 0.8, 0.2, 1}, {0.35, 0.85, 0.45, 1},
                           {0.7, 0.4, 0.9, 1}};
  const double reach = std::hypot(16.0 / 9.0, 1.0) + kBurstCell;
  Rgba out{0, 0, 0, 0};
  const int ci = int(std::floor(c.cx / kBurstCell)), cj = int(std::floor(c.cy / kBurstCell));
  // Nearby cells, drawn in one fixed order so that overlaps stay put from frame to frame.
  for (int j = cj - 2; j <= cj + 2; ++j)
    for (int i = ci - 2; i <= ci + 2; ++i) {
      const double x = (i + 0.5 + 0.3 * (Hash(i, j, 31) - 0.5)) * kBurstCell;
      const double y = (j + 0.5 + 0.3 * (Hash(i, j, 32) - 0.5)) * kBurstCell;
      const double order = std::min(1.0, std::hypot(x, y) / reach);  // 0 at the centre
      const double jitter = 0.03 * Hash(i, j, 33);
      // In by kBurstCoveredFrom (0.12 of growth after at most 0.33), out from kBurstCoveredTo on.
      const double in = kBurstCoveredFrom - 0.35 + 0.2 * order + jitter, out0 = kBurstCoveredTo + 0.2 * order + jitter;
      const double grow = Smooth(in, in + 0.12, t) * (1.0 - Smooth(out0, out0 + 0.12, t));
      if (grow <= 0) continue;
      const double dx = c.cx - x, dy = c.cy - y, spin = (t - 0.5) * 2.0 * (Hash(i, j, 34) - 0.5);
      const double rx = dx * std::cos(spin) - dy * std::sin(spin), ry = dx * std::sin(spin) + dy * std::cos(spin);
      // Full sizes cover a circle of a whole cell around the (jittered) centre: the cell and then some.
      double inside;
      switch (int(Hash(i, j, 35) * 3) % 3) {
        case 0:
          inside = 1.05 * kBurstCell * grow - std::hypot(rx, ry);
          break;
        case 1:
          inside = 1.0 * kBurstCell * grow - std::max(std::abs(rx), std::abs(ry));
          break;
        default: {
          const double a = std::atan2(ry, rx);
          inside = 1.6 * kBurstCell * grow * (0.82 + 0.18 * std::cos(5 * a)) - std::hypot(rx, ry);
          break;
        }
      }
      const double alpha = Smooth(-pixel, pixel, inside);
      if (alpha <= 0) continue;
      const Rgba& shade = colours[int(Hash(i, j, 36) * 5) % 5];
      const double a = alpha + out.a * (1 - alpha);  // this shape over what lies beneath (straight alpha)
      out.r = (shade.r * alpha + out.r * out.a * (1 - alpha)) / a;
      out.g = (shade.g * alpha + out.g * out.a * (1 - alpha)) / a;
      out.b = (shade.b * alpha + out.b * out.a * (1 - alpha)) / a;
      out.a = a;
    }
  return out;
}

// Burning film: holes burn through the from picture from a few spots and spread with ragged,
// flickering edges (charred brown, then glowing orange and yellow) until the to picture shows
// everywhere. Keyed like the light leak: black shows from, white shows to.
Rgba FilmBurn(const Coord& c, double t) {
  const double spots[4][3] = {{0.72, 0.35, 0.0}, {0.25, 0.7, 0.12}, {0.45, 0.15, 0.25}, {0.9, 0.85, 0.3}};
  double coldness = 1.0;
  for (const auto& s : spots) {
    const double d = std::hypot((c.u - s[0]) * 16.0 / 9.0, c.v - s[1]);
    coldness = std::min(coldness, s[2] + d * 1.1);
  }
  coldness = Clamp01(coldness + 0.22 * (Fractal(c.u * 9, c.v * 9, 11) - 0.5));
  const double q = HeatAt(coldness, t, 0.14);
  const double flicker = 0.85 + 0.15 * std::sin(t * 40.0 + 6.0 * Fractal(c.u * 5, c.v * 5, 12));
  // The char: a dark brown that the from picture fades into, ahead of the glow.
  const Rgba glow = HeatRamp{1.0 * flicker, 0.62 * flicker, 0.25}(std::max(0.0, q - 0.12) / 0.88);
  const Rgba charred{0.22 * Smooth(0.0, 0.12, q), 0.11 * Smooth(0.0, 0.12, q), 0.04 * Smooth(0.0, 0.12, q), 1};
  return q < 0.12 ? charred : Mix(charred, glow, Smooth(0.12, 0.3, q));
}

// Ripples for the custom shader: red and green carry the ripple's slope (0.5 = flat), blue the
// order in which the to picture arrives (distance from the centre with a ring pattern).
Rgba Ripple(const Coord& c, double t) {
  double r = std::hypot(c.cx, c.cy);
  double wave = std::sin(r * 28.0 - t * 12.0) * std::exp(-r * 1.2);
  double slope = std::cos(r * 28.0 - t * 12.0);
  double nx = r > 1e-6 ? c.cx / r : 0, ny = r > 1e-6 ? c.cy / r : 0;
  double order = Clamp01(r / 2.05 + 0.04 * wave);
  return {Clamp01(0.5 + 0.45 * slope * nx), Clamp01(0.5 + 0.45 * slope * ny), order, 1};
}

// The layered wipe: an edge sweeping left to right.
double EdgeAt(double t) { return -0.15 + 1.3 * t; }
double RaggedEdge(const Coord& c, double t) { return EdgeAt(t) + 0.04 * (Fractal(c.v * 5, t * 2, 3) - 0.5); }

// The merge video of the layered wipe: a hot, colourful streak along the edge. The layers let
// only the band around the edge through (LayeredMatte's green); beyond it the video is white
// behind the edge and black ahead of it, so that the planar path, which keys the video by its
// luma and draws no layers, shows the same wipe.
Rgba LayeredStreak(const Coord& c, double t) {
  double d = c.u - RaggedEdge(c, t);
  double hue = c.v * 2.0 + t;
  const Rgba streak{Clamp01(0.8 + 0.2 * std::sin(hue * 3)), Clamp01(0.5 + 0.4 * std::sin(hue * 3 + 2)),
                    Clamp01(0.4 + 0.5 * std::sin(hue * 3 + 4) - std::abs(d)), 1};
  const Rgba beyond = d < 0 ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 1};
  return Mix(streak, beyond, Smooth(0.08, 0.1, std::abs(d)));
}

// The alpha layer: red reveals the to picture behind the edge, green lets the streak through
// in a band around it.
Rgba LayeredMatte(const Coord& c, double t) {
  double d = c.u - RaggedEdge(c, t);
  double reveal = Smooth(0.02, -0.02, d);
  double band = Smooth(0.07, 0.0, std::abs(d));
  return {reveal, band, 0, 1};
}

// The screen-blended glow: black except for warm light hugging the edge.
Rgba LayeredGlow(const Coord& c, double t) {
  double d = c.u - EdgeAt(t);
  double glow = std::exp(-d * d * 60.0) * (0.6 + 0.4 * Fractal(c.v * 4, t * 3, 5)) * std::sin(kPi * t);
  return {Clamp01(glow * 0.9), Clamp01(glow * 0.55), Clamp01(glow * 0.2), 1};
}

// The fill-colour layer: twinkling sparkles (their coverage in green) trailing the edge.
Rgba LayeredSparkle(const Coord& c, double t) {
  double g = 0;
  for (int i = 0; i < 40; ++i) {
    double x = EdgeAt(t) - 0.2 * Hash(i, 1, 21), y = Hash(i, 2, 21);
    double twinkle = 0.5 + 0.5 * std::sin(t * 30 + i);
    double dx = (c.u - x) * 16.0 / 9.0, dy = c.v - y;
    double star = std::max(0.0, 1.0 - (std::abs(dx) * std::abs(dy) * 4000.0 + std::hypot(dx, dy) * 40.0));
    g = std::max(g, star * twinkle);
  }
  return {0, Clamp01(g), 0, 1};
}

// The iris opens from the centre, round at every aspect ratio; the radius at which it stands at
// point c and time t, and the point's distance from it (positive outside), in centred units.
double IrisEdge(const Coord& c, double t) {
  const double r = std::hypot(c.cx, c.cy), full = std::hypot(16.0 / 9.0, 1.0) + 0.1;
  const double wobble = 0.015 * (Fractal(std::atan2(c.cy, c.cx) * 3 + 10, t * 2, 9) - 0.5);
  return r + wobble - Smooth(0.0, 1.0, t) * full;
}
constexpr double kIrisRim = 0.04;  // half the width of the inky rim

// The merge video of "Iris": black outside (from), white inside (to), the rim's ink between them.
// Frames drawn with layers take only the rim's colour from it; the planar path, which draws no
// layers, keys it as it is.
Rgba Iris(const Coord& c, double t) {
  const double d = IrisEdge(c, t);
  if (t <= 0.0) return {0, 0, 0, 1};
  if (d > 1.2 * kIrisRim) return {0, 0, 0, 1};
  if (d < -1.2 * kIrisRim) return {1, 1, 1, 1};
  return {0.16, 0.13, 0.3, 1};
}

// The inverse of the alpha layer's curve for the to picture (red channel): the red value whose
// alpha is `coverage`, so that the edge's soft alpha follows the coverage of each pixel.
double RedForCoverage(double coverage) {
  const double want = coverage * 255.0;
  for (int e = 0; e < 256; ++e) {
    const int s = std::min(255, int(float(e) * 1.094f));
    if (double(e) * s / 255.0 >= want - 0.5) return e / 255.0;
  }
  return 1.0;
}

// The alpha layer of "Iris": red is the to picture's coverage, anti-aliased over a pixel and a
// half; green lets a faint ring of the merge video's ink over the edge (alpha green² / 255).
Rgba IrisMatte(const Coord& c, double t) {
  const double d = IrisEdge(c, t);
  const double cover = t <= 0.0 ? 0.0 : Smooth(0.75 * c.pixel, -0.75 * c.pixel, d);
  const double rim = std::exp(-(d * d) / (kIrisRim * kIrisRim * 0.35)) * 0.55 * Smooth(0.0, 0.08, t) *
                     (1.0 - Smooth(0.9, 1.0, t));
  return {RedForCoverage(cover), std::sqrt(rim), 0, 1};
}

Picture Paint(const Painter& painter, int width, int height, double t) {
  Picture p(width, height);
  const double aspect = double(width) / height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      Coord c{(x + 0.5) / width, (y + 0.5) / height, 0, 0, 2.0 / height};
      c.cx = (c.u * 2 - 1) * aspect;
      c.cy = c.v * 2 - 1;
      p.at(x, y) = painter(c, t);
    }
  return p;
}

double TimeOf(int n) { return double(n) / (kFrames - 1); }

// --- output --------------------------------------------------------------------------------------

uint8_t Byte(double v) { return uint8_t(std::lround(Clamp01(v) * 255.0)); }

bool Encode(const std::string& ffmpeg, const std::string& path, const Painter& painter, int width, int height,
            bool alpha) {
  char command[2048];
  std::snprintf(command, sizeof command,
                "'%s' -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgba -s %dx%d -r %g -i - %s '%s'",
                ffmpeg.c_str(), width, height, kFps,
                alpha ? "-c:v libvpx-vp9 -pix_fmt yuva420p -b:v 0 -crf 34 -deadline good -cpu-used 4 -auto-alt-ref 0"
                      : "-c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p -g 25",
                path.c_str());
  FILE* pipe = popen(command, "w");
  if (!pipe) return false;
  std::vector<uint8_t> bytes(size_t(width) * height * 4);
  bool ok = true;
  for (int n = 0; n < kFrames && ok; ++n) {
    Picture p = Paint(painter, width, height, TimeOf(n));
    for (size_t i = 0; i < p.px.size(); ++i) {
      bytes[i * 4 + 0] = Byte(p.px[i].r);
      bytes[i * 4 + 1] = Byte(p.px[i].g);
      bytes[i * 4 + 2] = Byte(p.px[i].b);
      bytes[i * 4 + 3] = alpha ? Byte(p.px[i].a) : 255;
    }
    ok = std::fwrite(bytes.data(), 1, bytes.size(), pipe) == bytes.size();
  }
  int status = pclose(pipe);
  if (!ok || status != 0) std::fprintf(stderr, "make_merge: encoding %s failed\n", path.c_str());
  return ok && status == 0;
}

// A 24-bit BMP of the picture.
bool SaveBmp(const std::string& path, const Picture& p) {
  return kivres::WriteBmp24(path, p.width, p.height, [&](int x, int y, uint8_t* bgr) {
    const Rgba& c = p.at(x, y);
    bgr[0] = Byte(c.b), bgr[1] = Byte(c.g), bgr[2] = Byte(c.r);
  });
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && written;
}

// --- thumbnails: the transition half way between two sample pictures ---------------------------

Rgba FromPicture(const Coord& c) {  // a cool sky over hills
  double hill = 0.7 + 0.08 * std::sin(c.u * 9.0) + 0.05 * std::sin(c.u * 23.0);
  if (c.v > hill) return {0.15, 0.45 - 0.2 * (c.v - hill), 0.25, 1};
  return {0.35 + 0.3 * c.v, 0.6 + 0.3 * c.v, 0.95, 1};
}
Rgba ToPicture(const Coord& c) {  // a warm sunset with a sun
  double sun = Smooth(0.16, 0.14, std::hypot(c.cx - 0.6, c.cy + 0.1));
  Rgba sky{0.95, 0.45 + 0.35 * c.v, 0.3 + 0.2 * c.v, 1};
  return Mix(sky, Rgba{1, 0.95, 0.7, 1}, sun);
}

int LumaOf(const Rgba& p) { return (59 * Byte(p.g) + 30 * Byte(p.r) + 11 * Byte(p.b)) / 100; }

Rgba Over(const Rgba& top, const Rgba& base) { return Mix(base, Rgba{top.r, top.g, top.b, 1}, top.a); }
Rgba Screen(const Rgba& a, const Rgba& b) {
  return {1 - (1 - a.r) * (1 - b.r), 1 - (1 - a.g) * (1 - b.g), 1 - (1 - a.b) * (1 - b.b), 1};
}

// The key shader with the default keys (black from, white to; erase 4, blend 30 colour units).
Rgba Keyed(const Rgba& merge, const Rgba& from, const Rgba& to) {
  auto weight = [&](double key) {
    const double d = 255.0 * std::sqrt((merge.r - key) * (merge.r - key) + (merge.g - key) * (merge.g - key) +
                                       (merge.b - key) * (merge.b - key));
    return d <= 4.0 ? 1.0 : 1.0 - Smooth(4.0, 34.0, d);
  };
  const double wFrom = weight(0.0), wTo = weight(1.0), keyed = wFrom + wTo;
  if (keyed <= 0) return merge;
  const Rgba background = Mix(from, to, wTo / keyed);
  return Mix(merge, background, std::min(keyed, 1.0));
}

enum class Look { Key, Matte, Alpha, Ripple, Layered, Iris };

Picture Thumbnail(Look look, const Painter& painter, double t) {
  Picture out(kThumbWidth, kThumbHeight);
  const double aspect = double(kThumbWidth) / kThumbHeight;
  for (int y = 0; y < kThumbHeight; ++y)
    for (int x = 0; x < kThumbWidth; ++x) {
      Coord c{(x + 0.5) / kThumbWidth, (y + 0.5) / kThumbHeight, 0, 0, 2.0 / kThumbHeight};
      c.cx = (c.u * 2 - 1) * aspect;
      c.cy = c.v * 2 - 1;
      const Rgba from = FromPicture(c), to = ToPicture(c), merge = painter(c, t);
      Rgba& o = out.at(x, y);
      switch (look) {
        case Look::Key:
          o = Keyed(merge, from, to);
          break;
        case Look::Matte:
          o = LumaOf(merge) < 25 ? from : to;
          break;
        case Look::Alpha:
          o = Over(merge, from);
          break;
        case Look::Iris: {
          const Rgba matte = IrisMatte(c, t);
          o = Mix(from, to, Smooth(0.75 * c.pixel, -0.75 * c.pixel, IrisEdge(c, t)));
          Rgba ink = merge;
          ink.a = matte.g * matte.g;
          o = Over(ink, o);
          break;
        }
        case Look::Ripple: {
          double w = 1.0 - Smooth(t - 0.08, t + 0.08, merge.b);
          o = Mix(from, to, w);
          break;
        }
        case Look::Layered: {
          Rgba matte = LayeredMatte(c, t);
          o = Mix(from, to, matte.r);
          Rgba streak = merge;
          streak.a = matte.g;
          o = Over(streak, o);
          o = Screen(LayeredGlow(c, t), o);
          const Rgba fill{1.0, 0xD0 / 255.0, 0x80 / 255.0, LayeredSparkle(c, t).g};
          o = Over(fill, o);
          break;
        }
      }
    }
  return out;
}

// --- the pack ------------------------------------------------------------------------------------

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
  return out;
}

// The custom shader of "Ripple": inputs 0 = from, 1 = to, 2 = merge frame. The frame's red and
// green bend both pictures along the ripples, strongest half way; its blue orders the arrival of
// the to picture, which sweeps outward as global_time (the progress) runs from 0 to 1.
const char kRippleShader[] = R"(// Ripple: the to picture arrives in rings from the centre, both pictures bent along the ripples.
// Inputs: input0 = from, input1 = to, input2 = merge frame (red, green: ripple slope around 0.5;
// blue: arrival order). Uniforms: global_time = progress 0..1, current_pos and total_len in seconds.
#version 300 es
precision highp float;

in vec2 texCoord;
out vec4 fragColor;

uniform sampler2D input0;
uniform sampler2D input1;
uniform sampler2D input2;
uniform float global_time;
uniform float current_pos;
uniform float total_len;

void main() {
  vec4 merge = texture(input2, texCoord);
  float p = clamp(global_time, 0.0, 1.0);
  vec2 bend = (merge.rg - 0.5) * 0.05 * sin(3.14159265 * p);
  vec4 from = texture(input0, clamp(texCoord + bend, 0.0, 1.0));
  vec4 to = texture(input1, clamp(texCoord - bend, 0.0, 1.0));
  float arrived = 1.0 - smoothstep(p - 0.08, p + 0.08, merge.b);
  if (p >= 1.0) arrived = 1.0;
  fragColor = vec4(mix(from, to, arrived).rgb, 1.0);
}
)";

// Layers of "Layered Wipe", drawn over the from picture in this order: the alpha matte (red
// reveals the to picture, green lets the streak of the merge video through), the glow blended by
// screen (mode 6), and the sparkles as a fill-colour matte.
const char kLayerFile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Layers>
  <Layer File="LayeredMatte.mp4" AlphaLayer="1" BlendType="0"/>
  <Layer File="LayeredGlow.mp4" BlendType="6"/>
  <Layer File="LayeredSparkle.mp4" FillColor="#FFD080"/>
</Layers>
)";

// The layer of "Iris": its matte reveals the to picture with an anti-aliased edge and lets the
// merge video's ink show as a faint ring along it.
const char kIrisLayerFile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Layers>
  <Layer File="IrisMatte.mp4" AlphaLayer="1" BlendType="0"/>
</Layers>
)";

struct Video {
  std::string file;
  Painter painter;
  int width = 320, height = 180;
  bool alpha = false;
};

struct Transition {
  const char* guid;
  const char* name;
  const char* type;
  const char* video;  // MergeVideoFileName
  Look look;
  Painter thumb;
  const char* extra;  // further attributes and children
  double thumbTime = 0.5;  // the moment the thumbnail shows
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s RESOURCE_FOLDER [FFMPEG]\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const std::string ffmpeg = argc > 2 ? argv[2] : "ffmpeg";
  const std::string folder = root + "/Merge";
  mkdir(root.c_str(), 0755);
  mkdir(folder.c_str(), 0755);

  auto ink = [](const Coord& c, double t) { return InkSpread(c, t, 4); };
  const std::vector<Video> videos = {
      {"LightLeak.mp4", LightLeak},
      {"InkSpread.mp4", ink},
      {"ShapeBurst.webm", ShapeBurst, 320, 180, true},
      {"FilmBurn.mp4", FilmBurn},
      {"Ripple.mp4", Ripple},
      {"Layered.mp4", LayeredStreak},
      {"LayeredMatte.mp4", LayeredMatte},
      {"LayeredGlow.mp4", LayeredGlow},
      {"LayeredSparkle.mp4", LayeredSparkle},
      {"Iris_16x9.mp4", Iris, 320, 180},
      {"Iris_4x3.mp4", Iris, 240, 180},
      {"IrisMatte_16x9.mp4", IrisMatte, 320, 180},
      {"IrisMatte_4x3.mp4", IrisMatte, 240, 180},
  };
  for (const Video& v : videos)
    if (!Encode(ffmpeg, folder + "/" + v.file, v.painter, v.width, v.height, v.alpha)) return 1;
  if (!WriteText(folder + "/Ripple.mp4.frag", kRippleShader) || !WriteText(folder + "/Layered.ml", kLayerFile) ||
      !WriteText(folder + "/Iris.ml", kIrisLayerFile)) {
    std::fprintf(stderr, "make_merge: cannot write into %s\n", folder.c_str());
    return 1;
  }

  const std::vector<Transition> transitions = {
      {"{6F1C2B7A-3D4E-4A51-9B8C-1E2F3A4B5C61}", "Light Leak", "MergeVideoElement", "LightLeak.mp4", Look::Key,
       LightLeak,
       "\n    <FromParam R=\"0\" G=\"0\" B=\"0\" eraseThreshold=\"10\" blendThreshold=\"30\"/>"
       "\n    <ToParam R=\"255\" G=\"255\" B=\"255\" eraseThreshold=\"10\" blendThreshold=\"30\"/>\n  "},
      {"{0B9E4D21-7C3A-4F8E-A2D5-6B1C9E0F3A72}", "Ink Spread", "MergeVideoTransparent", "InkSpread.mp4", Look::Matte,
       ink, ""},
      {"{A4D27C90-5E1B-4C3F-8D6A-2F9B0E1C7D83}", "Shape Burst", "MergeVideoAlpha", "ShapeBurst.webm", Look::Alpha,
       ShapeBurst, " SplitTime=\"0.5\"", 0.25},
      {"{3E8A1F52-9B0C-4D7E-B6A3-5C2D8F1E4B94}", "Film Burn", "MergeVideoElement", "FilmBurn.mp4", Look::Key, FilmBurn,
       ""},
      {"{C7B3E0A4-2D9F-4B16-9E8C-4A7D1B3F6E05}", "Ripple Rings", "MergeVideoShader", "Ripple.mp4", Look::Ripple, Ripple, ""},
      {"{5D2F8B13-6A4C-4E9D-A1B7-8C3E0F2D9A16}", "Layered Wipe", "MergeVideoElement", "Layered.mp4", Look::Layered,
       LayeredStreak, ""},
      {"{E1A6C94F-0B3D-4F28-8C5E-7D9A2B4F1C27}", "Iris", "MergeVideoElement", "Iris.mp4", Look::Iris, Iris, ""},
  };
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TransInfos>\n";
  for (const Transition& tr : transitions) {
    std::string stem = tr.video;
    stem = stem.substr(0, stem.rfind('.'));
    const std::string thumb = stem + ".bmp";
    if (!SaveBmp(folder + "/" + thumb, Thumbnail(tr.look, tr.thumb, tr.thumbTime))) {
      std::fprintf(stderr, "make_merge: cannot write %s\n", thumb.c_str());
      return 1;
    }
    std::string extra = tr.extra;
    const bool children = extra.find('<') != std::string::npos;
    xml += "  <TransInfo GUID=\"" + std::string(tr.guid) + "\" TransName=\"" + XmlEscaped(tr.name) +
           "\" MergeType=\"" + tr.type + "\" MergeVideoFileName=\"" + XmlEscaped(tr.video) + "\" ThumbFileName=\"" +
           XmlEscaped(thumb) + "\" ResourceTag=\"Merge\"" + (children ? "" : extra) +
           (children ? ">" + extra + "</TransInfo>\n" : "/>\n");
  }
  xml += "</TransInfos>\n";
  if (!WriteText(root + "/MergeTransConfig.xml", xml)) {
    std::fprintf(stderr, "make_merge: cannot write %s/MergeTransConfig.xml\n", root.c_str());
    return 1;
  }
  return 0;
}

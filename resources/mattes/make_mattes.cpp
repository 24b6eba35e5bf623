// Makes the alpha-matte transitions of the sample resource pack: greyscale mattes (the order in
// which the to picture is revealed: low values first), a thumbnail for each showing the transition
// half way, and the catalogue "AlphaTransConfig.xml" listing them.
//
// usage: make_mattes RESOURCE_FOLDER
//   writes RESOURCE_FOLDER/AlphaTransition/<name>.bmp, <name>_thumb.bmp and
//   RESOURCE_FOLDER/AlphaTransConfig.xml
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/bmp_file.h"

namespace {

constexpr int kMatteWidth = 640, kMatteHeight = 360;
constexpr int kThumbWidth = 160, kThumbHeight = 120;
constexpr double kPi = 3.14159265358979323846;

// A greyscale or colour raster, top row first, 3 bytes (blue, green, red) per pixel.
struct Raster {
  int width, height;
  std::vector<uint8_t> bgr;
  Raster(int w, int h) : width(w), height(h), bgr(size_t(w) * h * 3, 0) {}
  void Set(int x, int y, uint8_t b, uint8_t g, uint8_t r) {
    uint8_t* p = &bgr[(size_t(y) * width + x) * 3];
    p[0] = b, p[1] = g, p[2] = r;
  }
};

// A 24-bit BMP of the raster.
bool SaveBmp(const std::string& path, const Raster& raster) {
  return kivres::WriteBmp24(path, raster.width, raster.height, [&](int x, int y, uint8_t* bgr) {
    const uint8_t* p = &raster.bgr[(size_t(y) * raster.width + x) * 3];
    bgr[0] = p[0], bgr[1] = p[1], bgr[2] = p[2];
  });
}

// --- the matte shapes: each maps a point to its reveal order, 0 (first) to 1 (last) ----------------
// x and y run from 0 to 1 across the picture, y downward; cx and cy are centred, -1 to 1, with cx
// scaled by the aspect ratio so that circles stay round.
struct Point {
  double x, y, cx, cy;
};

using Shape = double (*)(const Point&);

// A straight wipe travelling toward `degrees` (0 = rightward, 90 = downward).
template <int degrees>
double Wipe(const Point& p) {
  const double a = degrees * kPi / 180.0, dx = std::cos(a), dy = std::sin(a);
  // Project onto the direction; the corners give the range.
  const double lo = std::min(0.0, dx) + std::min(0.0, dy), hi = std::max(0.0, dx) + std::max(0.0, dy);
  return (p.x * dx + p.y * dy - lo) / (hi - lo);
}

double Radius(const Point& p) { return std::hypot(p.cx, p.cy) / std::hypot(16.0 / 9.0, 1.0); }

double CircleOut(const Point& p) { return Radius(p); }

// Closing from the edges toward the centre in eight hard rings.
double IrisRings(const Point& p) { return std::min(7.0, std::floor((1.0 - Radius(p)) * 8.0)) / 7.0; }

// A hand sweeping clockwise from twelve o'clock.
double Clock(const Point& p) {
  double a = std::atan2(p.cx, -p.cy);
  if (a < 0) a += 2 * kPi;
  return a / (2 * kPi);
}

double Diamond(const Point& p) { return (std::abs(p.x - 0.5) + std::abs(p.y - 0.5)); }

// Ten horizontal slats opening downward together.
double Blinds(const Point& p) {
  const double slat = p.y * 10.0;
  return std::min(1.0, slat - std::floor(slat));
}

// Two sets of squares in turn, each square fading in as a whole, left to right within its set.
double Checkerboard(const Point& p) {
  const int col = std::min(7, int(p.x * 8)), row = std::min(5, int(p.y * 6));
  return ((col + row) % 2) * 0.5 + col / 7.0 * 0.45;
}

// Three turns winding outward from the centre.
double Spiral(const Point& p) {
  constexpr double turns = 3.0;
  double a = std::atan2(p.cy, p.cx);
  if (a < 0) a += 2 * kPi;
  const double r = Radius(p) * turns;
  // The arm through this point: the number of whole turns before it plus its angle.
  const double arm = std::floor(r - a / (2 * kPi));
  return std::clamp((arm + a / (2 * kPi)) / turns, 0.0, 1.0);
}

// A repeatable pseudo-random value per integer cell.
double Hash(int x, int y, uint32_t seed) {
  uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
  h ^= h >> 13, h *= 0x5BD1E995u, h ^= h >> 15;
  return double(h & 0xFFFFFF) / double(0xFFFFFF);
}

// Fine grain noise: a dissolve.
double Noise(const Point& p) { return Hash(int(p.x * 320), int(p.y * 180), 7); }

// Square blocks of a random order, each switching as a whole.
double RandomBlocks(const Point& p) { return Hash(int(p.x * 16), int(p.y * 9), 11); }

// The heart (x^2 + y^2 - 1)^3 - x^2 y^3 <= 0 (y upward) grown from its centre: a point's order
// is the smallest scale at which the heart covers it.
bool InHeart(double x, double y) {
  const double q = x * x + y * y - 1.0;
  return q * q * q - x * x * y * y * y <= 0.0;
}
double Heart(const Point& p) {
  const double x = p.cx * 1.3, y = -p.cy * 1.3 + 0.15;
  double lo = 0.0, hi = 4.0;
  for (int i = 0; i < 32; ++i) {
    const double s = (lo + hi) / 2;
    (InHeart(x / s, y / s) ? hi : lo) = s;
  }
  return hi;
}

struct Entry {
  const char* name;      // the transition's name and the key of its catalogue entry
  const char* fileStem;  // file names: <stem>.bmp and <stem>_thumb.bmp
  const char* tag;
  Shape shape;
};

const Entry kEntries[] = {
    {"Soft Wipe Right", "WipeRight", "Wipe", Wipe<0>},
    {"Soft Wipe Down", "WipeDown", "Wipe", Wipe<90>},
    {"Soft Wipe Left", "WipeLeft", "Wipe", Wipe<180>},
    {"Wipe Diagonal", "WipeDiagonal", "Wipe", Wipe<45>},
    {"Wipe Rising 30", "WipeRising30", "Wipe", Wipe<-30>},
    {"Circle Out", "CircleOut", "Shape", CircleOut},
    {"Iris Rings", "IrisRings", "Shape", IrisRings},
    {"Clock", "Clock", "Shape", Clock},
    {"Diamond", "Diamond", "Shape", Diamond},
    {"Heart", "Heart", "Shape", Heart},
    {"Spiral", "Spiral", "Shape", Spiral},
    {"Blinds", "Blinds", "Pattern", Blinds},
    {"Checkerboard", "Checkerboard", "Pattern", Checkerboard},
    {"Random Blocks", "RandomBlocks", "Pattern", RandomBlocks},
    {"Dissolve Noise", "DissolveNoise", "Pattern", Noise},
};

Point At(int x, int y, int w, int h) {
  const double u = (x + 0.5) / w, v = (y + 0.5) / h;
  return {u, v, (u * 2 - 1) * (16.0 / 9.0), v * 2 - 1};
}

// The shape's orders stretched to the full range 0..255, so that every matte uses the whole sweep,
// and dithered to 8 bits: a smooth ramp of 256 levels rounded level by level would show bands some
// 7 pixels wide at 1080p, each a step of its own in the mix. Each value is rounded up with the
// probability of its fraction (floor(v + u), u uniform in 0..1 and repeatable per pixel), so that
// any area keeps the mean of the exact orders and the bands' edges dissolve into a grain of one
// level; values on a whole level (the extremes 0 and 255, flat areas) stay exact. (Error
// diffusion settles into regular patterns on a ramp, which leave bands of their own.)
Raster MakeMatte(Shape shape) {
  std::vector<double> order(size_t(kMatteWidth) * kMatteHeight);
  for (int y = 0; y < kMatteHeight; ++y)
    for (int x = 0; x < kMatteWidth; ++x) order[size_t(y) * kMatteWidth + x] = shape(At(x, y, kMatteWidth, kMatteHeight));
  const auto [lo, hi] = std::minmax_element(order.begin(), order.end());
  const double low = *lo, span = std::max(1e-9, *hi - *lo);
  Raster matte(kMatteWidth, kMatteHeight);
  for (int y = 0; y < kMatteHeight; ++y)
    for (int x = 0; x < kMatteWidth; ++x) {
      const double level = (order[size_t(y) * kMatteWidth + x] - low) / span * 255.0;
      const double nearest = std::round(level);
      // Within a millionth of a level counts as on it, so that flat areas do not take up grain.
      const double v = std::abs(level - nearest) < 1e-6 ? nearest : std::floor(level + Hash(x, y, 0xD17E) * 0.999999);
      const uint8_t m = uint8_t(std::clamp(v, 0.0, 255.0));
      matte.Set(x, y, m, m, m);
    }
  return matte;
}

// Every entry sweeps with the classic band of 64 levels, so that its first frame is exactly the from
// picture and its last exactly the to picture (an entry without Softness keeps the classic
// threshold, which already shows the to picture on the darkest pixels at progress 0).
constexpr const char* kSoftness = "0.25";
constexpr double kBand = 64.0;

// The transition half way between a cool from picture and a warm to picture, mixed as the sweep
// does at progress 0.5 (the band centred on level 128).
Raster MakeThumbnail(const Raster& matte) {
  Raster thumb(kThumbWidth, kThumbHeight);
  for (int y = 0; y < kThumbHeight; ++y)
    for (int x = 0; x < kThumbWidth; ++x) {
      const int mx = x * matte.width / kThumbWidth, my = y * matte.height / kThumbHeight;
      const int m = matte.bgr[(size_t(my) * matte.width + mx) * 3];
      const double shade = 0.75 + 0.25 * double(y) / kThumbHeight;
      const double from[3] = {170 * shade, 90 * shade, 40 * shade}, to[3] = {60 * shade, 170 * shade, 245 * shade};
      const double w = std::clamp((128.0 - (m + 0.5)) / kBand + 0.5, 0.0, 1.0);  // the to picture's weight
      uint8_t px[3];
      for (int c = 0; c < 3; ++c) px[c] = uint8_t(std::clamp(from[c] * (1 - w) + to[c] * w, 0.0, 255.0));
      thumb.Set(x, y, px[0], px[1], px[2]);
    }
  return thumb;
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s RESOURCE_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const std::string folder = root + "/AlphaTransition";
  mkdir(root.c_str(), 0755);
  mkdir(folder.c_str(), 0755);

  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TransInfos>\n";
  for (const Entry& e : kEntries) {
    const Raster matte = MakeMatte(e.shape);
    const std::string matteFile = std::string(e.fileStem) + ".bmp";
    const std::string thumbFile = std::string(e.fileStem) + "_thumb.bmp";
    if (!SaveBmp(folder + "/" + matteFile, matte) || !SaveBmp(folder + "/" + thumbFile, MakeThumbnail(matte))) {
      std::fprintf(stderr, "make_mattes: cannot write into %s\n", folder.c_str());
      return 1;
    }
    xml += "  <TransInfo TransName=\"" + XmlEscaped(e.name) + "\" AlphaImageFileName=\"" + XmlEscaped(matteFile) +
           "\" ThumbFileName=\"" + XmlEscaped(thumbFile) + "\" ResourceTag=\"" + XmlEscaped(e.tag) + "\" Softness=\"" +
           kSoftness + "\"/>\n";
  }
  xml += "</TransInfos>\n";

  const std::string config = root + "/AlphaTransConfig.xml";
  FILE* f = std::fopen(config.c_str(), "wb");
  if (!f || std::fwrite(xml.data(), 1, xml.size(), f) != xml.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "make_mattes: cannot write %s\n", config.c_str());
    return 1;
  }
  return 0;
}

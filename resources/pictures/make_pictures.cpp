// Makes the pictures of the sample resource pack: the stream's default pictures "TrFrom.bmp" and
// "TrTo.bmp", the fallback thumbnail "Thumbnail/Default.bmp", and a thumbnail per plug-in
// transition rendered by the plug-ins themselves at mid-transition.
//
// usage: make_pictures RESOURCE_FOLDER [TRANSITIONS_FOLDER]
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/bmp_file.h"
#include "kiv/imageproc.h"
#include "kiv/plugin.h"

namespace {

// Pixels are four bytes each in the order blue, green, red, alpha, with no padding between rows,
// so pixel (x, y) starts at byte (y * width + x) * 4.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;  // top row first here; written bottom row first
  uint8_t* at(int x, int y) { return &bgra[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Every byte starts at 255, so a new picture is opaque white and alpha stays 255 wherever a caller
// writes the three colours only.
Picture Make(int w, int h) {
  Picture p;
  p.width = w;
  p.height = h;
  p.bgra.assign(static_cast<size_t>(w) * h * 4, 255);
  return p;
}

bool WriteBmp(const std::string& path, const Picture& p) {
  return kivres::WriteBmp24(path, p.width, p.height, [&](int x, int y, uint8_t* bgr) {
    // Copies three of the four bytes: blue, green and red are already in the order the callback
    // fills, and alpha is dropped.
    std::memcpy(bgr, &p.bgra[(static_cast<size_t>(y) * p.width + x) * 4], 3);
  });
}

// The clamp must come before the cast, since converting an out-of-range double to uint8_t is
// undefined. The cast truncates, so callers that want rounding add 0.5 first.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

// A sunset over hills: warm sky gradient, a sun disc, two layers of hills.
Picture Sunset(int w, int h) {
  Picture p = Make(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double fy = static_cast<double>(y) / h, fx = static_cast<double>(x) / w;
      double r = 250 - 60 * fy, g = 150 - 90 * fy + 40 * (1 - fy), b = 80 + 60 * fy;
      double dx = fx - 0.68, dy = fy - 0.42;
      // The 0.3 weight makes up for the wide frame: at 640x360 a distance of 0.09 is about 58
      // pixels across and 59 down, so the disc looks round.
      double d = std::sqrt(dx * dx + dy * dy * 0.3);
      if (d < 0.09) {
        r = 255, g = 235, b = 170;
      } else if (d < 0.16) {
        // k runs from 0 at the disc's edge to 1 where the glow ends, fading from glow colour to
        // plain sky; at d = 0.125 it is an even mix.
        double k = (d - 0.09) / 0.07;
        r = r * k + 255 * (1 - k), g = g * k + 210 * (1 - k), b = b * k + 140 * (1 - k);
      }
      double hill1 = 0.62 + 0.06 * std::sin(fx * 7.0 + 1.0) + 0.03 * std::sin(fx * 19.0);
      double hill2 = 0.75 + 0.05 * std::sin(fx * 4.0 + 2.5) + 0.02 * std::sin(fx * 23.0 + 1.0);
      // The hills are tested after the sun so that they hide its lower part, and the second layer
      // comes last so that it covers the first.
      if (fy > hill1) r = 120 - 50 * fy, g = 70 - 20 * fy, b = 90 - 20 * fy;
      if (fy > hill2) r = 40 + 20 * fx, g = 30 + 10 * fx, b = 50;
      uint8_t* px = p.at(x, y);
      px[0] = Clamp(b), px[1] = Clamp(g), px[2] = Clamp(r), px[3] = 255;
    }
  }
  return p;
}

// A night city: dark blue sky with stars, blocks of buildings with lit windows.
Picture NightCity(int w, int h) {
  Picture p = Make(w, h);
  // The fixed seed gives the same skyline on every run.
  uint32_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 1664525u + 1013904223u;
    // Drops the low 8 bits, which repeat with short periods in a generator of this kind, and
    // yields 0 to 65535.
    return (seed >> 8) & 0xFFFF;
  };
  std::vector<int> roof(static_cast<size_t>(w));
  // The inner loop advances x. Each building is 20 to 69 columns wide, and the last one is cut at
  // the right edge. The remainder by h / 3 needs h to be at least 3.
  for (int x = 0; x < w;) {
    int bw = 20 + static_cast<int>(rnd() % 50);
    int top = static_cast<int>(h * 0.35) + static_cast<int>(rnd() % (h / 3));
    for (int i = 0; i < bw && x < w; ++i, ++x) roof[static_cast<size_t>(x)] = top;
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double fy = static_cast<double>(y) / h;
      double r = 10 + 20 * fy, g = 15 + 30 * fy, b = 60 + 60 * fy;
      uint8_t* px = p.at(x, y);
      if (y >= roof[static_cast<size_t>(x)]) {
        r = 25, g = 25, b = 35;
        // Windows sit on a 9 by 12 grid fixed to the picture, not to each building. The last test
        // picks the lit cells: at y = 300, x = 209 gives (23 * 7 + 25 * 13) % 5 = 1, lit, while x
        // = 200 gives 4, dark.
        bool window = (x % 9 < 5) && (y % 12 < 6) && ((x / 9 * 7 + y / 12 * 13) % 5 < 3);
        if (window) r = 250, g = 210, b = 110;
      } else if (((x * 7919 + y * 104729) % 997) == 0) {
        r = g = b = 240;
      }
      px[0] = Clamp(b), px[1] = Clamp(g), px[2] = Clamp(r), px[3] = 255;
    }
  }
  return p;
}

// The fallback thumbnail: two overlapping frames with an arrow between them.
Picture DefaultThumb(int w, int h) {
  Picture p = Make(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = p.at(x, y);
      // At 160x120 this frame covers x 17 to 79 and y 25 to 71, the other x 65 to 143 and y 49 to
      // 95. Where they overlap this one wins, being tested first.
      bool left = x > w / 10 && x < w / 2 && y > h / 5 && y < h * 3 / 5;
      bool right = x > w / 2 - w / 10 && x < w * 9 / 10 && y > h * 2 / 5 && y < h * 4 / 5;
      uint8_t c = 60;
      if (left) px[0] = 200, px[1] = 120, px[2] = 40;
      else if (right) px[0] = 60, px[1] = 170, px[2] = 230;
      else px[0] = px[1] = px[2] = c;
      px[3] = 255;
    }
  return p;
}

// Renders one plug-in transition at mid-transition between two small pictures.
bool RenderThumbnail(const TransPluginInfo& info, const Picture& from, const Picture& to, Picture& out) {
  // Both sources are indexed with the size of the first, so they must be equally large.
  const int w = from.width, h = from.height;
  TransParam param{};
  param.totalLen = 2.0;
  param.currentPos = 1.0;
  out = Make(w, h);
  if (info.renderFormat == kRenderFormatImage && info.renderImage) {
    HIMAGE images[3] = {CreateImage(), CreateImage(), CreateImage()};
    // Slot 0 is the plug-in's target and has no source, so it is allocated but not filled.
    const Picture* sources[3] = {nullptr, &from, &to};
    for (int k = 0; k < 3; ++k) {
      AllocImage(images[k], w, h, 32);
      if (!sources[k]) continue;
      BYTE* bits = GetImageBits(images[k]);
      // The image's rows are stored bottom first, so row 0 goes to row h - 1. Rows are stepped by
      // the image's own pitch, which need not equal w * 4.
      for (int y = 0; y < h; ++y)
        std::memcpy(bits + static_cast<size_t>(h - 1 - y) * GetImagePitch(images[k]),
                    &sources[k]->bgra[static_cast<size_t>(y) * w * 4], static_cast<size_t>(w) * 4);
    }
    info.renderImage(images[0], images[1], images[2], &param);
    BYTE* bits = GetImageBits(images[0]);
    for (int y = 0; y < h; ++y)
      std::memcpy(&out.bgra[static_cast<size_t>(y) * w * 4], bits + static_cast<size_t>(h - 1 - y) * GetImagePitch(images[0]),
                  static_cast<size_t>(w) * 4);
    for (HIMAGE i : images) DestroyImage(i);
    return true;
  }
  if (!info.renderYUV) return false;
  // Planar: full-resolution chroma for 4:4:4, half for 4:2:0; BT.601 limited range both ways.
  const bool full = info.renderFormat == kRenderFormatYUV444;
  // Halving rounds up so that an odd last column or row still has a chroma sample: a width of 5
  // needs 3.
  const int cw = full ? w : (w + 1) / 2, chh = full ? h : (h + 1) / 2;
  std::vector<uint8_t> planes[3][3];
  YUVImage records[3] = {};
  const Picture* sources[3] = {nullptr, &from, &to};
  for (int k = 0; k < 3; ++k) {
    // Luma 16 with chroma 128 is black in limited range, which is what the target holds before
    // rendering.
    planes[k][0].assign(static_cast<size_t>(w) * h + 64, 16);
    planes[k][1].assign(static_cast<size_t>(full ? w : cw) * chh + 64, 128);
    planes[k][2].assign(static_cast<size_t>(full ? w : cw) * chh + 64, 128);
    YUVImage& r = records[k];
    r.planeY = planes[k][0].data();
    r.planeU = planes[k][1].data();
    r.planeV = planes[k][2].data();
    r.width = w;
    r.height = h;
    r.strideY = w;
    r.strideU = r.strideV = full ? w : cw;
    if (!sources[k]) continue;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* px = &sources[k]->bgra[(static_cast<size_t>(y) * w + x) * 4];
        double R = px[2], G = px[1], B = px[0];
        // White gives 16 + 219.045 + 0.5, stored as 235, and black gives 16, the two ends of the
        // limited range.
        r.planeY[y * w + x] = Clamp(16 + 0.257 * R + 0.504 * G + 0.098 * B + 0.5);
        int cx = full ? x : x / 2, cy = full ? y : y / 2;
        // With half-size chroma, four pixels share one sample and the last one written stays: for
        // x 6 to 7 and y 2 to 3 that is pixel (7, 3).
        r.planeU[cy * r.strideU + cx] = Clamp(128 - 0.148 * R - 0.291 * G + 0.439 * B + 0.5);
        r.planeV[cy * r.strideV + cx] = Clamp(128 + 0.439 * R - 0.368 * G - 0.071 * B + 0.5);
      }
  }
  info.renderYUV(&records[0], &records[1], &records[2], &param);
  const YUVImage& o = records[0];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int cx = full ? x : x / 2, cy = full ? y : y / 2;
      double Y = 1.164 * (o.planeY[y * w + x] - 16), U = o.planeU[cy * o.strideU + cx] - 128.0,
             V = o.planeV[cy * o.strideV + cx] - 128.0;
      uint8_t* px = out.at(x, y);
      px[2] = Clamp(Y + 1.596 * V);
      px[1] = Clamp(Y - 0.392 * U - 0.813 * V);
      px[0] = Clamp(Y + 2.017 * U);
    }
  return true;
}

// Stops at the first zero or after the given number of units, so a completely filled field needs
// no terminator. Characters outside ASCII become underscores.
std::string Narrow(const WCHAR* field, size_t units) {
  std::string s;
  for (size_t i = 0; i < units && field[i]; ++i) s += field[i] < 128 ? static_cast<char>(field[i]) : '_';
  return s;
}

// Nearest-neighbour sampling, multiplying before dividing to keep precision: from 640x360 to
// 160x90, pixel (10, 5) takes source pixel (40, 20).
Picture Scale(const Picture& src, int w, int h) {
  Picture p = Make(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memcpy(p.at(x, y), &src.bgra[(static_cast<size_t>(y * src.height / h) * src.width + x * src.width / w) * 4], 4);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s RESOURCE_FOLDER [TRANSITIONS_FOLDER]\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  // The results are ignored because the folders may already exist. The root comes first, as mkdir
  // creates no parents.
  mkdir(root.c_str(), 0755);
  mkdir((root + "/Thumbnail").c_str(), 0755);
  const Picture from = Sunset(640, 360), to = NightCity(640, 360);
  // The first failed write skips the remaining ones here, but the thumbnails below are still
  // attempted.
  bool ok = WriteBmp(root + "/TrFrom.bmp", from) && WriteBmp(root + "/TrTo.bmp", to) &&
            WriteBmp(root + "/Thumbnail/Default.bmp", DefaultThumb(160, 120));
  if (argc > 2) {
    const Picture smallFrom = Scale(from, 160, 90), smallTo = Scale(to, 160, 90);
    for (const char* stem : {"fx_Wipe", "fx_Dissolve", "fx_swirl"}) {
      // The plug-ins export the same function names, so each is loaded with local scope and looked
      // up through its own handle.
      void* lib = dlopen((std::string(argv[2]) + "/" + stem + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
      // A plug-in that cannot be loaded is passed over without affecting the exit code.
      if (!lib) continue;
      auto count = reinterpret_cast<PFN_GetTransCount>(dlsym(lib, "GetTransCount"));
      auto info = reinterpret_cast<PFN_GetTransInfo>(dlsym(lib, "GetTransInfo"));
      for (int i = 0; count && info && i < count(); ++i) {
        const TransPluginInfo* record = info(i);
        Picture thumb;
        if (!record || !RenderThumbnail(*record, smallFrom, smallTo, thumb)) continue;
        std::string id = Narrow(record->guid, 128);
        id.erase(std::remove_if(id.begin(), id.end(), [](char c) { return c == '{' || c == '}'; }), id.end());
        // The write stands before the && so that an earlier failure does not stop later
        // thumbnails, yet still reaches the exit code.
        ok = WriteBmp(root + "/Thumbnail/" + id + ".bmp", thumb) && ok;
      }
    }
  }
  return ok ? 0 : 1;
}

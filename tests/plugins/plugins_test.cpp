// The three shipped plug-in libraries through their exports, as the host loads them: the records
// they publish, and every transition rendered at awkward sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>

#include "common/Exports.h"
#include "plugins/plugin_frames.h"

using namespace kivtest;

namespace {

struct Expected {
  const char* stem;
  int32_t format;
  std::vector<std::string> names;
};
const Expected kLibraries[] = {
    {"fx_Wipe", kRenderFormatImage,
     {"Wipe Left", "Wipe Right", "Wipe Up", "Wipe Down", "Barn Door Horizontal", "Barn Door Vertical", "Clock Wipe"}},
    {"fx_Dissolve", kRenderFormatYUV420, {"Cross Dissolve", "Dip to Black", "Dip to White", "Noise Dissolve"}},
    {"fx_swirl", kRenderFormatYUV444, {"Swirl", "Zoom Swirl"}},
};

template <size_t N>
size_t TerminatedLength(const WCHAR (&field)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (field[i] == 0) return i;
  return N;  // no terminator inside the field
}

bool IsRegistryGuid(const WCHAR* text, size_t length) {
  if (length != 38 || text[0] != u'{' || text[37] != u'}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    const WCHAR c = text[i];
    if (dash ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
  }
  return true;
}

TEST(PluginLibraries, ExportOnlyTheThreeEntries) {
  for (const Expected& e : kLibraries) {
    ASSERT_TRUE(std::filesystem::exists(PluginLibrary::File(e.stem))) << e.stem;
    std::set<std::string> functions = ExportedNames(PluginLibrary::File(e.stem));
    // Sanitizer builds add their own interceptor entries; the plug-in's own are exactly three.
    std::erase_if(functions, [](const std::string& s) { return s.rfind("__", 0) == 0 || s.rfind("_fini", 0) == 0 || s.rfind("_init", 0) == 0; });
    EXPECT_EQ(functions, (std::set<std::string>{"GetTransCount", "GetTransInfo", "GetTransType"})) << e.stem;
  }
}

TEST(PluginLibraries, PublishTheirRecords) {
  std::set<std::u16string> ids;
  for (const Expected& e : kLibraries) {
    SCOPED_TRACE(e.stem);
    PluginLibrary lib(e.stem);
    ASSERT_NE(lib.handle, nullptr) << Utf8(PluginLibrary::File(e.stem));
    ASSERT_TRUE(lib.getType && lib.getCount && lib.getInfo);
    EXPECT_NE(lib.getType(), 0);
    ASSERT_EQ(lib.getCount(), static_cast<int32_t>(e.names.size()));
    EXPECT_EQ(lib.getInfo(-1), nullptr);
    EXPECT_EQ(lib.getInfo(lib.getCount()), nullptr);
    for (int32_t i = 0; i < lib.getCount(); ++i) {
      const TransPluginInfo* info = lib.getInfo(i);
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info, lib.getInfo(i)) << "records live in static storage";
      const size_t nameLength = TerminatedLength(info->name);
      const size_t guidLength = TerminatedLength(info->guid);
      ASSERT_LE(nameLength, 65u);
      ASSERT_LE(guidLength, 127u);
      EXPECT_LT(TerminatedLength(info->filePath), 512u);
      EXPECT_EQ((Transition{e.stem, info}.Name()), e.names[i]);
      EXPECT_TRUE(IsRegistryGuid(info->guid, guidLength)) << e.names[i];
      EXPECT_TRUE(ids.insert(std::u16string(info->guid, guidLength)).second) << "duplicate id " << e.names[i];
      EXPECT_EQ(info->renderFormat, e.format);
      EXPECT_NE(info->transType, 1);
      if (e.format == kRenderFormatImage)
        EXPECT_NE(info->renderImage, nullptr);
      else
        EXPECT_NE(info->renderYUV, nullptr);
    }
  }
}

TEST(PluginLibraries, TheLoaderMayWriteTheFilePath) {
  PluginLibrary lib("fx_Dissolve");
  ASSERT_TRUE(lib.getInfo);
  TransPluginInfo* info = lib.getInfo(0);
  ASSERT_NE(info, nullptr);
  const WCHAR stem[] = u"fx_Dissolve";
  std::copy(std::begin(stem), std::end(stem), info->filePath);
  EXPECT_EQ(std::u16string(lib.getInfo(0)->filePath), u"fx_Dissolve");
  // Rendering does not depend on it.
  Frame f(kRenderFormatYUV420, 3, 3);
  f.Fill(Flat(10), Flat(20));
  EXPECT_EQ(f.Render(*info, ParamAt(1.0)), 0);
  EXPECT_EQ(f.Out(0, 2, 2), 20);
}

// --- rendering ---------------------------------------------------------------------------------------

struct Size {
  int w, h;
};
const Size kSizes[] = {{1, 1}, {3, 3}, {17, 5}, {641, 361}};

std::string Describe(const Transition& t, const Frame& f) {
  return t.Name() + " at " + std::to_string(f.width()) + "x" + std::to_string(f.height());
}

TEST(PluginRendering, EndsAreExactlyFromAndTo) {
  ASSERT_EQ(AllTransitions().size(), 13u);
  for (const Transition& t : AllTransitions())
    for (Size s : kSizes)
      for (int pad : {0, 3}) {
        if (pad == 0 && s.w > 100) continue;  // the large frame once, with padding
        Frame f(t.info->renderFormat, s.w, s.h, pad);
        SCOPED_TRACE(Describe(t, f) + " pad " + std::to_string(pad));
        f.Fill(Noise(1), Noise(2));
        for (double end : {0.0, 1.0}) {
          ASSERT_EQ(f.Render(*t.info, ParamAt(end * 2.0, 2.0)), 0);
          int wrong = 0;
          f.ForEach([&](int, int, int, int out, int from, int to) { wrong += out != (end == 0.0 ? from : to); });
          EXPECT_EQ(wrong, 0) << "progress " << end;
          EXPECT_TRUE(f.PaddingIntact());
        }
      }
}

// Progress outside 0..1 is clamped; a length that is not usable means "to".
TEST(PluginRendering, ProgressIsClampedAndBadLengthsGiveTo) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double pos, total;
    bool from;
  };
  const Case cases[] = {{-1.0, 2.0, true},  {-kInf, 2.0, true}, {3.0, 2.0, false}, {1.0, 0.0, false},
                        {1.0, -2.0, false}, {1.0, kNaN, false}, {1.0, kInf, false}, {kNaN, 2.0, false}};
  for (const Transition& t : AllTransitions()) {
    Frame f(t.info->renderFormat, 17, 5);
    f.Fill(Noise(3), Noise(4));
    for (const Case& c : cases) {
      SCOPED_TRACE(t.Name() + " pos " + std::to_string(c.pos) + " total " + std::to_string(c.total));
      ASSERT_EQ(f.Render(*t.info, ParamAt(c.pos, c.total)), 0);
      int wrong = 0;
      f.ForEach([&](int, int, int, int out, int from, int to) { wrong += out != (c.from ? from : to); });
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(PluginRendering, RefusesUnusablePicturesWithoutWriting) {
  for (const Transition& t : AllTransitions()) {
    SCOPED_TRACE(t.Name());
    const TransParam half = ParamAt(0.5);
    Frame f(t.info->renderFormat, 17, 5), other(t.info->renderFormat, 16, 5);
    f.Fill(Noise(5), Noise(6));
    other.Fill(Noise(5), Noise(6));
    if (t.info->renderFormat == kRenderFormatImage) {
      EXPECT_NE(t.info->renderImage(f.Image(0), nullptr, f.Image(2), &half), 0);
      EXPECT_NE(t.info->renderImage(f.Image(0), f.Image(1), nullptr, &half), 0);
      EXPECT_NE(t.info->renderImage(nullptr, f.Image(1), f.Image(2), &half), 0);
      EXPECT_NE(t.info->renderImage(f.Image(0), f.Image(1), other.Image(2), &half), 0);
      HIMAGE empty = CreateImage();
      EXPECT_NE(t.info->renderImage(f.Image(0), f.Image(1), empty, &half), 0);
      DestroyImage(empty);
    } else {
      EXPECT_NE(t.info->renderYUV(f.Planar(0), nullptr, f.Planar(2), &half), 0);
      EXPECT_NE(t.info->renderYUV(f.Planar(0), f.Planar(1), nullptr, &half), 0);
      EXPECT_NE(t.info->renderYUV(nullptr, f.Planar(1), f.Planar(2), &half), 0);
      EXPECT_NE(t.info->renderYUV(f.Planar(0), f.Planar(1), other.Planar(2), &half), 0);
      YUVImage shortStride = *f.Planar(1);
      shortStride.strideY = shortStride.width - 1;
      EXPECT_NE(t.info->renderYUV(f.Planar(0), &shortStride, f.Planar(2), &half), 0);
      YUVImage noPlane = *f.Planar(2);
      noPlane.planeV = nullptr;
      EXPECT_NE(t.info->renderYUV(f.Planar(0), f.Planar(1), &noPlane, &half), 0);
    }
    int touched = 0;
    f.ForEach([&](int, int, int, int out, int, int) { touched += out != Frame::kSentinel; });
    EXPECT_EQ(touched, 0);
  }
}

// Near either end a frame is close to that end's picture: no jump into or out of the transition.
TEST(PluginRendering, FramesNextToTheEndsStayCloseToThem) {
  for (const Transition& t : AllTransitions()) {
    Frame f(t.info->renderFormat, 641, 361);
    f.Fill(Gradient(641, 361, false), Gradient(641, 361, true));
    for (double p : {0.002, 0.998}) {
      SCOPED_TRACE(t.Name() + " at " + std::to_string(p));
      ASSERT_EQ(f.Render(*t.info, ParamAt(p)), 0);
      double sum = 0;
      long count = 0;
      f.ForEach([&](int, int, int, int out, int from, int to) {
        sum += std::abs(out - (p < 0.5 ? from : to));
        ++count;
      });
      EXPECT_LT(sum / count, 2.0);
    }
  }
}

// Between the ends every sample lies between its from and to values, for every wipe and dissolve
// (the dips excepted, which pass through a flat level).
TEST(PluginRendering, MiddleFramesBlendBetweenTheirPictures) {
  for (const Transition& t : AllTransitions()) {
    const std::string name = t.Name();
    if (name.rfind("Dip", 0) == 0 || t.info->renderFormat == kRenderFormatYUV444) continue;
    for (Size s : kSizes) {
      Frame f(t.info->renderFormat, s.w, s.h, 1);
      SCOPED_TRACE(Describe(t, f));
      f.Fill(Noise(7), Noise(8));
      for (double p : {0.1, 0.37, 0.5, 0.81}) {
        if (s.w > 100 && (p == 0.1 || p == 0.81)) continue;  // the large frame at two positions
        ASSERT_EQ(f.Render(*t.info, ParamAt(p)), 0);
        int outside = 0;
        f.ForEach([&](int, int, int, int out, int from, int to) {
          outside += out < std::min(from, to) || out > std::max(from, to);
        });
        EXPECT_EQ(outside, 0) << "progress " << p;
        EXPECT_TRUE(f.PaddingIntact());
      }
    }
  }
}

TEST(PluginRendering, DissolvesAtTheMiddle) {
  struct Case {
    const char* name;
    bool (*ok)(int plane, int out, int from, int to);
  };
  const Case cases[] = {
      {"Cross Dissolve", [](int, int out, int from, int to) { return std::abs(2 * out - from - to) <= 2; }},
      {"Dip to Black", [](int k, int out, int, int) { return out == (k == 0 ? 16 : 128); }},
      {"Dip to White", [](int k, int out, int, int) { return out == (k == 0 ? 235 : 128); }},
  };
  for (const Case& c : cases)
    for (Size s : kSizes) {
      const Transition* t = FindTransition(c.name);
      ASSERT_NE(t, nullptr);
      Frame f(t->info->renderFormat, s.w, s.h, 2);
      SCOPED_TRACE(Describe(*t, f));
      f.Fill(Noise(9), Noise(10));
      ASSERT_EQ(f.Render(*t->info, ParamAt(1.0, 2.0)), 0);
      int wrong = 0;
      f.ForEach([&](int k, int, int, int out, int from, int to) { wrong += !c.ok(k, out, from, to); });
      EXPECT_EQ(wrong, 0);
    }
}

// The noise dissolve takes about half the samples at the middle, the same ones in every run, and
// gives a chroma sample the choice of the luma sample at the top left of its block.
TEST(PluginRendering, NoiseDissolveIsDeterministicAndKeepsChromaWithLuma) {
  const Transition* t = FindTransition("Noise Dissolve");
  ASSERT_NE(t, nullptr);
  Frame f(kRenderFormatYUV420, 641, 361), g(kRenderFormatYUV420, 641, 361);
  f.Fill(Flat(40), Flat(200));
  g.Fill(Flat(40), Flat(200));
  ASSERT_EQ(f.Render(*t->info, ParamAt(0.5)), 0);
  ASSERT_EQ(g.Render(*t->info, ParamAt(0.5)), 0);
  long toLuma = 0, lumaCount = 0, differ = 0, mismatched = 0;
  f.ForEach([&](int k, int x, int y, int out, int, int) {
    differ += out != g.Out(k, x, y);
    if (k == 0) {
      toLuma += out > 120;
      ++lumaCount;
    } else {
      mismatched += (out > 120) != (f.Out(0, 2 * x, 2 * y) > 120);
    }
  });
  EXPECT_EQ(differ, 0);
  EXPECT_NEAR(double(toLuma) / lumaCount, 0.5, 0.05);
  EXPECT_EQ(mismatched, 0);
}

// Probes at the middle of a wipe between a flat from (10) and a flat to (240); positions are
// fractions of the picture with y from the top.
TEST(PluginRendering, WipesMoveTheirEdgesTheRightWay) {
  struct Probe {
    double x, y;
    bool to;
  };
  struct Case {
    const char* name;
    double progress;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"Wipe Left", 0.5, {{0.95, 0.5, true}, {0.05, 0.5, false}}},
      {"Wipe Right", 0.5, {{0.05, 0.5, true}, {0.95, 0.5, false}}},
      {"Wipe Up", 0.5, {{0.5, 0.95, true}, {0.5, 0.05, false}}},
      {"Wipe Down", 0.5, {{0.5, 0.05, true}, {0.5, 0.95, false}}},
      {"Barn Door Horizontal", 0.5, {{0.5, 0.5, true}, {0.02, 0.5, false}, {0.98, 0.5, false}, {0.5, 0.02, true}}},
      {"Barn Door Vertical", 0.5, {{0.5, 0.5, true}, {0.5, 0.02, false}, {0.5, 0.98, false}, {0.02, 0.5, true}}},
      {"Clock Wipe", 0.25, {{0.75, 0.25, true}, {0.75, 0.75, false}, {0.25, 0.75, false}, {0.25, 0.25, false}}},
      {"Clock Wipe", 0.5, {{0.75, 0.25, true}, {0.75, 0.75, true}, {0.25, 0.75, false}, {0.25, 0.25, false}}},
      {"Clock Wipe", 0.75, {{0.75, 0.25, true}, {0.75, 0.75, true}, {0.25, 0.75, true}, {0.25, 0.25, false}}},
      {"Clock Wipe", 0.1, {{0.6, 0.05, true}, {0.4, 0.05, false}, {0.9, 0.5, false}}},
  };
  for (const Case& c : cases) {
    const Transition* t = FindTransition(c.name);
    ASSERT_NE(t, nullptr);
    Frame f(kRenderFormatImage, 641, 361);
    f.Fill(Flat(10), Flat(240));
    ASSERT_EQ(f.Render(*t->info, ParamAt(c.progress)), 0);
    for (const Probe& p : c.probes) {
      const int x = static_cast<int>(p.x * 641), y = static_cast<int>(p.y * 361);
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(f.Out(k, x, y), p.to ? 240 : 10) << c.name << " at " << c.progress << " probe " << p.x << "," << p.y;
    }
  }
}

// The soft edge of a wipe is a ramp, not a step: at the middle of a horizontal wipe a row passes
// through many levels, monotonically.
TEST(PluginRendering, WipeEdgesAreSoftAndMonotonic) {
  for (const char* name : {"Wipe Right", "Wipe Left"}) {
    const Transition* t = FindTransition(name);
    ASSERT_NE(t, nullptr);
    Frame f(kRenderFormatImage, 641, 361);
    f.Fill(Flat(0), Flat(255));
    ASSERT_EQ(f.Render(*t->info, ParamAt(0.5)), 0);
    std::set<int> levels;
    const bool right = std::string(name) == "Wipe Right";
    for (int x = 1; x < 641; ++x) {
      const int prev = f.Out(1, x - 1, 100), cur = f.Out(1, x, 100);
      EXPECT_TRUE(right ? cur <= prev : cur >= prev) << name << " x " << x;
      levels.insert(cur);
    }
    EXPECT_GE(levels.size(), 20u) << name;
  }
}

// A planar record reads and writes the samples of its pictures only: on planes that end at their
// last sample (AddressSanitizer reports any access past one) it renders exactly what it renders on
// the same pictures in roomy blocks whose padding holds other bytes, and leaves every padding byte
// as it was.
TEST(PluginRendering, PlanarRecordsStayInsideTheirSamples) {
  for (const Transition& t : AllTransitions()) {
    const int format = t.info->renderFormat;
    if (format == kRenderFormatImage) continue;
    for (Size s : {Size{4, 2}, {5, 3}, {17, 9}})
      for (int pad : {0, 3, 32}) {
        Frame tight(format, s.w, s.h, pad), roomy(format, s.w, s.h, pad, 2 * (s.w + pad) + 64, 0x3C);
        SCOPED_TRACE(Describe(t, tight) + " pad " + std::to_string(pad));
        tight.Fill(Noise(12), Noise(13));
        roomy.Fill(Noise(12), Noise(13));
        for (double p : {0.0, 0.3, 0.5, 1.0}) {
          ASSERT_EQ(tight.Render(*t.info, ParamAt(p)), 0);
          ASSERT_EQ(roomy.Render(*t.info, ParamAt(p)), 0);
          int differ = 0;
          tight.ForEach([&](int k, int x, int y, int out, int, int) { differ += out != roomy.Out(k, x, y); });
          EXPECT_EQ(differ, 0) << "progress " << p;
          EXPECT_TRUE(tight.PaddingIntact());
          EXPECT_TRUE(roomy.PaddingIntact());
        }
      }
  }
}

// A swirl moves samples, but only by resampling the pictures: between flat pictures it is a
// plain blend; with one textured picture on both sides, the centre of a swirl stays put, the
// corners outside its disc are untouched, and much of the disc moves.
TEST(PluginRendering, SwirlsResampleBothPictures) {
  for (const char* name : {"Swirl", "Zoom Swirl"}) {
    const Transition* t = FindTransition(name);
    ASSERT_NE(t, nullptr);
    for (Size s : kSizes) {
      Frame flat(kRenderFormatYUV444, s.w, s.h, 1);
      SCOPED_TRACE(Describe(*t, flat));
      flat.Fill(Flat(30), Flat(130));
      ASSERT_EQ(flat.Render(*t->info, ParamAt(0.5)), 0);
      int wrong = 0;
      flat.ForEach([&](int, int, int, int out, int, int) { wrong += out != 80; });
      EXPECT_EQ(wrong, 0);
      EXPECT_TRUE(flat.PaddingIntact());
    }
    Frame f(kRenderFormatYUV444, 641, 361);
    f.Fill(Noise(11), Noise(11));
    ASSERT_EQ(f.Render(*t->info, ParamAt(0.5)), 0);
    long moved = 0, count = 0;
    f.ForEach([&](int, int, int, int out, int from, int) {
      moved += out != from;
      ++count;
    });
    EXPECT_GT(double(moved) / count, 0.3) << name;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(f.Out(k, 320, 180), Noise(11)(k, 320, 180)) << name;
      if (std::string(name) == "Swirl") {
        EXPECT_EQ(f.Out(k, 2, 2), Noise(11)(k, 2, 2));
      }
    }
  }
}

}  // namespace

namespace {

// A swirl only turns points about the centre, so a picture that depends on the distance from the
// centre alone comes out (nearly) unchanged: the turn keeps distances and is centred correctly.
TEST(PluginRendering, SwirlKeepsDistancesFromTheCentre) {
  const Transition* t = FindTransition("Swirl");
  ASSERT_NE(t, nullptr);
  for (Size s : {Size{641, 361}, Size{200, 301}}) {
    Frame f(kRenderFormatYUV444, s.w, s.h);
    const double cx = s.w / 2.0, cy = s.h / 2.0;
    const auto radial = [=](int k, int x, int y) {
      const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      return static_cast<uint8_t>(std::min(255.0, 20 + r * (1.0 + k)));
    };
    f.Fill(radial, radial);
    for (double p : {0.3, 0.5}) {
      ASSERT_EQ(f.Render(*t->info, ParamAt(p)), 0);
      int worst = 0;
      f.ForEach([&](int, int, int, int out, int from, int) { worst = std::max(worst, std::abs(out - from)); });
      EXPECT_LE(worst, 3) << s.w << "x" << s.h << " at " << p;
    }
  }
}

}  // namespace

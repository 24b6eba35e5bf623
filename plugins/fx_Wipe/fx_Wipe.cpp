// fx_Wipe: wipes on packed 32-bit pictures (renderFormat 2), all with soft edges.
//
// Each wipe describes every picture row as at most two segments, each carrying a weight ramp
// that is linear along the row (computed once per row, in floating point). The row kernels then
// copy the parts of a segment at weight 0 or 256 and blend only the soft edge in between, in
// fixed point. Picture rows run top to bottom; the image's memory rows bottom to top.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "fx_common.h"
#include "kiv/imageproc.h"

namespace kivfx {
namespace {

struct Segment {
  int begin;
  int end;
  Ramp ramp;
};

// The width of the soft edge for a picture dimension, in pixels.
double SoftWidth(int dimension) { return std::max(1.0, dimension / 24.0); }

// Weight clamp((edge - c) / soft) for c = c0 + dc * x: 1 behind the edge, 0 ahead of it.
Ramp EdgeRamp(double edge, double soft, double c0, double dc) { return {(edge - c0) / soft, -dc / soft}; }
Ramp Constant(double w) { return {std::clamp(w, 0.0, 1.0), 0.0}; }

// The edge travels along x: "to" comes in from the left (Right) or from the right (Left).
template <bool kTowardsLeft>
struct HorizontalWipe {
  double soft, edge;
  int width;
  HorizontalWipe(int w, int h, double p) : soft(SoftWidth(w)), edge(p * (w + soft)), width(w) {}
  int Row(int, Segment* s) const {
    s[0] = {0, width, kTowardsLeft ? EdgeRamp(edge, soft, width - 0.5, -1.0) : EdgeRamp(edge, soft, 0.5, 1.0)};
    return 1;
  }
};

// The edge travels along y: "to" comes in from the bottom (Up) or from the top (Down).
template <bool kTowardsTop>
struct VerticalWipe {
  double soft, edge;
  int width, height;
  VerticalWipe(int w, int h, double p) : soft(SoftWidth(h)), edge(p * (h + soft)), width(w), height(h) {}
  int Row(int y, Segment* s) const {
    const double c = kTowardsTop ? height - (y + 0.5) : y + 0.5;
    s[0] = {0, width, Constant((edge - c) / soft)};
    return 1;
  }
};

// Two vertical edges open from the centre line towards the left and right sides.
struct BarnDoorHorizontal {
  double soft, edge, half;
  int width;
  BarnDoorHorizontal(int w, int h, double p) : soft(SoftWidth(w)), edge(p * (w / 2.0 + soft)), half(w / 2.0), width(w) {}
  int Row(int, Segment* s) const {
    s[0] = {0, width / 2, EdgeRamp(edge, soft, half - 0.5, -1.0)};  // distance from the centre line
    s[1] = {width / 2, width, EdgeRamp(edge, soft, 0.5 - half, 1.0)};
    return 2;
  }
};

// Two horizontal edges open from the centre line towards the top and bottom.
struct BarnDoorVertical {
  double soft, edge, half;
  int width;
  BarnDoorVertical(int w, int h, double p) : soft(SoftWidth(h)), edge(p * (h / 2.0 + soft)), half(h / 2.0), width(w) {}
  int Row(int y, Segment* s) const {
    s[0] = {0, width, Constant((edge - std::abs(y + 0.5 - half)) / soft)};
    return 1;
  }
};

// A hand sweeps clockwise from twelve o'clock around the centre; "to" lies behind it.
// The picture is cut into quadrants 0 (upper right) to 3 (upper left) in the order the hand meets
// them. Quadrants the hand has passed by more than one are "to", those it is more than one ahead
// of are "from"; in the quadrant of the hand and its two neighbours the weight is the soft
// half-plane behind the hand's line, which is linear along a row. The soft width shrinks to
// nothing near both ends, so that the first and last frames have no soft band at the centre.
struct ClockWipe {
  double cx, cy, cosT, sinT, soft;
  int width, height, hand;
  ClockWipe(int w, int h, double p) : cx(w / 2.0), cy(h / 2.0), width(w), height(h) {
    const double theta = p * 2.0 * std::numbers::pi;
    cosT = std::cos(theta);
    sinT = std::sin(theta);
    soft = std::max(1.0 / 16, SoftWidth(std::min(w, h)) * std::min({1.0, 8.0 * p, 8.0 * (1.0 - p)}));
    hand = std::min(3, static_cast<int>(theta / (std::numbers::pi / 2)));
  }
  Ramp Quadrant(int q, double dy) const {
    if (q < hand - 1) return Constant(1.0);
    if (q > hand + 1) return Constant(0.0);
    // 0.5 + d / soft, d = -((x + 0.5 - cx) cos + dy sin): signed distance to the hand's line.
    return {0.5 - ((0.5 - cx) * cosT + dy * sinT) / soft, -cosT / soft};
  }
  int Row(int y, Segment* s) const {
    const double dy = y + 0.5 - cy;
    const bool upper = y < height / 2;
    s[0] = {0, width / 2, Quadrant(upper ? 3 : 2, dy)};
    s[1] = {width / 2, width, Quadrant(upper ? 0 : 1, dy)};
    return 2;
  }
};

template <class Wipe>
int RenderWipe(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param) {
  PackedImage o, a, b;
  if (!PackedFrame(out, from, to, &o, &a, &b)) return -1;
  const double p = Progress(param);
  if (p <= 0.0) return CopyPacked(o, a), 0;
  if (p >= 1.0) return CopyPacked(o, b), 0;
  const Wipe wipe(o.width, o.height, p);
  Segment segments[2];
  for (int row = 0; row < o.height; ++row) {
    const int count = wipe.Row(o.height - 1 - row, segments);
    for (int i = 0; i < count; ++i)
      BlendPackedSegment(o.Row(row), a.Row(row), b.Row(row), segments[i].begin, segments[i].end, segments[i].ramp);
  }
  return 0;
}

TransPluginInfo g_records[] = {
    MakeRecord(kRenderFormatImage, u"{290DD37F-0F8C-4F2E-AE58-0806F35ED4FC}", u"Wipe Left", nullptr,
               RenderWipe<HorizontalWipe<true>>),
    MakeRecord(kRenderFormatImage, u"{56B57E8E-DEF2-4FD0-8756-154BC47B1D45}", u"Wipe Right", nullptr,
               RenderWipe<HorizontalWipe<false>>),
    MakeRecord(kRenderFormatImage, u"{542A461E-CF10-448D-9564-51DBE6A236FF}", u"Wipe Up", nullptr,
               RenderWipe<VerticalWipe<true>>),
    MakeRecord(kRenderFormatImage, u"{F92EF1ED-BDC9-4C17-9F3A-B7724EB97227}", u"Wipe Down", nullptr,
               RenderWipe<VerticalWipe<false>>),
    MakeRecord(kRenderFormatImage, u"{2B0C16EA-5ABD-48B0-B7E7-84634EAF2972}", u"Barn Door Horizontal", nullptr,
               RenderWipe<BarnDoorHorizontal>),
    MakeRecord(kRenderFormatImage, u"{FBA35F1A-86FA-42B6-A1DC-70632C39C146}", u"Barn Door Vertical", nullptr,
               RenderWipe<BarnDoorVertical>),
    MakeRecord(kRenderFormatImage, u"{A6CE0841-FE28-4755-A6F2-2ADFD464F41E}", u"Clock Wipe", nullptr,
               RenderWipe<ClockWipe>),
};

}  // namespace

TransPluginInfo* PluginRecords() { return g_records; }
int32_t PluginRecordCount() { return static_cast<int32_t>(std::size(g_records)); }

}  // namespace kivfx

// A transition plug-in for the record fuzz target: it publishes the records the target hands it
// (fuzzed bytes, 1440 per record), each in an allocation of exactly its size, so that a read past
// a record is caught. Function pointers of the fuzzed bytes are replaced by this plug-in's own
// renderers (a non-zero pointer) or left null (a zero pointer); a record whose last field is
// 0xFFFFFFFF is published as a null record.
#include <cstring>
#include <memory>
#include <vector>

#include "kiv/imageproc.h"
#include "kiv/plugin.h"

namespace {

constexpr size_t kMaxRecords = 4;
std::vector<std::unique_ptr<TransPluginInfo>> g_records;
std::vector<bool> g_null;

double Progress(const TransParam* p) {
  if (!p || !(p->totalLen > 0.0)) return 1.0;
  double t = p->currentPos / p->totalLen;
  return t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
}

// A cut: from before half-way, to from half-way on.
int RenderImage(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param) {
  const int w = GetImageWidth(out), h = GetImageHeight(out);
  if (!w || !h || GetImageWidth(from) != w || GetImageWidth(to) != w || GetImageHeight(from) != h ||
      GetImageHeight(to) != h)
    return -1;
  HIMAGE src = Progress(param) < 0.5 ? from : to;
  for (int y = 0; y < h; ++y)
    std::memcpy(GetImageBits(out) + static_cast<size_t>(y) * GetImagePitch(out),
                GetImageBits(src) + static_cast<size_t>(y) * GetImagePitch(src), static_cast<size_t>(w) * 4);
  return 0;
}

void CopyPlane(BYTE* d, int ds, const BYTE* s, int ss, int w, int h) {
  for (int y = 0; y < h; ++y) std::memcpy(d + static_cast<size_t>(y) * ds, s + static_cast<size_t>(y) * ss, w);
}

int RenderYUV(YUVImage* out, const YUVImage* from, const YUVImage* to, const TransParam* param) {
  if (!out || !from || !to || out->width != from->width || out->width != to->width || out->height != from->height ||
      out->height != to->height || out->width < 1 || out->height < 1)
    return -1;
  const YUVImage* src = Progress(param) < 0.5 ? from : to;
  const int w = out->width, h = out->height;
  // 4:2:0 or 4:4:4 working copies: the chroma strides tell (4:4:4 copies have chroma at full size).
  const bool full = out->strideU == out->strideY && out->strideU >= w && w > 1;
  const int cw = full ? w : (w + 1) / 2, ch = full ? h : (h + 1) / 2;
  CopyPlane(out->planeY, out->strideY, src->planeY, src->strideY, w, h);
  CopyPlane(out->planeU, out->strideU, src->planeU, src->strideU, cw, ch);
  CopyPlane(out->planeV, out->strideV, src->planeV, src->strideV, cw, ch);
  return 0;
}

}  // namespace

extern "C" {
KIV_EXPORT void KivFuzzSetRecords(const uint8_t* data, size_t size) {
  g_records.clear();
  g_null.clear();
  for (size_t at = 0; at < size && g_records.size() < kMaxRecords; at += sizeof(TransPluginInfo)) {
    auto record = std::make_unique<TransPluginInfo>();
    std::memset(record.get(), 0, sizeof(TransPluginInfo));
    std::memcpy(record.get(), data + at, std::min(sizeof(TransPluginInfo), size - at));
    if (record->renderYUV) record->renderYUV = RenderYUV;
    if (record->renderImage) record->renderImage = RenderImage;
    g_null.push_back(record->unused == -1);
    g_records.push_back(std::move(record));
  }
}
KIV_EXPORT intptr_t GetTransType() { return 1; }
KIV_EXPORT int32_t GetTransCount() { return static_cast<int32_t>(g_records.size()); }
KIV_EXPORT TransPluginInfo* GetTransInfo(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= g_records.size() || g_null[index]) return nullptr;
  return g_records[static_cast<size_t>(index)].get();
}
}

// A test plug-in, built in several variants (by compile definitions) for the loader's scenarios:
//   PLUGIN_NAMES   comma-separated record names, e.g. "A","C"
//   PLUGIN_NO_TYPE the GetTransType export is left out
//   PLUGIN_TYPE    the value GetTransType answers (default 1)
//   PLUGIN_NULL_AT an index whose record is null
#include <cstring>

#include "kiv/plugin.h"

namespace {

int Render(HIMAGE, HIMAGE, HIMAGE, const TransParam*) { return 0; }

const char16_t* const kNames[] = {PLUGIN_NAMES};
constexpr int kCount = sizeof(kNames) / sizeof(kNames[0]);
TransPluginInfo g_records[kCount];

bool Init() {
  for (int i = 0; i < kCount; ++i) {
    TransPluginInfo& r = g_records[i];
    r.renderFormat = kRenderFormatImage;
    r.renderImage = Render;
    for (int k = 0; kNames[i][k] && k < 65; ++k) r.name[k] = kNames[i][k];
    // The identifier is "{" + name + "}".
    r.guid[0] = u'{';
    int k = 0;
    for (; kNames[i][k]; ++k) r.guid[k + 1] = kNames[i][k];
    r.guid[k + 1] = u'}';
    // A filePath the loader must overwrite, without a terminator anywhere in the field.
    for (auto& c : r.filePath) c = u'x';
  }
  return true;
}
const bool g_ready = Init();

}  // namespace

#ifndef PLUGIN_TYPE
#define PLUGIN_TYPE 1
#endif

extern "C" {
#ifndef PLUGIN_NO_TYPE
KIV_EXPORT intptr_t GetTransType() { return PLUGIN_TYPE; }
#endif
KIV_EXPORT int32_t GetTransCount() { return kCount; }
KIV_EXPORT TransPluginInfo* GetTransInfo(int32_t index) {
#ifdef PLUGIN_NULL_AT
  if (index == PLUGIN_NULL_AT) return nullptr;
#endif
  return g_ready && index >= 0 && index < kCount ? &g_records[index] : nullptr;
}
}

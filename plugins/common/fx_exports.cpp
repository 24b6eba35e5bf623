// The three exports every plug-in library publishes, over the plug-in's own table of records.
#include "fx_common.h"

KIV_API intptr_t GetTransType(void) { return 1; }

KIV_API int32_t GetTransCount(void) { return kivfx::PluginRecordCount(); }

KIV_API TransPluginInfo* GetTransInfo(int32_t index) {
  return index >= 0 && index < kivfx::PluginRecordCount() ? kivfx::PluginRecords() + index : nullptr;
}

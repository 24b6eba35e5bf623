// A catalogue file read through the manager: the fuzzed bytes are placed in a resource folder as
// the catalogue of each of the four kinds (plug-in, shader, merge, alpha-matte), the manager loads
// and reloads that folder, and every transition listed is asked for its texts and a few frames.
// The folder's media folders are the sample pack's, so that entries naming real files make real
// resources. Once the manager and everything it handed out are released, no object is left.
#include <filesystem>

#include "BaseObject.h"
#include "FuzzSupport.h"
#include "StreamInfo.h"
#include "Unknown.h"
#include "common/LiveObjects.h"
#include "kiv/transition.h"

namespace fs = std::filesystem;

namespace {
kivtest::LiveObjects Live() {
  kivtest::LiveObjects live = kivtest::ComponentLiveObjects();
  live.library = CBaseObject::LiveCount() + scombase::CUnknown::LiveCount();
  return live;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path folder = kivfuzz::ScratchFolder();
  const fs::path pack = kivfuzz::ResourceFolder();
  std::error_code ec;
  for (const char* media : {"Thumbnail", "Shader", "Merge", "AlphaTransition", "TrFrom.bmp", "TrTo.bmp"})
    fs::create_symlink(pack / media, folder / media, ec);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kivtest::LiveObjects liveBefore = Live();
  for (const char* kind : {"CommonTransConfig", "ShaderTransConfig", "MergeTransConfig", "AlphaTransConfig"})
    kivfuzz::WriteScratchFile(std::string(kind) + ".xml", data, size);
  const WString folder = kivfuzz::Wide(kivfuzz::ScratchFolder());

  IKIVResourceMgr* manager = nullptr;
  kivfuzz::Check(CreateTransitionMgrInstance(&manager) == S_OK && manager, "manager created");
  manager->LoadResources(folder.c_str());
  int32_t count = 0;
  manager->GetResourceCount(&count);
  for (int32_t i = 0; i < count; ++i) {
    IKIVResource* resource = nullptr;
    if (FAILED(manager->GetResourceByIndex(i, &resource)) || !resource) continue;
    kivfuzz::ExerciseResource(resource, kivfuzz::Depth::kFrames);
    // By identifier: a copy of the listed object.
    BSTR id = nullptr;
    resource->GetID(&id);
    IKIVResource* byKey = nullptr;
    if (id && SUCCEEDED(manager->GetResourceByKey(id, &byKey, 0)) && byKey) byKey->Release();
    SysFreeString(id);
    resource->Release();
  }
  IVideoTransMgr* full = nullptr;
  if (SUCCEEDED(manager->QueryInterface(IID_IVideoTransMgr, reinterpret_cast<void**>(&full))) && full) {
    full->ReloadResources(folder.c_str());
    full->Release();
  }
  IKIVResource* blank = nullptr;
  manager->GetResourceByKey(u"{no such transition}", &blank, 1);
  if (blank) blank->Release();
  kivfuzz::Check(manager->Release() == 0, "the manager goes with its last reference");
  kivfuzz::Check(Live() == liveBefore, "every object of the load is gone once everything is released");
  return 0;
}

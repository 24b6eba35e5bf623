#include "library.h"

#include <dlfcn.h>

#include <vector>

#include "suggest.h"
#include "util.h"

namespace kivtrans {

namespace {

// The identifier and the name of every entry of the main list, as the library compares them.
struct Entry {
  std::u16string id, name;
};

std::vector<Entry> Entries(IKIVResourceMgr* manager) {
  std::vector<Entry> entries;
  int32_t count = 0;
  manager->GetResourceCount(&count);
  for (int32_t i = 0; i < count; ++i) {
    IKIVResource* resource = nullptr;
    if (FAILED(manager->GetResourceByIndex(i, &resource)) || !resource) continue;
    Entry entry;
    BSTR text = nullptr;
    if (SUCCEEDED(resource->GetID(&text)) && text) entry.id.assign(text, SysStringLen(text));
    SysFreeString(text);
    text = nullptr;
    if (SUCCEEDED(resource->GetName(&text)) && text) entry.name.assign(text, SysStringLen(text));
    SysFreeString(text);
    resource->Release();
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

void ReleaseResource(IKIVResource* resource) {
  if (!resource) return;
  resource->ReleaseCache();
  resource->Release();
}

TransitionLibrary::TransitionLibrary(const std::string& resourceFolder, int thumbWidth, int thumbHeight) {
  // The load is one call into the library (seconds for a pack of many thousand entries) and no
  // command holds an output yet but an empty staged folder: a signal ends the process at once.
  ExitAtOnce atOnce;
  m_folder = ExpandFolderMacros(resourceFolder);
  while (m_folder.size() > 1 && m_folder.back() == '/') m_folder.pop_back();
  if (!IsFolder(m_folder)) UsageFail("no resource folder at \"" + m_folder + "\"");
  m_catalogue = ReadCatalogue(m_folder);

  const std::string library = JoinPath(ExecutableFolder(), "libKIVTransitionMgr.so");
  m_module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_module) Fail(kExitFailure, std::string("cannot load ") + library + ": " + dlerror());
  auto create = reinterpret_cast<PFN_CreateTransitionMgrInstance>(dlsym(m_module, "CreateTransitionMgrInstance"));
  if (!create) Fail(kExitFailure, library + " has no CreateTransitionMgrInstance");
  if (FAILED(create(&m_manager)) || !m_manager) Fail(kExitFailure, "CreateTransitionMgrInstance failed");

  IXmlDocument* config = nullptr;
  if (FAILED(CreateKIVXml(&config)) || !config) {
    m_manager->Release();
    m_manager = nullptr;
    Fail(kExitFailure, "the XML library cannot make a document");
  }
  config->CreateRootElement(u"KIVTransitionMgr");
  config->SetChildAttribute(u"ResourcePath", Utf16(m_folder).c_str());
  config->SetChildAttribute(u"ThumbWidth", Utf16(std::to_string(thumbWidth)).c_str());
  config->SetChildAttribute(u"ThumbHeight", Utf16(std::to_string(thumbHeight)).c_str());
  m_manager->InitResourceMgr(config);
  config->Release();
}

TransitionLibrary::~TransitionLibrary() {
  if (m_manager) m_manager->Release();
  // The library stays loaded: the plug-ins it loaded stay until the process ends.
}

TransitionInfo TransitionLibrary::Describe(IKIVResource* resource, int index) const {
  TransitionInfo info;
  info.index = index;
  if (!resource) return info;
  info.loaded = true;
  BSTR text = nullptr;
  if (SUCCEEDED(resource->GetID(&text))) info.id = TakeBstr(text);
  text = nullptr;
  if (SUCCEEDED(resource->GetName(&text))) info.name = TakeBstr(text);
  text = nullptr;
  if (SUCCEEDED(resource->GetResourceTag(&text))) info.tag = TakeBstr(text);
  text = nullptr;
  if (SUCCEEDED(resource->GetFilePath(&text))) info.filePath = TakeBstr(text);
  int32_t ms = 0;
  if (SUCCEEDED(resource->GetDuration(&ms))) info.durationMs = ms;
  info.available = resource->IsAvailable(1) == 1;
  IThumbnail* thumb = nullptr;
  if (SUCCEEDED(resource->GetThumbnail(&thumb)) && thumb) {
    text = nullptr;
    if (SUCCEEDED(thumb->GetFilePath(&text))) info.thumbnail = TakeBstr(text);
    thumb->Release();
  }
  info.kind = m_catalogue.KindOf(info.id);
  if (info.kind.empty()) {
    // Not in a catalogue file the host read: tell the kind by the file that carries it.
    std::string ext = Extension(info.filePath);
    if (info.filePath.empty()) info.kind = "plugin";
    else if (ext == ".trans") info.kind = "blank";
    else if (ext == ".bmp" || ext == ".png" || ext == ".jpg" || ext == ".jpeg") info.kind = "alpha";
    else info.kind = "merge";
  }
  return info;
}

std::vector<TransitionInfo> TransitionLibrary::List() const {
  std::vector<TransitionInfo> list;
  int32_t count = 0;
  m_manager->GetResourceCount(&count);
  for (int32_t i = 0; i < count; ++i) {
    StopIfInterrupted();  // list, check, thumbs and render --all stop within one entry
    IKIVResource* resource = nullptr;
    if (FAILED(m_manager->GetResourceByIndex(i, &resource))) resource = nullptr;
    list.push_back(Describe(resource, i));
    if (resource) resource->Release();
  }
  return list;
}

IKIVResource* TransitionLibrary::Find(const std::string& key) const {
  IKIVResource* resource = nullptr;
  std::u16string wide = Utf16(key);
  // The library answers a name with the first transition that carries it: refuse to guess when
  // there are several, unless the key is one's exact identifier.
  std::vector<const Entry*> named;
  const std::vector<Entry> entries = key.empty() ? std::vector<Entry>() : Entries(m_manager);
  bool identifier = false;
  for (const Entry& entry : entries) {
    if (entry.id == wide) identifier = true;
    if (_wcsicmp(entry.name.c_str(), wide.c_str()) == 0) named.push_back(&entry);
  }
  if (!identifier && named.size() > 1) {
    std::string message =
        std::to_string(named.size()) + " transitions are named \"" + key + "\"; choose one by its identifier:";
    for (const Entry* entry : named) {
      const std::string id = Utf8(entry->id.c_str()), kind = m_catalogue.KindOf(id);
      message += "\n  " + id + "  " + Utf8(entry->name.c_str()) + (kind.empty() ? "" : "  (" + kind + ")");
    }
    UsageFail(message);
  }
  if (key.empty() || FAILED(m_manager->GetResourceByKey(wide.c_str(), &resource, 0)) || !resource) {
    std::vector<std::string> keys;
    for (const Entry& entry : entries) {
      keys.push_back(Utf8(entry.name));
      keys.push_back(Utf8(entry.id));
    }
    UsageFail("no transition \"" + key + "\" in " + m_folder + DidYouMean(key, keys) + "; kivtrans list shows the catalogue");
  }
  return resource;
}

}  // namespace kivtrans

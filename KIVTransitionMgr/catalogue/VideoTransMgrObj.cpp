/*
 * Builds the transition lists from XML catalogues and plug-in records and serves them by index or
 * key. LoadTransConfigs scans the resource folder kind by kind, ScanTransConfigFolder passes each
 * matching file to the reader of its kind, and the reader claims a key for an entry before
 * creating its resource. Shaders must be read before plug-ins, because m_shaderNames keeps
 * plug-ins of the same name out. A reload reads merge and alpha catalogues only, into a list of
 * its own. Claimed keys outlive ReleaseResources, so a later load by the same manager skips
 * entries claimed before.
 */
#include "VideoTransMgrObj.h"

#include <algorithm>
#include <filesystem>
#include <new>

#include "AlphaTransResourceObj.h"
#include "BlankTransResourceObj.h"
#include "MergeTransResourceObj.h"
#include "PathMacros.h"
#include "Ref.h"
#include "TransInitializer.h"
#include "TransResourceObj.h"
#include "UniformValue.h"
#include "seams/components.h"

CVideoTransMgrObj::CVideoTransMgrObj() = default;

CVideoTransMgrObj::~CVideoTransMgrObj() {
  ForgetManager(this);  // first: a create from now on makes a new manager
  ReleaseResources();
  m_glEffectMgr.reset();  // the resources first, then the GPU effect manager
}

HRESULT CVideoTransMgrObj::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IKIVResourceMgr) || IsEqualGUID(iid, IID_IVideoTransMgr)) {
    AddRef();
    *out = static_cast<IVideoTransMgr*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

// All kinds share this one map, whether they claim a GUID or a name: an alpha entry is dropped
// when a shader without GUID has already claimed the same name. The empty string counts as a key
// too, so a second merge entry without GUID is skipped.
bool CVideoTransMgrObj::ClaimKey(const WString& key) { return m_loadedKeys.emplace(key, true).second; }

// Drops the references the lists hold; m_loadedKeys and m_listedShaders are not touched.
HRESULT CVideoTransMgrObj::ReleaseResources() {
  m_resources.clear();
  m_reloadResources.clear();
  m_shaderNames.clear();
  return S_OK;
}

HRESULT CVideoTransMgrObj::GetResourceCount(int32_t* count) {
  if (!count) return E_FAIL;
  *count = static_cast<int32_t>(m_resources.size());
  return S_OK;
}

HRESULT CVideoTransMgrObj::GetResourceByIndex(int32_t index, IKIVResource** out) {
  if (!out || index < 0 || static_cast<size_t>(index) >= m_resources.size()) return E_INVALIDARG;
  IVideoTransResource* entry = m_resources[static_cast<size_t>(index)].get();
  // Merge and alpha entries that failed leave an empty place that GetResourceCount still counts,
  // so a walk over the list can meet E_FAIL in the middle and has to go on.
  if (!entry) return E_FAIL;
  return entry->QueryInterface(IID_IKIVResource, reinterpret_cast<void**>(out));
}

HRESULT CVideoTransMgrObj::GetResourceType(int32_t* type) {
  if (!type) return E_FAIL;
  *type = 1;
  return S_OK;
}

HRESULT CVideoTransMgrObj::InitResourceMgr(IXmlDocument* element) {
  if (!element) return S_OK;
  WString path = element->GetElementAttribute(u"ResourcePath");
  WString expanded;
  // The result is not looked at: when a folder query fails, the load goes on with the partly
  // replaced text.
  ExpandPathMacros(path.c_str(), expanded);
  // The size must be stored before LoadResources, because each resource made by the load receives
  // it in its constructor.
  m_thumbWidth = _wtol(element->GetElementAttribute(u"ThumbWidth"));
  m_thumbHeight = _wtol(element->GetElementAttribute(u"ThumbHeight"));
  BSTR folder = MakeBstr(expanded);
  static_cast<IKIVResourceMgr*>(this)->LoadResources(folder ? folder : u"");
  SysFreeString(folder);
  return S_OK;
}

HRESULT CVideoTransMgrObj::LoadResources(const WCHAR* resourcePath) { return LoadTransConfigs(resourcePath, false); }

// Entries whose key an earlier load claimed are skipped by the readers, so the fresh list receives
// only entries not claimed before.
HRESULT CVideoTransMgrObj::ReloadResources(const WCHAR* resourcePath) {
  m_reloadResources.clear();
  return LoadTransConfigs(resourcePath, true);
}


// --- the load sequence -------------------------------------------------------------------------

namespace {

// The text has two uses: a file directly in the resource folder must contain it in its name, and
// the subfolder searched recursively is called exactly this.
const WCHAR* Stem(CVideoTransMgrObj::Kind kind) {
  switch (kind) {
    case CVideoTransMgrObj::Kind::Shader:
      return u"ShaderTransConfig";
    case CVideoTransMgrObj::Kind::Common:
      return u"CommonTransConfig";
    case CVideoTransMgrObj::Kind::Merge:
      return u"MergeTransConfig";
    case CVideoTransMgrObj::Kind::Alpha:
      return u"AlphaTransConfig";
  }
  return u"";
}

// The units of the record's text fields, each with room for its terminator.
constexpr size_t kNameUnits = sizeof(TransPluginInfo::name) / sizeof(WCHAR);
constexpr size_t kGuidUnits = sizeof(TransPluginInfo::guid) / sizeof(WCHAR);
constexpr size_t kPathUnits = sizeof(TransPluginInfo::filePath) / sizeof(WCHAR);
// The sizes include the terminator, so a GUID may have at most 127 units. The assertion stops the
// build when the record's layout changes, since plug-in libraries fill the same structure.
static_assert(kNameUnits == 66 && kGuidUnits == 128 && kPathUnits == 512);

// media base + separator + folder + separator
WString MediaFolder(const WCHAR* folder) {
  // The base is the path recorded by the first InitTransInfo call, not the path given to the
  // current load; a later load from another folder still takes its media from the first one.
  return TransInitializer::GetResourcePath() + kPathSep + folder + kPathSep;
}

// True when the folder `sub` (an entry of `folder`) is `folder` itself or a folder on its path: a
// link back up ("." or "..", or further) that would make the walk endless. Folders are compared
// as files, so that a link is caught whether or not the system lists it as one (Wine shows a
// Unix link as a plain folder).
bool LeadsBackUp(const WString& folder, const WString& sub) {
  namespace fs = std::filesystem;
  // Outside Windows std::filesystem takes only '/' as a separator, so backslashes are turned
  // first; otherwise parent_path could not climb.
  auto pathOf = [](WString text) {
    std::replace(text.begin(), text.end(), u'\\', u'/');
    return fs::path(text);
  };
  const fs::path target = pathOf(sub);
  std::error_code ec;
  // Made absolute so that the climb reaches the root instead of ending at the first part of a
  // relative path.
  fs::path above = fs::absolute(pathOf(folder), ec);
  if (ec) return false;
  for (;;) {
    // For the folder "/packs/a" the target is compared with "/packs/a", "/packs" and "/" in turn.
    // A comparison that fails with an error counts as different, and the climb continues.
    if (fs::equivalent(target, above, ec)) return true;
    fs::path up = above.parent_path();
    if (up == above || !above.has_relative_path()) return false;  // the root
    above = std::move(up);
  }
}

}  // namespace

// Judges the text alone and never asks the file system. ".." is refused only as a whole component:
// "a/../b" fails although it would stay inside, while "a..b" passes. An empty name passes as well,
// so a caller that needs a file has to test for that itself.
bool IsNameInsideFolder(WStringView name) {
  if (!name.empty() && (name[0] == u'/' || name[0] == u'\\')) return false;
  if (name.size() >= 2 && name[1] == u':') return false;  // a drive-qualified name
  size_t start = 0;
  // Equality is allowed so that the component after a trailing separator, or an empty name, is
  // looked at once; substr at size() is valid and gives an empty view.
  while (start <= name.size()) {
    size_t end = name.find_first_of(u"/\\", start);
    if (end == WStringView::npos) end = name.size();
    if (name.substr(start, end - start) == u"..") return false;
    start = end + 1;
  }
  return true;
}

bool CVideoTransMgrObj::CheckFileName(const WCHAR* xmlFile, const WString& name) {
  if (IsNameInsideFolder(name)) return true;
  KIV_LOG(u"CVideoTransMgrObj::CheckFileName", u"[%ls] names [%ls] outside its folder; entry skipped", xmlFile,
          name.c_str());
  return false;
}

// Refuses an entry whole rather than storing shortened text, and gathers every field that is too
// long, so that one log line names them all. Callers pass {} for fields they do not need checked.
bool CVideoTransMgrObj::CheckRecordFields(const WCHAR* xmlFile, int entry, WStringView guid, WStringView name,
                                          WStringView filePath) {
  const struct {
    const char16_t* what;
    size_t length;
    size_t units;
  } fields[] = {{u"GUID", guid.size(), kGuidUnits}, {u"TransName", name.size(), kNameUnits},
                {u"shader path", filePath.size(), kPathUnits}};
  WString tooLong;
  for (const auto& field : fields) {
    // Strictly less, to leave room for the terminator: a name of 65 units passes, one of 66 is
    // reported as "66 units (at most 65)".
    if (field.length < field.units) continue;
    if (!tooLong.empty()) tooLong += u", ";
    tooLong += field.what;
    tooLong += u" " + FromAnsi(std::to_string(field.length)) + u" units (at most " +
               FromAnsi(std::to_string(field.units - 1)) + u")";
  }
  if (tooLong.empty()) return true;
  KIV_LOG(u"CVideoTransMgrObj::CheckRecordFields", u"[%ls] TransInfo #%d skipped: too long for its record: %ls", xmlFile,
          entry + 1, tooLong.c_str());
  return false;
}

// Each kind is scanned twice: the files directly in the folder first, then the kind's subfolder
// with everything below it. As the first claim of a key wins, an entry present in both places
// comes from the direct file. The readers' results are ignored, so S_OK does not say that anything
// was listed.
HRESULT CVideoTransMgrObj::LoadTransConfigs(const WCHAR* resourcePath, bool reload) {
  const WString path = resourcePath ? resourcePath : u"";
  if (!TransInitializer::IsTransInfoLoaded()) TransInitializer::InitTransInfo(path.c_str());
  if (!reload) {
    // Made once and kept for later loads. Without it the shader catalogues are skipped and the
    // other kinds still load.
    if (!m_glEffectMgr) kiv::GLEffect().CreateGLEffectMgr(m_glEffectMgr.out());
    if (m_glEffectMgr) {
      // Starts the names afresh; the shader reader adds a name again even for an entry whose key
      // an earlier load claimed, so the plug-in filter below keeps working.
      m_shaderNames.clear();
      ScanTransConfigFolder(path, Kind::Shader, false, false);
      ScanTransConfigFolder(path + kPathSep + Stem(Kind::Shader), Kind::Shader, true, false);
    }
    ScanTransConfigFolder(path, Kind::Common, false, false);
    ScanTransConfigFolder(path + kPathSep + Stem(Kind::Common), Kind::Common, true, false);
  }
  ScanTransConfigFolder(path, Kind::Merge, false, reload);
  ScanTransConfigFolder(path + kPathSep + Stem(Kind::Merge), Kind::Merge, true, reload);
  ScanTransConfigFolder(path, Kind::Alpha, false, reload);
  ScanTransConfigFolder(path + kPathSep + Stem(Kind::Alpha), Kind::Alpha, true, reload);
  return S_OK;
}

void CVideoTransMgrObj::ScanTransConfigFolder(const WString& folder, Kind kind, bool recursive, bool toReloadList) {
  if (folder.empty()) return;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + u"/*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  const WString stem = Stem(kind);
  do {
    WString name = ReadField(data.cFileName, MAX_PATH);
    // In a do-while loop, continue still evaluates the condition, so FindNextFileW moves on to the
    // next entry here and in the branches below.
    if (name.empty()) continue;
    const DWORD attributes = data.dwFileAttributes;
    const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isFolder && recursive) {
      if (name == u"." || name == u"..") continue;
      const WString sub = folder + kPathSep + name;
      if (LeadsBackUp(folder, sub)) {
        KIV_LOG(u"CVideoTransMgrObj::ScanTransConfigFolder", u"[%ls] leads back to a folder above it; not followed",
                sub.c_str());
        continue;
      }
      ScanTransConfigFolder(sub, kind, true, toReloadList);
      continue;
    }
    const bool hasXml = name.find(u".xml") != WString::npos;
    // The direct scan takes "MyMergeTransConfig2.xml" for the merge kind but not "Other.xml"; the
    // recursive scan takes both. The matches are case-sensitive and may sit anywhere in the name.
    // A folder can get this far in the direct scan, which is why the attribute test below covers
    // folders too.
    if (!((name.find(stem) != WString::npos && hasXml) || (recursive && hasXml))) continue;
    const WString file = folder + kPathSep + name;
    // Only regular files are read: opening a FIFO would wait for a writer.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
      KIV_LOG(u"CVideoTransMgrObj::ScanTransConfigFolder", u"[%ls] is not a regular file; skipped", file.c_str());
      continue;
    }
    IVideoTransMgr* self = this;
    switch (kind) {
      case Kind::Shader:
        self->LoadShaderTransInfo(file.c_str());
        break;
      case Kind::Common:
        self->LoadCommonTransInfo(file.c_str());
        break;
      case Kind::Merge:
        self->LoadMergeTransInfo(file.c_str(), toReloadList);
        break;
      case Kind::Alpha:
        self->LoadAlphaTransInfo(file.c_str(), toReloadList);
        break;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

// Returns an empty reference on each failure, after logging it. FindElement is more than a check:
// it leaves the document at "TransInfos", where ForEachEntry enters.
Ref<IXmlDocument> CVideoTransMgrObj::OpenXmlFile(const WCHAR* xmlFile) {
  Ref<IXmlDocument> doc;
  kiv::Xml().CreateKIVXml(doc.out());
  if (!doc || !doc->LoadXmlFile(xmlFile) || !doc->CheckDocument()) {
    KIV_LOG(u"CVideoTransMgrObj::OpenXmlFile", u"[%ls] load failed!", xmlFile);
    return Ref<IXmlDocument>();
  }
  if (!doc->FindElement(u"TransInfos")) {
    KIV_LOG(u"CVideoTransMgrObj::OpenXmlFile", u"[%ls] has no root!", xmlFile);
    return Ref<IXmlDocument>();
  }
  return doc;
}

// Calls read once for each "TransInfo" element, with the document inside that element. The enter
// and leave calls must stay paired, so a reader may return early but has to leave any child it
// enters. The index also counts entries the reader skips, so index + 1 in a log line is the
// element's position in the file.
template <class Reader>
void CVideoTransMgrObj::ForEachEntry(IXmlDocument* doc, Reader&& read) {
  doc->EnterElement();
  for (int index = 0; doc->FindChildElement(u"TransInfo", index); ++index) {
    doc->EnterElement();
    read(doc, index);
    doc->LeaveElement();
  }
  doc->LeaveElement();
}

template <class Reader>
bool CVideoTransMgrObj::ReadCatalogue(const WCHAR* xmlFile, Reader&& read) {
  Ref<IXmlDocument> doc = OpenXmlFile(xmlFile);
  if (!doc) return false;
  ForEachEntry(doc.get(), read);
  return true;
}

// Inserts before the first entry with a greater name, so an equal name goes after those already
// there: "B" put into "A", "B", "C" lands just before "C". Shaders already listed are not sorted,
// so the place found depends on them too: with "Wipe", "Blur" listed, "Dissolve" goes in front of
// "Wipe".
void CVideoTransMgrObj::AddResourceSorted(IVideoTransResource* resource) {
  const WString name = [&] {
    BSTR text = nullptr;
    resource->GetName(&text);
    return TakeBstr(text);
  }();
  auto at = m_resources.begin();
  for (; at != m_resources.end(); ++at) {
    if (!*at) continue;
    BSTR text = nullptr;
    (*at)->GetName(&text);
    if (TakeBstr(text) > name) break;  // UTF-16 code units; a prefix is the smaller
  }
  m_resources.insert(at, ShareRef(resource));
}

// Lists only plug-ins that a loaded library publishes: the catalogue entry supplies tag, thumbnail
// and type, the record with the same GUID supplies the rest. With no records at all the file
// counts as failed.
HRESULT CVideoTransMgrObj::LoadCommonTransInfo(const WCHAR* xmlFile) {
  Ref<IXmlDocument> doc = OpenXmlFile(xmlFile);
  if (!doc) return E_FAIL;
  const WString thumbFolder = MediaFolder(u"Thumbnail");
  const auto& records = TransInitializer::GetTransInfoList();
  if (records.empty()) return E_FAIL;
  ForEachEntry(doc.get(), [&](IXmlDocument* entryDoc, int index) {
    const WString guid = entryDoc->GetAttribute(u"GUID");
    if (!CheckRecordFields(xmlFile, index, guid, {}, {})) return;  // no record can have it
    const TransPluginInfo* record = nullptr;
    // The first record with the GUID wins when two libraries publish the same one; the comparison
    // is case-sensitive.
    for (const TransPluginInfo& r : records) {
      if (ReadField(r.guid, kGuidUnits) == guid) {
        record = &r;
        break;
      }
    }
    if (!record) return;  // no plug-in publishes this identifier
    const WString tag = entryDoc->GetAttribute(u"ResourceTag");
    const WString thumbName = entryDoc->GetAttribute(u"ThumbFileName");
    const WString name = entryDoc->GetAttribute(u"TransName");
    const WString type = entryDoc->GetAttribute(u"Type");
    // Compares the catalogue's TransName, not the name in the plug-in's record. This comes before
    // ClaimKey, so a plug-in left out in favour of a shader does not use up its GUID.
    for (const WString& shader : m_shaderNames)
      if (shader == name) return;
    // Names are checked before the key is claimed, so a refused entry leaves its key free for a
    // later one.
    if (!CheckFileName(xmlFile, thumbName)) return;
    if (!ClaimKey(guid)) return;
    // The entry needs a writable pointer, so it points into this local copy, which has to live
    // until AddTransResource returns.
    WString folderCopy = thumbFolder;
    TransInfoEntry entry{*record, folderCopy.data()};
    // A Type that is present but not numeric becomes 0 through _wtoi; only an empty one gets the
    // default.
    entry.info.transType = type.empty() ? kTransTypePlugin : _wtoi(type.c_str());
    AddTransResource(entry, thumbFolder + thumbName, tag, true);
  });
  return S_OK;
}

HRESULT CVideoTransMgrObj::LoadShaderTransInfo(const WCHAR* xmlFile) {
  const WString shaderFolder = MediaFolder(u"Shader");
  const WString thumbFolder = MediaFolder(u"Thumbnail");
  ReadCatalogue(xmlFile, [&](IXmlDocument* entryDoc, int index) {
    const WString fragName = entryDoc->GetAttribute(u"FragFileName");
    const WString tag = entryDoc->GetAttribute(u"ResourceTag");
    const WString name = entryDoc->GetAttribute(u"TransName");
    const WString thumbName = entryDoc->GetAttribute(u"ThumbFileName");
    const WString type = entryDoc->GetAttribute(u"Type");
    const WString guid = entryDoc->GetAttribute(u"GUID");
    if (!CheckFileName(xmlFile, fragName) || !CheckFileName(xmlFile, thumbName)) return;
    const WString shaderPath = shaderFolder + fragName;
    // The path is measured with the media base in front, so a long resource folder can rule out a
    // short file name.
    if (!CheckRecordFields(xmlFile, index, guid, name, shaderPath)) return;
    // An entry without GUID is known by its name.
    const WString key = guid.empty() ? name : guid;
    if (!ClaimKey(key)) {
      // A shader listed under this key before (in this load or an earlier one) still replaces
      // the plug-in of its name.
      auto listed = m_listedShaders.find(key);
      if (listed != m_listedShaders.end()) m_shaderNames.push_back(listed->second);
      return;
    }
    WString folderCopy = shaderFolder;
    TransInfoEntry entry{};
    entry.defaultThumbFolder = folderCopy.data();
    CopyToField(entry.info.filePath, kPathUnits, shaderPath);
    CopyToField(entry.info.name, kNameUnits, name);
    // The record receives the key rather than the GUID, so an entry without GUID carries its name
    // in that field.
    CopyToField(entry.info.guid, kGuidUnits, key);
    entry.info.transType = type.empty() ? kTransTypeShader : _wtoi(type.c_str());
    if (!AddTransResource(entry, thumbFolder + thumbName, tag, false,
                          ReadShaderUniforms(entryDoc, xmlFile, index, shaderFolder)))
      return;
    // Only a listed shader transition replaces the plug-in transition of its name.
    m_shaderNames.push_back(name);
    m_listedShaders.emplace(key, name);
  });
  // E_FAIL after a file was read, as the shader, merge and alpha-matte readers always report:
  // callers (the load sequence) ignore it, and hosts that call the slot may compare with it.
  return E_FAIL;
}

namespace {
// The uniforms a shader transition sets itself on every frame (or the wrapper of a file in the
// common convention does): a catalogue cannot set them.
constexpr const char* kOwnUniforms[] = {"global_time", "current_pos", "total_len", "resolution",
                                        "progress",    "ratio",       "input0",    "input1"};
}  // namespace

// Collects the usable "Uniform" children of the current entry. A faulty one is logged and left
// out, while the others and the transition itself still load.
std::vector<ShaderUniformBinding> CVideoTransMgrObj::ReadShaderUniforms(IXmlDocument* entryDoc, const WCHAR* xmlFile,
                                                                        int entry, const WString& shaderFolder) {
  std::vector<ShaderUniformBinding> uniforms;
  for (int k = 0; entryDoc->FindChildElement(u"Uniform", k); ++k) {
    entryDoc->EnterElement();
    const WString name = entryDoc->GetAttribute(u"Name");
    const bool hasValue = entryDoc->HasAttribute(u"Value"), hasFile = entryDoc->HasAttribute(u"File");
    const WString value = entryDoc->GetAttribute(u"Value"), file = entryDoc->GetAttribute(u"File");
    // Left before any of the checks, so each continue finds the document back at the entry, where
    // FindChildElement looks for the next child.
    entryDoc->LeaveElement();
    auto refuse = [&](const WString& why) {
      KIV_LOG(u"CVideoTransMgrObj::ReadShaderUniforms", u"[%ls] TransInfo #%d: Uniform #%d %ls%ls; not set", xmlFile,
              entry + 1, k + 1, name.empty() ? u"" : (u"\"" + name + u"\" ").c_str(), why.c_str());
    };
    ShaderUniformBinding u;
    u.name = ToAnsi(name);
    if (name.empty()) {
      refuse(u"has no Name");
      continue;
    }
    if (std::find(std::begin(kOwnUniforms), std::end(kOwnUniforms), u.name) != std::end(kOwnUniforms)) {
      refuse(u"is set by the transition itself");
      continue;
    }
    // Equality catches both wrong cases at once: true and true means both were given, false and
    // false neither.
    if (hasValue == hasFile) {
      refuse(hasValue ? u"has both Value and File" : u"has neither Value nor File");
      continue;
    }
    if (hasFile) {
      // The empty name is tested separately because IsNameInsideFolder accepts it.
      if (file.empty() || !IsNameInsideFolder(file)) {
        refuse(u"File [" + file + u"] is not a file inside the Shader folder");
        continue;
      }
      u.file = shaderFolder + file;
    } else if (!kiv::ParseUniformValue(ToAnsi(value), &u.values, &u.integer) || u.values.size() > 4) {
      refuse(u"Value \"" + value + u"\" is no number or vector of 1 to 4 components");
      continue;
    }
    uniforms.push_back(std::move(u));
  }
  return uniforms;
}

// Creates one plug-in or shader resource and lists it. Plug-ins are placed by name, shaders are
// appended and so keep catalogue order. On failure nothing is added, not even an empty place,
// though the key claimed by the caller stays claimed.
bool CVideoTransMgrObj::AddTransResource(const TransInfoEntry& entry, const WString& thumbPath, const WString& tag,
                                         bool sorted, std::vector<ShaderUniformBinding> uniforms) {
  auto object = NewObject<CTransResourceObj>(m_thumbWidth, m_thumbHeight);
  if (!object) return false;
  object->SetResourceTag(tag.c_str());
  object->SetShaderUniforms(std::move(uniforms));
  if (!object->InitTransRes(entry, thumbPath)) return false;
  Ref<IVideoTransResource> resource;
  if (FAILED(object.release()->QueryInterface(IID_IVideoTransResource, resource.outVoid())) || !resource) return false;
  if (sorted)
    AddResourceSorted(resource.get());
  else
    m_resources.push_back(std::move(resource));
  return true;
}

// Merge entries are known by GUID, and both their video and their thumbnail come from the "Merge"
// folder. The chosen list is the only difference between a load and a reload here.
HRESULT CVideoTransMgrObj::LoadMergeTransInfo(const WCHAR* xmlFile, bool toReloadList) {
  const WString mergeFolder = MediaFolder(u"Merge");
  ResourceList& list = toReloadList ? m_reloadResources : m_resources;
  ReadCatalogue(xmlFile, [&](IXmlDocument* entryDoc, int) {
    const WString videoName = entryDoc->GetAttribute(u"MergeVideoFileName");
    const int32_t mergeType = MergeTypeFromText(entryDoc->GetAttribute(u"MergeType"));
    const WString tag = entryDoc->GetAttribute(u"ResourceTag");
    const WString name = entryDoc->GetAttribute(u"TransName");
    const WString thumbName = entryDoc->GetAttribute(u"ThumbFileName");
    const WString guid = entryDoc->GetAttribute(u"GUID");
    if (!CheckFileName(xmlFile, videoName) || !CheckFileName(xmlFile, thumbName)) return;
    if (!ClaimKey(guid)) return;
    const WString videoPath = mergeFolder + videoName;
    const WString thumbPath = mergeFolder + thumbName;
    Ref<IVideoTransResource> resource;
    if (auto object = NewObject<CMergeTransResourceObj>(mergeType, m_thumbWidth, m_thumbHeight, guid.c_str())) {
      object->SetResourceTag(tag.c_str());
      if (object->Initialize(videoPath.c_str(), thumbPath.c_str(), name.c_str())) {
        // The plain pointer is kept because ReadMergeParams is called on the concrete class; the
        // reference in resource keeps the object alive meanwhile.
        CMergeTransResourceObj* held = object.release();
        held->QueryInterface(IID_IVideoTransResource, resource.outVoid());
        held->ReadMergeParams(entryDoc);  // the document still stands inside the entry
      }
    }
    list.push_back(std::move(resource));  // an entry that failed stays as an empty place
  });
  return E_FAIL;
}

HRESULT CVideoTransMgrObj::LoadAlphaTransInfo(const WCHAR* xmlFile, bool toReloadList) {
  const WString alphaFolder = MediaFolder(u"AlphaTransition");
  ResourceList& list = toReloadList ? m_reloadResources : m_resources;
  ReadCatalogue(xmlFile, [&](IXmlDocument* entryDoc, int index) {
    const WString imageName = entryDoc->GetAttribute(u"AlphaImageFileName");
    const WString thumbName = entryDoc->GetAttribute(u"ThumbFileName");
    if (!CheckFileName(xmlFile, imageName) || !CheckFileName(xmlFile, thumbName)) return;
    const WString imagePath = alphaFolder + imageName;
    // Tested before ClaimKey: an entry whose image is missing neither uses up its name nor leaves
    // an empty place in the list.
    if (GetFileAttributesW(imagePath.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    const WString tag = entryDoc->GetAttribute(u"ResourceTag");
    const WString thumbPath = alphaFolder + thumbName;
    const WString name = entryDoc->GetAttribute(u"TransName");
    // Alpha entries are known by their name; a GUID in the catalogue is not read.
    if (!ClaimKey(name)) return;
    // The optional sweep controls; a value not taken as written is named in a log line.
    auto optional = [&](const WCHAR* attribute) {
      // Keeps a missing attribute (nullopt, passed on as a null pointer) apart from one that is
      // present but empty.
      return entryDoc->HasAttribute(attribute) ? std::optional<WString>(entryDoc->GetAttribute(attribute))
                                               : std::nullopt;
    };
    const std::optional<WString> softness = optional(u"Softness"), invert = optional(u"Invert");
    WString notes;
    const std::optional<kiv::MatteSweep> sweep = CAlphaTransResourceObj::ReadMatteSweep(
        softness ? softness->c_str() : nullptr, invert ? invert->c_str() : nullptr, &notes);
    if (!notes.empty())
      KIV_LOG(u"CVideoTransMgrObj::LoadAlphaTransInfo", u"[%ls] TransInfo #%d: %ls", xmlFile, index + 1,
              notes.c_str());
    Ref<IVideoTransResource> resource;
    if (auto object = NewObject<CAlphaTransResourceObj>(m_thumbWidth, m_thumbHeight)) {
      object->SetMatteSweep(sweep);
      if (object->InitAlphaTransRes(imagePath.c_str(), thumbPath.c_str(), name.c_str(), tag.c_str()))
        object.release()->QueryInterface(IID_IVideoTransResource, resource.outVoid());
    }
    list.push_back(std::move(resource));  // an entry that failed stays as an empty place
  });
  return E_FAIL;
}

// --- lookup ------------------------------------------------------------------------------------

namespace {
// The member pointer lets one helper read either the ID or the name. The getter's result is
// ignored; text starts as null in case nothing is written.
WString TextOf(IVideoTransResource* resource, HRESULT (IKIVResource::*get)(BSTR*)) {
  BSTR text = nullptr;
  (resource->*get)(&text);
  return TakeBstr(text);
}
}  // namespace

// Looks for the key as an exact ID in the main list, then in the reload list, and only then as a
// name, ignoring case, in both lists in that order. An ID therefore wins over an equal name
// wherever it is listed. Empty places are skipped.
HRESULT CVideoTransMgrObj::GetResourceByKey(const WCHAR* key, IKIVResource** out, int32_t createBlank) {
  if (!key || !out) return E_INVALIDARG;
  const WString k = key;
  for (const auto& r : m_resources) {
    if (r && TextOf(r.get(), &IKIVResource::GetID) == k) {
      // A match by ID in the main list gives the caller a clone; the later matches hand out the
      // listed object itself. When Clone leaves copy unset, *out becomes null and the caller gets
      // Clone's result.
      IVideoTransResource* copy = nullptr;
      HRESULT hr = r->Clone(&copy);
      *out = copy;
      return hr;
    }
  }
  for (const auto& r : m_reloadResources)
    if (r && TextOf(r.get(), &IKIVResource::GetID) == k) return r->QueryInterface(IID_IKIVResource, reinterpret_cast<void**>(out));
  for (auto* list : {&m_resources, &m_reloadResources})
    for (const auto& r : *list)
      if (r && _wcsicmp(TextOf(r.get(), &IKIVResource::GetName).c_str(), key) == 0)
        return r->QueryInterface(IID_IKIVResource, reinterpret_cast<void**>(out));
  // With createBlank set, *out receives a blank resource made for the key, yet the result stays
  // E_FAIL to tell that the key was not found. A caller that asks for a blank must look at *out as
  // well, and *out is not written when no blank is wanted or can be made.
  if (!createBlank) return E_FAIL;
  auto blank = NewObject<CBlankTransResourceObj>(key, m_thumbWidth, m_thumbHeight);
  if (!blank) return E_FAIL;
  blank->AddRef();
  *out = blank.release();
  return E_FAIL;
}

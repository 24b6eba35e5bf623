/*
 * Owns two lists of counted transition resources, hands entries out by index and takes its
 * settings from a configuration element. InitResourceMgr expands the element's path, stores the
 * thumbnail size and calls LoadResources, which like ReloadResources goes through
 * LoadTransConfigs. Each non-null list entry owns one reference, given back by ClearList.
 * Destruction releases the resources first, then the GPU effect manager, and calls ForgetManager
 * last.
 */
#include "VideoTransMgrObj.h"

#include <new>

#include "PathMacros.h"

CVideoTransMgrObj::CVideoTransMgrObj() = default;

CVideoTransMgrObj::~CVideoTransMgrObj() {
  ReleaseResources();
  if (m_glEffectMgr) {
    m_glEffectMgr->Release();
    m_glEffectMgr = nullptr;
  }
  ForgetManager(this);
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

// Takes the list by reference and sets each place to null once released, so no pointer stays
// behind to an object given up. Null places are allowed and skipped.
void CVideoTransMgrObj::ClearList(std::vector<IVideoTransResource*>& list) {
  for (IVideoTransResource*& entry : list) {
    if (entry) {
      entry->Release();
      entry = nullptr;
    }
  }
  list.clear();
}

// emplace inserts only an absent key: the first claim of a key returns true, a repeat false.
bool CVideoTransMgrObj::ClaimKey(const WString& key) { return m_loadedKeys.emplace(key, true).second; }

// The claimed keys in m_loadedKeys are left alone, unlike the lists and the shader names.
HRESULT CVideoTransMgrObj::ReleaseResources() {
  ClearList(m_resources);
  ClearList(m_reloadResources);
  m_shaderNames.clear();
  return S_OK;
}

HRESULT CVideoTransMgrObj::GetResourceCount(int32_t* count) {
  if (!count) return E_FAIL;
  *count = static_cast<int32_t>(m_resources.size());
  return S_OK;
}

HRESULT CVideoTransMgrObj::GetResourceByIndex(int32_t index, IKIVResource** out) {
  // With three entries, indexes 0 to 2 pass; the sign is tested before the cast, which would turn
  // -1 into a huge index.
  if (!out || index < 0 || static_cast<size_t>(index) >= m_resources.size()) return E_INVALIDARG;
  IVideoTransResource* entry = m_resources[static_cast<size_t>(index)];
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
  ExpandPathMacros(path.c_str(), expanded);
  // The thumbnail size is stored before LoadResources is called, so that it is in place during the
  // load.
  m_thumbWidth = _wtol(element->GetElementAttribute(u"ThumbWidth"));
  m_thumbHeight = _wtol(element->GetElementAttribute(u"ThumbHeight"));
  BSTR folder = MakeBstr(expanded);
  static_cast<IKIVResourceMgr*>(this)->LoadResources(folder ? folder : u"");
  SysFreeString(folder);
  return S_OK;
}

HRESULT CVideoTransMgrObj::LoadResources(const WCHAR* resourcePath) { return LoadTransConfigs(resourcePath, false); }

HRESULT CVideoTransMgrObj::ReloadResources(const WCHAR* resourcePath) {
  // Only the reload list starts afresh; m_resources keeps its entries.
  ClearList(m_reloadResources);
  return LoadTransConfigs(resourcePath, true);
}

// The load sequence and the catalogue readers arrive with the catalogue work; until then a load
// reads nothing.
HRESULT CVideoTransMgrObj::LoadTransConfigs(const WCHAR*, bool) { return S_OK; }
void CVideoTransMgrObj::ScanTransConfigFolder(const WString&, Kind, bool, bool) {}
IXmlDocument* CVideoTransMgrObj::OpenXmlFile(const WCHAR*) { return nullptr; }
void CVideoTransMgrObj::AddResourceSorted(IVideoTransResource*) {}
HRESULT CVideoTransMgrObj::LoadCommonTransInfo(const WCHAR*) { return E_FAIL; }
HRESULT CVideoTransMgrObj::LoadShaderTransInfo(const WCHAR*) { return E_FAIL; }
HRESULT CVideoTransMgrObj::LoadMergeTransInfo(const WCHAR*, bool) { return E_FAIL; }
HRESULT CVideoTransMgrObj::LoadAlphaTransInfo(const WCHAR*, bool) { return E_FAIL; }
HRESULT CVideoTransMgrObj::GetResourceByKey(const WCHAR* key, IKIVResource** out, int32_t) {
  if (!key || !out) return E_INVALIDARG;
  return E_FAIL;
}

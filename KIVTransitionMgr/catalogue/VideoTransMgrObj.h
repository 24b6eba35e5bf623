// The transition manager: the catalogue of transition resources of the process.
#pragma once

#include <map>
#include <vector>

#include "BaseObject.h"
#include "Ref.h"
#include "Text.h"
#include "TransResourceObj.h"  // ShaderUniformBinding: a default argument below needs the whole type
#include "kiv/gleffect.h"
#include "kiv/transition.h"

struct TransInfoEntry;

class CVideoTransMgrObj : public IVideoTransMgr, public CBaseObject {
 public:
  CVideoTransMgrObj();
  ~CVideoTransMgrObj() override;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return BaseAddRef(); }
  ULONG Release() override { return BaseRelease(); }

  HRESULT LoadResources(const WCHAR* resourcePath) override;
  HRESULT ReleaseResources() override;
  HRESULT GetResourceCount(int32_t* count) override;
  HRESULT GetResourceByIndex(int32_t index, IKIVResource** out) override;
  HRESULT GetResourceType(int32_t* type) override;
  HRESULT InitResourceMgr(IXmlDocument* element) override;
  HRESULT GetResourceByKey(const WCHAR* key, IKIVResource** out, int32_t createBlank) override;
  HRESULT ReloadResources(const WCHAR* resourcePath) override;
  HRESULT LoadCommonTransInfo(const WCHAR* xmlFile) override;
  HRESULT LoadShaderTransInfo(const WCHAR* xmlFile) override;
  HRESULT LoadMergeTransInfo(const WCHAR* xmlFile, bool toReloadList) override;
  HRESULT LoadAlphaTransInfo(const WCHAR* xmlFile, bool toReloadList) override;

  // Catalogue kinds, in the order of a normal load.
  enum class Kind { Shader, Common, Merge, Alpha };

  // The load sequence: normal (plug-ins, shader, common, merge, alpha into the main list) or
  // reload (merge and alpha into the second list). Always S_OK.
  HRESULT LoadTransConfigs(const WCHAR* resourcePath, bool reload);
  // Finds the catalogue files of one kind in a folder and hands each to the kind's reader.
  void ScanTransConfigFolder(const WString& folder, Kind kind, bool recursive, bool toReloadList);
  // Opens a catalogue file positioned on its "TransInfos" root; null (and a log line) on failure.
  static Ref<IXmlDocument> OpenXmlFile(const WCHAR* xmlFile);
  // Inserts a resource into the main list before the first entry whose name is greater.
  void AddResourceSorted(IVideoTransResource* resource);

 private:
  // Logs and answers false when a file name from a catalogue is absolute or climbs out of its
  // media folder with "..".
  static bool CheckFileName(const WCHAR* xmlFile, const WString& name);
  // Logs and answers false when the identifier, name or shader path of an entry (the entry-th
  // "TransInfo" of the file, from 0) does not fit its field of TransPluginInfo: such a text is
  // refused, never cut. An empty text fits.
  static bool CheckRecordFields(const WCHAR* xmlFile, int entry, WStringView guid, WStringView name,
                                WStringView filePath);
  // Walks the "TransInfo" entries of an opened catalogue: read(document, index from 0).
  template <class Reader>
  static void ForEachEntry(IXmlDocument* doc, Reader&& read);
  // Opens a catalogue and hands each entry to read; false when it cannot be opened.
  template <class Reader>
  static bool ReadCatalogue(const WCHAR* xmlFile, Reader&& read);
  // Makes a plug-in or shader resource from an entry and lists it (sorted by name or appended);
  // false when it is not listed.
  bool AddTransResource(const TransInfoEntry& entry, const WString& thumbPath, const WString& tag, bool sorted,
                        std::vector<ShaderUniformBinding> uniforms = {});
  // The "Uniform" children of a shader entry (the entry-th of the file, from 0): each a Name with
  // a Value (numbers) or a File in the shader folder (a picture for a sampler2D). One that cannot
  // be taken is left out with a log line.
  static std::vector<ShaderUniformBinding> ReadShaderUniforms(IXmlDocument* entryDoc, const WCHAR* xmlFile, int entry,
                                                              const WString& shaderFolder);
  // True when key was not loaded before; it is then recorded.
  bool ClaimKey(const WString& key);

  // An entry may be empty: a merge or alpha-matte entry that failed keeps its place.
  using ResourceList = std::vector<Ref<IVideoTransResource>>;
  ResourceList m_resources;
  ResourceList m_reloadResources;
  std::map<WString, bool> m_loadedKeys;
  int32_t m_thumbWidth = 80;
  int32_t m_thumbHeight = 60;
  Ref<IGLEffectMgr> m_glEffectMgr;
  // The names that replace plug-in transitions in this load: of each shader entry listed, and,
  // for an entry skipped because a listed shader holds its key, of that shader.
  std::vector<WString> m_shaderNames;
  // Key -> name of every shader transition this manager has listed; kept as long as the keys.
  std::map<WString, WString> m_listedShaders;
};

// A file name from a catalogue or layer file stays inside its folder: not absolute, no "..".
bool IsNameInsideFolder(WStringView name);

// Clears the module's manager pointer if it names manager; the manager calls it as its
// destruction begins. Takes the module's lock.
void ForgetManager(CVideoTransMgrObj* manager);

// The transition library as an editor meets it: libKIVTransitionMgr.so loaded with dlopen from the
// host's own folder, CreateTransitionMgrInstance, InitResourceMgr with a configuration element.
#pragma once

#include <string>
#include <vector>

#include "catalogue.h"
#include "kiv/transition.h"

namespace kivtrans {

// What the host shows of one catalogue entry.
struct TransitionInfo {
  int index = 0;
  bool loaded = false;  // false: the manager holds an empty entry (its resource failed to initialise)
  std::string id, name, tag, kind, filePath, thumbnail;
  int durationMs = 0;
  bool available = false;
  std::string unavailableReason;  // why not, when `available` is false (set by list)
};

// Gives back the host's reference to a transition together with the render caches it keeps (GPU
// effect, work pictures, overlay video): the manager's list holds the same object, so without
// ReleaseCache they would stay until the manager goes. Null is ignored.
void ReleaseResource(IKIVResource* resource);

class TransitionLibrary {
 public:
  // Loads the library and initialises the manager on `resourceFolder` (folder macros allowed);
  // Fail(2) for a folder that does not exist, Fail(1) when the library cannot be loaded.
  TransitionLibrary(const std::string& resourceFolder, int thumbWidth, int thumbHeight);
  ~TransitionLibrary();
  TransitionLibrary(const TransitionLibrary&) = delete;
  TransitionLibrary& operator=(const TransitionLibrary&) = delete;

  const std::string& ResourceFolder() const { return m_folder; }
  IKIVResourceMgr* Manager() const { return m_manager; }
  const Catalogue& Files() const { return m_catalogue; }

  std::vector<TransitionInfo> List() const;
  // The transition for an identifier (exactly) or a name (any letter case); Fail(2) for an
  // unknown key and for a name that several transitions carry, listing them with their
  // identifiers. The caller owns the reference.
  IKIVResource* Find(const std::string& key) const;
  TransitionInfo Describe(IKIVResource* resource, int index) const;

 private:
  std::string m_folder;
  void* m_module = nullptr;
  IKIVResourceMgr* m_manager = nullptr;
  Catalogue m_catalogue;
};

}  // namespace kivtrans

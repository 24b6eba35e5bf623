// The catalogue files of a resource folder, read by the host itself with the manager's scan rules:
// for the transition kind of an entry (list) and for the author's checks (check).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kivtrans {

enum class Kind { Shader, Plugin, Merge, Alpha };
const char* KindName(Kind kind);  // "shader", "plugin", "merge", "alpha"
const char* KindStem(Kind kind);  // "ShaderTransConfig", ...

struct CatalogueEntry {
  int line = 0;                               // line of the element in its file (0 when unknown)
  std::map<std::string, std::string> values;  // attribute name -> value
  // The entry's "Uniform" child elements (a shader's settings), each attribute name -> value.
  std::vector<std::map<std::string, std::string>> uniforms;
  std::string Value(const std::string& name) const;
  std::string Key(Kind kind) const;  // "TransName" for alpha-matte entries, "GUID" otherwise
};

struct CatalogueFile {
  std::string path;
  Kind kind;
  bool parsed = false;
  std::string error;  // why the file is not a catalogue (parse failure, wrong root)
  std::vector<CatalogueEntry> entries;
};

struct Catalogue {
  std::vector<CatalogueFile> files;  // in the order the manager reads them
  // Kind of the entry whose key is `key`, from the first file that lists it; "" when none.
  std::string KindOf(const std::string& key) const;
  std::map<std::string, Kind> kinds;  // key -> kind of its first entry (KindOf's index)
};

// Finds and reads the catalogue files of `folder`: for each kind (shader, common, merge, alpha) the
// files of the folder itself whose name holds the kind's stem and ".xml", then every ".xml" file
// below the sub-folder named after the stem.
Catalogue ReadCatalogue(const std::string& folder);

}  // namespace kivtrans

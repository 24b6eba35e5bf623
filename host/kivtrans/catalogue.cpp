/*
 * Reads the transition catalogues under a resource folder into memory and indexes their entries by
 * key. For each kind in turn, ReadCatalogue takes the matching files at the top of the folder,
 * then walks the subfolder named after the kind; both routes end in ReadFile, which returns a
 * record with an error text when a file cannot be used. ReadFile takes values from the XML library
 * and line numbers from a separate scan of the raw text, joined by entry position. The key index
 * is built last, in the order the files were read, and KindOf answers from it.
 */
#include "catalogue.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kiv/xml.h"
#include "util.h"

namespace kivtrans {

namespace {

// The order decides which kind a shared key belongs to, because the index keeps the first one it
// meets: a GUID present in both a shader and a merge file is reported as "shader".
constexpr Kind kReadOrder[] = {Kind::Shader, Kind::Plugin, Kind::Merge, Kind::Alpha};

// Line numbers of the "TransInfo" elements of a file, in document order (comments skipped).
std::vector<int> EntryLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  std::vector<int> lines;
  int line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
    if (text.compare(i, 4, "<!--") == 0) {
      size_t end = text.find("-->", i + 4);
      if (end == std::string::npos) break;
      for (size_t j = i; j < end; ++j) line += text[j] == '\n';
      i = end + 2;
      continue;
    }
    if (text.compare(i, 10, "<TransInfo") == 0 && i + 10 < text.size()) {
      // The character after the name must end it, otherwise the root "<TransInfos" would count as
      // an entry and shift each later line number by one.
      char next = text[i + 10];
      if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '/' || next == '>') lines.push_back(line);
    }
  }
  return lines;
}

CatalogueFile ReadFile(const std::string& path, Kind kind) {
  CatalogueFile file;
  file.path = path;
  file.kind = kind;
  IXmlDocument* doc = nullptr;
  if (FAILED(CreateKIVXml(&doc)) || !doc) {
    file.error = "the XML library cannot make a document";
    return file;
  }
  std::u16string wide = Utf16(path);
  if (!doc->LoadXmlFile(wide.c_str()) || !doc->CheckDocument()) {
    std::string why = Utf8(doc->GetLastErrorText());
    file.error = "does not parse" + (why.empty() ? std::string() : ": " + why);
  } else if (!doc->FindElement(u"TransInfos")) {
    file.error = "root element is not \"TransInfos\"";
  } else {
    file.parsed = true;
    std::vector<int> lines = EntryLines(path);
    // Child searches work inside the element entered, so each EnterElement needs its LeaveElement
    // before the next sibling is looked up.
    doc->EnterElement();
    for (int index = 0; doc->FindChildElement(u"TransInfo", index); ++index) {
      doc->EnterElement();
      CatalogueEntry entry;
      // The index-th element found pairs with the index-th line of the text scan; 0 means the scan
      // found fewer elements.
      entry.line = index < static_cast<int>(lines.size()) ? lines[static_cast<size_t>(index)] : 0;
      for (int a = 0; a < doc->GetAttributeCount(); ++a) {
        std::string name = Utf8(doc->GetAttributeName(a));
        entry.values[name] = Utf8(doc->GetAttribute(Utf16(name).c_str()));
      }
      for (int u = 0; doc->FindChildElement(u"Uniform", u); ++u) {
        doc->EnterElement();
        std::map<std::string, std::string> uniform;
        for (int a = 0; a < doc->GetAttributeCount(); ++a) {
          std::string name = Utf8(doc->GetAttributeName(a));
          uniform[name] = Utf8(doc->GetAttribute(Utf16(name).c_str()));
        }
        entry.uniforms.push_back(std::move(uniform));
        doc->LeaveElement();
      }
      file.entries.push_back(std::move(entry));
      doc->LeaveElement();
    }
    doc->LeaveElement();
  }
  doc->Release();
  return file;
}

// True when the folder path (an entry of folder) is folder itself or one above it: a link back up
// that would make the walk endless. The library's scan skips the same links.
bool LeadsBackUp(const std::string& folder, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path above = fs::absolute(fs::path(folder), ec);
  if (ec) return false;
  for (;;) {
    // The starting folder is compared first and the root last. For folder /a/b and a link /a/b/up
    // to /a, the second comparison matches. A comparison that fails counts as no match and the
    // climb goes on.
    if (fs::equivalent(fs::path(path), above, ec)) return true;
    fs::path up = above.parent_path();
    if (up == above || !above.has_relative_path()) return false;
    above = std::move(up);
  }
}

void ScanSubFolder(const std::string& folder, Kind kind, std::vector<CatalogueFile>* out) {
  for (const std::string& name : ListFolder(folder)) {
    std::string path = JoinPath(folder, name);
    if (IsFolder(path)) {
      if (!LeadsBackUp(folder, path)) ScanSubFolder(path, kind, out);
    } else if (name.find(".xml") != std::string::npos) {
      out->push_back(ReadFile(path, kind));
    }
  }
}

}  // namespace

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Shader: return "shader";
    case Kind::Plugin: return "plugin";
    case Kind::Merge: return "merge";
    case Kind::Alpha: return "alpha";
  }
  return "";
}

// The stem serves twice in ReadCatalogue: as a part of top-level file names and as the exact name
// of the subfolder to walk.
const char* KindStem(Kind kind) {
  switch (kind) {
    case Kind::Shader: return "ShaderTransConfig";
    case Kind::Plugin: return "CommonTransConfig";
    case Kind::Merge: return "MergeTransConfig";
    case Kind::Alpha: return "AlphaTransConfig";
  }
  return "";
}

// A missing attribute and an empty one both give an empty string.
std::string CatalogueEntry::Value(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

std::string CatalogueEntry::Key(Kind kind) const { return Value(kind == Kind::Alpha ? "TransName" : "GUID"); }

std::string Catalogue::KindOf(const std::string& key) const {
  auto it = kinds.find(key);
  return it == kinds.end() ? std::string() : KindName(it->second);
}

Catalogue ReadCatalogue(const std::string& folder) {
  ExitAtOnce atOnce;  // a file of many thousand entries takes seconds, and nothing is held yet
  Catalogue catalogue;
  for (Kind kind : kReadOrder) {
    const std::string stem = KindStem(kind);
    for (const std::string& name : ListFolder(folder)) {
      std::string path = JoinPath(folder, name);
      if (IsFile(path) && name.find(stem) != std::string::npos && name.find(".xml") != std::string::npos)
        catalogue.files.push_back(ReadFile(path, kind));
    }
    ScanSubFolder(JoinPath(folder, stem), kind, &catalogue.files);
  }
  // An entry is found by its key, and a shader entry without one also by its TransName.
  for (const CatalogueFile& file : catalogue.files)
    for (const CatalogueEntry& entry : file.entries) {
      const std::string key = entry.Key(file.kind);
      catalogue.kinds.emplace(key, file.kind);
      if (file.kind == Kind::Shader && key.empty()) catalogue.kinds.emplace(entry.Value("TransName"), file.kind);
    }
  return catalogue;
}

}  // namespace kivtrans

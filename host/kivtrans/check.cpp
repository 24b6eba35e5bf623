// kivtrans check DIR: what a resource author needs to know about a folder, one line per problem.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "commands.h"
#include "kiv/xml.h"
#include "library.h"
#include "picture.h"
#include "render.h"
#include "util.h"

namespace kivtrans {

namespace {

class Report {
 public:
  void Problem(const std::string& where, const std::string& what) {
    std::printf("%s: %s\n", where.c_str(), what.c_str());
    ++m_count;
  }
  int Count() const { return m_count; }

 private:
  int m_count = 0;
};

std::string Where(const CatalogueFile& file, const CatalogueEntry& entry) {
  return entry.line > 0 ? file.path + ":" + std::to_string(entry.line) : file.path;
}

// A file name of a catalogue or layer file stays inside its media folder.
bool Confined(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return false;
  std::string part;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (part == "..") return false;
      part.clear();
    } else {
      part += name[i];
    }
  }
  return true;
}

std::string Slashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// Checks that the attribute names a file inside `folder` (relative to the resource folder).
// Answers whether it does.
bool CheckMedia(Report& report, const std::string& where, const std::string& resources, const std::string& folder,
                const CatalogueEntry& entry, const std::string& attribute, const char* what) {
  const std::string name = entry.Value(attribute);
  if (name.empty()) {
    report.Problem(where, std::string("no ") + attribute + " (" + what + ")");
    return false;
  }
  if (!Confined(name)) {
    report.Problem(where, attribute + " \"" + name + "\" leaves the " + folder + " folder; the library refuses it");
    return false;
  }
  if (!IsFile(JoinPath(JoinPath(resources, folder), Slashes(name)))) {
    report.Problem(where, std::string("missing ") + what + " " + folder + "/" + Slashes(name));
    return false;
  }
  return true;
}

std::string WithSuffix(const std::string& path, const std::string& suffix) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + suffix;
  return path.substr(0, dot) + suffix + path.substr(dot);
}

std::string WithoutExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// The layer file of a merge video: its root "Layers", each "Layer" naming a media file beside it.
void CheckLayerFile(Report& report, const std::string& path, std::vector<std::string>* explained) {
  IXmlDocument* doc = nullptr;
  if (FAILED(CreateKIVXml(&doc)) || !doc) return;
  std::u16string wide = Utf16(path);
  if (!doc->LoadXmlFile(wide.c_str()) || !doc->CheckDocument()) {
    std::string why = Utf8(doc->GetLastErrorText());
    report.Problem(path, "layer file does not parse" + (why.empty() ? std::string() : ": " + why));
    explained->push_back(BaseName(path));
  } else if (!doc->FindElement(u"Layers")) {
    report.Problem(path, "layer file's root element is not \"Layers\"");
  } else {
    doc->EnterElement();
    int index = 0;
    for (; doc->FindChildElement(u"Layer", index); ++index) {
      doc->EnterElement();
      const std::string where = path + ": layer " + std::to_string(index + 1);
      const std::string file = Utf8(doc->GetAttribute(u"File"));
      const std::string fill = Utf8(doc->GetAttribute(u"FillColor"));
      if (file.empty()) {
        report.Problem(where, "no File");
      } else if (!Confined(file)) {
        report.Problem(where, "File \"" + file + "\" leaves the layer file's folder; the library refuses it");
        explained->push_back(file);
      } else {
        std::string media = JoinPath(ParentFolder(path), Slashes(file));
        if (!IsFile(media) && !(IsFile(WithSuffix(media, "_16x9")) && IsFile(WithSuffix(media, "_4x3"))))
          report.Problem(where, "missing layer media " + Slashes(file)), explained->push_back(file);
      }
      if (!fill.empty()) {
        unsigned value = 0;
        if (fill[0] != '#' || std::sscanf(fill.c_str(), "#%x", &value) != 1)
          report.Problem(where, "FillColor \"" + fill + "\" is not #RRGGBB (read as white)");
      }
      doc->LeaveElement();
    }
    if (index == 0) report.Problem(path, "layer file has no \"Layer\" element");
    doc->LeaveElement();
  }
  doc->Release();
}

// The log folders of checks: kLogFolders + PID + "-" + six characters.
constexpr char kLogFolders[] = "/tmp/kivtrans-check-";

// Removes the log folders that checks which no longer run left in /tmp (killed with SIGKILL): only
// this user's folders named by kLogFolders whose process is gone.
void RemoveStaleLogFolders() {
  const std::string prefix = BaseName(kLogFolders);
  for (const std::string& name : ListFolder(ParentFolder(kLogFolders))) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t dash = name.find('-', prefix.size());
    if (dash == std::string::npos || dash == prefix.size() || name.size() != dash + 7 ||
        name.find_first_not_of("0123456789", prefix.size()) != dash)
      continue;
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + prefix.size()));
    const std::string path = JoinPath(ParentFolder(kLogFolders), name);
    struct stat st {};
    if (owner <= 0 || owner == getpid() || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
      continue;
    if (kill(owner, 0) != 0 && errno == ESRCH) RemoveTree(path);
  }
}

// Log lines the library wrote since the last call, without their source prefix.
class LogReader {
 public:
  LogReader() {
    RemoveStaleLogFolders();
    std::string pattern = std::string(kLogFolders) + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(pattern.data())) m_folder = pattern;
    if (!m_folder.empty()) setenv("XDG_STATE_HOME", m_folder.c_str(), 1);
    for (const char* inside : {"kivtrans/KIVTransitionMgr.log", "kivtrans", ""})
      if (!m_folder.empty()) RemoveOnSignal(JoinPath(m_folder, inside));
  }
  ~LogReader() {
    if (!m_folder.empty()) RemoveTree(m_folder);
  }
  std::vector<std::string> NewLines() {
    std::vector<std::string> lines;
    std::ifstream in(JoinPath(m_folder, "kivtrans/KIVTransitionMgr.log"), std::ios::binary);
    if (!in) return lines;
    in.seekg(static_cast<std::streamoff>(m_offset));
    std::string line;
    while (std::getline(in, line)) {
      m_offset += line.size() + 1;
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      // "file(line)_function()_message": keep the message.
      size_t mark = line.find("()_");
      lines.push_back(mark == std::string::npos ? line : line.substr(mark + 3));
    }
    return lines;
  }

 private:
  std::string m_folder;
  size_t m_offset = 0;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  std::set<std::string> seen;
  for (const std::string& l : lines)
    if (seen.insert(l).second) out += (out.empty() ? "" : " | ") + l;
  return out;
}

// The key the library knows an entry by: its key, else (a shader entry without a GUID) its TransName.
std::string ListedId(Kind kind, const CatalogueEntry& entry) {
  std::string id = entry.Key(kind);
  return id.empty() ? entry.Value("TransName") : id;
}

using EntryAt = std::pair<const CatalogueFile*, int>;  // a catalogue file and an entry's index in it

// One check of a resource folder: what the files say, then what the library makes of them.
class FolderCheck {
 public:
  explicit FolderCheck(std::string folder) : m_folder(std::move(folder)), m_catalogue(ReadCatalogue(m_folder)) {}

  const std::string& Folder() const { return m_folder; }

  // The default pictures of media streams.
  void CheckDefaultPictures() {
    int pictureSize[2][2] = {};
    const char* defaults[] = {"TrFrom.bmp", "TrTo.bmp"};
    for (int i = 0; i < 2; ++i) {
      std::string path = JoinPath(m_folder, defaults[i]);
      if (!IsFile(path)) {
        m_report.Problem(m_folder, std::string("missing default picture ") + defaults[i] + " (media streams cannot start)");
        continue;
      }
      Image image(CreateImage());
      std::u16string wide = Utf16(path);
      if (!LoadImageFile(image.get(), wide.c_str())) {
        m_report.Problem(path, "cannot be decoded as BMP, PNG or JPEG");
        continue;
      }
      pictureSize[i][0] = image.Width(), pictureSize[i][1] = image.Height();
    }
    if (pictureSize[0][0] && pictureSize[1][0] &&
        (pictureSize[0][0] != pictureSize[1][0] || pictureSize[0][1] != pictureSize[1][1]))
      m_report.Problem(m_folder, "TrFrom.bmp and TrTo.bmp differ in size");
  }

  // The catalogue files, entry by entry, with the manager's one key set.
  void CheckCatalogue() {
    for (const CatalogueFile& file : m_catalogue.files) {
      if (!file.parsed) {
        m_report.Problem(file.path, file.error);
        continue;
      }
      if (file.entries.empty()) m_report.Problem(file.path, "no \"TransInfo\" entry");
      for (size_t i = 0; i < file.entries.size(); ++i) CheckEntry(file, i);
    }
    if (m_defaultThumbNeeded && !IsFile(JoinPath(m_folder, "Thumbnail/Default.bmp")))
      m_report.Problem(JoinPath(m_folder, "Thumbnail"), "missing Default.bmp (stands in for a missing thumbnail)");
  }

  // The library logs one line per failure of its load; those about a problem reported above are
  // left out.
  void ReportLibraryLog() {
    for (const CatalogueFile& file : m_catalogue.files) {
      if (!file.parsed) m_explained.push_back(BaseName(file.path));
      for (size_t i = 0; i < file.entries.size(); ++i)
        if (m_flagged.count({&file, static_cast<int>(i)}))
          for (const auto& [name, value] : file.entries[i].values)
            if (value.size() >= 3) m_explained.push_back(value);
    }
    for (const std::string& line : m_log.NewLines()) {
      bool known = false;
      for (const std::string& token : m_explained) known |= line.find(token) != std::string::npos;
      if (!known) m_report.Problem(m_folder, "library: " + line);
    }
  }

  void ReadListing(const TransitionLibrary& lib) {
    m_list = lib.List();
    for (const TransitionInfo& t : m_list)
      if (t.loaded) m_listed.insert(t.id);
  }

  // Shader entries of which the library lists none, where it has no GPU effect manager, are
  // left unchecked.
  void NoteMissingGpu() {
    bool anyShaderListed = false, anyShader = false;
    for (const auto& [file, entry] : m_expected)
      if (file->kind == Kind::Shader) {
        anyShader = true;
        anyShaderListed |= m_listed.count(ListedId(Kind::Shader, *entry)) != 0;
      }
    m_noGpu = anyShader && !anyShaderListed && !IsFile(JoinPath(ExecutableFolder(), "libKIVOpenGLEffectMgr.so"));
    if (m_noGpu) std::fprintf(stderr, "kivtrans: note: no GPU effect manager here; shader transitions are not checked\n");
  }

  // Entries without a fatal problem that the library does not list.
  void ReportUnlisted() {
    for (const auto& [file, entry] : m_expected) {
      auto flag = m_flagged.find({file, static_cast<int>(entry - file->entries.data())});
      if (flag != m_flagged.end() && flag->second) continue;  // already explained
      if (file->kind == Kind::Shader && m_noGpu) continue;
      const std::string id = ListedId(file->kind, *entry);
      if (file->kind == Kind::Plugin) {
        if (ReplacedByShader(*entry)) continue;
        if (!m_listed.count(id)) {
          m_report.Problem(Where(*file, *entry), "GUID " + id + " names no transition of the plug-ins in Transitions/");
          continue;
        }
      }
      if (!m_listed.count(id)) m_report.Problem(Where(*file, *entry), "\"" + id + "\" is not loaded by the library");
    }
  }

  // One frame of every listed transition without a fatal problem: a shader compiles on its first frame.
  void RenderFrames(const TransitionLibrary& lib) {
    const std::set<std::string> unrenderable = Unrenderable();
    Image from = Image::Allocate(kFrameWidth, kFrameHeight), to = Image::Allocate(kFrameWidth, kFrameHeight);
    for (const TransitionInfo& t : m_list) {
      StopIfInterrupted();
      if (!t.loaded || unrenderable.count(t.id)) continue;
      IKIVResource* resource = nullptr;
      if (FAILED(lib.Manager()->GetResourceByIndex(t.index, &resource)) || !resource) continue;
      m_log.NewLines();
      try {
        std::unique_ptr<FrameSource> source = OpenDirect(resource, from, to, kFrameWidth, kFrameHeight, false, true);
        Picture picture(kFrameWidth, kFrameHeight);
        source->RenderAt(0.5, picture);
      } catch (const Failure&) {
        std::string why = Joined(m_log.NewLines());
        m_report.Problem(WhereListed(t.id), "\"" + t.name + "\" renders no frame" + (why.empty() ? std::string() : ": " + why));
      }
      resource->Release();
    }
  }

  int Summary() const {
    std::fflush(stdout);
    if (m_report.Count() == 0) {
      std::fprintf(stderr, "kivtrans: %s: no problems (%zu catalogue files, %zu transitions)\n", m_folder.c_str(),
                   m_catalogue.files.size(), m_listed.size());
      return kExitDone;
    }
    std::fprintf(stderr, "kivtrans: %d problem(s) in %s\n", m_report.Count(), m_folder.c_str());
    return kExitFailure;
  }

 private:
  static constexpr int kFrameWidth = 64, kFrameHeight = 36;

  void CheckEntry(const CatalogueFile& file, size_t i) {
    const CatalogueEntry& entry = file.entries[i];
    const std::string where = Where(file, entry);
    const size_t before = static_cast<size_t>(m_report.Count());
    if (!CheckKey(file.kind, entry, where)) return;
    bool fatal = false;  // a problem that keeps the entry from loading or rendering
    switch (file.kind) {
      case Kind::Shader: fatal = CheckShader(entry, where); break;
      case Kind::Plugin:
        CheckMedia(m_report, where, m_folder, "Thumbnail", entry, "ThumbFileName", "thumbnail");
        m_defaultThumbNeeded = true;
        break;
      case Kind::Merge: fatal = CheckMerge(entry, where); break;
      case Kind::Alpha:
        fatal = !CheckMedia(m_report, where, m_folder, "AlphaTransition", entry, "AlphaImageFileName", "matte image");
        CheckMedia(m_report, where, m_folder, "AlphaTransition", entry, "ThumbFileName", "thumbnail");
        break;
    }
    if (static_cast<size_t>(m_report.Count()) != before) m_flagged[{&file, static_cast<int>(i)}] = fatal;
    m_expected.push_back({&file, &entry});
  }

  // Answers whether the library takes the entry by its key: it skips one without a key (but a
  // shader entry's first) and one whose key an earlier entry has.
  bool CheckKey(Kind kind, const CatalogueEntry& entry, const std::string& where) {
    const std::string key = entry.Key(kind);
    if (key.empty()) {
      if (kind == Kind::Alpha || kind == Kind::Plugin || kind == Kind::Merge) {
        m_report.Problem(where, std::string("no ") + (kind == Kind::Alpha ? "TransName" : "GUID"));
        return false;
      }
      m_report.Problem(where, "no GUID (the first such shader entry is known by its TransName, later ones are skipped)");
    }
    auto [it, fresh] = m_firstKey.emplace(key, where);
    if (!fresh) {
      m_report.Problem(where, "duplicate key \"" + key + "\" (first listed at " + it->second + "); this entry is skipped");
      return false;
    }
    return true;
  }

  // Answers whether a problem keeps the shader entry from rendering.
  bool CheckShader(const CatalogueEntry& entry, const std::string& where) {
    bool fatal = !CheckMedia(m_report, where, m_folder, "Shader", entry, "FragFileName", "fragment shader");
    CheckMedia(m_report, where, m_folder, "Thumbnail", entry, "ThumbFileName", "thumbnail");
    m_defaultThumbNeeded = true;
    std::string type = entry.Value("Type");
    if (!type.empty() && std::atoi(type.c_str()) != 1)
      m_report.Problem(where, "Type " + type + ": a shader entry renders only with Type 1"), fatal = true;
    if (entry.Value("TransName").empty()) m_report.Problem(where, "no TransName");
    return fatal;
  }

  // Answers whether a problem keeps the merge entry from rendering.
  bool CheckMerge(const CatalogueEntry& entry, const std::string& where) {
    bool fatal = false;
    CheckMedia(m_report, where, m_folder, "Merge", entry, "ThumbFileName", "thumbnail");
    const std::string video = entry.Value("MergeVideoFileName");
    if (video.empty()) {
      m_report.Problem(where, "no MergeVideoFileName (merge video)"), fatal = true;
    } else if (!Confined(video)) {
      m_report.Problem(where, "MergeVideoFileName \"" + video + "\" leaves the Merge folder; the library refuses it");
      fatal = true;
    } else {
      std::string path = JoinPath(JoinPath(m_folder, "Merge"), Slashes(video));
      if (!IsFile(path) && !(IsFile(WithSuffix(path, "_16x9")) && IsFile(WithSuffix(path, "_4x3"))))
        m_report.Problem(where, "missing merge video Merge/" + Slashes(video)), fatal = true;
      if (IsFile(WithoutExtension(path) + ".ml")) CheckLayerFile(m_report, WithoutExtension(path) + ".ml", &m_explained);
    }
    static const std::set<std::string> kTypes = {"MergeVideoGray", "MergeVideoElement", "MergeVideoTransparent",
                                                 "MergeVideoAlpha", "MergeVideoShader"};
    const std::string type = entry.Value("MergeType");
    if (!kTypes.count(type))
      m_report.Problem(where, "MergeType \"" + type + "\" is none of MergeVideoGray, MergeVideoElement, "
                              "MergeVideoTransparent, MergeVideoAlpha, MergeVideoShader (read as MergeVideoElement)");
    return fatal;
  }

  // A shader entry of the same name replaces a plug-in entry on purpose.
  bool ReplacedByShader(const CatalogueEntry& plugin) const {
    bool replaced = false;
    for (const auto& [f, e] : m_expected)
      replaced |= f->kind == Kind::Shader && e->Value("TransName") == plugin.Value("TransName") && m_listed.count(e->Key(Kind::Shader));
    return replaced;
  }

  // Keys of entries whose fatal problem is reported above.
  std::set<std::string> Unrenderable() const {
    std::set<std::string> keys;
    for (const auto& [at, fatal] : m_flagged)
      if (fatal) keys.insert(ListedId(at.first->kind, at.first->entries[static_cast<size_t>(at.second)]));
    return keys;
  }

  // Where the catalogue lists the transition `id` (its last entry), else the folder.
  std::string WhereListed(const std::string& id) const {
    std::string where = m_folder;
    for (const CatalogueFile& file : m_catalogue.files)
      for (const CatalogueEntry& entry : file.entries)
        if (entry.Key(file.kind) == id || (file.kind == Kind::Shader && entry.Key(file.kind).empty() && entry.Value("TransName") == id))
          where = Where(file, entry);
    return where;
  }

  const std::string m_folder;
  Report m_report;
  LogReader m_log;  // before the library writes its first line
  const Catalogue m_catalogue;
  // Texts of the problems found by reading the files; the library's log lines naming one of them
  // report the same problem again and are left out.
  std::vector<std::string> m_explained;
  std::map<std::string, std::string> m_firstKey;  // key -> where it was first listed
  std::map<EntryAt, bool> m_flagged;              // entries with a problem -> whether fatal
  std::vector<std::pair<const CatalogueFile*, const CatalogueEntry*>> m_expected;  // entries the library takes
  bool m_defaultThumbNeeded = false;
  std::vector<TransitionInfo> m_list;
  std::set<std::string> m_listed;  // ids of the transitions the library loaded
  bool m_noGpu = false;
};

std::string FolderArgument(const Arguments& args) {
  if (args.Positionals().size() != 1) UsageFail("check takes one resource folder: kivtrans check DIR");
  std::string folder = ExpandFolderMacros(args.Positionals().front());
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!IsFolder(folder)) UsageFail("no resource folder at \"" + folder + "\"");
  return folder;
}

}  // namespace

int CheckCommand(const Arguments& args) {
  FolderCheck check(FolderArgument(args));
  check.CheckDefaultPictures();
  check.CheckCatalogue();
  StopIfInterrupted();
  // The library's own load of the folder, then one frame of every transition it lists.
  TransitionLibrary lib(check.Folder(), 80, 60);
  check.ReportLibraryLog();
  check.ReadListing(lib);
  check.NoteMissingGpu();
  check.ReportUnlisted();
  StopIfInterrupted();
  check.RenderFrames(lib);
  return check.Summary();
}

}  // namespace kivtrans

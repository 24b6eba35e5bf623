// The plug-in loader's discovery and the catalogue scan. Discovery happens once per process, so
// every scenario runs in a process of its own: the test executable started again on that test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Ref.h"
#include "TransInitializer.h"
#include "VideoTransMgrObj.h"
#include "common/Deadline.h"
#include "common/Portable.h"
#include "seams/components.h"

namespace fs = std::filesystem;

namespace {

using kivtest::Wide;

// --- a logging seam that records lines and answers a chosen application folder ------------------
WString g_appFolder;
std::vector<std::string> g_lines;

void WriteLine(const WCHAR* format, ...) {
  WCHAR buffer[4096];
  va_list args;
  va_start(args, format);
  kiv_vsnwprintf(buffer, 4096, format, args);
  va_end(args);
  g_lines.push_back(ToAnsi(buffer));
}
void AppFolder(WCHAR* buffer, int capacity) { CopyToField(buffer, static_cast<size_t>(capacity), g_appFolder); }
const kiv::LogApi kLog = {WriteLine, AppFolder};

size_t LinesContaining(const std::string& text) {
  size_t n = 0;
  for (const auto& l : g_lines) n += l.find(text) != std::string::npos;
  return n;
}

// Runs a scenario in a process of its own, with the logging seam answering `appFolder`; the
// scenario's assertions decide the child's exit status. The child is this executable on the
// current test alone, told by kScenarioVariable (the parent's process id) to run the scenario in
// place. It leaves a marker file behind, so that a filter that matched no test, which also ends
// with status 0, is not taken for a scenario that passed.
constexpr const char* kScenarioVariable = "KIV_DISCOVERY_SCENARIO_OF";

fs::path ScenarioMarker(const std::string& parent) {
  return fs::temp_directory_path() /
         ("kiv_scenario_" + parent + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

template <class Scenario>
void InOwnProcess(const WString& appFolder, Scenario scenario) {
  if (const char* parent = std::getenv(kScenarioVariable)) {
    kiv::LogSeam().Set(&kLog);
    g_appFolder = appFolder;
    scenario();
    std::ofstream(ScenarioMarker(parent)) << "ran\n";
    return;
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::to_string(kivtest::ProcessId());
  const fs::path marker = ScenarioMarker(self);
  fs::remove(marker);
  kivtest::SetEnv(kScenarioVariable, self);
  const int status = kivtest::RunProcess(
      {kivtest::ExecutablePath(), std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
  kivtest::UnsetEnv(kScenarioVariable);
  EXPECT_EQ(status, 0) << "the scenario failed in its own process (see above)";
  EXPECT_TRUE(fs::exists(marker)) << "the scenario did not run in its own process";
  fs::remove(marker);
}

WString BinFolder() { return GetAppFolder(); }

std::vector<std::u16string> RecordNames() {
  std::vector<std::u16string> names;
  for (const TransPluginInfo& r : TransInitializer::GetTransInfoList()) names.push_back(ReadField(r.name, 66));
  return names;
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string Entries(std::initializer_list<std::pair<const char*, const char*>> entries) {
  std::string xml = "<TransInfos>";
  for (auto [guid, name] : entries) {
    xml += "<TransInfo";
    if (guid) xml += std::string(" GUID=\"") + guid + "\"";
    xml += std::string(" TransName=\"") + name + "\" FragFileName=\"s.frag\"/>";
  }
  return xml + "</TransInfos>";
}

// A GPU effect manager that makes nothing: enough for shader entries to be listed.
class NullEffectMgr final : public IGLEffectMgr {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    if (--m_refs) return m_refs;
    delete this;
    return 0;
  }
  HRESULT CreateShaderEffect(int, int, const char*, IShaderEffect** out) override {
    *out = nullptr;
    return E_FAIL;
  }

 private:
  ULONG m_refs = 1;
};
const kiv::GLEffectApi kGpu = {[](IGLEffectMgr** out) { *out = new NullEffectMgr; }};
const kiv::GLEffectApi kNoGpu = {[](IGLEffectMgr** out) { *out = nullptr; }};

Ref<IVideoTransMgr> NewManager() {
  IKIVResourceMgr* mgr = nullptr;
  EXPECT_EQ(CreateTransitionMgrInstance(&mgr), S_OK);
  Ref<IVideoTransMgr> held;
  held.attach(static_cast<IVideoTransMgr*>(mgr));
  return held;
}

// A configuration that names the resource folder only (no thumbnail size).
Ref<IXmlDocument> FolderConfig(const WString& folder) {
  Ref<IXmlDocument> element;
  CreateKIVXml(element.out());
  element->CreateRootElement(u"Config");
  element->SetChildAttribute(u"ResourcePath", folder.c_str());
  return element;
}

// One text of every listed transition, in list order: names by default, or identifiers.
std::vector<std::u16string> ListedNames(const Ref<IVideoTransMgr>& mgr,
                                        HRESULT (IKIVResource::*text)(BSTR*) = &IKIVResource::GetName) {
  std::vector<std::u16string> names;
  int32_t count = 0;
  mgr->GetResourceCount(&count);
  for (int32_t i = 0; i < count; ++i) {
    Ref<IKIVResource> r;
    if (FAILED(mgr->GetResourceByIndex(i, r.out()))) continue;
    BSTR name = nullptr;
    (r.get()->*text)(&name);
    names.push_back(TakeBstr(name));
  }
  return names;
}
std::vector<std::u16string> ListedIds(const Ref<IVideoTransMgr>& mgr) { return ListedNames(mgr, &IKIVResource::GetID); }

// A catalogue of entries given by their attribute texts.
std::string TransInfos(std::initializer_list<std::string> entries) {
  std::string xml = "<TransInfos>";
  for (const std::string& attributes : entries) xml += "<TransInfo " + attributes + "/>";
  return xml + "</TransInfos>";
}

using kivtest::Deadline;

// Loads the folder into a new manager within the deadline; answers the time the load took.
std::chrono::steady_clock::duration TimedLoad(const Ref<IVideoTransMgr>& mgr, const fs::path& folder) {
  Deadline deadline(30);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(mgr->LoadResources(Wide(folder).c_str()), S_OK);
  return std::chrono::steady_clock::now() - start;
}

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    root = kivtest::ScratchFolder(std::string("discovery_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    if (kivtest::kWindows) ShortenFolderNames(root);
    fs::remove_all(root);
  }
  // Renames every folder below `folder` from the top down, so that no path in the tree is longer
  // than the Windows C runtime takes (MAX_PATH) when it is removed.
  static void ShortenFolderNames(const fs::path& folder) {
    std::vector<fs::path> subs;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
      if (entry.is_directory()) subs.push_back(entry.path());
    int n = 0;
    for (const fs::path& sub : subs) {
      const fs::path shorter = folder / ("~" + std::to_string(n++));
      fs::rename(sub, shorter);
      ShortenFolderNames(shorter);
    }
  }
  fs::path root;
};

}  // namespace

TEST_F(Scratch, WithoutATransitionsFolderDiscoveryLogsEachFileAndIsNotRetried) {
  InOwnProcess(Wide(root), [&] {
    EXPECT_FALSE(TransInitializer::IsTransInfoLoaded());
    EXPECT_TRUE(TransInitializer::InitTransInfo(u"/first"));
    EXPECT_EQ(LinesContaining("Transition Mgr Load ["), 3u);
    EXPECT_EQ(LinesContaining("TransInitializer::LoadTransInfo()"), 3u);
    // The loader joins the application folder and the file name with '/' on both platforms.
    EXPECT_EQ(LinesContaining(ToAnsi(Wide(root) + u"/Transitions/fx_swirl" + KIV_LIBRARY_SUFFIX)), 1u);
    EXPECT_TRUE(TransInitializer::GetTransInfoList().empty());
    EXPECT_TRUE(TransInitializer::InitTransInfo(u"/second"));
    EXPECT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(TransInitializer::GetResourcePath(), u"/first");
  });
}

// Files that are no libraries (text, nothing at all) are logged once each and skipped; the loader
// goes on to the next file and never stops the process (on Windows: no error dialog either).
TEST_F(Scratch, PluginFilesThatDoNotLoadAreLoggedAndSkipped) {
  fs::create_directories(root / "Transitions");
  std::ofstream(root / "Transitions" / kivtest::PathOf(u"fx_Wipe" + std::u16string(KIV_LIBRARY_SUFFIX)))
      << "not a library";
  std::ofstream(root / "Transitions" / kivtest::PathOf(u"fx_Dissolve" + std::u16string(KIV_LIBRARY_SUFFIX)));
  InOwnProcess(Wide(root), [&] {
    EXPECT_TRUE(TransInitializer::InitTransInfo(u"/res"));
    EXPECT_EQ(LinesContaining("Transition Mgr Load ["), 3u);
    EXPECT_EQ(LinesContaining(ToAnsi(u"fx_Wipe" + std::u16string(KIV_LIBRARY_SUFFIX))), 1u);
    EXPECT_TRUE(TransInitializer::GetTransInfoList().empty());
  });
}

TEST(Discovery, CollectsRecordsInLoadOrderAndWritesTheirStem) {
  InOwnProcess(BinFolder() + u"/discovery/mixed", [] {
    ASSERT_TRUE(TransInitializer::InitTransInfo(u"/res"));
    // fx_Wipe's three records in index order, then fx_Dissolve's (its null record skipped);
    // fx_swirl lacks GetTransType: no record and no log line.
    EXPECT_EQ(RecordNames(), (std::vector<std::u16string>{u"C", u"A", u"E", u"H"}));
    EXPECT_TRUE(g_lines.empty());
    const auto& records = TransInitializer::GetTransInfoList();
    EXPECT_EQ(ReadField(records[0].filePath, 512), u"fx_Wipe");
    EXPECT_EQ(ReadField(records[3].filePath, 512), u"fx_Dissolve");
    // A second manager's load neither reloads nor changes the recorded folder.
    Ref<IVideoTransMgr> mgr = NewManager();
    mgr->LoadResources(u"/elsewhere");
    EXPECT_EQ(TransInitializer::GetResourcePath(), u"/res");
    EXPECT_EQ(TransInitializer::GetTransInfoList().size(), 4u);
  });
}

TEST(Discovery, ATypeOfZeroPublishesNothing) {
  InOwnProcess(BinFolder() + u"/discovery/silent", [] {
    EXPECT_TRUE(TransInitializer::InitTransInfo(u"/res"));
    EXPECT_TRUE(TransInitializer::GetTransInfoList().empty());
    EXPECT_EQ(LinesContaining("Transition Mgr Load ["), 2u);  // the two files that do not exist
  });
}

TEST_F(Scratch, CatalogueScanRulesKeysAndOrder) {
  // Plug-in records C, A, E (fx_Wipe) and H (fx_Dissolve), identifiers "{name}".
  WriteFile(root / "CommonTransConfig.xml", Entries({{"{A}", "A"}, {"{C}", "C"}, {"{E}", "E"}}));
  WriteFile(root / "Other.xml", Entries({{"{H}", "H"}}));               // not named after the kind
  // A name in other letter case is another file on Linux only (Windows' names ignore case).
  if (!kivtest::kWindows) WriteFile(root / "commonTransConfig.xml", Entries({{"{H}", "H"}}));
  WriteFile(root / "CommonTransConfig" / "deep" / "any.xml", Entries({{"{H}", "H"}, {"{A}", "dup"}}));
  WriteFile(root / "CommonTransConfig" / "notes.txt", "ignored");
  WriteFile(root / "Shader" / "s.frag", "void main(){}");
  WriteFile(root / "ShaderTransConfig.xml",
            Entries({{"{B}", "B"}, {"{D}", "D"}, {"{SE}", "E"}, {nullptr, "N1"}, {nullptr, "N2"}, {nullptr, "N1"}}));
  WriteFile(root / "CommonTransConfig" / "noroot.xml", "<NotTransInfos/>");
  WriteFile(root / "CommonTransConfig" / "broken.xml", "not xml");
  InOwnProcess(BinFolder() + u"/discovery/mixed", [&] {
    kiv::GLEffectSeam().Set(&kGpu);
    Ref<IVideoTransMgr> mgr = NewManager();
    EXPECT_EQ(mgr->LoadResources(Wide(root).c_str()), S_OK);
    // Shader transitions in reading order, plug-in transitions inserted among them by name; the
    // plug-in "E" is replaced by the shader of that name; a shader entry without GUID is keyed by
    // its name, so only the second "N1" is a duplicate; "{A}" in the sub-folder is a duplicate key.
    EXPECT_EQ(ListedNames(mgr), (std::vector<std::u16string>{u"A", u"B", u"C", u"D", u"E", u"H", u"N1", u"N2"}));
    EXPECT_EQ(ListedIds(mgr), (std::vector<std::u16string>{u"{A}", u"{B}", u"{C}", u"{D}", u"{SE}", u"{H}", u"N1", u"N2"}));
    EXPECT_EQ(LinesContaining("has no root!"), 1u);
    EXPECT_EQ(LinesContaining("load failed!"), 1u);
    // Emptied, the same folder loads nothing again: every key is known.
    mgr->ReleaseResources();
    mgr->LoadResources(Wide(root).c_str());
    EXPECT_TRUE(ListedNames(mgr).empty());
    // A new manager without a GPU lists the plug-in "E" (the first one is gone before it is made).
    mgr.reset();
    kiv::GLEffectSeam().Set(&kNoGpu);
    mgr = NewManager();
    mgr->LoadResources(Wide(root).c_str());
    EXPECT_EQ(ListedNames(mgr), (std::vector<std::u16string>{u"A", u"C", u"E", u"H"}));
  });
}

// Only a shader entry that is listed replaces the plug-in transition of its name: one refused for
// its file (missing, or outside its folder) or skipped as a duplicate key hides nothing. A further
// load keeps the replacement, and after ReleaseResources neither comes back (both keys are known).
TEST_F(Scratch, OnlyListedShaderEntriesReplacePlugins) {
  WriteFile(root / "Shader" / "s.frag", "void main(){}");
  WriteFile(root / "ShaderTransConfig.xml", TransInfos({R"(GUID="{S1}" TransName="E" FragFileName="missing.frag")",
                                                        R"(GUID="{S2}" TransName="C" FragFileName="../s.frag")",
                                                        R"(GUID="{S3}" TransName="H" FragFileName="s.frag")",
                                                        R"(GUID="{S3}" TransName="A" FragFileName="s.frag")"}));
  WriteFile(root / "CommonTransConfig.xml", Entries({{"{A}", "A"}, {"{C}", "C"}, {"{E}", "E"}, {"{H}", "H"}}));
  InOwnProcess(BinFolder() + u"/discovery/mixed", [&] {
    kiv::GLEffectSeam().Set(&kGpu);
    Ref<IVideoTransMgr> mgr = NewManager();
    const std::vector<std::u16string> expected{u"{A}", u"{C}", u"{E}", u"{S3}"};
    mgr->LoadResources(Wide(root).c_str());
    EXPECT_EQ(ListedIds(mgr), expected);
    mgr->LoadResources(Wide(root).c_str());
    EXPECT_EQ(ListedIds(mgr), expected);
    mgr->ReleaseResources();
    mgr->LoadResources(Wide(root).c_str());
    EXPECT_TRUE(ListedIds(mgr).empty());
  });
}

namespace {
// A relative file name of exactly `units` characters ending in ".frag", in folders short enough
// for every file system.
std::string LongFragName(size_t units) {
  std::string name;
  while (units - name.size() > 105) name += std::string(99, 'd') + "/";
  return name + std::string(units - name.size() - 5, 'f') + ".frag";
}
}  // namespace

// Identifiers, names and shader paths longer than their record fields (127, 65 and 511 units) are
// refused with one line per entry, never cut: cut, two identifiers sharing their first 127 units
// would be listed under one identifier that neither can be found by. Texts that just fit load.
TEST_F(Scratch, TextsLongerThanTheirRecordFieldsAreRefused) {
  const std::string id127 = "{" + std::string(125, 'g') + "}", id128 = "{" + std::string(126, 'g') + "}";
  const std::string id128b = "{" + std::string(126, 'g') + "]", name65(65, 'n'), name66(66, 'n');
  // The library's shader path: the media base, "/Shader/", the file name.
  const size_t prefix = Wide(root).size() + 8;
  const std::string path511 = LongFragName(511 - prefix), path512 = LongFragName(512 - prefix);
  WriteFile(root / "Shader" / "s.frag", "void main(){}");
  WriteFile(root / "Shader" / kivtest::PathOfUtf8(path511), "void main(){}");
  WriteFile(root / "Shader" / kivtest::PathOfUtf8(path512), "void main(){}");
  auto shader = [](const std::string& guid, const std::string& name, const std::string& file = "s.frag") {
    return (guid.empty() ? "" : "GUID=\"" + guid + "\" ") + "TransName=\"" + name + "\" FragFileName=\"" + file + "\"";
  };
  WriteFile(root / "ShaderTransConfig.xml",
            TransInfos({shader(id127, "Fits"), shader(id128, "Long"), shader(id128b, "Long too"),
                        shader("{N65}", name65), shader("{N66}", name66), shader("", name66),
                        shader("{P511}", "Path", path511), shader("{P512}", "Path too", path512),
                        shader(id128, name66, path512)}));
  WriteFile(root / "CommonTransConfig.xml", Entries({{id128.c_str(), "A"}}));
  InOwnProcess(BinFolder() + u"/discovery/mixed", [&] {
    kiv::GLEffectSeam().Set(&kGpu);
    Ref<IVideoTransMgr> mgr = NewManager();
    mgr->LoadResources(Wide(root).c_str());
    EXPECT_EQ(ListedIds(mgr), (std::vector<std::u16string>{FromAnsi(id127), u"{N65}", u"{P511}"}));
    Ref<IKIVResource> found;
    ASSERT_EQ(mgr->GetResourceByKey(FromAnsi(id127).c_str(), found.out(), 0), S_OK);
    BSTR id = nullptr;
    found->GetID(&id);
    EXPECT_EQ(TakeBstr(id), FromAnsi(id127));
    EXPECT_EQ(LinesContaining("too long for its record"), 7u);
    EXPECT_EQ(LinesContaining("TransInfo #9 skipped: too long for its record: GUID 128 units (at most 127), "
                              "TransName 66 units (at most 65), shader path 512 units (at most 511)"),
              1u);
  });
}

// Linked folders and files inside a catalogue folder are read, except links that lead back to the
// folder they sit in or above it ("a" and "b"): a walk through them would never end. Each broken
// catalogue fails exactly once: a walk through "b" (the resource folder) would read the top-level
// one again.
TEST_F(Scratch, LinksBackUpAreNotFollowed) {
  WriteFile(root / "CommonTransConfig.xml", Entries({{"{A}", "A"}}));
  WriteFile(root / "CommonTransConfigBroken.xml", "not xml");
  WriteFile(root / "CommonTransConfig" / "broken.xml", "not xml");
  WriteFile(root / "CommonTransConfig" / "sub" / "c.xml", Entries({{"{C}", "C"}}));
  WriteFile(root / "shared" / "e.xml", Entries({{"{E}", "E"}}));
  WriteFile(root / "shared" / "h.xml", Entries({{"{H}", "H"}}));
  const fs::path folder = root / "CommonTransConfig";
  std::error_code failed;
  fs::create_directory_symlink(".", folder / "a", failed);
  if (!failed) fs::create_directory_symlink("..", folder / "b", failed);
  if (!failed) fs::create_directory_symlink("../../shared", folder / "sub" / "shared", failed);
  if (!failed) fs::create_symlink("../shared/h.xml", folder / "h.xml", failed);
  if (failed) GTEST_SKIP() << "no symbolic links here: " << failed.message();
  InOwnProcess(BinFolder() + u"/discovery/mixed", [&] {
    kiv::GLEffectSeam().Set(&kNoGpu);
    Ref<IVideoTransMgr> mgr = NewManager();
    EXPECT_LT(TimedLoad(mgr, root), std::chrono::seconds(1));
    EXPECT_EQ(ListedNames(mgr), (std::vector<std::u16string>{u"A", u"C", u"E", u"H"}));
    EXPECT_EQ(LinesContaining("load failed!"), 2u);
    EXPECT_EQ(LinesContaining("leads back to a folder above it; not followed"), 2u);
  });
}

namespace {
// A FIFO at `path`; false where none can be made (std has no mkfifo: Linux's command makes it).
bool MakeFifo(const fs::path& path) {
  return !kivtest::kWindows && std::system(("mkfifo '" + kivtest::Utf8(path) + "'").c_str()) == 0;
}
}  // namespace

// Entries named like catalogues that are no regular files are skipped with a line each: a FIFO
// would block the load until a writer came. The other catalogues still load.
TEST_F(Scratch, CataloguesThatAreNoRegularFilesAreSkipped) {
  WriteFile(root / "CommonTransConfigA.xml", Entries({{"{A}", "A"}}));
  WriteFile(root / "CommonTransConfig" / "c.xml", Entries({{"{C}", "C"}}));
  fs::create_directories(root / "CommonTransConfigOld.xml");  // a folder, at the top where folders are not walked
  size_t skipped = 1;
  if (MakeFifo(root / "CommonTransConfig.xml") && MakeFifo(root / "CommonTransConfig" / "d.xml")) skipped += 2;
  InOwnProcess(BinFolder() + u"/discovery/mixed", [&] {
    kiv::GLEffectSeam().Set(&kNoGpu);
    Ref<IVideoTransMgr> mgr = NewManager();
    EXPECT_LT(TimedLoad(mgr, root), std::chrono::seconds(1));
    EXPECT_EQ(ListedNames(mgr), (std::vector<std::u16string>{u"A", u"C"}));
    EXPECT_EQ(LinesContaining("is not a regular file; skipped"), skipped);
    EXPECT_EQ(LinesContaining("load failed!"), 0u);
  });
}

TEST_F(Scratch, FileNamesOutsideTheirFolderAreRefused) {
  WriteFile(root / "Shader" / "s.frag", "void main(){}");
  WriteFile(root / "secret.frag", "void main(){}");
  WriteFile(root / "ShaderTransConfig.xml",
            "<TransInfos>"
            "<TransInfo GUID=\"{1}\" TransName=\"Up\" FragFileName=\"../secret.frag\"/>"
            "<TransInfo GUID=\"{2}\" TransName=\"Abs\" FragFileName=\"/etc/passwd\"/>"
            "<TransInfo GUID=\"{3}\" TransName=\"Thumb\" FragFileName=\"s.frag\" ThumbFileName=\"..\\..\\x.bmp\"/>"
            "<TransInfo GUID=\"{4}\" TransName=\"Fine\" FragFileName=\"s.frag\" ThumbFileName=\"a..b.bmp\"/>"
            "<TransInfo GUID=\"{5}\" TransName=\"Drive\" FragFileName=\"C:secret.frag\"/>"
            "</TransInfos>");
  InOwnProcess(BinFolder() + u"/discovery/silent", [&] {
    kiv::GLEffectSeam().Set(&kGpu);
    Ref<IVideoTransMgr> mgr = NewManager();
    mgr->LoadResources(Wide(root).c_str());
    EXPECT_EQ(ListedNames(mgr), std::vector<std::u16string>{u"Fine"});
    EXPECT_EQ(LinesContaining("outside its folder"), 4u);
  });
}

TEST_F(Scratch, InitWithoutAThumbnailSizeMakesThumbnailsOfZeroSize) {
  InOwnProcess(Wide(root), [&] {
    Ref<IVideoTransMgr> mgr = NewManager();
    EXPECT_EQ(mgr->InitResourceMgr(FolderConfig(Wide(root)).get()), S_OK);
    Ref<IKIVResource> blank;
    EXPECT_EQ(mgr->GetResourceByKey(u"{unknown}", blank.out(), 1), E_FAIL);
    ASSERT_TRUE(blank);
    Ref<IThumbnail> thumb;
    blank->GetThumbnail(thumb.out());
    int32_t w = -1, h = -1;
    thumb->GetSize(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(TransInitializer::GetResourcePath(), Wide(root));
  });
}

namespace {
void SaveMatte(const fs::path& path) {
  fs::create_directories(path.parent_path());
  HIMAGE image = CreateImage();
  AllocImage(image, 16, 9, 32);
  std::memset(GetImageBits(image), 128, GetImageDataSize(image));
  EXPECT_TRUE(SaveImageFile(image, Wide(path).c_str(), 1, 0));
  DestroyImage(image);
}

std::string AlphaEntries(std::initializer_list<std::pair<const char*, const char*>> entries) {
  std::string xml = "<TransInfos>";
  for (auto [name, file] : entries)
    xml += std::string("<TransInfo TransName=\"") + name + "\" AlphaImageFileName=\"" + file + "\" ThumbFileName=\"t.bmp\"/>";
  return xml + "</TransInfos>";
}
}  // namespace

TEST_F(Scratch, AlphaEntriesReloadIntoTheSecondListWhichLookupsSearchFirst) {
  SaveMatte(root / "AlphaTransition" / "m1.bmp");
  WriteFile(root / "AlphaTransConfig.xml", AlphaEntries({{"M1", "m1.bmp"}, {"H", "h.bmp"}, {"M1", "m1.bmp"}}));
  InOwnProcess(BinFolder() + u"/discovery/mixed", [&] {
    kiv::GLEffectSeam().Set(&kNoGpu);
    WriteFile(root / "CommonTransConfig.xml", Entries({{"{H}", "H"}}));
    Ref<IVideoTransMgr> mgr = NewManager();
    const WString folder = Wide(root);
    mgr->LoadResources(folder.c_str());
    // "h.bmp" is missing: not listed, key not recorded; the second "M1" is a known key.
    EXPECT_EQ(ListedNames(mgr), (std::vector<std::u16string>{u"H", u"M1"}));
    SaveMatte(root / "AlphaTransition" / "h.bmp");
    EXPECT_EQ(mgr->ReloadResources(folder.c_str()), S_OK);
    int32_t count = 0;
    mgr->GetResourceCount(&count);
    EXPECT_EQ(count, 2);  // the reload filled only the second list
    // "H" is the identifier of the second-list alpha transition and the name of a main-list
    // plug-in transition: the identifier wins, and the listed object itself is handed out.
    BSTR path = nullptr;
    {
      Ref<IKIVResource> a, b;
      ASSERT_EQ(mgr->GetResourceByKey(u"H", a.out(), 0), S_OK);
      ASSERT_EQ(mgr->GetResourceByKey(u"H", b.out(), 0), S_OK);
      EXPECT_EQ(a.get(), b.get());
      a->GetFilePath(&path);
      EXPECT_NE(TakeBstr(path).find(u"h.bmp"), WString::npos);
    }
    {
      // An alpha transition of the main list is found by its name in the identifier pass: a copy.
      Ref<IKIVResource> a, b;
      ASSERT_EQ(mgr->GetResourceByKey(u"M1", a.out(), 0), S_OK);
      ASSERT_EQ(mgr->GetResourceByKey(u"M1", b.out(), 0), S_OK);
      EXPECT_NE(a.get(), b.get());
    }
    // A second reload replaces the second list's contents: the key is known, nothing is added.
    mgr->ReloadResources(folder.c_str());
    Ref<IKIVResource> plugin;
    EXPECT_EQ(mgr->GetResourceByKey(u"H", plugin.out(), 0), S_OK);  // now the plug-in, by name
    plugin->GetFilePath(&path);
    EXPECT_EQ(TakeBstr(path), u"");
  });
}

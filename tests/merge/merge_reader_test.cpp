// The merge catalogue reader of the manager: one resource per entry in reading order, merge type
// texts, the key set, names outside the media folder, parameters read inside the entry, and the
// second list of a reload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "MergeTransResourceObj.h"
#include "Ref.h"
#include "VideoTransMgrObj.h"
#include "common/LogCapture.h"
#include "common/Portable.h"

using namespace kivtest;

namespace {

// One folder for the whole process: the first load records it as the media base.
const std::string& Folder() {
  // The lambda runs on the first call only, so later calls return the same path without touching
  // the disk.
  static const std::string folder = [] {
    std::string f = Utf8(ScratchFolder("merge_reader"));
    // GetFilePath is compared as text with Folder() + "/Merge/a.mp4", so the separators must be
    // forward slashes on Windows too.
    std::replace(f.begin(), f.end(), '\\', '/');
    std::filesystem::create_directory(PathOfUtf8(f + "/Merge"));
    // An empty file is enough: the entries naming a.mp4 are expected to be available although it
    // holds no video.
    std::ofstream(f + "/Merge/a.mp4") << "";
    return f;
  }();
  return folder;
}

// Initialising path calls Folder() during static initialisation, so the folder exists before the
// first test runs. The removal waits for the end of the process because both tests load from the
// same folder.
struct CleanUp {
  std::string path = Folder();
  ~CleanUp() {
    // With an error code a failed removal is ignored; the throwing overload would end the process
    // from inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(PathOfUtf8(path), ignored);
  }
} g_cleanUp;

const kiv::GLEffectApi kNoGPU = {[](IGLEffectMgr** out) { *out = nullptr; }};

class MergeReader : public ::testing::Test {
 protected:
  void SetUp() override {
    Ref<IKIVResourceMgr> base;
    ASSERT_EQ(CreateTransitionMgrInstance(base.out()), S_OK);
    base->QueryInterface(IID_IVideoTransMgr, mgr.outVoid());
  }
  // Replaces the file of an earlier test. The trailing Other element carries a GUID but is no
  // TransInfo, so it must not add to the count.
  static void Write(const std::string& name, const std::string& entries) {
    std::ofstream(Folder() + "/" + name) << "<TransInfos>" << entries << "<Other GUID='x'/></TransInfos>";
  }
  // The listed object; the list keeps its reference, so the pointer outlives ours.
  CMergeTransResourceObj* At(int32_t index) {
    Ref<IKIVResource> r;
    if (FAILED(mgr->GetResourceByIndex(index, r.out()))) return nullptr;
    return dynamic_cast<CMergeTransResourceObj*>(r.get());
  }

  // Declared before mgr, so the manager is released while the GPU replacement is still in place.
  kiv::ScopedSeam<kiv::GLEffectApi> noGpu{kiv::GLEffectSeam(), &kNoGPU};
  Ref<IVideoTransMgr> mgr;
};

// Seven entries that leave three resources: g1, g2 and NoId1. NoId2 repeats the empty key, Escape
// points outside the Merge folder, and the last entry repeats g1.
const char kEntries[] =
    "<TransInfo GUID='g1' TransName='Zeta' MergeType='MergeVideoGray' MergeVideoFileName='a.mp4'"
    " ThumbFileName='a.bmp' ResourceTag='T1'><FromParam G='128'/></TransInfo>"
    "<TransInfo GUID='g2' TransName='Alpha' MergeType='mergevideogray' MergeVideoFileName='a.mp4' SplitTime='0.25'/>"
    "<TransInfo TransName='NoId1' MergeType='MergeVideoAlpha' MergeVideoFileName='missing.mp4'/>"
    "<TransInfo TransName='NoId2' MergeType='MergeVideoShader' MergeVideoFileName='a.mp4'/>"
    "<TransInfo GUID='g5' TransName='Escape' MergeVideoFileName='../a.mp4'/>"
    "<TransInfo GUID='g1' TransName='Again' MergeVideoFileName='a.mp4'/>";

}  // namespace

TEST_F(MergeReader, OneResourcePerNewKeyInReadingOrder) {
  Write("MergeTransConfig.xml", kEntries);
  LogCapture log;
  ASSERT_EQ(mgr->LoadResources(FromAnsi(Folder()).c_str()), S_OK);
  int32_t count = 0;
  mgr->GetResourceCount(&count);
  ASSERT_EQ(count, 3);
  // Alpha's type text is in lower case; the match is exact, so it gets the default 1 and not 0.
  // NoId1 is listed although its file is missing, and only its availability is 0. A missing
  // SplitTime reads as 0.0.
  const struct {
    const char16_t* name;
    int type;
    double split;
    int available;
  } expected[] = {{u"Zeta", 0, 0.0, 1}, {u"Alpha", 1, 0.25, 1}, {u"NoId1", 3, 0.0, 0}};
  for (int32_t i = 0; i < 3; ++i) {
    CMergeTransResourceObj* r = At(i);
    ASSERT_NE(r, nullptr) << i;
    BSTR text = nullptr;
    r->GetName(&text);
    EXPECT_EQ(TakeBstr(text), expected[i].name) << "appended, not sorted";
    EXPECT_EQ(r->MergeType(), expected[i].type) << i;
    EXPECT_EQ(r->SplitTime(), expected[i].split) << i;
    EXPECT_EQ(r->IsAvailable(0), expected[i].available) << i;
  }
  CMergeTransResourceObj* zeta = At(0);
  // The colour is stored blue, green, red: index 1 is the G='128' of the entry, and index 2 is
  // red, which keeps its default 0.
  EXPECT_EQ(zeta->FromKeyColor()[1], 128) << "parameters read inside the entry";
  EXPECT_EQ(zeta->FromKeyColor()[2], 0);
  BSTR text = nullptr;
  zeta->GetResourceTag(&text);
  EXPECT_EQ(TakeBstr(text), u"T1");
  zeta->GetFilePath(&text);
  EXPECT_EQ(TakeBstr(text), FromAnsi(Folder() + "/Merge/a.mp4"));
  At(2)->GetID(&text);
  EXPECT_EQ(TakeBstr(text), u"") << "the first entry without GUID takes the empty key";
  EXPECT_EQ(log.count("outside its folder"), 1u);
  // The result cannot tell success from failure, so the count that follows is the real check.
  EXPECT_EQ(mgr->LoadMergeTransInfo(FromAnsi(Folder() + "/MergeTransConfig.xml").c_str(), false), E_FAIL)
      << "the reader reports E_FAIL in every case";
  mgr->GetResourceCount(&count);
  EXPECT_EQ(count, 3) << "every key is loaded already";
}

// The reload file has one new key, whose text equals the name of the main-list entry g1, and one
// key, g2, that the first load already took.
TEST_F(MergeReader, ReloadListsNewEntriesInTheSecondListOnly) {
  Write("MergeTransConfig.xml", kEntries);
  ASSERT_EQ(mgr->LoadResources(FromAnsi(Folder()).c_str()), S_OK);
  const std::string reload = Folder() + "/reload";
  std::filesystem::create_directory(PathOfUtf8(reload));
  std::ofstream(reload + "/MergeTransConfig.xml")
      << "<TransInfos><TransInfo GUID='Zeta' TransName='Fresh' MergeVideoFileName='a.mp4'/>"
         "<TransInfo GUID='g2' TransName='Known' MergeVideoFileName='a.mp4'/></TransInfos>";
  // The count covers the main list alone: it stays the same although Fresh was added.
  int32_t before = 0, after = 0;
  mgr->GetResourceCount(&before);
  ASSERT_EQ(mgr->ReloadResources(FromAnsi(reload).c_str()), S_OK);
  mgr->GetResourceCount(&after);
  EXPECT_EQ(after, before);
  Ref<IKIVResource> a, b;
  // "Zeta" is the name of a main-list transition and the identifier of the reloaded one.
  ASSERT_EQ(mgr->GetResourceByKey(u"Zeta", a.out(), 0), S_OK);
  // A second lookup shows that the key gives the listed object itself and not a new one for each
  // call.
  ASSERT_EQ(mgr->GetResourceByKey(u"Zeta", b.out(), 0), S_OK);
  EXPECT_EQ(a.get(), b.get()) << "the listed second-list object";
  BSTR name = nullptr;
  // The name tells which one was found: Fresh means the reloaded identifier wins over the
  // main-list name Zeta.
  a->GetName(&name);
  EXPECT_EQ(TakeBstr(name), u"Fresh");
  Ref<IKIVResource> known;
  // The entry was skipped for its key g2, so its new name Known is in neither list.
  ASSERT_EQ(mgr->GetResourceByKey(u"Known", known.out(), 0), E_FAIL) << "a key loaded before is not loaded again";
}

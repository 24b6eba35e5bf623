// Runtime support: object base, aggregatable base, scope lock, log lines, text conversion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "BaseObject.h"
#include "KIVLock.h"
#include "Text.h"
#include "Unknown.h"
#include "common/LogCapture.h"
#include "common/Portable.h"
#include "log/log.h"

namespace {

// Checks reference counting, re-entrant locking, log line format, text conversion and the
// application folder in small independent tests. Two test classes add to one shared counter when
// they are destroyed, so the tests that count destructions set it to zero first and then compare
// it with the releases they made. Log tests send their lines to a capture object or, in one case,
// through the real logger to a file that is read back.
struct ITest : IUnknown {};
inline constexpr IID IID_ITest = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};

// Atomic because in the concurrent test the destructor runs on whichever thread makes the last
// release.
std::atomic<int> g_destroyed{0};

class CTestObj : public CComObject<ITest> {
 public:
  ~CTestObj() override { ++g_destroyed; }
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
};

class CAggregated : public scombase::CUnknown {
 public:
  ~CAggregated() override { ++g_destroyed; }
};

}  // namespace

TEST(BaseObject, FirstAddRefGivesOneAndLastReleaseDestroys) {
  g_destroyed = 0;
  auto* obj = new CTestObj;
  // A new object starts at count zero, so nobody owns it until this first AddRef.
  EXPECT_EQ(obj->AddRef(), 1u);
  EXPECT_EQ(obj->AddRef(), 2u);
  EXPECT_EQ(obj->Release(), 1u);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(obj->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

TEST(BaseObject, ConcurrentReleasesDestroyExactlyOnce) {
  g_destroyed = 0;
  // Compared with the value at the start rather than with zero, so objects alive before this test
  // do not matter.
  long before = CBaseObject::LiveCount();
  for (int round = 0; round < 200; ++round) {
    auto* obj = new CTestObj;
    // All eight references are taken before a thread starts. Otherwise an early release could
    // bring the count to zero while later ones are still due. Each round destroys one object, so
    // 200 rounds give 200.
    for (int i = 0; i < 8; ++i) obj->AddRef();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([obj] { obj->Release(); });
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(g_destroyed, 200);
  EXPECT_EQ(CBaseObject::LiveCount(), before);
}

TEST(CUnknownBase, CountsAtLeastOneAndAnswersOnlyIUnknown) {
  g_destroyed = 0;
  auto* obj = new CAggregated;
  EXPECT_EQ(obj->NonDelegatingAddRef(), 1u);
  obj->NonDelegatingAddRef();
  obj->NonDelegatingAddRef();
  EXPECT_EQ(obj->NonDelegatingRelease(), 2u);
  // Starts as a non-null value so that the check below proves a refused query writes null.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(obj->NonDelegatingQueryInterface(IID_ITest, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(obj->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // A successful query takes a reference. The count goes 3 after the AddRefs, 2 after the release,
  // 3 here, and then 2, 1, 0 through the last three releases.
  ASSERT_EQ(obj->NonDelegatingQueryInterface(IID_IUnknown, &out), S_OK);
  // The cast matters: a base class pointer may differ from the object's own address.
  EXPECT_EQ(out, static_cast<scombase::INonDelegatingUnknown*>(obj));
  EXPECT_EQ(obj->NonDelegatingRelease(), 2u);
  EXPECT_EQ(obj->NonDelegatingRelease(), 1u);  // count 1: answered as at least 1
  EXPECT_EQ(obj->NonDelegatingRelease(), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

TEST(ScopeLock, NestsOnOneThreadAndExcludesOthers) {
  CKIVSection section;
  std::atomic<bool> otherIn{false};
  // Declared outside the block so that the join comes after the outer lock is gone; joining inside
  // would wait forever, since the thread needs that lock.
  std::thread other;
  {
    CKIVLock outer(section.get());
    {
      CKIVLock inner(section.get());  // re-entrant: does not block
    }
    other = std::thread([&] {
      CKIVLock lock(section.get());
      otherIn = true;
    });
    // Gives the thread time to reach the lock. A slow start can hide a broken lock but cannot make
    // a working one fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherIn);
  }
  other.join();
  EXPECT_TRUE(otherIn);
}

TEST(LogLine, HasTheLineFormatAndReducesTheSourcePath) {
  kivtest::LogCapture capture;
  WriteLogLine("..\\KIVEffectMgr\\MediaMixLayer.cpp", 42, u"InitMixLayerVectorFromXmlFile", u"[%ls] load failed!",
               u"a.ml");
  WriteLogLine("MediaMixLayer.cpp", 7, u"CKlass::Method", u"plain 100%% text");
  WriteLogLine("/src/KIVTransitionMgr/TransInitializer.cpp", 9, u"F", u"x");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "MediaMixLayer.cpp(42)_InitMixLayerVectorFromXmlFile()_[a.ml] load failed!\r\n");
  EXPECT_EQ(lines[1], "MediaMixLayer.cpp(7)_CKlass::Method()_plain 100% text\r\n");
  EXPECT_EQ(lines[2], "TransInitializer.cpp(9)_F()_x\r\n");
}

TEST(LogLine, CutsLongMessagesTo2047Characters) {
  kivtest::LogCapture capture;
  std::u16string longText(5000, u'x');
  // The limit covers the message alone: the file, line and function prefix and the line ending
  // come on top of the 2047 characters.
  WriteLogLine("f.cpp", 1, u"F", u"%ls", longText.c_str());
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "f.cpp(1)_F()_" + std::string(2047, 'x') + "\r\n");
}

// The log file: $XDG_STATE_HOME/kivtrans on Linux (pointed at a scratch folder here), the
// user's %LOCALAPPDATA%\kivtrans on Windows; folders that are missing are made.
TEST(LogLine, RealLoggerAppendsToTheStateFolder) {
  const std::filesystem::path dir = kivtest::ScratchFolder("log") / "state";
  const char* oldState = std::getenv("XDG_STATE_HOME");
  // Copied before the variable changes, because setting it may invalidate the pointer; afterwards
  // that pointer only tells whether a value existed.
  const std::string restore = oldState ? oldState : "";
  if (!kivtest::kWindows) kivtest::SetEnv("XDG_STATE_HOME", kivtest::Utf8(dir));
  const std::string path = kiv::log::LogFilePath();
  // The process id tells this run's line from older ones in a log that is appended to.
  const std::string token = "hello " + std::to_string(kivtest::ProcessId());
  KIV_LOG(u"Test::Real", u"%hs", token.c_str());
  // The environment is put back before the checks, since a failing ASSERT leaves the test at once.
  if (!kivtest::kWindows) {
    if (oldState) {
      kivtest::SetEnv("XDG_STATE_HOME", restore);
    } else {
      kivtest::UnsetEnv("XDG_STATE_HOME");
    }
    EXPECT_EQ(path, kivtest::Utf8(dir / "kivtrans" / "KIVTransitionMgr.log"));
  } else {
    EXPECT_NE(path.find("kivtrans\\KIVTransitionMgr.log"), std::string::npos) << path;
  }
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("runtime_test.cpp("), std::string::npos);
  EXPECT_NE(text.find("_Test::Real()_" + token + "\r\n"), std::string::npos);
  std::filesystem::remove_all(dir.parent_path());
}

TEST(Conversion, NullEmptyAndTooSmall) {
  char narrow[8] = {'z'};
  EXPECT_EQ(WideToAnsi(narrow, nullptr, 8), nullptr);
  EXPECT_EQ(narrow[0], 'z');  // untouched
  EXPECT_EQ(WideToAnsi(narrow, u"", 8), narrow);
  EXPECT_STREQ(narrow, "");
  EXPECT_EQ(WideToAnsi(narrow, u"far too long", 8), nullptr);
  EXPECT_EQ(WideToAnsi(nullptr, u"x", 8), nullptr);
  WCHAR wide[8];
  EXPECT_EQ(AnsiToWide(wide, "abc", 8), wide);
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(FromAnsi(ToAnsi(u"Cross Dissolve")), u"Cross Dissolve");
  if (!kivtest::kWindows) {  // the thread's code page is UTF-8 on Linux, the system's on Windows
    EXPECT_EQ(ToAnsi(u"\u65e5\u672c"), "\xe6\x97\xa5\xe6\x9c\xac");  // three bytes per unit fit
    EXPECT_EQ(FromAnsi("caf\xc3\xa9"), u"caf\u00e9");
  }
}

TEST(Fields, CopiesAreBoundedAndReadsStayInsideTheField) {
  // The size counts the terminator, so four units hold three characters and "abcdef" becomes
  // "abc".
  WCHAR field[4];
  CopyToField(field, 4, u"abcdef");
  EXPECT_EQ(std::u16string(field), u"abc");
  // Fills the field with no terminator, so the read has to stop at the given size.
  WCHAR unterminated[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(ReadField(unterminated, 3), u"xyz");
}

TEST(AppFolder, IsTheExecutablesFolder) {
  WString folder = GetAppFolder();
  ASSERT_FALSE(folder.empty());
  // Callers add their own separator, as the next check does.
  EXPECT_NE(folder.back(), u'/');
  EXPECT_NE(GetFileAttributesW((folder + u"/test_support" + (kivtest::kWindows ? u".exe" : u"")).c_str()),
            INVALID_FILE_ATTRIBUTES);
}

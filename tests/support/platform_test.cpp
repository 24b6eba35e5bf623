// The platform layer: BSTRs, counters, critical sections, listing, attributes, folders, text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kiv/platform.h"

namespace fs = std::filesystem;

TEST(Bstr, IsLengthPrefixedAndTerminated) {
  BSTR s = SysAllocString(u"h\u00e9llo");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(s)[-1], 10u);  // byte length just before the text
  EXPECT_EQ(s[5], 0);
  SysFreeString(s);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR embedded = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(embedded), 3u);
  SysFreeString(embedded);
}

TEST(Interlocked, CountsAtomicallyAcrossThreads) {
  volatile LONG counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100000; ++i) {
        InterlockedIncrement(&counter);
        InterlockedDecrement(&counter);
        InterlockedIncrement(&counter);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 400000);
  EXPECT_EQ(InterlockedDecrement(&counter), 399999);
}

TEST(CriticalSection, IsReentrantForItsOwner) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // must not block
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  bool entered = false;
  std::thread other([&] {
    EnterCriticalSection(&cs);
    entered = true;
    LeaveCriticalSection(&cs);
  });
  other.join();
  EXPECT_TRUE(entered);
  DeleteCriticalSection(&cs);
}

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("kiv_platform_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "sub");
    std::ofstream(root / "b.xml") << "x";
    std::ofstream(root / "a.txt") << "y";
    std::ofstream(root / "C.xml") << "z";
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(FolderTest, ListsEntriesSortedWithEitherSeparator) {
  for (const char* sep : {"/", "\\"}) {
    std::string pattern = root.string() + sep + "*";
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern.c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::string> names;
    std::vector<bool> folders;
    do {
      names.push_back(data.cFileName);
      folders.push_back((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileA(h, &data));
    EXPECT_TRUE(FindClose(h));
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "C.xml", "a.txt", "b.xml", "sub"}));
    EXPECT_TRUE(folders[5]);
    EXPECT_FALSE(folders[2]);
  }
  WIN32_FIND_DATAA data;
  EXPECT_EQ(FindFirstFileA((root / "missing" / "*").string().c_str(), &data), INVALID_HANDLE_VALUE);
}

TEST_F(FolderTest, AttributesTellFilesFoldersAndAbsence) {
  std::u16string base;
  for (char c : root.string()) base += static_cast<char16_t>(c);
  EXPECT_EQ(GetFileAttributesW((base + u"\\sub").c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_NE(GetFileAttributesW((base + u"/a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW((base + u"/nope").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(u""), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(nullptr), INVALID_FILE_ATTRIBUTES);
}

TEST(Folders, TempPathEndsWithSeparatorAndRespectsCapacity) {
  WCHAR buffer[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buffer);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(buffer[n - 1], u'/');
  WCHAR tiny[2];
  EXPECT_EQ(GetTempPathW(2, tiny), 0u);
}

TEST(Folders, SpecialFoldersComeFromTheEnvironment) {
  std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", "/home/tester", 1);
  unsetenv("XDG_DOCUMENTS_DIR");
  WCHAR buffer[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_PERSONAL, FALSE));
  EXPECT_EQ(std::u16string(buffer), u"/home/tester/Documents");
  unsetenv("KIV_COMMON_APPDATA");
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_COMMON_APPDATA, FALSE));
  EXPECT_EQ(std::u16string(buffer), u"/var/lib");
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buffer, 1234, FALSE));
  setenv("HOME", std::string(300, 'x').c_str(), 1);  // too long for MAX_PATH
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_PERSONAL, FALSE));
  setenv("HOME", oldHome.c_str(), 1);
}

TEST(TextConversion, RoundTripsAndReportsTooSmallBuffers) {
  const char16_t* wide = u"caf\u00e9 \U0001F600";
  char narrow[32];
  int n = WideCharToMultiByte(CP_THREAD_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
  ASSERT_GT(n, 0);
  EXPECT_STREQ(narrow, "caf\xc3\xa9 \xf0\x9f\x98\x80");
  WCHAR back[32];
  ASSERT_GT(MultiByteToWideChar(CP_THREAD_ACP, 0, narrow, -1, back, 32), 0);
  EXPECT_EQ(std::u16string(back), std::u16string(wide));
  EXPECT_EQ(WideCharToMultiByte(CP_THREAD_ACP, 0, wide, -1, narrow, 4, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(CP_THREAD_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr), n);
}

TEST(WideHelpers, FollowTheRuntimeSemantics) {
  struct Case {
    const char16_t* text;
    int value;
  };
  for (const Case& c : {Case{u"42", 42}, Case{u"  -17x", -17}, Case{u"+8", 8}, Case{u"x9", 0}, Case{u"9x", 9},
                        Case{u"", 0}, Case{u"\t 300", 300}, Case{u"4294967297", 1}}) {
    EXPECT_EQ(_wtoi(c.text), c.value) << std::string(c.text, c.text + kiv_wcslen(c.text));
    EXPECT_EQ(_wtol(c.text), c.value);
  }
  EXPECT_EQ(_wtoi(nullptr), 0);
  EXPECT_DOUBLE_EQ(_wtof(u" 10.7"), 10.7);
  EXPECT_DOUBLE_EQ(_wtof(u"0.5abc"), 0.5);
  EXPECT_DOUBLE_EQ(_wtof(u"abc"), 0.0);
  EXPECT_DOUBLE_EQ(_wtof(u""), 0.0);
  EXPECT_EQ(_wcsicmp(u"Cross Dissolve", u"cROSS dISSOLVE"), 0);
  EXPECT_LT(_wcsicmp(u"abc", u"ABD"), 0);
  EXPECT_GT(_wcsicmp(u"abcd", u"ABC"), 0);
  EXPECT_EQ(_wcsicmp(u"\u00c9t\u00e9", u"\u00e9T\u00c9"), 0);
}

TEST(WideFormat, FormatsWideAndNarrowArgumentsAndCuts) {
  WCHAR buffer[64];
  kiv_snwprintf(buffer, 64, u"%s(%u)_%ls_%hs %d %5.2f%%", u"file", 12u, u"fn", "narrow", -3, 2.5);
  EXPECT_EQ(std::u16string(buffer), u"file(12)_fn_narrow -3  2.50%");
  WCHAR small[6];
  EXPECT_EQ(kiv_snwprintf(small, 6, u"[%ls] failed", u"abcdef"), -1);
  EXPECT_EQ(std::u16string(small), u"[abcd");
  kiv_snwprintf(buffer, 64, u"%lld %x %-4s|", 1234567890123LL, 255u, u"ab");
  EXPECT_EQ(std::u16string(buffer), u"1234567890123 ff ab  |");
}

// The platform layer: BSTRs, counters, critical sections, listing, attributes, folders, text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Portable.h"
#include "kiv/platform.h"

namespace fs = std::filesystem;

// A BSTR's length is stored, not found by a scan, so these checks pin the prefix, the terminator,
// null handling and embedded zeros separately.
TEST(Bstr, IsLengthPrefixedAndTerminated) {
  BSTR s = SysAllocString(u"h\u00e9llo");
  ASSERT_NE(s, nullptr);
  // The length counts UTF-16 units, and é is one unit here. Five units of two bytes give the 10
  // read from the prefix below.
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(s)[-1], 10u);  // byte length just before the text
  EXPECT_EQ(s[5], 0);
  SysFreeString(s);
  // Null stands for "no string" throughout: allocating from it gives null, its length is 0, and
  // freeing it does nothing.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // The length comes from the argument. A scan would stop at the embedded zero and report 1.
  BSTR embedded = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(embedded), 3u);
  SysFreeString(embedded);
}

TEST(Interlocked, CountsAtomicallyAcrossThreads) {
  volatile LONG counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Each round adds a net one (+1 -1 +1), so 4 threads of 100000 rounds must leave 400000.
      // Mixing both operations makes increments race with decrements, and a lost update in either
      // would shift the total.
      for (int i = 0; i < 100000; ++i) {
        InterlockedIncrement(&counter);
        InterlockedDecrement(&counter);
        InterlockedIncrement(&counter);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 400000);
  // The return value is the count after the change, not before it. Reference counting depends on
  // this to see the 0 of the last release.
  EXPECT_EQ(InterlockedDecrement(&counter), 399999);
}

TEST(CriticalSection, IsReentrantForItsOwner) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // must not block
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  // A plain bool is enough, as join() orders the other thread's write before the read below.
  bool entered = false;
  // Another thread gets in only if the two leaves undid both enters. Were one level still held, it
  // would block for good, so that failure shows as a hanging test and not as a failed expectation.
  std::thread other([&] {
    EnterCriticalSection(&cs);
    entered = true;
    LeaveCriticalSection(&cs);
  });
  other.join();
  EXPECT_TRUE(entered);
  DeleteCriticalSection(&cs);
}

// Gives each test a real folder with one subfolder and three files. The capital in C.xml matters:
// by code unit C (0x43) sorts before a (0x61), which an order that ignores case would not give.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = kivtest::ScratchFolder(std::string("platform_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root / "sub");
    // Each stream is a temporary that closes at the end of its statement, so the contents are on
    // disk before a test reads them.
    std::ofstream(root / "b.xml") << "x";
    std::ofstream(root / "a.txt") << "y";
    std::ofstream(root / "C.xml") << "z";
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

// Lists names in the order the platform layer returns them, without sorting, so that callers can
// check that order. The result is empty when the search cannot start. If given, `folders` gets one
// flag per name at the same index.
std::vector<std::u16string> List(const std::u16string& pattern, std::vector<bool>* folders = nullptr) {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileW has already filled `data` with the first entry, so the body must run before
  // FindNextFileW overwrites it.
  do {
    names.push_back(data.cFileName);
    if (folders) folders->push_back((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (FindNextFileW(h, &data));
  EXPECT_TRUE(FindClose(h));
  return names;
}

TEST_F(FolderTest, ListsEntriesSortedWithEitherSeparator) {
  for (const char16_t* sep : {u"/", u"\\"}) {
    std::vector<bool> folders;
    auto names = List(kivtest::Wide(root) + sep + u"*", &folders);
    EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"C.xml", u"a.txt", u"b.xml", u"sub"}));
    ASSERT_EQ(folders.size(), 6u);
    // Indexes follow the sorted names above: 5 is sub, 2 is C.xml.
    EXPECT_TRUE(folders[5]);
    EXPECT_FALSE(folders[2]);
  }
  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFileW((kivtest::Wide(root) + u"/missing/*").c_str(), &data), INVALID_HANDLE_VALUE);
  // b.xml and C.xml would match, yet a name filter is refused and not applied. Code using this
  // layer has to list with * and pick the names itself.
  EXPECT_EQ(FindFirstFileW((kivtest::Wide(root) + u"/*.xml").c_str(), &data), INVALID_HANDLE_VALUE);
}

// Non-ASCII names list in UTF-16 code-unit order on both builds: U+1F600 (a surrogate pair,
// 0xD83D...) sorts before U+FF21, although its UTF-8 form sorts after.
TEST_F(FolderTest, ListsNonAsciiNamesInUtf16Order) {
  const std::u16string names[] = {u"\uFF21.xml", u"\U0001F600.xml", u"R\u00e9.xml"};
  for (const auto& name : names) std::ofstream(root / kivtest::PathOf(name)) << "x";
  auto listed = List(kivtest::Wide(root) + u"/*");
  // R (0x52) falls between C (0x43) and a (0x61). Sorting by UTF-8 bytes would swap the last two
  // names, whose first bytes are 0xF0 and 0xEF.
  EXPECT_EQ(listed, (std::vector<std::u16string>{u".", u"..", u"C.xml", u"R\u00e9.xml", u"a.txt", u"b.xml", u"sub",
                                                 u"\U0001F600.xml", u"\uFF21.xml"}));
}

// A FIFO at `path`; false where none can be made (std has no mkfifo: Linux's command makes it).
static bool MakeFifo(const fs::path& path) {
  // The test for Windows comes first, so no command is run there. The quotes keep a path with
  // spaces one word for the shell; the path must not hold a single quote itself.
  return !kivtest::kWindows && std::system(("mkfifo '" + kivtest::Utf8(path) + "'").c_str()) == 0;
}

// Reading opens regular files only: a folder or a FIFO (which would block until a writer came) is
// refused at once; writing still creates files.
TEST_F(FolderTest, ReadingOpensRegularFilesOnly) {
  const std::string folder = kivtest::Utf8(root / "sub");
  EXPECT_EQ(kiv_fopen(folder.c_str(), "rb"), nullptr);
  if (MakeFifo(root / "fifo")) {
    // No writer ever opens this FIFO, so a blocking open would not return at all. The time limit
    // also catches an open that is refused only after a long wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kiv_fopen(kivtest::Utf8(root / "fifo").c_str(), "rb"), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  FILE* file = kiv_fopen(kivtest::Utf8(root / "a.txt").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::fgetc(file), 'y');  // blocking reads again once the file is known to be regular
  std::fclose(file);
}

// What a folder walk needs to know of each entry: what is neither a folder nor a regular file is a
// device; a link lists as what it points to (a dangling one as a file, as on Windows). Links and
// FIFOs where the system lets a test make them.
TEST_F(FolderTest, ListingTellsFoldersFilesAndDevices) {
  // Starts with what SetUp makes on every system. Links and FIFOs are added only once they exist,
  // so a system that forbids them still checks the rest.
  std::vector<std::pair<std::u16string, DWORD>> expected = {{u"a.txt", FILE_ATTRIBUTE_NORMAL},
                                                            {u"sub", FILE_ATTRIBUTE_DIRECTORY}};
  std::error_code failed;
  // The error_code overload reports a refusal instead of throwing, and the first failure skips the
  // remaining links and their expectations. Relative targets resolve from the folder the link is
  // in, so "sub" means root/sub.
  fs::create_directory_symlink("sub", root / "sublink", failed);
  if (!failed) fs::create_symlink("a.txt", root / "filelink", failed);
  if (!failed) fs::create_symlink("gone", root / "dangling", failed);
  if (!failed) {
    expected.push_back({u"sublink", FILE_ATTRIBUTE_DIRECTORY});
    expected.push_back({u"filelink", FILE_ATTRIBUTE_NORMAL});
    expected.push_back({u"dangling", FILE_ATTRIBUTE_NORMAL});
  }
  if (MakeFifo(root / "fifo")) {
    expected.push_back({u"fifo", FILE_ATTRIBUTE_DEVICE});
    // Reached only where a FIFO could be made, so the throwing overload is used: a failure to link
    // here is a real error.
    fs::create_symlink("fifo", root / "fifolink");
    expected.push_back({u"fifolink", FILE_ATTRIBUTE_DEVICE});
  }
  std::vector<std::pair<std::u16string, DWORD>> listed;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW((kivtest::Wide(root) + u"/*").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  do {
    listed.push_back({data.cFileName, data.dwFileAttributes});
  } while (FindNextFileW(h, &data));
  FindClose(h);
  // Looks up only the expected names; order and other entries, such as b.xml, are not checked
  // here. Attributes are compared whole, so an extra bit fails too.
  for (const auto& [name, attributes] : expected) {
    auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& e) { return e.first == name; });
    ASSERT_NE(found, listed.end()) << kivtest::Utf8(kivtest::PathOf(name));
    EXPECT_EQ(found->second, attributes) << kivtest::Utf8(kivtest::PathOf(name));
  }
}

TEST_F(FolderTest, AttributesTellFilesFoldersAndAbsence) {
  std::u16string base = kivtest::Wide(root);
  // Masked because a system may set other attribute bits beside the folder one.
  EXPECT_EQ(GetFileAttributesW((base + u"\\sub").c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_NE(GetFileAttributesW((base + u"/a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW((base + u"/a.txt").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // INVALID_FILE_ATTRIBUTES has every bit set, so it would pass a masked folder test. Code must
  // compare with it before looking at single bits.
  EXPECT_EQ(GetFileAttributesW((base + u"/nope").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(u""), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(nullptr), INVALID_FILE_ATTRIBUTES);
}

// Folders and files with non-ASCII names are made, found and opened by their names.
TEST_F(FolderTest, MakesFoldersAndOpensFilesByNonAsciiNames) {
  std::u16string folder = kivtest::Wide(root) + u"/R\u00e9 \u65e5\u672c";
  EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(folder.c_str(), nullptr));  // exists already
  EXPECT_EQ(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  // The UTF-8 bytes of the same folder name as above, joined with one backslash and one slash, so
  // the open must accept both separators in one path.
  std::string file = kivtest::Utf8(root) + "\\R\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac/caf\xc3\xa9.txt";
  FILE* out = kiv_fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("ok", out);
  std::fclose(out);
  // Checks through std::filesystem that the name on disk is the right one. Reopening with
  // kiv_fopen alone would also pass if it garbled the name the same way twice.
  EXPECT_TRUE(fs::exists(kivtest::PathOf(folder + u"/caf\u00e9.txt")));
  FILE* in = kiv_fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  // Zeroed, with at most three bytes read, so the text stays terminated. Asking for three and
  // getting two shows that nothing extra was written.
  char text[4] = {};
  EXPECT_EQ(std::fread(text, 1, 3, in), 2u);
  std::fclose(in);
  EXPECT_STREQ(text, "ok");
  EXPECT_EQ(kiv_fopen((kivtest::Utf8(root) + "/none/x").c_str(), "rb"), nullptr);
  EXPECT_EQ(kiv_fopen("", "rb"), nullptr);
}

TEST(Modules, TheExecutableAndLibrariesKnowTheirFiles) {
  WCHAR path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  // The stem drops an extension such as .exe. Renaming the test executable means changing this
  // name too.
  EXPECT_EQ(fs::path(std::u16string(path, n)).stem().string(), "test_support");
  WCHAR tiny[3];
  // A path that does not fit gives 0, not a cut path that could name another file.
  EXPECT_EQ(GetModuleFileNameW(nullptr, tiny, 3), 0u);
  EXPECT_EQ(LoadLibraryW(u"no-such-library-anywhere"), nullptr);
  EXPECT_EQ(LoadLibraryW(u""), nullptr);
  // The null from a failed load may be passed straight on; the lookup then fails as well.
  EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
}

TEST(Folders, TempPathEndsWithSeparatorAndRespectsCapacity) {
  WCHAR buffer[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buffer);
  ASSERT_GT(n, 0u);
  // The returned length leaves out the terminator, so n - 1 is the last character.
  EXPECT_TRUE(buffer[n - 1] == u'/' || buffer[n - 1] == u'\\');
  WCHAR tiny[2];
  EXPECT_EQ(GetTempPathW(2, tiny), 0u);
}

// Linux only: the folders come from the environment (on Windows they are Windows' own).
TEST(Folders, SpecialFoldersComeFromTheEnvironment) {
  if (kivtest::kWindows) GTEST_SKIP() << "Windows' own folders";
  // The environment belongs to the whole process, so the old values are kept to be put back at the
  // end.
  std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  std::string oldState = getenv("XDG_STATE_HOME") ? getenv("XDG_STATE_HOME") : "";
  kivtest::SetEnv("HOME", "/home/tester");
  kivtest::UnsetEnv("XDG_DOCUMENTS_DIR");
  kivtest::UnsetEnv("XDG_STATE_HOME");
  WCHAR buffer[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_PERSONAL, FALSE));
  EXPECT_EQ(std::u16string(buffer), u"/home/tester/Documents");
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_LOCAL_APPDATA, FALSE));
  EXPECT_EQ(std::u16string(buffer), u"/home/tester/.local/state");
  // A trailing separator is dropped, so both forms of the setting give the same folder.
  kivtest::SetEnv("XDG_STATE_HOME", "/srv/state/");
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_LOCAL_APPDATA, FALSE));
  EXPECT_EQ(std::u16string(buffer), u"/srv/state");
  kivtest::UnsetEnv("KIV_COMMON_APPDATA");
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_COMMON_APPDATA, FALSE));
  EXPECT_EQ(std::u16string(buffer), u"/var/lib");
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buffer, 1234, FALSE));
  // 300 characters exceed the MAX_PATH buffer even before /Documents is added. The call must fail
  // and not return a shortened folder.
  kivtest::SetEnv("HOME", std::string(300, 'x'));  // too long for MAX_PATH
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_PERSONAL, FALSE));
  kivtest::SetEnv("HOME", oldHome);
  // An empty saved value also stands for "was not set", so it is restored by unsetting.
  if (oldState.empty()) {
    kivtest::UnsetEnv("XDG_STATE_HOME");
  } else {
    kivtest::SetEnv("XDG_STATE_HOME", oldState);
  }
}

TEST(Folders, SpecialFoldersExistOnWindows) {
  if (!kivtest::kWindows) GTEST_SKIP() << "the environment's folders on Linux";
  // The paths differ from machine to machine, so only their existence is checked.
  for (int csidl : {CSIDL_PERSONAL, CSIDL_LOCAL_APPDATA, CSIDL_COMMON_APPDATA}) {
    WCHAR buffer[MAX_PATH];
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) << csidl;
    EXPECT_TRUE(fs::is_directory(kivtest::PathOf(buffer))) << csidl;
  }
}

TEST(TextConversion, RoundTripsAndReportsTooSmallBuffers) {
  const char16_t* wide = u"caf\u00e9 \U0001F600";
  char narrow[32];
  // UTF-8 on both builds (on Windows the thread's code page is the system's).
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
  // A length of -1 converts through the terminator, which the result then counts: 3 letters, 2
  // bytes for é, a space, 4 for the emoji and the terminator make 11.
  ASSERT_GT(n, 0);
  EXPECT_STREQ(narrow, "caf\xc3\xa9 \xf0\x9f\x98\x80");
  WCHAR back[32];
  ASSERT_GT(MultiByteToWideChar(CP_UTF8, 0, narrow, -1, back, 32), 0);
  EXPECT_EQ(std::u16string(back), std::u16string(wide));
  // Four bytes cannot hold those 11, so the call returns 0. With no buffer and size 0 it returns
  // the size needed instead, the same n.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, 4, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr), n);
  // The thread's code page round-trips plain text on both builds.
  char ascii[8];
  ASSERT_GT(WideCharToMultiByte(CP_THREAD_ACP, 0, u"Wipe", -1, ascii, 8, nullptr, nullptr), 0);
  EXPECT_STREQ(ascii, "Wipe");
}

TEST(WideHelpers, FollowTheRuntimeSemantics) {
  struct Case {
    const char16_t* text;
    int value;
  };
  // Leading blanks and one sign are skipped, digits are read up to the first other character, and
  // no digits give 0. Values out of range stop at the int limits: 4294967376 is 2^32 + 80 and
  // would come out as 80 if it wrapped. The long run of zeros shows that size is judged by value,
  // not by digit count.
  for (const Case& c : {Case{u"42", 42}, Case{u"  -17x", -17}, Case{u"+8", 8}, Case{u"x9", 0}, Case{u"9x", 9},
                        Case{u"", 0}, Case{u"\t 300", 300}, Case{u"2147483647", 2147483647},
                        Case{u"-2147483648", -2147483647 - 1}, Case{u"2147483648", 2147483647},
                        Case{u"4294967376", 2147483647}, Case{u"-99999999999999999999", -2147483647 - 1},
                        Case{u"00000000000000000000042", 42}}) {
    EXPECT_EQ(_wtoi(c.text), c.value) << std::string(c.text, c.text + kiv_wcslen(c.text));
    EXPECT_EQ(_wtol(c.text), c.value);
  }
  EXPECT_EQ(_wtoi(static_cast<const WCHAR*>(nullptr)), 0);  // Windows' CRT has a wchar_t _wtoi
  EXPECT_DOUBLE_EQ(_wtof(u" 10.7"), 10.7);
  EXPECT_DOUBLE_EQ(_wtof(u"0.5abc"), 0.5);
  EXPECT_DOUBLE_EQ(_wtof(u"abc"), 0.0);
  EXPECT_DOUBLE_EQ(_wtof(u""), 0.0);
  // The exponent is applied and the x ends the number: -0.25 times 10 is -2.5.
  EXPECT_DOUBLE_EQ(_wtof(u"-.25e1x"), -2.5);
  EXPECT_EQ(_wcsicmp(u"Cross Dissolve", u"cROSS dISSOLVE"), 0);
  // The sign comes from c against d. Comparing with case would decide at the first letter, a
  // (0x61) against A (0x41), and give the opposite sign.
  EXPECT_LT(_wcsicmp(u"abc", u"ABD"), 0);
  EXPECT_GT(_wcsicmp(u"abcd", u"ABC"), 0);
  EXPECT_EQ(_wcsicmp(u"\u00c9t\u00e9", u"\u00e9T\u00c9"), 0);
}

// Catalogue numbers are written with a decimal point; a host that sets a locale with a decimal
// comma reads them as written (strtod alone read "0.5" as 0 there).
TEST(WideText, NumbersReadTheSameUnderADecimalComma) {
  kivtest::DecimalCommaLocale comma;
  if (!comma.ok()) GTEST_SKIP() << comma.why();
  EXPECT_DOUBLE_EQ(_wtof(u"0.5"), 0.5);
  EXPECT_DOUBLE_EQ(_wtof(u" -12.75e-1 s"), -1.275);
  EXPECT_DOUBLE_EQ(_wtof(u"3,5"), 3.0) << "a comma ends the number, as in any locale";
}

TEST(WideFormat, FormatsWideAndNarrowArgumentsAndCuts) {
  WCHAR buffer[64];
  kiv_snwprintf(buffer, 64, u"%s(%u)_%ls_%hs %d %5.2f%%", u"file", 12u, u"fn", "narrow", -3, 2.5);
  EXPECT_EQ(std::u16string(buffer), u"file(12)_fn_narrow -3  2.50%");
  WCHAR small[6];
  // Six units hold five characters and the terminator. The cut is reported as -1, but the buffer
  // still ends properly and can be used.
  EXPECT_EQ(kiv_snwprintf(small, 6, u"[%ls] failed", u"abcdef"), -1);
  EXPECT_EQ(std::u16string(small), u"[abcd");
  kiv_snwprintf(buffer, 64, u"%lld %x %-4s|", 1234567890123LL, 255u, u"ab");
  EXPECT_EQ(std::u16string(buffer), u"1234567890123 ff ab  |");
  // size_t is wider than long on Windows.
  kiv_snwprintf(buffer, 64, u"%zu %zd %d", size_t{5000000000u}, static_cast<std::ptrdiff_t>(-5000000000), 7);
  EXPECT_EQ(std::u16string(buffer), u"5000000000 -5000000000 7");
}

// The wide printf hands numbers to the narrow one; its flags, widths and precisions must reach it
// unchanged, for every length of argument.
template <typename... Values>
void ExpectAsNarrowPrintf(const char* format, Values... values) {
  char narrow[128];
  // The C library's own output is the expected value, so no results are written out by hand. The
  // buffers must hold the longest one; 6.02e23 under %f takes 31 characters.
  const int n = std::snprintf(narrow, sizeof narrow, format, values...);
  const std::string text(format);
  // Widening byte by byte is right only for ASCII, so formats passed here must be plain ASCII.
  const std::u16string wideFormat(text.begin(), text.end());
  WCHAR wide[128];
  EXPECT_EQ(kiv_snwprintf(wide, 128, wideFormat.c_str(), values...), n) << format;
  EXPECT_EQ(std::string(wide, wide + std::char_traits<char16_t>::length(wide)), narrow) << format;
}

TEST(WideFormat, NumbersMatchTheNarrowPrintf) {
  for (const char* format : {"%d", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.3d", "%8.3d", "%i", "%-+6i|"})
    for (int value : {0, 7, -42, 2147483647, -2147483647 - 1}) ExpectAsNarrowPrintf(format, value);
  // Zero is an edge case here: "%.0u" prints nothing for it, so the result is an empty string of
  // length 0.
  for (const char* format : {"%u", "%x", "%X", "%o", "%#x", "%#o", "%08X", "%-8x|", "%.0u", "%#.5o"})
    for (unsigned value : {0u, 1u, 255u, 4294967295u}) ExpectAsNarrowPrintf(format, value);
  // 70000 does not fit 16 bits, so the h must reach the narrow printf: %hd prints 4464 (70000 -
  // 65536).
  for (const char* format : {"%hd", "%hu", "%hx"}) ExpectAsNarrowPrintf(format, 70000);
  for (const char* format : {"%ld", "%lu", "%lx", "%-12ld|"}) ExpectAsNarrowPrintf(format, 123456789L);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through floating point
  // would show.
  for (const char* format : {"%lld", "%llu", "%llx", "%+20lld", "%-20llX|"})
    for (long long value : {0LL, -1LL, 9007199254740993LL}) ExpectAsNarrowPrintf(format, value);
  for (const char* format : {"%f", "%.0f", "%#.0f", "%10.3f", "%-10.2f|", "%+e", "%E", "%.2e", "%g", "%G", "%#g",
                             "%012.4f", "% .1f", "%a", "%.3A", "%F"})
    for (double value : {0.0, -0.0, 1.5, -2.25, 123456.789, 1e-7, 6.02e23}) ExpectAsNarrowPrintf(format, value);
  // Widths taken from the arguments must be passed on in order. A negative one means left-aligned,
  // so -6 pads 12 on the right to six characters, as %-6d does.
  ExpectAsNarrowPrintf("%*d|%-*d|%*d", 6, 12, 6, 12, -6, 12);
  ExpectAsNarrowPrintf("%.*f %*.*e", 2, 3.14159, 12, 3, 2.5);
  ExpectAsNarrowPrintf("%%%d%%", 5);
  ExpectAsNarrowPrintf("%3c|%-3c|%c", 'x', 'y', 'z');
}

// Folder macros in the resource path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "PathMacros.h"
#include "common/Portable.h"

namespace {

// On Linux the folders come from the environment, set here to short, recognisable values; Windows
// answers with its own folders, which are read back from the platform layer.
class PathMacros : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kivtest::kWindows) {
      WCHAR folder[MAX_PATH] = {};
      ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_PERSONAL, FALSE));
      docs = folder;
      ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_APPDATA, FALSE));
      shared = folder;
      ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
      temp = folder;
    } else {
      kivtest::SetEnv("XDG_DOCUMENTS_DIR", "/docs");
      kivtest::SetEnv("KIV_COMMON_APPDATA", "/shared");
      kivtest::SetEnv("TMPDIR", "/tmpdir");
    }
    app = GetAppFolder();
  }
  void TearDown() override {
    if (kivtest::kWindows) return;
    kivtest::UnsetEnv("XDG_DOCUMENTS_DIR");
    kivtest::UnsetEnv("KIV_COMMON_APPDATA");
    kivtest::UnsetEnv("TMPDIR");
  }
  WString Expand(const WString& in, int32_t* result = nullptr) {
    WString out;
    int32_t r = ExpandPathMacros(in.c_str(), out);
    if (result) *result = r;
    return out;
  }
  WString app;
  WString docs = u"/docs", shared = u"/shared", temp = u"/tmpdir/";
};

TEST_F(PathMacros, EachMacroWithItsSeparatorRule) {
  struct Case {
    WString in, out;
  };
  const Case cases[] = {
      {u"$UserDocument$", docs},
      {u"$UserDocument$Res", docs + u"/Res"},
      {u"$UserDocument$\\Res", docs + u"/\\Res"},  // the added separator and the input's own
      {u"$COMMONAPPDATA$", shared},
      {u"$COMMONAPPDATA$KIV", shared + u"/KIV"},
      {u"$TempDir$", temp},
      {u"$TempDir$Res", temp + u"Res"},
      {u"$AppPath$", app + u"/"},
      {u"$AppPath$Res", app + u"/Res"},
      {u"/plain/folder", u"/plain/folder"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    int32_t result = 0;
    EXPECT_EQ(Expand(c.in, &result), c.out) << ToAnsi(c.in);
    EXPECT_NE(result, 0) << ToAnsi(c.in);
  }
}

TEST_F(PathMacros, CaseSecondOccurrenceAndMixedMacros) {
  EXPECT_EQ(Expand(u"$appPath$Res"), u"$appPath$Res");
  EXPECT_EQ(Expand(u"$userDocument$"), u"$userDocument$");
  EXPECT_EQ(Expand(u"$AppPath$a$AppPath$b"), app + u"/a$AppPath$b");
  EXPECT_EQ(Expand(u"$TempDir$x$UserDocument$y"), temp + u"x" + docs + u"/y");
  // The "exactly the macro" test looks at the whole input, not at the partly expanded text.
  EXPECT_EQ(Expand(u"$UserDocument$$COMMONAPPDATA$"), docs + u"/" + shared + u"/");
}

TEST_F(PathMacros, AFailedFolderQueryStopsTheExpansion) {
  if (kivtest::kWindows) GTEST_SKIP() << "Linux only: Windows' own folder query cannot be made to fail";
  kivtest::UnsetEnv("KIV_COMMON_APPDATA");
  kivtest::SetEnv("KIV_COMMON_APPDATA", std::string(300, 'x'));  // cannot be answered in MAX_PATH
  int32_t result = 1;
  EXPECT_EQ(Expand(u"$UserDocument$a$COMMONAPPDATA$b$TempDir$c", &result), u"/docs/a$COMMONAPPDATA$b$TempDir$c");
  EXPECT_EQ(result, 0);
}

}  // namespace

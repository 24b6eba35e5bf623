// Folder macros in the resource path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "PathMacros.h"

namespace {

class PathMacros : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DOCUMENTS_DIR", "/docs", 1);
    setenv("KIV_COMMON_APPDATA", "/shared", 1);
    setenv("TMPDIR", "/tmpdir", 1);
    app = GetAppFolder();
  }
  void TearDown() override {
    unsetenv("XDG_DOCUMENTS_DIR");
    unsetenv("KIV_COMMON_APPDATA");
    unsetenv("TMPDIR");
  }
  WString Expand(const WString& in, int32_t* result = nullptr) {
    WString out;
    int32_t r = ExpandPathMacros(in.c_str(), out);
    if (result) *result = r;
    return out;
  }
  WString app;
};

TEST_F(PathMacros, EachMacroWithItsSeparatorRule) {
  struct Case {
    WString in, out;
  };
  const Case cases[] = {
      {u"$UserDocument$", u"/docs"},
      {u"$UserDocument$Res", u"/docs/Res"},
      {u"$UserDocument$\\Res", u"/docs/\\Res"},  // the added separator and the input's own
      {u"$COMMONAPPDATA$", u"/shared"},
      {u"$COMMONAPPDATA$KIV", u"/shared/KIV"},
      {u"$TempDir$", u"/tmpdir/"},
      {u"$TempDir$Res", u"/tmpdir/Res"},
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
  EXPECT_EQ(Expand(u"$TempDir$x$UserDocument$y"), u"/tmpdir/x/docs/y");
  // The "exactly the macro" test looks at the whole input, not at the partly expanded text.
  EXPECT_EQ(Expand(u"$UserDocument$$COMMONAPPDATA$"), u"/docs//shared/");
}

TEST_F(PathMacros, AFailedFolderQueryStopsTheExpansion) {
  unsetenv("KIV_COMMON_APPDATA");
  setenv("KIV_COMMON_APPDATA", std::string(300, 'x').c_str(), 1);  // cannot be answered in MAX_PATH
  int32_t result = 1;
  EXPECT_EQ(Expand(u"$UserDocument$a$COMMONAPPDATA$b$TempDir$c", &result), u"/docs/a$COMMONAPPDATA$b$TempDir$c");
  EXPECT_EQ(result, 0);
}

}  // namespace

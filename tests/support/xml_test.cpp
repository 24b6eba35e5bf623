// The XML component: the cursor walk of a catalogue, absent values, and files that must fail.
#include <gtest/gtest.h>
#include "common/Deadline.h"
#include "common/Portable.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Ref.h"
#include "Text.h"
#include "kiv/xml.h"

namespace {

// Drives an XML document object through loading, walking, building and saving, and checks that bad
// input is refused. Each test gets a new document and a scratch folder, and a helper writes exact
// bytes there and returns the path in the wide form the loader takes. Reading goes through a
// cursor: a find call picks an element, the child attribute calls read it without entering,
// entering makes it current, and leaving returns to its parent with the element still picked.
class XmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateKIVXml(doc.out()), S_OK);
    dir = std::filesystem::temp_directory_path() / ("kiv_xml_" + std::to_string(kivtest::ProcessId()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::u16string Write(const std::string& name, const std::string& bytes) {
    // Binary mode keeps newlines and zero bytes as given. The temporary stream closes at the end
    // of this statement, so the file is complete before a test loads it.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return FromAnsi((dir / name).string());
  }
  static std::string Str(const WCHAR* s) { return ToAnsi(s); }

  Ref<IXmlDocument> doc;
  std::filesystem::path dir;
};

TEST_F(XmlTest, WalksACatalogueWithTheCursor) {
  auto path = Write("cat.xml",
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TransInfos>\n"
                    "  <TransInfo GUID=\"{1}\" TransName=\"Caf\xc3\xa9\"><FromParam R=\"10\"/></TransInfo>\n"
                    "  <Other GUID=\"x\"/>\n"
                    "  <TransInfo GUID=\"{2}\"/>\n"
                    "</TransInfos>\n");
  ASSERT_TRUE(doc->LoadXmlFile(path.c_str()));
  ASSERT_TRUE(doc->CheckDocument());
  EXPECT_FALSE(doc->FindElement(u"transinfos"));  // names are case-sensitive
  ASSERT_TRUE(doc->FindElement(u"TransInfos"));
  // Finding the root only picks it; the child searches below need it to be the current element.
  EXPECT_TRUE(doc->EnterElement());
  std::vector<std::string> guids;
  int index = 0;
  // The index counts only children of the given name: "Other" is passed over, the two entries are
  // 0 and 1, and the search for 2 fails and ends the loop.
  for (; doc->FindChildElement(u"TransInfo", index); ++index) {
    EXPECT_EQ(Str(doc->GetChildAttribute(u"GUID")), index == 0 ? "{1}" : "{2}");
    doc->EnterElement();
    guids.push_back(Str(doc->GetAttribute(u"GUID")));
    if (index == 0) {
      EXPECT_EQ(std::u16string(doc->GetAttribute(u"TransName")), u"Caf\u00e9");
      // This search moves the cursor inside the entry; the checks after leaving show that the
      // parent's own position survives it.
      ASSERT_TRUE(doc->FindChildElementByName(u"FromParam"));
      EXPECT_EQ(Str(doc->GetChildAttribute(u"R")), "10");
      EXPECT_FALSE(doc->FindChildElementByName(u"ToParam"));
    }
    // An absent value reads as an empty, non-null text.
    const WCHAR* absent = doc->GetAttribute(u"ThumbFileName");
    ASSERT_NE(absent, nullptr);
    EXPECT_EQ(absent[0], 0);
    // Pairs with the enter above. Without it the next search would look inside this entry instead
    // of among its siblings.
    doc->LeaveElement();
    // Leaving makes the root current again and leaves the entry positioned.
    EXPECT_EQ(Str(doc->GetElementName()), "TransInfos");
    EXPECT_EQ(Str(doc->GetChildAttribute(u"GUID")), guids.back());
  }
  EXPECT_EQ(index, 2);
  EXPECT_EQ(guids, (std::vector<std::string>{"{1}", "{2}"}));
  // Undoes the one enter of the root, which is why the depth is back to zero.
  doc->LeaveElement();
  EXPECT_EQ(doc->GetDepth(), 0);
  EXPECT_TRUE(doc->FindElement(u"TransInfos"));
}

TEST_F(XmlTest, HostElementAttributesAndBuildingADocument) {
  ASSERT_TRUE(doc->CreateRootElement(u"KIVTransitionMgr"));
  // The new root is already picked though not entered, so the child call writes to it. The text is
  // kept as written, with "$AppPath$" not expanded.
  EXPECT_TRUE(doc->SetChildAttribute(u"ResourcePath", u"$AppPath$Res"));
  EXPECT_EQ(std::u16string(doc->GetElementAttribute(u"ResourcePath")), u"$AppPath$Res");
  EXPECT_EQ(std::u16string(doc->GetElementAttribute(u"ThumbWidth")), u"");
  auto path = FromAnsi((dir / "saved.xml").string());
  ASSERT_TRUE(doc->SaveXmlFile(path.c_str()));
  // A second document shows that the value comes from the saved file and not from the first one's
  // memory.
  Ref<IXmlDocument> other;
  ASSERT_EQ(CreateKIVXml(other.out()), S_OK);
  ASSERT_TRUE(other->LoadXmlFile(path.c_str()));
  ASSERT_TRUE(other->FindElement(u"KIVTransitionMgr"));
  EXPECT_EQ(std::u16string(other->GetElementAttribute(u"ResourcePath")), u"$AppPath$Res");
}

TEST_F(XmlTest, MalformedFilesFailToLoad) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"blank", "   \n\t"},
      {"not xml", "this is not XML at all"},
      {"truncated", "<TransInfos><TransInfo GUID=\"{1}\""},
      {"unclosed", "<TransInfos><TransInfo GUID=\"{1}\"/>"},
      {"mismatched", "<a><b></a></b>"},
      {"two roots", "<a/><b/>"},
      {"bad utf8", "<a x=\"\xff\xfe\"/>"},
      {"overlong utf8", "<a x=\"\xc0\xaf\"/>"},
      {"lone surrogate utf8", "<a x=\"\xed\xa0\x80\"/>"},
      {"nul byte", std::string("<a x=\"1\0\"/>", 11)},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"utf16 odd length", "\xff\xfe<\0a\0/\0>"},
  };
  // One document object serves all cases, so each failed load must also leave nothing to find.
  // Several cases have "a" as their root, so a partly parsed tree that was kept would show up in
  // the last check. The cases with zero bytes inside pass an explicit length, because a plain
  // literal would end at the first zero.
  for (const Case& c : cases) {
    auto path = Write("bad.xml", c.bytes);
    EXPECT_FALSE(doc->LoadXmlFile(path.c_str())) << c.name;
    EXPECT_FALSE(doc->CheckDocument()) << c.name;
    EXPECT_FALSE(doc->FindElement(u"a")) << c.name;
  }
  EXPECT_FALSE(doc->LoadXmlFile(u"/no/such/file.xml"));
  EXPECT_FALSE(doc->LoadXmlFile(nullptr));
}

// A FIFO at `path`; false where none can be made (std has no mkfifo: Linux's command makes it).
bool MakeFifo(const std::filesystem::path& path) {
  // No command is run on Windows. The quotes keep a path with spaces as one shell word, and exit
  // status zero means the FIFO was made.
  return !kivtest::kWindows && std::system(("mkfifo '" + kivtest::Utf8(path) + "'").c_str()) == 0;
}

using kivtest::Deadline;

// Only regular files are opened (a FIFO would block the open until a writer came); a link to a
// catalogue is read like the catalogue.
TEST_F(XmlTest, RefusesWhatIsNotARegularFile) {
  std::filesystem::create_directories(dir / "folder.xml");
  std::vector<std::filesystem::path> refused = {dir / "folder.xml"};
  if (MakeFifo(dir / "fifo.xml")) refused.push_back(dir / "fifo.xml");
  for (const auto& path : refused) {
    Deadline deadline(30);
    EXPECT_FALSE(doc->LoadXmlFile(kivtest::Wide(path).c_str())) << path;
    EXPECT_EQ(Str(doc->GetLastErrorText()), "not a regular file") << path;
  }
  Write("cat.xml", "<TransInfos/>");
  // With an error code the call reports failure instead of throwing, so the link check is skipped
  // where links cannot be made.
  std::error_code failed;
  // A relative target is resolved from the link's own folder, so the working directory does not
  // matter.
  std::filesystem::create_symlink("cat.xml", dir / "link.xml", failed);
  if (!failed) {
    EXPECT_TRUE(doc->LoadXmlFile(kivtest::Wide(dir / "link.xml").c_str()));
  }
}

TEST_F(XmlTest, AcceptsBomAndUtf16AndBackslashPaths) {
  auto path = Write("bom.xml", "\xef\xbb\xbf<TransInfos/>");
  EXPECT_TRUE(doc->LoadXmlFile(path.c_str()));
  // Little-endian UTF-16: the mark FF FE, then each ASCII character followed by a zero byte, so
  // "<" becomes 3C 00.
  std::string utf16 = "\xff\xfe";
  for (char c : std::string("<TransInfos a=\"1\"/>")) {
    utf16 += c;
    utf16 += '\0';
  }
  path = Write("u16.xml", utf16);
  ASSERT_TRUE(doc->LoadXmlFile(path.c_str()));
  ASSERT_TRUE(doc->FindElement(u"TransInfos"));
  EXPECT_EQ(std::u16string(doc->GetChildAttribute(u"a")), u"1");
  // Still names the UTF-16 file. On Linux a backslash is an ordinary file name character, so this
  // load succeeds only if the loader treats it as a separator.
  std::u16string backslashed = path;
  for (auto& c : backslashed)
    if (c == u'/') c = u'\\';
  EXPECT_TRUE(doc->LoadXmlFile(backslashed.c_str()));
}

}  // namespace

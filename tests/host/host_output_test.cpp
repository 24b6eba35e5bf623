// kivtrans's outputs as sets and at scale: render --all and sheet pages put in place whole or not at
// all, list's table of long values, check's report of texts too long for their record fields, and
// a sheet of a 10,000-entry pack. Each runs the built kivtrans from bin/ on packs made here.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/imageproc.h"
#include "common/TextFiles.h"

namespace {

using kivtest::ReadText;
using kivtest::WriteText;
using kivtest::Quote;

namespace fs = std::filesystem;

using Result = kivtest::CommandResult;

// Every file below `folder` with its contents ("name/" for a folder), by path relative to it.
std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), folder).string();
    tree[rel + (it->is_directory() ? "/" : "")] = it->is_directory() ? "" : ReadText(it->path().string());
  }
  return tree;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The picture's size, or 0 x 0 when it cannot be read.
std::pair<int, int> PictureSize(const std::string& path) {
  HIMAGE image = CreateImage();
  std::u16string wide(path.begin(), path.end());
  std::pair<int, int> size{0, 0};
  if (LoadImageFile(image, wide.c_str())) size = {GetImageWidth(image), GetImageHeight(image)};
  DestroyImage(image);
  return size;
}

// Characters (UTF-8 code points) before byte `at`.
size_t Chars(const std::string& text, size_t at) {
  size_t n = 0;
  for (size_t i = 0; i < at && i < text.size(); ++i) n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  return n;
}

std::string Repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

class HostOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch = kivtest::MakeScratchFolder("output");
    ASSERT_FALSE(scratch.empty());
    const char* resources = std::getenv("KIV_RESOURCES");
    resourceFolder = resources ? resources : "Resources";
  }
  static void TearDownTestSuite() { fs::remove_all(scratch); }

  // kivtrans ARGS from bin/ (the test's working folder) with its own log folder; `failRename`: the
  // end of the one new path whose rename fails.
  static Result Run(const std::string& args, const std::string& failRename = "") {
    static int n = 0;
    const std::string base = scratch + "/.run" + std::to_string(++n);
    std::string env = "XDG_STATE_HOME=" + Quote(scratch + "/.state") + " ";
    if (!failRename.empty()) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      env += "LD_PRELOAD=" + Quote(KIV_RENAME_FAULT) + " KIV_FAIL_RENAME_TO=" + Quote(failRename) + " ASAN_OPTIONS=" +
             Quote(std::string(asan ? asan : "") + ":verify_asan_link_order=0") + " ";
    }
    const std::string command = env + "./kivtrans " + args;
    return kivtest::RunCaptured(command, base);
  }

  // A fresh folder in the scratch folder, holding `files` (name -> text; a name ending in '/' is a folder).
  static std::string Folder(const std::string& name, const std::map<std::string, std::string>& files = {}) {
    const std::string dir = scratch + "/" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [file, text] : files) {
      if (file.back() == '/') fs::create_directories(dir + "/" + file);
      else WriteText(dir + "/" + file, text);
    }
    return dir;
  }

  // A copy of the sample pack with more catalogue files (path inside the pack -> text).
  static std::string Pack(const std::string& name, const std::map<std::string, std::string>& files) {
    const std::string dir = scratch + "/" + name;
    fs::remove_all(dir);
    fs::copy(resourceFolder, dir, fs::copy_options::recursive);
    for (const auto& [file, text] : files) WriteText(dir + "/" + file, text);
    return dir;
  }

  // Nothing under a temporary name anywhere below the scratch folder.
  static void ExpectNoTemporaries() {
    for (const auto& entry : fs::recursive_directory_iterator(scratch))
      EXPECT_EQ(entry.path().filename().string().find(".kivtrans-"), std::string::npos) << entry.path();
  }

  static inline std::string scratch, resourceFolder;
};

// A transition's folder of PNG frames already there is replaced whole with the rest of the set:
// no frame of the older render is left in it, and the folder's other files stay.
TEST_F(HostOutput, RenderAllReplacesFramesFoldersAlreadyThere) {
  const std::string dir = Folder("png-set", {{"keep.txt", "mine"}, {"wipe-left/frame-0000.png", "old"},
                                             {"wipe-left/frame-0099.png", "old"}});
  Result r = Run("render --all --format png --size 16x8 -o " + Quote(dir));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names = Names(dir);
  EXPECT_GT(names.size(), 13u);
  EXPECT_EQ(ReadText(dir + "/keep.txt"), "mine");
  for (const std::string& name : names) {
    if (name == "keep.txt") continue;
    SCOPED_TRACE(name);
    std::vector<std::string> frames = Names(dir + "/" + name);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), "frame-0000.png");
    EXPECT_EQ(PictureSize(dir + "/" + name + "/" + frames.front()), std::make_pair(16, 8));
  }
  EXPECT_EQ(Names(dir + "/wipe-left").size(), 51u);
  ExpectNoTemporaries();
}

// Something of the other kind where an output goes (a file where a folder of frames goes, a folder
// where a video goes) is refused before anything is rendered: status 1, and the folder as it was.
TEST_F(HostOutput, RenderAllRefusesSomethingOfTheOtherKindInTheWay) {
  struct Case {
    std::string format, inTheWay;
  };
  for (const Case& c : {Case{"png", "wipe-left"}, Case{"mp4", "wipe-left.mp4/"}, Case{"gif", "wipe-left.gif/"}}) {
    SCOPED_TRACE(c.format);
    // Outputs of names read before the one in the way, which a set put in place one by one replaces.
    const std::string earlier = c.format == "png" ? "cross-dissolve/frame-0000.png" : "cross-dissolve." + c.format;
    const std::string dir = Folder("in-the-way", {{"keep.txt", "mine"}, {c.inTheWay, "mine too"}, {earlier, "old"}});
    const auto before = Tree(dir);
    Result r = Run("render --all --format " + c.format + " --size 16x8 -o " + Quote(dir));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("is in the way"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Tree(dir) == before) << "files replaced or added";
    ExpectNoTemporaries();
  }
}

// A move that fails half-way through putting the set in place takes back the moves made before it:
// every file replaced so far is there again as it was, and none of the new ones is.
TEST_F(HostOutput, AFailedMoveLeavesTheSetAsItWas) {
  const std::string dir = Folder("moved");
  Result first = Run("render --all --size 16x8 -o " + Quote(dir));
  ASSERT_EQ(first.status, 0) << first.err;
  const std::vector<std::string> names = Names(dir);
  ASSERT_GT(names.size(), 4u);
  WriteText(dir + "/keep.txt", "mine");
  const auto before = Tree(dir);
  // The fourth move into the folder fails (not the staging of that file inside the temporary folder).
  Result failed = Run("render --all --size 32x18 -o " + Quote(dir), "/moved/" + names[3]);
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_NE(failed.err.find("nothing written"), std::string::npos) << failed.err;
  EXPECT_TRUE(Tree(dir) == before) << "files replaced or added";
  ExpectNoTemporaries();
  // Into a new folder it is one rename: that failing leaves no folder.
  const std::string fresh = scratch + "/fresh";
  Result none = Run("render --all --size 16x8 -o " + Quote(fresh), "/fresh");
  EXPECT_EQ(none.status, 1) << none.err;
  EXPECT_FALSE(fs::exists(fresh));
  ExpectNoTemporaries();
}

// The table cuts a value longer than 40 characters to 39 and "…" (never inside a UTF-8
// sequence), so one long value no longer pads every row; --json gives every value whole.
TEST_F(HostOutput, ListCutsLongValuesInTheTableOnly) {
  const std::string name = "Long " + std::string(55, 'n');  // 60 characters: fits its field, not the column
  const std::string tag = Repeat("\u00e9", 100000);          // 200 KB
  const std::string pack = Pack("long-values", {{"AlphaTransConfig/long.xml",
                                                 "<TransInfos><TransInfo TransName=\"" + name + "\" ResourceTag=\"" + tag +
                                                     "\" AlphaImageFileName=\"WipeRight.bmp\" ThumbFileName=\"WipeRight_thumb.bmp\"/>"
                                                     "</TransInfos>"}});
  Result table = Run("list --resources " + Quote(pack));
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_LT(table.out.size(), 32u * 1024) << "every row padded to the longest value";
  std::istringstream in(table.out);
  std::string header, row;
  std::getline(in, header);  // "N transitions in ..."
  std::getline(in, header);
  for (std::string line; std::getline(in, line);)
    if (line.find("Long n") != std::string::npos) row = line;
  ASSERT_FALSE(row.empty()) << table.out;
  const std::string cut = name.substr(0, 39) + "\u2026";
  EXPECT_NE(row.find(cut + " "), std::string::npos) << row;  // the identifier (an alpha's is its name) and the name
  EXPECT_NE(row.find(Repeat("\u00e9", 39) + "\u2026 "), std::string::npos) << row;
  EXPECT_EQ(row.find(Repeat("\u00e9", 40)), std::string::npos);
  // The columns line up in characters: the kind and the tag start where their headings do.
  EXPECT_EQ(Chars(row, row.find("alpha ")), Chars(header, header.find("kind")));
  EXPECT_EQ(Chars(row, row.find("\u00e9")), Chars(header, header.find("tag ")));

  Result json = Run("list --json --resources " + Quote(pack));
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"name\": \"" + name + "\""), std::string::npos);
  EXPECT_NE(json.out.find("\"tag\": \"" + tag + "\""), std::string::npos);
}

// Texts that do not fit the record field they are read into (identifier 127 UTF-16 units, name 65,
// shader path 511) are reported as too long, with the length and the limit, once per text and not
// as "not loaded". Lengths are UTF-16 units: 65 two-byte characters fit, 33 astral ones (66 units) do not.
TEST_F(HostOutput, CheckReportsTextsTooLongForTheirRecordFields) {
  const std::string segment(200, 'x');
  const std::string shaders =
      "<TransInfos>\n"
      "  <TransInfo GUID=\"{" + std::string(125, 'A') + "}\" TransName=\"" + Repeat("\u00e9", 65) +
      "\" FragFileName=\"burn.glsl\" ThumbFileName=\"Default.bmp\"/>\n"
      "  <TransInfo GUID=\"{" + std::string(126, 'B') + "}\" TransName=\"Long Id\" FragFileName=\"burn.glsl\" ThumbFileName=\"Default.bmp\"/>\n"
      "  <TransInfo TransName=\"" + Repeat("\u00fc", 66) + "\" FragFileName=\"burn.glsl\" ThumbFileName=\"Default.bmp\"/>\n"
      "  <TransInfo GUID=\"{CCCC}\" TransName=\"Long Path\" FragFileName=\"" + segment + "/" + segment + "/" + segment +
      "/burn.glsl\" ThumbFileName=\"Default.bmp\"/>\n"
      "  <TransInfo GUID=\"{DDDD}\" TransName=\"" + Repeat("\U0001F600", 33) + "\" FragFileName=\"burn.glsl\" ThumbFileName=\"Default.bmp\"/>\n"
      "</TransInfos>\n";
  const std::string plugins = "<TransInfos>\n  <TransInfo GUID=\"{" + std::string(200, 'E') +
                              "}\" TransName=\"Plug\" ThumbFileName=\"Default.bmp\"/>\n</TransInfos>\n";
  const std::string pack = Pack("too-long", {{"ShaderTransConfig/long.xml", shaders}, {"CommonTransConfig/long.xml", plugins}});
  Result r = Run("check " + Quote(pack));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::string shaderFile = pack + "/ShaderTransConfig/long.xml:", pluginFile = pack + "/CommonTransConfig/long.xml:";
  const std::vector<std::string> expected = {
      shaderFile + "3: GUID is too long for its record field: 128 UTF-16 units, the limit is 127",
      shaderFile + "4: no GUID",
      shaderFile + "4: TransName is too long for its record field: 66 UTF-16 units, the limit is 65",
      shaderFile + "5: FragFileName (as the path " + pack + "/Shader/...) is too long for its record field: " +
          std::to_string(pack.size() + 8 + 3 * 201 + 9) + " UTF-16 units, the limit is 511",
      shaderFile + "6: TransName is too long for its record field: 66 UTF-16 units, the limit is 65",
      pluginFile + "2: GUID is too long for its record field: 202 UTF-16 units, the limit is 127",
      // What the sample pack itself brings.
      pack + "/ShaderTransConfig.xml:8: note: replaces the plug-in transition Clock Wipe",
  };
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (const std::string& e : expected) {
    int found = 0;
    for (const std::string& line : lines) found += line.rfind(e, 0) == 0;
    EXPECT_EQ(found, 1) << e << "\n" << r.out;
  }
  EXPECT_EQ(lines.size(), expected.size()) << r.out;
  EXPECT_EQ(r.out.find("not loaded"), std::string::npos) << r.out;
}

// A sheet too large for one picture goes on pages: sheet.png, sheet-2.png, ..., each at most 16384
// pixels across and down; they appear together or, when one cannot be put in place, none does.
TEST_F(HostOutput, DrawsASheetTooLargeForOnePictureOnPages) {
  // 1700-pixel cells: one column of 30 transitions fits across a page, so the sample pack takes two.
  const std::string dir = Folder("pages", {{"sheet.png", "old"}});
  Result failed = Run("sheet --size 1700x2 -o " + Quote(dir + "/sheet.png"), "/sheet-2.png");
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_EQ(Names(dir), std::vector<std::string>{"sheet.png"});
  EXPECT_EQ(ReadText(dir + "/sheet.png"), "old");
  ExpectNoTemporaries();

  Result r = Run("sheet --size 1700x2 -o " + Quote(dir + "/sheet.png"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 pages of up to 30"), std::string::npos) << r.out;
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"sheet-2.png", "sheet.png"}));
  const int groupWidth = 5 * 1700 + 4 * 6, rowHeight = 20 + 2 + 6;
  EXPECT_EQ(PictureSize(dir + "/sheet.png"), std::make_pair(28 + groupWidth, 14 + 22 + 30 * rowHeight + 14));
  const std::pair<int, int> second = PictureSize(dir + "/sheet-2.png");
  EXPECT_EQ(second.first, 28 + groupWidth);
  EXPECT_GT(second.second, 14 + 22 + 14);
  EXPECT_LE(second.second, 14 + 22 + 30 * rowHeight + 14);
}

// 10,000 alpha-matte entries sharing one matte: at 8x4 cells a page holds 178 columns of 30.
TEST_F(HostOutput, DrawsTheSheetOfTenThousandTransitions) {
  const std::string pack = Folder("ten-thousand");
  fs::copy_file(resourceFolder + "/TrFrom.bmp", pack + "/TrFrom.bmp");
  fs::copy_file(resourceFolder + "/TrTo.bmp", pack + "/TrTo.bmp");
  fs::create_directories(pack + "/AlphaTransition");
  {  // a small matte: what costs is the number of entries
    HIMAGE matte = CreateImage();
    AllocImage(matte, 8, 4, 32);
    for (int i = 0; i < 8 * 4 * 4; ++i) GetImageBits(matte)[i] = static_cast<BYTE>(i * 2);
    const std::string path = pack + "/AlphaTransition/m.bmp";
    std::u16string wide(path.begin(), path.end());
    ASSERT_TRUE(SaveImageFile(matte, wide.c_str(), 1, 0));
    DestroyImage(matte);
  }
  std::string catalogue = "<TransInfos>\n";
  for (int i = 0; i < 10000; ++i)
    catalogue += "<TransInfo TransName=\"T" + std::to_string(i) + "\" AlphaImageFileName=\"m.bmp\" ThumbFileName=\"m.bmp\"/>\n";
  WriteText(pack + "/AlphaTransConfig.xml", catalogue + "</TransInfos>\n");

  const std::string out = Folder("ten-thousand-sheet");
  Result r = Run("sheet --size 8x4 --resources " + Quote(pack) + " -o " + Quote(out + "/sheet.png"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("10000 transitions, 2 pages of up to 5340"), std::string::npos) << r.out;
  EXPECT_EQ(Names(out), (std::vector<std::string>{"sheet-2.png", "sheet.png"}));
  const int groupPitch = 5 * 8 + 4 * 6 + 28, height = 14 + 22 + 30 * (20 + 4 + 6) + 14;
  EXPECT_EQ(PictureSize(out + "/sheet.png"), std::make_pair(178 * groupPitch, height));
  EXPECT_EQ(PictureSize(out + "/sheet-2.png"), std::make_pair((4660 + 29) / 30 * groupPitch, height));
}

}  // namespace

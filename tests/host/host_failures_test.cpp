// kivtrans never passes a transition that cannot render for a good one: on a copy of the sample
// pack with a merge video that is a FIFO, one that is not a video, a shader that does not compile
// and a matte that is not a picture, `list` shows them as not available with the reason, `render`
// exits 1 without an output whichever way it renders, and `render --all` writes the others. A name
// that several transitions carry is refused with the candidates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/TextFiles.h"

namespace {

using kivtest::Quote;
using kivtest::ReadText;
using kivtest::WriteText;

namespace fs = std::filesystem;

using Result = kivtest::CommandResult;

// The transitions the broken pack spoils, by name, with what the reason must say.
const std::map<std::string, std::string> kBroken = {
    {"Film Burn", "not a regular file"},          // Merge/FilmBurn.mp4 is a FIFO
    {"Ink Spread", "cannot be opened or decoded"},  // Merge/InkSpread.mp4 holds text
    {"Burn", "shader does not compile"},          // Shader/burn.glsl is not GLSL
    {"Soft Wipe Right", "cannot be decoded"},     // AlphaTransition/WipeRight.bmp holds text
};

class HostFailures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch = kivtest::MakeScratchFolder("failures");
    ASSERT_FALSE(scratch.empty());
    const char* resources = std::getenv("KIV_RESOURCES");
    pack = scratch + "/pack";
    fs::copy(resources ? resources : "Resources", pack, fs::copy_options::recursive);
    fs::remove(pack + "/Merge/FilmBurn.mp4");
    ASSERT_EQ(mkfifo((pack + "/Merge/FilmBurn.mp4").c_str(), 0600), 0);
    WriteText(pack + "/Merge/InkSpread.mp4", "not a video\n");
    WriteText(pack + "/Shader/burn.glsl", "vec4 transition(vec2 uv) { return this is not GLSL; }\n");
    WriteText(pack + "/AlphaTransition/WipeRight.bmp", "BM not a picture\n");
    // The merge "Ripple Rings" renamed "Ripple", the name of a shader transition too.
    std::string merges = ReadText(pack + "/MergeTransConfig.xml");
    const std::string rings = "TransName=\"Ripple Rings\"";
    const size_t name = merges.find(rings);
    ASSERT_NE(name, std::string::npos);
    WriteText(pack + "/MergeTransConfig.xml", merges.replace(name, rings.size(), "TransName=\"Ripple\""));
  }
  static void TearDownTestSuite() { fs::remove_all(scratch); }

  // kivtrans ARGS --resources PACK from bin/ (the test's working folder), with its own log folder.
  static Result Run(const std::string& args) {
    static int n = 0;
    const std::string base = scratch + "/.run" + std::to_string(++n);
    const std::string command = "XDG_STATE_HOME=" + Quote(scratch + "/.state") + " ./kivtrans " + args +
                                " --resources " + Quote(pack);
    return kivtest::RunCaptured(command, base);
  }

  // A fresh folder in the scratch folder.
  static std::string Folder(const std::string& name) {
    const std::string dir = scratch + "/" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
  }

  // Every name below `folder` that is a temporary output.
  static std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.path().filename().string().find(".kivtrans-") != std::string::npos) found.push_back(entry.path());
    return found;
  }

  static inline std::string scratch, pack;
};

// One object of `list --json` per line: name -> the line.
std::map<std::string, std::string> ListedByName(const std::string& json) {
  std::map<std::string, std::string> byName;
  std::istringstream in(json);
  const std::regex name("\"name\": \"([^\"]*)\"");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, name)) byName[m[1]] += line;
  }
  return byName;
}

TEST_F(HostFailures, ListShowsTransitionsThatCannotRenderAsNotAvailableWithTheReason) {
  Result json = Run("list --json");
  ASSERT_EQ(json.status, 0) << json.err;
  const std::map<std::string, std::string> listed = ListedByName(json.out);
  ASSERT_GT(listed.size(), 40u);
  for (const auto& [name, line] : listed) {
    SCOPED_TRACE(line);
    auto broken = kBroken.find(name);
    if (broken == kBroken.end()) {
      EXPECT_NE(line.find("\"available\": true"), std::string::npos);
      EXPECT_NE(line.find("\"unavailable_reason\": null"), std::string::npos);
    } else {
      EXPECT_NE(line.find("\"available\": false"), std::string::npos);
      EXPECT_NE(line.find("\"unavailable_reason\": \""), std::string::npos);
      EXPECT_NE(line.find(broken->second), std::string::npos);
    }
  }

  // The table says the same; --quick keeps to what the library tells (its files are there).
  Result table = Run("list");
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(std::regex_search(table.out, std::regex("  Film Burn +merge +4000  no ")));
  EXPECT_TRUE(std::regex_search(table.out, std::regex("  Burn +shader +2000  no ")));
  Result quick = Run("list --json --quick");
  ASSERT_EQ(quick.status, 0) << quick.err;
  EXPECT_NE(ListedByName(quick.out)["Ink Spread"].find("\"available\": true"), std::string::npos);
}

// Through the media stream (the default), directly (--size) and as one picture (--at): exit 1 with
// the transition's name and reason, and the output's path as it was.
TEST_F(HostFailures, RenderOfATransitionThatCannotRenderFailsAndLeavesNoOutput) {
  const std::string dir = Folder("render-one");
  struct Case {
    std::string options, out;
  } cases[] = {{"", "x.mp4"}, {"", "x.y4m"}, {"--size 64x36", "x.mp4"}, {"--at 0.5", "x.png"}, {"--planar", "frames"}};
  for (const auto& [name, reason] : kBroken) {
    for (const Case& c : cases) {
      SCOPED_TRACE(name + " " + c.options + " -o " + c.out);
      const std::string fresh = dir + "/" + c.out, kept = dir + "/kept-" + c.out;
      WriteText(kept, "mine");
      for (const std::string& out : {fresh, kept}) {
        Result r = Run("render " + Quote(name) + " " + c.options + " -o " + Quote(out));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("\"" + name + "\" cannot be rendered"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
      }
      EXPECT_FALSE(fs::exists(fs::symlink_status(fresh)));
      EXPECT_EQ(ReadText(kept), "mine");
      fs::remove(kept);
    }
  }
  EXPECT_TRUE(Temporaries(dir).empty());
}

// The set is written without the transitions that cannot render (files of their names stay as they
// were) and the run exits 1 naming each of them.
TEST_F(HostFailures, RenderAllWritesTheOthersAndExitsOne) {
  const std::string dir = Folder("render-all");
  WriteText(dir + "/film-burn.y4m", "older");
  WriteText(dir + "/cross-dissolve.y4m", "older");
  Result r = Run("render --all --format y4m --size 16x8 -o " + Quote(dir));
  EXPECT_EQ(r.status, 1) << r.err;
  for (const auto& [name, reason] : kBroken)
    EXPECT_NE(r.err.find("\"" + name + "\" cannot be rendered"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("4 transition(s) could not be rendered"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(dir + "/film-burn.y4m"), "older");
  EXPECT_NE(ReadText(dir + "/cross-dissolve.y4m"), "older");  // replaced with the rest of the set
  for (const char* absent : {"ink-spread.y4m", "burn.y4m", "soft-wipe-right.y4m"})
    EXPECT_FALSE(fs::exists(dir + "/" + absent)) << absent;
  for (const char* written :
       {"light-leak.y4m", "circle-open.y4m", "soft-wipe-down.y4m", "ripple.y4m", "ripple-merge.y4m"})
    EXPECT_GT(fs::file_size(dir + "/" + written), 1000u) << written;
  EXPECT_TRUE(Temporaries(dir).empty());
}

// The test pack has a shader and a merge transition both named "Ripple".
TEST_F(HostFailures, ANameSeveralTransitionsCarryIsRefusedWithTheCandidates) {
  const std::string dir = Folder("ambiguous");
  const std::string shader = "{82BCED47-B017-4C04-A502-C2D29C398720}", merge = "{C7B3E0A4-2D9F-4B16-9E8C-4A7D1B3F6E05}";
  for (const char* key : {"Ripple", "rIPPLE"}) {
    SCOPED_TRACE(key);
    Result r = Run(std::string("render ") + key + " --at 0.5 -o " + Quote(dir + "/x.png"));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("2 transitions are named \"" + std::string(key) + "\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(shader + "  Ripple  (shader)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(merge + "  Ripple  (merge)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/x.png"));
  }
  // An identifier selects one; a name one transition carries still works in any letter case.
  for (const std::string& key : {shader, merge, std::string("cROSS dISSOLVE")}) {
    SCOPED_TRACE(key);
    Result r = Run("render " + Quote(key) + " --at 0.5 -o " + Quote(dir + "/x.png"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir + "/x.png"));
    fs::remove(dir + "/x.png");
  }
}

// A merge that draws through its shader file cannot render where that shader cannot run (here it
// does not build; without a GPU alike): its packed frame fails, and the planar call, which shows
// the to picture alone for this type, is no way out. `list` says so, `render` writes nothing,
// whichever way it renders, and `sheet` marks its row.
TEST_F(HostFailures, AMergeWhoseShaderCannotRunIsNotAvailable) {
  const char* resources = std::getenv("KIV_RESOURCES");
  const std::string dir = Folder("merge-shader");
  const std::string own = dir + "/pack";
  fs::copy(resources ? resources : "Resources", own, fs::copy_options::recursive);
  WriteText(own + "/Merge/Ripple.mp4.frag", "void main() { this is not GLSL; }\n");
  const std::string id = "{C7B3E0A4-2D9F-4B16-9E8C-4A7D1B3F6E05}";
  auto run = [&](const std::string& args) {
    return kivtest::RunCaptured("XDG_STATE_HOME=" + Quote(dir + "/.state") + " ./kivtrans " + args + " --resources " +
                                    Quote(own),
                                dir + "/.run");
  };
  Result list = run("list --json");
  ASSERT_EQ(list.status, 0) << list.err;
  const std::string line = ListedByName(list.out)["Ripple Rings"];
  EXPECT_NE(line.find("\"available\": false"), std::string::npos) << line;
  EXPECT_NE(line.find("Ripple.mp4.frag\\\" cannot run"), std::string::npos) << line;
  for (const std::string& options : {"--at 0.5 -o " + Quote(dir + "/x.png"), "--planar -o " + Quote(dir + "/frames"),
                                    "-o " + Quote(dir + "/x.mp4")}) {
    SCOPED_TRACE(options);
    Result r = run("render " + id + " " + options);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("\"Ripple Rings\" cannot be rendered"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot run (no GPU, or it does not build)"), std::string::npos) << r.err;
  }
  for (const char* absent : {"x.png", "frames", "x.mp4"}) EXPECT_FALSE(fs::exists(dir + "/" + absent)) << absent;
  // The contact sheet renders every cell without a test frame: its row says so, and so does its
  // exit status, where it used to show the cut.
  Result sheet = run("sheet --size 64x36 -o " + Quote(dir + "/sheet.png"));
  EXPECT_EQ(sheet.status, 1) << sheet.err;
  EXPECT_NE(sheet.err.find("\"Ripple Rings\" cannot be rendered"), std::string::npos) << sheet.err;
  EXPECT_NE(sheet.err.find("1 transition(s) could not be rendered"), std::string::npos) << sheet.err;
}

}  // namespace

// What an author needs to know of a pack besides missing files: pictures and media that exist but
// do not decode (each named once, by FFmpeg's reason for media), sampler uniforms that nothing
// binds, commented defaults that cannot be read, a shader that takes a plug-in's place by its name
// (a note, no problem) and names that transitions of different kinds share ignoring letter case.
TEST_F(HostFailures, CheckReportsWhatAPackAuthorNeedsToKnow) {
  const char* resources = std::getenv("KIV_RESOURCES");
  const std::string dir = Folder("check") + "/pack";
  fs::copy(resources ? resources : "Resources", dir, fs::copy_options::recursive);
  WriteText(dir + "/Merge/InkSpread.mp4", "not a video\n");
  WriteText(dir + "/Merge/LayeredGlow.mp4", "not a video either\n");  // a medium of Layered.ml
  WriteText(dir + "/AlphaTransition/WipeRight.bmp", "BM not a picture\n");
  WriteText(dir + "/AlphaTransition/broken_thumb.png", "\x89PNG not a picture\n");
  WriteText(dir + "/Shader/extra.glsl",
            "uniform float amount; // = 0.5\n"
            "uniform float bad; // = nonsense ; // a note\n"
            "uniform sampler2D luma; // a luma map nobody gives\n"
            "uniform highp sampler2D given, stray[2];\n"
            "/* uniform sampler2D commented; */\n"
            "vec4 transition(vec2 uv) {\n"
            "  return mix(getFromColor(uv), getToColor(uv), progress * amount + bad + 0.0 * texture(luma, uv).r);\n"
            "}\n");
  auto add = [&](const std::string& file, const std::string& entries) {
    std::string text = ReadText(dir + "/" + file);
    const size_t end = text.rfind("</TransInfos>");
    ASSERT_NE(end, std::string::npos) << file;
    WriteText(dir + "/" + file, text.insert(end, entries));
  };
  const std::string given = "<Uniform Name=\"given\" File=\"Default.bmp\"/>";
  add("ShaderTransConfig.xml",
      "  <TransInfo GUID=\"{EEEE}\" TransName=\"Extra\" FragFileName=\"extra.glsl\" ThumbFileName=\"Default.bmp\">" +
          given + "</TransInfo>\n  <TransInfo GUID=\"{EEEF}\" TransName=\"ink sPREAD\" FragFileName=\"extra.glsl\" "
          "ThumbFileName=\"Default.bmp\">" + given + "</TransInfo>\n");
  add("AlphaTransConfig.xml",
      "  <TransInfo TransName=\"Wipe Right Again\" AlphaImageFileName=\"WipeRight.bmp\" ThumbFileName=\"broken_thumb.png\"/>\n");

  const std::string command = "XDG_STATE_HOME=" + Quote(scratch + "/.state") + " ./kivtrans check " + Quote(dir) +
                              " > " + Quote(scratch + "/check.out") + " 2> " + Quote(scratch + "/check.err");
  const int raw = std::system(command.c_str());
  const std::string out = ReadText(scratch + "/check.out"), err = ReadText(scratch + "/check.err");
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << out << err;
  const std::string invalid = "Invalid data found when processing input";
  const std::vector<std::string> expected = {
      dir + "/Merge/InkSpread.mp4: merge video cannot be opened: " + invalid,
      dir + "/Merge/LayeredGlow.mp4: layer medium cannot be opened: " + invalid,
      dir + "/AlphaTransition/WipeRight.bmp: cannot be decoded as a picture",
      dir + "/AlphaTransition/broken_thumb.png: cannot be decoded as a picture",
      dir + "/Shader/extra.glsl:3: sampler uniform luma is bound to nothing (samples black)",
      dir + "/Shader/extra.glsl:4: sampler uniform stray is bound to nothing (samples black)",
      dir + "/Shader/extra.glsl: default of uniform float bad not understood: nonsense (the uniform starts at 0)",
      dir + "/ShaderTransConfig.xml:8: note: replaces the plug-in transition Clock Wipe",
      dir + "/MergeTransConfig.xml:7: name \"Ink Spread\" is also the name of shader transition {EEEF}",
  };
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (const std::string& e : expected) EXPECT_EQ(std::count(lines.begin(), lines.end(), e), 1) << e << "\n" << out;
  // Nothing else: the merge transition whose video is reported renders no test frame, and is not
  // reported again; the note is no problem; FFmpeg's own messages stay off standard error.
  EXPECT_EQ(lines.size(), expected.size()) << out;
  EXPECT_NE(err.find("8 problem(s)"), std::string::npos) << err;
  EXPECT_EQ(err.find("moov"), std::string::npos) << err;
}

// The "Uniform" settings of shader entries against their shader: pictures missing, undecodable or
// outside the Shader folder, names of no uniform or of the wrong kind, settings the library
// refuses (each once, not again as a library line), values of another size than their uniform,
// and the samplers nothing binds.
TEST_F(HostFailures, CheckReportsUniformSettingsThatDoNotFitTheirShader) {
  const char* resources = std::getenv("KIV_RESOURCES");
  const std::string source = resources ? resources : "Resources";
  const std::string dir = Folder("check-uniforms") + "/pack";
  fs::create_directories(dir + "/Shader/maps");
  fs::create_directories(dir + "/Thumbnail");
  for (const char* file : {"TrFrom.bmp", "TrTo.bmp", "Thumbnail/Default.bmp"}) fs::copy(source + "/" + file, dir + "/" + file);
  fs::copy(source + "/Thumbnail/Default.bmp", dir + "/Shader/maps/spiral.bmp");
  WriteText(dir + "/Shader/maps/text.png", "\x89PNG not a picture\n");
  WriteText(dir + "/Shader/luma.glsl",
            "uniform sampler2D luma;\n"
            "uniform sampler2D luma2;\n"
            "uniform sampler2D luma3;\n"
            "uniform float amount; // = 0.5\n"
            "vec4 transition(vec2 uv) {\n"
            "  float l = texture2D(luma, uv).r + texture2D(luma2, uv).r + texture2D(luma3, uv).r;\n"
            "  return mix(getFromColor(uv), getToColor(uv), step(l * amount, progress));\n"
            "}\n");
  const std::string entry = "<TransInfo FragFileName=\"luma.glsl\" ThumbFileName=\"Default.bmp\" ";
  WriteText(dir + "/ShaderTransConfig.xml",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TransInfos>\n" + entry +
                "GUID=\"{U1}\" TransName=\"Luma A\"><Uniform Name=\"luma\" File=\"maps/spiral.bmp\"/>"
                "<Uniform Name=\"amount\" Value=\"0.3\"/></TransInfo>\n" + entry +
                "GUID=\"{U2}\" TransName=\"Luma B\"><Uniform Name=\"luma\" File=\"nothere.png\"/>"
                "<Uniform Name=\"lumma\" File=\"maps/spiral.bmp\"/><Uniform Name=\"amount\" File=\"maps/spiral.bmp\"/>"
                "<Uniform Name=\"luma2\" Value=\"1\"/><Uniform Name=\"luma3\" File=\"maps/text.png\"/></TransInfo>\n" +
                entry +
                "GUID=\"{U3}\" TransName=\"Luma C\"><Uniform File=\"maps/spiral.bmp\"/>"
                "<Uniform Name=\"luma\" File=\"../Thumbnail/Default.bmp\"/><Uniform Name=\"progress\" Value=\"0.5\"/>"
                "<Uniform Name=\"amount\" Value=\"vec2(1.0, 2.0)\"/></TransInfo>\n</TransInfos>\n");

  const std::string command = "XDG_STATE_HOME=" + Quote(scratch + "/.state") + " ./kivtrans check " + Quote(dir) +
                              " > " + Quote(scratch + "/uniforms.out") + " 2> " + Quote(scratch + "/uniforms.err");
  const int raw = std::system(command.c_str());
  const std::string out = ReadText(scratch + "/uniforms.out"), err = ReadText(scratch + "/uniforms.err");
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << out << err;
  const std::string xml = dir + "/ShaderTransConfig.xml", shader = dir + "/Shader/luma.glsl";
  const std::vector<std::string> expected = {
      shader + ":2: sampler uniform luma2 is bound to nothing (samples black)",
      shader + ":3: sampler uniform luma3 is bound to nothing (samples black)",
      xml + ":4: Uniform \"luma\": missing picture Shader/nothere.png (samples black)",
      xml + ":4: Uniform \"lumma\" names no uniform of Shader/luma.glsl",
      xml + ":4: Uniform \"amount\" is a float of Shader/luma.glsl: a File binds only a sampler2D",
      xml + ":4: Uniform \"luma2\" is a sampler2D of Shader/luma.glsl: it takes a File, not a Value",
      dir + "/Shader/maps/text.png: cannot be decoded as a picture",
      xml + ":5: Uniform #1 has no Name; not set",
      xml + ":5: Uniform \"luma\" File \"../Thumbnail/Default.bmp\" is not a file inside the Shader folder; not set",
      xml + ":5: Uniform \"progress\" is set by the transition itself; not set",
      shader + ": uniform amount takes 1 value(s), not 2; not set",
  };
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (const std::string& e : expected) EXPECT_EQ(std::count(lines.begin(), lines.end(), e), 1) << e << "\n" << out;
  EXPECT_EQ(lines.size(), expected.size()) << out;
  EXPECT_NE(err.find("11 problem(s)"), std::string::npos) << err;
}

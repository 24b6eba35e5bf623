// kivtrans's everyday conventions: "did you mean", --version, list's filters, check --json and the
// progress bar (its line on its own, and drawn on a real terminal only).
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/TextFiles.h"
#include "kivtrans/suggest.h"
#include "kivtrans/util.h"

namespace {

using kivtest::Quote;
using kivtest::ReadText;
using kivtest::WriteText;

using Result = kivtest::CommandResult;

// Runs the real ./kivtrans from the working folder and judges it by exit status, standard output
// and standard error. GoogleTest builds a new fixture object for each test, so what the tests
// share is static and set up once for the suite.
class Conventions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch = kivtest::MakeScratchFolder("conventions");
    ASSERT_FALSE(scratch.empty());
    // KIV_RESOURCES names the sample pack; without it, the relative path Resources is looked up
    // from the working folder, which the child shares. Tests compare messages with this spelling
    // of the path.
    const char* resources = std::getenv("KIV_RESOURCES");
    resourceFolder = resources ? resources : "Resources";
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + Quote(scratch)).c_str()); }

  // `args` is pasted into a shell command as it is, so a caller must pass paths through Quote and
  // put names with spaces in quotes. The counter gives each call its own base (run1, run2, ...),
  // so the captures of two runs do not share a name.
  static Result Run(const std::string& args) {
    static int n = 0;
    const std::string base = scratch + "/run" + std::to_string(++n);
    return kivtest::RunCaptured("XDG_STATE_HOME=" + Quote(scratch) + " ./kivtrans " + args, base);
  }

  // The transitions list --json gives: kind and tag of each (one object per line).
  struct Listed {
    std::string kind, tag;
  };
  // Reads the JSON by pattern, one line at a time, so an object must have its kind and its tag on
  // the same line. Lines without both, such as the brackets, are skipped, and a value ends at its
  // first double quote, even an escaped one.
  static std::vector<Listed> Catalogue(const std::string& json) {
    std::vector<Listed> listed;
    std::istringstream in(json);
    const std::regex kind("\"kind\": \"([^\"]*)\""), tag("\"tag\": \"([^\"]*)\"");
    for (std::string line; std::getline(in, line);) {
      std::smatch k, t;
      // The matches point into `line`; building a Listed copies their text before the next getline
      // overwrites it.
      if (std::regex_search(line, k, kind) && std::regex_search(line, t, tag)) listed.push_back({k[1], t[1]});
    }
    return listed;
  }

  static inline std::string scratch, resourceFolder;
};

// The row "abc" / "ca" fixes which distance is meant: a swapped pair may not be edited again, so
// it costs 3, where swapping "ca" to "ac" and then inserting "b" would cost 2. Both argument
// orders are tried, since the distance must be symmetric.
TEST(Suggestions, EditDistanceCountsCodePointsIgnoringLetterCase) {
  struct Case {
    const char *a, *b;
    size_t distance;
  } cases[] = {
      {"list", "list", 0}, {"LIST", "list", 0}, {"lsit", "list", 1},  // a swap of neighbours is one edit
      {"rendr", "render", 1}, {"", "abc", 3}, {"kitten", "sitting", 3},
      {"caf\xc3\xa9", "cafe", 1},  // é is one code point, not two bytes
      {"ab", "ba", 1}, {"abc", "ca", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kivtrans::EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(kivtrans::EditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

// Results come in the order of the candidate list. "List" is offered "list" although letter case
// counts for nothing in the distance, while an exact "list" gets no suggestion. "--fo" gets "--to"
// at one edit but not "--from" at two, and a bare "--", which begins many options, gets none.
TEST(Suggestions, OfferOnlyLikelySlips) {
  const std::vector<std::string> commands = {"list", "render", "sheet", "thumbs", "check", "gallery"};
  const std::vector<std::string> options = {"--resources", "-o", "--size", "--from", "--to", "--at", "--json"};
  struct Case {
    std::string word;
    const std::vector<std::string>* candidates;
    std::vector<std::string> expected;
  } cases[] = {
      {"lsit", &commands, {"list"}},
      {"List", &commands, {"list"}},
      {"galery", &commands, {"gallery"}},
      {"rend", &commands, {"render"}},  // cut short: the one command it begins
      {"ch", &commands, {"check"}},
      {"x", &commands, {}},
      {"frobnicate", &commands, {}},
      {"list", &commands, {}},  // no slip at all
      {"--sise", &options, {"--size"}},
      {"--res", &options, {"--resources"}},
      {"--t", &options, {"--to", "--at"}},
      {"--fo", &options, {"--to"}},
      {"--ao", &options, {"--to", "--at"}},  // two at the same distance
      {"--", &options, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(kivtrans::Suggestions(c.word, *c.candidates), c.expected) << c.word;
  // The text brings its own leading space, so that it can be appended to an error message, and is
  // empty when there is nothing to suggest.
  EXPECT_EQ(kivtrans::DidYouMean("--ao", options), " (did you mean \"--to\" or \"--at\"?)");
  EXPECT_EQ(kivtrans::DidYouMean("zzz", options), "");
}

TEST(ProgressLine, ShowsRateTimeLeftAndTheOverallCountWithinTheWidth) {
  kivtrans::ProgressState half;
  half.label = "Wipe Left";
  half.unit = " fps";
  half.done = 25;
  half.total = 100;
  half.elapsed = 1.0;
  // 25 frames in 1.0 s is 25 fps, and the 75 still to do take 75 / 25 = 3 s. A quarter of the 30
  // cells is 7.5, drawn as 7 full ones.
  const std::string line = kivtrans::ProgressLine(half, 100);
  EXPECT_EQ(line, "Wipe Left                    [#######.......................]  25/100  25.0 fps  0:03 left");

  kivtrans::ProgressState item = half;
  item.item = 3;
  item.items = 46;
  item.done = 100;
  // A finished bar gives the time taken instead of the time left: 100 frames in 4.0 s is 25 fps
  // "in 0:04".
  item.finished = true;
  item.elapsed = 4.0;
  EXPECT_EQ(kivtrans::ProgressLine(item, 100),
            "[3/46] Wipe Left                    [##############################]  100/100  25.0 fps  in 0:04");

  kivtrans::ProgressState slow = half;
  slow.done = 1;
  // One frame per second with 7200 to go is 7200 s, which brings the hours into the time left.
  slow.total = 7201;
  slow.elapsed = 1.0;
  slow.label = "a transition with a very long name indeed, longer than the field";
  const std::string cut = kivtrans::ProgressLine(slow, 60);
  EXPECT_NE(cut.find("2:00:00 left"), std::string::npos) << cut;
  EXPECT_NE(cut.find("\u2026 ["), std::string::npos) << cut;  // the label cut, the bar kept
  EXPECT_LE(cut.size() - 2, 59u) << cut;                       // "…" is one character of three bytes

  kivtrans::ProgressState none = half;
  none.done = 0;
  EXPECT_EQ(kivtrans::ProgressLine(none, 100).find("fps"), std::string::npos);  // no rate before the first frame
  // Widths under 20 count as 20, and one column stays free: for 1 column the line may still have
  // 19 characters, for 45 at most 44.
  for (int columns : {1, 20, 30, 45}) {
    const std::string narrow = kivtrans::ProgressLine(item, columns);
    size_t characters = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so skipping them counts characters
    // instead of bytes.
    for (unsigned char c : narrow) characters += (c & 0xC0) != 0x80;
    EXPECT_LE(characters, static_cast<size_t>(std::max(columns, 20) - 1)) << narrow;
  }
}

TEST_F(Conventions, TellsTheVersion) {
  for (const char* flag : {"--version", "-V"}) {
    const Result r = Run(flag);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^kivtrans [0-9]+\\.[0-9]+\nFFmpeg "))) << r.out;
  }
}

// Mistyped commands, options, kinds and keys: status 2, with the likely meaning.
TEST_F(Conventions, SuggestsWhatAMistypedWordMeant) {
  struct Case {
    std::string args, expected;
  } cases[] = {
      {"lsit", "unknown command \"lsit\" (did you mean \"list\"?)"},
      {"galery -o x", "unknown command \"galery\" (did you mean \"gallery\"?)"},
      {"--verison", "unknown option \"--verison\" (did you mean \"--version\"?)"},
      {"list --jsno", "unknown option --jsno (did you mean \"--json\"?)"},
      {"list --json=yes", "--json takes no value"},
      {"render --sise=8x8 x -o x.mp4", "unknown option --sise=8x8 (did you mean \"--size\"?)"},
      {"list --kind plugn", "not \"plugn\" (did you mean \"plugin\"?)"},
      {"render 'wipe lft' -o x.mp4", "no transition \"wipe lft\" in " + resourceFolder + " (did you mean \"Wipe Left\"?)"},
      {"render '{290DD37F-0F8C-4F2E-AE58-0806F35ED4FX}' -o x.mp4",
       "(did you mean \"{290DD37F-0F8C-4F2E-AE58-0806F35ED4FC}\"?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The pack is named after the mistyped word, so the error about that word must be the one
    // reported even where the command itself is unknown. The lookups by name and GUID need the
    // pack to find their near matches.
    const Result r = Run(c.args + " --resources " + Quote(resourceFolder));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
  }
  const Result far = Run("frobnicate");
  EXPECT_EQ(far.status, 2);
  EXPECT_EQ(far.err.find("did you mean"), std::string::npos) << far.err;
}

// The unfiltered listing is the reference: each filtered run must keep as many entries as `count`
// finds in it.
TEST_F(Conventions, ListsTransitionsOfAKindAndATag) {
  const Result all = Run("list --json --quick");
  ASSERT_EQ(all.status, 0) << all.err;
  const std::vector<Listed> catalogue = Catalogue(all.out);
  ASSERT_FALSE(catalogue.empty());
  // Empty `kinds` or an empty `tag` sets no limit; several kinds are alternatives, and kind and
  // tag must both fit. Just the entry's tag is lowered here, so the rows below give kinds and tags
  // in lower case even where their arguments are in capitals.
  auto count = [&](const std::vector<std::string>& kinds, const std::string& tag) {
    int n = 0;
    for (const Listed& t : catalogue) {
      std::string lower = t.tag;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      n += (kinds.empty() || std::find(kinds.begin(), kinds.end(), t.kind) != kinds.end()) && (tag.empty() || lower == tag);
    }
    return n;
  };
  struct Case {
    std::string args;
    std::vector<std::string> kinds;
    std::string tag;
  } cases[] = {
      {"--kind plugin", {"plugin"}, ""},
      {"--kind alpha,MERGE", {"alpha", "merge"}, ""},
      {"--tag wipe", {}, "wipe"},
      {"--kind alpha --tag WIPE", {"alpha"}, "wipe"},
      {"--kind blank", {"blank"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result json = Run("list --quick --json " + c.args);
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<Listed> kept = Catalogue(json.out);
    EXPECT_EQ(static_cast<int>(kept.size()), count(c.kinds, c.tag));
    for (const Listed& t : kept) {
      if (!c.kinds.empty()) {
        EXPECT_NE(std::find(c.kinds.begin(), c.kinds.end(), t.kind), c.kinds.end()) << t.kind;
      }
    }
    // The table's heading gives the kept count out of the whole catalogue, not out of the filtered
    // one.
    const Result table = Run("list --quick " + c.args);
    EXPECT_NE(table.out.find(std::to_string(kept.size()) + " of " + std::to_string(catalogue.size()) + " transitions in "),
              std::string::npos)
        << table.out;
  }
  // Without these two, a pack with no such transitions would let the comparisons above pass as 0
  // equal to 0.
  EXPECT_GT(count({"plugin"}, ""), 0);
  EXPECT_GT(count({"alpha"}, "wipe"), 0);

  // A tag nobody carries: an empty list, and the likely tag.
  const Result none = Run("list --quick --json --tag Wpie");
  // An unknown tag is no error, unlike an unknown kind, which exits 2: standard output stays a
  // valid empty array and the hint goes to standard error.
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "[]\n");
  EXPECT_NE(none.err.find("no transition has the tag \"Wpie\" (did you mean \"Wipe\"?)"), std::string::npos) << none.err;
  // The trailing comma leaves an empty kind in the list, which is refused as a usage error.
  EXPECT_EQ(Run("list --kind plugin,").status, 2);
}

// The same report as the lines, as one JSON object.
TEST_F(Conventions, ChecksAFolderIntoJson) {
  // The sample pack yields one note, and a note alone leaves the exit status at 0.
  const Result clean = Run("check --json " + Quote(resourceFolder));
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out, "{\"folder\": \"" + resourceFolder + "\", \"problems\": 0, \"notes\": 1, \"lines\": [\n  {\"file\": \"" +
                           resourceFolder + "/ShaderTransConfig.xml\", \"line\": 8, \"message\": \"replaces the plug-in "
                                            "transition Clock Wipe\", \"note\": true}\n]}\n");

  const std::string dir = scratch + "/broken";
  // Spoils a copy, so the sample pack stays intact for the other tests. `dir` must not exist yet,
  // or cp would put the copy inside it.
  ASSERT_EQ(std::system(("cp -r " + Quote(resourceFolder) + " " + Quote(dir)).c_str()), 0);
  std::remove((dir + "/TrTo.bmp").c_str());
  WriteText(dir + "/CommonTransConfig/broken.xml", "<TransInfos><TransInfo GUID=\"x\"");
  WriteText(dir + "/AlphaTransConfig/extra.xml",
            "<TransInfos>\n  <TransInfo TransName=\"No &quot;Matte&quot;\" AlphaImageFileName=\"nothere.bmp\"/>\n</TransInfos>\n");
  // The plain report serves as the reference: the JSON expected below is rebuilt from its lines,
  // so both runs must see the same folder.
  const Result lines = Run("check " + Quote(dir)), json = Run("check --json " + Quote(dir));
  EXPECT_EQ(lines.status, 1);
  EXPECT_EQ(json.status, 1);
  // Each line FILE[:LINE]: [note: ]MESSAGE is one object, in order.
  std::vector<std::string> expected;
  int problems = 0;
  std::istringstream in(lines.out);
  // The file part is lazy and ends at the first ": " or ":NUMBER: ", so later colons stay in the
  // message. "a.xml:8: note: replaces b" splits into a.xml, 8, the note mark and "replaces b".
  const std::regex line("^(.*?)(:([0-9]+))?: (note: )?(.*)$");
  auto quoted = [](const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
  };
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    problems += !m[4].matched;
    // A line without a number becomes null, not 0.
    expected.push_back("  {\"file\": " + quoted(m[1]) + ", \"line\": " + (m[3].matched ? std::string(m[3]) : "null") +
                       ", \"message\": " + quoted(m[5]) + ", \"note\": " + (m[4].matched ? "true" : "false") + "}");
  }
  // The missing picture, the cut-off XML and the absent matte make at least three problems, so the
  // comparison is not made on an almost empty report.
  ASSERT_GE(problems, 3) << lines.out;
  std::string body;
  for (size_t i = 0; i < expected.size(); ++i) body += (i ? ",\n" : "\n") + expected[i];
  EXPECT_EQ(json.out, "{\"folder\": \"" + dir + "\", \"problems\": " + std::to_string(problems) + ", \"notes\": " +
                          std::to_string(expected.size() - static_cast<size_t>(problems)) + ", \"lines\": [" + body + "\n]}\n");
}

// Drawn on a terminal: the frame rate, the time left and, for --all, which transition of how
// many; into a file or a pipe, nothing.
TEST_F(Conventions, DrawsTheProgressBarOnATerminalOnly) {
  const std::string quiet = scratch + "/quiet";
  const Result piped = Run("render --all --size 16x8 --format y4m -o " + Quote(quiet));
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;

  const std::string out = scratch + "/onterminal";
  int terminal = -1;
  winsize size{};
  // The child takes its width from this size; the check on line lengths at the end relies on the
  // same 120 columns.
  size.ws_col = 120;
  size.ws_row = 30;
  // The child gets the new terminal as its standard input, output and error, and the parent reads
  // all it draws from `terminal`.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("XDG_STATE_HOME", scratch.c_str(), 1);
    execl("./kivtrans", "./kivtrans", "render", "--all", "--size", "16x8", "--format", "y4m", "-o", out.c_str(),
          static_cast<char*>(nullptr));
    // Reached if execl fails; _exit ends the forked copy without running the test program's exit
    // handlers or flushing its buffers a second time.
    _exit(127);
  }
  std::string screen;
  char buffer[4096];
  // Reading comes before waitpid, because a child that fills the terminal's buffer would block and
  // never exit. On Linux the read fails with EIO once the child's side is closed, so an error ends
  // the loop just as 0 does.
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) screen.append(buffer, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(terminal);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  // Excluding \r and \n keeps the match within one drawing of the bar. The group captures the
  // number of transitions, which the next pattern needs for the last one's finished line.
  const std::regex first("\\[1/([0-9]+)\\] [^\r\n]*\\[[#.]+\\]  1/51  [0-9.]+ fps  [0-9]+:[0-9]{2} left");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(screen, m, first)) << screen;
  const std::string items = m[1];
  EXPECT_TRUE(std::regex_search(screen, std::regex("\\[" + items + "/" + items + "\\] [^\r\n]*51/51  [0-9.]+ fps  in [0-9]+:")))
      << screen;
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);)
    for (size_t start = 0, end; start < line.size(); start = end + 1) {
      // Each \r starts a redraw on the same row, so every piece between them is measured by
      // itself. Without a further \r, find gives npos and min cuts it to the line's end.
      end = std::min(line.find('\r', start), line.size());
      // The erase-to-end-of-line sequence takes up no column and must not be counted.
      const std::string drawn = std::regex_replace(line.substr(start, end - start), std::regex("\x1b\\[K"), "");
      size_t characters = 0;
      for (unsigned char c : drawn) characters += (c & 0xC0) != 0x80;
      EXPECT_LT(characters, 120u) << drawn;  // never wraps the terminal's line
    }
}

}  // namespace

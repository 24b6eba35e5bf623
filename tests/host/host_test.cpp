// kivtrans as a user runs it: every command on the bundled resources, the outputs read back with a
// real reader (ffprobe for videos, the image library for pictures), and every kind of bad request.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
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

using Result = kivtest::CommandResult;

// True for folders as well as files. stat follows links, so a link whose target is gone counts as
// absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Names of the folder's entries in ls order, which is why callers may look at front() and back()
// for the first and last frame. -A also shows names that begin with a dot, so hidden temporary
// files are seen too.
std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> names;
  std::string listing = folder + "/.listing";
  // The shell creates .listing inside the folder before ls starts, so ls reports it as well. The
  // loop below drops that name, and the file is removed afterwards so that the folder is left as
  // it was found.
  std::system(("ls -A '" + folder + "' > '" + listing + "' 2>/dev/null").c_str());
  std::istringstream in(ReadText(listing));
  for (std::string line; std::getline(in, line);)
    if (line != ".listing") names.push_back(line);
  std::remove(listing.c_str());
  return names;
}

class Host : public ::testing::Test {
 protected:
  // Runs once before the first test. The scratch folder has to exist before the first Run, which
  // puts its log folder and its captured output there. The catalogue read here is what the tests
  // later take as the truth about ids, kinds and frame counts.
  static void SetUpTestSuite() {
    scratch = kivtest::MakeScratchFolder("test");
    ASSERT_FALSE(scratch.empty());
    const char* resources = std::getenv("KIV_RESOURCES");
    // Without KIV_RESOURCES the folder is taken relative to the working folder, like ./kivtrans
    // itself.
    resourceFolder = resources ? resources : "Resources";
    Result list = Run("list --json");
    ASSERT_EQ(list.status, 0) << list.err;
    ParseCatalogue(list.out);
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + Quote(scratch)).c_str()); }

  // kivtrans ARGS, from bin/ (the test's working folder), with its own log folder.
  static Result Run(const std::string& args) {
    // Counts over all tests of the process, so each run gets its own base name (run1, run2, ...)
    // and a later run does not overwrite the captured output of an earlier one.
    static int n = 0;
    const std::string base = scratch + "/run" + std::to_string(++n);
    // args is pasted into a shell command as it stands: callers must pass paths, and names with
    // spaces, through Quote. The variable set in front holds for this one command only.
    const std::string command = "XDG_STATE_HOME=" + Quote(scratch) + " ./kivtrans " + args;
    return kivtest::RunCaptured(command, base);
  }

  // Standard output of a shell command. The exit status and the error text are dropped, so a
  // failed tool shows up only as empty or short text. Every call overwrites the same capture file,
  // so the text has to be read before the next call, as is done here.
  static std::string Capture(const std::string& command) {
    const std::string file = scratch + "/capture.txt";
    std::system((command + " > " + Quote(file) + " 2>/dev/null").c_str());
    return ReadText(file);
  }

  // What ffprobe says about the first video stream. Fields it doesn't report keep their empty or
  // zero values, so an unreadable video fails the comparisons in the tests instead of needing a
  // check of its own.
  struct Probe {
    std::string codec, rate;
    int width = 0, height = 0, frames = 0;
  };
  static Probe ProbeVideo(const std::string& path) {
    // -count_frames makes ffprobe decode the stream and count, so nb_read_frames is what a reader
    // really gets and not a number from the container. The output format gives bare key=value
    // lines without section marks.
    std::string text = Capture("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                               "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of default=nw=1 " +
                               Quote(path));
    Probe p;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "codec_name") p.codec = value;
      if (key == "width") p.width = std::atoi(value.c_str());
      if (key == "height") p.height = std::atoi(value.c_str());
      // Kept as the text ffprobe prints, a fraction such as 25/1, so the tests compare it without
      // rounding.
      if (key == "r_frame_rate") p.rate = value;
      if (key == "nb_read_frames") p.frames = std::atoi(value.c_str());
    }
    return p;
  }

  // One decoded frame of a video, as a picture.
  static HIMAGE VideoFrame(const std::string& video, int index) {
    const std::string png = scratch + "/frame.bmp";  // BMP: no gamma chunk for the reader to apply
    // If the extraction below fails, Load must not find the picture of an earlier call and pass it
    // off as this frame.
    std::remove(png.c_str());
    // Frames count from 0. The backslash before the comma has to reach ffmpeg, whose filter syntax
    // would otherwise take the comma as the start of another filter; the single quotes keep the
    // shell from eating it. -vsync 0 passes the selected frame on as it is, without repeats to
    // fill the time before it.
    Capture("ffmpeg -v error -y -i " + Quote(video) + " -vf 'select=eq(n\\," + std::to_string(index) +
            ")' -vsync 0 -frames:v 1 " + Quote(png));
    return Load(png);
  }

  // Reads a picture through the project's own image library. The caller owns the returned handle
  // and must destroy it; nullptr means the load failed, and then nothing is left to free.
  static HIMAGE Load(const std::string& path) {
    HIMAGE image = CreateImage();
    // Widens byte by byte, which gives the right name for ASCII paths only.
    std::u16string wide(path.begin(), path.end());
    if (!LoadImageFile(image, wide.c_str())) {
      DestroyImage(image);
      return nullptr;
    }
    return image;
  }

  // The default picture scaled as kivtrans scales it for --size.
  static HIMAGE Default(const char* name, int width, int height) {
    HIMAGE source = Load(resourceFolder + "/" + name);
    HIMAGE out = CreateImage();
    // 32 bits, because Difference steps through four bytes per pixel.
    AllocImage(out, width, height, 32);
    // At equal size the picture is copied and not resampled, so that it stays exact. The caller
    // destroys the result; the source is released here.
    if (GetImageWidth(source) == width && GetImageHeight(source) == height) CopyImage(out, source);
    else ResizeImage(source, out, 1);
    DestroyImage(source);
    return out;
  }

  // Mean absolute difference of the colour bytes; large when the sizes differ.
  static double Difference(HIMAGE a, HIMAGE b) {
    // 1e9 is far above any real result, which can't exceed 255, so a missing or wrongly sized
    // picture fails every "less than" check. It passes a "greater than" check, though, so a test
    // that relies on one needs an upper bound as well to prove the size.
    if (!a || !b || GetImageWidth(a) != GetImageWidth(b) || GetImageHeight(a) != GetImageHeight(b)) return 1e9;
    const int w = GetImageWidth(a), h = GetImageHeight(a);
    double sum = 0;
    for (int y = 0; y < h; ++y) {
      // Rows are found through each image's own pitch, since the two may be padded differently.
      const BYTE* pa = GetImageBits(a) + y * GetImagePitch(a);
      const BYTE* pb = GetImageBits(b) + y * GetImagePitch(b);
      // x counts bytes, not pixels. Bytes 3, 7, 11 and so on are the fourth of their pixel and are
      // left out.
      for (int x = 0; x < w * 4; ++x)
        if (x % 4 != 3) sum += std::abs(pa[x] - pb[x]);
    }
    // Three colour bytes per pixel. Two 2 x 1 pictures that differ by 12 in a single byte give 12
    // / (3 * 2 * 1) = 2.
    return sum / (3.0 * w * h);
  }

  // The parts of a catalogue entry that the tests compare with kivtrans's output.
  struct Listed {
    std::string id, name, kind, thumbnail;
    int frames = 0;  // frames of the whole transition at 25 per second, the last one included
  };
  // Works line by line with regular expressions, not with a JSON parser, so it depends on each
  // object standing on one line. It only appends, and is called once per process.
  static void ParseCatalogue(const std::string& json) {
    // One object per line: {"index": 0, "loaded": true, "id": "...", "name": "...", "kind": "...", ...}
    std::regex field("\"(id|name|kind|thumbnail)\": \"([^\"]*)\"");
    std::istringstream in(json);
    for (std::string line; std::getline(in, line);) {
      // Lines without a loaded flag, such as the brackets of the array, are passed over. Entries
      // that are not loaded are only counted, because the total in the table that list prints
      // includes them.
      if (line.find("\"loaded\": true") == std::string::npos) {
        if (line.find("\"loaded\": false") != std::string::npos) ++emptyEntries;
        continue;
      }
      Listed t;
      // Walks all matches in the line, so the order of the fields doesn't matter. Any key that is
      // not id, name or kind can only be thumbnail, as the expression matches no other.
      for (std::sregex_iterator it(line.begin(), line.end(), field), end; it != end; ++it) {
        std::string key = (*it)[1], value = (*it)[2];
        (key == "id" ? t.id : key == "name" ? t.name : key == "kind" ? t.kind : t.thumbnail) = value;
      }
      // 2000 ms gives 2000 / 1000 * 25 = 50 steps, and with the last frame 51. A part of a step is
      // cut off: 1990 ms gives 49.75, so 49 + 1 = 50. Without a duration the count stays 0.
      std::smatch ms;
      if (std::regex_search(line, ms, std::regex("\"duration_ms\": ([0-9]+)")))
        t.frames = static_cast<int>(std::stod(ms[1]) / 1000.0 * 25.0) + 1;
      catalogue.push_back(t);
    }
  }
  // The first entry in catalogue order, or nullptr when there is none. Tests also use it to ask
  // whether a kind is available at all. The pointer leads into the catalogue vector and stays good
  // because nothing is added after the set-up.
  static const Listed* FirstOfKind(const std::string& kind) {
    for (const Listed& t : catalogue)
      if (t.kind == kind) return &t;
    return nullptr;
  }
  // The id must match exactly, letter case and braces included.
  static const Listed* ById(const std::string& id) {
    for (const Listed& t : catalogue)
      if (t.id == id) return &t;
    return nullptr;
  }

  // Shared by the whole suite and filled by SetUpTestSuite. Tests put their files under scratch
  // with names of their own, so that they don't meet each other's output.
  static inline std::string scratch, resourceFolder;
  static inline std::vector<Listed> catalogue;
  static inline int emptyEntries = 0;
};

const char* const kWipeLeft = "{290DD37F-0F8C-4F2E-AE58-0806F35ED4FC}";       // packed plug-in
const char* const kCrossDissolve = "{61045143-9DD4-40D7-A984-EDA2DCBF944D}";  // planar (4:2:0) plug-in
const char* const kSwirl = "{049F4B53-F1A2-4795-A0FD-DCCE79BA9A08}";          // planar (4:4:4) plug-in

TEST_F(Host, HelpForEveryCommand) {
  for (const char* command : {"list", "render", "sheet", "thumbs", "check"}) {
    SCOPED_TRACE(command);
    // Three spellings of the same request. The usage text must come on standard output with status
    // 0, since help that was asked for is not an error.
    for (std::string args : {std::string(command) + " --help", std::string("help ") + command, std::string(command) + " -h"}) {
      Result r = Run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(std::string("usage: kivtrans ") + command), std::string::npos) << r.out;
    }
  }
  Result general = Run("--help");
  EXPECT_EQ(general.status, 0);
  for (const char* command : {"list", "render", "sheet", "thumbs", "check"})
    EXPECT_NE(general.out.find(std::string("  ") + command), std::string::npos);
}

TEST_F(Host, ListsTheCatalogueAsTableAndJson) {
  ASSERT_GE(catalogue.size(), 13u);
  // The closed set of kinds: a new kind in the catalogue fails here until it is added.
  std::set<std::string> kinds = {"plugin", "shader", "merge", "alpha", "blank"};
  std::set<std::string> ids;
  for (const Listed& t : catalogue) {
    SCOPED_TRACE(t.name);
    EXPECT_TRUE(kinds.count(t.kind)) << t.kind;
    EXPECT_FALSE(t.id.empty());
    EXPECT_TRUE(Exists(t.thumbnail)) << t.thumbnail;
    ids.insert(t.id);
  }
  for (const char* id : {kWipeLeft, kCrossDissolve, kSwirl}) EXPECT_TRUE(ids.count(id)) << id;
  EXPECT_EQ(FirstOfKind("plugin") != nullptr, true);
  // Shader entries are demanded only where both their configuration and the effect library, looked
  // up in the working folder, are present.
  if (Exists(resourceFolder + "/ShaderTransConfig.xml") && Exists("libKIVOpenGLEffectMgr.so")) {
    EXPECT_NE(FirstOfKind("shader"), nullptr);
  }
  if (Exists(resourceFolder + "/AlphaTransConfig.xml")) {
    EXPECT_NE(FirstOfKind("alpha"), nullptr);
  }

  Result table = Run("list");
  ASSERT_EQ(table.status, 0) << table.err;
  // The table's total counts the entries that did not load too, so they are added back to the
  // catalogue's size.
  EXPECT_NE(table.out.find(std::to_string(catalogue.size() + emptyEntries) + " transitions in "), std::string::npos);
  for (const Listed& t : catalogue) EXPECT_NE(table.out.find(t.id), std::string::npos) << t.id;
  Result other = Run("list --resources " + Quote(resourceFolder) + " --json");
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.out.front(), '[');
  // A rough check that every object is closed. The braces around the GUIDs come in pairs and don't
  // upset the count.
  EXPECT_EQ(std::count(other.out.begin(), other.out.end(), '{'), std::count(other.out.begin(), other.out.end(), '}'));
}

// The media stream of one transition of every kind the catalogue holds, as an MP4: the frames of its
// natural length at 25 per second (51 for 2 s), of the default pictures' size; the first the from
// picture and the last the to picture.
TEST_F(Host, PlaysOneTransitionOfEveryKindIntoAnMp4) {
  // The three named plug-ins cover the packed, the 4:2:0 and the 4:4:4 forms; the loop below adds
  // the other kinds only where the catalogue has one.
  std::vector<std::pair<std::string, std::string>> keys = {{kWipeLeft, "plugin"}, {kCrossDissolve, "plugin"}, {kSwirl, "plugin"}};
  for (const char* kind : {"shader", "alpha", "merge"})
    if (const Listed* t = FirstOfKind(kind)) keys.push_back({t->id, kind});
  HIMAGE from = Load(resourceFolder + "/TrFrom.bmp"), to = Load(resourceFolder + "/TrTo.bmp");
  // Must stop the test here, because the size of this picture is read for every transition below.
  ASSERT_NE(from, nullptr);
  for (const auto& [key, kind] : keys) {
    SCOPED_TRACE(key);
    const std::string out = scratch + "/stream.mp4";
    Result r = Run("render " + Quote(key) + " -o " + Quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    Probe p = ProbeVideo(out);
    EXPECT_EQ(p.codec, "h264");
    EXPECT_EQ(p.width, GetImageWidth(from));
    EXPECT_EQ(p.height, GetImageHeight(from));
    EXPECT_EQ(p.rate, "25/1");
    const Listed* listed = ById(key);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(p.frames, listed->frames);
    // Indexes start at 0, so of 51 frames the last is 50 and the middle one 51 / 2 = 25.
    HIMAGE first = VideoFrame(out, 0), last = VideoFrame(out, listed->frames - 1), middle = VideoFrame(out, listed->frames / 2);
    // H.264 at a high quality: a few levels of difference at most on average. An alpha matte's
    // soft threshold lets a little of the to picture through at progress 0.
    // A merge transition's overlay video decides what its ends show.
    if (kind != "merge") {
      EXPECT_LT(Difference(first, from), kind == "alpha" ? 8.0 : 4.0);
      EXPECT_LT(Difference(first, from), Difference(first, to));
      EXPECT_LT(Difference(last, to), 4.0);
    }
    // Shows that something happens between the ends. It holds for merge transitions too, which the
    // checks above leave out.
    EXPECT_GT(Difference(middle, from), 4.0);
    for (HIMAGE i : {first, last, middle}) DestroyImage(i);
    // The next transition writes to the same path, so the old video must not be there to stand in
    // for it.
    std::remove(out.c_str());
  }
  DestroyImage(from);
  DestroyImage(to);
}

TEST_F(Host, RendersEveryTransitionIntoAFolder) {
  const std::string folder = scratch + "/all";
  Result r = Run("render --all --size 32x18 -o " + Quote(folder));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> files = Files(folder);
  EXPECT_EQ(files.size(), catalogue.size());
  // File names are not traced back to catalogue entries. The frame counts are compared as
  // multisets instead: order is ignored, but two transitions of 51 frames must yield two videos of
  // 51.
  std::multiset<int> expectedFrames, frames;
  for (const Listed& t : catalogue) expectedFrames.insert(t.frames);
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
    Probe p = ProbeVideo(folder + "/" + name);
    EXPECT_EQ(p.width, 32);
    EXPECT_EQ(p.height, 18);
    frames.insert(p.frames);
  }
  EXPECT_EQ(frames, expectedFrames);
  // Nothing left beside it under a temporary name.
  for (const std::string& name : Files(scratch)) EXPECT_EQ(name.find(".kivtrans-"), std::string::npos) << name;
}

TEST_F(Host, WritesY4mAtAnOddSizeThroughDoImageTransitions) {
  const std::string out = scratch + "/odd.y4m";
  // The key goes to the shell without quotes; braces with no comma inside are left as they are.
  // 33x19 is a size that the same command refuses for an .mp4 file.
  Result r = Run(std::string("render ") + kWipeLeft + " --size 33x19 -o " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string data = ReadText(out);
  const std::string header = data.substr(0, data.find('\n') + 1);
  // rfind with position 0 looks at the very start only, so this is a test for a prefix.
  EXPECT_EQ(header.rfind("YUV4MPEG2 W33 H19 F25:1 ", 0), 0u) << header;
  // Chroma planes are half the size rounded up: (33 + 1) / 2 = 17 by (19 + 1) / 2 = 10. A frame is
  // therefore 6 + 627 + 340 = 973 bytes.
  const size_t frame = 6 + 33 * 19 + 2 * 17 * 10;  // "FRAME\n", luma, two chroma planes
  // 51 frames of 973 bytes are 49623 behind the header. The exact size leaves no room for row
  // padding or a trailing partial frame.
  EXPECT_EQ(data.size(), header.size() + 51 * frame);
  Probe p = ProbeVideo(out);
  EXPECT_EQ(p.frames, 51);
  EXPECT_EQ(p.width, 33);
}

TEST_F(Host, WritesAnAnimatedGifThroughDoTransitions) {
  const std::string out = scratch + "/planar.gif";
  Result r = Run(std::string("render ") + kCrossDissolve + " --size 48x28 --planar -o " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  Probe p = ProbeVideo(out);
  EXPECT_EQ(p.codec, "gif");
  EXPECT_EQ(p.width, 48);
  EXPECT_EQ(p.height, 28);
  EXPECT_EQ(p.frames, 51);
}

TEST_F(Host, WritesPngSequencesIntoAFolderAndByPattern) {
  const std::string folder = scratch + "/frames";
  // The slash at the end asks for a folder of numbered pictures; the folder doesn't exist yet and
  // is created by the command.
  Result r = Run(std::string("render ") + kWipeLeft + " --size 40x22 -o " + Quote(folder + "/"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> files = Files(folder);
  // Has to hold before front() and back() are used, which need a list that isn't empty.
  ASSERT_EQ(files.size(), 51u);
  EXPECT_EQ(files.front(), "frame-0000.png");
  EXPECT_EQ(files.back(), "frame-0050.png");
  HIMAGE from = Default("TrFrom.bmp", 40, 22), to = Default("TrTo.bmp", 40, 22);
  HIMAGE first = Load(folder + "/frame-0000.png"), last = Load(folder + "/frame-0050.png");
  EXPECT_EQ(Difference(first, from), 0.0);  // PNG is exact, and so is a plug-in at both ends
  EXPECT_EQ(Difference(last, to), 0.0);

  // A planar-only plug-in through --size: rendered through DoTransitions, with a note.
  const std::string patterned = scratch + "/patterned";
  // For a pattern the folder is made first: an output path whose parent folder is missing is
  // refused with status 2.
  mkdir(patterned.c_str(), 0755);
  r = Run(std::string("render ") + kSwirl + " --size 40x22 -o " + Quote(patterned + "/s%03d.png"));
  ASSERT_EQ(r.status, 0) << r.err;
  // The note goes to the error stream although the run succeeds with status 0.
  EXPECT_NE(r.err.find("DoTransitions"), std::string::npos);
  files = Files(patterned);
  ASSERT_EQ(files.size(), 51u);
  EXPECT_EQ(files.front(), "s000.png");
  HIMAGE swirlFirst = Load(patterned + "/s000.png");
  EXPECT_LT(Difference(swirlFirst, from), 3.0);  // through 4:2:0 and back
  for (HIMAGE i : {from, to, first, last, swirlFirst}) DestroyImage(i);
}

TEST_F(Host, WritesOneFrameAtAProgress) {
  HIMAGE from = Default("TrFrom.bmp", 64, 36), to = Default("TrTo.bmp", 64, 36);
  struct Case {
    std::string args;
    HIMAGE expected;
    double tolerance;
  };
  const std::string out = scratch + "/at.png";
  // The cases only borrow the from and to handles, which the test destroys at its end. Progress 0
  // and 1 of the packed plug-in must match exactly, while the planar route is allowed 3 levels for
  // its colour conversion.
  for (const Case& c : {Case{std::string(kWipeLeft) + " --size 64x36 --at 0", from, 0.0},
                        Case{std::string(kWipeLeft) + " --size 64x36 --at 1", to, 0.0},
                        Case{std::string(kCrossDissolve) + " --size 64x36 --planar --at 0", from, 3.0}}) {
    SCOPED_TRACE(c.args);
    Result r = Run("render " + c.args + " -o " + Quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    HIMAGE frame = Load(out);
    EXPECT_LE(Difference(frame, c.expected), c.tolerance);
    DestroyImage(frame);
  }
  // Through the media stream, half-way: the default pictures' size, and neither end picture.
  Result r = Run(std::string("render ") + kWipeLeft + " --at 0.5 -o " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  HIMAGE half = Load(out), fullFrom = Load(resourceFolder + "/TrFrom.bmp"), fullTo = Load(resourceFolder + "/TrTo.bmp");
  // A missing or wrongly sized picture would pass these two checks with 1e9, which is why an upper
  // bound follows them.
  EXPECT_GT(Difference(half, fullFrom), 1.0);
  EXPECT_GT(Difference(half, fullTo), 1.0);
  EXPECT_LT(Difference(half, fullFrom), 1e9);  // same size
  for (HIMAGE i : {from, to, half, fullFrom, fullTo}) DestroyImage(i);
}

TEST_F(Host, DrawsTheContactSheet) {
  const std::string out = scratch + "/sheet.png";
  Result r = Run("sheet --size 64x36 -o " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  HIMAGE sheet = Load(out);
  ASSERT_NE(sheet, nullptr);
  // Up to 30 transitions stand below each other, then a new group starts to the right: 13 give 13
  // rows in 1 group, 31 give 30 rows in 2 groups.
  const int n = static_cast<int>(catalogue.size()), rows = std::min(n, 30), groups = (n + 29) / 30;
  // Margins of 14 on both sides, and per group five cells of 64 with four gaps of 6 between them
  // (the 24). One group is 28 + 344 = 372 wide, two are 28 + 688 + 28 = 744.
  EXPECT_EQ(GetImageWidth(sheet), 28 + groups * (5 * 64 + 24) + (groups - 1) * 28);
  // Each row takes 20 + 36 + 6 = 62, so 13 rows make a sheet of 14 + 22 + 806 + 14 = 856.
  EXPECT_EQ(GetImageHeight(sheet), 14 + 22 + rows * (20 + 36 + 6) + 14);
  // The first row's cells at 0 and 100 %: the from and the to picture of the first transition.
  HIMAGE from = Default("TrFrom.bmp", 64, 36), to = Default("TrTo.bmp", 64, 36);
  // Cuts one cell of the first row out of the sheet into an image of its own, which the caller
  // destroys.
  auto cell = [&](int column) {
    HIMAGE c = CreateImage();
    AllocImage(c, 64, 36, 32);
    // Columns are 64 + 6 = 70 apart, so column 4 starts at x = 14 + 280 = 294. The picture begins
    // at y = 56, counted from the top.
    const int x = 14 + column * 70, y = 14 + 22 + 20, h = GetImageHeight(sheet);
    // Image rows are stored from the bottom up, so a row counted from the top is turned round on
    // both sides: 35 - row in the cell, h - 1 - (y + row) in the sheet.
    for (int row = 0; row < 36; ++row)
      std::memcpy(GetImageBits(c) + (35 - row) * GetImagePitch(c),
                  GetImageBits(sheet) + (h - 1 - (y + row)) * GetImagePitch(sheet) + 4 * x, 64 * 4);
    return c;
  };
  HIMAGE start = cell(0), end = cell(4);
  EXPECT_LT(Difference(start, from), 3.0);
  EXPECT_LT(Difference(end, to), 3.0);
  for (HIMAGE i : {sheet, from, to, start, end}) DestroyImage(i);
}

TEST_F(Host, WritesEveryThumbnail) {
  const std::string folder = scratch + "/thumbs";
  Result r = Run("thumbs --size 48x27 -o " + Quote(folder));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> files = Files(folder);
  EXPECT_EQ(files.size(), catalogue.size());
  for (const std::string& name : files) {
    HIMAGE thumb = Load(folder + "/" + name);
    ASSERT_NE(thumb, nullptr) << name;
    EXPECT_EQ(GetImageWidth(thumb), 48) << name;
    EXPECT_EQ(GetImageHeight(thumb), 27) << name;
    DestroyImage(thumb);
  }
}

// The bundled pack has no problem; its shader "Clock Wipe" takes the plug-in's place on purpose.
TEST_F(Host, ChecksTheBundledResourcesClean) {
  Result r = Run("check " + Quote(resourceFolder));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The whole output is compared, so any further line fails the test. A note alone leaves the
  // status at 0.
  EXPECT_EQ(r.out, resourceFolder + "/ShaderTransConfig.xml:8: note: replaces the plug-in transition Clock Wipe\n");
}

// Folder links back up inside a catalogue folder are not followed, by the host's own walk as by the
// library's: list and check finish, nothing is listed twice, and check names each link once.
TEST_F(Host, FolderLinksBackUpEndNoWalk) {
  const std::string dir = scratch + "/looped";
  ASSERT_EQ(std::system(("cp -r " + Quote(resourceFolder) + " " + Quote(dir)).c_str()), 0);
  // The result is not checked, as the copied pack may already hold this folder.
  mkdir((dir + "/CommonTransConfig").c_str(), 0755);
  // The link named a leads to the folder it stands in, the link named b to the resource folder
  // above it. Either would make a walk that follows links go round without end.
  ASSERT_EQ(symlink(".", (dir + "/CommonTransConfig/a").c_str()), 0);
  ASSERT_EQ(symlink("..", (dir + "/CommonTransConfig/b").c_str()), 0);
  Result plain = Run("list --resources " + Quote(resourceFolder));
  Result looped = Run("list --resources " + Quote(dir));
  EXPECT_EQ(looped.status, 0) << looped.err;
  std::string relisted = looped.out;
  // The two tables differ in the folder they name. With that replaced they must be equal, so an
  // entry found twice through a link would show.
  for (size_t at; (at = relisted.find(dir)) != std::string::npos;) relisted.replace(at, dir.size(), resourceFolder);
  EXPECT_EQ(relisted, plain.out);
  Result check = Run("check " + Quote(dir));
  // Unlike a note, a link that leads back counts as a problem and turns the status to 1.
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  for (const char* link : {"/CommonTransConfig/a]", "/CommonTransConfig/b]"})
    EXPECT_NE(check.out.find(std::string(link) + " leads back to a folder above it; not followed"), std::string::npos)
        << check.out;
  EXPECT_NE(check.err.find("2 problem(s)"), std::string::npos) << check.err;
}

// A resource folder with one fault of each kind an author makes: exactly one line for each.
TEST_F(Host, ReportsEachProblemOfAResourceFolderOnce) {
  const std::string dir = scratch + "/broken";
  ASSERT_EQ(std::system(("cp -r " + Quote(resourceFolder) + " " + Quote(dir)).c_str()), 0);
  std::system(("rm -f " + Quote(dir + "/TrTo.bmp")).c_str());
  mkdir((dir + "/CommonTransConfig").c_str(), 0755);
  mkdir((dir + "/ShaderTransConfig").c_str(), 0755);
  mkdir((dir + "/AlphaTransConfig").c_str(), 0755);
  mkdir((dir + "/Merge").c_str(), 0755);
  // The text ends inside a tag, so the parser has to give up on the whole file.
  WriteText(dir + "/CommonTransConfig/broken.xml", "<TransInfos><TransInfo GUID=\"x\"");
  WriteText(dir + "/CommonTransConfig/more.xml",
            std::string("<TransInfos>\n  <TransInfo GUID=\"") + kWipeLeft + "\" TransName=\"Again\"/>\n"
            "  <TransInfo GUID=\"{00000000-1111-2222-3333-444444444444}\" TransName=\"Nobody\" ThumbFileName=\"gone.bmp\"/>\n"
            "</TransInfos>\n");
  WriteText(dir + "/ShaderTransConfig/extra.xml",
            "<TransInfos>\n"
            "  <TransInfo GUID=\"{AAAAAAAA-0000-0000-0000-000000000002}\" TransName=\"No Shader\" FragFileName=\"nothere.frag\" ThumbFileName=\"Default.bmp\"/>\n"
            "  <TransInfo GUID=\"{AAAAAAAA-0000-0000-0000-000000000003}\" TransName=\"Escape\" FragFileName=\"../../x.frag\" ThumbFileName=\"Default.bmp\"/>\n"
            "  <TransInfo GUID=\"{AAAAAAAA-0000-0000-0000-000000000001}\" TransName=\"Broken Shader\" FragFileName=\"broken.frag\" ThumbFileName=\"Default.bmp\"/>\n"
            "  <TransInfo TransName=\"Keyless One\" FragFileName=\"burn.glsl\" ThumbFileName=\"Default.bmp\"/>\n"
            "  <TransInfo TransName=\"Keyless Two\" FragFileName=\"burn.glsl\" ThumbFileName=\"Default.bmp\"/>\n"
            "  <TransInfo TransName=\"Keyless Two\" FragFileName=\"burn.glsl\" ThumbFileName=\"Default.bmp\"/>\n"
            "</TransInfos>\n");
  // The file exists and its path is fine; the fault, an undeclared name, shows only when the
  // shader is compiled.
  WriteText(dir + "/Shader/broken.frag", "in vec2 texCoord;\nout vec4 fragColor;\nvoid main() { fragColor = vec4(no_such_value, 1.0); }\n");
  WriteText(dir + "/AlphaTransConfig/extra.xml",
            "<TransInfos>\n  <TransInfo TransName=\"No Matte\" AlphaImageFileName=\"nothere.bmp\" ThumbFileName=\"nothere.bmp\"/>\n</TransInfos>\n");
  WriteText(dir + "/MergeTransConfig.xml",
            "<TransInfos>\n  <TransInfo GUID=\"{BBBBBBBB-0000-0000-0000-000000000001}\" TransName=\"Wave\" "
            "MergeVideoFileName=\"Wave.mp4\" MergeType=\"MergeVideoGray\" ThumbFileName=\"Wave.bmp\"/>\n</TransInfos>\n");
  // A real picture under this name keeps the merge entry's thumbnail, and the many layers that
  // name it below, from being reported as missing.
  WriteText(dir + "/Merge/Wave.bmp", ReadText(resourceFolder + "/TrFrom.bmp"));
  std::string layers = "<Layers><Layer File=\"gone.mp4\"/><Layer File=\"../out.mp4\"/>";
  for (int i = 0; i < 20; ++i) layers += "<Layer File=\"Wave.bmp\"/>";  // 22 layers: beyond the 16 read
  WriteText(dir + "/Merge/Wave.ml", layers + "</Layers>");

  Result r = Run("check " + Quote(dir));
  EXPECT_EQ(r.status, 1) << r.err;
  // The broken shader can be reported only where shaders run, so its line is expected only if the
  // catalogue holds a loaded one.
  const bool gpu = FirstOfKind("shader") != nullptr;
  std::vector<std::string> expected = {
      "missing default picture TrTo.bmp",
      "CommonTransConfig/broken.xml: does not parse",
      "CommonTransConfig/more.xml:2: duplicate key \"" + std::string(kWipeLeft) + "\"",
      "CommonTransConfig/more.xml:3: missing thumbnail Thumbnail/gone.bmp",
      "CommonTransConfig/more.xml:3: GUID {00000000-1111-2222-3333-444444444444} names no transition",
      "ShaderTransConfig/extra.xml:2: missing fragment shader Shader/nothere.frag",
      "ShaderTransConfig/extra.xml:3: FragFileName \"../../x.frag\" leaves the Shader folder",
      // Shader entries without GUID are keyed by their TransName: only a repeated name is a duplicate.
      "ShaderTransConfig/extra.xml:5: no GUID (the entry is known by its TransName)",
      "ShaderTransConfig/extra.xml:6: no GUID (the entry is known by its TransName)",
      "ShaderTransConfig/extra.xml:7: no GUID (the entry is known by its TransName)",
      "ShaderTransConfig/extra.xml:7: duplicate key \"Keyless Two\"",
      "AlphaTransConfig/extra.xml:2: missing matte image AlphaTransition/nothere.bmp",
      "AlphaTransConfig/extra.xml:2: missing thumbnail AlphaTransition/nothere.bmp",
      "MergeTransConfig.xml:2: missing merge video Merge/Wave.mp4",
      "Merge/Wave.ml: layer 1: missing layer media gone.mp4",
      "Merge/Wave.ml: layer 2: File \"../out.mp4\" leaves the layer file's folder",
      "Merge/Wave.ml: layer file has more than 16 \"Layer\" elements; the library reads only the first 16",
      "ShaderTransConfig.xml:8: note: replaces the plug-in transition Clock Wipe",
  };
  if (gpu) expected.push_back("ShaderTransConfig/extra.xml:4: \"Broken Shader\" renders no frame: ");
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (const std::string& e : expected) {
    // Counts the lines that contain the text; both a missing report and a repeated one fail.
    int found = 0;
    for (const std::string& line : lines) found += line.find(e) != std::string::npos;
    EXPECT_EQ(found, 1) << e << "\n" << r.out;
  }
  if (gpu) {
    EXPECT_NE(r.out.find("no_such_value"), std::string::npos) << "the compiler's message";
  }
  // Together with the loop above this rules out any line that isn't expected. It also means the
  // shader compiler's message must share its problem's single line.
  EXPECT_EQ(lines.size(), expected.size()) << r.out;
  for (const std::string& line : lines) EXPECT_EQ(line.rfind(dir, 0), 0u) << line;  // FILE[:LINE]: PROBLEM
}

// Requests that cannot be carried out: status 2, a message, and nothing written.
TEST_F(Host, RefusesBadRequestsWithStatusTwoAndWritesNothing) {
  const std::string dir = scratch + "/bad";
  mkdir(dir.c_str(), 0755);
  const std::string text = dir + "/notes.txt", existing = dir + "/existing.mp4";
  WriteText(text, "not a picture");
  WriteText(existing, "keep me");
  // Quoted without an extension. The cases append .mp4 or .png after the closing quote, and the
  // shell joins both into one word.
  const std::string o = Quote(dir + "/out");
  const std::string wipe = std::string(kWipeLeft) + " ";
  // Each entry is wrong in one respect, from an empty command line through bad sizes, formats and
  // patterns to paths that can't be read or written. Where an output is named, it's often one that
  // would work otherwise, so the refusal comes from the fault under test.
  const std::vector<std::string> cases = {
      "",
      "frobnicate",
      "list --bogus",
      "list extra",
      "list --resources " + Quote(dir + "/nowhere"),
      "render -o " + o + ".mp4",
      "render " + wipe,
      "render 'No Such Transition' -o " + o + ".mp4",
      "render 'No Such Transition' -o " + Quote(existing),
      "render " + wipe + "--size 0x10 -o " + o + ".mp4",
      "render " + wipe + "--size abc -o " + o + ".mp4",
      "render " + wipe + "--size 20000x10 -o " + o + ".mp4",
      "render " + wipe + "--size 33x19 -o " + o + ".mp4",
      "render " + wipe + "--size -o " + o + ".mp4",
      "render " + wipe + "-o " + o + ".avi",
      "render " + wipe + "-o " + o + ".png",
      "render " + wipe + "--at 1.5 -o " + o + ".png",
      "render " + wipe + "--at half -o " + o + ".png",
      "render " + wipe + "--at 0.5 -o " + o + ".mp4",
      "render " + wipe + "-o " + Quote(dir + "/missing/out.mp4"),
      "render " + wipe + "-o /proc/kivtrans-out.mp4",
      "render " + wipe + "-o " + Quote(dir + "/f%s.png"),
      "render " + wipe + "-o " + Quote(dir + "/f%d%d.png"),
      "render " + wipe + "--from " + Quote(dir + "/missing.bmp") + " -o " + o + ".mp4",
      "render " + wipe + "--from " + Quote(text) + " --size 64x36 -o " + o + ".mp4",
      "render " + wipe + "--resources " + Quote(dir + "/nowhere") + " -o " + o + ".mp4",
      "render --all " + wipe + "-o " + o,
      "render --all --format avi -o " + o,
      "render --all -o " + Quote(text),
      "sheet",
      "sheet -o " + o + ".gif",
      "sheet -o " + Quote(dir + "/missing/sheet.png"),
      "sheet --size 1x -o " + o + ".png",
      "thumbs",
      "thumbs -o " + Quote(text),
      "thumbs -o " + Quote(dir + "/missing/thumbs"),
      "check",
      "check " + Quote(dir + "/nowhere"),
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    Result r = Run(args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("kivtrans"), std::string::npos) << r.err;
    // Checked after every case, so the one that left something behind is the one named in the
    // trace. Hidden names are listed as well.
    EXPECT_EQ(Files(dir), (std::vector<std::string>{"existing.mp4", "notes.txt"}));
  }
  // One case names this file as the output of an unknown transition; its text must survive the
  // refusal.
  EXPECT_EQ(ReadText(existing), "keep me");
  EXPECT_FALSE(Exists("/proc/kivtrans-out.mp4"));
}

// An interrupted render takes its temporary files with it.
TEST_F(Host, AnInterruptedRenderLeavesNothingBehind) {
  const std::string dir = scratch + "/interrupted";
  mkdir(dir.c_str(), 0755);
  // The signal is sent only once a temporary entry has appeared in the folder, so there is
  // something to clean up. A shell without job control starts background commands with SIGINT
  // ignored, so kivtrans must install its own handler for the signal to take effect.
  const std::string command = "XDG_STATE_HOME=" + Quote(scratch) + " ./kivtrans render --all --size 640x360 -o " +
                              Quote(dir + "/all") + " > /dev/null 2>&1 & pid=$!; " +
                              kivtest::WaitForEntryIn(dir, "kivtrans-") + "kill -INT $pid; wait $pid; echo $?";
  // The whole script is quoted once more as the single argument of sh -c, so Capture's redirection
  // covers all of it and the echoed status is the only text.
  std::string status = Capture("sh -c " + Quote(command));
  // 130 is 128 + 2, the shell's way to report an end by SIGINT.
  EXPECT_EQ(std::atoi(status.c_str()), 130) << status;
  EXPECT_TRUE(Files(dir).empty());
}

}  // namespace

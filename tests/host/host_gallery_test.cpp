// kivtrans gallery: the page, its previews and thumbnails as files, then the page opened in
// headless Chromium (no console message, one card per transition, working filters and copy
// buttons, a screenshot), the escaping of what a catalogue names, and bad requests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/TextFiles.h"
#include "kiv/imageproc.h"

namespace {

using kivtest::Quote;
using kivtest::ReadText;
using kivtest::WriteText;

using Result = kivtest::CommandResult;

using kivtest::Exists;

// Undoes encodeURIComponent.
std::string Decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// What the probe below reports: "key=value" pairs separated by ';'.
std::map<std::string, std::string> Fields(const std::string& report) {
  std::map<std::string, std::string> fields;
  std::istringstream in(report);
  for (std::string pair; std::getline(in, pair, ';');) {
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) fields[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return fields;
}

// Runs inside a copy of the page, first of all: collects every error (uncaught, console error
// and warning, a picture that does not load, a policy violation), then, once all pictures are
// there, counts the cards each filter option leaves visible, searches, clicks a copy button and
// writes its report into the page for --dump-dom.
const char kProbe[] = R"(<script>
(function () {
  var errors = [];
  window.addEventListener('error', function (e) {
    var t = e.target;
    errors.push(t && t !== window && t.getAttribute ? 'cannot load ' + t.getAttribute('src') : String(e.message));
  }, true);
  window.addEventListener('unhandledrejection', function (e) { errors.push('rejected ' + e.reason); });
  document.addEventListener('securitypolicyviolation', function (e) { errors.push('policy ' + e.blockedURI); });
  ['error', 'warn'].forEach(function (level) {
    var original = console[level];
    console[level] = function () { errors.push(level + ' ' + Array.prototype.join.call(arguments, ' ')); original.apply(console, arguments); };
  });
  function finish(images) {
    var cards = Array.prototype.slice.call(document.querySelectorAll('.card'));
    var visible = function () { return cards.filter(function (c) { return c.offsetParent !== null; }).length; };
    var report = ['cards=' + cards.length, 'images=' + images, 'visible=' + visible()];
    ['kind', 'tag'].forEach(function (name) {
      var select = document.getElementById(name);
      Array.prototype.forEach.call(select.options, function (option) {
        if (!option.value) return;
        select.value = option.value;
        select.dispatchEvent(new Event('change'));
        report.push(name + ':' + encodeURIComponent(option.value) + '=' + visible());
      });
      select.value = '';
      select.dispatchEvent(new Event('change'));
    });
    var search = document.getElementById('search');
    search.value = cards[0].querySelector('code').textContent.toLowerCase();
    search.dispatchEvent(new Event('input'));
    report.push('search=' + visible());
    search.value = 'no such transition at all';
    search.dispatchEvent(new Event('input'));
    report.push('nomatch=' + visible() + ',' + (document.getElementById('none').offsetParent !== null));
    search.value = '';
    search.dispatchEvent(new Event('input'));
    report.push('names=' + encodeURIComponent(cards.map(function (c) { return c.querySelector('h2').textContent; }).join('\n')));
    report.push('tags=' + encodeURIComponent(cards.map(function (c) { return c.dataset.tag; }).join('\n')));
    var button = cards[0].querySelector('button.copy');
    button.click();
    setTimeout(function () {
      report.push('copy=' + button.textContent + ',' + encodeURIComponent(String(window.getSelection())));
      report.push('errors=' + encodeURIComponent(errors.join(' | ')));
      var pre = document.createElement('pre');
      pre.id = 'probe';
      pre.textContent = report.join(';');
      document.body.appendChild(pre);
    }, 300);
  }
  window.addEventListener('load', function () {
    var images = Array.prototype.slice.call(document.images), pending = images.length;
    var done = function () { if (--pending === 0) finish(images.length); };
    if (!pending) finish(0);
    images.forEach(function (img) {  // lazy pictures too: each loaded once in full
      var copy = new Image();
      copy.onload = function () { if (!copy.naturalWidth) errors.push('empty ' + img.getAttribute('src')); done(); };
      copy.onerror = function () { errors.push('cannot load ' + img.getAttribute('src')); done(); };
      copy.src = img.src;
    });
  });
})();
</script>
)";

class Gallery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch = kivtest::MakeScratchFolder("gallery");
    ASSERT_FALSE(scratch.empty());
    const char* resources = std::getenv("KIV_RESOURCES");
    resourceFolder = resources ? resources : "Resources";
    const Result list = Run("list --json --quick");
    ASSERT_EQ(list.status, 0) << list.err;
    const std::regex field("\"(id|name|kind|tag)\": \"([^\"]*)\""), ms("\"duration_ms\": ([0-9]+)");
    std::istringstream in(list.out);
    for (std::string line; std::getline(in, line);) {
      if (line.find("\"loaded\": true") == std::string::npos) continue;
      Listed t;
      for (std::sregex_iterator it(line.begin(), line.end(), field), end; it != end; ++it)
        ((*it)[1] == "id" ? t.id : (*it)[1] == "name" ? t.name : (*it)[1] == "kind" ? t.kind : t.tag) = (*it)[2];
      std::smatch m;
      if (std::regex_search(line, m, ms)) t.frames = static_cast<int>(std::stod(m[1]) / 1000.0 * 25.0) + 1;
      catalogue.push_back(t);
    }
    gallery = scratch + "/gallery";
    made = Run("gallery -o " + Quote(gallery));
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + Quote(scratch)).c_str()); }

  static Result Run(const std::string& args) {
    static int n = 0;
    const std::string base = scratch + "/run" + std::to_string(++n);
    return kivtest::RunCaptured("XDG_STATE_HOME=" + Quote(scratch) + " ./kivtrans " + args, base);
  }

  static bool HaveChromium() { return std::system("command -v chromium > /dev/null 2>&1") == 0; }

  // Headless Chromium (as root: without its sandbox) with a profile of its own, on `args`.
  static Result Chromium(const std::string& args) {
    static int n = 0;
    const std::string base = scratch + "/chromium" + std::to_string(++n);
    const std::string command = "timeout 180 chromium --headless --no-sandbox --disable-gpu --no-first-run "
                                "--user-data-dir=" + Quote(scratch + "/profile") + " " + args;
    return kivtest::RunCaptured(command, base);
  }

  // The probe's report on the page `folder`/index.html, run from a copy beside it.
  static std::map<std::string, std::string> Probe(const std::string& folder) {
    std::string page = ReadText(folder + "/index.html");
    const size_t head = page.find("<head>");
    if (head == std::string::npos) return {};
    page.insert(head + 6, kProbe);
    WriteText(folder + "/probe.html", page);
    const Result dom = Chromium("--virtual-time-budget=20000 --dump-dom " + Quote("file://" + folder + "/probe.html"));
    std::remove((folder + "/probe.html").c_str());
    std::smatch m;
    if (!std::regex_search(dom.out, m, std::regex("<pre id=\"probe\">([^<]*)</pre>"))) {
      ADD_FAILURE() << "no report in the page; chromium said:\n" << dom.err.substr(0, 4000);
      return {};
    }
    return Fields(m[1]);
  }

  struct Listed {
    std::string id, name, kind, tag;
    int frames = 0;
  };
  static inline std::string scratch, resourceFolder, gallery;
  static inline std::vector<Listed> catalogue;
  static inline Result made;
};

// The page names every transition once, every file it shows is inside its folder, and nothing in
// it reaches out: a preview plays every frame of the transition and loops forever.
TEST_F(Gallery, WritesOneCardPerTransitionWithItsOwnFiles) {
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_FALSE(catalogue.empty());
  const std::string page = ReadText(gallery + "/index.html");
  size_t cards = 0;
  for (size_t at = 0; (at = page.find("<article class=\"card\"", at)) != std::string::npos; ++at) ++cards;
  EXPECT_EQ(cards, catalogue.size());
  for (const Listed& t : catalogue) EXPECT_NE(page.find("data-id=\"" + t.id + "\""), std::string::npos) << t.id;
  EXPECT_EQ(page.find("://"), std::string::npos);
  EXPECT_EQ(page.find("url("), std::string::npos);
  EXPECT_EQ(page.find("@import"), std::string::npos);

  std::set<std::string> shown;
  const std::string text = page;
  const std::regex source("(src|href)=\"([^\"]*)\"");
  for (std::sregex_iterator it(text.begin(), text.end(), source), end; it != end; ++it) {
    const std::string file = (*it)[2];
    SCOPED_TRACE(file);
    EXPECT_TRUE(file.rfind("previews/", 0) == 0 || file.rfind("thumbs/", 0) == 0);
    EXPECT_EQ(file.find(".."), std::string::npos);
    EXPECT_TRUE(Exists(gallery + "/" + file));
    shown.insert(file);
  }
  EXPECT_EQ(shown.size(), 2 * catalogue.size());  // a preview and a thumbnail each, none shared

  std::multiset<int> expectedFrames, frames;
  for (const Listed& t : catalogue) expectedFrames.insert(t.frames);
  for (const std::string& file : shown) {
    SCOPED_TRACE(file);
    if (file.rfind("thumbs/", 0) == 0) {
      HIMAGE thumb = CreateImage();
      const std::string path = gallery + "/" + file;
      ASSERT_TRUE(LoadImageFile(thumb, std::u16string(path.begin(), path.end()).c_str()));
      EXPECT_EQ(GetImageWidth(thumb), 160);
      EXPECT_EQ(GetImageHeight(thumb), 90);
      DestroyImage(thumb);
      continue;
    }
    const std::string gif = ReadText(gallery + "/" + file);
    EXPECT_NE(gif.find(std::string("NETSCAPE2.0\x03\x01\x00\x00", 16)), std::string::npos);  // loops forever
    const std::string probe = gallery + "/probe.txt";
    std::system(("ffprobe -v error -count_frames -show_entries stream=width,height,nb_read_frames -of csv=p=0 " +
                 Quote(gallery + "/" + file) + " > " + Quote(probe))
                    .c_str());
    int width = 0, height = 0, count = 0;
    ASSERT_EQ(std::sscanf(ReadText(probe).c_str(), "%d,%d,%d", &width, &height, &count), 3);
    std::remove(probe.c_str());
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 135);
    frames.insert(count);
  }
  EXPECT_EQ(frames, expectedFrames);
  EXPECT_EQ(std::system(("ls -A " + Quote(scratch) + " " + Quote(gallery) + " | grep -q 'kivtrans-[0-9]*[.]tmp$'").c_str()) == 0, false);
}

TEST_F(Gallery, OpensInHeadlessChromiumWithoutAConsoleMessage) {
  ASSERT_EQ(made.status, 0) << made.err;
  if (!HaveChromium()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  // The page as it is: Chromium logs every console message of the page (an error, a warning, a
  // refused request) on standard error.
  const Result logged = Chromium("--enable-logging=stderr --v=0 --virtual-time-budget=10000 --dump-dom " +
                                 Quote("file://" + gallery + "/index.html"));
  EXPECT_EQ(logged.status, 0) << logged.err;
  EXPECT_EQ(logged.err.find(":CONSOLE"), std::string::npos) << logged.err;
  EXPECT_NE(logged.out.find("class=\"card\""), std::string::npos);

  const std::map<std::string, std::string> report = Probe(gallery);
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(Decoded(report.at("errors")), "");
  EXPECT_EQ(report.at("cards"), std::to_string(catalogue.size()));
  EXPECT_EQ(report.at("visible"), std::to_string(catalogue.size()));
  EXPECT_EQ(report.at("images"), std::to_string(2 * catalogue.size()));
  std::map<std::string, int> kinds, tags;
  for (const Listed& t : catalogue) {
    ++kinds[t.kind];
    if (!t.tag.empty()) ++tags[t.tag];
  }
  for (const auto& [kind, count] : kinds) EXPECT_EQ(report.at("kind:" + kind), std::to_string(count)) << kind;
  for (const auto& [tag, count] : tags) EXPECT_EQ(report.at("tag:" + tag), std::to_string(count)) << tag;
  size_t options = 0;
  for (const auto& [key, value] : report) options += key.rfind("kind:", 0) == 0 || key.rfind("tag:", 0) == 0;
  EXPECT_EQ(options, kinds.size() + tags.size());
  EXPECT_EQ(report.at("search"), "1");
  EXPECT_EQ(report.at("nomatch"), "0,true");
  // Copied, or (where headless Chromium keeps the clipboard to itself) the identifier selected.
  const std::string copy = Decoded(report.at("copy"));
  EXPECT_TRUE(copy == "Copied," + catalogue.front().id || copy == "Copied," || copy == "Selected," + catalogue.front().id)
      << copy;

  // What a person sees: the screenshot is a page of cards, not an empty one.
  const std::string shot = scratch + "/gallery.png";
  const Result taken = Chromium("--window-size=1280,900 --screenshot=" + Quote(shot) + " " + Quote("file://" + gallery + "/index.html"));
  ASSERT_EQ(taken.status, 0) << taken.err;
  HIMAGE image = CreateImage();
  ASSERT_TRUE(LoadImageFile(image, std::u16string(shot.begin(), shot.end()).c_str()));
  EXPECT_EQ(GetImageWidth(image), 1280);
  EXPECT_EQ(GetImageHeight(image), 900);
  std::set<uint32_t> colours;
  for (int y = 0; y < 900; y += 7)
    for (int x = 0; x < 1280; x += 7) {
      const BYTE* p = GetImageBits(image) + y * GetImagePitch(image) + 4 * x;
      colours.insert(static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16);
    }
  EXPECT_GT(colours.size(), 500u);  // pictures, not a blank or an error page
  DestroyImage(image);
  if (const char* keep = std::getenv("KIV_GALLERY_SCREENSHOT")) std::system(("cp " + Quote(shot) + " " + Quote(keep)).c_str());
}

// What a catalogue names reaches the page as text; a transition that cannot render gets a card
// that says so (status 1); a gallery written again replaces its own files whole and nothing else.
TEST_F(Gallery, EscapesWhatACatalogueNamesAndReplacesItsOwnFilesOnly) {
  const std::string pack = scratch + "/pack";
  ASSERT_EQ(std::system(("cp -r " + Quote(resourceFolder) + " " + Quote(pack)).c_str()), 0);
  const std::string name = "<b>\"Fish & Chips\"</b> 'x' <script>alert(1)</script>", tag = "A&B <i>";
  WriteText(pack + "/AlphaTransConfig/extra.xml",
            "<TransInfos>\n"
            "  <TransInfo TransName=\"&lt;b&gt;&quot;Fish &amp; Chips&quot;&lt;/b&gt; 'x' &lt;script&gt;alert(1)&lt;/script&gt;\" "
            "AlphaImageFileName=\"WipeLeft.bmp\" ThumbFileName=\"WipeLeft_thumb.bmp\" ResourceTag=\"A&amp;B &lt;i&gt;\"/>\n"
            "  <TransInfo TransName=\"Broken Matte\" AlphaImageFileName=\"broken.bmp\" ThumbFileName=\"WipeLeft_thumb.bmp\"/>\n"
            "</TransInfos>\n");
  WriteText(pack + "/AlphaTransition/broken.bmp", "not a picture");

  const std::string out = scratch + "/again";
  WriteText(out + "/notes.txt", "mine");
  WriteText(out + "/previews/stale.gif", "an older gallery's");
  const Result r = Run("gallery --size 64x36 --resources " + Quote(pack) + " -o " + Quote(out));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("\"Broken Matte\" cannot be rendered"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(out + "/notes.txt"), "mine");
  EXPECT_FALSE(Exists(out + "/previews/stale.gif"));
  EXPECT_TRUE(Exists(out + "/index.html"));
  EXPECT_EQ(std::system(("ls -A " + Quote(scratch) + " " + Quote(out) + " | grep -q 'kivtrans-[0-9]*[.]tmp$'").c_str()) == 0, false);

  const std::string page = ReadText(out + "/index.html");
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_NE(page.find("cannot be rendered: its matte"), std::string::npos);
  if (!HaveChromium()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  const std::map<std::string, std::string> report = Probe(out);
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(Decoded(report.at("errors")), "");
  const std::string names = Decoded(report.at("names")), tags = Decoded(report.at("tags"));
  EXPECT_NE(names.find("\n" + name + "\n"), std::string::npos) << names;
  EXPECT_NE(names.find("\nBroken Matte"), std::string::npos) << names;
  EXPECT_NE(tags.find("\n" + tag + "\n"), std::string::npos) << tags;
  EXPECT_EQ(report.at("tag:A%26B%20%3Ci%3E"), "1");
  EXPECT_EQ(report.at("cards"), std::to_string(catalogue.size() + 2));
  EXPECT_EQ(report.at("images"), std::to_string(2 * catalogue.size() + 3));  // the broken one: a thumbnail only
}

// Requests that cannot be carried out: status 2 (1 for something of the other kind in the way),
// a message, and nothing written.
TEST_F(Gallery, RefusesBadRequests) {
  const std::string dir = scratch + "/bad";
  WriteText(dir + "/file.txt", "a file");
  WriteText(dir + "/inway/previews", "a file where a folder goes");
  struct Case {
    std::string args;
    int status;
  } cases[] = {
      {"gallery", 2},
      {"gallery -o " + Quote(dir + "/file.txt"), 2},
      {"gallery -o " + Quote(dir + "/missing/gallery"), 2},
      {"gallery --size 0x9 -o " + Quote(dir + "/g"), 2},
      {"gallery extra -o " + Quote(dir + "/g"), 2},
      {"gallery --from " + Quote(dir + "/file.txt") + " -o " + Quote(dir + "/g"), 2},
      {"gallery --resources " + Quote(dir + "/nowhere") + " -o " + Quote(dir + "/g"), 2},
      {"gallery -o " + Quote(dir + "/inway"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find("kivtrans gallery: "), std::string::npos) << r.err;
    EXPECT_EQ(std::system(("ls -A " + Quote(dir) + " | grep -qv -e '^file.txt$' -e '^inway$'").c_str()) == 0, false);
    EXPECT_EQ(ReadText(dir + "/inway/previews"), "a file where a folder goes");
  }
}

// Stopped while it writes previews, over an older gallery: that stays as it was, and nothing of
// the new one is left.
TEST_F(Gallery, AnInterruptedGalleryLeavesTheOlderOneAsItWas) {
  const std::string dir = scratch + "/interrupted", out = dir + "/gallery";
  WriteText(dir + "/keep.txt", "kept");
  WriteText(out + "/index.html", "an older page");
  WriteText(out + "/previews/old.gif", "an older preview");
  const std::string staged = dir + "/.gallery.kivtrans-$pid.tmp/previews";
  // Under the sanitizers, without the leak check for this run: FFmpeg's GIF muxer keeps its last
  // packet until the trailer, which a stopped output never writes (the process ends right after).
  const std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" XDG_STATE_HOME=" + Quote(scratch) + " ./kivtrans gallery --size 640x360 -o " + Quote(out) +
                              " > /dev/null 2> " + Quote(dir + "/err") + " & pid=$!; " +
                              kivtest::WaitForEntryIn(staged, "") + "kill -INT $pid; wait $pid; echo $?";
  const std::string file = scratch + "/status.txt";
  std::system(("sh -c " + Quote(command) + " > " + Quote(file)).c_str());
  EXPECT_EQ(std::atoi(ReadText(file).c_str()), 130);
  EXPECT_EQ(ReadText(dir + "/err"), "kivtrans gallery: stopped by SIGINT; nothing written, existing files untouched\n");
  std::remove((dir + "/err").c_str());
  EXPECT_EQ(ReadText(out + "/index.html"), "an older page");
  EXPECT_EQ(ReadText(out + "/previews/old.gif"), "an older preview");
  EXPECT_EQ(std::system(("ls -A " + Quote(dir) + " | grep -qv -e '^keep.txt$' -e '^gallery$'").c_str()) == 0, false);
  EXPECT_EQ(std::system(("ls -A " + Quote(out) + " | grep -qv -e '^index.html$' -e '^previews$'").c_str()) == 0, false);
}

}  // namespace

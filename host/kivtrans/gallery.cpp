/*
 * Builds a browsable web page of a resource pack: an animated GIF preview and a PNG thumbnail for
 * the transitions that load, shown as cards on one HTML page. GalleryCommand drives it: arguments
 * are checked, the library and the two pictures are loaded, then RenderPreview and SaveThumbnail
 * fill a GalleryCard per transition. GalleryPage turns the finished cards into one string with
 * style and script inline, and WritePage stores it. Output goes through a StagedFolder, whose
 * Commit comes after the page is written. A transition that cannot be rendered still gets a card,
 * which gives the reason, and the command then ends in failure.
 */
#include "gallery.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "commands.h"
#include "library.h"
#include "output.h"
#include "probe.h"
#include "render.h"
#include "util.h"

namespace kivtrans {

namespace {

constexpr int kPreviewWidth = 240, kPreviewHeight = 135;  // a card's preview, 16:9
constexpr int kThumbWidth = 160, kThumbHeight = 90;        // the thumbnail files, shown at half size
// These three names are the whole output. ParseGalleryArguments checks the same three for
// something in the way, so a new output name belongs in its list too.
constexpr const char* kPage = "index.html";
constexpr const char* kPreviews = "previews";
constexpr const char* kThumbs = "thumbs";

// The kinds in the order the filter offers them.
constexpr const char* kKindOrder[] = {"plugin", "shader", "merge", "alpha", "blank"};

// The page's own rules: nothing but its folder's pictures, its inline style and its inline script;
// no request leaves the disk even for a name written into a catalogue.
constexpr const char* kPolicy =
    "default-src 'none'; img-src 'self' file:; style-src 'unsafe-inline'; script-src 'unsafe-inline'";

// --preview and --aspect are not set here: GalleryPage puts them on the body from the preview
// size. The .kind colours go by the kind names in kKindOrder; another kind keeps the dim colour of
// .meta.
constexpr const char* kStyle = R"(
:root { color-scheme: dark; --bg: #1c1e22; --card: #26292f; --line: #363a42; --text: #eeeeee; --dim: #9a9a9a; }
* { box-sizing: border-box; }
body { margin: 0; background: var(--bg); color: var(--text); font: 14px/1.4 system-ui, sans-serif; }
header { position: sticky; top: 0; z-index: 1; background: var(--bg); border-bottom: 1px solid var(--line);
         padding: 12px 20px; display: flex; flex-wrap: wrap; gap: 8px 24px; align-items: baseline; }
h1 { font-size: 18px; margin: 0; }
.filters { display: flex; flex-wrap: wrap; gap: 8px 16px; align-items: center; }
.filters label { color: var(--dim); }
select, input, button { font: inherit; color: var(--text); background: var(--card); border: 1px solid var(--line);
                        border-radius: 4px; padding: 3px 6px; }
#shown { color: var(--dim); }
main { display: grid; grid-template-columns: repeat(auto-fill, minmax(var(--preview), 1fr)); gap: 16px; padding: 20px; }
.card { background: var(--card); border: 1px solid var(--line); border-radius: 6px; overflow: hidden;
        display: flex; flex-direction: column; }
.card[hidden] { display: none; }
.preview { display: block; width: 100%; height: auto; aspect-ratio: var(--aspect); background: #000; object-fit: contain; }
.preview.missing { display: flex; align-items: center; justify-content: center; padding: 8px; text-align: center;
                   color: #e05050; background: #2e2226; font-size: 12px; }
.body { display: flex; gap: 10px; padding: 8px 10px 4px; align-items: center; }
.thumb { width: 64px; height: auto; border-radius: 3px; flex: none; }
h2 { font-size: 15px; margin: 0; overflow-wrap: anywhere; }
.meta { margin: 2px 0 0; color: var(--dim); font-size: 12px; display: flex; flex-wrap: wrap; gap: 4px 10px; }
.kind { text-transform: uppercase; letter-spacing: .05em; font-weight: 600; }
.kind.plugin { color: #7fb2ff; } .kind.shader { color: #c18cff; } .kind.merge { color: #ffb36b; }
.kind.alpha { color: #6fd39a; } .kind.blank { color: #bbbbbb; }
.id { display: flex; gap: 6px; align-items: center; padding: 4px 10px 10px; margin-top: auto; }
code { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; color: var(--dim);
       font-size: 11px; }
button.copy { cursor: pointer; font-size: 12px; padding: 1px 8px; }
p.none { grid-column: 1 / -1; color: var(--dim); }
)";

// A card shows only when kind, tag and search all match, and an empty control matches everything.
// The script finds its controls by the ids GalleryPage writes and reads the data attributes Card
// writes, so a rename must be made on both sides. The raw string ends at the first closing
// parenthesis followed by a double quote, so the script must not contain that pair.
constexpr const char* kScript = R"(
(function () {
  var cards = Array.prototype.slice.call(document.querySelectorAll('.card'));
  var kind = document.getElementById('kind'), tag = document.getElementById('tag');
  var search = document.getElementById('search'), shown = document.getElementById('shown');
  var none = document.getElementById('none');
  function apply() {
    var words = search.value.trim().toLowerCase(), count = 0;
    cards.forEach(function (card) {
      var show = (!kind.value || card.dataset.kind === kind.value) && (!tag.value || card.dataset.tag === tag.value) &&
                 (!words || card.dataset.search.indexOf(words) >= 0);
      card.hidden = !show;
      if (show) count++;
    });
    shown.textContent = count + ' of ' + cards.length + ' shown';
    none.hidden = count > 0;
  }
  [kind, tag].forEach(function (select) { select.addEventListener('change', apply); });
  search.addEventListener('input', apply);
  // The identifier to the clipboard; where the browser refuses (an older one, or a page it does
  // not trust), the identifier is selected for the user to copy.
  function copied(button, ok) {
    button.textContent = ok ? 'Copied' : 'Selected';
    setTimeout(function () { button.textContent = 'Copy'; }, 1500);
  }
  function select(button) {
    var range = document.createRange();
    range.selectNodeContents(button.parentNode.querySelector('code'));
    var selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    var ok = false;
    try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
    copied(button, ok);
  }
  cards.forEach(function (card) {
    var button = card.querySelector('button.copy');
    button.addEventListener('click', function () {
      if (navigator.clipboard && window.isSecureContext) {
        navigator.clipboard.writeText(button.dataset.id).then(function () { copied(button, true); },
                                                               function () { select(button); });
      } else {
        select(button);
      }
    });
  });
  apply();
})();
)";

// "2.0 s", "3.04 s".
std::string Length(int ms) {
  char text[32];
  // Whole tenths of a second get one decimal and the rest two: 2500 leaves no remainder and gives
  // "2.5 s", 1250 leaves 50 and gives "1.25 s".
  std::snprintf(text, sizeof text, ms % 100 == 0 ? "%.1f s" : "%.2f s", ms / 1000.0);
  return text;
}

std::string LowerCase(std::string text) {
  // The cast matters: tolower is undefined for a negative value, which a plain char can hold for
  // the bytes of non-ASCII UTF-8 text.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The options of a filter: every value the cards carry, with its count, after "all".
std::string Options(const std::vector<std::pair<std::string, int>>& values) {
  // The empty value is what the script takes as "no filter".
  std::string html = "<option value=\"\">all</option>";
  for (const auto& [value, count] : values)
    html += "<option value=\"" + HtmlText(value) + "\">" + HtmlText(value) + " (" + std::to_string(count) + ")</option>";
  return html;
}

// The HTML of one card. Text from the catalogue goes through HtmlText, in attributes as well as in
// content; width and height are the preview's size in pixels.
std::string Card(const GalleryCard& card, int width, int height) {
  const std::string name = HtmlText(card.name), id = HtmlText(card.id);
  // The search text is lower-cased here because the script lower-cases what the user types and
  // then looks for it as a plain substring of name and identifier.
  std::string html = "<article class=\"card\" data-kind=\"" + HtmlText(card.kind) + "\" data-tag=\"" + HtmlText(card.tag) +
                     "\" data-search=\"" + HtmlText(LowerCase(card.name + " " + card.id)) + "\">\n";
  // An empty preview path marks a transition that could not be rendered, and its reason takes the
  // picture's place.
  if (!card.preview.empty())
    html += "  <img class=\"preview\" src=\"" + HtmlText(card.preview) + "\" width=\"" + std::to_string(width) +
            "\" height=\"" + std::to_string(height) + "\" alt=\"" + name + ", playing\" loading=\"lazy\">\n";
  else
    html += "  <div class=\"preview missing\">cannot be rendered: " + HtmlText(card.problem) + "</div>\n";
  html += "  <div class=\"body\">";
  if (!card.thumbnail.empty())
    html += "<img class=\"thumb\" src=\"" + HtmlText(card.thumbnail) + "\" width=\"" + std::to_string(kThumbWidth) +
            "\" height=\"" + std::to_string(kThumbHeight) + "\" alt=\"thumbnail\" loading=\"lazy\">";
  html += "<div><h2>" + name + "</h2><p class=\"meta\"><span class=\"kind " + HtmlText(card.kind) + "\">" +
          HtmlText(card.kind) + "</span>";
  if (!card.tag.empty()) html += "<span class=\"tag\">" + HtmlText(card.tag) + "</span>";
  html += "<span class=\"length\">" + Length(card.durationMs) + "</span></p></div></div>\n";
  // The style cuts a long identifier short, so the title carries it whole. The button must stay a
  // sibling of the code element: the script's fallback looks for it under the button's parent.
  html += "  <div class=\"id\"><code title=\"" + id + "\">" + id + "</code><button type=\"button\" class=\"copy\" data-id=\"" +
          id + "\" title=\"Copy the identifier\">Copy</button></div>\n</article>\n";
  return html;
}

// A gallery command as its arguments give it.
struct GalleryJob {
  std::string out;
  int width = kPreviewWidth, height = kPreviewHeight;
};

// Turns the arguments into a job or fails. It touches only paths and numbers, so a bad command
// line ends before the library or a picture is loaded.
GalleryJob ParseGalleryArguments(const Arguments& args) {
  if (!args.Positionals().empty()) UsageFail("unexpected argument \"" + args.Positionals().front() + "\"");
  if (!args.Has("-o")) UsageFail("gallery wants an output folder: -o DIR");
  GalleryJob job;
  // Trailing slashes go, but a lone one stays as the root: "out//" becomes "out" and "/" remains
  // "/".
  job.out = args.Get("-o");
  while (job.out.size() > 1 && job.out.back() == '/') job.out.pop_back();
  if (job.out.empty()) UsageFail("-o wants a folder");
  if (IsFile(job.out)) UsageFail("\"" + job.out + "\" is a file, not a folder");
  if (args.Has("--size")) ParseSize(args.Get("--size"), &job.width, &job.height);
  // The check runs for the default size as well as for one given with --size.
  CheckFrameSize(OutputKind::Gif, job.width, job.height);
  // An option given with an empty value is refused here; leaving the option out is fine and
  // selects the pack's own picture later.
  if ((args.Has("--from") && args.Get("--from").empty()) || (args.Has("--to") && args.Get("--to").empty()))
    UsageFail("--from and --to want a picture file");
  // What the page replaces, checked before anything is rendered: something of the other kind
  // there stays, and nothing is written.
  for (const auto& [name, folder] : {std::pair{kPage, false}, std::pair{kPreviews, true}, std::pair{kThumbs, true}}) {
    const std::string target = JoinPath(job.out, name);
    if (HoldsOtherKind(target, folder)) Fail(kExitFailure, OtherKindInTheWay(target, folder));
  }
  return job;
}

// The transition's preview as an animated GIF at `path`; "" when written, else why it cannot be
// rendered (what it wrote is gone).
std::string RenderPreview(IKIVResource* resource, const TransitionInfo& info, const std::pair<Image, Image>& pictures,
                          const GalleryJob& job, const std::string& path, int item, int items) {
  std::string why = WhyNotRendering(resource, info);
  if (!why.empty()) return why;
  std::unique_ptr<FrameSource> source;
  try {
    // A Failure while opening the source becomes the card's reason, so one bad transition does not
    // end the run.
    source = OpenDirect(resource, pictures.first, pictures.second, job.width, job.height, false, true, {}, Fit::Stretch,
                        MayUseTheOtherSlot(info.kind));
  } catch (const Failure& failure) {
    return failure.message;
  }
  // The sink needs the source's frame rate, so it opens second. It stands outside the try: a
  // Failure about the output file is not the transition's fault and passes on to the caller.
  std::unique_ptr<FrameSink> sink = OpenSink(path, OutputKind::Gif, job.width, job.height, source->FrameRate());
  Picture picture(job.width, job.height);
  ProgressBar bar(info.name, source->FrameCount(), " fps", item, items);
  for (int i = 0; i < source->FrameCount(); ++i) {
    // Kept out of the try below, so that a stop is not mistaken for a transition that cannot be
    // rendered.
    StopIfInterrupted();
    try {
      source->Render(i, picture);
    } catch (const Failure& failure) {
      // Leaves without Commit, so the half-made preview is not kept.
      return failure.message;
    }
    sink->Write(picture);
    bar.Update(i + 1);
  }
  // Reached only when every frame has been rendered and written.
  sink->Commit();
  bar.Finish();
  return "";
}

// The transition's thumbnail as a PNG at `path`; false when it has none.
bool SaveThumbnail(IKIVResource* resource, const std::string& path) {
  IThumbnail* thumb = nullptr;
  BITMAPINFOHEADER* header = nullptr;
  BYTE* bits = nullptr;
  bool saved = false;
  // The picture must yield its bitmap before it counts as a thumbnail; header and bits serve only
  // this test. A thumbnail that exists but cannot be saved ends the command, while a missing one
  // just returns false.
  if (SUCCEEDED(resource->GetThumbnail(&thumb)) && thumb && SUCCEEDED(thumb->GetDib(&header, &bits))) {
    const std::u16string wide = Utf16(path);
    if (FAILED(thumb->SaveImage(wide.c_str(), 2, 0))) Fail(kExitFailure, "cannot write \"" + path + "\"");
    saved = true;
  }
  // GetThumbnail may have succeeded where GetDib failed, so the release does not depend on saved.
  if (thumb) thumb->Release();
  return saved;
}

// "07-wipe-left": the file name of a transition's preview and thumbnail, unique by its place in
// the catalogue, numbered to the width of the largest.
std::string FileStem(int index, int count, const std::string& name) {
  // The width comes from the last index, not the count: 10 entries end at 9 and need one digit,
  // 120 end at 119 and need three, so index 7 becomes "007". The max keeps an empty list from
  // giving "-1".
  const int digits = static_cast<int>(std::to_string(std::max(count - 1, 0)).size());
  std::string number = std::to_string(index);
  if (static_cast<int>(number.size()) < digits) number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
  return number + "-" + Slug(name);
}

void WritePage(const std::string& path, const std::string& page) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) Fail(kExitFailure, "cannot write \"" + path + "\"");
  const bool written = std::fwrite(page.data(), 1, page.size(), file) == page.size();
  // Buffered bytes may reach the disk only at the close, so its result counts too. fclose comes
  // first in the condition so that a short write cannot skip it.
  if (std::fclose(file) != 0 || !written) Fail(kExitFailure, "cannot write \"" + path + "\" (disk full?)");
}

}  // namespace

// Escapes text for element content and for attributes in either kind of quotes. It works byte by
// byte, which leaves UTF-8 intact because the bytes of a multi-byte character are never one of
// these five. Escape once only: a second pass would turn "&amp;" into "&amp;amp;".
std::string HtmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Builds the page purely from its arguments, without touching the disk. Picture paths in the cards
// are taken as relative to the page.
std::string GalleryPage(const std::string& title, const std::vector<GalleryCard>& cards, int width, int height) {
  std::vector<std::pair<std::string, int>> kinds, tags;
  std::map<std::string, int> kindCount, tagCount;
  for (const GalleryCard& card : cards) {
    ++kindCount[card.kind];
    // Cards without a tag are not counted, so they appear only while the tag filter is at "all".
    if (!card.tag.empty()) ++tagCount[card.tag];
  }
  for (const char* kind : kKindOrder)
    if (kindCount.count(kind)) kinds.emplace_back(kind, kindCount[kind]);
  // Kinds that kKindOrder does not know follow the known ones in the map's order, so none is
  // missing from the filter.
  for (const auto& [kind, count] : kindCount)
    if (std::find(std::begin(kKindOrder), std::end(kKindOrder), kind) == std::end(kKindOrder)) kinds.emplace_back(kind, count);
  tags.assign(tagCount.begin(), tagCount.end());
  // Sorts without regard to case. The map delivers "Fade", "Zoom", "fade"; the result is "Fade",
  // "fade", "Zoom", and being stable it keeps the map's order between the first two.
  std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return LowerCase(a.first) < LowerCase(b.first); });

  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // A policy in a meta element governs only what comes after it, so it stays ahead of the style
  // and the script.
  html += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kPolicy) + "\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<title>" + HtmlText(title) + " \u2014 " + std::to_string(cards.size()) + " transitions</title>\n";
  html += "<style>" + std::string(kStyle) + "</style>\n</head>\n";
  html += "<body style=\"--preview: " + std::to_string(width) + "px; --aspect: " + std::to_string(width) + " / " +
          std::to_string(height) + "\">\n<header>\n";
  html += "<h1>" + HtmlText(title) + " \u2014 " + std::to_string(cards.size()) + " transitions</h1>\n";
  html += "<div class=\"filters\">\n";
  html += "<label>kind <select id=\"kind\">" + Options(kinds) + "</select></label>\n";
  html += "<label>tag <select id=\"tag\">" + Options(tags) + "</select></label>\n";
  html += "<label>search <input id=\"search\" type=\"search\" placeholder=\"name or identifier\"></label>\n";
  html += "<span id=\"shown\">" + std::to_string(cards.size()) + " shown</span>\n</div>\n</header>\n<main>\n";
  for (const GalleryCard& card : cards) html += Card(card, width, height);
  html += "<p class=\"none\" id=\"none\" hidden>No transition matches.</p>\n";
  // The script runs as soon as it is parsed, so it has to follow the cards and controls it looks
  // up.
  html += "</main>\n<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
  return html;
}

int GalleryCommand(const Arguments& args) {
  const GalleryJob job = ParseGalleryArguments(args);
  StagedFolder folder(job.out);  // refuses an unwritable output before the library loads
  TransitionLibrary lib(args.Get("--resources", kDefaultResources), kThumbWidth, kThumbHeight);
  const std::string resources = lib.ResourceFolder();
  std::pair<Image, Image> pictures = {Image::Load(args.Get("--from", JoinPath(resources, "TrFrom.bmp"))),
                                      Image::Load(args.Get("--to", JoinPath(resources, "TrTo.bmp")))};
  // Scaled once here to the preview size, so the loop hands the same pair to each transition.
  pictures = {pictures.first.Scaled(job.width, job.height), pictures.second.Scaled(job.width, job.height)};
  if (!MakeFolders(folder.Path(kPreviews)) || !MakeFolders(folder.Path(kThumbs)))
    Fail(kExitUsage, "cannot make folders beside \"" + job.out + "\"");

  const std::vector<TransitionInfo> list = lib.List();
  // Only loaded entries count, as the total for the progress bar.
  const int items = static_cast<int>(std::count_if(list.begin(), list.end(), [](const TransitionInfo& t) { return t.loaded; }));
  std::vector<GalleryCard> cards;
  int failures = 0;
  for (const TransitionInfo& info : list) {
    StopIfInterrupted();
    if (!info.loaded) continue;
    IKIVResource* resource = nullptr;
    if (FAILED(lib.Manager()->GetResourceByIndex(info.index, &resource)) || !resource) continue;
    // Releases the resource however the iteration ends, including by an exception from rendering
    // or saving.
    struct Held {
      IKIVResource* resource;
      ~Held() { ReleaseResource(resource); }
    } held{resource};
    GalleryCard card{info.id, info.name, info.kind, info.tag, info.durationMs, "", "", ""};
    // Uses the index in the full catalogue, so entries that did not load leave gaps in the
    // numbers.
    const std::string stem = FileStem(info.index, static_cast<int>(list.size()), info.name);
    // Relative with forward slashes, because the same string names the file inside the staged
    // folder and the src in the page.
    const std::string preview = std::string(kPreviews) + "/" + stem + ".gif", thumb = std::string(kThumbs) + "/" + stem + ".png";
    card.problem = RenderPreview(resource, info, pictures, job, folder.Path(preview), static_cast<int>(cards.size()) + 1, items);
    if (card.problem.empty()) {
      card.preview = preview;
    } else {
      // Previews and thumbnails count separately, so one transition can add two.
      ++failures;
      std::fprintf(stderr, "kivtrans gallery: \"%s\" cannot be rendered: %s\n", info.name.c_str(), card.problem.c_str());
    }
    if (SaveThumbnail(resource, folder.Path(thumb))) {
      card.thumbnail = thumb;
    } else {
      ++failures;
      std::fprintf(stderr, "kivtrans gallery: \"%s\" has no thumbnail picture (%s)\n", info.name.c_str(),
                   info.thumbnail.empty() ? "no file" : info.thumbnail.c_str());
    }
    cards.push_back(std::move(card));
  }
  // Comes before the page and the Commit, so an empty pack does not produce an empty gallery.
  if (cards.empty()) UsageFail("no transitions in " + resources);
  WritePage(folder.Path(kPage), GalleryPage(BaseName(resources), cards, job.width, job.height));
  folder.Commit();
  std::printf("wrote %s (%zu transitions)\n", JoinPath(job.out, kPage).c_str(), cards.size());
  // Comes after the Commit on purpose of order: the gallery is already in place, and the failure
  // only reports that some of its pictures are lacking.
  if (failures) Fail(kExitFailure, std::to_string(failures) + " preview(s) or thumbnail(s) could not be made");
  return kExitDone;
}

}  // namespace kivtrans

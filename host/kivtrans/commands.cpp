#include "commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <optional>
#include <set>

#include "clip.h"
#include "json.h"
#include "library.h"
#include "output.h"
#include "probe.h"
#include "render.h"
#include "suggest.h"
#include "text_draw.h"
#include "util.h"

namespace kivtrans {

Arguments::Arguments(const std::vector<std::string>& args, const std::vector<std::string>& withValue,
                     const std::vector<std::string>& flags) {
  auto known = [](const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      m_help = true;
    } else if (known(withValue, a)) {
      if (i + 1 >= args.size()) UsageFail(a + " wants a value");
      m_values[a] = args[++i];
    } else if (a.size() > 2 && a.rfind("--", 0) == 0 && a.find('=') != std::string::npos &&
               known(withValue, a.substr(0, a.find('=')))) {
      m_values[a.substr(0, a.find('='))] = a.substr(a.find('=') + 1);
    } else if (known(flags, a)) {
      m_values[a] = "";
    } else if (a.size() > 1 && a[0] == '-') {
      const std::string name = a.substr(0, a.find('='));
      if (name != a && known(flags, name)) UsageFail(name + " takes no value");
      std::vector<std::string> options = withValue;
      options.insert(options.end(), flags.begin(), flags.end());
      options.push_back("--help");
      UsageFail("unknown option " + a + DidYouMean(name, options));
    } else {
      m_positionals.push_back(a);
    }
  }
}

std::string Arguments::Get(const std::string& option, const std::string& fallback) const {
  auto it = m_values.find(option);
  return it == m_values.end() ? fallback : it->second;
}

namespace {

// The widest a value of the list's table may be, in characters: identifiers in registry form (38)
// and names (at most 65 in a plug-in record) mostly fit; longer ones are cut and end in "…".
constexpr size_t kListColumn = 40;
constexpr size_t kListPath = 160;  // the thumbnail path: "…" and its last characters

// Characters (UTF-8 code points) of a text.
size_t TextWidth(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The text cut to `width` characters, the cut marked with "…": at its end, or at its start when
// `keepEnd`. Never splits a UTF-8 sequence.
std::string CutText(const std::string& text, size_t width, bool keepEnd) {
  if (TextWidth(text) <= width) return text;
  const size_t keep = width - 1;
  if (!keepEnd) {
    size_t at = 0;
    for (size_t chars = 0; at < text.size(); ++at)
      if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && chars++ == keep) break;
    return text.substr(0, at) + "\u2026";
  }
  size_t at = text.size();
  for (size_t chars = 0; at > 0 && chars < keep;)
    if ((static_cast<unsigned char>(text[--at]) & 0xC0) != 0x80) ++chars;
  return "\u2026" + text.substr(at);
}

// The text followed by spaces up to `width` characters.
std::string Padded(const std::string& text, size_t width) {
  const size_t n = TextWidth(text);
  return n >= width ? text : text + std::string(width - n, ' ');
}

void NoPositionals(const Arguments& args) {
  if (!args.Positionals().empty()) UsageFail("unexpected argument \"" + args.Positionals().front() + "\"");
}

// The from and to pictures: the given files, else the default pictures of the resource folder.
std::pair<Image, Image> LoadPictures(const Arguments& args, const std::string& folder) {
  std::string from = args.Get("--from", JoinPath(folder, "TrFrom.bmp"));
  std::string to = args.Get("--to", JoinPath(folder, "TrTo.bmp"));
  return {Image::Load(from), Image::Load(to)};
}

// Unique file names from transition names.
class NameMaker {
 public:
  // `name`.ext, else `name`-`kind`.ext, else with a number.
  std::string Make(const std::string& name, const std::string& kind, const std::string& ext) {
    std::string base = Slug(name), candidate = base + ext;
    if (m_used.insert(candidate).second) return candidate;
    base += "-" + kind;
    candidate = base + ext;
    for (int n = 2; !m_used.insert(candidate).second; ++n) candidate = base + "-" + std::to_string(n) + ext;
    return candidate;
  }

 private:
  std::set<std::string> m_used;
};

// One output's place among several (render --all): `item` of `items`, from 1; 0 items: alone.
struct Overall {
  int item = 0, items = 0;
};

// Frames up to this size are written on a host thread while the next one renders (two pictures
// in turn: 4096 x 2160 costs 47 MB more); larger ones, whose encoders hold most of the memory a run
// takes, one after the other on this thread.
constexpr long long kLargestOverlappedFrame = 4096LL * 2160;

void RenderAll(FrameSource& source, FrameSink& sink, const std::string& label, Overall overall = {}) {
  ProgressBar bar(label, source.FrameCount(), " fps", overall.item, overall.items);
  const bool overlapped = static_cast<long long>(source.Width()) * source.Height() <= kLargestOverlappedFrame;
  Picture first(source.Width(), source.Height());
  std::optional<Picture> second;
  if (overlapped) second.emplace(source.Width(), source.Height());
  std::future<void> writing;  // the frame before, handed to the sink; its failure thrown by get()
  for (int i = 0; i < source.FrameCount(); ++i) {
    StopIfInterrupted();
    Picture& picture = overlapped && i % 2 ? *second : first;
    source.Render(i, picture);
    if (writing.valid()) writing.get();
    if (overlapped) writing = std::async(std::launch::async, [&sink, &picture] { sink.Write(picture); });
    else sink.Write(picture);
    bar.Update(i + 1);
  }
  if (writing.valid()) writing.get();
  sink.Commit();
  bar.Finish();
}

// Releases a resource of the manager, with its render caches, at the end of the scope.
struct Held {
  IKIVResource* resource;
  ~Held() { ReleaseResource(resource); }
};

// A render command as its arguments give it.
struct RenderRequest {
  bool all = false, sized = false, planar = false, haveAt = false;
  bool timed = false;  // --fps or --duration: rendered directly at that rate and length
  bool fitted = false; // --fit given
  bool fpsGiven = false;
  bool join = false;   // --join: the whole edit of two clips
  int width = 0, height = 0;
  double at = 0;
  Timing timing;
  Fit fit = Fit::Crop;
  Encoding encoding;
  std::string out, fromPath, toPath;
  std::string format;                  // of every file with --all
  OutputKind kind = OutputKind::Mp4;  // of the one output otherwise
};

// Video clips given as --from or --to (a null one: its picture).
struct Clips {
  std::unique_ptr<VideoClip> from, to;
  std::unique_ptr<AudioFeed> audio;  // the joined edit's sound, when it has any
  bool Any() const { return from || to; }
};

// The pictures of a render with clips: a clip's first frame, the picture of the other side.
std::pair<Image, Image> PicturesBeside(const Arguments& args, const std::string& folder, const Clips& clips) {
  auto side = [&](const std::unique_ptr<VideoClip>& clip, const char* option, const char* fallback) {
    if (clip) return clip->FrameAt(0).Scaled(clip->Width(), clip->Height());
    return Image::Load(args.Get(option, JoinPath(folder, fallback)));
  };
  return {side(clips.from, "--from", "TrFrom.bmp"), side(clips.to, "--to", "TrTo.bmp")};
}

// The longest transition rendered, and the most frames: an hour, at up to 60 frames a second.
constexpr double kLongestDuration = 3600.0;
constexpr long kMostFrames = 216000;
// Frame rates taken: one frame a second to what the fastest displays show.
constexpr double kSlowestRate = 1.0, kFastestRate = 240.0;
// What the library renders as a cut, with no transition to show.
constexpr double kShortestDuration = 0.04;

// The frame source a request asks for. The media stream plays at 25 frames a second at the from
// picture's size and converts with BT.601; everything else renders through the rendering slots:
// --size, --planar, --fps, --duration, a picture to render (--at: the packed picture itself, no
// 4:2:0 on the way), pictures of two sizes (--fit), and frames of 720 rows or more (BT.709,
// converted by the host from packed frames).
std::unique_ptr<FrameSource> SourceFor(const TransitionLibrary& lib, IKIVResource* resource, const TransitionInfo& info,
                                       const RenderRequest& request, const std::pair<Image, Image>& pictures,
                                       Clips* clips = nullptr) {
  if (clips && clips->Any()) {
    const VideoClip* first = clips->from ? clips->from.get() : clips->to.get();
    const int w = request.sized ? request.width : clips->from ? first->Width() : pictures.first.Width();
    const int h = request.sized ? request.height : clips->from ? first->Height() : pictures.first.Height();
    Timing timing = request.timing;
    if (!request.fpsGiven) timing.rate = std::clamp(first->FrameRate(), kSlowestRate, kFastestRate);
    if (request.join) {
      JoinedClips joined = JoinClips(resource, *clips->from, *clips->to, w, h, request.planar, timing, request.fit);
      clips->audio = std::move(joined.audio);
      return std::move(joined.video);
    }
    return OpenClips(resource, clips->from.get(), pictures.first, clips->to.get(), pictures.second, w, h, request.planar,
                     timing, request.fit);
  }
  const int w = request.sized ? request.width : pictures.first.Width();
  const int h = request.sized ? request.height : pictures.first.Height();
  const bool sameSize = pictures.first.Width() == pictures.second.Width() && pictures.first.Height() == pictures.second.Height();
  if (!request.sized && !request.planar && !request.timed && !request.haveAt && !request.fitted && sameSize &&
      !UsesBt709(h))
    return OpenStream(resource, request.fromPath, request.toPath);
  return OpenDirect(resource, pictures.first, pictures.second, w, h, request.planar, false, request.timing, request.fit);
}

// A whole number from 0 to 1000 (a CRF; its codec's range is checked with the codec).
int ParseInteger(const std::string& option, const std::string& text) {
  const double v = ParseNumber(option, text);
  if (v != std::floor(v) || v < 0 || v > 1000) UsageFail(option + " wants a whole number, not \"" + text + "\"");
  return static_cast<int>(v);
}

// --fps and --duration: checked here, the frame count against the transition's own length later.
void ParseTiming(const Arguments& args, RenderRequest& request) {
  if (args.Has("--fps")) {
    const double rate = ParseNumber("--fps", args.Get("--fps"));
    if (!(rate >= kSlowestRate && rate <= kFastestRate))
      UsageFail("--fps wants a frame rate from 1 to 240 frames a second, not " + args.Get("--fps"));
    request.timing.rate = rate;
    request.fpsGiven = true;
  }
  if (args.Has("--duration")) {
    const double duration = ParseNumber("--duration", args.Get("--duration"));
    if (!(duration >= kShortestDuration && duration <= kLongestDuration))
      UsageFail("--duration wants a length from 0.04 to 3600 seconds, not " + args.Get("--duration"));
    const double frames = std::round(duration * request.timing.rate);
    if (frames < 1)
      UsageFail("--duration " + args.Get("--duration") + " is shorter than one frame at " +
                std::to_string(request.timing.rate) + " frames a second");
    if (frames > kMostFrames)
      UsageFail("--duration and --fps make " + std::to_string(static_cast<long>(frames)) + " frames; at most " +
                std::to_string(kMostFrames));
    request.timing.duration = duration;
  }
  request.timed = args.Has("--fps") || args.Has("--duration");
}

// The options every render takes: the key or --all, the output, the size, the pictures, --at,
// the rate, length and fit, and how a video is encoded.
RenderRequest ParseRenderOptions(const Arguments& args) {
  RenderRequest request;
  request.all = args.Has("--all");
  if (request.all ? !args.Positionals().empty() : args.Positionals().size() != 1)
    UsageFail(request.all ? "--all takes no KEY" : "render takes one KEY (an identifier or a name; see kivtrans list)");
  if (!args.Has("-o")) UsageFail("render wants an output: -o OUT");
  request.out = args.Get("-o");
  if (args.Has("--size")) {
    request.sized = true;
    ParseSize(args.Get("--size"), &request.width, &request.height);
  }
  request.planar = args.Has("--planar");
  request.fromPath = args.Get("--from");
  request.toPath = args.Get("--to");
  if ((args.Has("--from") && request.fromPath.empty()) || (args.Has("--to") && request.toPath.empty()))
    UsageFail("--from and --to want a picture file");
  if (args.Has("--at")) {
    if (request.all) UsageFail("--at renders one transition; it does not go with --all");
    request.haveAt = true;
    request.at = ParseNumber("--at", args.Get("--at"));
    if (request.at < 0 || request.at > 1) UsageFail("--at wants a progress from 0 (from picture) to 1 (to picture)");
  }
  ParseTiming(args, request);
  request.join = args.Has("--join");
  if (request.join && request.all) UsageFail("--join joins two clips into one edit; it does not go with --all");
  if (request.join && request.haveAt) UsageFail("--join writes the whole edit as a video; it does not go with --at");
  if (args.Has("--fit")) {
    const std::string fit = args.Get("--fit");
    request.fitted = true;
    if (fit == "stretch") request.fit = Fit::Stretch;
    else if (fit == "crop") request.fit = Fit::Crop;
    else if (fit == "pad") request.fit = Fit::Pad;
    else UsageFail("--fit is stretch, crop or pad, not \"" + fit + "\"");
  }
  if (args.Has("--codec")) request.encoding.codec = ParseCodec(args.Get("--codec"));
  if (args.Has("--crf")) request.encoding.crf = ParseInteger("--crf", args.Get("--crf"));
  request.encoding.quality = args.Get("--quality");
  request.encoding.preset = args.Get("--preset");
  if ((args.Has("--quality") && request.encoding.quality.empty()) || (args.Has("--preset") && request.encoding.preset.empty()))
    UsageFail("--quality and --preset want a value");
  return request;
}

OutputKind OutputKindOfFormat(const std::string& format) {
  return format == "mp4"    ? OutputKind::Mp4
         : format == "mov"  ? OutputKind::Mov
         : format == "mkv"  ? OutputKind::Mkv
         : format == "webm" ? OutputKind::Webm
         : format == "y4m"  ? OutputKind::Y4m
         : format == "gif"  ? OutputKind::Gif
                            : OutputKind::PngFolder;
}

// What is written: with --all, files of --format in a folder; otherwise what the output's name tells.
void ParseRenderOutput(const Arguments& args, RenderRequest& request) {
  if (request.out == kStandardOutput) {
    if (request.all) UsageFail("--all writes files into a folder, not onto standard output (-o -)");
    if (request.haveAt) UsageFail("--at writes one picture file; standard output (-o -) takes Y4M video only");
    if (request.encoding.codec != Codec::Auto || args.Has("--format"))
      UsageFail("standard output (-o -) takes Y4M only; name a file for another kind");
  }
  if (request.all) {
    request.format = args.Get("--format", "mp4");
    if (request.format != "mp4" && request.format != "y4m" && request.format != "gif" && request.format != "png" &&
        request.format != "mov" && request.format != "mkv" && request.format != "webm")
      UsageFail("--format is mp4, mov, mkv, webm, y4m, gif or png, not \"" + request.format + "\"");
    if (IsFile(request.out)) UsageFail("--all writes into a folder; \"" + request.out + "\" is a file");
    CheckEncoding(OutputKindOfFormat(request.format), request.encoding);
    return;
  }
  if (args.Has("--format")) UsageFail("--format goes with --all; otherwise the output's name tells the format");
  request.kind = OutputKindOf(request.out);
  if (request.haveAt && request.kind != OutputKind::Still) UsageFail("--at writes one picture: name a .png, .bmp or .jpg");
  const Codec codec = CheckEncoding(request.kind, request.encoding);
  if (codec != Codec::Auto && codec != Codec::Ffv1 && request.sized && request.width % 2)
    UsageFail(std::string(CodecName(codec)) + " takes an even width, not " + args.Get("--size") +
              " (FFV1, a .y4m or PNG frames take any size)");
  if ((codec == Codec::H264 || codec == Codec::H265 || codec == Codec::Vp9) && request.sized && request.height % 2)
    UsageFail(std::string(CodecName(codec)) + " takes an even width and height, not " + args.Get("--size") +
              " (FFV1, a .y4m or PNG frames take any size)");
}


int RenderOne(const TransitionLibrary& lib, const std::string& key, const RenderRequest& request,
              const std::pair<Image, Image>& pictures, Clips* clips = nullptr) {
  IKIVResource* resource = lib.Find(key);
  TransitionInfo info = lib.Describe(resource, 0);
  Held hold{resource};
  // Before any output is opened: the media stream would play a transition that cannot render as
  // black frames, since it keeps the rendering call's status to itself.
  const std::string why = WhyNotRendering(resource, info);
  if (!why.empty()) Fail(kExitFailure, "\"" + info.name + "\" cannot be rendered: " + why);
  std::unique_ptr<FrameSource> source = SourceFor(lib, resource, info, request, pictures, clips);
  if (request.haveAt) {
    Picture picture(source->Width(), source->Height());
    source->RenderAt(request.at, picture);
    SaveStill(picture, request.out);
  } else {
    Encoding encoding = request.encoding;
    encoding.frames = source->FrameCount();
    CheckFrameSize(request.kind, source->Width(), source->Height(), encoding);
    AudioFeed* audio = clips ? clips->audio.get() : nullptr;
    if (audio && !HoldsAudio(request.kind))
      std::fprintf(stderr, "kivtrans: note: %s holds no sound; the clips' sound is left out\n",
                   request.out == kStandardOutput ? "Y4M" : ("\"" + request.out + "\"").c_str());
    std::unique_ptr<FrameSink> sink =
        OpenSink(request.out, request.kind, source->Width(), source->Height(), source->FrameRate(), encoding, audio);
    RenderAll(*source, *sink, info.name);
  }
  // Standard output holds the video itself.
  std::fprintf(request.out == kStandardOutput ? stderr : stdout, "wrote %s\n", request.out.c_str());
  return kExitDone;
}

// Every transition into the folder as one set: the outputs replace files (PNG frames: folders) of
// their names there together at the end, or none does. Something of the other kind in the way is
// refused before anything is rendered.
int RenderEvery(const TransitionLibrary& lib, const RenderRequest& request, const std::pair<Image, Image>& pictures) {
  const bool frames = request.format == "png";
  const std::vector<TransitionInfo> list = lib.List();
  std::vector<std::string> fileNames(list.size());
  NameMaker names;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].loaded) continue;
    fileNames[i] = names.Make(list[i].name, list[i].kind, frames ? "" : "." + request.format);
    const std::string target = JoinPath(request.out, fileNames[i]);
    if (HoldsOtherKind(target, frames)) Fail(kExitFailure, OtherKindInTheWay(target, frames));
  }
  StagedFolder folder(request.out);
  int written = 0, failures = 0;
  Overall overall{0, static_cast<int>(std::count_if(list.begin(), list.end(), [](const TransitionInfo& t) { return t.loaded; }))};
  for (size_t i = 0; i < list.size(); ++i) {
    const TransitionInfo& info = list[i];
    if (!info.loaded) continue;
    ++overall.item;
    IKIVResource* resource = nullptr;
    if (FAILED(lib.Manager()->GetResourceByIndex(info.index, &resource)) || !resource) continue;
    Held hold{resource};
    // A transition that cannot render is left out of the set (a file of its name stays as it is).
    const std::string why = WhyNotRendering(resource, info);
    if (!why.empty()) {
      ++failures;
      std::fprintf(stderr, "kivtrans render: \"%s\" cannot be rendered: %s\n", info.name.c_str(), why.c_str());
      continue;
    }
    std::unique_ptr<FrameSource> source = SourceFor(lib, resource, info, request, pictures);
    const std::string& name = fileNames[i];
    Encoding encoding = request.encoding;
    encoding.frames = source->FrameCount();
    std::unique_ptr<FrameSink> sink = OpenSink(folder.Path(name), OutputKindOfFormat(request.format), source->Width(),
                                               source->Height(), source->FrameRate(), encoding);
    RenderAll(*source, *sink, info.name, overall);
    ++written;
  }
  folder.Commit();
  std::printf("wrote %d transitions into %s\n", written, request.out.c_str());
  if (failures) Fail(kExitFailure, std::to_string(failures) + " transition(s) could not be rendered");
  return kExitDone;
}

// The contact sheet: column groups of up to kPerColumn transitions, each a label over five frames
// at kPoints, side by side. A page holds as many groups as fit in kLargestSheet pixels across, and
// a group as many rows as fit down (kPerColumn at most); a sheet of more transitions goes on more
// pages, named after the first: sheet.png, sheet-2.png, ...
constexpr double kPoints[] = {0.0, 0.25, 0.5, 0.75, 1.0};
constexpr int kFrames = 5;
constexpr int kMargin = 14, kGap = 6, kLabel = 20, kHeader = 22, kPerColumn = 30;
constexpr long kLargestSheet = 16384;
constexpr BYTE kBackground[4] = {0x22, 0x1E, 0x1C, 255};  // B, G, R, A

// A sheet command as its arguments give it, and the sheet as it is drawn.
struct SheetJob {
  std::string out, ext;
  int cw = 160, ch = 90;  // one frame
  std::vector<TransitionInfo> list;
  int n = 0, groupW = 0;
  int perColumn = 0, perPage = 0, pages = 0;  // rows of a group, transitions of a page, pages
  int first = 0, groups = 0;                  // the page drawn: its first transition, its groups
  long width = 0, height = 0;
  Image sheet;
  int failures = 0;

  int GroupX(int group) const { return kMargin + group * (groupW + 2 * kMargin); }
};

SheetJob ParseSheetArguments(const Arguments& args) {
  NoPositionals(args);
  if (!args.Has("-o")) UsageFail("sheet wants an output: -o SHEET.png");
  SheetJob job;
  job.out = args.Get("-o");
  job.ext = Extension(job.out);
  if (job.ext != ".png" && job.ext != ".bmp" && job.ext != ".jpg" && job.ext != ".jpeg")
    UsageFail("the sheet is a .png, .bmp or .jpg picture");
  if (args.Has("--size")) ParseSize(args.Get("--size"), &job.cw, &job.ch);
  return job;
}

void ListLoaded(const TransitionLibrary& lib, SheetJob& job) {
  for (const TransitionInfo& t : lib.List())
    if (t.loaded) job.list.push_back(t);
  if (job.list.empty()) UsageFail("no transitions in " + lib.ResourceFolder());
  job.n = static_cast<int>(job.list.size());
}

// How many transitions a page holds at the cell size, and how many pages the sheet takes.
void PlanPages(SheetJob& job) {
  job.groupW = kFrames * job.cw + (kFrames - 1) * kGap;
  const long rowsDown = (kLargestSheet - kMargin - kHeader - kMargin) / (kLabel + job.ch + kGap);
  const long groupsAcross = kLargestSheet / (job.groupW + 2L * kMargin);  // a page is groups x (groupW + 2 margins) wide
  if (rowsDown < 1 || groupsAcross < 1) UsageFail("the sheet would be larger than 16384 pixels: choose a smaller --size");
  job.perColumn = static_cast<int>(std::min<long>(kPerColumn, rowsDown));
  job.perPage = static_cast<int>(std::min<long>(job.n, job.perColumn * groupsAcross));
  job.pages = (job.n + job.perPage - 1) / job.perPage;
}

// The name of page `page` (1 is the first): the output's name, then "-2", "-3" ... before its extension.
std::string PageName(const std::string& out, int page) {
  if (page == 1) return out;
  const size_t slash = out.rfind('/'), dot = out.rfind('.');
  const size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? out.size() : dot;
  return out.substr(0, at) + "-" + std::to_string(page) + out.substr(at);
}

// Sizes page `page` (0 is the first) for its transitions and fills it with the background.
void LayOutPage(SheetJob& job, int page) {
  job.first = page * job.perPage;
  const int count = std::min(job.perPage, job.n - job.first);
  job.groups = (count + job.perColumn - 1) / job.perColumn;
  const int rows = std::min(count, job.perColumn);
  job.width = 2L * kMargin + job.groups * job.groupW + (job.groups - 1) * 2L * kMargin;
  job.height = kMargin + kHeader + static_cast<long>(rows) * (kLabel + job.ch + kGap) + kMargin;
  job.sheet = Image();  // one page in memory at a time
  job.sheet = Image::Allocate(static_cast<int>(job.width), static_cast<int>(job.height));
  BYTE* bits = GetImageBits(job.sheet.get());
  for (long i = 0; i < job.width * job.height; ++i)
    for (int c = 0; c < 4; ++c) bits[4 * i + c] = kBackground[c];
}

// The progress of each frame column, over every group.
void DrawHeader(SheetJob& job, TextDrawer& text) {
  for (int g = 0; g < job.groups; ++g)
    for (int c = 0; c < kFrames; ++c) {
      int x = job.GroupX(g) + c * (job.cw + kGap);
      text.Draw(job.sheet.get(), x, kMargin + 13, std::to_string(static_cast<int>(kPoints[c] * 100)) + "%", 0x9A9A9A, job.cw);
    }
}

// Draws `picture` into the sheet with its top-left corner at (x, y) from the sheet's top, its
// alpha flattened onto the background: the sheet is opaque whatever alpha a transition leaves.
void Paste(SheetJob& job, Picture& picture, int x, int y) {
  HIMAGE frame = picture.AsPacked();
  for (int row = 0; row < job.ch; ++row) {
    // Both pictures are stored bottom row first: picture row `row` from the top.
    const BYTE* src = GetImageBits(frame) + static_cast<ptrdiff_t>(job.ch - 1 - row) * GetImagePitch(frame);
    BYTE* dst = GetImageBits(job.sheet.get()) + static_cast<ptrdiff_t>(job.height - 1 - (y + row)) * GetImagePitch(job.sheet.get()) +
                4 * x;
    for (int i = 0; i < job.cw; ++i) {
      const int a = src[4 * i + 3];
      for (int c = 0; c < 3; ++c) dst[4 * i + c] = static_cast<BYTE>((src[4 * i + c] * a + kBackground[c] * (255 - a) + 127) / 255);
      dst[4 * i + 3] = 255;
    }
  }
}

// Transition `i`: its name and kind, then its frames, or a note where it cannot be rendered.
void DrawRow(SheetJob& job, const TransitionLibrary& lib, const std::pair<Image, Image>& pictures, TextDrawer& text,
             TextDrawer& small, int i) {
  const TransitionInfo& info = job.list[static_cast<size_t>(i)];
  const int x0 = job.GroupX((i - job.first) / job.perColumn);
  const int y0 = kMargin + kHeader + ((i - job.first) % job.perColumn) * (kLabel + job.ch + kGap);
  int drawn = text.Draw(job.sheet.get(), x0, y0 + 14, info.name, 0xEEEEEE, job.groupW);
  small.Draw(job.sheet.get(), x0 + drawn + 8, y0 + 14, info.kind + (info.tag.empty() ? "" : " \u00b7 " + info.tag), 0x8A8A8A,
             job.groupW - drawn - 8);
  IKIVResource* resource = nullptr;
  bool ok = SUCCEEDED(lib.Manager()->GetResourceByIndex(info.index, &resource)) && resource;
  try {
    if (!ok) Fail(kExitFailure, "not found");
    std::unique_ptr<FrameSource> source = OpenDirect(resource, pictures.first, pictures.second, job.cw, job.ch, false,
                                                     true, {}, Fit::Stretch, MayUseTheOtherSlot(info.kind));
    Picture picture(job.cw, job.ch);
    for (int c = 0; c < kFrames; ++c) {
      source->RenderAt(kPoints[c], picture);  // from fresh copies of the two pictures
      Paste(job, picture, x0 + c * (job.cw + kGap), y0 + kLabel);
    }
  } catch (const Failure& failure) {
    ++job.failures;
    std::fprintf(stderr, "kivtrans: \"%s\" cannot be rendered: %s\n", info.name.c_str(), failure.message.c_str());
    text.Draw(job.sheet.get(), x0, y0 + kLabel + job.ch / 2, "cannot be rendered", 0x5050E0, job.groupW);
  }
  ReleaseResource(resource);
}

// The transitions of the page laid out.
void DrawRows(SheetJob& job, const TransitionLibrary& lib, const std::pair<Image, Image>& pictures, TextDrawer& text,
              TextDrawer& small, ProgressBar& bar) {
  const int end = std::min(job.n, job.first + job.perPage);
  for (int i = job.first; i < end; ++i) {
    StopIfInterrupted();
    DrawRow(job, lib, pictures, text, small, i);
    bar.Update(i + 1);
  }
}

// The page drawn, under its file's temporary name.
void SavePage(const SheetJob& job, const StagedFile& file) {
  std::u16string wide = Utf16(file.TempPath());
  if (!SaveImageFile(job.sheet.get(), wide.c_str(), job.ext == ".png" ? 2 : job.ext == ".bmp" ? 1 : 3, 0))
    Fail(kExitFailure, "cannot write \"" + file.FinalPath() + "\"");
}

// Every page in place together.
int CommitSheet(const SheetJob& job, const std::vector<std::unique_ptr<StagedFile>>& pages) {
  if (pages.size() == 1) {
    pages.front()->Commit();
    std::printf("wrote %s (%d transitions)\n", job.out.c_str(), job.n);
  } else {
    StagedFile::CommitAll(pages);
    std::printf("wrote %s ... %s (%d transitions, %d pages of up to %d)\n", job.out.c_str(),
                pages.back()->FinalPath().c_str(), job.n, job.pages, job.perPage);
  }
  if (job.failures) Fail(kExitFailure, std::to_string(job.failures) + " transition(s) could not be rendered");
  return kExitDone;
}

// Whether a listed transition can be used: the library's IsAvailable (its files are there, its
// component is present) and then, unless `quick`, the host's own test frame.
void TellAvailability(const TransitionLibrary& lib, TransitionInfo& info, bool quick) {
  StopIfInterrupted();
  if (!info.loaded) return;
  if (!info.available) {
    info.unavailableReason = "the library reports it not available: a file it needs is missing, or the GPU effect or "
                             "media component it renders through is not there";
    return;
  }
  if (quick) return;
  IKIVResource* resource = nullptr;
  if (FAILED(lib.Manager()->GetResourceByIndex(info.index, &resource)) || !resource) return;
  info.unavailableReason = WhyNotRendering(resource, info);
  info.available = info.unavailableReason.empty();
  resource->Release();
}

// The kinds of transition, as the host names them.
const std::vector<std::string>& KindNames() {
  static const std::vector<std::string> kinds = {"plugin", "shader", "merge", "alpha", "blank"};
  return kinds;
}

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Which transitions `list` shows: all, or those of the kinds and the tag asked for. Tags compare
// ignoring letter case; entries that failed to load have neither and are left out by either.
struct ListFilter {
  std::set<std::string> kinds;  // empty: any kind
  bool byTag = false;
  std::string tag;  // lower case
  bool Active() const { return !kinds.empty() || byTag; }
  bool Keeps(const TransitionInfo& t) const {
    if (!Active()) return true;
    return t.loaded && (kinds.empty() || kinds.count(t.kind)) && (!byTag || LowerCase(t.tag) == tag);
  }
};

ListFilter ParseListFilter(const Arguments& args) {
  ListFilter filter;
  if (args.Has("--kind")) {
    const std::string text = args.Get("--kind");
    for (size_t start = 0; start <= text.size();) {
      const size_t comma = std::min(text.find(',', start), text.size());
      const std::string kind = LowerCase(text.substr(start, comma - start));
      if (std::find(KindNames().begin(), KindNames().end(), kind) == KindNames().end())
        UsageFail("--kind is plugin, shader, merge, alpha or blank (several joined by commas), not \"" +
                  text.substr(start, comma - start) + "\"" + DidYouMean(kind, KindNames()));
      filter.kinds.insert(kind);
      start = comma + 1;
    }
  }
  if (args.Has("--tag")) {
    filter.byTag = true;
    filter.tag = LowerCase(args.Get("--tag"));
  }
  return filter;
}

// A tag that no transition carries is no error (the list is empty), but most likely a slip.
void NoteUnknownTag(const Arguments& args, const std::vector<TransitionInfo>& all) {
  std::vector<std::string> tags;
  for (const TransitionInfo& t : all) {
    if (!t.loaded || t.tag.empty()) continue;
    if (LowerCase(t.tag) == LowerCase(args.Get("--tag"))) return;
    if (std::find(tags.begin(), tags.end(), t.tag) == tags.end()) tags.push_back(t.tag);
  }
  std::fprintf(stderr, "kivtrans list: no transition has the tag \"%s\"%s\n", args.Get("--tag").c_str(),
               DidYouMean(args.Get("--tag"), tags).c_str());
}

}  // namespace

int ListCommand(const Arguments& args) {
  NoPositionals(args);
  const ListFilter filter = ParseListFilter(args);
  TransitionLibrary lib(args.Get("--resources", kDefaultResources), 160, 90);
  const std::vector<TransitionInfo> all = lib.List();
  std::vector<TransitionInfo> list;
  for (const TransitionInfo& t : all)
    if (filter.Keeps(t)) list.push_back(t);
  if (filter.byTag) NoteUnknownTag(args, all);
  const bool quick = args.Has("--quick");
  for (TransitionInfo& t : list) TellAvailability(lib, t, quick);
  if (args.Has("--json")) {
    std::printf("[");
    for (size_t i = 0; i < list.size(); ++i) {
      const TransitionInfo& t = list[i];
      std::printf("%s\n  {\"index\": %d, \"loaded\": %s", i ? "," : "", t.index, t.loaded ? "true" : "false");
      if (t.loaded)
        std::printf(", \"id\": %s, \"name\": %s, \"kind\": %s, \"duration_ms\": %d, \"available\": %s, \"tag\": %s, "
                    "\"file\": %s, \"thumbnail\": %s, \"unavailable_reason\": %s",
                    JsonText(t.id).c_str(), JsonText(t.name).c_str(), JsonText(t.kind).c_str(), t.durationMs,
                    t.available ? "true" : "false", JsonText(t.tag).c_str(), JsonText(t.filePath).c_str(),
                    JsonText(t.thumbnail).c_str(), t.available ? "null" : JsonText(t.unavailableReason).c_str());
      std::printf("}");
    }
    std::printf("%s]\n", list.empty() ? "" : "\n");
    return kExitDone;
  }
  // The table: identifier, name and tag padded to their longest value, each cut at kListColumn
  // characters; the thumbnail path, last, cut at kListPath keeping its end.
  struct Row {
    std::string id, name, tag, thumbnail;
  };
  std::vector<Row> rows;
  size_t idW = 10, nameW = 4, tagW = 3;
  for (const TransitionInfo& t : list) {
    Row r{CutText(t.id, kListColumn, false), CutText(t.name, kListColumn, false), CutText(t.tag, kListColumn, false),
          CutText(t.thumbnail, kListPath, true)};
    idW = std::max(idW, TextWidth(r.id));
    nameW = std::max(nameW, TextWidth(r.name));
    tagW = std::max(tagW, TextWidth(r.tag));
    rows.push_back(std::move(r));
  }
  if (filter.Active())
    std::printf("%zu of %zu transitions in %s (%s%s%s)\n", list.size(), all.size(), lib.ResourceFolder().c_str(),
                args.Has("--kind") ? ("kind " + args.Get("--kind")).c_str() : "",
                args.Has("--kind") && filter.byTag ? ", " : "", filter.byTag ? ("tag " + args.Get("--tag")).c_str() : "");
  else
    std::printf("%zu transitions in %s\n", list.size(), lib.ResourceFolder().c_str());
  std::printf("%-3s  %s  %s  %-6s  %6s  %-5s  %s  %s\n", "#", Padded("identifier", idW).c_str(),
              Padded("name", nameW).c_str(), "kind", "ms", "avail", Padded("tag", tagW).c_str(), "thumbnail");
  for (size_t i = 0; i < list.size(); ++i) {
    const TransitionInfo& t = list[i];
    if (!t.loaded) {
      std::printf("%-3d  (an entry whose transition failed to load)\n", t.index);
      continue;
    }
    const Row& r = rows[i];
    std::printf("%-3d  %s  %s  %-6s  %6d  %-5s  %s  %s\n", t.index, Padded(r.id, idW).c_str(), Padded(r.name, nameW).c_str(),
                t.kind.c_str(), t.durationMs, t.available ? "yes" : "no", Padded(r.tag, tagW).c_str(), r.thumbnail.c_str());
  }
  return kExitDone;
}

int RenderCommand(const Arguments& args) {
  RenderRequest request = ParseRenderOptions(args);
  ParseRenderOutput(args, request);
  TransitionLibrary lib(args.Get("--resources", kDefaultResources), 160, 90);
  // Video clips as --from or --to, opened (and a clip FFmpeg cannot decode refused) up front.
  Clips clips;
  if (IsVideoClip(request.fromPath)) clips.from = std::make_unique<VideoClip>(request.fromPath);
  if (IsVideoClip(request.toPath)) clips.to = std::make_unique<VideoClip>(request.toPath);
  if (clips.Any() && request.all) UsageFail("video clips go with one KEY, not with --all");
  if (request.join && (!clips.from || !clips.to))
    UsageFail("--join joins two video clips: " +
              (request.fromPath.empty() || request.toPath.empty()
                   ? std::string("give both as --from and --to")
                   : "\"" + (clips.from ? request.toPath : request.fromPath) + "\" is a picture, not a video clip"));
  // Pictures for the rendering slots: loaded up front, so that a bad file is refused before
  // anything is written. A clip's side takes its first frame.
  std::pair<Image, Image> pictures = clips.Any() ? PicturesBeside(args, lib.ResourceFolder(), clips)
                                                 : LoadPictures(args, lib.ResourceFolder());
  // The size every frame has (the from picture's for a stream): a codec's limit refuses it before
  // any picture is scaled or any stream made.
  if (!request.haveAt)
    CheckFrameSize(request.all ? OutputKindOfFormat(request.format) : request.kind,
                   request.sized ? request.width : pictures.first.Width(),
                   request.sized ? request.height : pictures.first.Height(), request.encoding);
  if (request.all) return RenderEvery(lib, request, pictures);
  return RenderOne(lib, args.Positionals().front(), request, pictures, &clips);
}

int SheetCommand(const Arguments& args) {
  SheetJob job = ParseSheetArguments(args);
  std::vector<std::unique_ptr<StagedFile>> pages;
  pages.push_back(std::make_unique<StagedFile>(job.out));  // refuses an unwritable output before the work starts
  TransitionLibrary lib(args.Get("--resources", kDefaultResources), 80, 60);
  std::pair<Image, Image> pictures = LoadPictures(args, lib.ResourceFolder());
  ListLoaded(lib, job);
  PlanPages(job);
  // Scaled to a cell once, not once per transition.
  pictures = {pictures.first.Scaled(job.cw, job.ch), pictures.second.Scaled(job.cw, job.ch)};
  for (int page = 2; page <= job.pages; ++page) pages.push_back(std::make_unique<StagedFile>(PageName(job.out, page)));
  TextDrawer text(13), small(11);
  ProgressBar bar("sheet", job.n);
  for (int page = 0; page < job.pages; ++page) {
    LayOutPage(job, page);
    DrawHeader(job, text);
    DrawRows(job, lib, pictures, text, small, bar);
    SavePage(job, *pages[static_cast<size_t>(page)]);
  }
  bar.Finish();
  return CommitSheet(job, pages);
}

int ThumbsCommand(const Arguments& args) {
  NoPositionals(args);
  if (!args.Has("-o")) UsageFail("thumbs wants an output folder: -o DIR");
  int tw = 160, th = 90;
  if (args.Has("--size")) ParseSize(args.Get("--size"), &tw, &th);
  const std::string out = args.Get("-o");
  if (IsFile(out)) UsageFail("\"" + out + "\" is a file, not a folder");
  StagedFolder folder(out);
  TransitionLibrary lib(args.Get("--resources", kDefaultResources), tw, th);
  NameMaker names;
  int written = 0, failures = 0;
  for (const TransitionInfo& info : lib.List()) {
    StopIfInterrupted();
    if (!info.loaded) continue;
    IKIVResource* resource = nullptr;
    if (FAILED(lib.Manager()->GetResourceByIndex(info.index, &resource)) || !resource) continue;
    IThumbnail* thumb = nullptr;
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    const std::string name = names.Make(info.name, info.kind, ".png");
    if (FAILED(resource->GetThumbnail(&thumb)) || !thumb || FAILED(thumb->GetDib(&header, &bits))) {
      ++failures;
      std::fprintf(stderr, "kivtrans: \"%s\" has no thumbnail picture (%s)\n", info.name.c_str(),
                   info.thumbnail.empty() ? "no file" : info.thumbnail.c_str());
    } else {
      std::u16string wide = Utf16(folder.Path(name));
      if (FAILED(thumb->SaveImage(wide.c_str(), 2, 0))) Fail(kExitFailure, "cannot write " + folder.FinalPath(name));
      ++written;
    }
    if (thumb) thumb->Release();
    ReleaseResource(resource);
  }
  folder.Commit();
  std::printf("wrote %d thumbnails into %s\n", written, out.c_str());
  if (failures) Fail(kExitFailure, std::to_string(failures) + " transition(s) have no thumbnail picture");
  return kExitDone;
}

}  // namespace kivtrans

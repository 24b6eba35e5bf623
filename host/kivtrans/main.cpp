// kivtrans: renders, previews and checks video transitions through libKIVTransitionMgr.so, loaded
// with dlopen from the program's own folder as an editor loads it.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "commands.h"
#include "suggest.h"
#include "util.h"

namespace {

using namespace kivtrans;

// Goes to standard error when no command or an unknown one is given, and to standard output when
// help is asked for. The one-line summaries repeat the names in Commands() by hand, so a command
// added to that table appears here only when its line is written too; check-worker is left out as
// internal.
const char kUsage[] =
    "usage: kivtrans COMMAND [OPTIONS]\n"
    "\n"
    "Renders, previews and checks the video transitions of a resource folder.\n"
    "\n"
    "commands:\n"
    "  list     the catalogue: identifier, name, kind, duration, availability, tag, thumbnail\n"
    "  render   one transition (or --all) as a video, Y4M, GIF, PNG frames or one PNG\n"
    "  sheet    a contact sheet of every transition at five progress points\n"
    "  thumbs   every thumbnail as a PNG\n"
    "  check    checks a resource folder for its author\n"
    "  gallery  a web page of every transition with looping previews, for a browser\n"
    "\n"
    "kivtrans COMMAND --help tells more, kivtrans --version the version. Every command takes\n"
    "--resources DIR (default \"$AppPath$Resources\": Resources beside the program). Exit status:\n"
    "0 done, 1 failed (check: problems found), 2 a request that cannot be carried out (bad\n"
    "arguments, unknown key or folder, an output that cannot be written); nothing is left\n"
    "half-written. On a terminal, long work shows a progress bar on standard error.\n";

// The kinds a --kind filter can meet come from TransitionLibrary::Describe: the catalogue's kind
// first, otherwise one told by the file. There an empty path gives plugin, .trans gives blank,
// .bmp, .png, .jpg or .jpeg gives alpha, and any other extension gives merge.
const char kListHelp[] =
    "usage: kivtrans list [--resources DIR] [--json] [--quick] [--kind K] [--tag T]\n"
    "\n"
    "Lists the transitions the library loads from the resource folder, in its order: identifier\n"
    "(the key for render), name, kind (plugin, shader, merge, alpha), natural length in ms,\n"
    "whether it can be used, resource tag and thumbnail file. A transition can be used when its\n"
    "files are present and it renders a small test frame (an alpha-matte transition: its matte\n"
    "decodes). A value longer than 40 characters is cut in the table and ends in \"\u2026\" (the\n"
    "thumbnail path: \"\u2026\" and its last 159); --json gives every value whole.\n"
    "\n"
    "  --json            one JSON array of objects (index, loaded, id, name, kind, duration_ms,\n"
    "                    available, tag, file, thumbnail, unavailable_reason) instead of the table\n"
    "  --quick           no test frames: availability as the library tells it (its files are\n"
    "                    present), for packs of many thousand transitions\n"
    "  --kind K          only transitions of kind K (plugin, shader, merge, alpha, blank; several\n"
    "                    joined by commas: --kind shader,merge)\n"
    "  --tag T           only transitions whose resource tag is T (any letter case)\n"
    "  --resources DIR   the resource folder (default $AppPath$Resources)\n";

// Print this text with fputs or as a %s argument, never as a format string: the %04d of the frame
// pattern has to reach the terminal as it stands. Each option described here also needs its entry
// in the render row of Commands(), which is what main hands to the parser.
const char kRenderHelp[] =
    "usage: kivtrans render KEY -o OUT [--from A --to B] [--size WxH] [--fps R] [--duration S]\n"
    "                      [--fit stretch|crop|pad] [--codec C] [--crf N] [--quality Q] [--preset P]\n"
    "                      [--planar] [--at P] [--join]\n"
    "       kivtrans render --all -o DIR [--format mp4|mov|mkv|webm|y4m|gif|png] [options as above]\n"
    "\n"
    "Renders the transition KEY (identifier or name, any letter case). Pictures of the same size\n"
    "below 720 rows play through the transition's own media stream (25 frames a second, BT.601);\n"
    "otherwise, and with --size, --fps, --duration, --fit, --planar or --at, every frame is rendered\n"
    "through DoImageTransitions (DoTransitions with --planar) at the from picture's size or WxH.\n"
    "Frames of 720 rows or more are written with the BT.709 matrix, smaller ones with BT.601,\n"
    "limited range, and tagged so. A transition that renders only the other kind of picture is\n"
    "rendered through the other call, with a note. A transition that renders no test frame (or\n"
    "whose matte does not decode) is not written: status 1 with the reason (--all: the others are\n"
    "written). A name that several transitions carry is refused with status 2 and their identifiers.\n"
    "\n"
    "  -o OUT            the output, by its name:\n"
    "                      NAME.mp4        H.264 (--codec h265, vp9)\n"
    "                      NAME.mov        H.264 (--codec h265, prores)\n"
    "                      NAME.mkv        H.264 (--codec h265, vp9, prores, ffv1: lossless RGB)\n"
    "                      NAME.webm       VP9\n"
    "                      NAME.y4m        raw 4:2:0 video; - writes it to standard output\n"
    "                      NAME.gif        animated GIF (FFmpeg's palettegen and paletteuse)\n"
    "                      DIR/ or DIR     PNG frames DIR/frame-0000.png ...\n"
    "                      f%04d.png       PNG frames named by the pattern\n"
    "                      NAME.png        one picture, with --at (also .bmp, .jpg)\n"
    "  --at P            only the picture at progress P (0 = from picture, 1 = to picture)\n"
    "  --from A, --to B  the pictures (BMP, PNG, JPEG, Netpbm, TGA, TIFF, GIF, WebP; default TrFrom.bmp, TrTo.bmp)\n"
    "                    or video clips FFmpeg decodes: the last --duration seconds of A overlap the\n"
    "                    first of B, both moving, at A's frame rate unless --fps says otherwise\n"
    "  --join            with two clips: the whole edit (A up to the overlap, the transition, the\n"
    "                    rest of B) with the sound of both, crossfaded over the overlap\n"
    "  --size WxH        render at this size through the rendering calls\n"
    "  --fps R           frames a second, 1 to 240 (default 25)\n"
    "  --duration S      the transition's length in seconds, 0.04 to 3600 (default its own)\n"
    "  --fit F           a picture of another aspect ratio: crop (the default: fills the frame,\n"
    "                    the overhang cut evenly), pad (whole, on black bars) or stretch\n"
    "  --codec C         h264, h265, vp9, prores or ffv1, where the container holds it\n"
    "  --crf N           constant quality: h264 and h265 0-51 (default 18, 20), vp9 0-63 (31)\n"
    "  --quality Q       prores profile: proxy, lt, standard or hq (the default)\n"
    "  --preset P        h264 and h265: ultrafast ... placebo (default veryfast)\n"
    "  --planar          render through DoTransitions on planar 4:2:0 pictures\n"
    "  --all             every transition of the catalogue into the folder DIR, one file each,\n"
    "                    named after the transition; --format chooses the kind (default mp4)\n"
    "  --resources DIR   the resource folder (default $AppPath$Resources)\n";

// The 570 follows from the default cell: five cells of 160 make 800 pixels, and 570 transitions in
// columns of 30 are 19 columns, so 19 x 800 = 15200 pixels of cells stay under 16384 with the rest
// left for the text. Another cell size, column length or page limit changes the number. The bare
// percent sign is a second reason to keep these texts out of format strings.
const char kSheetHelp[] =
    "usage: kivtrans sheet -o SHEET.png [--size WxH] [--from A --to B] [--resources DIR]\n"
    "\n"
    "Draws every transition at progress 0, 25, 50, 75 and 100 % in one picture, a row each with\n"
    "its name, kind and tag, in columns of 30. A page is at most 16384 pixels across and down (570\n"
    "transitions at the default size); more go on more pages, SHEET-2.png, SHEET-3.png ..., all\n"
    "written together.\n"
    "\n"
    "  -o SHEET.png      the picture (.png, .bmp or .jpg)\n"
    "  --size WxH        the size of one cell (default 160x90)\n"
    "  --from A, --to B  the pictures (default TrFrom.bmp, TrTo.bmp of the folder)\n"
    "  --resources DIR   the resource folder (default $AppPath$Resources)\n";

// The size is a matter of loading, not of writing: TransitionLibrary passes ThumbWidth and
// ThumbHeight in the configuration element that InitResourceMgr receives.
const char kThumbsHelp[] =
    "usage: kivtrans thumbs -o DIR [--size WxH] [--resources DIR]\n"
    "\n"
    "Writes the thumbnail of every transition as DIR/<name>.png, at the thumbnail size the host\n"
    "configures (the library scales each thumbnail file to it).\n"
    "\n"
    "  -o DIR            the folder (made when missing; files of other names in it stay)\n"
    "  --size WxH        the thumbnail size (default 160x90)\n"
    "  --resources DIR   the resource folder (default $AppPath$Resources)\n";

// The folder is a plain argument here, so the check row of Commands() lists --frame-limit and
// --json but no --resources.
const char kCheckHelp[] =
    "usage: kivtrans check DIR [--frame-limit SECONDS] [--json]\n"
    "\n"
    "Checks a resource folder as its author needs: catalogue files that do not parse, entries\n"
    "without a key, duplicate keys, missing thumbnails, shader files, matte images, merge videos\n"
    "and layer media, layer files that do not parse, the default pictures, what the library\n"
    "reports while loading the folder, and one frame of every transition it loads (a shader that\n"
    "does not compile shows here with the compiler's message). One line per problem,\n"
    "FILE[:LINE]: PROBLEM; exit status 1 when there is any, 0 when there is none.\n"
    "\n"
    "  --frame-limit S   the longest a test frame (640x360) may take, in seconds (default 5); a\n"
    "                    transition that takes longer is stopped and reported\n"
    "  --json            one JSON object instead of the lines: folder, problems, notes and\n"
    "                    \"lines\", each {file, line (null when none), message, note}\n";

// The card that says why corresponds to a GalleryCard with an empty preview and its problem filled
// in.
const char kGalleryHelp[] =
    "usage: kivtrans gallery -o DIR [--size WxH] [--from A --to B] [--resources DIR]\n"
    "\n"
    "Writes a web page of every transition into DIR: DIR/index.html, which a browser opens from\n"
    "the disk without a network, with one card per transition: a looping preview (an animated GIF\n"
    "rendered from the two pictures), its name, kind, tag, length and thumbnail, and its\n"
    "identifier with a button that copies it. The page filters the cards by kind and tag.\n"
    "A transition that cannot be rendered gets a card that says why, and status 1.\n"
    "\n"
    "  -o DIR            the folder (made when missing): index.html, previews/ and thumbs/ in it\n"
    "                    are replaced together at the end; other entries stay\n"
    "  --size WxH        the size of a preview (default 240x135)\n"
    "  --from A, --to B  the pictures (default TrFrom.bmp, TrTo.bmp of the folder)\n"
    "  --resources DIR   the resource folder (default $AppPath$Resources)\n";

// Left out of kUsage and of the suggestions, yet still reachable through "kivtrans help
// check-worker" and "kivtrans check-worker --help", because both look in the same table as the
// public commands.
const char kCheckWorkerHelp[] = "kivtrans check-worker DIR: renders the test frames of kivtrans check (internal)\n";

// The name of a signal the interrupt handler catches.
const char* SignalName(int signal) {
  // The last branch keeps the sentence in Stopped readable ("stopped by a signal") should a number
  // other than these three arrive. The results are string literals, so the caller frees nothing.
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "a signal";
}

// One row of the command table. It is an aggregate filled by position, so the rows in Commands()
// depend on the order of these fields: a field inserted in the middle shifts the values of every
// row, while one added at the end with a default leaves them valid.
struct Command {
  const char* name;
  const char* help;
  // The result becomes the exit status of the process. A command may also leave by throwing
  // Failure or Interruption, which main turns into a message and a status.
  int (*run)(const Arguments&);
  // The options that take a value, then those that stand alone; main passes both lists to
  // Arguments in this order.
  std::vector<std::string> withValue, flags;
  bool writesFiles = false;  // render, sheet, thumbs, gallery: what a signal keeps from being written
  // What a signal does: list holds nothing to clean up and ends at once; the child of check keeps
  // the default actions (a signal ends it); the others stop and clean up.
  enum { kStop, kExit, kDefault } onSignal = kStop;
};

// Built on the first call and kept until the process ends, so the references main and Stopped hold
// to a row stay valid.
const std::vector<Command>& Commands() {
  // Rows may leave out trailing fields. check stops after its flags and so gets writesFiles false
  // and kStop; list and check-worker spell out the false only because onSignal comes after it.
  static const std::vector<Command> commands = {
      {"list", kListHelp, ListCommand, {"--resources", "--kind", "--tag"}, {"--json", "--quick"}, false, Command::kExit},
      {"render", kRenderHelp, RenderCommand,
       {"--resources", "-o", "--from", "--to", "--size", "--at", "--format", "--fps", "--duration", "--fit", "--codec",
        "--crf", "--quality", "--preset"},
       {"--planar", "--all", "--join"}, true},
      {"sheet", kSheetHelp, SheetCommand, {"--resources", "-o", "--size", "--from", "--to"}, {}, true},
      {"thumbs", kThumbsHelp, ThumbsCommand, {"--resources", "-o", "--size"}, {}, true},
      {"check", kCheckHelp, CheckCommand, {"--frame-limit"}, {"--json"}},
      {"gallery", kGalleryHelp, GalleryCommand, {"--resources", "-o", "--size", "--from", "--to"}, {}, true},
      {"check-worker", kCheckWorkerHelp, CheckWorkerCommand, {}, {}, false, Command::kDefault},
  };
  return commands;
}

// The end of a command stopped by a signal: everything staged is gone by now (unwound), and
// existing outputs are as they were.
int Stopped(const Command& command, int signal) {
  // Sends out whatever the command had already printed, so that on a shared terminal it comes
  // before the message on standard error.
  std::fflush(stdout);
  // The added clause is for the commands that write files; a stopped check, for example, reports
  // only the signal.
  std::fprintf(stderr, "kivtrans %s: stopped by %s%s\n", command.name, SignalName(signal),
               command.writesFiles ? "; nothing written, existing files untouched" : "");
  // Adding the number lets a calling script tell the signals apart: SIGINT (2) and SIGTERM (15)
  // give different statuses.
  return kExitSignalBase + signal;
}

// The program's version and the FFmpeg it runs with, for a bug report.
int PrintVersion() {
  // av_version_info() answers for the libavutil in use at run time, while the two macros are fixed
  // by the headers at build time; with shared libraries the two can therefore tell of different
  // builds.
  std::printf("kivtrans %s\nFFmpeg %s (libavformat %s, libavcodec %s)\n", KIV_VERSION, av_version_info(),
              AV_STRINGIFY(LIBAVFORMAT_VERSION), AV_STRINGIFY(LIBAVCODEC_VERSION));
  return kExitDone;
}

// An unknown first argument: an option of the program itself, or a mistyped command.
int UnknownCommand(const std::string& word) {
  std::vector<std::string> names;
  // kDefault doubles as the mark of an internal command: a new command given that action would
  // also vanish from the suggestions.
  for (const Command& c : Commands())
    if (c.onSignal != Command::kDefault) names.push_back(c.name);  // the internal one is not offered
  // A lone "-" or an empty word counts as a command, not an option. For an option only the part
  // before "=" is compared, so "--versoin=1" is looked up as "--versoin"; the message still quotes
  // the whole word.
  if (word.size() > 1 && word[0] == '-')
    std::fprintf(stderr, "kivtrans: unknown option \"%s\"%s\n\n%s", word.c_str(),
                 DidYouMean(word.substr(0, word.find('=')), {"--help", "--version"}).c_str(), kUsage);
  else
    std::fprintf(stderr, "kivtrans: unknown command \"%s\"%s\n\n%s", word.c_str(), DidYouMean(word, names).c_str(), kUsage);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Drops the program name, so args[0] is the command and the rest are its arguments.
  std::vector<std::string> args(argv + 1, argv + argc);
  // Must come before the tests below, which read args[0] unconditionally.
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  // Only the first word is looked at here; in "kivtrans list --version" the option goes to the
  // parser of list.
  if (args[0] == "--version" || args[0] == "-V") return PrintVersion();
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    // "kivtrans help sheet" and "kivtrans --help sheet" both print the sheet text. A topic that
    // matches no command falls through to the general usage and still ends with kExitDone.
    if (args.size() > 1)
      for (const Command& c : Commands())
        if (args[1] == c.name) return std::fputs(c.help, stdout), kExitDone;
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  for (const Command& command : Commands()) {
    if (args[0] != command.name) continue;
    // Installed before parsing and running, so a signal during either is already handled in the
    // command's own way. For check-worker nothing is installed, which leaves the default action in
    // place.
    if (command.onSignal != Command::kDefault)
      InstallInterruptHandler(command.name, command.onSignal == Command::kExit ? InterruptMode::Exit : InterruptMode::Stop);
    try {
      // Parsing sits inside the try so that a Failure from bad arguments is reported under the
      // command's name like one from the run itself. With the command word alone the range is
      // empty.
      Arguments parsed(std::vector<std::string>(args.begin() + 1, args.end()), command.withValue, command.flags);
      // Asked before the run, so --help beside other options prints the text and does no work.
      if (parsed.Help()) {
        std::fputs(command.help, stdout);
        return kExitDone;
      }
      return command.run(parsed);
    } catch (const Failure& failure) {
      // A failure after a signal is the signal's doing (an interrupted write, say): report the stop.
      if (Interrupted()) return Stopped(command, InterruptSignal());
      // By now the stack of the command is unwound: its local objects, and parsed with them, are
      // destroyed before anything is printed.
      std::fprintf(stderr, "kivtrans %s: %s\n", command.name, failure.message.c_str());
      // The hint depends on the wording: the status must be kExitUsage and the message must
      // contain "option" in lower case. A UsageFail such as "no resource folder at ..." normally
      // gets none, and rewording an option message can lose it.
      if (failure.status == kExitUsage && failure.message.find("option") != std::string::npos)
        std::fprintf(stderr, "(kivtrans %s --help lists the options)\n", command.name);
      return failure.status;
    } catch (const Interruption& interruption) {
      // The exception carries its own signal number, whereas the Failure path above has to ask
      // InterruptSignal() for it.
      return Stopped(command, interruption.signal);
    }
  }
  // Reached only when no row matched, since the try and both handlers return for a command that
  // did.
  return UnknownCommand(args[0]);
}

// kivtrans check DIR: what a resource author needs to know about a folder, one line per problem.
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cctype>
#include <memory>
#include <regex>

#include "commands.h"
#include "json.h"
#include "kiv/plugin.h"
#include "kiv/xml.h"
#include "library.h"
#include "picture.h"
#include "probe.h"
#include "render.h"
#include "util.h"

namespace kivtrans {

namespace {

class Report {
 public:
  void Problem(const std::string& where, const std::string& what) {
    Add(where, what, false);
    ++m_count;
  }
  // A line an author should know of that is no fault: it does not count as a problem.
  void Note(const std::string& where, const std::string& what) { Add(where, what, true); }
  int Count() const { return m_count; }
  // The lines kept, not printed, for PrintJson at the end.
  void KeepForJson() { m_json = true; }
  bool Json() const { return m_json; }

  // {"folder", "problems", "notes", "lines": [{"file", "line" (null when none), "message", "note"}]}
  void PrintJson(const std::string& folder) const {
    std::printf("{\"folder\": %s, \"problems\": %d, \"notes\": %zu, \"lines\": [", JsonText(folder).c_str(), m_count,
                m_lines.size() - static_cast<size_t>(m_count));
    for (size_t i = 0; i < m_lines.size(); ++i) {
      const Line& l = m_lines[i];
      // "FILE:LINE" or "FILE"
      const size_t colon = l.where.rfind(':');
      const bool numbered = colon != std::string::npos && colon + 1 < l.where.size() &&
                            l.where.find_first_not_of("0123456789", colon + 1) == std::string::npos;
      std::printf("%s\n  {\"file\": %s, \"line\": %s, \"message\": %s, \"note\": %s}", i ? "," : "",
                  JsonText(numbered ? l.where.substr(0, colon) : l.where).c_str(),
                  numbered ? l.where.substr(colon + 1).c_str() : "null", JsonText(l.what).c_str(), l.note ? "true" : "false");
    }
    std::printf("%s]}\n", m_lines.empty() ? "" : "\n");
  }

 private:
  struct Line {
    std::string where, what;
    bool note;
  };
  void Add(const std::string& where, const std::string& what, bool note) {
    if (m_json) m_lines.push_back({where, what, note});
    else std::printf(note ? "%s: note: %s\n" : "%s: %s\n", where.c_str(), what.c_str());
  }

  int m_count = 0;
  bool m_json = false;
  std::vector<Line> m_lines;
};

std::string Where(const CatalogueFile& file, const CatalogueEntry& entry) {
  return entry.line > 0 ? file.path + ":" + std::to_string(entry.line) : file.path;
}

// A file name of a catalogue or layer file stays inside its media folder.
bool Confined(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return false;
  std::string part;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (part == "..") return false;
      part.clear();
    } else {
      part += name[i];
    }
  }
  return true;
}

std::string Slashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// Checks that the attribute names a file inside `folder` (relative to the resource folder).
// Answers whether it does.
bool CheckMedia(Report& report, const std::string& where, const std::string& resources, const std::string& folder,
                const CatalogueEntry& entry, const std::string& attribute, const char* what) {
  const std::string name = entry.Value(attribute);
  if (name.empty()) {
    report.Problem(where, std::string("no ") + attribute + " (" + what + ")");
    return false;
  }
  if (!Confined(name)) {
    report.Problem(where, attribute + " \"" + name + "\" leaves the " + folder + " folder; the library refuses it");
    return false;
  }
  if (!IsFile(JoinPath(JoinPath(resources, folder), Slashes(name)))) {
    report.Problem(where, std::string("missing ") + what + " " + folder + "/" + Slashes(name));
    return false;
  }
  return true;
}

std::string WithSuffix(const std::string& path, const std::string& suffix) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + suffix;
  return path.substr(0, dot) + suffix + path.substr(dot);
}

std::string WithoutExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// Packets read for a first frame before a medium is taken as one that gives none: a real video's
// first frame comes within its first few packets.
constexpr int kFirstFramePackets = 1000;

std::string AvReason(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Opens the medium at `path` with FFmpeg and decodes its first video frame: "" when it gives
// one, else why not. `path` is a regular file (a FIFO would block the open).
std::string FirstFrameProblem(const std::string& path) {
  AVFormatContext* opened = nullptr;
  // Through the file protocol: a name is never read as a URL or another protocol ("concat:...").
  const std::string url = "file:" + path;
  int code = avformat_open_input(&opened, url.c_str(), nullptr, nullptr);
  if (code < 0) return "cannot be opened: " + AvReason(code);
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(opened, [](AVFormatContext* f) { avformat_close_input(&f); });
  if ((code = avformat_find_stream_info(format.get(), nullptr)) < 0) return "cannot be read: " + AvReason(code);
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) return "has no video stream FFmpeg can decode: " + AvReason(stream < 0 ? stream : AVERROR_DECODER_NOT_FOUND);
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  if (!decoder || !packet || !frame) return "cannot be read: out of memory";
  if ((code = avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar)) < 0 ||
      (code = avcodec_open2(decoder.get(), codec, nullptr)) < 0)
    return "cannot be decoded: " + AvReason(code);
  int last = 0;
  for (int packets = 0; packets < kFirstFramePackets; ++packets) {
    const int read = av_read_frame(format.get(), packet.get());
    if (read < 0) {
      avcodec_send_packet(decoder.get(), nullptr);  // the end: what the decoder still holds
      return avcodec_receive_frame(decoder.get(), frame.get()) == 0
                 ? ""
                 : "gives no frame: " + AvReason(last < 0 ? last : read);
    }
    if (packet->stream_index == stream) {
      code = avcodec_send_packet(decoder.get(), packet.get());
      if (code < 0 && code != AVERROR(EAGAIN)) last = code;
      if (avcodec_receive_frame(decoder.get(), frame.get()) == 0) return "";
    }
    av_packet_unref(packet.get());
  }
  return "gives no frame in its first " + std::to_string(kFirstFramePackets) + " packets" +
         (last < 0 ? ": " + AvReason(last) : std::string());
}

// The largest shader file the GPU component reads (it refuses a larger one with a log line).
constexpr std::streamsize kLargestShader = 1 << 20;

// The text of a shader file, or "" when it is larger than the GPU component reads.
std::string ShaderText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<size_t>(kLargestShader) + 1, '\0');
  in.read(text.data(), kLargestShader + 1);
  text.resize(static_cast<size_t>(in.gcount()));
  return text.size() > static_cast<size_t>(kLargestShader) ? std::string() : text;
}

// The text of a shader file with its comments blanked out (line breaks kept, so that offsets keep
// their lines).
std::string WithoutComments(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == '/' && out[i + 1] == '/') {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out[i] == '/' && out[i + 1] == '*') {
      size_t end = out.find("*/", i + 2);
      end = end == std::string::npos ? out.size() : end + 2;
      for (; i < end; ++i)
        if (out[i] != '\n') out[i] = ' ';
      --i;
    }
  }
  return out;
}

struct UniformDeclaration {
  std::string type, name;
  int line;
};

// The uniforms a shader file declares, with their types and lines, in the file's order.
std::vector<UniformDeclaration> DeclaredUniforms(const std::string& text) {
  std::vector<UniformDeclaration> uniforms;
  const std::string code = WithoutComments(text);
  static const std::regex declaration(R"(\buniform\s+(?:(?:lowp|mediump|highp)\s+)?([A-Za-z_][A-Za-z0-9_]*)\s+([^;]*);)");
  static const std::regex name(R"(([A-Za-z_][A-Za-z0-9_]*)\s*(?:\[[^\]]*\])?)");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), declaration); it != std::sregex_iterator(); ++it) {
    const int line = 1 + static_cast<int>(std::count(code.begin(), code.begin() + it->position(0), '\n'));
    const std::string type = (*it)[1], names = (*it)[2];
    for (auto n = std::sregex_iterator(names.begin(), names.end(), name); n != std::sregex_iterator(); ++n)
      uniforms.push_back({type, (*n)[1], line});
  }
  return uniforms;
}

// The uniforms a shader transition sets itself, which a catalogue's "Uniform" cannot set (the
// library refuses such a setting with a log line).
const std::set<std::string> kOwnUniforms = {"global_time", "current_pos", "total_len", "resolution",
                                            "progress",    "ratio",       "input0",    "input1"};

// A medium of a merge transition (its video, a medium of its layer file) that FFmpeg cannot give a
// first frame of, reported once by its path. Answers false when it gives none (reported now or
// before).
bool CheckFirstFrame(Report& report, const std::string& path, const char* what, std::set<std::string>* seen,
                     std::vector<std::string>* explained) {
  if (!IsFile(path)) return true;
  if (!seen->insert(path).second) return std::find(explained->begin(), explained->end(), path) == explained->end();
  // FFmpeg's own messages about the file would only repeat the reason on standard error.
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_QUIET);
  const std::string problem = FirstFrameProblem(path);
  av_log_set_level(level);
  if (problem.empty()) return true;
  report.Problem(path, std::string(what) + " " + problem);
  explained->push_back(path);
  return false;
}

// The layers the library reads of one layer file; it leaves out the rest with a log line.
constexpr int kMaxLayers = 16;

// The layer file of a merge video: its root "Layers", each "Layer" naming a media file beside it.
void CheckLayerFile(Report& report, const std::string& path, std::vector<std::string>* explained,
                    std::set<std::string>* seenMedia) {
  IXmlDocument* doc = nullptr;
  if (FAILED(CreateKIVXml(&doc)) || !doc) return;
  std::u16string wide = Utf16(path);
  if (!doc->LoadXmlFile(wide.c_str()) || !doc->CheckDocument()) {
    std::string why = Utf8(doc->GetLastErrorText());
    report.Problem(path, "layer file does not parse" + (why.empty() ? std::string() : ": " + why));
    explained->push_back(BaseName(path));
  } else if (!doc->FindElement(u"Layers")) {
    report.Problem(path, "layer file's root element is not \"Layers\"");
  } else {
    doc->EnterElement();
    int index = 0;
    for (; doc->FindChildElement(u"Layer", index); ++index) {
      if (index == kMaxLayers) {
        report.Problem(path, "layer file has more than " + std::to_string(kMaxLayers) +
                                 " \"Layer\" elements; the library reads only the first " + std::to_string(kMaxLayers));
        explained->push_back("has more than " + std::to_string(kMaxLayers) + " layers");
        break;
      }
      doc->EnterElement();
      const std::string where = path + ": layer " + std::to_string(index + 1);
      const std::string file = Utf8(doc->GetAttribute(u"File"));
      const std::string fill = Utf8(doc->GetAttribute(u"FillColor"));
      if (file.empty()) {
        report.Problem(where, "no File");
      } else if (!Confined(file)) {
        report.Problem(where, "File \"" + file + "\" leaves the layer file's folder; the library refuses it");
        explained->push_back(file);
      } else {
        std::string media = JoinPath(ParentFolder(path), Slashes(file));
        if (!IsFile(media) && !(IsFile(WithSuffix(media, "_16x9")) && IsFile(WithSuffix(media, "_4x3"))))
          report.Problem(where, "missing layer media " + Slashes(file)), explained->push_back(file);
        for (const std::string& variant : {media, WithSuffix(media, "_16x9"), WithSuffix(media, "_4x3")})
          CheckFirstFrame(report, variant, "layer medium", seenMedia, explained);
      }
      if (!fill.empty()) {
        unsigned value = 0;
        if (fill[0] != '#' || std::sscanf(fill.c_str(), "#%x", &value) != 1)
          report.Problem(where, "FillColor \"" + fill + "\" is not #RRGGBB (read as white)");
      }
      doc->LeaveElement();
    }
    if (index == 0) report.Problem(path, "layer file has no \"Layer\" element");
    doc->LeaveElement();
  }
  doc->Release();
}

// The log folders of checks: kLogFolders + PID + "-" + six characters.
constexpr char kLogFolders[] = "/tmp/kivtrans-check-";

// Removes the log folders that checks which no longer run left in /tmp (killed with SIGKILL): only
// this user's folders named by kLogFolders whose process is gone.
void RemoveStaleLogFolders() {
  const std::string prefix = BaseName(kLogFolders);
  for (const std::string& name : ListFolder(ParentFolder(kLogFolders))) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t dash = name.find('-', prefix.size());
    if (dash == std::string::npos || dash == prefix.size() || name.size() != dash + 7 ||
        name.find_first_not_of("0123456789", prefix.size()) != dash)
      continue;
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + prefix.size()));
    const std::string path = JoinPath(ParentFolder(kLogFolders), name);
    struct stat st {};
    if (owner <= 0 || owner == getpid() || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
      continue;
    if (kill(owner, 0) != 0 && errno == ESRCH) RemoveTree(path);
  }
}

// Log lines the library wrote since the last call, without their source prefix.
class LogReader {
 public:
  LogReader() {
    RemoveStaleLogFolders();
    std::string pattern = std::string(kLogFolders) + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(pattern.data())) m_folder = pattern;
    if (!m_folder.empty()) setenv("XDG_STATE_HOME", m_folder.c_str(), 1);
    for (const char* inside : {"kivtrans/KIVTransitionMgr.log", "kivtrans", ""})
      if (!m_folder.empty()) RemoveOnSignal(JoinPath(m_folder, inside));
  }
  ~LogReader() {
    if (!m_folder.empty()) RemoveTree(m_folder);
  }
  std::vector<std::string> NewLines() {
    std::vector<std::string> lines;
    std::ifstream in(JoinPath(m_folder, "kivtrans/KIVTransitionMgr.log"), std::ios::binary);
    if (!in) return lines;
    in.seekg(static_cast<std::streamoff>(m_offset));
    std::string line;
    while (std::getline(in, line)) {
      m_offset += line.size() + 1;
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      // "file(line)_function()_message": keep the message.
      size_t mark = line.find("()_");
      lines.push_back(mark == std::string::npos ? line : line.substr(mark + 3));
    }
    return lines;
  }

 private:
  std::string m_folder;
  size_t m_offset = 0;
};

// The record fields the library copies catalogue texts into (TransPluginInfo): at most this many
// UTF-16 units each, the terminator not counted. A text that does not fit refuses its entry.
constexpr size_t kIdUnits = sizeof(TransPluginInfo::guid) / sizeof(WCHAR) - 1;        // 127
constexpr size_t kNameUnits = sizeof(TransPluginInfo::name) / sizeof(WCHAR) - 1;      // 65
constexpr size_t kPathUnits = sizeof(TransPluginInfo::filePath) / sizeof(WCHAR) - 1;  // 511

std::string TooLong(const std::string& what, size_t units, size_t limit) {
  return what + " is too long for its record field: " + std::to_string(units) + " UTF-16 units, the limit is " +
         std::to_string(limit);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  std::set<std::string> seen;
  for (const std::string& l : lines)
    if (seen.insert(l).second) out += (out.empty() ? "" : " | ") + l;
  return out;
}

// The key the library knows an entry by: its key, else (a shader entry without a GUID) its TransName.
std::string ListedId(Kind kind, const CatalogueEntry& entry) {
  std::string id = entry.Key(kind);
  return id.empty() ? entry.Value("TransName") : id;
}

// The test frame of every transition: 640 x 360 (the sample pictures' size, a small preview) at
// progress 0.5, rendered in a child process (this program run again as `kivtrans check-worker DIR`)
// that the check can end: a shader that never finishes its frame, or a driver that crashes on it,
// ends the child, never the check. At this size a frame of a real transition takes milliseconds
// (a shader's compilation a few hundred), while llvmpipe, which cuts every loop at 65,535 steps,
// takes 20 to 30 s over a for(;;) (at 64 x 36, one tile on one thread, it passes in 0.3 to 2 s).
constexpr int kTestFrameWidth = 640, kTestFrameHeight = 360;
// Ample for a real transition on a loaded machine under a sanitizer; --frame-limit changes it.
constexpr double kDefaultFrameLimit = 5.0;
constexpr double kLargestFrameLimit = 3600.0;
// The child loads the folder as the check did before it asks for frames.
constexpr double kWorkerStartLimit = 120.0;
constexpr char kWorkerCommand[] = "check-worker";

std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) out += kDigits[c >> 4], out += kDigits[c & 15];
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string SignalText(int signal) {
  const char* name = sigabbrev_np(signal);
  return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

// The child that renders test frames: requests "INDEX HEX-ID" go out one line each, and the
// answer "ok" or "fail" comes back; "ready" first, once it has loaded the folder.
class FrameWorker {
 public:
  enum class Outcome { Rendered, Failed, TimedOut, Ended };

  explicit FrameWorker(const std::string& folder) {
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
      Fail(kExitFailure, std::string("cannot start the test-frame renderer: ") + std::strerror(errno));
    // Everything the child needs is made before fork: it calls only what is safe there.
    const std::string self = "/proc/self/exe";
    char* argv[] = {const_cast<char*>("kivtrans"), const_cast<char*>(kWorkerCommand), const_cast<char*>(folder.c_str()),
                    nullptr};
    const pid_t parent = getpid();
    sigset_t none;
    sigemptyset(&none);
    m_pid = fork();
    if (m_pid == 0) {
      // Ends with the check however the check ends, SIGKILL included.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      dup2(channel[1], STDIN_FILENO);
      dup2(channel[1], STDOUT_FILENO);
      execv(self.c_str(), argv);
      _exit(127);
    }
    close(channel[1]);
    m_fd = channel[0];
    if (m_pid < 0) {
      close(m_fd);
      Fail(kExitFailure, std::string("cannot start the test-frame renderer: ") + std::strerror(errno));
    }
    std::string line;
    Wait wait = Wait::Closed;
    try {
      wait = ReadLine(kWorkerStartLimit, &line);
    } catch (const Interruption&) {
      End();  // no destructor runs for a constructor that throws
      throw;
    }
    if (wait != Wait::Line || line != "ready") {
      End();
      Fail(kExitFailure, "the test-frame renderer (kivtrans check-worker) did not start");
    }
  }
  ~FrameWorker() { End(); }
  FrameWorker(const FrameWorker&) = delete;
  FrameWorker& operator=(const FrameWorker&) = delete;

  // Renders the test frame of the transition at `index`, whose identifier is `id`, within `limit`
  // seconds. After TimedOut and Ended the worker is gone (`*status`: how it ended) and a new one is
  // needed. A signal to the check stops the wait at once (Interruption; the child is ended).
  Outcome Render(int index, const std::string& id, double limit, int* status) {
    const std::string request = std::to_string(index) + " " + Hex(id) + "\n";
    std::string line;
    Wait wait = Wait::Closed;
    if (send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
      wait = ReadLine(limit, &line);
    if (wait == Wait::Line) return line == "ok" ? Outcome::Rendered : Outcome::Failed;
    *status = End();
    StopIfInterrupted();  // a Ctrl-C at the terminal ends the child too: that is no finding
    return wait == Wait::TimedOut ? Outcome::TimedOut : Outcome::Ended;
  }

 private:
  enum class Wait { Line, TimedOut, Closed };

  // The child's next line within `seconds`. The caught signals are blocked but while ppoll waits,
  // so that one arriving just before the wait still ends it.
  Wait ReadLine(double seconds, std::string* line) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    sigset_t caught, old;
    InterruptSignals(&caught);
    sigprocmask(SIG_BLOCK, &caught, &old);
    struct Restore {
      const sigset_t& old;
      ~Restore() { sigprocmask(SIG_SETMASK, &old, nullptr); }
    } restore{old};
    for (;;) {
      const size_t end = m_buffer.find('\n');
      if (end != std::string::npos) {
        *line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return Wait::Line;
      }
      StopIfInterrupted();
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Wait::TimedOut;
      timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
      pollfd fd{m_fd, POLLIN, 0};
      const int ready = ppoll(&fd, 1, &timeout, &old);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Wait::Closed;
      if (ready == 0) continue;
      char buffer[512];
      const ssize_t n = read(m_fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Wait::Closed;
      m_buffer.append(buffer, static_cast<size_t>(n));
    }
  }

  // Ends the child and reaps it; its wait status, or 0 when there was none.
  int End() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    int status = 0;
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    m_pid = -1;
    return status;
  }

  pid_t m_pid = -1;
  int m_fd = -1;
  std::string m_buffer;
};

using EntryAt = std::pair<const CatalogueFile*, int>;  // a catalogue file and an entry's index in it

// One check of a resource folder: what the files say, then what the library makes of them.
class FolderCheck {
 public:
  explicit FolderCheck(std::string folder) : m_folder(std::move(folder)), m_catalogue(ReadCatalogue(m_folder)) {}

  const std::string& Folder() const { return m_folder; }

  // The default pictures of media streams.
  void CheckDefaultPictures() {
    int pictureSize[2][2] = {};
    const char* defaults[] = {"TrFrom.bmp", "TrTo.bmp"};
    for (int i = 0; i < 2; ++i) {
      std::string path = JoinPath(m_folder, defaults[i]);
      if (!IsFile(path)) {
        m_report.Problem(m_folder, std::string("missing default picture ") + defaults[i] + " (media streams cannot start)");
        continue;
      }
      Image image(CreateImage());
      std::u16string wide = Utf16(path);
      if (!LoadImageFile(image.get(), wide.c_str())) {
        m_report.Problem(path, "cannot be decoded as a picture");
        continue;
      }
      pictureSize[i][0] = image.Width(), pictureSize[i][1] = image.Height();
    }
    if (pictureSize[0][0] && pictureSize[1][0] &&
        (pictureSize[0][0] != pictureSize[1][0] || pictureSize[0][1] != pictureSize[1][1]))
      m_report.Problem(m_folder, "TrFrom.bmp and TrTo.bmp differ in size");
  }

  // The catalogue files, entry by entry, with the manager's one key set.
  void CheckCatalogue() {
    for (const CatalogueFile& file : m_catalogue.files) {
      if (!file.parsed) {
        m_report.Problem(file.path, file.error);
        continue;
      }
      if (file.entries.empty()) m_report.Problem(file.path, "no \"TransInfo\" entry");
      for (size_t i = 0; i < file.entries.size(); ++i) CheckEntry(file, i);
    }
    if (m_defaultThumbNeeded && !IsFile(JoinPath(m_folder, "Thumbnail/Default.bmp")))
      m_report.Problem(JoinPath(m_folder, "Thumbnail"), "missing Default.bmp (stands in for a missing thumbnail)");
  }

  // The library logs one line per failure of its load; those about a problem reported above are
  // left out.
  void ReportLibraryLog() {
    for (const CatalogueFile& file : m_catalogue.files) {
      if (!file.parsed) m_explained.push_back(BaseName(file.path));
      for (size_t i = 0; i < file.entries.size(); ++i)
        if (m_flagged.count({&file, static_cast<int>(i)}))
          for (const auto& [name, value] : file.entries[i].values)
            if (value.size() >= 3) m_explained.push_back(value.substr(0, 200));  // a log line may hold it cut
      // The library names an entry it refuses for a text too long for its record by its place.
      for (size_t i = 0; i < file.entries.size(); ++i)
        if ((file.kind == Kind::Shader || file.kind == Kind::Plugin) && !LengthProblems(file.kind, file.entries[i]).empty())
          m_explained.push_back("[" + file.path + "] TransInfo #" + std::to_string(i + 1) + " skipped: too long");
    }
    for (const std::string& line : m_log.NewLines()) {
      bool known = false;
      for (const std::string& token : m_explained) known |= line.find(token) != std::string::npos;
      if (!known) m_report.Problem(m_folder, "library: " + line);
    }
  }

  void ReadListing(const TransitionLibrary& lib) {
    m_list = lib.List();
    for (const TransitionInfo& t : m_list)
      if (t.loaded) m_listed.insert(t.id);
  }

  // Shader entries of which the library lists none, where it has no GPU effect manager, are
  // left unchecked.
  void NoteMissingGpu() {
    bool anyShaderListed = false, anyShader = false;
    for (const auto& [file, entry] : m_expected)
      if (file->kind == Kind::Shader) {
        anyShader = true;
        anyShaderListed |= m_listed.count(ListedId(Kind::Shader, *entry)) != 0;
      }
    m_noGpu = anyShader && !anyShaderListed && !IsFile(JoinPath(ExecutableFolder(), "libKIVOpenGLEffectMgr.so"));
    if (m_noGpu) std::fprintf(stderr, "kivtrans: note: no GPU effect manager here; shader transitions are not checked\n");
  }

  // Entries without a fatal problem that the library does not list.
  void ReportUnlisted() {
    for (const auto& [file, entry] : m_expected) {
      auto flag = m_flagged.find({file, static_cast<int>(entry - file->entries.data())});
      if (flag != m_flagged.end() && flag->second) continue;  // already explained
      if (file->kind == Kind::Shader && m_noGpu) continue;
      const std::string id = ListedId(file->kind, *entry);
      if (file->kind == Kind::Plugin) {
        if (ReplacedByShader(*entry)) continue;
        if (!m_listed.count(id)) {
          m_report.Problem(Where(*file, *entry), "GUID " + id + " names no transition of the plug-ins in Transitions/");
          continue;
        }
      }
      if (!m_listed.count(id)) {
        const std::vector<std::string> tooLong = LengthProblems(file->kind, *entry);
        if (tooLong.empty()) m_report.Problem(Where(*file, *entry), "\"" + id + "\" is not loaded by the library");
        for (const std::string& problem : tooLong) m_report.Problem(Where(*file, *entry), problem + "; not loaded");
      }
    }
  }

  // One frame of every listed transition without a fatal problem, in the child: a shader compiles on
  // its first frame; one that takes longer than `limit` seconds is stopped and reported.
  void RenderFrames(double limit) {
    const std::set<std::string> unrenderable = Unrenderable();
    std::unique_ptr<FrameWorker> worker;
    for (const TransitionInfo& t : m_list) {
      if (!t.loaded || unrenderable.count(t.id)) continue;
      if (!worker) worker = std::make_unique<FrameWorker>(m_folder);
      m_log.NewLines();
      int status = 0;
      const std::string where = WhereListed(t.id), what = "\"" + t.name + "\" ";
      const FrameWorker::Outcome outcome = worker->Render(t.index, t.id, limit, &status);
      const std::vector<std::string> logged = ReportDefaults(m_log.NewLines());
      switch (outcome) {
        case FrameWorker::Outcome::Rendered: break;
        case FrameWorker::Outcome::Failed: {
          std::string why = Joined(logged);
          m_report.Problem(where, what + "renders no frame" + (why.empty() ? std::string() : ": " + why));
          break;
        }
        case FrameWorker::Outcome::TimedOut: {
          char seconds[32];
          std::snprintf(seconds, sizeof seconds, "%g", limit);
          m_report.Problem(where, what + "takes longer than " + seconds + " s to render a test frame at " +
                                      std::to_string(kTestFrameWidth) + "x" + std::to_string(kTestFrameHeight) +
                                      "; stopped (a shader that never finishes its frame?)");
          worker.reset();
          break;
        }
        case FrameWorker::Outcome::Ended:
          m_report.Problem(where, what + (WIFSIGNALED(status) ? "ends the renderer with " + SignalText(WTERMSIG(status))
                                                              : "ends the renderer (exit status " +
                                                                    std::to_string(WEXITSTATUS(status)) + ")"));
          worker.reset();
          break;
      }
    }
  }

  // The GPU component logs "[FILE] default of uniform TYPE NAME not understood: VALUE" for a
  // commented default it cannot read (the uniform starts at 0), and "[FILE] uniform NAME takes N
  // value(s), not M; not set" for a catalogue value of another size than its uniform: each is
  // reported once as a problem of its file. Answers the other lines.
  std::vector<std::string> ReportDefaults(const std::vector<std::string>& lines) {
    static const std::regex unread(
        R"(^\[(.*)\] (default of uniform .* not understood: .*|uniform .* takes [0-9] value\(s\), not .*; not set)$)");
    std::vector<std::string> others;
    for (const std::string& line : lines) {
      std::smatch m;
      if (!std::regex_match(line, m, unread)) {
        others.push_back(line);
      } else if (m_defaultLines.insert(line).second) {
        const bool isDefault = m[2].str().rfind("default", 0) == 0;
        m_report.Problem(m[1], m[2].str() + (isDefault ? " (the uniform starts at 0)" : ""));
      }
    }
    return others;
  }

  // Transitions the library lists whose names are equal ignoring letter case but of different
  // kinds: `kivtrans render NAME` cannot tell them apart. Each is named against the first.
  void ReportSharedNames() {
    std::map<std::string, const TransitionInfo*> first;  // lower-case name -> first listed
    for (const TransitionInfo& t : m_list) {
      if (!t.loaded || t.name.empty()) continue;
      std::string key = t.name;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto [it, fresh] = first.emplace(key, &t);
      if (!fresh && it->second->kind != t.kind)
        m_report.Problem(WhereListed(t.id), "name \"" + t.name + "\" is also the name of " + it->second->kind +
                                                " transition " + it->second->id);
    }
  }

  // A shader entry that takes a plug-in transition's place by its name, as the library does on purpose.
  void NoteReplacedPlugins() {
    for (const auto& [file, entry] : m_expected) {
      if (file->kind != Kind::Plugin || !ReplacedByShader(*entry)) continue;
      for (const auto& [f, e] : m_expected)
        if (f->kind == Kind::Shader && e->Value("TransName") == entry->Value("TransName") && m_listed.count(e->Key(Kind::Shader)))
          m_report.Note(Where(*f, *e), "replaces the plug-in transition " + entry->Value("TransName"));
    }
  }

  void KeepForJson() { m_report.KeepForJson(); }

  int Summary() const {
    if (m_report.Json()) m_report.PrintJson(m_folder);
    std::fflush(stdout);
    if (m_report.Count() == 0) {
      std::fprintf(stderr, "kivtrans: %s: no problems (%zu catalogue files, %zu transitions)\n", m_folder.c_str(),
                   m_catalogue.files.size(), m_listed.size());
      return kExitDone;
    }
    std::fprintf(stderr, "kivtrans: %d problem(s) in %s\n", m_report.Count(), m_folder.c_str());
    return kExitFailure;
  }

 private:
  void CheckEntry(const CatalogueFile& file, size_t i) {
    const CatalogueEntry& entry = file.entries[i];
    const std::string where = Where(file, entry);
    const size_t before = static_cast<size_t>(m_report.Count());
    if (!CheckKey(file.kind, entry, where)) return;
    if (file.kind == Kind::Shader || file.kind == Kind::Plugin) {
      // Texts that go into a record: one that does not fit refuses the entry, whatever else it has.
      const std::vector<std::string> tooLong = LengthProblems(file.kind, entry);
      for (const std::string& problem : tooLong) m_report.Problem(where, problem);
      if (!tooLong.empty()) {
        m_flagged[{&file, static_cast<int>(i)}] = true;
        m_expected.push_back({&file, &entry});
        return;
      }
    }
    bool fatal = false;  // a problem that keeps the entry from loading or rendering
    switch (file.kind) {
      case Kind::Shader: fatal = CheckShader(file, i, where); break;
      case Kind::Plugin:
        CheckPicture("Thumbnail", entry, "ThumbFileName",
                     CheckMedia(m_report, where, m_folder, "Thumbnail", entry, "ThumbFileName", "thumbnail"));
        m_defaultThumbNeeded = true;
        break;
      case Kind::Merge: fatal = CheckMerge(entry, where); break;
      case Kind::Alpha:
        fatal = !CheckMedia(m_report, where, m_folder, "AlphaTransition", entry, "AlphaImageFileName", "matte image");
        CheckPicture("AlphaTransition", entry, "AlphaImageFileName", !fatal);
        CheckPicture("AlphaTransition", entry, "ThumbFileName",
                     CheckMedia(m_report, where, m_folder, "AlphaTransition", entry, "ThumbFileName", "thumbnail"));
        break;
    }
    if (static_cast<size_t>(m_report.Count()) != before) m_flagged[{&file, static_cast<int>(i)}] = fatal;
    m_expected.push_back({&file, &entry});
  }

  // The entry's texts that are longer than the record fields they are read into: a shader entry's
  // GUID, TransName and shader path, a plug-in entry's GUID (no record holds a longer one). Merge
  // and alpha-matte entries keep their texts whole; their identifier and name are measured
  // against the same limits only to explain why the library did not load one.
  std::vector<std::string> LengthProblems(Kind kind, const CatalogueEntry& entry) const {
    std::vector<std::string> problems;
    const char* idAttribute = kind == Kind::Alpha ? "TransName" : "GUID";
    const size_t id = Utf16(entry.Value(idAttribute)).size(), name = Utf16(entry.Value("TransName")).size();
    if (id > kIdUnits) problems.push_back(TooLong(idAttribute, id, kIdUnits));
    if (kind != Kind::Plugin && name > kNameUnits) problems.push_back(TooLong("TransName", name, kNameUnits));
    if (kind == Kind::Shader) {
      // The library's path: the resource folder, "/Shader/", the file name.
      const size_t path = Utf16(JoinPath(JoinPath(m_folder, "Shader"), entry.Value("FragFileName"))).size();
      if (path > kPathUnits) problems.push_back(TooLong("FragFileName (as the path " + m_folder + "/Shader/...)", path, kPathUnits));
    }
    return problems;
  }

  // Answers whether the library takes the entry by its key: it skips one without a key (a shader
  // entry without GUID is keyed by its TransName) and one whose key an earlier entry has.
  bool CheckKey(Kind kind, const CatalogueEntry& entry, const std::string& where) {
    const std::string key = ListedId(kind, entry);
    if (entry.Key(kind).empty()) {
      if (kind == Kind::Alpha || kind == Kind::Plugin || kind == Kind::Merge) {
        m_report.Problem(where, std::string("no ") + (kind == Kind::Alpha ? "TransName" : "GUID"));
        return false;
      }
      m_report.Problem(where, "no GUID (the entry is known by its TransName)");
    }
    auto [it, fresh] = m_firstKey.emplace(key, where);
    if (!fresh) {
      m_report.Problem(where, "duplicate key \"" + key + "\" (first listed at " + it->second + "); this entry is skipped");
      return false;
    }
    return true;
  }

  // Answers whether a problem keeps the shader entry from rendering.
  bool CheckShader(const CatalogueFile& file, size_t index, const std::string& where) {
    const CatalogueEntry& entry = file.entries[index];
    bool fatal = !CheckMedia(m_report, where, m_folder, "Shader", entry, "FragFileName", "fragment shader");
    if (!fatal) CheckUniforms(file, index, where);
    CheckPicture("Thumbnail", entry, "ThumbFileName",
                 CheckMedia(m_report, where, m_folder, "Thumbnail", entry, "ThumbFileName", "thumbnail"));
    m_defaultThumbNeeded = true;
    std::string type = entry.Value("Type");
    if (!type.empty() && std::atoi(type.c_str()) != 1)
      m_report.Problem(where, "Type " + type + ": a shader entry renders only with Type 1"), fatal = true;
    if (entry.Value("TransName").empty()) m_report.Problem(where, "no TransName");
    return fatal;
  }

  // Answers whether a problem keeps the merge entry from rendering.
  bool CheckMerge(const CatalogueEntry& entry, const std::string& where) {
    bool fatal = false;
    CheckPicture("Merge", entry, "ThumbFileName",
                 CheckMedia(m_report, where, m_folder, "Merge", entry, "ThumbFileName", "thumbnail"));
    const std::string video = entry.Value("MergeVideoFileName");
    if (video.empty()) {
      m_report.Problem(where, "no MergeVideoFileName (merge video)"), fatal = true;
    } else if (!Confined(video)) {
      m_report.Problem(where, "MergeVideoFileName \"" + video + "\" leaves the Merge folder; the library refuses it");
      fatal = true;
    } else {
      std::string path = JoinPath(JoinPath(m_folder, "Merge"), Slashes(video));
      if (!IsFile(path) && !(IsFile(WithSuffix(path, "_16x9")) && IsFile(WithSuffix(path, "_4x3"))))
        m_report.Problem(where, "missing merge video Merge/" + Slashes(video)), fatal = true;
      for (const std::string& variant : {path, WithSuffix(path, "_16x9"), WithSuffix(path, "_4x3")})
        if (!CheckFirstFrame(m_report, variant, "merge video", &m_media, &m_explained)) fatal = true;
      if (IsFile(WithoutExtension(path) + ".ml"))
        CheckLayerFile(m_report, WithoutExtension(path) + ".ml", &m_explained, &m_media);
    }
    static const std::set<std::string> kTypes = {"MergeVideoGray", "MergeVideoElement", "MergeVideoTransparent",
                                                 "MergeVideoAlpha", "MergeVideoShader"};
    const std::string type = entry.Value("MergeType");
    if (!kTypes.count(type))
      m_report.Problem(where, "MergeType \"" + type + "\" is none of MergeVideoGray, MergeVideoElement, "
                              "MergeVideoTransparent, MergeVideoAlpha, MergeVideoShader (read as MergeVideoElement)");
    return fatal;
  }

  // Decodes the picture the attribute names in `folder` (`present`: it is a file there), once for
  // every entry that names it.
  void CheckPicture(const std::string& folder, const CatalogueEntry& entry, const std::string& attribute, bool present) {
    if (present) CheckPictureFile(JoinPath(JoinPath(m_folder, folder), Slashes(entry.Value(attribute))));
  }

  // Decodes the picture file at `path` once, however many entries name it.
  void CheckPictureFile(const std::string& path) {
    if (!m_pictures.insert(path).second) return;
    Image image(CreateImage());
    std::u16string wide = Utf16(path);
    if (image.get() && LoadImageFile(image.get(), wide.c_str()) && GetImageBits(image.get())) return;
    m_report.Problem(path, "cannot be decoded as a picture");
    m_explained.push_back(path);
  }

  // The entry's "Uniform" settings against its shader file, then the file's sampler uniforms that
  // nothing binds: a shader transition's effect binds input0 (from) and input1 (to), the entry's
  // "Uniform" elements with a File the others. An unbound one samples opaque black; it is reported
  // once per file and name.
  void CheckUniforms(const CatalogueFile& file, size_t index, const std::string& where) {
    const CatalogueEntry& entry = file.entries[index];
    const std::string fragment = Slashes(entry.Value("FragFileName"));
    const std::string path = JoinPath(JoinPath(m_folder, "Shader"), fragment);
    const std::vector<UniformDeclaration> declared = DeclaredUniforms(ShaderText(path));
    std::set<std::string> bound = {"input0", "input1"};
    for (size_t k = 0; k < entry.uniforms.size(); ++k) {
      const auto& uniform = entry.uniforms[k];
      auto value = [&](const char* attribute) {
        auto it = uniform.find(attribute);
        return it == uniform.end() ? std::string() : it->second;
      };
      const std::string name = value("Name"), picture = value("File");
      const bool hasValue = uniform.count("Value") != 0, hasFile = uniform.count("File") != 0;
      const std::string what = "Uniform " + (name.empty() ? "#" + std::to_string(k + 1) : "\"" + name + "\"");
      // The library refuses these with a log line naming the entry and the element by their places.
      const std::string logged = "[" + file.path + "] TransInfo #" + std::to_string(index + 1) + ": Uniform #" +
                                 std::to_string(k + 1) + " ";
      auto refused = [&](const std::string& problem) {
        m_report.Problem(where, what + " " + problem + "; not set");
        m_explained.push_back(logged);
      };
      if (name.empty()) {
        refused("has no Name");
        continue;
      }
      if (kOwnUniforms.count(name)) {
        refused("is set by the transition itself");
        continue;
      }
      if (hasValue == hasFile) {
        refused(hasValue ? "has both Value and File" : "has neither Value nor File");
        continue;
      }
      const auto found = std::find_if(declared.begin(), declared.end(),
                                      [&](const UniformDeclaration& d) { return d.name == name; });
      if (found == declared.end())
        m_report.Problem(where, what + " names no uniform of Shader/" + fragment);
      if (hasValue) {
        if (found != declared.end() && found->type == "sampler2D")
          m_report.Problem(where, what + " is a sampler2D of Shader/" + fragment + ": it takes a File, not a Value");
        continue;
      }
      bound.insert(name);
      if (found != declared.end() && found->type != "sampler2D")
        m_report.Problem(where, what + " is a " + found->type + " of Shader/" + fragment +
                                    ": a File binds only a sampler2D");
      if (picture.empty() || !Confined(picture)) {
        refused("File \"" + picture + "\" is not a file inside the Shader folder");
        continue;
      }
      const std::string picturePath = JoinPath(JoinPath(m_folder, "Shader"), Slashes(picture));
      if (!IsFile(picturePath)) {
        m_report.Problem(where, what + ": missing picture Shader/" + Slashes(picture) + " (samples black)");
        continue;
      }
      CheckPictureFile(picturePath);
    }
    for (const UniformDeclaration& d : declared)
      if (d.type == "sampler2D" && !bound.count(d.name) && m_unboundSamplers.insert(path + "\n" + d.name).second)
        m_report.Problem(path + ":" + std::to_string(d.line), "sampler uniform " + d.name + " is bound to nothing (samples black)");
  }

  // A shader entry of the same name replaces a plug-in entry on purpose.
  bool ReplacedByShader(const CatalogueEntry& plugin) const {
    bool replaced = false;
    for (const auto& [f, e] : m_expected)
      replaced |= f->kind == Kind::Shader && e->Value("TransName") == plugin.Value("TransName") && m_listed.count(e->Key(Kind::Shader));
    return replaced;
  }

  // Keys of entries whose fatal problem is reported above.
  std::set<std::string> Unrenderable() const {
    std::set<std::string> keys;
    for (const auto& [at, fatal] : m_flagged)
      if (fatal) keys.insert(ListedId(at.first->kind, at.first->entries[static_cast<size_t>(at.second)]));
    return keys;
  }

  // Where the catalogue lists the transition `id` (its last entry), else the folder.
  std::string WhereListed(const std::string& id) const {
    std::string where = m_folder;
    for (const CatalogueFile& file : m_catalogue.files)
      for (const CatalogueEntry& entry : file.entries)
        if (entry.Key(file.kind) == id || (file.kind == Kind::Shader && entry.Key(file.kind).empty() && entry.Value("TransName") == id))
          where = Where(file, entry);
    return where;
  }

  const std::string m_folder;
  Report m_report;
  LogReader m_log;  // before the library writes its first line
  const Catalogue m_catalogue;
  // Texts of the problems found by reading the files; the library's log lines naming one of them
  // report the same problem again and are left out.
  std::vector<std::string> m_explained;
  std::map<std::string, std::string> m_firstKey;  // key -> where it was first listed
  std::map<EntryAt, bool> m_flagged;              // entries with a problem -> whether fatal
  std::vector<std::pair<const CatalogueFile*, const CatalogueEntry*>> m_expected;  // entries the library takes
  bool m_defaultThumbNeeded = false;
  std::set<std::string> m_pictures, m_media;  // files decoded (or tried) already
  std::set<std::string> m_unboundSamplers;     // "file\nname" reported already
  std::set<std::string> m_defaultLines;        // the GPU component's lines about defaults, reported already
  std::vector<TransitionInfo> m_list;
  std::set<std::string> m_listed;  // ids of the transitions the library loaded
  bool m_noGpu = false;
};

std::string FolderArgument(const Arguments& args) {
  if (args.Positionals().size() != 1) UsageFail("check takes one resource folder: kivtrans check DIR");
  std::string folder = ExpandFolderMacros(args.Positionals().front());
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!IsFolder(folder)) UsageFail("no resource folder at \"" + folder + "\"");
  return folder;
}

}  // namespace

int CheckCommand(const Arguments& args) {
  double frameLimit = kDefaultFrameLimit;
  if (args.Has("--frame-limit")) {
    frameLimit = ParseNumber("--frame-limit", args.Get("--frame-limit"));
    if (!(frameLimit >= 0.1 && frameLimit <= kLargestFrameLimit))
      UsageFail("--frame-limit wants seconds from 0.1 to 3600, not \"" + args.Get("--frame-limit") + "\"");
  }
  FolderCheck check(FolderArgument(args));
  if (args.Has("--json")) check.KeepForJson();
  check.CheckDefaultPictures();
  check.CheckCatalogue();
  StopIfInterrupted();
  // The library's own load of the folder, then one frame of every transition it lists.
  TransitionLibrary lib(check.Folder(), 80, 60);
  check.ReportLibraryLog();
  check.ReadListing(lib);
  check.NoteMissingGpu();
  check.ReportUnlisted();
  check.NoteReplacedPlugins();
  check.ReportSharedNames();
  StopIfInterrupted();
  check.RenderFrames(frameLimit);
  return check.Summary();
}

int CheckWorkerCommand(const Arguments& args) {
  // Standard output is the channel to the check; anything else printed goes to standard error.
  FILE* channel = fdopen(dup(STDOUT_FILENO), "w");
  if (!channel || args.Positionals().size() != 1) Fail(kExitUsage, "check-worker runs inside kivtrans check only");
  dup2(STDERR_FILENO, STDOUT_FILENO);
  TransitionLibrary lib(args.Positionals().front(), 80, 60);
  std::fputs("ready\n", channel);
  std::fflush(channel);
  for (std::string request; std::getline(std::cin, request);) {
    const size_t space = request.find(' ');
    const int index = std::atoi(request.substr(0, space).c_str());
    const std::string id = space == std::string::npos ? std::string() : Unhex(request.substr(space + 1));
    IKIVResource* resource = nullptr;
    bool rendered = false;
    if (SUCCEEDED(lib.Manager()->GetResourceByIndex(index, &resource)) && resource) {
      // One transition's GPU context and pictures at a time: the test frame drops them.
      const TransitionInfo info = lib.Describe(resource, index);
      rendered = info.id == id && RendersTestFrame(resource, info.kind, kTestFrameWidth, kTestFrameHeight, 0.5);
      resource->Release();
    }
    std::fputs(rendered ? "ok\n" : "fail\n", channel);
    std::fflush(channel);
  }
  std::fclose(channel);
  return kExitDone;
}

}  // namespace kivtrans

/*
 * Serves the host with text conversion, path and folder work, signal handling and a progress line
 * on standard error. Signal state lives in namespace-level variables: installing the handler fills
 * in the mode and the exit messages, the handler then either records the first signal or ends the
 * process, and StopIfInterrupted turns a recorded signal into an exception at a point the running
 * work chooses. ProgressBar decides when to draw and passes its state to ProgressLine, which works
 * out the layout without touching the terminal. Bad user input leaves as a Failure, while the
 * folder helpers report through their return values.
 */
#include "util.h"

#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kivtrans {

void Fail(int status, const std::string& message) { throw Failure{status, message}; }

// The length -1 makes the API count the terminator as well, so "ab" measures n = 3 and the string
// is cut back to 2. Null text, empty text and a failed conversion all give an empty string.
std::string Utf8(const WCHAR* text) {
  if (!text || !*text) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n) - 1);
  return s;
}

// Goes through the pointer form, so the text ends at its first zero character even if the string
// is longer.
std::string Utf8(const std::u16string& text) { return Utf8(text.c_str()); }

// The mirror of Utf8: measure with the terminator, convert, then drop the terminator.
std::u16string Utf16(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return {};
  std::u16string s(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, s.data(), n);
  s.resize(static_cast<size_t>(n) - 1);
  return s;
}

std::string TakeBstr(BSTR text) {
  std::string s = Utf8(text);
  SysFreeString(text);
  return s;
}

// An empty folder returns the name alone; putting a slash in front would turn a relative name into
// one under the root.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Trailing slashes go first, so "a/b/" gives "a" and not "a/b". The loop stops at one character to
// keep "/" whole, and its parent is "/" again.
std::string ParentFolder(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// "a/b/" gives "b". The root "/" has no name after its slash and gives an empty string.
std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string Extension(const std::string& path) {
  std::string base = BaseName(path);
  size_t dot = base.rfind('.');
  // A dot in first place marks a hidden file, not an extension: ".profile" gives "", while
  // "clip.tar.GZ" gives ".gz".
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = base.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// stat follows symbolic links, so a link to a regular file counts as a file. A path that cannot be
// examined gives false, the same as a missing one.
bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates every leading part in turn: "a/b" makes "a", then "a/b". Starting at index 1 keeps the
// leading slash of an absolute path from producing an empty part.
bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
  }
  // EEXIST is also what mkdir reports when a plain file has the name, so only this check tells
  // whether a folder is really there.
  return IsFolder(path);
}

std::string ExecutableFolder() {
  std::vector<char> buffer(4096);
  // readlink writes no terminator, so the text is built from the length it returns.
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return ".";
  return ParentFolder(std::string(buffer.data(), static_cast<size_t>(n)));
}

// Replaces the first occurrence of each macro. A slash follows the documents and common data
// folders unless the macro is the entire path, so "$UserDocument$x.ini" becomes the folder, "/",
// then "x.ini". When the lookup of a folder fails, its macro stays in the text.
std::string ExpandFolderMacros(const std::string& path) {
  std::string out = path;
  auto replace = [&](const char* macro, const std::string& folder) {
    size_t at = out.find(macro);
    if (at != std::string::npos) out.replace(at, std::strlen(macro), folder);
  };
  WCHAR folder[MAX_PATH] = {};
  if (out.find("$UserDocument$") != std::string::npos && SHGetSpecialFolderPathW(nullptr, folder, CSIDL_PERSONAL, FALSE))
    replace("$UserDocument$", Utf8(folder) + (path == "$UserDocument$" ? "" : "/"));
  if (out.find("$COMMONAPPDATA$") != std::string::npos &&
      SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_APPDATA, FALSE))
    replace("$COMMONAPPDATA$", Utf8(folder) + (path == "$COMMONAPPDATA$" ? "" : "/"));
  if (out.find("$TempDir$") != std::string::npos && GetTempPathW(MAX_PATH, folder) > 0) replace("$TempDir$", Utf8(folder));
  replace("$AppPath$", ExecutableFolder() + "/");
  return out;
}

// A run of other characters becomes one '-', with none at either end: "Wipe (Left)" gives
// "wipe-left". A name with nothing usable gives "transition". Different names can share a slug, so
// it does not identify a transition.
std::string Slug(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c)) {
      out += static_cast<char>(std::tolower(c));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "transition" : out;
}

// A folder that cannot be opened gives the same empty list as an empty one. readdir promises no
// order, hence the sort.
std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// lstat looks at a link itself, so a link to a folder is unlinked and its target's contents stay.
// Children go before their folder because rmdir takes only empty ones. Errors are ignored, so
// whatever cannot be removed remains.
void RemoveTree(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : ListFolder(path)) RemoveTree(JoinPath(path, name));
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

namespace {

// strtol alone would accept leading spaces and a sign; the digit test rules both out. errno is
// cleared first because strtol sets it only on overflow. *value is written only on success.
bool ParseInt(const std::string& text, long* value) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

// The first signal received, 0 for none. The type is one that a handler may write while ordinary
// code reads it.
volatile std::sig_atomic_t g_signal = 0;
// What the handler writes before it ends the process at once (InterruptMode::Exit), one line per
// signal, made before any signal can come.
char g_exitLine[3][96];
bool g_exitAtOnce = false;
// A count rather than a flag, so that nested ExitAtOnce objects work.
volatile std::sig_atomic_t g_atOnceScopes = 0;
// Fixed storage, so the handler can use the paths without allocating.
char g_removeOnSignal[8][4096];
volatile std::sig_atomic_t g_removeCount = 0;

// kCaughtNames and g_exitLine use the same index as this array; keep all three in step.
constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};
constexpr const char* kCaughtNames[] = {"SIGINT", "SIGTERM", "SIGHUP"};

void OnInterrupt(int signal) {
  if (g_exitAtOnce || g_atOnceScopes > 0) {
    // unlink fails on a folder, and rmdir then removes it if it is empty. A file therefore has to
    // be registered before the folder that holds it.
    for (int i = 0; i < g_removeCount; ++i)
      if (unlink(g_removeOnSignal[i]) != 0) rmdir(g_removeOnSignal[i]);
    for (int i = 0; i < 3; ++i)
      if (kCaught[i] == signal && write(STDERR_FILENO, g_exitLine[i], std::strlen(g_exitLine[i])) < 0) break;
    // _exit runs no destructors and flushes no stdio buffers, which a signal handler could not do
    // reliably.
    _exit(kExitSignalBase + signal);
  }
  if (g_signal == 0) g_signal = signal;
}

}  // namespace

// Splits at the first x: "1920x1080" gives 1920 and 1080, while "1920x1080x2" fails because
// "1080x2" is no integer. The outputs are written only after both numbers pass.
void ParseSize(const std::string& text, int* width, int* height) {
  size_t x = text.find_first_of("xX");
  long w = 0, h = 0;
  if (x == std::string::npos || !ParseInt(text.substr(0, x), &w) || !ParseInt(text.substr(x + 1), &h) || w < 1 ||
      h < 1 || w > 16384 || h > 16384)
    UsageFail("--size wants WIDTHxHEIGHT with both between 1 and 16384, not \"" + text + "\"");
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
}

double ParseNumber(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // v == v is false only for NaN, which strtod accepts as "nan". The end test refuses trailing
  // text such as "1.5s", and errno refuses overflow such as "1e999".
  if (text.empty() || errno != 0 || *end != '\0' || !(v == v)) UsageFail(option + " wants a number, not \"" + text + "\"");
  return v;
}

bool Interrupted() { return g_signal != 0; }

int InterruptSignal() { return g_signal; }

void InterruptSignals(sigset_t* set) {
  sigemptyset(set);
  for (int signal : kCaught) sigaddset(set, signal);
}

void InstallInterruptHandler(const char* command, InterruptMode mode) {
  // The mode and the messages must be ready before the sigaction calls below, since a signal can
  // arrive straight after them.
  g_exitAtOnce = mode == InterruptMode::Exit;
  for (int i = 0; i < 3; ++i)
    std::snprintf(g_exitLine[i], sizeof g_exitLine[i], "kivtrans %s: stopped by %s\n", command, kCaughtNames[i]);
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  // No SA_RESTART: a signal ends a blocked read or write (a full pipe to a pager, say), and the
  // work stops at its next StopIfInterrupted. Reset after the first: a second Ctrl-C ends a run
  // that is slow to stop.
  sa.sa_flags = SA_RESETHAND;
  // Blocks all three signals while the handler runs, so one kind cannot interrupt the handling of
  // another.
  InterruptSignals(&sa.sa_mask);
  for (int signal : kCaught) {
    struct sigaction old {};
    if (signal == SIGHUP && sigaction(SIGHUP, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // nohup
    sigaction(signal, &sa, nullptr);
  }
}

ExitAtOnce::ExitAtOnce() {
  StopIfInterrupted();
  g_atOnceScopes = g_atOnceScopes + 1;
  if (g_signal != 0) {  // came between the two: no destructor runs for a constructor that throws
    // Without this the count would stay raised, and later signals would end the process without
    // unwinding.
    g_atOnceScopes = g_atOnceScopes - 1;
    StopIfInterrupted();
  }
}

ExitAtOnce::~ExitAtOnce() { g_atOnceScopes = g_atOnceScopes - 1; }

// A ninth path, or one too long for its slot, is silently left out. The count goes up after the
// copy, so an entry counts only once its text is in place.
void RemoveOnSignal(const std::string& path) {
  if (g_removeCount >= 8 || path.size() >= sizeof g_removeOnSignal[0]) return;
  std::memcpy(g_removeOnSignal[g_removeCount], path.c_str(), path.size() + 1);
  g_removeCount = g_removeCount + 1;
}

void StopIfInterrupted() {
  // The signal stays recorded, so every later call throws again.
  if (g_signal != 0) throw Interruption{g_signal};
}

namespace {

// Characters (UTF-8 code points) of a text.
int Width(const std::string& text) {
  int n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted: "é" is two bytes and
  // counts as 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `width` characters of a text, never splitting a UTF-8 sequence.
std::string FirstCharacters(const std::string& text, int width) {
  // Stops at the first byte of the character after the last one wanted. For "aéb" and width 2 that
  // is 'b' at byte 3, so both bytes of "é" are kept.
  size_t at = 0;
  for (int chars = 0; at < text.size(); ++at)
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && chars++ == width) break;
  return text.substr(0, at);
}

// "M:SS", or "H:MM:SS" from an hour on.
std::string ClockTime(double seconds) {
  // Rounding comes before the choice of format, so 3599.6 shows as "1:00:00". The upper limit is
  // 99:59:59; 3725 gives "1:02:05".
  const long total = std::lround(std::clamp(seconds, 0.0, 359999.0));
  char buffer[32];
  if (total >= 3600)
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", total / 60, total % 60);
  return buffer;
}

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int TerminalColumns() {
  winsize size {};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

}  // namespace

// For 80 columns, prefix "[3/46] " (7) and a tail of 28 characters, room is 79 - 7 - 28 - 3 = 41.
// The bar gets 41 - 28 = 13 and the label field 28. With 25 of 51 done, 25 * 13 / 51 fills 6
// cells.
std::string ProgressLine(const ProgressState& state, int columns) {
  constexpr int kLabel = 28, kWidestBar = 30, kNarrowestBar = 10;
  // A total of at least 1 keeps the division for the filled part valid.
  const int total = std::max(state.total, 1), done = std::clamp(state.done, 0, total);
  const std::string prefix =
      state.items > 0 ? "[" + std::to_string(state.item) + "/" + std::to_string(state.items) + "] " : "";
  std::string tail = "  " + std::to_string(done) + "/" + std::to_string(total);
  if (done > 0 && state.elapsed > 0) {
    const double rate = done / state.elapsed;
    char figure[32];
    std::snprintf(figure, sizeof figure, rate < 100 ? "%.1f" : "%.0f", rate);
    tail += "  " + std::string(figure) + state.unit + "  " +
            (state.finished || done == total ? "in " + ClockTime(state.elapsed) : ClockTime((total - done) / rate) + " left");
  }
  // One column stays free: a line that wrapped would leave "\r" returning only to the start of its
  // last row.
  const int width = std::max(columns, 20) - 1;
  const int room = width - Width(prefix) - Width(tail) - 3;  // a space and the bar's brackets
  const int bar = std::clamp(room - kLabel, kNarrowestBar, kWidestBar);
  // Once the bar is down to 10 cells, the label gives up the space instead; at zero or below it
  // disappears along with its trailing space.
  const int field = std::min(kLabel, room - bar);
  std::string label = state.label;
  if (field <= 0) label.clear();
  else if (Width(label) > field) label = FirstCharacters(label, field - 1) + "\u2026";
  else label += std::string(static_cast<size_t>(field - Width(label)), ' ');
  // Rounds down, so the bar is full only when done reaches total. The product is formed in long
  // long to avoid overflow.
  const int filled = static_cast<int>(static_cast<long long>(done) * bar / total);
  const std::string line = prefix + label + (label.empty() ? "" : " ") + "[" + std::string(static_cast<size_t>(filled), '#') +
                           std::string(static_cast<size_t>(bar - filled), '.') + "]" + tail;
  return Width(line) > width ? FirstCharacters(line, width) : line;
}

ProgressBar::ProgressBar(std::string label, int total, std::string unit, int item, int items)
    : m_enabled(isatty(STDERR_FILENO) == 1) {
  m_state.label = std::move(label);
  m_state.unit = std::move(unit);
  m_state.total = std::max(total, 1);
  m_state.item = item;
  m_state.items = items;
  m_start = SteadySeconds();
}

// A bar left unfinished, for example by an exception, still gets its newline, so the next message
// starts on its own line.
ProgressBar::~ProgressBar() {
  if (m_enabled && m_drawn >= 0 && !m_finished) std::fputc('\n', stderr);
}

void ProgressBar::Update(int done) {
  if (!m_enabled) return;
  m_state.done = done;
  const double now = SteadySeconds();
  // A skipped update has already stored its count.
  if (m_drawn >= 0 && done < m_state.total && now - m_drawn < 0.1) return;
  m_drawn = now;
  Draw();
}

void ProgressBar::Draw() {
  m_state.elapsed = SteadySeconds() - m_start;
  // "\r" returns to the start of the line and the escape sequence erases what a longer previous
  // line left behind.
  std::fprintf(stderr, "\r%s\x1b[K", ProgressLine(m_state, TerminalColumns()).c_str());
  std::fflush(stderr);
}

// Draws regardless of the time limit and shows the total as reached. A second call does nothing,
// and m_finished keeps the destructor from adding another newline.
void ProgressBar::Finish() {
  if (!m_enabled || m_finished) return;
  m_state.done = m_state.total;
  m_state.finished = true;
  Draw();
  std::fputc('\n', stderr);
  m_finished = true;
}

}  // namespace kivtrans

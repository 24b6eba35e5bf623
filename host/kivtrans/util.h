// Small helpers of the kivtrans host: text conversion, paths, failures and the terminal.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "kiv/platform.h"

namespace kivtrans {

// Exit statuses: done; a failure while working (or problems found by `check`); a request that
// cannot be carried out as given (bad arguments, unknown key or folder, unwritable output); stopped
// by a signal before the output was written: 128 + the signal's number, as a shell reports it
// (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP).
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSignalBase = 128;

// Thrown inside the host only (never through a library call); main prints the message and exits
// with the status.
struct Failure {
  int status;
  std::string message;
};
[[noreturn]] void Fail(int status, const std::string& message);
[[noreturn]] inline void UsageFail(const std::string& message) { Fail(kExitUsage, message); }

std::string Utf8(const WCHAR* text);
std::string Utf8(const std::u16string& text);
std::u16string Utf16(const std::string& text);
// The BSTR's text; frees it.
std::string TakeBstr(BSTR text);

// Paths (narrow UTF-8, '/' separated).
std::string JoinPath(const std::string& folder, const std::string& name);
std::string ParentFolder(const std::string& path);  // "." for a bare name
std::string BaseName(const std::string& path);
std::string Extension(const std::string& path);  // lower case, with the dot; "" when none
bool IsFile(const std::string& path);
bool IsFolder(const std::string& path);
bool MakeFolders(const std::string& path);
// The folder of the running executable.
std::string ExecutableFolder();
// The folder macros of a resource path ($UserDocument$, $COMMONAPPDATA$, $TempDir$, $AppPath$),
// expanded by the same rules the manager applies, so that the host knows the folder it names.
std::string ExpandFolderMacros(const std::string& path);
// A file-name-safe form of a transition name: lower case letters, digits and '-'.
std::string Slug(const std::string& name);
// Entries of a folder (names only, sorted; "." and ".." left out).
std::vector<std::string> ListFolder(const std::string& folder);
void RemoveTree(const std::string& path);

// "W x H" from "WxH"; UsageFail on anything but two integers in 1..16384.
void ParseSize(const std::string& text, int* width, int* height);
double ParseNumber(const std::string& option, const std::string& text);

// SIGINT, SIGTERM and SIGHUP (SIGHUP unless the program started with it ignored, as under nohup).
// Stop: the first sets a flag and ends a blocked system call; work stops at its next
// StopIfInterrupted (between frames, thumbnails or catalogue entries) and unwinds, removing its
// temporary files. Exit: for a command that holds no files, the handler writes
// "kivtrans COMMAND: stopped by SIG..." and ends the process at once with 128 + the signal.
// Either way a second signal of the same kind ends the process at once (the temporary files it
// leaves are removed by the next run that writes there).
enum class InterruptMode { Stop, Exit };
void InstallInterruptHandler(const char* command, InterruptMode mode);
// While one lives, the Stop mode acts as Exit: for a long call into the library (the catalogue's
// load) while the command holds no output. Files and empty folders named by RemoveOnSignal (the
// check's log) are removed first. A signal that came before it stops at its construction.
class ExitAtOnce {
 public:
  ExitAtOnce();
  ~ExitAtOnce();
  ExitAtOnce(const ExitAtOnce&) = delete;
  ExitAtOnce& operator=(const ExitAtOnce&) = delete;
};
// Up to 8 paths, removed in this order (a file, or a folder once empty) when ExitAtOnce ends the
// process.
void RemoveOnSignal(const std::string& path);
bool Interrupted();
int InterruptSignal();  // the first signal received, 0 when none
// The signals the handler catches, for a caller that blocks them around a wait.
void InterruptSignals(sigset_t* set);

// Thrown by StopIfInterrupted; deliberately no Failure, so that a handler of one transition's
// failure never takes it for one. main prints one line and exits with 128 + the signal.
struct Interruption {
  int signal;
};
void StopIfInterrupted();

// What a progress line shows: `done` of `total` (frames, transitions ...) after `elapsed`
// seconds, with their rate in `unit` (" fps", "/s"); `item` of `items` (from 1; 0 items: none)
// for one of several outputs.
struct ProgressState {
  std::string label, unit;
  int done = 0, total = 1, item = 0, items = 0;
  double elapsed = 0;
  bool finished = false;
};
// "[3/46] LABEL  [#####.....]  25/51  48.2 fps  0:01 left" (finished: "in 0:02" in place of the
// time left), at most `columns` - 1 characters wide: the label is cut (ends in "…") or padded to
// line up the bars of successive lines, then the bar shrinks; no rate before the first unit.
std::string ProgressLine(const ProgressState& state, int columns);

// A one-line progress bar on standard error (ProgressLine, at the terminal's width), drawn only
// when it is a terminal: at most ten times a second, the first and the last update always.
class ProgressBar {
 public:
  ProgressBar(std::string label, int total, std::string unit = "/s", int item = 0, int items = 0);
  ~ProgressBar();
  void Update(int done);
  void Finish();

 private:
  void Draw();

  ProgressState m_state;
  bool m_enabled;
  bool m_finished = false;
  double m_start = 0, m_drawn = -1;  // seconds of a steady clock; -1: nothing drawn yet
};

}  // namespace kivtrans

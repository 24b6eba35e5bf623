// The logging library: lines appended to a log file, safe from any thread.
//
// The file is $XDG_STATE_HOME/kivtrans/KIVTransitionMgr.log (XDG_STATE_HOME defaults to
// $HOME/.local/state); when no such folder can be made, lines go to standard error.
#pragma once

#include <string>

#include "kiv/platform.h"

namespace kiv::log {

// Formats with the wide printf rules and appends the text, as UTF-8, to the log file.
void WriteLog(const WCHAR* format, ...);
// The running executable's folder, terminated, without a trailing separator; cut to fit.
void GetAppFolder(WCHAR* buffer, int capacity);
// The path of the log file in use.
std::string LogFilePath();

}  // namespace kiv::log

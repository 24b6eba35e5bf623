// Log lines of the GPU effect manager. They go to the same logging library as the transition
// library's own lines, in the same form: "file(line)_function()_message\r\n".
#pragma once

#include <string>

namespace kiv::gl {

// Writes one line; `message` is narrow UTF-8 text, written as it is (newlines become spaces, so
// that a multi-line GLSL info log stays one line; past 3000 bytes it is cut and ends in " ...").
void LogLine(const char* sourceFile, unsigned line, const char* function, const std::string& message);

}  // namespace kiv::gl

#define KIV_GL_LOG(function, message) ::kiv::gl::LogLine(__FILE__, static_cast<unsigned>(__LINE__), function, message)

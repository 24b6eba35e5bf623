#include "gl_log.h"

#include <string_view>

#include "log/log.h"

namespace kiv::gl {

namespace {

// The logging library formats a line into 4096 UTF-16 units and drops the rest, its line break
// included; a long GLSL info log or a quoted default is cut here so that its line stays whole.
constexpr size_t kMaxMessageBytes = 3000;

}  // namespace

void LogLine(const char* sourceFile, unsigned line, const char* function, const std::string& message) {
  std::string_view path(sourceFile ? sourceFile : "");
  size_t cut = path.find_last_of("\\/");
  std::string file(cut == std::string_view::npos ? path : path.substr(cut + 1));
  std::string text = message;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  if (text.size() > kMaxMessageBytes) {  // cut between two UTF-8 sequences
    size_t end = kMaxMessageBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    text += " ...";
  }
  kiv::log::WriteLog(u"%hs(%u)_%hs()_%hs\r\n", file.c_str(), line, function ? function : "", text.c_str());
}

}  // namespace kiv::gl

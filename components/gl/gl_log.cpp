#include "gl_log.h"

#include <string_view>

#include "log/log.h"

namespace kiv::gl {

void LogLine(const char* sourceFile, unsigned line, const char* function, const std::string& message) {
  std::string_view path(sourceFile ? sourceFile : "");
  size_t cut = path.find_last_of("\\/");
  std::string file(cut == std::string_view::npos ? path : path.substr(cut + 1));
  std::string text = message;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  kiv::log::WriteLog(u"%hs(%u)_%hs()_%hs\r\n", file.c_str(), line, function ? function : "", text.c_str());
}

}  // namespace kiv::gl

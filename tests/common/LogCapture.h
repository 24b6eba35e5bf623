// Captures the lines written through the logging seam for the life of a scope.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Text.h"
#include "seams/components.h"

namespace kivtest {

class LogCapture {
 public:
  LogCapture() : m_scope(kiv::LogSeam(), &kApi) {
    std::lock_guard<std::mutex> hold(Mutex());
    Lines().clear();
  }
  // Every line written since the capture began, as UTF-8.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> hold(Mutex());
    return Lines();
  }
  // Lines containing `text`.
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& l : lines())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Write(const WCHAR* format, ...) {
    WCHAR buffer[4096];
    va_list args;
    va_start(args, format);
    kiv_vsnwprintf(buffer, 4096, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(Mutex());
    Lines().push_back(ToAnsi(buffer));
  }
  static inline const kiv::LogApi kApi = {Write, [](WCHAR* b, int c) { kiv::LogSeam().Real().GetAppFolder(b, c); }};
  kiv::ScopedSeam<kiv::LogApi> m_scope;
};

}  // namespace kivtest

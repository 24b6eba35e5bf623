// A watchdog for tests of calls that could block: ends the process with a failure when a scope
// lasts longer than its seconds, so that a hang fails its test instead of stalling the suite.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace kivtest {

class Deadline {
 public:
  explicit Deadline(int seconds)
      : m_watch([seconds, ended = m_ended.get_future()] {
          if (ended.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) return;
          std::fprintf(stderr, "still loading after %d s\n", seconds);
          std::_Exit(3);
        }) {}
  ~Deadline() {
    m_ended.set_value();
    m_watch.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::promise<void> m_ended;
  std::thread m_watch;
};

}  // namespace kivtest

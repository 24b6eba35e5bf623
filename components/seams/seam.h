// One seam per outside component: a table of the operations the library calls, reached through a
// single accessor. The default is the real component; a test may put a replacement in place (to
// watch calls or inject a failure) and restore the real one afterwards.
#pragma once

#include <atomic>

namespace kiv {

template <class Api>
class Seam {
 public:
  explicit constexpr Seam(const Api* real) : m_real(real), m_current(real) {}
  const Api& Get() const { return *m_current.load(std::memory_order_acquire); }
  const Api& Real() const { return *m_real; }
  // Puts `api` in place (null restores the real component); returns what was in place.
  const Api* Set(const Api* api) { return m_current.exchange(api ? api : m_real, std::memory_order_acq_rel); }

 private:
  const Api* m_real;
  std::atomic<const Api*> m_current;
};

// Puts a replacement in place for the life of a scope.
template <class Api>
class ScopedSeam {
 public:
  ScopedSeam(Seam<Api>& seam, const Api* api) : m_seam(seam), m_previous(seam.Set(api)) {}
  ~ScopedSeam() { m_seam.Set(m_previous); }
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;

 private:
  Seam<Api>& m_seam;
  const Api* m_previous;
};

}  // namespace kiv

// Ownership helpers for our COM-style objects.
#pragma once

#include <memory>

// One reference to an interface, released at the end of its scope (or by reset, or when out()
// hands its slot to a call that stores a new reference).
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : m_p(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) attach(other.release());
    return *this;
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  T** out() {
    reset();
    return &m_p;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  T* release() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void reset() {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }
  // Releases the reference held and takes over p's reference (no AddRef).
  void attach(T* p) {
    reset();
    m_p = p;
  }

 private:
  T* m_p = nullptr;
};

// A further reference to an object someone already holds (AddRef); empty for null.
template <class T>
Ref<T> ShareRef(T* p) {
  Ref<T> r;
  if (p) p->AddRef();
  r.attach(p);
  return r;
}

// A new object no one holds a reference to yet (its count is 0): deleted at the end of the scope
// unless handed over, for set-up that can fail before the first QueryInterface. Null when the
// allocation fails.
template <class T, class... Args>
std::unique_ptr<T> NewObject(Args&&... args) {
  return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

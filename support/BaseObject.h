// The common object base: a reference count and the virtual deleting destructor, plus the one
// implementation of AddRef and Release that every COM-style class of the library shares.
#pragma once

#include <atomic>

#include "kiv/platform.h"

class CBaseObject {
 public:
  CBaseObject() { s_live.fetch_add(1, std::memory_order_relaxed); }
  // Pure, so that no object is ever a CBaseObject alone (the compiler then never guesses one when
  // it inlines the delete of BaseRelease); defined below, as every derived destructor calls it.
  virtual ~CBaseObject() = 0;
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;

  // Atomic increment; the count read after it.
  ULONG BaseAddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refCount)); }
  // Atomic decrement; at 0 the object is destroyed. Decides on the value of its own decrement, so
  // two threads releasing the last two references destroy the object exactly once.
  ULONG BaseRelease() {
    LONG n = InterlockedDecrement(&m_refCount);
    if (n == 0) {
      delete this;
      return 0;
    }
    return static_cast<ULONG>(n);
  }
  // Atomic increment unless the count is 0: true when a reference was added. For a pointer that
  // holds no reference (a module's record of its object), read while the last reference may be
  // going: once the count reached 0 the object is being destroyed and must not be revived. The
  // count is reached as the platform's Interlocked functions reach it, through std::atomic_ref.
  bool BaseAddRefIfAlive() {
    std::atomic_ref<LONG> count(const_cast<LONG&>(m_refCount));
    LONG n = count.load();
    while (n > 0)
      if (count.compare_exchange_weak(n, n + 1)) return true;
    return false;
  }

  // Objects built on this base that are alive (for leak checks in tests). Each shared library keeps
  // a count of its own (the build hides every symbol a library does not export), so a component's
  // count is its own objects only.
  static long LiveCount() { return s_live.load(std::memory_order_relaxed); }

 private:
  volatile LONG m_refCount = 0;
  static inline std::atomic<long> s_live{0};
};

inline CBaseObject::~CBaseObject() { s_live.fetch_sub(1, std::memory_order_relaxed); }

// The class shape of every COM object: the interface first, CBaseObject second.
template <class Interface>
class CComObject : public Interface, public CBaseObject {
 public:
  ULONG AddRef() override { return BaseAddRef(); }
  ULONG Release() override { return BaseRelease(); }
};

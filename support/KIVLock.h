// Scope lock over a critical section owned by the object whose state it guards.
#pragma once

#include "kiv/platform.h"

class CKIVLock {
 public:
  explicit CKIVLock(CRITICAL_SECTION* section) : m_section(section), m_locked(1) { EnterCriticalSection(m_section); }
  virtual ~CKIVLock() {
    if (m_locked) LeaveCriticalSection(m_section);
    m_locked = 0;
  }
  CKIVLock(const CKIVLock&) = delete;
  CKIVLock& operator=(const CKIVLock&) = delete;

 private:
  CRITICAL_SECTION* m_section;
  int32_t m_locked;
};

// A critical section that lives and dies with its owner.
class CKIVSection {
 public:
  CKIVSection() { InitializeCriticalSection(&m_section); }
  ~CKIVSection() { DeleteCriticalSection(&m_section); }
  CKIVSection(const CKIVSection&) = delete;
  CKIVSection& operator=(const CKIVSection&) = delete;
  CRITICAL_SECTION* get() { return &m_section; }

 private:
  CRITICAL_SECTION m_section;
};

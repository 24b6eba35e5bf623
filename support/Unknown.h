// The aggregatable base: an object whose interfaces forward their reference counting to an owner,
// which is the object itself unless it is aggregated.
#pragma once

#include <atomic>

#include "kiv/platform.h"

namespace scombase {

struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;
};

class CUnknown : public INonDelegatingUnknown {
 public:
  // Owner = outer when one is given, else the object's own non-delegating unknown.
  explicit CUnknown(IUnknown* outer = nullptr);
  virtual ~CUnknown();
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  // IID_IUnknown: the non-delegating unknown with a reference; anything else: null and
  // E_NOINTERFACE; a null out: E_POINTER.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  // The count after the increment, at least 1.
  ULONG NonDelegatingAddRef() override;
  // Destroys the object at 0 and answers 0; otherwise the new count, at least 1.
  ULONG NonDelegatingRelease() override;

  // The controlling unknown's operations, to which every interface of a derived class forwards.
  HRESULT OwnerQueryInterface(REFIID iid, void** out);
  ULONG OwnerAddRef();
  ULONG OwnerRelease();

  // Objects built on this base that are alive in the process (for leak checks in tests).
  static long LiveCount() { return s_live.load(std::memory_order_relaxed); }

 protected:
  IUnknown* m_owner;  // null stands for the object itself
  volatile LONG m_refCount = 0;

 private:
  static inline std::atomic<long> s_live{0};
};

}  // namespace scombase

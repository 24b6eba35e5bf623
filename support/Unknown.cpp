/*
 * Implements COM reference counting for objects that may be part of another. The NonDelegating
 * methods work on the object's own count, while the Owner methods go to the outer object if there
 * is one and otherwise fall back to the NonDelegating ones.
 */
#include "Unknown.h"

#include "BaseObject.h"

namespace scombase {

// The outer pointer is stored without AddRef, and the object's own count starts at 0.
CUnknown::CUnknown(IUnknown* outer) : m_owner(outer) { s_live.fetch_add(1, std::memory_order_relaxed); }
CUnknown::~CUnknown() { s_live.fetch_sub(1, std::memory_order_relaxed); }

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // INonDelegatingUnknown declares its three methods in IUnknown's order, so a caller can use this
  // pointer as an IUnknown.
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *out = static_cast<INonDelegatingUnknown*>(this);
    NonDelegatingAddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
  LONG n = InterlockedIncrement(&m_refCount);
  return static_cast<ULONG>(n > 1 ? n : 1);
}

ULONG CUnknown::NonDelegatingRelease() {
  LONG n = InterlockedDecrement(&m_refCount);
  // Only the local result is read from here on, since m_refCount is gone after the delete.
  if (n == 0) {
    delete this;
    return 0;
  }
  return static_cast<ULONG>(n > 1 ? n : 1);
}

HRESULT CUnknown::OwnerQueryInterface(REFIID iid, void** out) {
  return m_owner ? m_owner->QueryInterface(iid, out) : NonDelegatingQueryInterface(iid, out);
}
ULONG CUnknown::OwnerAddRef() { return m_owner ? m_owner->AddRef() : NonDelegatingAddRef(); }
ULONG CUnknown::OwnerRelease() { return m_owner ? m_owner->Release() : NonDelegatingRelease(); }

}  // namespace scombase

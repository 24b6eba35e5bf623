// The module entry: the one export, and the module's pointer to the manager of the process.
#include <new>

#include "VideoTransMgrObj.h"

namespace {
// The manager of the process; cleared when that manager is destroyed, so that the next call
// makes a new one. The host makes its first call from one thread.
CVideoTransMgrObj* g_manager = nullptr;
}  // namespace

void ForgetManager(CVideoTransMgrObj* manager) {
  if (g_manager == manager) g_manager = nullptr;
}

KIV_API HRESULT CreateTransitionMgrInstance(IKIVResourceMgr** out) {
  if (!out) return E_POINTER;
  try {
    if (!g_manager) {
      g_manager = new (std::nothrow) CVideoTransMgrObj;
      if (!g_manager) {
        KIV_LOG(u"KIVTransitionMgrLib::CreateTransitionMgrInstance", u"Create Mgr Instance Failed! Out Of Memory!");
        return E_OUTOFMEMORY;
      }
    }
    HRESULT hr = g_manager->QueryInterface(IID_IKIVResourceMgr, reinterpret_cast<void**>(out));
    if (FAILED(hr)) {
      KIV_LOG(u"KIVTransitionMgrLib::CreateTransitionMgrInstance", u"Create TransMgr Instance Failed! QueryInterface failed!");
    }
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// The module entry: the one export, and the module's pointer to the manager of the process.
#include <mutex>
#include <new>

#include "Ref.h"
#include "VideoTransMgrObj.h"

namespace {
// The manager of the process, or null; it holds no reference. Hosts may create and release the
// manager from several threads at once, so the pointer is read and written only under the lock,
// and a creator joins the recorded manager only while its count is above 0: a manager whose last
// reference went is being destroyed, and reviving it would destroy it twice. That manager clears
// the pointer as its destruction begins, so the next call makes a new one.
std::mutex g_managerLock;
CVideoTransMgrObj* g_manager = nullptr;

// The living manager with one more reference, or a new one with its first; empty when out of memory.
Ref<CVideoTransMgrObj> TakeManager() {
  Ref<CVideoTransMgrObj> manager;
  std::lock_guard<std::mutex> hold(g_managerLock);
  if (!g_manager || !g_manager->BaseAddRefIfAlive()) {
    // The manager recorded may be dying yet not have reached its destructor: its ForgetManager
    // then finds this one here and leaves it.
    g_manager = new (std::nothrow) CVideoTransMgrObj;
    if (!g_manager) return manager;
    g_manager->AddRef();
  }
  manager.attach(g_manager);
  return manager;
}
}  // namespace

void ForgetManager(CVideoTransMgrObj* manager) {
  std::lock_guard<std::mutex> hold(g_managerLock);
  if (g_manager == manager) g_manager = nullptr;
}

KIV_API HRESULT CreateTransitionMgrInstance(IKIVResourceMgr** out) {
  if (!out) return E_POINTER;
  try {
    // Our own reference is released outside the lock: a last release destroys the manager, whose
    // destructor takes the lock.
    Ref<CVideoTransMgrObj> manager = TakeManager();
    if (!manager) {
      KIV_LOG(u"KIVTransitionMgrLib::CreateTransitionMgrInstance", u"Create Mgr Instance Failed! Out Of Memory!");
      return E_OUTOFMEMORY;
    }
    HRESULT hr = manager->QueryInterface(IID_IKIVResourceMgr, reinterpret_cast<void**>(out));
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

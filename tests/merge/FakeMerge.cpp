/*
 * Puts a fake GPU effect manager behind the seam for the life of a scope object. FakeGLScope
 * points g_gl at its own world, where a Manager adds a record for each requested effect and the
 * Effect logs its calls. The world's flags are read at call time, so a test can change them
 * midway. Managers and effects reach the world through g_gl, so they have to be released before
 * the scope ends.
 */
#include "FakeMerge.h"

#include <cmath>
#include <cstring>

namespace mergetest {

namespace {

FakeGLWorld* g_gl = nullptr;

// Self is the concrete class, so delete runs its own destructor. The count is copied first because
// refs lies inside the object being deleted.
template <class Self>
ULONG Drop(Self* self, ULONG& refs) {
  ULONG n = --refs;
  if (n == 0) delete self;
  return n;
}

// --- the GPU effect manager ------------------------------------------------------------------------

class Effect final : public IShaderEffect {
 public:
  explicit Effect(size_t index) : m_index(index) {}
  ~Effect() { Record().released = true; }
  // Looked up by index at each use, since a later push_back may move the records and a kept
  // reference would dangle.
  FakeEffectRecord& Record() { return g_gl->effects[m_index]; }
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override { return Drop(this, m_refs); }
  // Returns the new input's index, counting from 0.
  int AddImageInput(int, int) override { return Record().inputs++; }
  int AddYUVInput(int, int) override { return -1; }
  HRESULT Prepare() override {
    Record().prepared = true;
    return S_OK;
  }
  HRESULT AddFloatParam(const char* name, float value) override {
    Record().declared.emplace_back(name, std::vector<float>{value});
    return S_OK;
  }
  HRESULT AddIntParam(const char*, int) override { return E_NOTIMPL; }
  HRESULT SetFloatParam(const char* name, float value) override {
    Record().values[name].push_back(value);
    return S_OK;
  }
  HRESULT SetIntParam(const char*, int) override { return E_NOTIMPL; }
  // Stores the pointer without copying pixels, so the buffer must still be alive if a test reads
  // through it.
  HRESULT SetImageInput(int index, const BYTE* pixels) override {
    Record().inputOrder.push_back(index);
    Record().inputs_[index] = pixels;
    return S_OK;
  }
  HRESULT SetYUVInput(int, const BYTE*, const BYTE*, const BYTE*) override { return E_NOTIMPL; }
  HRESULT Render(BYTE* output) override {
    FakeEffectRecord& r = Record();
    ++r.renders;
    for (int i = 0; i < r.width * r.height; ++i) std::memcpy(output + size_t(i) * 4, &g_gl->renderColor, 4);
    return S_OK;
  }
  HRESULT SetVec4Param(const char*, const float*) override { return S_OK; }
  HRESULT GetSize(int* w, int* h) override {
    *w = Record().width;
    *h = Record().height;
    return S_OK;
  }
  HRESULT AddVec4Param(const char* name, const float* v) override {
    Record().declared.emplace_back(name, std::vector<float>(v, v + 4));
    return S_OK;
  }

 private:
  size_t m_index;
  // Starts at 0; the creating function calls AddRef to give the caller its one reference.
  ULONG m_refs = 0;
};

class Manager final : public IGLEffectMgr {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override { return Drop(this, m_refs); }
  HRESULT CreateShaderEffect(int w, int h, const char* path, IShaderEffect** out) override {
    *out = nullptr;
    FakeEffectRecord record;
    record.width = w;
    record.height = h;
    record.path = path;
    // Recorded before the noEffect check, so a refused creation still shows its size and path.
    g_gl->effects.push_back(record);
    if (g_gl->noEffect) return E_FAIL;
    *out = new Effect(g_gl->effects.size() - 1);
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT IsSoftwareRenderer(BOOL* software) override {
    *software = g_gl->software ? TRUE : FALSE;
    return S_OK;
  }

 private:
  ULONG m_refs = 0;
};

void CreateManager(IGLEffectMgr** out) {
  *out = nullptr;
  if (g_gl->noManager) return;
  ++g_gl->managers;
  *out = new Manager;
  (*out)->AddRef();
}

const kiv::GLEffectApi kFakeGL = {CreateManager};
const kiv::GLEffectApi kNoGPU = {[](IGLEffectMgr** out) { *out = nullptr; }};

}  // namespace

FakeGLScope::FakeGLScope() : m_scope(kiv::GLEffectSeam(), &kFakeGL) { g_gl = &m_world; }
FakeGLScope::~FakeGLScope() { g_gl = nullptr; }

// Leaves g_gl alone, as kNoGPU never reads it.
NoGPUScope::NoGPUScope() : m_scope(kiv::GLEffectSeam(), &kNoGPU) {}

}  // namespace mergetest

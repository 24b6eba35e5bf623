// The component's one export.
#include "gl_effect.h"
#include "gl_log.h"

KIV_API void CreateGLEffectMgr(IGLEffectMgr** out) {
  if (!out) return;
  *out = nullptr;
  std::string why;
  *out = kiv::gl::CreateManager(&why);
  if (!*out) KIV_GL_LOG("CreateGLEffectMgr", why.empty() ? std::string("out of memory") : why);
}

// Managers and effects alive in the process (for the leak checks of the tests).
KIV_API long KIVGLEffectLiveObjects(void) { return kiv::gl::LiveObjects(); }

// The process's shared context (gl_context.h's SharedScope), on either back end.
#include "gl_api.h"
#include "gl_context.h"

namespace kiv::gl {

namespace {

struct Shared {
  std::recursive_mutex lock;
  Context context;  // made under the lock by the first scope that finds it missing
};

Shared& SharedState() {
  static Shared* shared = new Shared;  // kept to the end of the process, like the display
  return *shared;
}

}  // namespace

SharedScope::SharedScope(std::string* why) : m_lock(SharedState().lock) {
  Shared& shared = SharedState();
  std::string reason;
  if (!shared.context.Valid() && !shared.context.Create(&reason)) {
    if (why) *why = reason;
    return;
  }
  const bool outermost = CurrentContextHandle() != shared.context.Handle();
  m_current.emplace(shared.context);
  if (!m_current->Ok()) {
    if (why) *why = ContextError("making the shared context current");
    return;
  }
  if (outermost)
    while (glGetError() != GL_NO_ERROR) {
    }
}

}  // namespace kiv::gl

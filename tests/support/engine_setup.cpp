/*
 * Prepares the engine on the first call; std::call_once makes concurrent callers wait for it.
 */
#include "support/engine_setup.h"

#include <mutex>

#include "engine/facade/engine.h"

namespace fg::test {

void ensureEngineReady() {
  static std::once_flag once;
  std::call_once(once, [] {
    ScopedRounding loading(FE_TOWARDZERO);
    prepareEngine();
  });
}

}  // namespace fg::test

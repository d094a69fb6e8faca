#include "support/engine_setup.h"

#include <mutex>

#include "engine/devices/device_table.h"
#include "engine/render/constant_signals.h"

namespace fg::test {

void ensureEngineReady() {
  static std::once_flag once;
  std::call_once(once, [] {
    ScopedRounding loading(FE_TOWARDZERO);
    fillConstantSignals();
    prepareDeviceLibrary();
  });
}

}  // namespace fg::test

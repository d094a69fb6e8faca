#include "engine/graph/engine_stop.h"

#include <cstdio>
#include <cstdlib>

namespace fg {

void stopEngine(const Device&, int status) noexcept {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace fg

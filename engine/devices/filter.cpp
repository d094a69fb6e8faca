#include "engine/devices/filter.h"

namespace fg {

void resetFilter(Device&) {}
void processFilter(Device&) {}

}  // namespace fg

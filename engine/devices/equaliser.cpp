#include "engine/devices/equaliser.h"

namespace fg {

void resetEqualiser(Device&) {}
void processEqualiser(Device&) {}

}  // namespace fg

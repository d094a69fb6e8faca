#include "engine/devices/delay_chorus.h"

namespace fg {

void resetDelay(Device&) {}
void processDelay(Device&) {}
void resetChorus(Device&) {}
void processChorus(Device&) {}

}  // namespace fg

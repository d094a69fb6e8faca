#include "engine/devices/oscillator.h"

namespace fg {

void buildSawTables() {}
void processOscillator(Device&) {}

}  // namespace fg

#include "engine/devices/reverb.h"

namespace fg {

void resetReverb(Device&) {}
void processReverb(Device&) {}

}  // namespace fg

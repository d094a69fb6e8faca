#include "engine/devices/envelope.h"

namespace fg {

void resetEnvelope(Device&) {}
void processEnvelope(Device&) {}

}  // namespace fg

#include "engine/devices/sampler.h"

namespace fg {

void prerenderSampler(Device&, Patch&) {}
void resetSampler(Device&) {}
void processSampler(Device&) {}

}  // namespace fg

#pragma once
// Delay (529) and chorus (530), with the chorus's BytePermutationGenerator.

#include "engine/song/patch.h"

namespace fg {

void resetDelay(Device& device);
void processDelay(Device& device);
void resetChorus(Device& device);
void processChorus(Device& device);

}  // namespace fg

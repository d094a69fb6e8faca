#pragma once
// Reverb (DeviceType 515): eight damped combs and four allpasses per voice.

#include "engine/song/patch.h"

namespace fg {

void resetReverb(Device& device);
void processReverb(Device& device);

}  // namespace fg

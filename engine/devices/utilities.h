#pragma once
// Signal utilities: output pair (512), arithmetic (517), voice frequency (522), pitch (523),
// constant (524), tempo (526), selectors (527, 543), bus input (532), multiplier (539), mixer
// (540).

#include "engine/song/patch.h"

namespace fg {

void processOutputPair(Device& device);
void processArithmetic(Device& device);
void processVoiceFrequency(Device& device);
void processPitch(Device& device);
void processConstant(Device& device);
void processTempo(Device& device);
void processSelector(Device& device);
void processBusInput(Device& device);
void processMultiplier(Device& device);
void processMixer(Device& device);

}  // namespace fg

#pragma once
// Delay (529) and chorus (530), with the chorus's BytePermutationGenerator.

#include <cstdint>

#include "engine/song/patch.h"

namespace fg {

// A byte shuffler: a permutation of 0..255 that every draw swaps one pair of. Seeded and drawn
// only by the chorus reset, on the loading thread.
struct BytePermutationGenerator {
  uint8_t table[256];
  uint8_t index;

  // Identity table and index 0, then s * 256 draws (32-bit signed product) when that is
  // positive.
  void seed(int32_t s);
  uint8_t draw();
};

// The program's one generator.
extern BytePermutationGenerator bytePermutationGenerator;

void resetDelay(Device& device);
void processDelay(Device& device);
void resetChorus(Device& device);
void processChorus(Device& device);

// Read-only views of per-voice state for tests and tools. A delay's write position never shows
// in its output (the line is read relative to it), so a test can only see it here.
uint32_t delayWritePosition(Device& device, int voice);
float chorusPhase(Device& device, int line, int voice);

}  // namespace fg

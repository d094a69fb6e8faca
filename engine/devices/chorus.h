#pragma once
// Chorus (DeviceType 530): up to eight swinging taps on a 22050-sample line per voice, laid out
// by a seeded byte shuffler at load time.

#include <cstdint>

#include "engine/graph/device_unit.h"

namespace fg::chorus {

enum Param : int {
  kSeed,
  kLineCount,
  kSpare,
  kBaseDelay,
  kDepthRatio,
  kBaseRate,
  kDelaySpread,
  kDepthSpread,
  kRateSpread,
};
enum Input : int { kSignalIn };

extern const DeviceUnit kUnit;

}  // namespace fg::chorus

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

// The chorus's generator, one per thread rather than one for the program: two Engines may load
// at once (a player's and its scout's), and every reset seeds it before drawing, so each reset
// draws the same whatever the other thread does.
extern thread_local BytePermutationGenerator bytePermutationGenerator;

// A read-only view of a line's phase for tests and tools.
float chorusPhase(const Device& device, int line, int voice);

}  // namespace fg

#pragma once
// The engine's random generator: white noise and the spectral pad's phases and start positions.

#include <cstdint>
#include <cstring>

namespace fg {

// 32-bit multiplicative congruential generator, multiplier 16807 modulo 2^32.
struct RandomGenerator {
  uint32_t state = 0;
};

// Uniform in -1..1 (1 excluded), in steps of 2^-22: the float 2 + m * 2^-22 minus 3.
inline float nextSigned(RandomGenerator& g) {
  g.state = g.state * 16807u;
  const uint32_t bits = 0x40000000u | (g.state >> 9);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f - 3.0f;
}

// Uniform in 0..1 (1 excluded), in steps of 2^-23: the float 1 + m * 2^-23 minus 1.
inline float nextUnit(RandomGenerator& g) {
  g.state = g.state * 16807u;
  const uint32_t bits = 0x3F800000u | (g.state >> 9);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f - 1.0f;
}

}  // namespace fg

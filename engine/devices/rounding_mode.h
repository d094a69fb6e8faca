#pragma once
// What the calling thread's floating-point environment is, for shortcuts that hold in one
// rounding mode only. Read from MXCSR, which governs every float and double operation on x86-64
// (the x87 control word that fegetround reports does not).

#include <xmmintrin.h>

#include <cstdint>

namespace fg {

// The rounding and denormal bits of MXCSR (rounding control, flush-to-zero, denormals-are-zero),
// with bit 0 set so that a record cleared by a reset (0) never matches a real mode.
inline uint32_t arithmeticMode() {
  return (_mm_getcsr() & 0xe040u) | 1u;
}

// Round to nearest, ties to even: the mode of every rendering thread.
inline bool roundsToNearest(uint32_t mode) {
  return (mode & 0x6000u) == 0;
}

}  // namespace fg

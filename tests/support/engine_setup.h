#pragma once
// Test set-up shared by every test program: the engine's start-up work, done once, and helpers
// that put the calling thread into the rounding mode a piece of engine code runs in.

#include <xmmintrin.h>

#include <cfenv>

namespace fg::test {

// Fills the ConstantSignals and builds the shared oscillator tables, once per process, under
// round-toward-zero as the programs' main thread does. Leaves the caller's rounding mode as it
// was.
void ensureEngineReady();

// Sets a rounding mode for the lifetime of the object: FE_TOWARDZERO for code that runs while a
// song loads, FE_TONEAREST for code that runs during playback.
class ScopedRounding {
 public:
  explicit ScopedRounding(int mode) : saved_(std::fegetround()) { std::fesetround(mode); }
  ~ScopedRounding() { std::fesetround(saved_); }
  ScopedRounding(const ScopedRounding&) = delete;
  ScopedRounding& operator=(const ScopedRounding&) = delete;

 private:
  int saved_;
};

// The flush-to-zero and denormals-are-zero bits of MXCSR, the mode the workers render
// ordinary channels in.
constexpr unsigned kFlushDenormals = 0x8040;

// Sets bits of MXCSR for the lifetime of the object (ScopedCsr flush(kFlushDenormals)).
class ScopedCsr {
 public:
  explicit ScopedCsr(unsigned set) : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | set); }
  ~ScopedCsr() { _mm_setcsr(saved_); }
  ScopedCsr(const ScopedCsr&) = delete;
  ScopedCsr& operator=(const ScopedCsr&) = delete;

 private:
  unsigned saved_;
};

}  // namespace fg::test

#pragma once
// Test set-up shared by every test program: the engine's start-up work, done once, and helpers
// that put the calling thread into the rounding mode a piece of engine code runs in.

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

}  // namespace fg::test

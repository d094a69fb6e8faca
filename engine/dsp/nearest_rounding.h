#pragma once
// A scope that rounds to nearest whatever the calling thread's mode, and restores that mode at
// its end: for figures that tools compute and print on a main thread that truncates (printf
// rounds its decimals in the thread's mode too).

#include <cfenv>

namespace fg {

class NearestRounding {
 public:
  NearestRounding() : saved_(std::fegetround()) { std::fesetround(FE_TONEAREST); }
  ~NearestRounding() { std::fesetround(saved_); }
  NearestRounding(const NearestRounding&) = delete;
  NearestRounding& operator=(const NearestRounding&) = delete;

 private:
  int saved_;
};

}  // namespace fg

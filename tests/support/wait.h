#pragma once
// Waiting in tests for what another thread does: every wait has a bound, so a fault that keeps
// the awaited thing from happening fails the test instead of hanging it.

#include <chrono>
#include <thread>

namespace fg::test {

// Long enough for a loaded machine and the sanitizer builds; far below CTest's TIMEOUT.
inline constexpr std::chrono::seconds kWaitLimit{60};

// Polls `done` every `step` until it returns true (then true) or `limit` has passed (false).
template <class Done>
bool waitUntil(Done&& done, std::chrono::steady_clock::duration limit = kWaitLimit,
               std::chrono::steady_clock::duration step = std::chrono::microseconds(200)) {
  const auto give = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace fg::test

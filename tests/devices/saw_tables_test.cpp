// The sawtooth tables are the same however many threads build them, and in whatever mode the
// builder's caller is.

#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <vector>

#include "engine/devices/oscillator.h"
#include "support/engine_setup.h"

namespace fg {
namespace {

// Copies the tables end to end, numbered from 1, so a result taken before a rebuild keeps the old
// values.
std::vector<float> allTables() {
  std::vector<float> all;
  for (int n = 1; n <= kSawTableCount; ++n)
    all.insert(all.end(), sawTable(n), sawTable(n) + kSawTableLength);
  return all;
}

// Compares bit patterns, which tells 0.0 from -0.0 where == would not. The size test comes first
// and keeps memcmp within both buffers.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(SawTables, SameWithAnyNumberOfThreadsAndAnyCallerMode) {
  test::ensureEngineReady();
  const std::vector<float> atStartUp = allTables();
  struct Case {
    int threads;
    int callerMode;
  };
  for (const Case c : {Case{1, FE_TOWARDZERO}, Case{3, FE_TONEAREST}, Case{7, FE_UPWARD},
                       Case{16, FE_TOWARDZERO}}) {
    // Must stay in scope until the mode is read back below, since it sets the rounding the builder
    // is called under.
    test::ScopedRounding caller(c.callerMode);
    buildSawTables(c.threads);
    EXPECT_EQ(std::fegetround(), c.callerMode) << "the caller's mode is left as it was";
    EXPECT_TRUE(sameBits(allTables(), atStartUp)) << c.threads << " threads";
  }
}

}  // namespace
}  // namespace fg

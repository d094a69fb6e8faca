// ns per sample per voice of the reverb (515).
#include "bench/device_bench_support.h"
#include "engine/devices/reverb.h"

namespace fg::bench {
namespace {

// The two benchmarks share every setting except the room size, so a difference between their
// figures comes from that value alone; noise input and the other five parameters are the same in
// both.
void run(benchmark::State& state, float roomSize) {
  using namespace reverb;
  runOnNoise(state, 515,
             {{kWetLevel, 0.8f},
              {kRoomSize, roomSize},
              {kCombFeedback, 0.84f},
              {kAllpassFeedback, 0.5f},
              {kBrightness, 0.6f},
              {kMix, 0.5f}});
}

void BM_ReverbRoomOne(benchmark::State& s) {
  run(s, 1.0f);
}
void BM_ReverbRoomLargest(benchmark::State& s) {
  run(s, 3.984375f);
}

BENCHMARK(BM_ReverbRoomOne);
BENCHMARK(BM_ReverbRoomLargest);

}  // namespace
}  // namespace fg::bench

// ns per sample per voice of the reverb (515).
#include <memory>

#include "bench/device_bench_support.h"

namespace fg::bench {
namespace {

void run(benchmark::State& state, float roomSize) {
  // wetLevel, roomSize, combFeedback, allpassFeedback, brightness, mix.
  runOnNoise(state, 515, {0.8f, roomSize, 0.84f, 0.5f, 0.6f, 0.5f});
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

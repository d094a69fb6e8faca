// ns per sample per voice of the reverb (515).
#include <memory>

#include "bench/fx_device_bench.h"

namespace fg::bench {
namespace {

void run(benchmark::State& state, float roomSize) {
  // wetLevel, roomSize, combFeedback, allpassFeedback, brightness, mix.
  auto b = std::make_unique<DeviceBench>(
      515, std::initializer_list<float>{0.8f, roomSize, 0.84f, 0.5f, 0.6f, 0.5f});
  b->run(state);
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

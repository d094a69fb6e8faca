// Filter cost per sample per voice: constant cutoff (coefficients once) and a cutoff input that
// changes every sample (a new set and a blend per sample).

#include <cstdint>

#include "bench/device_bench_support.h"

namespace fg::bench {
namespace {

void filter(benchmark::State& state, float mode, bool modulated, bool linked = true) {
  DeviceBench b;
  Device& in = b.addSignal();
  uint32_t seed = 1;
  for (int i = 0; i < kBlockFrames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    in.output[i] = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
  }
  Device& sweep = b.addSignal();
  for (int i = 0; i < kBlockFrames; ++i) sweep.output[i] = float(i) / 150.0f;
  // cutoff 800 Hz, resonance 40, plus up to 3000 Hz from the sweep when modulated.
  Device& f = b.add(516, {mode, 800.0f, 40.0f, modulated ? 3000.0f : 0.0f, 0.0f});
  f.inputs[0] = &in;
  if (linked) f.inputs[1] = &sweep;
  b.resetAll();
  b.run(state, f, 8);
}

void BM_FilterLowPassConstant(benchmark::State& state) {
  filter(state, 0.0f, false);
}
void BM_FilterLowPassUnlinked(benchmark::State& state) {
  filter(state, 0.0f, false, false);
}
void BM_FilterLowPassModulated(benchmark::State& state) {
  filter(state, 0.0f, true);
}
void BM_FilterBandPassModulated(benchmark::State& state) {
  filter(state, 2.0f, true);
}

BENCHMARK(BM_FilterLowPassConstant);
BENCHMARK(BM_FilterLowPassUnlinked);
BENCHMARK(BM_FilterLowPassModulated);
BENCHMARK(BM_FilterBandPassModulated);

}  // namespace
}  // namespace fg::bench

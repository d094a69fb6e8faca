// Filter cost per sample per voice: constant cutoff (coefficients once) and a cutoff input that
// changes every sample (a new set and a blend per sample).

#include <cstdint>

#include "bench/device_bench_support.h"
#include "engine/devices/filter.h"

namespace fg::bench {
namespace {

void run(benchmark::State& state, FilterMode mode, bool modulated, bool linked = true) {
  using namespace filter;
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
  Device& f = b.add(516, {{kFilterMode, float(mode)},
                          {kCutoff, 800.0f},
                          {kResonance, 40.0f},
                          {kCutoffDepth, modulated ? 3000.0f : 0.0f}});
  f.inputs[kSignalIn] = &in;
  if (linked) f.inputs[kCutoffIn] = &sweep;
  b.resetAll();
  b.run(state, f, 8);
}

void BM_FilterLowPassConstant(benchmark::State& state) {
  run(state, kLowPass, false);
}
void BM_FilterLowPassUnlinked(benchmark::State& state) {
  run(state, kLowPass, false, false);
}
void BM_FilterLowPassModulated(benchmark::State& state) {
  run(state, kLowPass, true);
}
void BM_FilterBandPassModulated(benchmark::State& state) {
  run(state, kBandPass, true);
}

BENCHMARK(BM_FilterLowPassConstant);
BENCHMARK(BM_FilterLowPassUnlinked);
BENCHMARK(BM_FilterLowPassModulated);
BENCHMARK(BM_FilterBandPassModulated);

}  // namespace
}  // namespace fg::bench

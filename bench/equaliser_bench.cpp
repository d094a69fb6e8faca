// Equaliser (534): ns per sample per voice with every band active, and with three.

#include <cstdint>

#include "bench/device_bench_support.h"
#include "engine/devices/equaliser.h"

namespace fg::bench {
namespace {

void run(benchmark::State& state, int activeBands) {
  DeviceBench b;
  using namespace equaliser;
  Device& eq = b.add(534);
  for (int band = 0; band < kBands; ++band) {
    // Peaking, low shelf and high shelf in turn.
    eq.params[kBandType0 + band].value = band < activeBands ? float(band % 3) : float(kOff);
    eq.params[kBandFrequency0 + band].value = 80.0f * float(1 << band);  // Hz
    eq.params[kBandGain0 + band].value = float(band % 5) - 2.0f;         // steps of 1.6 dB
    eq.params[kBandQ0 + band].value = 4.0f;                              // Q = 2^(1/2)
  }
  Device& source = b.add(520);
  uint32_t seed = 1;
  for (int i = 0; i < kBlockFrames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    source.output[i] = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 24);
  }
  eq.inputs[kSignalIn] = &source;
  b.resetAll(true);
  b.run(state, eq, 8);
}

void BM_EqualiserEightBands(benchmark::State& s) {
  run(s, 8);
}
void BM_EqualiserThreeBands(benchmark::State& s) {
  run(s, 3);
}

BENCHMARK(BM_EqualiserEightBands);
BENCHMARK(BM_EqualiserThreeBands);

}  // namespace
}  // namespace fg::bench

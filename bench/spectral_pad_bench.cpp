// Spectral pad (519): the table build (ms per device) and the playback (ns per sample per
// voice).

#include "bench/device_bench_support.h"
#include "engine/devices/spectral_pad.h"

namespace fg::bench {
namespace {

// Bandwidth in cents; every level 1.
Device& addPad(DeviceBench& b, float harmonics, float bandwidth, float scale) {
  using namespace pad;
  Device& d = b.add(519, {{kHarmonicCount, harmonics},
                          {kBandwidth, bandwidth},
                          {kBandwidthScale, scale},
                          {kFalloff, 1.0f},
                          {kPhaseSeed, 7.0f}});
  for (int h = 0; h < kMaxHarmonics; ++h) d.params[kHarmonicLevel1 + h].value = 1.0f;
  return d;
}

// A rebuild into the storage of the first one, as after a sampler pre-render.
void buildBench(benchmark::State& state, float harmonics, float bandwidth, float scale) {
  DeviceBench b;
  Device& pad = addPad(b, harmonics, bandwidth, scale);
  b.resetAll(true);
  for (auto _ : state) {
    DeviceBench::loading([&] { resetDevice(pad, false); });
    benchmark::DoNotOptimize(spectralPadTableSample(pad, 0));
  }
}

void BM_PadBuild50WideBands(benchmark::State& s) {
  buildBench(s, 50, 127, 1.0f);
}
void BM_PadBuild50MediumBands(benchmark::State& s) {
  buildBench(s, 50, 60, 0.5f);
}
void BM_PadBuild1NarrowBand(benchmark::State& s) {
  buildBench(s, 1, 1, 0.0f);
}

void BM_PadPlay(benchmark::State& state) {
  DeviceBench b;
  Device& pad = addPad(b, 8, 40, 0.5f);
  Device& frequency = b.addSignal(220.0f);
  pad.inputs[pad::kFrequencyIn] = &frequency;
  b.resetAll(true);
  b.run(state, pad, 8);
}

BENCHMARK(BM_PadBuild50WideBands)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PadBuild50MediumBands)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PadBuild1NarrowBand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PadPlay);

}  // namespace
}  // namespace fg::bench

// Sampler (521): the pre-render of a 4-second recording with the widest region search, and the
// playback (ns per sample per voice) in loop and one-shot mode.

#include "bench/device_bench_support.h"
#include "engine/devices/sampler.h"

namespace fg::bench {
namespace {

// A4, four seconds, the widest region search.
Device& addSampler(DeviceBench& b, float loop) {
  using namespace sampler;
  Device& s = b.add(521, {{kNote, 9.0f},
                          {kOctave, 4.0f},
                          {kSampleLength, 4.0f},
                          {kSearchWidth, 1.0f},
                          {kRegionStart, 0.1f},
                          {kRegionEnd, 0.9f},
                          {kLoop, loop},
                          {kRestartOnGate, 1.0f}});
  // A source without processing: the figure is the sampler's own work (the evaluation calls,
  // the copy and the region search), not that of a source graph.
  s.inputs[kSourceIn] = &b.addSignal(0.25f);
  return s;
}

void BM_SamplerPrerender4s(benchmark::State& state) {
  DeviceBench b;
  Device& sampler = addSampler(b, 1.0f);
  b.resetAll(true);
  for (auto _ : state) {
    DeviceBench::loading([&] { sampler::kUnit.prerender(sampler, b.patch()); });
    benchmark::DoNotOptimize(samplerRegion(sampler));
  }
}

void playBench(benchmark::State& state, float loop) {
  DeviceBench b;
  Device& sampler = addSampler(b, loop);
  // 1.37 times the recorded pitch: fractional positions, so the interpolation does real work.
  sampler.inputs[sampler::kFrequencyIn] = &b.addSignal(440.0f * 1.37f);
  b.resetAll(true);
  DeviceBench::loading([&] { sampler::kUnit.prerender(sampler, b.patch()); });
  b.resetAll(false);
  // A gate that rises in every Block restarts the one-shot voices before they reach the end
  // of the region, so every sample is played.
  b.setGate(RetriggerGate);
  b.run(state, sampler, 8);
}

void BM_SamplerPlayLoop(benchmark::State& s) {
  playBench(s, 1.0f);
}
void BM_SamplerPlayOneShot(benchmark::State& s) {
  playBench(s, 0.0f);
}

BENCHMARK(BM_SamplerPrerender4s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplerPlayLoop);
BENCHMARK(BM_SamplerPlayOneShot);

}  // namespace
}  // namespace fg::bench

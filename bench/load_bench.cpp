// Loading: the time a load takes beside the time the load estimate gives for it (the counter
// estimated_s), for the devices that cost the most to load. The estimate's costs are figures of
// this kind; when a device gets faster or slower, this shows by how much the estimate is off.

#include <benchmark/benchmark.h>

#include <cfenv>
#include <functional>

#include "engine/facade/engine.h"
#include "engine/facade/load_estimate.h"
#include "support/engine_setup.h"
#include "support/song_builder.h"

namespace fg::bench {
namespace {

// One channel: the output, then what `fill` adds to the Patch.
SongImage oneChannel(const std::function<void(test::PatchBuilder&)>& fill) {
  test::SongBuilder s(50, 2, 1, 0);
  s.order({0}).channel(0, 1, {}).patternLength(0, 1);
  auto p = s.patch(0);
  p.add(512);
  fill(p);
  return s.image();
}

void loadBench(benchmark::State& state, const SongImage& image) {
  test::ensureEngineReady();
  for (auto _ : state) {
    Engine engine;
    test::ScopedRounding loading(FE_TOWARDZERO);
    benchmark::DoNotOptimize(engine.load(image, LoadOptions{0}));
  }
  state.counters["estimated_s"] = estimateLoad(image).seconds;
}

// Pads of different seeds: one table build each.
void BM_LoadPads(benchmark::State& state) {
  loadBench(state, oneChannel([](test::PatchBuilder& p) {
              for (int i = 0; i < 8; ++i) p.stored(p.add(519), "phaseSeed", uint32_t(i));
            }));
}

// Samplers recording four seconds of an oscillator through a filter and a waveshaper, with a
// delay and a reverb in the Patch that every keep-state reset clears.
void BM_LoadSamplers(benchmark::State& state) {
  loadBench(state, oneChannel([](test::PatchBuilder& p) {
              const int osc = p.add(513), filter = p.add(516), shaper = p.add(535);
              p.set(osc, "waveform", 2).link(filter, 0, osc).link(shaper, 0, filter);
              p.add(529);
              p.stored(p.add(515), "roomSize", 255);
              for (int i = 0; i < 8; ++i) {
                const int s = p.add(521);
                p.stored(s, "sampleLength", 255).link(s, 0, shaper);
              }
            }));
}

// The same recording at the slowest settings of its devices: a sine, a band-pass filter whose
// cutoff and resonance follow a second sine, the exponential shape. The estimate must cover
// this one too.
void BM_LoadSamplersSlowest(benchmark::State& state) {
  loadBench(state, oneChannel([](test::PatchBuilder& p) {
              const int osc = p.add(513), lfo = p.add(513), filter = p.add(516);
              const int shaper = p.add(535);
              p.set(filter, "filterMode", 2).set(filter, "cutoff", 800);
              p.set(filter, "cutoffDepth", 3000).set(filter, "resonanceDepth", 50);
              p.set(shaper, "shape", 3);
              p.link(filter, 0, osc).link(filter, 1, lfo).link(filter, 2, lfo);
              p.link(shaper, 0, filter);
              for (int i = 0; i < 8; ++i) {
                const int s = p.add(521);
                p.stored(s, "sampleLength", 255).link(s, 0, shaper);
              }
            }));
}

// Choruses with the largest seed: 16.7 million draws of the permutation per reset.
void BM_LoadChoruses(benchmark::State& state) {
  loadBench(state, oneChannel([](test::PatchBuilder& p) {
              for (int i = 0; i < 4; ++i) p.stored(p.add(530), "seed", 65535);
            }));
}

BENCHMARK(BM_LoadPads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSamplers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSamplersSlowest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadChoruses)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fg::bench

// Oscillator cost per sample per voice: band-limited sawtooth (a table read) and sine.

#include "bench/device_bench_support.h"
#include "engine/devices/oscillator.h"

namespace fg::bench {
namespace {

void run(benchmark::State& state, oscillator::Waveform waveform, float harmonicLimit,
         bool glide = false) {
  using namespace oscillator;
  DeviceBench b;
  Device& frequency = b.addSignal();
  // 440 Hz, or a glide from 440 Hz up a few semitones within each Block, which changes the
  // harmonic count (and the table read) every few samples.
  for (int i = 0; i < kBlockFrames; ++i)
    frequency.output[i] = glide ? 440.0f + float(i) * 0.5f : 440.0f;
  Device& osc = b.add(
      513, {{kWaveform, float(waveform)}, {kRetrigger, 1.0f}, {kHarmonicLimit, harmonicLimit}});
  osc.inputs[kFrequencyIn] = &frequency;
  b.resetAll();
  b.run(state, osc, 8);
}

void BM_OscillatorSawBandLimited(benchmark::State& state) {
  run(state, oscillator::kSawtooth, 7.0f);
}
void BM_OscillatorSawBandLimitedGlide(benchmark::State& state) {
  run(state, oscillator::kSawtooth, 7.0f, true);
}
void BM_OscillatorSawUnlimited(benchmark::State& state) {
  run(state, oscillator::kSawtooth, 0.0f);
}
void BM_OscillatorPulseBandLimited(benchmark::State& state) {
  run(state, oscillator::kPulse, 7.0f);
}
void BM_OscillatorSine(benchmark::State& state) {
  run(state, oscillator::kSine, 0.0f);
}

// The start-up cost of the 64 shared tables (rebuilt with the same values, as at start-up).
void BM_BuildSawTables(benchmark::State& state) {
  DeviceBench b;
  std::fesetround(FE_TOWARDZERO);
  for (auto _ : state) buildSawTables();
  std::fesetround(FE_TONEAREST);
}

BENCHMARK(BM_BuildSawTables)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OscillatorSawBandLimited);
BENCHMARK(BM_OscillatorSawBandLimitedGlide);
BENCHMARK(BM_OscillatorSawUnlimited);
BENCHMARK(BM_OscillatorPulseBandLimited);
BENCHMARK(BM_OscillatorSine);

}  // namespace
}  // namespace fg::bench

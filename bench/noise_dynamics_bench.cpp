// ns per sample per voice of the noise (518), waveshaper (535) and compressor (537).
#include "bench/device_bench_support.h"
#include "engine/devices/compressor.h"
#include "engine/devices/noise.h"
#include "engine/devices/waveshaper.h"

namespace fg::bench {
namespace {

// With zero inputs the device stays unlinked: runOnNoise still builds its noise Block, but this
// device does not read it.
void BM_WhiteNoise(benchmark::State& s) {
  runOnNoise(s, 518, {{noise::kFiltered, 0}}, 0);
}
void BM_ColouredNoise(benchmark::State& s) {
  runOnNoise(s, 518, {{noise::kFiltered, 1}}, 0);
}
void BM_WaveshaperCubic(benchmark::State& s) {
  using namespace waveshaper;
  runOnNoise(
      s, 535,
      {{kShape, kCubic}, {kShapeAmount, 0.5f}, {kDrive, 2}, {kOutputGain, 0.5f}, {kHardClip, 1}},
      1);
}
void BM_WaveshaperArctangent(benchmark::State& s) {
  using namespace waveshaper;
  // kHardClip is not listed and so stays 0, while the cubic run sets it to 1; the two figures
  // differ by more than the shape.
  runOnNoise(s, 535, {{kShape, kArctangent}, {kShapeAmount, 3}, {kDrive, 2}, {kOutputGain, 0.5f}},
             1);
}
void BM_Compressor(benchmark::State& s) {
  using namespace compressor;
  // Inputs 0 and 1 share one noise Block, whose 0.8 scale (about -2 dB) lies well above the -20 dB
  // threshold.
  runOnNoise(s, 537, {{kThresholdDb, -20}, {kSlope, 0.5f}, {kAttackMs, 1}, {kReleaseMs, 50}}, 2);
}

BENCHMARK(BM_WhiteNoise);
BENCHMARK(BM_ColouredNoise);
BENCHMARK(BM_WaveshaperCubic);
BENCHMARK(BM_WaveshaperArctangent);
BENCHMARK(BM_Compressor);

}  // namespace
}  // namespace fg::bench

// ns per sample per voice of the noise (518), waveshaper (535) and compressor (537).
#include <memory>

#include "bench/device_bench_support.h"

namespace fg::bench {
namespace {

void run(benchmark::State& state, int type, std::initializer_list<float> values, int inputs) {
  runOnNoise(state, type, values, inputs);
}

void BM_WhiteNoise(benchmark::State& s) {
  run(s, 518, {0}, 0);
}
void BM_ColouredNoise(benchmark::State& s) {
  run(s, 518, {1}, 0);
}
void BM_WaveshaperCubic(benchmark::State& s) {
  run(s, 535, {1, 0.5f, 2, 0.5f, 1}, 1);
}
void BM_WaveshaperArctangent(benchmark::State& s) {
  run(s, 535, {2, 3, 2, 0.5f, 0}, 1);
}
void BM_Compressor(benchmark::State& s) {
  run(s, 537, {-20, 0.5f, 1, 50}, 2);
}

BENCHMARK(BM_WhiteNoise);
BENCHMARK(BM_ColouredNoise);
BENCHMARK(BM_WaveshaperCubic);
BENCHMARK(BM_WaveshaperArctangent);
BENCHMARK(BM_Compressor);

}  // namespace
}  // namespace fg::bench

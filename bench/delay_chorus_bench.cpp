// ns per sample per voice of the delay (529) and the chorus (530).
#include <memory>

#include "bench/device_bench_support.h"

namespace fg::bench {
namespace {

void run(benchmark::State& state, int type, std::initializer_list<float> values, int inputs) {
  runOnNoise(state, type, values, inputs);
}

// 0.25 s with modulation 0.002 s per unit and feedback.
void BM_DelayFeedbackModulated(benchmark::State& s) {
  run(s, 529, {0.25f, 0.002f, 0.6f, 1}, 2);
}
void BM_DelayPlain(benchmark::State& s) {
  run(s, 529, {0.1f, 0, 0, 0}, 1);
}
// Eight lines, the largest count: seed, lines, spare, baseDelay, depthRatio, baseRate, spreads.
void BM_ChorusEightLines(benchmark::State& s) {
  run(s, 530, {1234, 8, 0, 600, 0.3f, 1.5f, 0.4f, 0.3f, 0.5f}, 1);
}
void BM_ChorusTwoLines(benchmark::State& s) {
  run(s, 530, {1234, 2, 0, 600, 0.3f, 1.5f, 0.4f, 0.3f, 0.5f}, 1);
}

BENCHMARK(BM_DelayFeedbackModulated);
BENCHMARK(BM_DelayPlain);
BENCHMARK(BM_ChorusEightLines);
BENCHMARK(BM_ChorusTwoLines);

}  // namespace
}  // namespace fg::bench

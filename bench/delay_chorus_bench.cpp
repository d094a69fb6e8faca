// ns per sample per voice of the delay (529) and the chorus (530).
#include "bench/device_bench_support.h"
#include "engine/devices/chorus.h"
#include "engine/devices/delay.h"

namespace fg::bench {
namespace {

// 0.25 s with modulation 0.002 s per unit and feedback.
void BM_DelayFeedbackModulated(benchmark::State& s) {
  using namespace delay;
  runOnNoise(s, 529,
             {{kDelayTime, 0.25f}, {kModDepth, 0.002f}, {kFeedback, 0.6f}, {kFeedbackOn, 1}}, 2);
}
void BM_DelayPlain(benchmark::State& s) {
  runOnNoise(s, 529, {{delay::kDelayTime, 0.1f}}, 1);
}

void runChorus(benchmark::State& s, float lines) {
  using namespace chorus;
  runOnNoise(s, 530,
             {{kSeed, 1234},
              {kLineCount, lines},
              {kBaseDelay, 600},
              {kDepthRatio, 0.3f},
              {kBaseRate, 1.5f},
              {kDelaySpread, 0.4f},
              {kDepthSpread, 0.3f},
              {kRateSpread, 0.5f}},
             1);
}
// Eight lines, the largest count.
void BM_ChorusEightLines(benchmark::State& s) {
  runChorus(s, 8);
}
void BM_ChorusTwoLines(benchmark::State& s) {
  runChorus(s, 2);
}

BENCHMARK(BM_DelayFeedbackModulated);
BENCHMARK(BM_DelayPlain);
BENCHMARK(BM_ChorusEightLines);
BENCHMARK(BM_ChorusTwoLines);

}  // namespace
}  // namespace fg::bench

// Envelope cost per sample per voice: in the attack (a power per sample) and in the sustain.

#include "bench/device_bench_support.h"
#include "engine/devices/envelope.h"

namespace fg::bench {
namespace {

Device& addEnvelope(DeviceBench& b) {
  // attack 0.5 s, decay 0.5 s, sustain 0.6, release 1 s; curves 10^0.3, 10^-0.4, 10^0.2.
  using namespace envelope;
  return b.add(514, {{kAttack, 0.5f},
                     {kDecay, 0.5f},
                     {kSustain, 0.6f},
                     {kRelease, 1.0f},
                     {kTimeScale, 1.0f},
                     {kAttackCurve, 0.3f},
                     {kDecayCurve, -0.4f},
                     {kReleaseCurve, 0.2f}});
}

void BM_EnvelopeAttack(benchmark::State& state) {
  DeviceBench b;
  Device& env = addEnvelope(b);
  b.resetAll();
  b.setGate(RetriggerGate);  // every Block restarts the note at its second sample
  b.run(state, env, 8);
}

void BM_EnvelopeSustain(benchmark::State& state) {
  DeviceBench b;
  Device& env = addEnvelope(b);
  b.resetAll();
  b.setGate(OneSignal);
  for (int block = 0; block < 300; ++block)  // past attack and decay (1 s = 294 Blocks)
    for (int v = 0; v < 8; ++v) b.render(env, v);
  b.run(state, env, 8);
}

BENCHMARK(BM_EnvelopeAttack);
BENCHMARK(BM_EnvelopeSustain);

}  // namespace
}  // namespace fg::bench

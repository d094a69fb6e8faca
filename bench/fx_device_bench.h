#pragma once
// A one-device Patch for the device benchmarks: the device reads a fixed noise Block on every
// input (a device outside 512..767 is never processed and keeps what is written into it) and
// is evaluated for one voice per iteration, the voice index cycling through eight voices, so a
// figure per item is ns per sample per voice.

#include <benchmark/benchmark.h>

#include <cfenv>
#include <initializer_list>

#include "engine/devices/noise_dynamics.h"
#include "engine/render/constant_signals.h"
#include "engine/render/evaluate.h"

namespace fg::bench {

constexpr int kVoices = 8;

struct DeviceBench {
  Patch patch;
  Device source;
  Device device;
  VoiceContext context{};

  DeviceBench(int type, std::initializer_list<float> values, int inputs = 1) {
    static const bool ready = [] {
      std::fesetround(FE_TOWARDZERO);
      fillConstantSignals();
      std::fesetround(FE_TONEAREST);
      return true;
    }();
    (void)ready;
    patch.voiceCount = kVoices;
    source.type = 0;
    RandomGenerator g{10};
    for (float& x : source.output) x = nextSigned(g) * 0.8f;
    device.type = type;
    device.patch = &patch;
    int i = 0;
    for (float v : values) device.params[i++].value = v;
    for (int k = 0; k < inputs; ++k) device.inputs[k] = &source;
    std::fesetround(FE_TOWARDZERO);
    resetDevice(device, true);
    std::fesetround(FE_TONEAREST);
    context.voiceCount = kVoices;
    context.gate = OneSignal;
    context.channelInput = ZeroSignal;
    context.sendBuses = ZeroSignal;
  }

  void run(benchmark::State& state) {
    for (auto _ : state) {
      ++context.evaluationId;
      context.voiceIndex = int(context.evaluationId % kVoices);
      benchmark::DoNotOptimize(evaluateDevice(device, context));
    }
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
  }
};

}  // namespace fg::bench

#pragma once
// A hand-built Patch for device benchmarks: the engine's start-up work, devices with parameter
// values set directly (not stored values), signal devices whose Block the benchmark fills (type
// 520 has no processing and keeps what is written into it), loading work under round-toward-zero
// and evaluation under round-to-nearest as on a rendering thread. Every benchmark renders one
// Block per iteration with the voice cycling through the voices, and counts the samples of one
// voice as items, so ns per item is ns per sample per voice.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfenv>
#include <initializer_list>
#include <memory>

#include "engine/devices/device_list.h"
#include "engine/dsp/random.h"
#include "engine/graph/constant_signals.h"
#include "engine/graph/evaluate.h"
#include "engine/model/patch.h"
#include "support/engine_setup.h"

namespace fg::bench {

class DeviceBench {
 public:
  explicit DeviceBench(int voiceCount = 8) {
    test::ensureEngineReady();
    patch_.voiceCount = voiceCount;
    context_.voiceCount = voiceCount;
    context_.channelInput = ZeroSignal;
    context_.sendBuses = ZeroSignal;
    context_.gate = OneSignal;
  }

  // A parameter value by the device's own index: {reverb::kRoomSize, 1.0f}.
  struct Value {
    int index;
    float value;
  };

  // A device with the given parameter values; the others are 0.
  Device& add(int type, std::initializer_list<Value> values = {}) {
    auto d = std::make_unique<Device>();
    d->type = type;
    d->unit = &deviceUnit(type);  // without its record a device is never processed
    d->patch = &patch_;
    for (const Value& v : values) d->params[v.index].value = v.value;
    patch_.devices.push_back(std::move(d));
    return *patch_.devices.back();
  }

  // A signal device holding the constant x; the benchmark may write other samples into it.
  Device& addSignal(float x = 0.0f) {
    Device& d = add(520);
    std::fill(d.output, d.output + kStereoBlock, x);
    return d;
  }

  // A signal device holding a fixed Block of noise at 0.8 of full scale.
  Device& addNoise() {
    Device& d = add(520);
    RandomGenerator g{10};
    for (float& x : d.output) x = nextSigned(g) * 0.8f;
    return d;
  }

  Patch& patch() { return patch_; }
  void setGate(const float* gate) { context_.gate = gate; }

  // Runs f under the loading thread's rounding.
  template <class F>
  static void loading(F&& f) {
    std::fesetround(FE_TOWARDZERO);
    f();
    std::fesetround(FE_TONEAREST);
  }

  void resetAll(bool full = true) {
    loading([&] {
      for (auto& d : patch_.devices) resetDevice(*d, full);
    });
  }

  // One Block of voice v with a fresh EvaluationId.
  const float* render(Device& d, int v) {
    context_.evaluationId = ++id_;
    context_.voiceIndex = v;
    return evaluateDevice(d, context_);
  }

  void run(benchmark::State& state, Device& d, int voices) {
    int v = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(render(d, v));
      v = v + 1 == voices ? 0 : v + 1;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlockFrames);
  }

 private:
  Patch patch_;
  VoiceContext context_{};
  EvaluationId id_ = 0;
};

// One device of the given type and parameter values reading the noise Block on its first
// `inputs` inputs, over eight voices.
inline void runOnNoise(benchmark::State& state, int type,
                       std::initializer_list<DeviceBench::Value> values, int inputs = 1) {
  auto b = std::make_unique<DeviceBench>(8);
  Device& noise = b->addNoise();
  Device& d = b->add(type, values);
  for (int k = 0; k < inputs; ++k) d.inputs[k] = &noise;
  b->resetAll();
  b->run(state, d, 8);
}

}  // namespace fg::bench

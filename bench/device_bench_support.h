#pragma once
// A hand-built Patch for device benchmarks: the engine's start-up work, devices with parameter
// values set directly, resets under round-toward-zero and evaluation under round-to-nearest as
// on a rendering thread.

#include <benchmark/benchmark.h>

#include <cfenv>
#include <initializer_list>
#include <memory>

#include "engine/devices/device_table.h"
#include "engine/render/constant_signals.h"
#include "engine/render/evaluate.h"
#include "engine/song/patch.h"

namespace fg::bench {

class DeviceBench {
 public:
  explicit DeviceBench(int voiceCount = 8) {
    static const bool ready = [] {
      std::fesetround(FE_TOWARDZERO);
      fillConstantSignals();
      prepareDeviceLibrary();
      std::fesetround(FE_TONEAREST);
      return true;
    }();
    (void)ready;
    patch_.voiceCount = voiceCount;
    context_.voiceCount = voiceCount;
    context_.channelInput = ZeroSignal;
    context_.sendBuses = ZeroSignal;
    context_.gate = OneSignal;
  }

  // A device with the given parameter values (not stored values).
  Device& add(int type, std::initializer_list<float> values = {}) {
    auto d = std::make_unique<Device>();
    d->type = type;
    d->patch = &patch_;
    int i = 0;
    for (float v : values) d->params[i++].value = v;
    patch_.devices.push_back(std::move(d));
    return *patch_.devices.back();
  }

  void resetAll() {
    std::fesetround(FE_TOWARDZERO);
    for (auto& d : patch_.devices) resetDevice(*d, true);
    std::fesetround(FE_TONEAREST);
  }

  void setGate(const float* gate) { context_.gate = gate; }

  // One Block of voice v with a fresh EvaluationId.
  const float* render(Device& d, int v) {
    context_.evaluationId = ++id_;
    context_.voiceIndex = v;
    return evaluateDevice(d, context_);
  }

  // Renders Blocks over `voices` voices in turn; reports items = samples per voice.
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

// A device without processing: its Block holds whatever the benchmark writes.
inline Device& addSignal(DeviceBench& b) {
  return b.add(520);
}

}  // namespace fg::bench

#pragma once
// A hand-built Patch for the pad, sampler and equaliser benchmarks: devices with parameter
// values set directly, signal devices whose Block the benchmark fills (type 520 keeps what is
// written into it), loading work under round-toward-zero and rendering under round-to-nearest.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfenv>
#include <initializer_list>
#include <memory>

#include "engine/render/constant_signals.h"
#include "engine/render/evaluate.h"
#include "engine/song/patch.h"

namespace fg::bench {

class GeneratorBench {
 public:
  explicit GeneratorBench(int voiceCount = 8) {
    static const bool ready = [] {
      std::fesetround(FE_TOWARDZERO);
      fillConstantSignals();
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

  // A device with the given parameter values (values, not stored values).
  Device& add(int type, std::initializer_list<float> values = {}) {
    auto d = std::make_unique<Device>();
    d->type = type;
    d->patch = &patch_;
    int i = 0;
    for (float v : values) d->params[i++].value = v;
    patch_.devices.push_back(std::move(d));
    return *patch_.devices.back();
  }

  // A device whose output Block is the constant x.
  Device& addSignal(float x) {
    Device& d = add(520);
    std::fill(d.output, d.output + kStereoBlock, x);
    return d;
  }

  Patch& patch() { return patch_; }
  // The voices' gate (OneSignal unless set).
  void setGate(const float* gate) { context_.gate = gate; }

  // Runs f under the loading thread's rounding.
  template <class F>
  static void loading(F&& f) {
    std::fesetround(FE_TOWARDZERO);
    f();
    std::fesetround(FE_TONEAREST);
  }

  void resetAll(bool full) {
    loading([&] {
      for (auto& d : patch_.devices) resetDevice(*d, full);
    });
  }

  // Renders one Block per iteration, the voice cycling through `voices`; items are samples of
  // one voice, so ns per item is ns per sample per voice.
  void run(benchmark::State& state, Device& d, int voices) {
    int v = 0;
    for (auto _ : state) {
      context_.evaluationId = ++id_;
      context_.voiceIndex = v;
      benchmark::DoNotOptimize(evaluateDevice(d, context_));
      v = v + 1 == voices ? 0 : v + 1;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlockFrames);
  }

 private:
  Patch patch_;
  VoiceContext context_{};
  EvaluationId id_ = 0;
};

}  // namespace fg::bench

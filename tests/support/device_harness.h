#pragma once
// A small bench for device tests: a Patch built by hand, without a SongImage. Devices get their
// parameters as stored values (converted as the loader converts them, under round-toward-zero)
// or as values set directly, are linked, reset and evaluated for a voice with a chosen gate.

#include <cfenv>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "engine/graph/constant_signals.h"
#include "engine/graph/evaluate.h"
#include "engine/graph/voice_context.h"
#include "engine/model/patch.h"
#include "support/engine_setup.h"

namespace fg::test {

class DeviceHarness {
 public:
  // voiceCount: the channel's note column count, which per-voice resets read.
  explicit DeviceHarness(int voiceCount = 1);

  // Adds a device whose parameters are all at stored value 0 (value = minimum * scale).
  Device& add(int type);
  // Adds a device with the given stored values for its first parameters.
  Device& add(int type, std::initializer_list<int64_t> stored);
  // Adds a device with stored values for the parameters named, by the device's own indices:
  // add(514, {{envelope::kAttack, 10}, {envelope::kSustain, 60}}); the others are at 0.
  struct Stored {
    int index;
    int64_t value;
  };
  Device& add(int type, std::initializer_list<Stored> named);

  // Sets a parameter from its stored value, as the loader does (round toward zero).
  static void setStored(Device& d, int index, int64_t stored);
  // Binds a modulatable parameter to a controller with its two stored end points.
  static void bind(Device& d, int index, int controller, int32_t rawAtZero, int32_t rawAtOne);

  static void link(Device& to, int input, Device& from) { to.inputs[input] = &from; }

  // resetDevice(full) on every device, in list order, under round-toward-zero.
  void resetAll(bool full = true);

  // Evaluates `d` for voice v with a new EvaluationId, under round-to-nearest as the rendering
  // threads run. Returns the output Block.
  const float* render(Device& d, int v = 0, const float* gate = nullptr);

  Patch& patch() { return patch_; }
  VoiceContext& context() { return context_; }  // fields a test may preset (tempo, buses)

 private:
  Patch patch_;
  VoiceContext context_{};
  EvaluationId nextId_ = 1;
};

// Copies the first n samples of a Block.
inline std::vector<float> take(const float* block, int n = 150) {
  return std::vector<float>(block, block + n);
}

}  // namespace fg::test

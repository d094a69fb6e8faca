/*
 * Holds one voice's frequency, taken from the context, over the whole Block; the voice parameter
 * picks either a fixed voice or the one being rendered.
 */
#include "engine/devices/voice_frequency.h"

#include "engine/graph/evaluate.h"

namespace fg::voiceFrequency {
namespace {

void process(Device& d) noexcept {
  const VoiceContext& c = *d.context;
  const int voice = int(d.param(kVoice));
  // The parameter counts voices from 1, and 0 means the current one: 3 reads entry 2, while 0 with
  // voiceIndex 5 reads entry 5.
  const int k = voice > 0 ? voice - 1 : c.voiceIndex;
  // Voices the Block did not fill read 0.
  const float f = (k >= 0 && k < c.voiceCount && k < kMaxVoices) ? c.voiceFrequencies[k] : 0.0f;
  float* out = d.target;
  for (int i = 0; i < kBlockFrames; ++i) out[i] = f;
}

constexpr ParamDescriptor kParams[] = {
    {"unused", 0, 1, scale::k1, kFixed},
    {"voice", 0, 8, scale::k1, kFixed},
};

static_assert(paramsNamed(kParams, {{kUnused, "unused"}, {kVoice, "voice"}}),
              "the Param enum and the parameters disagree");

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 522,
    .name = "voiceFrequency",
    .summary = "The note frequency of the voice being rendered, or of a chosen voice.",
    .params = kParams,
    .process = process};

}  // namespace fg::voiceFrequency

#pragma once
// The record a Patch is evaluated with, once per rendered voice.

#include <cstdint>

#include "engine/model/song_image.h"

namespace fg {

using EvaluationId = uint32_t;

struct VoiceContext {
  EvaluationId evaluationId = 0;  // the memo key
  float voiceFrequencies[kMaxVoices] =
      {};                               // note frequency of each voice (first voiceCount filled)
  int32_t tempo = 0;                    // beats per minute; 1 in a sampler pre-render
  int32_t voiceCount = 0;               // voices the channel renders this Block
  int32_t voiceIndex = 0;               // the voice being rendered, 0..15
  const float* gate = nullptr;          // one of the four ConstantSignals
  const float* channelInput = nullptr;  // 300 floats, stereo
  const float* sendBuses = nullptr;     // 8 x 150 floats, bus b at offset 150 * b
};

}  // namespace fg

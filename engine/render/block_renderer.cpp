#include "engine/render/block_renderer.h"

#include <algorithm>

#include "engine/devices/output_pair.h"
#include "engine/graph/evaluate.h"
#include "engine/render/worker_pool.h"

namespace fg {
namespace {

constexpr double kVelocityScale = 0.007874015748031496;  // 1/127 in double precision
constexpr float kSendVolumeStep = 0.003921569f;          // 1/255 in single precision

// float(double(a) + double(b)), the mix's sum, as one float addition: the same bits in every
// rounding mode. Rounding the exact sum to double and then to float is the same as rounding it
// to float once, because double carries more than twice float's 24 bits plus two (53 >= 50),
// which makes the double rounding innocuous for a sum; the flushing modes treat both ways alike.
// Float additions take a quarter of the instructions and vectorise.
inline float sumOfFloats(float a, float b) {
  return a + b;
}

// Adds the buses a channel's sends wrote this Block into the bank written this Block. Done on
// the render thread in channel order, so the sums never depend on threads or timing. A bus the
// channel did not write holds zeros, and adding +0.0 changes no sum: a bank starts at +0.0 and
// a float sum that starts at +0.0 never becomes -0.0 (exact cancellation rounds to +0.0), so
// unwritten buses are left out.
void addPartialBank(Song& song, const Channel& c) {
  const int parity = song.clock.busParity;
  for (int b = 0; b < kSendBusCount; ++b) {
    if ((c.sendWritten & (1u << b)) == 0) continue;
    float* bus = song.sendBuses[parity][b];
    const float* partial = c.sendPartial[b];
    for (int i = 0; i < kBlockFrames; ++i) bus[i] = sumOfFloats(bus[i], partial[i]);
  }
  song.sendBusWritten[parity] |= c.sendWritten;
}

}  // namespace

void renderChannel(Song& song, int ch) {
  Channel& c = song.channels[ch];
  Patch& patch = c.patch;
  const bool isMaster = ch == song.masterChannel;
  std::fill(std::begin(c.output), std::end(c.output), 0.0f);
  // The partial bank is not cleared: the first send into a bus in a Block starts it from +0.0.
  c.sendWritten = 0;
  if (isMaster) song.masterOutput = nullptr;
  // A device of the song stopped the engine in this pass: the Block is not the song's, so the
  // channels not yet rendered are left silent.
  if (patch.stopMark && patch.stopMark->reached()) return;

  const int n = c.phrase == -1 ? c.noteColumnCount : song.phrases[c.phrase].columnCount;
  patch.activeVoices = n;
  Device* out = patch.outputDevice();
  alignas(16) float voice[kStereoBlock];

  for (int v = 0; v < n; ++v) {
    const float* o = ZeroSignal;
    if (!c.muted && out) {
      patch.evaluationCounter += 1;
      // The product is passed to modulate as a float.
      const float velocity = float(double(patch.velocity[v]) * kVelocityScale);
      modulatePatch(patch, kVelocityController, velocity);
      VoiceContext context{};
      buildVoiceContext(patch, context, v);
      o = evaluateDevice(*out, context);
    }
    if (isMaster) song.masterOutput = o;
    // The sends below may evaluate devices again; the channel sum uses this copy.
    std::copy(o, o + kStereoBlock, voice);

    if (out) {
      for (int k = 0; k < outputPair::kSends; ++k) {
        Device* source = out->inputs[outputPair::kSendIn0 + k];
        if (!source) continue;
        VoiceContext context{};
        buildVoiceContext(patch, context, v);
        const float* s = evaluateDevice(*source, context);
        const int bus = int(out->param(outputPair::kSendBus0 + k));
        // Bus numbers above 7 fit in the stored byte but name no bus: such a send is dropped.
        if (bus < 0 || bus >= kSendBusCount) continue;
        const double gain = out->param(outputPair::kSendPostVolume0 + k) > 0.0f
                                ? double(c.volume) * double(kSendVolumeStep)
                                : 1.0;
        float* dst = c.sendPartial[bus];
        const unsigned bit = 1u << bus;
        if ((c.sendWritten & bit) == 0) {
          // The sum a cleared bus would start: +0.0 plus the first send (not the send alone,
          // which could be -0.0).
          c.sendWritten = uint8_t(c.sendWritten | bit);
          for (int i = 0; i < kBlockFrames; ++i) dst[i] = float(0.0 + double(s[i]) * gain);
        } else {
          for (int i = 0; i < kBlockFrames; ++i)
            dst[i] = float(double(dst[i]) + double(s[i]) * gain);
        }
      }
    }

    const double volume = c.volume;
    for (int i = 0; i < kStereoBlock; ++i)
      c.output[i] = float(double(c.output[i]) + double(voice[i]) * volume);
  }

  std::fill(std::begin(patch.noteStarted), std::end(patch.noteStarted), uint8_t(0));
  std::fill(std::begin(patch.gateDropped), std::end(patch.gateDropped), uint8_t(0));
}

void renderChannels(Song& song, WorkerPool& workers, const ChannelSteps& steps) {
  // The pass renders every channel, the MasterChannel among them (it reads the previous Block's
  // mix and sends, which are complete before the pass). The mix follows each channel as soon as
  // it and every channel before it are rendered.
  workers.beginPass(steps);
  for (int ch = 0; ch < song.channelCount; ++ch) {
    if (ch == song.masterChannel) continue;
    workers.waitUntilRendered(ch);
    const Channel& c = song.channels[ch];
    addPartialBank(song, c);
    if ((song.mixMuted & (1u << ch)) != 0) continue;
    for (int i = 0; i < kStereoBlock; ++i)
      song.blockOutput[i] = sumOfFloats(song.blockOutput[i], c.output[i]);
  }
  if (song.masterChannel >= 0 && song.masterChannel < song.channelCount) {
    workers.waitUntilRendered(song.masterChannel);
    addPartialBank(song, song.channels[song.masterChannel]);
  } else {
    song.masterOutput = nullptr;
  }
}
}  // namespace fg

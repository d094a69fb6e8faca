#include "engine/devices/sampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/dsp/interpolation.h"
#include "engine/graph/evaluate.h"

namespace fg {
namespace sampler {
namespace {

constexpr int kMaxRecording = 176400;                    // 4 s at 44100 Hz
constexpr int32_t kLastIndex = kSampleBufferLength - 1;  // 176409
// One-shot voices start here, past every region inside the recording, so they stay silent
// until a gate restarts them.
constexpr double kParkedPosition = 176409.0;
constexpr double k1Over12 = 0.0833333358168602;  // 1/12 in single precision
constexpr double kSampleRate = 44100.0;
// Each search window covers just under half the region, so the two never overlap.
constexpr double kSearchShare = 0.499;
// Only samples quieter than this can become a region end.
constexpr float kQuietLimit = 1000.0f;

struct SamplerState {
  // Per device: made by the pre-render, kept by keep-state resets.
  float* sampleBuffer;  // kSampleBufferLength floats
  int32_t loopStart;
  int32_t loopEnd;
  // Per voice: position in samples relative to loopStart.
  double playPos[kMaxVoices];
};

// The recorded note's frequency, 440 * 2^((12 * octave + note - 57) / 12). Not stored: the
// pre-render and the playback each compute it in their own thread's rounding mode.
float baseFrequency(const Device& device) {
  const double semitones =
      12.0 * double(device.param(kOctave)) + double(device.param(kNote)) - 57.0;
  return float(440.0 * std::pow(2.0, semitones * k1Over12));
}

// Where a (single-precision) position w lands in a region of length rf.
inline double placeOneShot(float w, float rf) {
  return std::min(std::max(double(w), 0.0), double(rf));
}
// fmod(a, rf) for a >= 0. Positions rarely lie beyond twice the region, and there a - rf is
// exact (both lie within a factor of 2) and equal to fmod; the library call is slow.
inline double wrapPositive(double a, double rf) {
  if (a < rf) return a;
  if (a < 2.0 * rf) return a - rf;
  return std::fmod(a, rf);
}
inline double placeLoop(float w, float rf) {
  const double r = wrapPositive(std::fabs(double(w)), double(rf));
  return w >= 0.0f ? r : double(rf) - r;
}

// Positions from place() lie in 0..rf, so the index lies in loopStart..loopEnd, inside the
// buffer. Only a non-finite position (from an infinite offset input, say) gives a NaN here; it
// reads the region start instead of an arbitrary address.
inline int32_t tapIndex(int32_t loopStart, double x) {
  const double p = std::floor(double(loopStart) + x);
  return (p >= 0.0 && p <= double(kLastIndex)) ? int32_t(p) : loopStart;
}

template <bool kLoop>
void playBlock(Device& device, SamplerState& st, const float* f, const float* g, const float* o) {
  const int v = device.context->voiceIndex;
  const int32_t loopStart = st.loopStart;
  const int32_t regionLength = st.loopEnd - loopStart;
  const float rf = float(regionLength);
  const bool restart = device.param(kRestartOnGate) != 0.0f;
  const double base = baseFrequency(device);
  const float* buffer = st.sampleBuffer;
  GateEdgeDetector& gate = device.gateDetectors[v];
  float* out = device.target;

  double pos = st.playPos[v];
  for (int i = 0; i < kBlockFrames; ++i) {
    // The detector sees every sample, also when restarts are off.
    if (detectEdge(gate, g[i]) == kRisingEdge && restart) pos = 0.0;
    if constexpr (!kLoop) {
      pos = float(std::max(0.0, pos));
      if (pos >= double(regionLength)) {
        out[i] = 0.0f;
        continue;
      }
    }
    double tap[4];
    double u = pos + double(o[i]);
    for (double& tj : tap) {
      const double x = kLoop ? placeLoop(float(u), rf) : placeOneShot(float(u), rf);
      tj = buffer[tapIndex(loopStart, x)];
      u = x + 1.0;
    }
    // The offset input moves the taps but not the fraction.
    const double t = pos - std::floor(pos);
    out[i] = float(catmullRom(tap[0], tap[1], tap[2], tap[3], t));
    pos = pos + double(f[i]) / base;
    if constexpr (kLoop) pos = placeLoop(float(pos), rf);
  }
  st.playPos[v] = pos;
}

// Moves the region ends to the quietest samples near them. Runs under round toward zero, so
// every conversion truncates.
void searchRegion(const Device& device, SamplerState& st, int length) {
  const float* buffer = st.sampleBuffer;
  const int32_t last = length - 1;
  int32_t a = int32_t(double(device.param(kRegionStart)) * double(last));
  int32_t b = int32_t(double(device.param(kRegionEnd)) * double(last));
  // Ends above 1.0, or any end with nothing recorded (last = -1), can fall outside the buffer;
  // they are clamped to it. Inside the buffer nothing changes.
  a = std::clamp(a, 0, kLastIndex);
  b = std::clamp(b, 0, kLastIndex);
  int32_t start = std::min(a, b);
  int32_t end = std::max(a, b);
  if (start == end) {
    if (end < kLastIndex)
      end = start + 1;
    else
      start = end - 1;
  }
  const int32_t count =
      int32_t(double(end - start) * double(device.param(kSearchWidth)) * kSearchShare);
  int32_t loopStart = start;
  int32_t loopEnd = end;
  if (count > 0) {
    float quietest = kQuietLimit;
    for (int32_t k = start; k < start + count; ++k) {
      const float m = std::fabs(buffer[k]);
      if (m < quietest) {
        quietest = m;
        loopStart = k;
      }
    }
    quietest = kQuietLimit;
    for (int32_t k = end; k > end - count; --k) {
      const float m = std::fabs(buffer[k]);
      if (m < quietest) {
        quietest = m;
        loopEnd = k;
      }
    }
  }
  st.loopStart = loopStart;
  st.loopEnd = loopEnd;
}

// Records the graph behind input 0 as one held note and picks the playback region. Runs on the
// loading thread (round toward zero) once the Patch's links are set; the loader then resets
// every device of the Patch with full = false.
void prerender(Device& device, Patch& patch) {
  SamplerState& st = deviceState<SamplerState>(device);
  if (!st.sampleBuffer)
    st.sampleBuffer = device.buffers.allocate<float>(kSampleBufferLength, BufferUse::loadOnly);
  else
    std::fill(st.sampleBuffer, st.sampleBuffer + kSampleBufferLength, 0.0f);
  float* buffer = st.sampleBuffer;

  VoiceContext context{};
  context.voiceFrequencies[0] = baseFrequency(device);
  context.tempo = 1;
  context.voiceCount = 1;
  context.voiceIndex = 0;
  context.gate = RetriggerGate;
  // The recording is made before any channel plays: a source that reads the channel input or
  // the send buses hears silence.
  context.channelInput = ZeroSignal;
  context.sendBuses = ZeroSignal;

  // The stored value is one byte, so the length is at most 4 s; the bound guards the buffer.
  const int length =
      std::min(int(double(device.param(kSampleLength)) * kSampleRate), kMaxRecording);
  if (Device* source = device.inputs[kSourceIn]) {
    const float* block = nullptr;
    for (int i = 0; i < length; ++i) {
      const int j = i % kBlockFrames;
      if (j == 0) {
        context.evaluationId = patch.prerenderEvaluation++;
        block = evaluateDevice(*source, context);
        // The first Block falls at sample 0 and rises at sample 1; the note is then held.
        context.gate = OneSignal;
      }
      buffer[i] = block[j];
    }
  }
  searchRegion(device, st, length);
}

// Sets every voice's position: past the region in one-shot mode, at its start in loop mode.
void reset(Device& device) {
  SamplerState& st = deviceState<SamplerState>(device);
  const double start = device.param(kLoop) == 0.0f ? kParkedPosition : 0.0;
  for (double& p : st.playPos) p = start;
}

void process(Device& device) noexcept {
  SamplerState& st = deviceState<SamplerState>(device);
  const float* f = pullInput(device, kFrequencyIn);
  const float* g = pullInput(device, kGateIn);
  const float* o = pullInput(device, kOffsetIn);
  // Nothing recorded yet (a sampler reached from a pre-render that runs before its own): silent.
  if (!st.sampleBuffer || st.loopEnd <= st.loopStart) {
    std::fill(device.target, device.target + kBlockFrames, 0.0f);
    return;
  }
  if (device.param(kLoop) != 0.0f)
    playBlock<true>(device, st, f, g, o);
  else
    playBlock<false>(device, st, f, g, o);
}

constexpr const char* kNoteNames[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                      "F#", "G",  "G#", "A",  "A#", "B"};
constexpr ParamMeaning kNoteMeaning{.modes = kNoteNames};
double recordingSeconds(const int64_t*, int64_t level) {
  return scaledLevel(level, scale::k4Over255);
}
constexpr ParamMeaning kSampleLengthMeaning{
    .quantity = Quantity::time, .measure = recordingSeconds, .tolerance = kTimeTolerance};

constexpr ParamDescriptor kParams[] = {
    {"note", 0, 11, scale::k1, kFixed, &kNoteMeaning},
    {"octave", 0, 9, scale::k1, kFixed},
    {"sampleLength", 0, 255, scale::k4Over255, kFixed, &kSampleLengthMeaning},
    {"searchWidth", 0, 255, scale::k1Over255, kFixed},
    {"regionStart", 0, 256, scale::k1Over255, kFixed},
    {"regionEnd", 0, 256, scale::k1Over255, kFixed},
    {"loop", 0, 1, scale::k1, kFixed},
    {"restartOnGate", 0, 1, scale::k1, kFixed},
};

// Input 0 is not pulled while playing: the pre-render records it once, at load time.
constexpr DeviceInput kInputs[] = {
    {"source", Unlinked::zero, "nothing is recorded"},
    {"frequency", Unlinked::zero},
    {"gate", Unlinked::gate},
    {"offset", Unlinked::zero},
};

constexpr uint16_t kStatePointers[] = {offsetof(SamplerState, sampleBuffer)};

static_assert(paramsNamed(kParams, {{kNote, "note"},
                                    {kOctave, "octave"},
                                    {kSampleLength, "sampleLength"},
                                    {kSearchWidth, "searchWidth"},
                                    {kRegionStart, "regionStart"},
                                    {kRegionEnd, "regionEnd"},
                                    {kLoop, "loop"},
                                    {kRestartOnGate, "restartOnGate"}}),
              "the Param enum and the parameters disagree");
static_assert(inputsNamed(kInputs, {{kSourceIn, "source"},
                                    {kFrequencyIn, "frequency"},
                                    {kGateIn, "gate"},
                                    {kOffsetIn, "offset"}}),
              "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 521,
    .name = "sampler",
    .summary = "Records part of its own Patch at load time and plays it back at any pitch.",
    .params = kParams,
    .inputs = kInputs,
    .process = process,
    .reset = reset,
    .prerender = prerender,
    .keepsState = true,
    .statePointers = kStatePointers,
    .setUpFromParams = true};

}  // namespace sampler

SamplerRegion samplerRegion(const Device& device) {
  const sampler::SamplerState& st = deviceState<sampler::SamplerState>(device);
  return {st.loopStart, st.loopEnd};
}

const float* samplerRecording(const Device& device) {
  return deviceState<sampler::SamplerState>(device).sampleBuffer;
}

double samplerPosition(const Device& device, int voice) {
  return deviceState<sampler::SamplerState>(device).playPos[voice];
}

}  // namespace fg

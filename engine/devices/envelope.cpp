#include "engine/devices/envelope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/devices/rounding_mode.h"
#include "engine/graph/evaluate.h"

namespace fg {
namespace {

constexpr double kSampleTime = double(2.2675737e-05f);  // 1/44100 in single precision
constexpr int32_t kIdleCounter = 26460000;              // 600 seconds at 44100 Hz
constexpr double kNeverReleased = 10000000.0;           // a release start t never reaches
constexpr double kShortestAttack = 1e-8;                // below this there is no attack ramp

// One voice's envelope, laid over Device.state as 16 records in voice order.
struct EnvelopeVoiceState {
  int32_t counter;      // samples since the last rising edge
  int32_t releaseMark;  // counter + startOffset when the gate fell; -1 while the gate is held
  int32_t startOffset;  // samples added to the counter when the time is computed
  float lastLevel;      // the last output value
  uint8_t finished;     // 1 once the release has ended: the output is then 0
};

// The three exponents pow(10, curve parameter), kept while the parameters and the thread's
// arithmetic mode stay as they were: most Blocks would compute the same three powers again.
struct CurveExponents {
  float parameter[3];
  float exponent[3];
  uint32_t mode;  // arithmeticMode() they were computed in; 0 (after a reset): none yet
};

struct EnvelopeState {
  EnvelopeVoiceState voices[kMaxVoices];
  CurveExponents curves;
};

// The segment curves' power. In round to nearest pow(x, 1.0) is x for every normal x: the
// library's result before its final rounding lies within a few hundredths of an ulp of x, and
// rounding to nearest takes it to x. In round toward zero (a sampler pre-render) a result just
// below x truncates to the next double down, so there the power is always computed. The range
// keeps every intermediate of pow far from the subnormals.
inline double curvePower(double x, double y, bool nearest) {
  if (nearest && y == 1.0 && x >= 0x1p-500 && x <= 0x1p500) return x;
  return std::pow(x, y);
}

double curveAt(float t, float tr, float A, float D, float S, float R, float ca, float cd, float cr,
               uint8_t& finished, bool releaseAtOnce, bool nearest) {
  const double time = t, release = tr, attack = A, decay = D, sustain = S, releaseTime = R;
  const double attackAndDecay = attack + decay;

  double start;  // L: where the release segment begins
  double fade = 1.0;
  bool early = false;
  if (release < 0.0) {
    start = kNeverReleased;
  } else if (release > attackAndDecay) {
    start = release;
  } else if (releaseAtOnce) {
    start = release;
    if (time > release) {
      early = true;
      fade = float(1.0 - curvePower((time - release) / releaseTime, double(cr), nearest));
    }
  } else {
    start = attackAndDecay;  // the release waits for attack and decay to end
  }

  // Before any use of the fade, so that R = 0 (a division by zero) never reaches the output.
  if (time > start + releaseTime) {
    finished = 1;
    return 0.0;
  }
  if (time > start && !early)
    return sustain - sustain * curvePower((time - start) / releaseTime, double(cr), nearest);
  if (time > attackAndDecay && !early) return sustain;
  if (time > attack && start > attack) {
    if (early)
      return (1.0 + (sustain - 1.0) * curvePower((start - attack) / decay, double(cd), nearest)) *
             fade;
    return 1.0 + (sustain - 1.0) * curvePower((time - attack) / decay, double(cd), nearest);
  }
  if (attack > kShortestAttack && time > 0.0) {
    if (early) return curvePower(start / attack, double(ca), nearest) * fade;
    return curvePower(time / attack, double(ca), nearest);
  }
  return 0.0;
}

}  // namespace

double envelopeCurve(float t, float tr, float A, float D, float S, float R, float ca, float cd,
                     float cr, uint8_t& finished, bool releaseAtOnce) {
  return curveAt(t, tr, A, D, S, R, ca, cd, cr, finished, releaseAtOnce,
                 roundsToNearest(arithmeticMode()));
}

namespace envelope {
namespace {

void reset(Device& device) {
  for (EnvelopeVoiceState& v : deviceState<EnvelopeState>(device).voices) {
    v = EnvelopeVoiceState{};
    v.counter = kIdleCounter;
    v.finished = 1;  // a fresh device is silent until its gate rises
  }
}

// pow(10, curve parameter) for the three curves, from the record while nothing changed.
void updateExponents(Device& device, CurveExponents& c, uint32_t mode) {
  for (int k = 0; k < 3; ++k) {
    const float p = device.param(kAttackCurve + k);
    if (c.mode == mode && std::memcmp(&p, &c.parameter[k], sizeof p) == 0) continue;
    c.parameter[k] = p;
    c.exponent[k] = float(std::pow(10.0, double(p)));
  }
  c.mode = mode;
}

void process(Device& device) noexcept {
  const uint32_t mode = arithmeticMode();
  const bool nearest = roundsToNearest(mode);
  EnvelopeState& state = deviceState<EnvelopeState>(device);
  updateExponents(device, state.curves, mode);
  const float timeScale = device.param(kTimeScale);
  const float A = float(double(device.param(kAttack)) * double(timeScale));
  const float D = float(double(device.param(kDecay)) * double(timeScale));
  const float S = device.param(kSustain);
  const float R = float(double(device.param(kRelease)) * double(timeScale));
  const float ca = state.curves.exponent[0];
  const float cd = state.curves.exponent[1];
  const float cr = state.curves.exponent[2];
  const bool resume = device.param(kResumeFromLevel) != 0.0f;
  const bool atOnce = device.param(kReleaseAtOnce) != 0.0f;

  const VoiceContext& context = *device.context;
  const float* gate = pullInput(device, kGateIn);
  const int v = context.voiceIndex;
  EnvelopeVoiceState& voice = state.voices[v];
  EnvelopeVoiceState st = voice;
  GateEdgeDetector edges = device.gateDetectors[v];
  float* out = device.target;

  // A Block without gate edges is mostly one value throughout: 0 for an idle voice, S for a held
  // one past its attack and decay (t only grows, so the Block's first sample decides, and a
  // held voice's release start lies beyond any t).
  GateEdgeDetector probe = edges;
  bool edgeInBlock = false;
  for (int i = 0; i < kBlockFrames && !edgeInBlock; ++i)
    edgeInBlock = detectEdge(probe, gate[i]) != kNoEdge;
  if (!edgeInBlock) {
    float level = -1.0f;
    if (st.finished) {
      level = 0.0f;
    } else if (st.releaseMark < 0) {
      const float t = float((double(st.counter) + double(st.startOffset)) * kSampleTime);
      if (double(t) > double(A) + double(D)) level = S;
    }
    if (level >= 0.0f) {
      std::fill(out, out + kBlockFrames, level);
      st.lastLevel = level;
      if (st.counter >= 0) st.counter += kBlockFrames;
      voice = st;
      device.gateDetectors[v] = probe;
      return;
    }
  }

  for (int i = 0; i < kBlockFrames; ++i) {
    const int edge = detectEdge(edges, gate[i]);
    if (edge == kRisingEdge) {
      st.counter = 0;
      // The sample position on the attack curve at which the curve equals the level reached;
      // rounded in the thread's mode.
      st.startOffset = resume
                           ? int32_t(std::lrint(std::pow(double(st.lastLevel), 1.0 / double(ca)) *
                                                double(A) * 44100.0))
                           : 0;
      st.releaseMark = -1;
      st.finished = 0;
    } else if (edge == kFallingEdge) {
      st.releaseMark = st.startOffset + st.counter;
    }
    float level = 0.0f;
    if (!st.finished) {
      const float t = float((double(st.counter) + double(st.startOffset)) * kSampleTime);
      const float tr = float(double(st.releaseMark) * kSampleTime);
      level = float(curveAt(t, tr, A, D, S, R, ca, cd, cr, st.finished, atOnce, nearest));
    }
    st.lastLevel = level;
    out[i] = level;
    if (st.counter >= 0) ++st.counter;
  }

  voice = st;
  device.gateDetectors[v] = edges;
}

// A segment's length in seconds, formed as process() forms A, D and R: the time times the
// timeScale, so its unit follows the timeScale.
double segmentSeconds(const int64_t* levels, int64_t level) {
  const float time = scaledLevel(level, scale::k1Over100);
  const float timeScale = scaledLevel(levels[kTimeScale], scale::k1Over32);
  return float(double(time) * double(timeScale));
}
// The timeScale is the length of a segment whose time is 1.0.
double timeScaleSeconds(const int64_t*, int64_t level) {
  return scaledLevel(level, scale::k1Over32);
}
double sustainFactor(const int64_t*, int64_t level) {
  return scaledLevel(level, scale::k1Over100);
}

constexpr ParamMeaning kSegment{.quantity = Quantity::time,
                                .measure = segmentSeconds,
                                .tolerance = kTimeTolerance,
                                .dependsOn = kTimeScale};
constexpr ParamMeaning kScale{
    .quantity = Quantity::time, .measure = timeScaleSeconds, .tolerance = kTimeTolerance};
// A level of the envelope's peak, written as the fraction itself (0.8) or in dB.
constexpr ParamMeaning kSustainLevel{.quantity = Quantity::gain,
                                     .measure = sustainFactor,
                                     .tolerance = kDecibelTolerance,
                                     .printsValue = true};

constexpr ParamDescriptor kParams[] = {
    {"unused", 0, 100, scale::k1Over100, kModulatable},
    {"attack", 0, 100, scale::k1Over100, kModulatable, &kSegment},
    {"decay", 0, 100, scale::k1Over100, kModulatable, &kSegment},
    {"sustain", 0, 100, scale::k1Over100, kModulatable, &kSustainLevel},
    {"release", 0, 100, scale::k1Over100, kModulatable, &kSegment},
    {"timeScale", 0, 127, scale::k1Over32, kModulatable, &kScale},
    {"attackCurve", -16, 16, scale::k1Over10, kModulatable},
    {"decayCurve", -16, 16, scale::k1Over10, kModulatable},
    {"releaseCurve", -16, 16, scale::k1Over10, kModulatable},
    {"resumeFromLevel", 0, 1, scale::k1, kFixed},
    {"releaseAtOnce", 0, 1, scale::k1, kFixed},
};

constexpr DeviceInput kInputs[] = {
    {"gate", Unlinked::gate},
};

static_assert(paramsNamed(kParams, {{kUnused, "unused"},
                                    {kAttack, "attack"},
                                    {kDecay, "decay"},
                                    {kSustain, "sustain"},
                                    {kRelease, "release"},
                                    {kTimeScale, "timeScale"},
                                    {kAttackCurve, "attackCurve"},
                                    {kDecayCurve, "decayCurve"},
                                    {kReleaseCurve, "releaseCurve"},
                                    {kResumeFromLevel, "resumeFromLevel"},
                                    {kReleaseAtOnce, "releaseAtOnce"}}),
              "the Param enum and the parameters disagree");
static_assert(inputsNamed(kInputs, {{kGateIn, "gate"}}), "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 514,
    .name = "envelope",
    .summary = "Attack, decay, sustain and release, with a curve for each segment.",
    .params = kParams,
    .inputs = kInputs,
    .process = process,
    .reset = reset};

}  // namespace envelope
}  // namespace fg

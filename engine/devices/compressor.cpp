#include "engine/devices/compressor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/devices/rounding_mode.h"
#include "engine/graph/evaluate.h"

namespace fg::compressor {
namespace {

constexpr float kDbToLog10 = 0.05f;  // 1/20, single precision: the threshold conversion only

// The Block-wide values, kept while the parameters and the thread's arithmetic mode stay.
struct BlockConstants {
  float parameter[4];
  uint32_t mode;  // arithmeticMode(); 0 (after a reset): none yet
  float threshold;
  float attack;
  float release;
};

// The follower's levels and gains of the last Block this device computed. A second compressor
// of the Patch that reads the same key with the same parameters from the same level, in the
// same evaluation and mode, would compute the same sequence: it takes this one instead.
struct DetectorRun {
  uint32_t evaluation;
  int32_t voice;
  uint32_t mode;  // 0: no run recorded
  float parameter[4];
  float startLevel;
  const Device* key;
  float keyBlock[kBlockFrames];
  float level[kBlockFrames];
  double gain[kBlockFrames];
};

struct CompressorState {
  float followLevel[kMaxVoices];
  BlockConstants constants;
  DetectorRun run;
};

// 0.01^(1 / (ms * 44100 * 0.001)), multiplied left to right at run time: folding 44100 * 0.001
// into one constant would round differently.
inline float settleCoefficient(float ms) {
  return float(std::pow(0.01, 1.0 / (double(ms) * 44100.0 * 0.001)));
}

void reset(Device& device) {
  CompressorState& st = deviceState<CompressorState>(device);
  std::fill(std::begin(st.followLevel), std::end(st.followLevel), 0.0f);
}

void readParameters(const Device& device, float (&p)[4]) {
  for (int k = 0; k < 4; ++k) p[k] = device.param(k);
}

const BlockConstants& constantsFor(CompressorState& st, const float (&p)[4], uint32_t mode) {
  BlockConstants& c = st.constants;
  if (c.mode == mode && std::memcmp(c.parameter, p, sizeof p) == 0) return c;
  std::memcpy(c.parameter, p, sizeof p);
  c.mode = mode;
  c.threshold = float(std::pow(10.0, double(p[kThresholdDb]) * double(kDbToLog10)));
  // Per-sample factors that leave 1 % of a step after the attack or release time.
  c.attack = settleCoefficient(p[kAttackMs]);
  c.release = settleCoefficient(p[kReleaseMs]);
  return c;
}

// The run of another compressor of the Patch that this one would repeat, or null.
const DetectorRun* twinRun(const Device& device, const float (&p)[4], uint32_t mode,
                           float startLevel, const float* key) {
  const Device* keyDevice = device.inputs[kKeyIn];
  if (!keyDevice || !device.patch) return nullptr;
  const VoiceContext& context = *device.context;
  for (const auto& other : device.patch->devices) {
    if (other.get() == &device || other->unit != device.unit) continue;
    const DetectorRun& r = deviceState<CompressorState>(*other).run;
    if (r.mode != mode || r.key != keyDevice || r.evaluation != context.evaluationId ||
        r.voice != context.voiceIndex)
      continue;
    if (std::memcmp(&r.startLevel, &startLevel, sizeof startLevel) != 0 ||
        std::memcmp(r.parameter, p, sizeof p) != 0 ||
        std::memcmp(r.keyBlock, key, sizeof r.keyBlock) != 0)
      continue;
    return &r;
  }
  return nullptr;
}

void process(Device& device) noexcept {
  const uint32_t mode = arithmeticMode();
  CompressorState& st = deviceState<CompressorState>(device);
  float p[4];
  readParameters(device, p);
  const BlockConstants& c = constantsFor(st, p, mode);
  const double thresholdDb = p[kThresholdDb];
  const double slope = p[kSlope];
  const float thr = c.threshold;
  const double inverse = 1.0 / double(thr);

  const float* x = pullInput(device, kSignalIn);
  const float* d = pullInput(device, kKeyIn);
  float* out = device.target;
  const int v = device.context->voiceIndex;
  float& follow = st.followLevel[v];

  if (const DetectorRun* twin = twinRun(device, p, mode, follow, d)) {
    for (int i = 0; i < kBlockFrames; ++i) {
      const double l = twin->level[i];
      const double xi = x[i];
      out[i] = float(xi + (twin->gain[i] * xi - xi) * l);
    }
    follow = twin->level[kBlockFrames - 1];
    st.run.mode = 0;  // this device recorded nothing this Block
    return;
  }

  DetectorRun& run = st.run;
  run.evaluation = device.context->evaluationId;
  run.voice = v;
  run.mode = mode;
  std::memcpy(run.parameter, p, sizeof p);
  run.startLevel = follow;
  run.key = device.inputs[kKeyIn];
  std::memcpy(run.keyBlock, d, sizeof run.keyBlock);

  float level = follow;
  // The gain is a function of the level alone: a level that repeats (a held or silent detector
  // settles on one) reuses the last gain instead of another pow and log10.
  float lastLevel = 0.0f;
  double lastGain = 0.0;
  bool haveLast = false;
  for (int i = 0; i < kBlockFrames; ++i) {
    const float e = std::min(float(std::fabs(double(d[i]) * inverse)), 1.0f);
    const double coefficient = e > level ? c.attack : c.release;
    level = float(double(e) + (double(level) - double(e)) * coefficient);
    const double l = level;
    double g;
    if (haveLast && std::memcmp(&level, &lastLevel, sizeof level) == 0) {
      g = lastGain;
    } else {
      g = thr < level
              ? std::pow(10.0, (thresholdDb + (20.0 * std::log10(l) - thresholdDb) * slope) * 0.05)
              : l;
      lastLevel = level;
      lastGain = g;
      haveLast = true;
    }
    run.level[i] = level;
    run.gain[i] = g;
    const double xi = x[i];
    out[i] = float(xi + (g * xi - xi) * l);
  }
  follow = level;
}

double thresholdDecibels(const int64_t*, int64_t level) {
  return scaledLevel(level, scale::k1);
}
double attackSeconds(const int64_t*, int64_t level) {
  return double(scaledLevel(level, scale::k5Over64)) * 0.001;
}
double releaseSeconds(const int64_t*, int64_t level) {
  return double(scaledLevel(level, scale::k1)) * 0.001;
}
constexpr ParamMeaning kThreshold{
    .quantity = Quantity::decibels, .measure = thresholdDecibels, .tolerance = kDecibelTolerance};
constexpr ParamMeaning kAttack{
    .quantity = Quantity::time, .measure = attackSeconds, .tolerance = kTimeTolerance};
constexpr ParamMeaning kRelease{
    .quantity = Quantity::time, .measure = releaseSeconds, .tolerance = kTimeTolerance};

constexpr ParamDescriptor kParams[] = {
    {"thresholdDb", -60, 0, scale::k1, kFixed, &kThreshold},
    {"slope", 0, 16, scale::k1Over16, kModulatable},
    {"attackMs", 1, 128, scale::k5Over64, kModulatable, &kAttack},
    {"releaseMs", 1, 256, scale::k1, kModulatable, &kRelease},
};

constexpr DeviceInput kInputs[] = {
    {"signal", Unlinked::one},
    {"detector", Unlinked::zero},
};

constexpr uint16_t kStatePointers[] = {offsetof(CompressorState, run) + offsetof(DetectorRun, key)};

static_assert(paramsNamed(kParams, {{kThresholdDb, "thresholdDb"},
                                    {kSlope, "slope"},
                                    {kAttackMs, "attackMs"},
                                    {kReleaseMs, "releaseMs"}}),
              "the Param enum and the parameters disagree");
static_assert(inputsNamed(kInputs, {{kSignalIn, "signal"}, {kKeyIn, "detector"}}),
              "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 537,
    .name = "compressor",
    .summary = "Turns a signal down while its key (detector) input is above a threshold.",
    .params = kParams,
    .inputs = kInputs,
    .process = process,
    .reset = reset,
    .statePointers = kStatePointers};

}  // namespace fg::compressor

#include "engine/devices/chorus.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/dsp/interpolation.h"
#include "engine/graph/evaluate.h"

namespace fg {

thread_local BytePermutationGenerator bytePermutationGenerator;

void BytePermutationGenerator::seed(int32_t s) {
  index = 0;
  for (int k = 0; k < 256; ++k) table[k] = uint8_t(k);
  // The product wraps as a 32-bit signed value: seeds of 2^23 and more give no draws or a
  // wrapped count.
  const int32_t draws = int32_t(uint32_t(s) * 256u);
  for (int32_t n = 0; n < draws; ++n) draw();
}

uint8_t BytePermutationGenerator::draw() {
  const uint8_t i = index;
  const uint8_t b = table[i];
  const uint8_t j = uint8_t(5 * i + b);
  const uint8_t r = table[j];
  table[j] = b;
  table[i] = r;
  index = uint8_t(i + 1);
  return r;
}

namespace chorus {
namespace {

// Every voice index a Block can render gets its own line, not only the channel's note columns:
// a Phrase may render more voices than the channel has columns.
constexpr int kLineVoices = kMaxVoices;
constexpr int kChorusLength = 22050;
constexpr int kMaxChorusLines = 8;
constexpr double kChorusOffset = 2205000.0;         // 100 * 22050: keeps the tap position positive
constexpr double k1Over127 = 0.007874015718698502;  // 1/127 in single precision
constexpr double k1Over255 = 0.003921568859368563;  // 1/255 in single precision
constexpr double k1Over44100 = 2.2675736545352265e-05;  // 1/44100 in single precision
constexpr double kTwoPi = 6.283185307179586;

}  // namespace

struct ChorusLine {
  int32_t delay;    // samples
  float depth;      // samples of swing around delay
  float rate;       // radians per second
  float phaseStep;  // radians per sample
  float phase[kMaxVoices];
};

struct ChorusState {
  ChorusLine lines[kMaxChorusLines];
  float* buffers;  // kLineVoices lines of kChorusLength floats
  int32_t writePos[kMaxVoices];
};

namespace {

// The line count as the routines use it; the stored range is 0..8, the clamp only keeps a
// corrupt value from reaching past the eight line records.
inline int chorusLineCount(const Device& device) {
  return std::clamp(int(device.param(kLineCount)), 0, kMaxChorusLines);
}

void reset(Device& device) {
  ChorusState& st = deviceState<ChorusState>(device);
  // Runs on the loading thread under round-toward-zero: the integer casts below truncate as
  // the line layout requires, and every product rounds toward zero too.
  bytePermutationGenerator.seed(int32_t(device.param(kSeed)));
  const int n = chorusLineCount(device);
  const double baseDelay = device.param(kBaseDelay);
  const double depthRatio = device.param(kDepthRatio);
  const double baseRate = device.param(kBaseRate);
  const double delaySpread = device.param(kDelaySpread);
  const double depthSpread = device.param(kDepthSpread);
  const double rateSpread = device.param(kRateSpread);
  for (int k = 0; k < n; ++k) {
    const int r1 = bytePermutationGenerator.draw();
    const int r2 = bytePermutationGenerator.draw();
    const int r3 = bytePermutationGenerator.draw();
    ChorusLine& line = st.lines[k];
    line.delay = int32_t(baseDelay * (1.0 - delaySpread * double(r1 - 127) * k1Over127));
    const float depthFactor = float(depthRatio * (1.0 - depthSpread * double(r2) * k1Over255));
    line.rate = float(baseRate * (1.0 - rateSpread * double(r3 - 127) * k1Over127));
    line.depth = float(double(line.delay) * double(depthFactor));
    line.phaseStep = float(double(line.rate) * k1Over44100);
    // The phases are left alone: a full reset has zeroed them, a keep-state reset continues.
  }
  const size_t floats = size_t(kLineVoices) * kChorusLength;
  if (st.buffers)
    std::memset(st.buffers, 0, floats * sizeof(float));
  else
    st.buffers = device.buffers.allocate<float>(floats);
  std::fill(std::begin(st.writePos), std::end(st.writePos), 0);
}

void process(Device& device) noexcept {
  const float* x = pullInput(device, kSignalIn);
  ChorusState& st = deviceState<ChorusState>(device);
  const int v = device.context->voiceIndex;
  const int n = chorusLineCount(device);
  float* buf = st.buffers + size_t(v) * kChorusLength;
  float* out = device.target;

  // Per-Block copies of the lines, with this voice's phase wrapped once per Block.
  int32_t delay[kMaxChorusLines];
  double depth[kMaxChorusLines], step[kMaxChorusLines];
  float phase[kMaxChorusLines];
  for (int k = 0; k < n; ++k) {
    const ChorusLine& line = st.lines[k];
    delay[k] = line.delay;
    depth[k] = line.depth;
    step[k] = line.phaseStep;
    phase[k] = float(std::fmod(double(line.phase[v]), kTwoPi));
  }
  const double lines = float(n);

  int32_t w = st.writePos[v];
  for (int i = 0; i < kBlockFrames; ++i) {
    const int32_t w1 = w + 1 == kChorusLength ? 0 : w + 1;
    float sum = 0.0f, in = 0.0f;
    // The line carries the input divided by n and added n times: equal to the input up to
    // rounding, and zero when there are no lines. The quotient is the same for every line.
    const double share = double(x[i]) / lines;
    for (int k = 0; k < n; ++k) {
      const double s = std::sin(double(phase[k]));
      phase[k] = float(double(phase[k]) + step[k]);
      // At this magnitude the float keeps the tap position to a quarter sample.
      const float pos = float(double(w) - (s * depth[k] + double(delay[k])) + kChorusOffset);
      // The offset keeps pos far above 0 for any line the reset can make, where truncation is
      // floor; floor itself covers anything else.
      const double base =
          pos > 0.0f && pos < 2147483520.0f ? double(int32_t(pos)) : std::floor(double(pos));
      const int32_t j = int32_t(base);
      const double f = double(pos) - base;
      const int32_t j0 = j % kChorusLength;
      const int32_t j1 = j0 + 1 == kChorusLength ? 0 : j0 + 1;
      sum = float(double(sum) + linearInterpolate(buf[j0], buf[j1], f));
      in = float(double(in) + share);
    }
    w = w1;
    buf[w1] = in;
    out[i] = sum;
  }
  st.writePos[v] = w;
  for (int k = 0; k < n; ++k) st.lines[k].phase[v] = phase[k];
}

// The base delay counts samples; the base rate is in radians per second (each line steps its
// phase, an angle, by rate / 44100 per sample), so a cycle takes 2 pi / rate seconds.
double baseDelaySeconds(const int64_t*, int64_t level) {
  return double(scaledLevel(level, scale::k1)) / 44100.0;
}
double baseRateHertz(const int64_t*, int64_t level) {
  return scaledLevel(level, scale::k1Over64) / kTwoPi;
}
constexpr ParamMeaning kBaseDelayMeaning{
    .quantity = Quantity::time, .measure = baseDelaySeconds, .tolerance = kTimeTolerance};
constexpr ParamMeaning kBaseRateMeaning{.quantity = Quantity::frequency,
                                        .measure = baseRateHertz,
                                        .tolerance = kFrequencyTolerance,
                                        .noteLength = true};

constexpr ParamDescriptor kParams[] = {
    {"seed", 0, 65535, scale::k1, kFixed},
    {"lineCount", 0, 8, scale::k1, kFixed},
    {"spare", 0, 127, scale::k1Over128, kFixed},
    {"baseDelay", 0, 2048, scale::k1, kFixed, &kBaseDelayMeaning},
    {"depthRatio", 0, 127, scale::k1Over128, kFixed},
    {"baseRate", 1, 255, scale::k1Over64, kFixed, &kBaseRateMeaning},
    {"delaySpread", 0, 127, scale::k1Over128, kFixed},
    {"depthSpread", 0, 127, scale::k1Over128, kFixed},
    {"rateSpread", 0, 127, scale::k1Over128, kFixed},
};

constexpr DeviceInput kInputs[] = {
    {"signal", Unlinked::zero},
};

constexpr uint16_t kStatePointers[] = {offsetof(ChorusState, buffers)};

static_assert(paramsNamed(kParams, {{kSeed, "seed"},
                                    {kLineCount, "lineCount"},
                                    {kSpare, "spare"},
                                    {kBaseDelay, "baseDelay"},
                                    {kDepthRatio, "depthRatio"},
                                    {kBaseRate, "baseRate"},
                                    {kDelaySpread, "delaySpread"},
                                    {kDepthSpread, "depthSpread"},
                                    {kRateSpread, "rateSpread"}}),
              "the Param enum and the parameters disagree");
static_assert(inputsNamed(kInputs, {{kSignalIn, "signal"}}),
              "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 530,
    .name = "chorus",
    .summary = "Up to eight slowly swinging copies of the signal, for width and shimmer.",
    .params = kParams,
    .inputs = kInputs,
    .process = process,
    .reset = reset,
    .keepsState = true,
    .statePointers = kStatePointers,
    .setUpFromParams = true};

}  // namespace chorus

float chorusPhase(const Device& device, int line, int voice) {
  return deviceState<chorus::ChorusState>(device).lines[line].phase[voice];
}

}  // namespace fg

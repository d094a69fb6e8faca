#include "engine/devices/delay.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/dsp/interpolation.h"
#include "engine/graph/evaluate.h"

namespace fg::delay {
namespace {

constexpr int kDelayLength = 32768;
constexpr double kDelayOffset = 8388608.0;  // 256 * 32768: keeps the fmod operand positive
// Every voice index a Block can render gets its own line, not only the channel's note columns:
// a Phrase may render more voices than the channel has columns.
constexpr int kLineVoices = kMaxVoices;

}  // namespace

struct DelayState {
  float* lines;  // kLineVoices lines of kDelayLength floats
  uint32_t writePos[kMaxVoices];
};

namespace {

void reset(Device& device) {
  DelayState& st = deviceState<DelayState>(device);
  const size_t floats = size_t(kLineVoices) * kDelayLength;
  // A keep-state reset keeps the pointer and the write positions: clear the lines in place.
  if (st.lines)
    std::memset(st.lines, 0, floats * sizeof(float));
  else
    st.lines = device.buffers.allocate<float>(floats);
}

void process(Device& device) noexcept {
  const float* x = pullInput(device, kSignalIn);
  const float* m = pullInput(device, kModulationIn);
  const double time = device.param(kDelayTime);
  const double depth = device.param(kModDepth);
  const double g = device.param(kFeedback);
  const bool feedbackOn = device.param(kFeedbackOn) != 0.0f;
  DelayState& st = deviceState<DelayState>(device);
  const int v = device.context->voiceIndex;
  float* buf = st.lines + size_t(v) * kDelayLength;
  float* out = device.target;
  uint32_t w = st.writePos[v];
  for (int n = 0; n < kBlockFrames; ++n) {
    double r =
        wrapDelayPosition(double(w) - (time + double(m[n]) * depth) * 44100.0 + kDelayOffset);
    // A modulation of more than about 190 s makes the operand negative; wrap it back into the
    // line. A tiny negative result can round to exactly 32768 (same place as 0), and a
    // non-finite modulation gives NaN: both read from the start of the line.
    if (r < 0.0) r += kDelayLength;
    if (!(r < kDelayLength)) r = 0.0;
    // floor of a position in 0..32768 by truncation, which agrees with it there.
    const double base = r > 0.0 ? double(int32_t(r)) : std::floor(r);
    const int i0 = int(base);
    const int i1 = (i0 + 1) & (kDelayLength - 1);
    const double y = linearInterpolate(buf[i0], buf[i1], r - base);
    // The write lands one place ahead of the position the read was measured from, so a delay
    // of d samples returns the input of d + 1 samples earlier.
    w = (w + 1) & (kDelayLength - 1);
    if (feedbackOn) {
      buf[w] = float(double(x[n]) + g * y);
      out[n] = float(g * y);
    } else {
      buf[w] = x[n];
      out[n] = float(y);
    }
  }
  st.writePos[v] = w;
}

// What the line delays by: a time of d samples returns the input of d + 1 samples earlier.
double delaySeconds(const int64_t*, int64_t level) {
  return (double(scaledLevel(level, scale::k1Over44100)) * 44100.0 + 1.0) / 44100.0;
}
constexpr ParamMeaning kDelaySeconds{.quantity = Quantity::time,
                                     .measure = delaySeconds,
                                     .tolerance = kTimeTolerance,
                                     .noteLength = true};

constexpr ParamDescriptor kParams[] = {
    {"delayTime", 1, 16384, scale::k1Over44100, kModulatable, &kDelaySeconds},
    {"modDepth", 0, 255, scale::k1Over255, kModulatable},
    {"feedback", 0, 127, scale::k1Over127, kModulatable},
    {"feedbackOn", 0, 1, scale::k1, kFixed},
};

constexpr DeviceInput kInputs[] = {
    {"signal", Unlinked::zero},
    {"timeMod", Unlinked::zero},
};

constexpr uint16_t kStatePointers[] = {offsetof(DelayState, lines)};

static_assert(paramsNamed(kParams, {{kDelayTime, "delayTime"},
                                    {kModDepth, "modDepth"},
                                    {kFeedback, "feedback"},
                                    {kFeedbackOn, "feedbackOn"}}),
              "the Param enum and the parameters disagree");
static_assert(inputsNamed(kInputs, {{kSignalIn, "signal"}, {kModulationIn, "timeMod"}}),
              "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 529,
    .name = "delay",
    .summary = "An echo of up to 0.37 s per voice, with modulation and feedback.",
    .params = kParams,
    .inputs = kInputs,
    .process = process,
    .reset = reset,
    .keepsState = true,
    .statePointers = kStatePointers};

}  // namespace fg::delay

namespace fg {

uint32_t delayWritePosition(const Device& device, int voice) {
  return deviceState<delay::DelayState>(device).writePos[voice];
}

double wrapDelayPosition(double y) {
  // For 0 < y < 2^52: k = floor(y / 32768) comes exactly from a truncation (y / 32768 is exact,
  // a power of two), 32768 k is exact, and y - 32768 k is exact: for k = 0 it is y, and for
  // k >= 1, y / 2 <= 32768 k <= y (Sterbenz). fmod's result is exact too, so both are the one
  // remainder, whatever the rounding mode. Everything else (zeros, negative, huge, NaN) goes to
  // fmod itself.
  if (y > 0.0 && y < 0x1p52) return y - 32768.0 * double(int64_t(y * 0x1p-15));
  return std::fmod(y, 32768.0);
}

}  // namespace fg

#include "engine/devices/delay_chorus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/render/constant_signals.h"
#include "engine/render/evaluate.h"

namespace fg {

BytePermutationGenerator bytePermutationGenerator;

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

namespace {

// Zero-filled storage for every voice's line, made at load time (on the main thread only) and
// kept for the program's life. The registry keeps the blocks reachable, so a leak checker does
// not report them when a test drops its devices.
float* allocateLines(size_t floats) {
  // Never destroyed, so no thread can meet a freed line while the program exits.
  static auto* const blocks = new std::vector<float*>;
  blocks->push_back(new float[floats]());
  return blocks->back();
}

// Every voice index a Block can render gets its own line, not only the channel's note columns:
// a Phrase may render more voices than the channel has columns.
constexpr int kLineVoices = kMaxVoices;

// Delay (529).

constexpr int kDelayLength = 32768;
constexpr double kDelayOffset = 8388608.0;  // 256 * 32768: keeps the fmod operand positive

struct DelayState {
  float* lines;  // kLineVoices lines of kDelayLength floats
  uint32_t writePos[kMaxVoices];
};

// Chorus (530).

constexpr int kChorusLength = 22050;
constexpr int kMaxChorusLines = 8;
constexpr double kChorusOffset = 2205000.0;         // 100 * 22050: keeps the tap position positive
constexpr double k1Over127 = 0.007874015718698502;  // 1/127 in single precision
constexpr double k1Over255 = 0.003921568859368563;  // 1/255 in single precision
constexpr double k1Over44100 = 2.2675736545352265e-05;  // 1/44100 in single precision
constexpr double kTwoPi = 6.283185307179586;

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

// The line count as the routines use it; the stored range is 0..8, the clamp only keeps a
// corrupt value from reaching past the eight line records.
inline int chorusLineCount(const Device& device) {
  return std::clamp(int(device.param(1)), 0, kMaxChorusLines);
}

}  // namespace

void resetDelay(Device& device) {
  DelayState& st = deviceState<DelayState>(device);
  const size_t floats = size_t(kLineVoices) * kDelayLength;
  // A keep-state reset keeps the pointer and the write positions: clear the lines in place.
  if (st.lines)
    std::memset(st.lines, 0, floats * sizeof(float));
  else
    st.lines = allocateLines(floats);
}

void processDelay(Device& device) {
  const float* x = pullInput(device, 0, ZeroSignal);
  const float* m = pullInput(device, 1, ZeroSignal);
  const double time = device.param(0);
  const double depth = device.param(1);
  const double g = device.param(2);
  const bool feedbackOn = device.param(3) != 0.0f;
  DelayState& st = deviceState<DelayState>(device);
  const int v = device.context->voiceIndex;
  float* buf = st.lines + size_t(v) * kDelayLength;
  float* out = device.target;
  uint32_t w = st.writePos[v];
  for (int n = 0; n < kBlockFrames; ++n) {
    double r =
        std::fmod(double(w) - (time + double(m[n]) * depth) * 44100.0 + kDelayOffset, kDelayLength);
    // A modulation of more than about 190 s makes the operand negative; wrap it back into the
    // line. A tiny negative result can round to exactly 32768 (same place as 0), and a
    // non-finite modulation gives NaN: both read from the start of the line.
    if (r < 0.0) r += kDelayLength;
    if (!(r < kDelayLength)) r = 0.0;
    const double base = std::floor(r);
    const int i0 = int(base);
    const int i1 = (i0 + 1) & (kDelayLength - 1);
    const double f = r - base;
    const double b0 = buf[i0];
    const double y = b0 + (double(buf[i1]) - b0) * f;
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

void resetChorus(Device& device) {
  ChorusState& st = deviceState<ChorusState>(device);
  // Runs on the loading thread under round-toward-zero: the integer casts below truncate as
  // the line layout requires, and every product rounds toward zero too.
  bytePermutationGenerator.seed(int32_t(device.param(0)));
  const int n = chorusLineCount(device);
  const double baseDelay = device.param(3);
  const double depthRatio = device.param(4);
  const double baseRate = device.param(5);
  const double delaySpread = device.param(6);
  const double depthSpread = device.param(7);
  const double rateSpread = device.param(8);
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
    st.buffers = allocateLines(floats);
  std::fill(std::begin(st.writePos), std::end(st.writePos), 0);
}

void processChorus(Device& device) {
  const float* x = pullInput(device, 0, ZeroSignal);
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
    for (int k = 0; k < n; ++k) {
      const double s = std::sin(double(phase[k]));
      phase[k] = float(double(phase[k]) + step[k]);
      // At this magnitude the float keeps the tap position to a quarter sample.
      const float pos = float(double(w) - (s * depth[k] + double(delay[k])) + kChorusOffset);
      const double base = std::floor(double(pos));
      const int32_t j = int32_t(base);
      const double f = double(pos) - base;
      const int32_t j0 = j % kChorusLength;
      const int32_t j1 = j0 + 1 == kChorusLength ? 0 : j0 + 1;
      const double b0 = buf[j0];
      sum = float(double(sum) + (b0 + f * (double(buf[j1]) - b0)));
      // The line carries the input divided by n and added n times: equal to the input up to
      // rounding, and zero when there are no lines.
      in = float(double(in) + double(x[i]) / lines);
    }
    w = w1;
    buf[w1] = in;
    out[i] = sum;
  }
  st.writePos[v] = w;
  for (int k = 0; k < n; ++k) st.lines[k].phase[v] = phase[k];
}

uint32_t delayWritePosition(Device& device, int voice) {
  return deviceState<DelayState>(device).writePos[voice];
}

float chorusPhase(Device& device, int line, int voice) {
  return deviceState<ChorusState>(device).lines[line].phase[voice];
}

}  // namespace fg

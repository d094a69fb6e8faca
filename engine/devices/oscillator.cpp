#include "engine/devices/oscillator.h"

#include <sched.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/graph/evaluate.h"

namespace fg {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kInversePi = 0.3183098861837907;       // 1/pi
constexpr double kInverseTwoPi = 0.15915494309189535;   // 1/(2 pi)
constexpr double kHalfPi = 1.5707963267948966;          // pi/2
constexpr double kThirtyTwoPi = 100.53096491487338;     // keeps the pulse argument positive
constexpr double kTableStep = 0.00014247585730565955;   // 2 pi / 44100
constexpr float kTwoOverPiFloat = 0.63661975f;          // 2/pi in single precision
constexpr float kTableIndexScale = 7018.73291015625f;   // 44100 / (2 pi), single precision
constexpr float kPiFloat = 3.1415927f;                  // pi in single precision
constexpr double kSampleTime = double(2.2675737e-05f);  // 1/44100 in single precision

// 64 x 44100 floats (11 MB), filled once before any song loads and read-only afterwards.
float sawTables[kSawTableCount][kSawTableLength];

struct OscillatorState {
  double phase[kMaxVoices];  // in cycles; wrapped into 0..1 at the start of each Block
};

// Harmonic cap per harmonicLimit code; from code 4 on, 8 shifted left by code - 4.
constexpr int kHarmonicCaps[8] = {0, 3, 4, 6, 8, 16, 32, 64};

int harmonicCap(int code) {
  // Codes above 7 would ask for more than 64 harmonics, past the last table: they get all 64.
  if (code <= 0) return 0;
  if (code >= 7) return kHarmonicCaps[7];
  return kHarmonicCaps[code];
}

// floor(x * 44100/(2 pi) + 0.5) as a 32-bit integer, reduced into the table. A value outside
// the int32 range (or NaN) takes the x86 "integer indefinite" INT32_MIN, which the reduction then
// maps into the table like any other index.
int tableIndex(float x) {
  const double y = double(x) * double(kTableIndexScale) + 0.5;
  int32_t i = INT32_MIN;
  if (y >= -2147483648.0 && y < 2147483648.0) {
    // floor without the library call: truncate, then step down for a negative fraction (exact).
    i = int32_t(y);
    if (double(i) > y) --i;
  }
  int32_t r = i % kSawTableLength;
  if (r < 0) r += kSawTableLength;  // a negative angle (pulse width above 2) wraps around
  return r;
}

// fmod(y, m) for m > 0, without the library call in the common cases: below m the value is its
// own remainder, and from m to 2m the subtraction y - m is exact (Sterbenz), as fmod's result
// always is. Bit for bit the same as fmod in every rounding mode.
double remainderOf(double y, double m) {
  if (y >= 0.0 && y < m) return y;
  if (y >= m && y < 2.0 * m) return y - m;
  return std::fmod(y, m);
}

double unlimitedSaw(float x) {
  return remainderOf(double(x) + kPi, kTwoPi) * kInversePi - 1.0;
}

double sawWithHarmonics(int n, float x) {
  return n == 0 ? unlimitedSaw(x) : double(sawTables[n - 1][tableIndex(x)]);
}

// The pulse, given h = float(unlimitedSaw(pi as a float)); h depends only on the rounding mode,
// so the process routine computes it once per Block.
double pulse(float x, float width, int n, float h) {
  if (n == 0) {
    const double m = std::fmod(double(x) + kThirtyTwoPi, kTwoPi);
    return m < (double(width) + 1.0) * kPi ? 1.0 : -1.0;
  }
  const float a = float(double(x) + kPi);
  const float w = float(1.0 - double(width));
  const double e = kPi * double(w);
  // d centres the difference of the two sawtooths; width - 1 up to rounding.
  const float d = float(double(h) - unlimitedSaw(float(e + kPi)));
  const float o = float(sawWithHarmonics(n, a));
  const double r = sawWithHarmonics(n, float(double(a) + e));
  return 1.0 - (double(o) - r) + double(d);
}

float centreOffset() {
  return float(unlimitedSaw(kPiFloat));
}

struct BlockInputs {
  const float* frequency;
  const float* width;
  const float* gate;
  float offset;
  bool restart;
  int cap;
  float pulseCentre;
};

template <int Waveform>
void renderBlock(const BlockInputs& in, GateEdgeDetector& detector, double& voicePhase,
                 float* out) {
  GateEdgeDetector edges = detector;
  double phase = wrapPhase(voicePhase);
  const double offset = double(in.offset);
  int n = 0;                      // harmonics; 0 with no band limiting
  double countedFrequency = NAN;  // the frequency n was worked out for
  for (int i = 0; i < kBlockFrames; ++i) {
    if (detectEdge(edges, in.gate[i]) == kRisingEdge && in.restart) phase = 0.0;
    const double frequency = double(in.frequency[i]);
    const double angle = wrapPhase(offset + phase) * kTwoPi;
    double value = 0.0;
    if constexpr (Waveform == oscillator::kSine) {
      value = std::sin(angle);
    } else if constexpr (Waveform == oscillator::kTriangle) {
      // 0 at angle 0, +1 at pi/2, -1 at 3 pi/2.
      value = 1.0 - std::fabs(remainderOf(angle + kHalfPi, kTwoPi) * kInverseTwoPi - 0.5) * 4.0;
    } else if constexpr (Waveform == oscillator::kSawtooth || Waveform == oscillator::kPulse) {
      if (in.cap != 0 && !(frequency == countedFrequency)) {
        // Frequencies at or below 2 Hz count as 2 Hz; above 22050 Hz n is 0 (unlimited). The
        // count depends on the frequency alone, so a steady frequency works it out once.
        const int fit = int(std::floor(22050.0 / std::max(2.0, frequency)));
        n = std::min(fit, in.cap);
        countedFrequency = frequency;
      }
      if constexpr (Waveform == oscillator::kSawtooth)
        value = sawWithHarmonics(n, float(angle));
      else
        value = pulse(float(angle), in.width[i], n, in.pulseCentre);
    }  // any other waveform: 0, while the phase and the gate detector run on
    out[i] = float(value);
    phase = phase + frequency * kSampleTime;
  }
  detector = edges;
  voicePhase = phase;
}

// The band-limited sawtooth in two passes: the phases, harmonic counts and table positions of the
// whole Block first, then the table reads. The reads land all over 11 MB of tables and mostly miss
// the caches; issued together they overlap instead of each waiting in its sample's turn. Every
// value is the one renderBlock<kSawtooth> computes.
void renderSawtooth(const BlockInputs& in, GateEdgeDetector& detector, double& voicePhase,
                    float* out) {
  GateEdgeDetector edges = detector;
  double phase = wrapPhase(voicePhase);
  const double offset = double(in.offset);
  int n = 0;
  double countedFrequency = NAN;
  int32_t entry[kBlockFrames];  // table entry as a flat index, or -1: out[i] is already set
  for (int i = 0; i < kBlockFrames; ++i) {
    if (detectEdge(edges, in.gate[i]) == kRisingEdge && in.restart) phase = 0.0;
    const double frequency = double(in.frequency[i]);
    const double angle = wrapPhase(offset + phase) * kTwoPi;
    if (in.cap != 0 && !(frequency == countedFrequency)) {
      const int fit = int(std::floor(22050.0 / std::max(2.0, frequency)));
      n = std::min(fit, in.cap);
      countedFrequency = frequency;
    }
    const float x = float(angle);
    if (n == 0) {
      out[i] = float(unlimitedSaw(x));
      entry[i] = -1;
    } else {
      entry[i] = (n - 1) * kSawTableLength + tableIndex(x);
    }
    phase = phase + frequency * kSampleTime;
  }
  const float* tables = &sawTables[0][0];
  for (int i = 0; i < kBlockFrames; ++i)
    if (entry[i] >= 0) out[i] = tables[entry[i]];
  detector = edges;
  voicePhase = phase;
}

}  // namespace

namespace {

// Entries [first, end) of every table. Table n's entry is the running double sum over
// k = 1..n, so every table's sum is a prefix of the next one's: one pass over k per angle fills
// all 64 tables. The angle is accumulated step by step from entry 0, as one loop over every entry
// would, not recomputed as i * step. The tables were authored in round toward zero, so this
// thread computes in that mode, without flushing denormals, whatever it was in before.
void fillSawTables(int first, int end) {
  const int savedRounding = std::fegetround();
  const unsigned savedCsr = _mm_getcsr();
  std::fesetround(FE_TOWARDZERO);
  _mm_setcsr(_mm_getcsr() & ~0x8040u);
  const double amplitude = double(kTwoOverPiFloat);
  double angle = 0.0;
  for (int i = 0; i < first; ++i) angle += kTableStep;
  for (int i = first; i < end; ++i) {
    double sum = 0.0;
    for (int k = 1; k <= kSawTableCount; ++k) {
      const double a = (k & 1) ? amplitude : -amplitude;
      sum += std::sin(double(k) * angle) * (a / double(k));
      sawTables[k - 1][i] = float(sum);
    }
    angle += kTableStep;
  }
  std::fesetround(savedRounding);
  _mm_setcsr(savedCsr);
}

int processorsForTables() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::clamp(CPU_COUNT(&set), 1, 16);
}

}  // namespace

void buildSawTables(int threads) {
  // 2.8 million sines: shared out by ranges of angles, the calling thread taking the first.
  if (threads <= 0) threads = processorsForTables();
  threads = std::clamp(threads, 1, 64);
  auto rangeStart = [&](int t) { return int(int64_t(kSawTableLength) * t / threads); };
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(fillSawTables, rangeStart(t), rangeStart(t + 1));
    } catch (...) {
      fillSawTables(rangeStart(t), rangeStart(t + 1));  // no thread to be had: do it here
    }
  }
  fillSawTables(0, rangeStart(1));
  for (std::thread& h : helpers) h.join();
}

const float* sawTable(int n) {
  return sawTables[n - 1];
}

double bandLimitedSaw(int n, float x) {
  return sawWithHarmonics(n, x);
}

double bandLimitedPulse(float x, float width, int n) {
  return pulse(x, width, n, centreOffset());
}

double wrapPhase(double x) {
  const double r = remainderOf(x, 1.0);
  return x >= 0.0 ? r : 1.0 - std::fabs(r);
}

namespace oscillator {
namespace {

void process(Device& device) noexcept {
  const VoiceContext& context = *device.context;
  const int v = context.voiceIndex;
  BlockInputs in;
  const int waveform = int(device.param(kWaveform));
  in.offset = device.param(kPhaseOffset);
  in.restart = device.param(kRetrigger) != 0.0f;
  in.cap = harmonicCap(int(device.param(kHarmonicLimit)));
  in.frequency = pullInput(device, kFrequencyIn);
  in.width = pullInput(device, kPulseWidthIn);
  in.gate = context.gate;
  in.pulseCentre = centreOffset();
  double& phase = deviceState<OscillatorState>(device).phase[v];
  GateEdgeDetector& detector = device.gateDetectors[v];
  float* out = device.target;
  switch (waveform) {
    case kSine:
      renderBlock<kSine>(in, detector, phase, out);
      break;
    case kTriangle:
      renderBlock<kTriangle>(in, detector, phase, out);
      break;
    case kSawtooth:
      renderSawtooth(in, detector, phase, out);
      break;
    case kPulse:
      renderBlock<kPulse>(in, detector, phase, out);
      break;
    default:
      renderBlock<-1>(in, detector, phase, out);
      break;
  }
}

constexpr const char* kWaveformNames[] = {"sine", "triangle", "sawtooth", "pulse"};
constexpr ParamMeaning kWaveformMeaning{.modes = kWaveformNames};

constexpr ParamDescriptor kParams[] = {
    {"waveform", 0, 3, scale::k1, kFixed, &kWaveformMeaning},
    {"phaseOffset", 0, 255, scale::k1Over256, kFixed},
    {"retrigger", 0, 1, scale::k1, kFixed},
    {"harmonicLimit", 0, 7, scale::k1, kFixed},
};

constexpr DeviceInput kInputs[] = {
    {"frequency", Unlinked::one},
    {"width", Unlinked::zero},
};

static_assert(paramsNamed(kParams, {{kWaveform, "waveform"},
                                    {kPhaseOffset, "phaseOffset"},
                                    {kRetrigger, "retrigger"},
                                    {kHarmonicLimit, "harmonicLimit"}}),
              "the Param enum and the parameters disagree");
static_assert(inputsNamed(kInputs, {{kFrequencyIn, "frequency"}, {kPulseWidthIn, "width"}}),
              "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 513,
    .name = "oscillator",
    .summary = "Sine, triangle, and band-limited sawtooth and pulse waves.",
    .params = kParams,
    .inputs = kInputs,
    .process = process};

}  // namespace oscillator
}  // namespace fg

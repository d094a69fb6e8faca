#include "engine/devices/spectral_pad.h"

#include <kiss_fft.h>
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "engine/devices/numbered_names.h"
#include "engine/dsp/interpolation.h"
#include "engine/dsp/random.h"
#include "engine/graph/evaluate.h"

static_assert(sizeof(kiss_fft_scalar) == sizeof(double),
              "the pad table is built with the double-precision KISS FFT");

namespace fg {
namespace pad {
namespace {

constexpr int kTableMask = kPadTableLength - 1;
constexpr unsigned kMxcsrFlags = 0x3f;  // MXCSR's exception flags, not part of its mode
// Only the lower half of the spectrum is filled: the table is the real part of a one-sided
// spectrum's inverse transform.
constexpr int kSpectrumBins = kPadTableLength / 2;

constexpr double kBinWidth = 0x1p-18;                      // one bin as a fraction of 44100 Hz
constexpr double k1Over1200 = 0.0008333333535119891;       // 1/1200 (cents) in single precision
constexpr double kFundamental = 130.80999755859375;        // 130.81 Hz in single precision
constexpr double kHalfOver44100 = 1.1337868272676133e-05;  // 0.5/44100 in single precision
constexpr double k1Over44100 = 2.2675736545352265e-05;     // 1/44100 in single precision
// exp(-y) beyond this is taken as 0; its square root is about 3.8357 band widths.
constexpr double kProfileCutoff = 14.71280603;
constexpr double kPi = 3.1415927410125732;                  // pi in single precision
constexpr double kMinimumPeak = 9.999999747378752e-06;      // 0.00001 in single precision
constexpr double kPeakScale = 1.4142;                       // the table's peak becomes 1/1.4142
constexpr double k1OverFundamental = 0.007644675672054291;  // 1/130.81 in single precision

constexpr int kParamCount = kPhaseSeed + 1;

// A table build on a helper thread, so that the rest of the song loads meanwhile. It owns the
// table, and the device's BufferStore owns it: its release joins the helper before the table
// goes, whatever happens to the device first.
struct TableBuild {
  std::thread helper;
  std::unique_ptr<double[]> table;
  float parameters[kParamCount];
  int rounding;
  unsigned csr;
  bool failed = false;  // the helper ran out of memory; the loading thread reports it
};

struct PadState {
  // Per device: the waveform (made by the first build, rebuilt in place), and what it was built
  // from, so a reset with the same parameters keeps it.
  TableBuild* build;
  double* table;  // build->table, ready once no build is pending
  uint8_t pending;
  uint8_t built;
  int32_t builtRounding;
  float builtFrom[kParamCount];
  // Per voice: read position in table samples.
  double readPos[kMaxVoices];
};

// One inverse 262144-point configuration for every pad of the process: it holds only the
// twiddle factors, which an out-of-place transform reads and never writes. Made once, at
// start-up; null if memory ran out then.
kiss_fft_cfg transformOrNull() {
  static const std::unique_ptr<kiss_fft_state, void (*)(void*)> cfg(
      kiss_fft_alloc(kPadTableLength, 1, nullptr, nullptr), kiss_fft_free);
  return cfg.get();
}

// Without the configuration every build fails like any other allocation of the load.
kiss_fft_cfg inverseTransform() {
  kiss_fft_cfg cfg = transformOrNull();
  if (!cfg) throw std::bad_alloc();
  return cfg;
}

// The build is a function of the parameters and of the thread's rounding mode alone.
bool builtFromTheseParameters(const PadState& st, const Device& device) {
  if (!st.built || st.builtRounding != std::fegetround()) return false;
  for (int i = 0; i < kParamCount; ++i)
    if (std::memcmp(&st.builtFrom[i], &device.params[i].value, sizeof(float)) != 0) return false;
  return true;
}

// Counted by the thread that starts the build; tests read it between loads.
std::atomic<uint64_t> tableBuilds{0};

// floor(pos) as an index, as the x86 conversion gives it: beyond the int64 range (a position
// pushed there by an enormous frequency) and for NaN it is INT64_MIN, the "integer indefinite".
// The neighbours' indices then wrap in unsigned arithmetic, which is defined, and land where
// the plain conversion's did.
inline uint64_t tableIndex(double n) {
  if (n >= -9223372036854775808.0 && n < 9223372036854775808.0) return uint64_t(int64_t(n));
  return uint64_t(1) << 63;
}

// Adds one harmonic's Gaussian band to the real parts of the spectrum. Bins further than about
// 3.84 band widths from the centre get a profile of exactly 0, and adding 0 leaves a sum as it
// is, so only a window around the centre is visited. The window reaches 3.93 band widths and
// two more bins on each side: the float rounding of x (relative 2^-24) and the rounding of the
// window bounds cannot leave a bin with a non-zero profile outside it.
void addBand(kiss_fft_cpx* spectrum, float fi, float bwi, float amp) {
  const double w = bwi;
  const double reach = w * 3.93;
  int first = 0, last = kSpectrumBins - 1;
  if (reach < 1.0) {
    const double lo = std::ceil((double(fi) - reach) / kBinWidth) - 2.0;
    const double hi = std::floor((double(fi) + reach) / kBinWidth) + 2.0;
    first = int(std::max(lo, 0.0));
    last = int(std::min(hi, double(kSpectrumBins - 1)));
  }
  for (int k = first; k <= last; ++k) {
    const float x = float(double(k) * kBinWidth - double(fi));
    const double q = double(x) / w;
    const double y = q * q;
    if (y > kProfileCutoff) continue;
    spectrum[k].r += std::exp(-y) / w * double(amp);
  }
}

// Builds the waveform from the parameters (p[i] is parameter i's value), in the loading thread's
// arithmetic mode: the spectrum and the transform's output exist only while it runs; the table
// keeps the real parts.
void buildTable(const float* p, double* waveform) {
  const std::unique_ptr<kiss_fft_cpx[]> spectrumStore(new kiss_fft_cpx[kPadTableLength]);
  const std::unique_ptr<kiss_fft_cpx[]> tableStore(new kiss_fft_cpx[kPadTableLength]);
  kiss_fft_cpx* spectrum = spectrumStore.get();
  kiss_fft_cpx* table = tableStore.get();
  std::fill(spectrum, spectrum + kPadTableLength, kiss_fft_cpx{0.0, 0.0});

  // The stored range is 1..50; the bound only keeps a corrupt count from reading past the
  // fifty level parameters.
  const int harmonics = std::min(int(p[kHarmonicCount]), kMaxHarmonics);
  const double bandwidth = p[kBandwidth];
  const double bandwidthScale = p[kBandwidthScale];
  const double falloff = p[kFalloff];
  const int seed = int(p[kPhaseSeed]);

  float amp[kMaxHarmonics + 1] = {};
  for (int h = 1; h <= harmonics; ++h) {
    const double level = p[kHarmonicLevel1 + h - 1];
    const double weight = (h % 2 == 0) ? 2.0 * level : level;
    amp[h] = float(weight / std::pow(double(h), falloff));
  }

  const double base = (std::pow(2.0, bandwidth * k1Over1200) - 1.0) * kFundamental;
  for (int h = 1; h <= harmonics; ++h) {
    const double hf = float(h);
    const float bwi = float(std::pow(hf, bandwidthScale) * base * kHalfOver44100);
    const float fi = float(hf * kFundamental * k1Over44100);
    addBand(spectrum, fi, bwi, amp[h]);
  }

  // Random phases over the filled half, drawn for every bin (also those that stay 0) so the
  // phase of a bin depends only on the seed.
  RandomGenerator phases{uint32_t(seed)};
  for (int k = 0; k < kSpectrumBins; ++k) {
    const double angle = double(nextSigned(phases)) * kPi;
    const double a = spectrum[k].r;
    spectrum[k].i = std::sin(angle) * a;
    spectrum[k].r = std::cos(angle) * a;
  }

  kiss_fft(inverseTransform(), spectrum, table);

  double peak = 0.0;
  for (int n = 0; n < kPadTableLength; ++n) peak = std::max(peak, std::fabs(table[n].r));
  if (peak < kMinimumPeak) peak = kMinimumPeak;
  const double d = peak * kPeakScale;
  for (int n = 0; n < kPadTableLength; ++n) waveform[n] = table[n].r / d;
}

// Waits for a build the last reset started; then the table is complete, unless the build ran
// out of memory. Readers wait here (a pre-render evaluating the pad, a test).
void waitForBuild(PadState& st) noexcept {
  if (!st.pending) return;
  st.build->helper.join();
  st.pending = 0;
}

bool buildFailed(const PadState& st) {
  return st.build && st.build->failed;
}

// Waits, and fails the load on the loading thread when the build ran out of memory: the next
// reset and the engine's wait before rendering report it.
void finishBuild(PadState& st) {
  waitForBuild(st);
  if (buildFailed(st)) {
    st.build->failed = false;
    st.built = 0;
    throw std::bad_alloc();
  }
}

void runBuild(TableBuild* b) {
  std::fesetround(b->rounding);
  _mm_setcsr(b->csr);
  // An exception may not leave a thread's function (the process would end).
  try {
    buildTable(b->parameters, b->table.get());
  } catch (const std::bad_alloc&) {
    b->failed = true;
  }
}

// Every reset sets the voices' start positions. The table is rebuilt only when the parameters
// (or the rounding mode) differ from those it was built from: the build is a function of them,
// so a keep-state reset with the same parameters, as after every sampler pre-render of the
// Patch, gives the same table without the work. The build runs on a helper thread in the
// loading thread's arithmetic mode; whatever reads the table first waits for it.
void reset(Device& device) {
  PadState& st = deviceState<PadState>(device);
  finishBuild(st);
  if (!st.build) {
    auto build = std::make_unique<TableBuild>();
    build->table.reset(new double[kPadTableLength]);
    st.build = build.get();
    device.buffers.adopt(
        build.release(),
        [](void* p) {
          auto* b = static_cast<TableBuild*>(p);
          if (b->helper.joinable()) b->helper.join();
          delete b;
        },
        sizeof(TableBuild) + sizeof(double) * kPadTableLength);
    st.table = st.build->table.get();
  }
  if (!builtFromTheseParameters(st, device)) {
    TableBuild& b = *st.build;
    for (int i = 0; i < kParamCount; ++i) b.parameters[i] = device.params[i].value;
    b.rounding = std::fegetround();
    b.csr = _mm_getcsr() & ~kMxcsrFlags;
    ++tableBuilds;
    try {
      b.helper = std::thread(runBuild, &b);
      st.pending = 1;
    } catch (...) {
      buildTable(b.parameters, b.table.get());  // no thread to be had: build it here
    }
    st.built = 1;
    st.builtRounding = std::fegetround();
    for (int i = 0; i < kParamCount; ++i) st.builtFrom[i] = device.params[i].value;
  }

  const int seed = int(device.param(kPhaseSeed));
  RandomGenerator starts{uint32_t(seed)};
  for (double& p : st.readPos) p = double(nextUnit(starts)) * double(kPadTableLength);
}

void ready(Device& device) {
  finishBuild(deviceState<PadState>(device));
}

void process(Device& device) noexcept {
  PadState& st = deviceState<PadState>(device);
  // The engine waits for every build before rendering; a device evaluated straight after its
  // reset (a pre-render of its Patch, a test) waits here. A build that failed plays silence
  // until the load reports it.
  waitForBuild(st);
  if (buildFailed(st)) {
    std::fill(device.target, device.target + kBlockFrames, 0.0f);
    return;
  }
  const int v = device.context->voiceIndex;
  const float* f = pullInput(device, kFrequencyIn);
  const double* table = st.table;
  float* out = device.target;

  double pos = std::fmod(st.readPos[v], double(kPadTableLength));
  for (int i = 0; i < kBlockFrames; ++i) {
    // A negative frequency holds the position (NaN does too).
    pos = pos + std::max(0.0, double(f[i])) * k1OverFundamental;
    // floor, by truncation where the two agree (above 0, below 2^52).
    const double n = pos > 0.0 && pos < 0x1p52 ? double(int64_t(pos)) : std::floor(pos);
    const double t = pos - n;
    const uint64_t k = tableIndex(n);
    out[i] = float(catmullRom(table[(k - 1) & kTableMask], table[k & kTableMask],
                              table[(k + 1) & kTableMask], table[(k + 2) & kTableMask], t));
  }
  st.readPos[v] = pos;
}

constexpr NumberedNames<kMaxHarmonics> kLevelNames("harmonicLevel", 1);

constexpr std::array<ParamDescriptor, 55> kParams = [] {
  std::array<ParamDescriptor, 55> p{};
  p[kHarmonicCount] = {"harmonicCount", 1, 50, scale::k1, kFixed};
  p[kBandwidth] = {"bandwidth", 1, 127, scale::k1, kFixed};
  p[kBandwidthScale] = {"bandwidthScale", -127, 127, scale::k1Over127, kFixed};
  p[kFalloff] = {"falloff", 0, 3, scale::k1, kFixed};
  for (int h = 0; h < kMaxHarmonics; ++h)
    p[kHarmonicLevel1 + h] = {kLevelNames.name(h), 0, 32767, scale::k1Over32767, kFixed};
  p[kPhaseSeed] = {"phaseSeed", 1, 64, scale::k1, kFixed};
  return p;
}();

constexpr DeviceInput kInputs[] = {
    {"frequency", Unlinked::one},
};

constexpr uint16_t kStatePointers[] = {offsetof(PadState, build), offsetof(PadState, table)};

static_assert(paramsNamed(kParams, {{kHarmonicCount, "harmonicCount"},
                                    {kBandwidth, "bandwidth"},
                                    {kBandwidthScale, "bandwidthScale"},
                                    {kFalloff, "falloff"},
                                    {kHarmonicLevel1, "harmonicLevel", kMaxHarmonics, 1},
                                    {kPhaseSeed, "phaseSeed"}}),
              "the Param enum and the parameters disagree");
static_assert(inputsNamed(kInputs, {{kFrequencyIn, "frequency"}}),
              "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 519,
    .name = "pad",
    .summary = "A wide, evolving pad from a spectrum of blurred harmonics.",
    .params = kParams,
    .inputs = kInputs,
    .process = process,
    .reset = reset,
    .keepsState = true,
    .ready = ready,
    .statePointers = kStatePointers,
    .setUpFromParams = true};

}  // namespace pad

double spectralPadTableSample(const Device& device, int n) {
  // The inspection waits for a pending build like any reader; the device is not changed.
  pad::PadState& st = deviceState<pad::PadState>(const_cast<Device&>(device));
  pad::waitForBuild(st);
  return st.table && !pad::buildFailed(st) ? st.table[n & pad::kTableMask] : 0.0;
}

double spectralPadReadPosition(const Device& device, int voice) {
  return deviceState<pad::PadState>(device).readPos[voice];
}

uint64_t spectralPadTableBuilds() {
  return pad::tableBuilds.load();
}

void preparePadTransform() {
  pad::transformOrNull();
}

const void* spectralPadTableStorage(const Device& device) {
  return deviceState<pad::PadState>(device).table;
}

}  // namespace fg

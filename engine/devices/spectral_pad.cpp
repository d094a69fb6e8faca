#include "engine/devices/spectral_pad.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>

#include "engine/devices/noise_dynamics.h"
#include "engine/render/constant_signals.h"
#include "engine/render/evaluate.h"

static_assert(sizeof(kiss_fft_scalar) == sizeof(double),
              "the pad table is built with the double-precision KISS FFT");

namespace fg {
namespace {

constexpr int kTableMask = kPadTableLength - 1;
// Only the lower half of the spectrum is filled: the table is the real part of a one-sided
// spectrum's inverse transform.
constexpr int kSpectrumBins = kPadTableLength / 2;
constexpr int kMaxHarmonics = 50;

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

struct PadState {
  // Per device, made by the first build and reused by every later one.
  kiss_fft_cpx* spectrum;
  kiss_fft_cpx* table;  // real parts: the waveform; imaginary parts 0 after the build
  kiss_fft_cfg fft;     // 262144 points, inverse
  // Per voice: read position in table samples.
  double readPos[kMaxVoices];
};

PadState& padState(const Device& device) {
  return deviceState<PadState>(const_cast<Device&>(device));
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

}  // namespace

void resetSpectralPad(Device& device) {
  PadState& st = padState(device);
  if (!st.spectrum) {
    st.spectrum = new kiss_fft_cpx[kPadTableLength];
    st.table = new kiss_fft_cpx[kPadTableLength];
    st.fft = kiss_fft_alloc(kPadTableLength, 1, nullptr, nullptr);
  }
  kiss_fft_cpx* spectrum = st.spectrum;
  kiss_fft_cpx* table = st.table;
  std::fill(spectrum, spectrum + kPadTableLength, kiss_fft_cpx{0.0, 0.0});

  // The stored range is 1..50; the bound only keeps a corrupt count from reading past the
  // fifty level parameters.
  const int harmonics = std::min(int(device.param(0)), kMaxHarmonics);
  const double bandwidth = device.param(1);
  const double bandwidthScale = device.param(2);
  const double falloff = device.param(3);
  const int seed = int(device.param(54));

  float amp[kMaxHarmonics + 1] = {};
  for (int h = 1; h <= harmonics; ++h) {
    const double level = device.param(h + 3);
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

  kiss_fft(st.fft, spectrum, table);

  double peak = 0.0;
  for (int n = 0; n < kPadTableLength; ++n) peak = std::max(peak, std::fabs(table[n].r));
  if (peak < kMinimumPeak) peak = kMinimumPeak;
  const double d = peak * kPeakScale;
  for (int n = 0; n < kPadTableLength; ++n) {
    table[n].r = table[n].r / d;
    table[n].i = 0.0;
  }

  RandomGenerator starts{uint32_t(seed)};
  for (double& p : st.readPos) p = double(nextUnit(starts)) * double(kPadTableLength);
}

void processSpectralPad(Device& device) {
  PadState& st = padState(device);
  const int v = device.context->voiceIndex;
  const float* f = pullInput(device, 0, OneSignal);
  const kiss_fft_cpx* table = st.table;
  float* out = device.target;

  double pos = std::fmod(st.readPos[v], double(kPadTableLength));
  for (int i = 0; i < kBlockFrames; ++i) {
    // A negative frequency holds the position (NaN does too).
    pos = pos + std::max(0.0, double(f[i])) * k1OverFundamental;
    const double n = std::floor(pos);
    const double t = pos - n;
    const int64_t k = int64_t(n);
    const double ym1 = table[(k - 1) & kTableMask].r;
    const double y0 = table[k & kTableMask].r;
    const double y1 = table[(k + 1) & kTableMask].r;
    const double y2 = table[(k + 2) & kTableMask].r;
    // Catmull-Rom through y0 and y1.
    out[i] = float(y0 + 0.5 * t *
                            ((y1 - ym1) + t * ((2.0 * ym1 - 5.0 * y0 + 4.0 * y1 - y2) +
                                               t * (y2 + 3.0 * (y0 - y1) - ym1))));
  }
  st.readPos[v] = pos;
}

double spectralPadTableSample(const Device& device, int n) {
  const PadState& st = padState(device);
  return st.table ? st.table[n & kTableMask].r : 0.0;
}

double spectralPadReadPosition(const Device& device, int voice) {
  return padState(device).readPos[voice];
}

const void* spectralPadTableStorage(const Device& device) {
  return padState(device).table;
}

}  // namespace fg

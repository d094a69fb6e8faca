/*
 * Renders one Block for each of several small signal devices. A process function reads its
 * settings by number with d.param, gets its signals from pullInput, which is also handed a
 * constant signal for that input, and writes to d.target. The functions keep nothing between
 * calls: the output follows from settings, inputs and voice context. Arithmetic runs in double and
 * is rounded to float when stored.
 */
#include "engine/devices/utilities.h"

#include <cmath>
#include <cstdlib>

#include "engine/render/constant_signals.h"
#include "engine/render/evaluate.h"

namespace fg {
namespace {

constexpr int N = kBlockFrames;
constexpr float kOneTwelfth = 0.083333336f;   // 1/12 in single precision
constexpr float kOneSixtieth = 0.016666668f;  // 1/60 in single precision
constexpr float kHundredth = 0.0099999998f;   // 0.01 in single precision
constexpr float kTenth = 0.1f;

// Exit status of the program when an arithmetic device names an operation it does not have.
constexpr int kBadOperationExit = -20;

}  // namespace

// d.target needs room for two floats per frame, since left and right are interleaved: frame 3
// lands at 6 and 7.
void processOutputPair(Device& d) {
  const float* left = pullInput(d, 0, ZeroSignal);
  const float* right = pullInput(d, 1, ZeroSignal);
  float* out = d.target;
  for (int i = 0; i < N; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
}

void processArithmetic(Device& d) {
  const int operation = int(d.param(0));
  const double offsetA = d.param(1), offsetB = d.param(2);
  const double gainA = d.param(3), gainB = d.param(4);
  const int mixLaw = int(d.param(5));
  const float* a = pullInput(d, 0, ZeroSignal);
  const float* b = pullInput(d, 1, ZeroSignal);
  const float* m = pullInput(d, 2, OneSignal);
  // Checked ahead of the loop, because the last branch there takes whatever is neither 0 nor 1 as
  // a power.
  if (operation < 0 || operation > 2) std::exit(kBadOperationExit);
  float* out = d.target;
  for (int i = 0; i < N; ++i) {
    const double A = double(a[i]) * gainA + offsetA;
    const double B = double(b[i]) * gainB + offsetB;
    double r;
    if (operation == 0) {
      r = A + B;
    } else if (operation == 1) {
      r = A * B;
    } else {
      // The sign is taken apart so a negative base with a fractional exponent gives a signed
      // result instead of NaN; 0 and NaN count as positive.
      const double sign = A < 0.0 ? -1.0 : 1.0;
      // A = -4 with B = 0.5 gives -2; the sign also survives an even exponent, so -3 to the power
      // 2 gives -9.
      r = sign * std::pow(std::fabs(A), B);
    }
    const double x = a[i];
    double w;
    // The weight w moves the output from the first input, before its gain and offset, towards r.
    // With a = 0.5, r = 1 and m = 0.25, law 0 gives 0.625 and law 2 gives 0.75. Law 2 needs m >= 0
    // and law 3 needs m <= 1, or the root is NaN.
    switch (mixLaw) {
      case 0:
        w = m[i];
        break;
      case 1:
        w = 1.0 - double(m[i]);
        break;
      case 2:
        w = std::sqrt(double(m[i]));
        break;
      case 3:
        w = std::sqrt(1.0 - double(m[i]));
        break;
      default:
        out[i] = float(r);
        continue;
    }
    out[i] = float(x + (r - x) * w);
  }
}

void processVoiceFrequency(Device& d) {
  const VoiceContext& c = *d.context;
  const int voice = int(d.param(1));
  // Setting 0 follows the voice being rendered; higher ones count from 1, so 3 reads index 2.
  const int k = voice > 0 ? voice - 1 : c.voiceIndex;
  // Voices the Block did not fill read 0.
  const float f = (k >= 0 && k < c.voiceCount && k < kMaxVoices) ? c.voiceFrequencies[k] : 0.0f;
  float* out = d.target;
  for (int i = 0; i < N; ++i) out[i] = f;
}

void processPitch(Device& d) {
  const int conversion = int(d.param(0));
  const float amount = d.param(1);
  float factor;
  bool exponential = true;
  // Cases 0 to 2 turn amount into semitones per unit of control, applied as a ratio; the others
  // make a factor whose product with control is added to base. With a control of 1, an amount of
  // 1200 in case 0 or -89 in case 2 gives 12 semitones, about twice base.
  switch (conversion) {
    case 0:
      factor = float(double(kHundredth) * double(amount));
      break;
    case 1:
      factor = float(double(amount) + 88.0);
      break;
    case 2:
      factor = float(12.0 * (double(amount) + 90.0));
      break;
    case 3:
      factor = float(double(kTenth) * double(amount));
      exponential = false;
      break;
    case 4:
      factor = amount;
      exponential = false;
      break;
    case 5:
      factor = float(10.0 * double(amount));
      exponential = false;
      break;
    case 6:
      factor = float(100.0 * double(amount));
      exponential = false;
      break;
    default:
      factor = amount;
      exponential = false;
      break;
  }
  const float* base = pullInput(d, 0, OneSignal);
  const float* control = pullInput(d, 1, OneSignal);
  float* out = d.target;
  if (exponential) {
    for (int i = 0; i < N; ++i)
      out[i] = float(double(base[i]) *
                     std::pow(2.0, double(control[i]) * double(factor) * double(kOneTwelfth)));
  } else {
    for (int i = 0; i < N; ++i)
      out[i] = float(double(base[i]) + double(control[i]) * double(factor));
  }
}

void processConstant(Device& d) {
  const float v = d.param(0);
  float* out = d.target;
  for (int i = 0; i < N; ++i) out[i] = v;
}

void processTempo(Device& d) {
  const float v = float(double(d.context->tempo) * double(kOneSixtieth));
  float* out = d.target;
  for (int i = 0; i < N; ++i) out[i] = v;
}

void processSelector(Device& d) {
  const int v = d.context->voiceIndex;
  // Voices 0 to 4 each have their own input; voice 5 and later ones share input 5.
  const int k = v < 5 ? v : 5;
  const float* in = pullInput(d, k, ZeroSignal);
  float* out = d.target;
  for (int i = 0; i < N; ++i) out[i] = in[i];
}

void processBusInput(Device& d) {
  const int bus = int(d.param(0));
  const VoiceContext& c = *d.context;
  float* out = d.target;
  if (bus >= 0 && bus < 8) {
    const float* in = c.sendBuses + bus * N;
    for (int i = 0; i < N; ++i) out[i] = in[i];
  } else if (bus == 8 || bus == 9) {
    // channelInput is interleaved, so 8 starts at the left float, 9 at the right, and both step by
    // two.
    const float* in = c.channelInput + (bus - 8);
    for (int i = 0; i < N; ++i) out[i] = in[2 * i];
  } else {
    // Stored values above 9 name no source.
    for (int i = 0; i < N; ++i) out[i] = 0.0f;
  }
}

void processMultiplier(Device& d) {
  const float* a = pullInput(d, 0, ZeroSignal);
  const float* b = pullInput(d, 1, ZeroSignal);
  float* out = d.target;
  for (int i = 0; i < N; ++i) out[i] = float(double(b[i]) * double(a[i]));
}

void processMixer(Device& d) {
  const float* in[4];
  for (int k = 0; k < 4; ++k) in[k] = pullInput(d, k, ZeroSignal);
  float* out = d.target;
  for (int i = 0; i < N; ++i) out[i] = 0.0f;
  for (int k = 0; k < 4; ++k) {
    const double gain = d.param(k);
    // The running sum is rounded to float after each input, so the order of the inputs is part of
    // the result.
    for (int i = 0; i < N; ++i) out[i] = float(double(out[i]) + double(in[k][i]) * gain);
  }
}

}  // namespace fg

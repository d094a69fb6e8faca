#pragma once
// How a DeviceType's parameters are stored: the range, scale and modulation flag of each, which
// also fix how many bytes each parameter takes in a patch record. The lists themselves belong to
// the devices (each device's record carries its own); the song model knows only their shape.

#include <cstdint>
#include <span>

namespace fg {

constexpr int kFirstDeviceType = 512;
constexpr int kLastDeviceType = 767;
constexpr int kDeviceTypeCount = kLastDeviceType - kFirstDeviceType + 1;
constexpr int kMaxParams = 64;

// What a parameter's level means to a musician, beyond its scaled value: the quantity it sets
// (a cutoff in Hz, an envelope time in seconds, a gain in dB) or the names of its modes. Song
// sources accept values in these units and names, dump writes them, and the device reference
// lists them; each device works the quantity out with its own arithmetic.
enum class Quantity : uint8_t {
  none,       // no unit: the level, or its scaled value
  frequency,  // Hz, written 440Hz or 1.2kHz
  time,       // seconds, written 10ms or 1.5s
  gain,       // a linear factor, written in dB (20 log10 of the factor)
  decibels,   // a value that is already in dB, written -6dB
  pitch,      // semitones, written +3st or 7ct
};

// How far a value written in a unit may lie from the level it compiles to before the compiler
// says so: a share of the value for frequencies and times, dB for gains, semitones for pitches.
inline constexpr double kFrequencyTolerance = 0.01;
inline constexpr double kTimeTolerance = 0.02;
inline constexpr double kDecibelTolerance = 0.25;
inline constexpr double kPitchTolerance = 0.05;

// The quantity a level sets, in Hz, seconds, a linear factor, dB or semitones. `levels` holds
// the levels of all the device's parameters, for units that depend on another one (an
// envelope's times on its timeScale). NaN where the level has no such meaning (a pitch
// device's amount in a linear conversion). Rising with the level.
using MeasureFn = double (*)(const int64_t* levels, int64_t level);

struct ParamMeaning {
  Quantity quantity = Quantity::none;
  MeasureFn measure = nullptr;
  double tolerance = 0;
  // The parameter whose level the measure reads as well (-1: none). A source that writes this
  // parameter in its unit and leaves that one out gets a level for it that holds every value.
  int dependsOn = -1;
  // A note length at the song's tempo (1/8, 3/16) is accepted too: a time, or for a
  // frequency one cycle per note.
  bool noteLength = false;
  // False: the unit is accepted but dump writes the level (a constant means whatever the
  // device reading it makes of its value).
  bool printed = true;
  // Dump writes the scaled value (sustain 0.8) rather than the unit, which is still accepted.
  bool printsValue = false;
  // A mode parameter: the names of the levels modeBase, modeBase + 1, ... (null: no name).
  std::span<const char* const> modes = {};
  int modeBase = 0;
};

struct ParamDescriptor {
  const char* name;     // the parameter's name, as people write it in song sources
  int32_t minimum;      // smallest value before scaling
  int32_t maximum;      // largest value before scaling
  float scale;          // value = (stored + minimum) * scale
  uint8_t modulatable;  // non-zero: carries a controller binding in the stream
  const ParamMeaning* meaning = nullptr;  // its unit or mode names; null: a plain level
};

constexpr uint8_t kFixed = 0;
constexpr uint8_t kModulatable = 1;

// The value a level loads as: the loader's arithmetic, in the calling thread's rounding mode.
inline float scaledLevel(int64_t level, float scale) {
  return float(double(level) * double(scale));
}

// The parameter list of a DeviceType (empty for types without parameters and for numbers
// outside 512..767). The device library provides it; the image reader takes it as an argument,
// so the song model does not depend on the devices.
using ParamLayout = std::span<const ParamDescriptor> (*)(int deviceType);

// Bits needed to store the parameter: 32 when maximum - minimum overflows int32, 1 when it is
// 0, else the binary length of the difference.
constexpr int storedWidthBits(const ParamDescriptor& d) {
  const int32_t diff = int32_t(uint32_t(d.maximum) - uint32_t(d.minimum));
  if (diff < 0) return 32;
  if (diff == 0) return 1;
  int bits = 0;
  for (uint32_t v = uint32_t(diff); v != 0; v >>= 1) ++bits;
  return bits;
}

// Whole bytes the reader takes for a field of the given bit width.
constexpr int fieldBytes(int bits) {
  return bits == 0 ? 0 : ((bits - 1) >> 3) + 1;
}

constexpr int storedWidthBytes(const ParamDescriptor& d) {
  return fieldBytes(storedWidthBits(d));
}

// Parameter scales. Each is a single-precision value; where a scale is a fraction it is written
// as the float nearest to it.
namespace scale {
constexpr float k1 = 1.0f;
constexpr float k1Over8 = 0.125f;
constexpr float k1Over10 = 0.1f;
constexpr float k1Over16 = 0.0625f;
constexpr float k1Over32 = 0.03125f;
constexpr float k1Over62 = 0.016129031777381897f;
constexpr float k1Over63 = 0.01587301678955555f;
constexpr float k1Over64 = 0.015625f;
constexpr float k1Over100 = 0.0099999998f;
constexpr float k1Over127 = 0.007874015718698502f;
constexpr float k1Over128 = 0.0078125f;
constexpr float k1Over255 = 0.003921568859368563f;
constexpr float k1Over256 = 0.00390625f;
constexpr float k1Over1000 = 0.001f;
constexpr float k1Over32767 = 3.0518509447574615e-05f;
constexpr float k1Over44100 = 2.2675736545352265e-05f;
constexpr float k4Over255 = 0.01568627543747425f;
constexpr float k5Over64 = 0.078125f;
}  // namespace scale

}  // namespace fg

#pragma once
// Parameter values in their units and modes by their names: reading "1.2kHz", "-6dB", "10ms",
// "1/8", "+3st" or "sawtooth", finding the level nearest to such a value, and writing a level
// back in its unit with the digits it needs to read back as the same level. What each unit
// means for each parameter comes from the device records (ParamMeaning).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/model/param_descriptor.h"

namespace fg {

// A value as written with a unit, in the unit's base: Hz, seconds, dB, semitones, or beats for
// a note length (1/4 is one beat).
enum class WrittenUnit : uint8_t { hertz, seconds, decibels, semitones, beats };

struct UnitValue {
  WrittenUnit unit;
  double value;
};

// Reads a token that carries a unit ("440Hz", "1.2kHz", "10ms", "2s", "-6dB", "-infdB",
// "+3st", "7ct", "1/8"). Nothing when the token has no unit (a plain number or a name); an
// error message when it has one but is malformed.
struct UnitParse {
  std::optional<UnitValue> value;
  std::string error;
};
UnitParse parseUnitValue(std::string_view token);

// The level whose value (level x scale) a number with a decimal point gives: the number must
// be a whole number of steps. The float scales are within a few parts in 10^8 of their
// fractions, so such a number lands within 1e-6 (relative) of level x scale.
std::optional<int64_t> levelOfValue(const ParamDescriptor& d, double value);

// The level of a mode name, or nothing when the parameter has no mode of that name.
std::optional<int64_t> modeLevel(const ParamDescriptor& d, std::string_view name);
// The name of a level of a mode parameter; null when it has none.
const char* modeName(const ParamDescriptor& d, int64_t level);
// "sine, triangle, sawtooth, pulse" (levels without a name are left out).
std::string modeList(const ParamDescriptor& d);

// The level nearest to a value written in a unit. `levels` holds every parameter level of the
// device (the measure of some units reads another one); `beatSeconds` is the length of the
// song's beat, for note lengths (0: the song has no tempo); `governing` names the parameter the
// unit depends on, for the messages. `error` is set when the value cannot
// be given to this parameter (another kind of unit, outside its range, no meaning under the
// device's other levels); `warning` when the nearest level lies beyond the tolerance. Both
// name the written value and the nearest levels with what they mean.
struct LevelChoice {
  int64_t level = 0;
  std::string error;
  std::string warning;
};
LevelChoice nearestLevel(const ParamDescriptor& d, const int64_t* levels, const UnitValue& value,
                         std::string_view written, double beatSeconds,
                         const char* governing = nullptr);

// The level's value in the parameter's unit with the fewest digits (3 to 9) that read back to
// the same level within the tolerance ("1.2kHz", "10ms", "-6.02dB", "+7ct"); nothing when the
// parameter has no printed unit or no such text exists (a gain of 0, a time of 0 under a
// timeScale of 0).
std::optional<std::string> unitText(const ParamDescriptor& d, const int64_t* levels, int64_t level);

// A level's meaning for people, with 3 significant digits: "1.20 kHz", "9.69 ms", "-6.02 dB",
// "+0.07 st"; the mode's name; empty for a plain level.
std::string meaningText(const ParamDescriptor& d, const int64_t* levels, int64_t level);

// The units a parameter takes, for the device reference: "Hz, kHz", "ms, s, note length",
// "dB", "st, ct"; empty for none.
std::string unitNames(const ParamDescriptor& d);

}  // namespace fg

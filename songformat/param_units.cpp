/*
 * Converts between parameter levels and values written with a unit. parseUnitValue turns a token
 * into a number in a base unit; nearestLevel checks that the unit fits the parameter, then
 * searches the levels for the closest measure. unitText goes the other way and accepts a text only
 * when parsing and searching it lead back to the same level, so reading and writing depend on each
 * other here. meaningText and unitNames serve messages and the reference, where rounding is
 * acceptable.
 */
#include "songformat/param_units.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace fg {
namespace {

constexpr const char* kUnitHelp = "units: Hz, kHz, ms, s, dB, st, ct, or a note length such as 1/8";

bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// from_chars takes a minus sign but no plus sign, so one plus is removed first.
std::optional<double> parseReal(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must use up the whole text: "12x" fails because end stops at the x. Overflow,
  // infinities and NaN are refused too.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Accepts whole numbers above 0 only, which also keeps a note length from being divided by 0.
std::optional<int64_t> parseCount(std::string_view s) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v <= 0) return std::nullopt;
  return v;
}

// The value a level is compared in: dB for gains (a linear factor in the record), the measure
// itself for the others.
double compared(const ParamMeaning& m, const int64_t* levels, int64_t level) {
  const double v = m.measure(levels, level);
  if (m.quantity != Quantity::gain) return v;
  // A factor of 0.5 becomes -6.02 dB. A factor of 0 has no logarithm and becomes minus infinity,
  // which still sorts below the other levels; a negative factor becomes NaN, which nearestLevel
  // reports as having no unit.
  if (v > 0) return 20.0 * std::log10(v);
  return v == 0 ? -std::numeric_limits<double>::infinity() : std::nan("");
}

// How far a level's value lies from the written one, in the tolerance's terms.
double distance(Quantity q, double found, double target) {
  // Equality is tested first because minus infinity less itself would be NaN, and "-infdB" must
  // match a gain of 0 exactly.
  if (found == target) return 0;
  // Frequencies and times are compared in proportion: 441 Hz against 440 Hz is 0.0023. Decibels
  // and semitones already are logarithmic, so their plain difference is used.
  if (q == Quantity::frequency || q == Quantity::time) {
    if (target == 0) return std::numeric_limits<double>::infinity();
    return std::fabs(found - target) / std::fabs(target);
  }
  return std::fabs(found - target);
}

// A number with `digits` significant digits, trailing zeros kept ("1.20", "9.69"), without
// an exponent where the digits allow it.
std::string significant(double v, int digits) {
  if (v == 0) return "0";
  char s[64];
  // The # flag keeps trailing zeros, giving "1.20", but it also leaves "440." for a whole number
  // of three digits; the bare point is removed below.
  std::snprintf(s, sizeof s, "%#.*g", digits, v);
  std::string t = s;
  if (t.find('e') == std::string::npos && !t.empty() && t.back() == '.') t.pop_back();
  return t;
}

// The unit a value is shown in and the value in it.
struct Shown {
  double value;
  const char* unit;
};

// Picks the unit by size: 1200 becomes 1.2 kHz, 0.01 s becomes 10 ms and 0.07 semitones become 7
// ct. A pitch of 0 stays in st. The value keeps its sign, so the limits are tested on its absolute
// value.
Shown shownIn(Quantity q, double v) {
  switch (q) {
    case Quantity::frequency:
      return std::fabs(v) >= 1000 ? Shown{v / 1000, "kHz"} : Shown{v, "Hz"};
    case Quantity::time:
      return std::fabs(v) >= 1 ? Shown{v, "s"} : Shown{v * 1000, "ms"};
    case Quantity::pitch:
      return std::fabs(v) < 1 && v != 0 ? Shown{v * 100, "ct"} : Shown{v, "st"};
    default:
      return Shown{v, "dB"};
  }
}

std::string describe(Quantity q, double v) {
  // Infinity has no digits to print. Minus infinity is what compared() gives for a gain of 0.
  if (std::isinf(v)) return v < 0 ? "-inf dB" : "inf";
  const Shown s = shownIn(q, v);
  std::string text = significant(s.value, 3);
  if (q == Quantity::pitch && s.value >= 0) text = "+" + text;
  return text + " " + s.unit;
}

const char* quantityName(Quantity q) {
  switch (q) {
    case Quantity::frequency:
      return "a frequency";
    case Quantity::time:
      return "a time";
    case Quantity::gain:
      return "a gain";
    case Quantity::decibels:
      return "a level in dB";
    case Quantity::pitch:
      return "a pitch";
    default:
      return "a plain level";
  }
}

// The written value in the terms the parameter's levels are compared in; an error message when
// the unit does not fit the parameter.
std::optional<double> targetOf(const ParamDescriptor& d, const UnitValue& v,
                               std::string_view written, double beatSeconds, std::string& error) {
  // The caller must have checked that d.meaning is set; nearestLevel does so before it calls this.
  const ParamMeaning& m = *d.meaning;
  // Sets the message and yields an empty result in one step, so each case can return it directly.
  const auto wrongUnit = [&] {
    error = std::string(d.name) + " is " + quantityName(m.quantity) + " (" + unitNames(d) +
            "); found " + std::string(written);
    return std::nullopt;
  };
  switch (m.quantity) {
    case Quantity::frequency:
      // A rate as a note length: one cycle per note.
      if (v.unit == WrittenUnit::beats && m.noteLength) {
        // The beat length is 0 for a song without a tempo; stopping here also avoids a division by
        // 0 below.
        if (beatSeconds <= 0) {
          error = "a note length needs the song's tempo: speed and rowsPerBeat above 0";
          return std::nullopt;
        }
        // With a beat of 0.5 s, 1/8 is 0.5 beats or 0.25 s, so the rate is 4 Hz. For a time
        // parameter the same token gives 0.25 s.
        return 1.0 / (v.value * beatSeconds);
      }
      if (v.unit != WrittenUnit::hertz) return wrongUnit();
      return v.value;
    case Quantity::time:
      if (v.unit == WrittenUnit::seconds) return v.value;
      if (v.unit != WrittenUnit::beats || !m.noteLength) return wrongUnit();
      if (beatSeconds <= 0) {
        error = "a note length needs the song's tempo: speed and rowsPerBeat above 0";
        return std::nullopt;
      }
      return v.value * beatSeconds;
    case Quantity::gain:
    case Quantity::decibels:
      if (v.unit != WrittenUnit::decibels) return wrongUnit();
      return v.value;
    case Quantity::pitch:
      if (v.unit != WrittenUnit::semitones) return wrongUnit();
      return v.value;
    default:
      return wrongUnit();
  }
}

}  // namespace

// Sorts out tokens without a unit first and returns them with both value and error empty, so the
// caller can try them as names or plain numbers. After that a token either gets a value or an
// error.
UnitParse parseUnitValue(std::string_view token) {
  UnitParse out;
  // Handled before the rest because splitting off the trailing letters would take "infdB" as the
  // unit.
  if (token == "-infdB") {
    out.value = UnitValue{WrittenUnit::decibels, -std::numeric_limits<double>::infinity()};
    return out;
  }
  std::string_view body = token;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  // Names, hex numbers and plain numbers carry no unit.
  if (body.empty() || isLetter(body[0])) return out;
  // A hex number may end in a letter: without this test 0x1F would be read as 0x1 with the unit F.
  if (body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) return out;
  if (const size_t slash = token.find('/'); slash != std::string_view::npos) {
    // Both halves come from the token with its sign, and parseCount takes no plus sign and no
    // negative number, so a signed note length is an error. 3/16 gives 4 × 3 / 16 = 0.75 beats.
    const auto n = parseCount(token.substr(0, slash));
    const auto q = parseCount(token.substr(slash + 1));
    if (!n || !q) {
      out.error =
          "a note length is two whole numbers such as 1/8 or 3/16; found " + std::string(token);
      return out;
    }
    // A quarter note is one beat.
    out.value = UnitValue{WrittenUnit::beats, 4.0 * double(*n) / double(*q)};
    return out;
  }
  size_t split = token.size();
  while (split > 0 && isLetter(token[split - 1])) --split;
  // No trailing letters means a plain number, which is left to the caller.
  if (split == token.size()) return out;
  const std::string_view number = token.substr(0, split);
  const std::string_view unit = token.substr(split);
  double scale = 1;
  WrittenUnit kind;
  if (unit == "Hz") {
    kind = WrittenUnit::hertz;
  } else if (unit == "kHz") {
    kind = WrittenUnit::hertz;
    scale = 1000;
  } else if (unit == "s") {
    kind = WrittenUnit::seconds;
  } else if (unit == "ms") {
    kind = WrittenUnit::seconds;
    scale = 0.001;
  } else if (unit == "dB") {
    kind = WrittenUnit::decibels;
  } else if (unit == "st") {
    kind = WrittenUnit::semitones;
  } else if (unit == "ct") {
    kind = WrittenUnit::semitones;
    scale = 0.01;
  } else {
    out.error = "unknown unit '" + std::string(unit) + "' in " + std::string(token) + " (" +
                kUnitHelp + ")";
    return out;
  }
  const auto v = parseReal(number);
  if (!v) {
    out.error = "expected a number before " + std::string(unit) + ", found " + std::string(token);
    return out;
  }
  // Stores the value in the base unit: "1.2kHz" becomes 1200 and "7ct" becomes 0.07 semitones.
  out.value = UnitValue{kind, *v * scale};
  return out;
}

std::optional<int64_t> levelOfValue(const ParamDescriptor& d, double value) {
  const double scale = double(d.scale);
  const double steps = value / scale;
  // The negated comparison also refuses NaN and infinity, as a division by a scale of 0 gives. The
  // limit lies below the int64_t maximum, so llround cannot overflow.
  if (!(std::fabs(steps) < 9.0e18)) return std::nullopt;
  const int64_t level = std::llround(steps);
  // With a scale of 1/256, 0.5 gives 128 steps exactly. 0.3 gives 76.8, rounded to 77, whose value
  // 0.30078 is too far away, so there is no level. The level is not compared with the parameter's
  // range here.
  if (std::fabs(double(level) * scale - value) > 1e-6 * std::fabs(value) + 1e-12)
    return std::nullopt;
  return level;
}

std::optional<int64_t> modeLevel(const ParamDescriptor& d, std::string_view name) {
  if (!d.meaning) return std::nullopt;
  const auto& modes = d.meaning->modes;
  // A null entry is a level without a name and must be skipped before the comparison. With
  // modeBase 1 the first name stands for level 1.
  for (size_t i = 0; i < modes.size(); ++i)
    if (modes[i] && name == modes[i]) return int64_t(i) + d.meaning->modeBase;
  return std::nullopt;
}

const char* modeName(const ParamDescriptor& d, int64_t level) {
  if (!d.meaning) return nullptr;
  // The inverse of modeLevel: the base is taken off to get the index, which may fall outside the
  // list or on a null entry; both give null.
  const int64_t i = level - d.meaning->modeBase;
  if (i < 0 || i >= int64_t(d.meaning->modes.size())) return nullptr;
  return d.meaning->modes[size_t(i)];
}

std::string modeList(const ParamDescriptor& d) {
  std::string out;
  if (!d.meaning) return out;
  for (const char* name : d.meaning->modes)
    if (name) out.append(out.empty() ? "" : ", ").append(name);
  return out;
}

LevelChoice nearestLevel(const ParamDescriptor& d, const int64_t* levels, const UnitValue& value,
                         std::string_view written, double beatSeconds, const char* governing) {
  LevelChoice out;
  if (!d.meaning || !d.meaning->measure) {
    out.error = std::string(d.name) + " takes a plain level (" + std::to_string(d.minimum) + ".." +
                std::to_string(d.maximum) + "), no unit; found " + std::string(written);
    return out;
  }
  const ParamMeaning& m = *d.meaning;
  // targetOf has already filled in the error when it returns nothing.
  const auto target = targetOf(d, value, written, beatSeconds, out.error);
  if (!target) return out;
  const int64_t lo = d.minimum, hi = d.maximum;
  const auto f = [&](int64_t level) { return compared(m, levels, level); };
  // NaN at an end of the range means that the measure has no meaning under the device's present
  // levels. It has to be ruled out before the search, since comparisons with NaN are false and
  // would steer it to an arbitrary level.
  if (std::isnan(f(lo)) || std::isnan(f(hi))) {
    out.error = std::string(d.name) + " has no unit here";
    if (m.dependsOn >= 0)
      out.error += std::string(" (it depends on ") + (governing ? governing : "another parameter") +
                   ", at level " + std::to_string(levels[m.dependsOn]) + ")";
    out.error += "; write a level " + std::to_string(lo) + ".." + std::to_string(hi);
    return out;
  }
  // The measures rise with the level: the first level at or above the value, then the nearer
  // of it and the one below.
  int64_t a = lo, b = hi + 1;
  // b starts one past the highest level, so a ends at hi + 1 when no level reaches the target. If
  // each level were 10 ms, a target of 34 ms would stop at a = 4, and level 3 would win below with
  // a distance of 0.118 against 0.176.
  while (a < b) {
    const int64_t mid = a + (b - a) / 2;
    if (f(mid) >= *target)
      b = mid;
    else
      a = mid + 1;
  }
  const Quantity q = m.quantity;
  const std::string range = std::string(d.name) + " holds levels " + std::to_string(lo) + ".." +
                            std::to_string(hi) + " = " + describe(q, f(lo)) + " .. " +
                            describe(q, f(hi));
  // The target lies beyond an end. The end level is taken, and it is an error only when the
  // distance exceeds the tolerance, so a rounded figure for the last level is still accepted.
  if (a > hi || (a == lo && f(lo) > *target)) {
    out.level = a > hi ? hi : lo;
    if (distance(q, f(out.level), *target) > m.tolerance + 1e-12)
      out.error = std::string(written) + " is outside the range: " + range;
    return out;
  }
  // When the lowest level matches exactly there is none below it, and the measure must not be
  // asked for lo - 1.
  const int64_t below = a == lo ? lo : a - 1;
  const double dBelow = distance(q, f(below), *target);
  const double dAbove = distance(q, f(a), *target);
  // On a tie the lower level wins.
  out.level = dBelow <= dAbove ? below : a;
  const double best = std::min(dBelow, dAbove);
  // The small addend absorbs rounding in the distance. The level stays valid with a warning,
  // unlike with an error.
  if (best > m.tolerance + 1e-12)
    out.warning = std::string(written) + ": nearest levels " + std::to_string(below) + " = " +
                  describe(q, f(below)) + ", " + std::to_string(a) + " = " + describe(q, f(a)) +
                  "; it compiles to " + std::to_string(out.level);
  return out;
}

std::optional<std::string> unitText(const ParamDescriptor& d, const int64_t* levels,
                                    int64_t level) {
  if (!d.meaning || !d.meaning->measure || !d.meaning->printed) return std::nullopt;
  // Outside the range nearestLevel can only return a level inside it, so no text could read back.
  if (level < d.minimum || level > d.maximum) return std::nullopt;
  const ParamMeaning& m = *d.meaning;
  if (m.printsValue) {
    // The value itself, with a decimal point so that it does not read as a level.
    const double value = double(level) * double(d.scale);
    // Adds digits until the text reads back as the same level. With a scale of 1/256, level 128 is
    // done at one digit, "0.5", while level 1 needs six, "0.00390625".
    for (int digits = 1; digits <= 9; ++digits) {
      char text[64];
      std::snprintf(text, sizeof text, "%#.*g", digits, value);
      std::string t = text;
      // A text with an exponent is passed over, and more digits can remove it: 100 is "1e+02" with
      // one digit but "100." with three, which becomes "100.0".
      if (t.find('e') != std::string::npos) continue;
      if (t.back() == '.') t += '0';
      double back = 0;
      std::from_chars(t.data(), t.data() + t.size(), back);
      if (levelOfValue(d, back) == level) return t;
    }
    return std::nullopt;
  }
  const double v = compared(m, levels, level);
  // A gain of 0 is minus infinity here and gets no text.
  if (!std::isfinite(v)) return std::nullopt;
  const Shown s = shownIn(m.quantity, v);
  for (int digits = 3; digits <= 9; ++digits) {
    char number[64];
    // Without the # flag trailing zeros disappear, giving "10ms". A pitch keeps its plus sign.
    std::snprintf(number, sizeof number, m.quantity == Quantity::pitch ? "%+.*g" : "%.*g", digits,
                  s.value);
    if (std::string_view(number).find('e') != std::string_view::npos) continue;
    const std::string text = std::string(number) + s.unit;
    const UnitParse parsed = parseUnitValue(text);
    if (!parsed.value) continue;
    // Judges the text by the same code that reads songs, so a text that would bring a warning is
    // rejected even if the level matches. The beat length can be 0 because the text never is a
    // note length.
    const LevelChoice back = nearestLevel(d, levels, *parsed.value, text, 0);
    if (back.error.empty() && back.warning.empty() && back.level == level) return text;
  }
  return std::nullopt;
}

std::string meaningText(const ParamDescriptor& d, const int64_t* levels, int64_t level) {
  // A mode name comes before the measure when a parameter has both.
  if (const char* name = modeName(d, level)) return name;
  if (!d.meaning || !d.meaning->measure) return "";
  const double v = compared(*d.meaning, levels, level);
  if (std::isnan(v)) return "";
  return describe(d.meaning->quantity, v);
}

// An empty result means that the parameter takes no unit; meaningColumn relies on that to leave
// its cell empty.
std::string unitNames(const ParamDescriptor& d) {
  if (!d.meaning) return "";
  switch (d.meaning->quantity) {
    case Quantity::frequency:
      return d.meaning->noteLength ? "Hz, kHz, note length" : "Hz, kHz";
    case Quantity::time:
      return d.meaning->noteLength ? "ms, s, note length" : "ms, s";
    case Quantity::gain:
    case Quantity::decibels:
      return "dB";
    case Quantity::pitch:
      return "st, ct";
    default:
      return "";
  }
}

}  // namespace fg

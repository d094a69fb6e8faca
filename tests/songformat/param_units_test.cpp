// Values in their units and modes by name: what each unit compiles to on each kind of
// parameter, the tolerance and its messages, the level a left-out timeScale (or conversion)
// gets, bpm, and the unit text dump writes reading back to the same level.

#include "songformat/param_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/devices/device_list.h"
#include "songformat/song_source.h"

namespace fg {
namespace {

struct Compiled {
  SourceParseResult result;
  SongImage image;
};

Compiled compile(const std::string& text) {
  Compiled c;
  c.result = parseSongSource(text, c.image);
  return c;
}

// One channel whose second device (after the output) is `device TYPE` with the given lines.
std::string oneDevice(const std::string& type, const std::string& lines,
                      const std::string& header = "speed 25\nrowsPerBeat 4\n") {
  return header + "master 0\nchannel c\n  device out output\n  device d " + type + "\n" + lines +
         "pattern 0 rows 0\n";
}

int64_t levelOfParam(const SongImage& image, const std::string& name) {
  const ImageDevice& d = image.channels.at(0).patch.devices.at(1);
  const auto params = descriptors(d.type);
  for (size_t i = 0; i < params.size(); ++i)
    if (name == params[i].name) return int64_t(d.params[i].raw) + params[i].minimum;
  ADD_FAILURE() << "no parameter " << name;
  return 0;
}

std::string allWarnings(const SourceParseResult& r) {
  std::string out;
  for (const SourceProblem& w : r.warnings) out += w.message + "\n";
  return out;
}

// No warning when `expected` is empty, else its first warning holds `expected`.
void expectWarning(const SourceParseResult& r, const std::string& expected) {
  if (expected.empty()) {
    EXPECT_TRUE(r.warnings.empty()) << allWarnings(r);
  } else {
    ASSERT_FALSE(r.warnings.empty());
    EXPECT_NE(r.warnings[0].message.find(expected), std::string::npos) << allWarnings(r);
  }
}

TEST(ParamUnits, EachUnitOnEachKindOfParameter) {
  enum Outcome { exact, warned, refused };
  struct Case {
    const char* type;
    const char* lines;  // the device's lines; `param` is checked
    const char* param;
    int64_t level;
    Outcome outcome;
    const char* message;  // part of the warning or error
  };
  const Case cases[] = {
      // Frequencies: the filter's cutoff is in Hz as it stands.
      {"filter", "    cutoff 1.2kHz\n", "cutoff", 1200, exact, ""},
      {"filter", "    cutoff 440Hz\n", "cutoff", 440, exact, ""},
      {"filter", "    cutoff 440.4Hz\n", "cutoff", 440, exact, ""},  // within the tolerance
      {"filter", "    cutoff 0.5Hz\n", "cutoff", 0, warned, "nearest levels 0 = 0 Hz, 1 = 1.00 Hz"},
      {"filter", "    cutoff 12kHz\n", "cutoff", 0, refused, "outside the range"},
      {"filter", "    cutoff 10ms\n", "cutoff", 0, refused, "cutoff is a frequency"},
      {"filter", "    cutoffDepth -2kHz\n", "cutoffDepth", -2000, exact, ""},
      // The chorus's rate is an angle per second: 160 / 64 = 2.5 rad/s is 0.398 Hz.
      {"chorus", "    baseRate 0.398Hz\n", "baseRate", 160, exact, ""},
      {"chorus", "    baseRate 2Hz\n", "baseRate", 0, refused, "outside the range"},
      {"constant", "    value 4Hz\n", "value", 4000, exact, ""},
      // One cycle per beat at 176.4 BPM (speed 25, 4 rows per beat).
      {"constant", "    value 1/4\n", "value", 2940, exact, ""},
      // Modes by name.
      {"filter", "    filterMode highpass\n", "filterMode", 1, exact, ""},
      {"filter", "    filterMode notch\n", "filterMode", 0, refused,
       "modes are lowpass, highpass, bandpass"},
      {"oscillator", "    waveform sawtooth\n", "waveform", 2, exact, ""},
      {"waveshaper", "    shape atan\n", "shape", 2, exact, ""},
      {"equaliser", "    bandType3 off\n", "bandType3", -1, exact, ""},
      {"sampler", "    note C#\n", "note", 1, exact, ""},
      // Gains: a linear factor written in dB.
      {"mixer", "    gain0 0dB\n", "gain0", 64, exact, ""},
      {"mixer", "    gain0 -6dB\n", "gain0", 32, exact, ""},
      {"mixer", "    gain0 -infdB\n", "gain0", 0, exact, ""},
      {"mixer", "    gain0 -40dB\n", "gain0", 1, warned,
       "nearest levels 0 = -inf dB, 1 = -36.1 dB"},
      {"mixer", "    gain0 +13dB\n", "gain0", 0, refused, "outside the range"},
      {"envelope", "    sustain -6dB\n", "sustain", 50, exact, ""},
      {"envelope", "    sustain 0.8\n", "sustain", 80, exact, ""},  // the value itself
      // Values already in dB.
      {"compressor", "    thresholdDb -12dB\n", "thresholdDb", -12, exact, ""},
      {"equaliser", "    bandGain0 -6dB\n", "bandGain0", -4, warned,
       "-6dB: nearest levels -4 = -6.40 dB, -3 = -4.80 dB; it compiles to -4"},
      // Times.
      {"envelope", "    timeScale 1s\n    attack 10ms\n", "attack", 1, exact, ""},
      {"envelope", "    timeScale 1s\n    attack 250ms\n", "attack", 25, exact, ""},
      {"envelope", "    timeScale 1s\n    attack 14ms\n", "attack", 1, warned,
       "nearest levels 1 = 10.0 ms, 2 = 20.0 ms"},
      {"envelope", "    timeScale 1s\n    attack 2s\n", "attack", 0, refused, "outside the range"},
      {"envelope", "    timeScale 1s\n", "timeScale", 32, exact, ""},
      {"compressor", "    attackMs 5ms\n", "attackMs", 64, exact, ""},
      {"compressor", "    releaseMs 0.1s\n", "releaseMs", 100, exact, ""},
      // A delay of d samples sounds d + 1 samples later; a beat is 15000 samples here.
      {"delay", "    delayTime 100ms\n", "delayTime", 4409, exact, ""},
      {"delay", "    delayTime 1/8\n", "delayTime", 7499, exact, ""},
      {"delay", "    delayTime 1s\n", "delayTime", 0, refused, "outside the range"},
      {"envelope", "    timeScale 1s\n    attack 1/8\n", "attack", 0, refused, "attack is a time"},
      // Pitches: the pitch device's amount in its exponential conversions.
      {"pitch", "    amount 7ct\n", "amount", 7, exact, ""},
      {"pitch", "    amount +1st\n", "amount", 100, exact, ""},
      {"pitch", "    conversion 1\n    amount +3st\n", "amount", -85, exact, ""},
      {"pitch", "    conversion 3\n    amount 7ct\n", "amount", 0, refused,
       "no unit here (it depends on conversion, at level 3)"},
      // A plain parameter takes no unit; a malformed unit is named.
      {"filter", "    resonance 3dB\n", "resonance", 0, refused, "takes a plain level"},
      {"filter", "    cutoff 3kHZ\n", "cutoff", 0, refused, "unknown unit 'kHZ'"},
      {"delay", "    delayTime 1/0\n", "delayTime", 0, refused, "a note length is two whole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + ": " + c.lines);
    const Compiled got = compile(oneDevice(c.type, c.lines));
    if (c.outcome == refused) {
      ASSERT_FALSE(got.result.ok());
      EXPECT_NE(got.result.message.find(c.message), std::string::npos) << got.result.message;
      continue;
    }
    ASSERT_TRUE(got.result.ok()) << got.result.message;
    EXPECT_EQ(levelOfParam(got.image, c.param), c.level);
    expectWarning(got.result, c.outcome == exact ? "" : c.message);
    if (c.outcome == warned) {
      EXPECT_EQ(got.result.warnings.size(), 1u);
    }
  }
}

TEST(ParamUnits, ModulationEndsTakeUnitsToo) {
  const Compiled got = compile(oneDevice("filter", "    cutoff 1kHz mod velocity 200Hz..8kHz\n"));
  ASSERT_TRUE(got.result.ok()) << got.result.message;
  const ImageParam& p = got.image.channels[0].patch.devices[1].params[1];
  EXPECT_EQ(p.raw, 1000u);
  EXPECT_EQ(p.rawAtZero, 200u);
  EXPECT_EQ(p.rawAtOne, 8000u);
  EXPECT_EQ(p.controller, 8);
}

TEST(ParamUnits, ALeftOutSettingIsChosenToHoldTheValuesThatReadIt) {
  struct Case {
    const char* type;
    const char* lines;
    std::vector<std::pair<const char*, int64_t>> levels;
    const char* warning;  // empty: none
  };
  const Case cases[] = {
      // 500 ms needs a timeScale of at least 16 (100 x 16/32 s); at 16 a step is 5 ms.
      {"envelope",
       "    attack 10ms\n    release 500ms\n",
       {{"timeScale", 16}, {"attack", 2}, {"release", 100}},
       ""},
      // Times alone in levels keep the timeScale a source leaves out.
      {"envelope", "    attack 10\n", {{"timeScale", 0}, {"attack", 10}}, ""},
      // 1 ms needs steps of 1 ms or less, 3 s within 2 % a timeScale of 95 or more (steps of 29.7
      // ms).
      {"envelope",
       "    attack 1ms\n    release 3s\n",
       {{"timeScale", 95}, {"release", 100}},
       "no timeScale holds attack 1ms and release 3s together; timeScale 95 (2.97 s) holds "
       "release"},
      // +3 st is beyond the cents of conversion 0; conversion 1 holds it.
      {"pitch", "    amount +3st\n", {{"conversion", 1}, {"amount", -85}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const Compiled got = compile(oneDevice(c.type, c.lines));
    ASSERT_TRUE(got.result.ok()) << got.result.message;
    for (const auto& [name, level] : c.levels)
      EXPECT_EQ(levelOfParam(got.image, name), level) << name;
    expectWarning(got.result, c.warning);
  }
}

// A constant multiplied with the tempo device is a rate in cycles per beat of Patch.tempo, the
// whole number the loader keeps: a rate written for it is divided by that tempo.
TEST(ParamUnits, ARateAgainstTheTempoDeviceTakesItsWholeNumber) {
  struct Case {
    const char* header;
    const char* value;
    int64_t level;
    const char* warning;
  };
  const Case cases[] = {
      // 120 BPM exactly (speed 49, 3 rows per beat): a cycle per beat is 2 Hz, value 1.0.
      {"speed 49\nrowsPerBeat 3\n", "1/4", 1000, ""},
      {"speed 49\nrowsPerBeat 3\n", "4Hz", 2000, ""},
      // 176.4 BPM, which the tempo device reads as 176: 5.88 Hz needs 2.005 per beat.
      {"speed 50\nrowsPerBeat 2\n", "1/8", 2005,
       "the tempo device it is multiplied with reads 176 BPM (the whole number the loader keeps), "
       "the song plays 176.4 BPM; 1/8 is taken at 176 BPM so that the rate is 5.88 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header) + c.value);
    const std::string text = std::string(c.header) +
                             "master 0\nchannel c\n  device out output\n    inputs osc\n"
                             "  device osc oscillator\n    inputs rate\n"
                             "  device rate multiplier\n    inputs beat perBeat\n"
                             "  device beat tempo\n  device perBeat constant\n    value " +
                             c.value + "\npattern 0 rows 0\n";
    const Compiled got = compile(text);
    ASSERT_TRUE(got.result.ok()) << got.result.message;
    const ImageParam& value = got.image.channels[0].patch.devices[4].params[0];
    EXPECT_EQ(int64_t(int32_t(value.raw + uint32_t(-2147483647))), c.level);
    expectWarning(got.result, c.warning);
    EXPECT_LE(got.result.warnings.size(), 1u);
  }
}

TEST(ParamUnits, BpmPicksTheNearestSpeed) {
  struct Case {
    const char* header;
    int speed;
    const char* message;  // warning, or the error when speed is -1; empty: neither
  };
  const Case cases[] = {
      {"bpm 120\nrowsPerBeat 4\n", 37,
       "bpm 120 with 4 rows per beat: speed 37 gives 119.2 BPM, speed 36 122.5 BPM"},
      {"bpm 176.4\nrowsPerBeat 2\n", 50, ""},
      {"rowsPerBeat 4\nbpm 174\n", 25,
       "bpm 174 with 4 rows per beat: speed 25 gives 176.4 BPM, speed 26 169.6 BPM"},
      {"bpm 147\nrowsPerBeat 4\n", 30, ""},
      {"bpm 1\nrowsPerBeat 1\n", 255, "speed 255 gives 69.2 BPM"},
      {"bpm 120\nspeed 30\nrowsPerBeat 4\n", -1, "the tempo is given twice"},
      {"bpm 120\nrowsPerBeat 0\n", -1, "bpm needs rowsPerBeat of at least 1"},
      {"bpm 0\nrowsPerBeat 4\n", -1, "bpm must be a number of beats per minute above 0"},
      {"bpm fast\nrowsPerBeat 4\n", -1, "bpm must be a number"},
      {"rowsPerBeat 4\n", -1, "the song has no speed line (or bpm line)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const Compiled got = compile(oneDevice("filter", "", c.header));
    if (c.speed < 0) {
      ASSERT_FALSE(got.result.ok());
      EXPECT_NE(got.result.message.find(c.message), std::string::npos) << got.result.message;
      continue;
    }
    ASSERT_TRUE(got.result.ok()) << got.result.message;
    EXPECT_EQ(got.image.speed, c.speed);
    expectWarning(got.result, c.message);
    EXPECT_LE(got.result.warnings.size(), 1u);
  }
}

// Every level of every parameter with a printed unit: the text dump writes (a unit, or the
// value itself) reads back to the same level without a warning, with the settings the unit depends
// on at a few levels.
TEST(ParamUnits, UnitTextReadsBackToItsLevel) {
  int written = 0;
  // Numbered parameters (gain0..gain3, bandFrequency0..7) share one meaning and range: the
  // first of each stands for all.
  std::vector<const ParamMeaning*> seen;
  for (const DeviceUnit* unit : deviceUnits()) {
    for (size_t p = 0; p < unit->params.size(); ++p) {
      const ParamDescriptor& d = unit->params[p];
      if (!d.meaning || !d.meaning->measure || !d.meaning->printed) continue;
      if (std::find(seen.begin(), seen.end(), d.meaning) != seen.end() && d.meaning->dependsOn < 0)
        continue;
      seen.push_back(d.meaning);
      std::vector<int64_t> settings = {0};
      if (d.meaning->dependsOn >= 0) {
        const ParamDescriptor& g = unit->params[size_t(d.meaning->dependsOn)];
        settings = {g.minimum, g.minimum + 1, (g.minimum + g.maximum) / 2, g.maximum};
      }
      for (const int64_t setting : settings) {
        std::vector<int64_t> levels(unit->params.size(), 0);
        if (d.meaning->dependsOn >= 0) levels[size_t(d.meaning->dependsOn)] = setting;
        for (int64_t level = d.minimum; level <= d.maximum; ++level) {
          levels[p] = level;
          const auto text = unitText(d, levels.data(), level);
          if (!text) continue;
          ++written;
          if (d.meaning->printsValue) {
            ASSERT_NE(text->find('.'), std::string::npos) << *text;
            ASSERT_EQ(levelOfValue(d, std::stod(*text)), level) << d.name << " " << *text;
            continue;
          }
          const UnitParse parsed = parseUnitValue(*text);
          ASSERT_TRUE(parsed.value) << *text;
          const LevelChoice back = nearestLevel(d, levels.data(), *parsed.value, *text, 0);
          ASSERT_EQ(back.level, level) << unit->name << " " << d.name << " " << *text;
          ASSERT_EQ(back.warning + back.error, "") << *text;
        }
      }
    }
  }
  // Nearly every level has a unit text (a gain of 0 and times under a timeScale of 0 have none).
  EXPECT_GT(written, 70000);
}

}  // namespace
}  // namespace fg

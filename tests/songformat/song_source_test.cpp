// The song source format: exact round trips between images and text (fixtures and random odd
// images), the mapping of note names, parameter levels and modulation, defaults, the error
// messages with their line numbers, and robustness against mangled text.

#include "songformat/song_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/devices/device_list.h"
#include "engine/model/song_image.h"
#include "songformat/song_image_writer.h"

namespace fg {
namespace {

using Bytes = std::vector<uint8_t>;

// The same helper reads binary images as well as source text, so the stream must not translate
// line endings. A file that cannot be opened gives an empty string without a failure here.
std::string readText(const std::string& path) {
  std::ifstream in(std::string(FG_SOURCE_DIR) + "/" + path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ADD_FAILURE marks the test as failed but does not stop it, so the image is returned even after
// an error. Tests that index into the result either assert its size first or go through at(),
// which throws.
SongImage compile(const std::string& text) {
  SongImage image;
  const SourceParseResult r = parseSongSource(text, image);
  if (!r.ok()) ADD_FAILURE() << "line " << r.line << ": " << r.message << "\n" << text;
  return image;
}

// The exact-inverse property: printing an image and reading the text gives the same bytes.
void expectSourceRoundTrip(const SongImage& image, const std::string& what) {
  // Images are compared by their written bytes, which covers what the format stores without
  // comparing the structs field by field. The ASSERT below leaves only this helper, so the calling
  // test continues.
  const Bytes bytes = writeSongImage(image);
  const std::string text = printSongSource(image);
  SongImage again;
  const SourceParseResult r = parseSongSource(text, again);
  ASSERT_TRUE(r.ok()) << what << ": line " << r.line << ": " << r.message << "\n" << text;
  EXPECT_EQ(writeSongImage(again), bytes) << what << "\n" << text;
  // Printing is a function of the image alone.
  EXPECT_EQ(printSongSource(again), text) << what;
}

// A song of one channel with the given channel lines (indented) and no pattern content.
std::string oneChannel(const std::string& channelLines) {
  return "speed 1\nrowsPerBeat 1\nmaster 0\nchannel c\n" + channelLines + "pattern 0 rows 0\n";
}

// The device's values lie in the same order as the descriptors of its type, so the index of a name
// in one list serves for the other. The result refers into the image, which must outlive it. A
// wrong name or device number throws and fails the test.
const ImageParam& firstParam(const SongImage& image, int device, const std::string& name) {
  const ImageDevice& d = image.channels.at(0).patch.devices.at(size_t(device));
  const auto params = descriptors(d.type);
  for (size_t i = 0; i < params.size(); ++i)
    if (name == params[i].name) return d.params[i];
  throw std::runtime_error("no parameter " + name);
}

// A note is 1 + 12 * octave + semitone: C-4 is 1 + 48 = 49 and B-9 is 1 + 108 + 11 = 120. The
// value 97, which would be C-8, is the note-off, so it prints as "off" and the names resume with
// C#8 at 98. Values without a name print as plain decimals.
TEST(SongSource, NoteNames) {
  const std::pair<int, const char*> cases[] = {
      {0, "..."},   {1, "C-0"},   {12, "B-0"},  {13, "C-1"},  {49, "C-4"},  {50, "C#4"},
      {58, "A-4"},  {96, "B-7"},  {97, "off"},  {98, "C#8"},  {109, "C-9"}, {120, "B-9"},
      {121, "121"}, {126, "126"}, {127, "cut"}, {128, "128"}, {255, "255"}};
  for (auto [value, name] : cases) {
    // The name is checked in both directions: the printer must produce it from the value, and the
    // reader must turn it back into the same value.
    EXPECT_EQ(noteCellName(uint8_t(value)), name);
    const SongImage image = compile(
        "speed 1\nrowsPerBeat 1\nmaster 0\nchannel c\n  noteColumns 1\n"
        "pattern 0 rows 1\n  channel c\n    0 " +
        std::string(name) + "\n");
    ASSERT_EQ(image.cells.size(), 1u);
    EXPECT_EQ(image.cells[0][0].notes[0][0], value) << name;
  }
  // Other spellings of the same notes.
  const std::pair<const char*, int> spellings[] = {
      {"c-4", 49}, {"Db4", 50}, {"db4", 50}, {"Cb4", 48}, {"B#3", 49}, {"097", 97}, {".", 0}};
  // An accidental may cross the octave: Cb4 is 49 - 1 = 48, which prints as B-3, and B#3 is 48 + 1
  // = 49, the same as C-4. These sources also address the channel by number and rely on the
  // default of one note column.
  for (auto [name, value] : spellings) {
    const SongImage image = compile(
        "speed 1\nrowsPerBeat 1\nmaster 0\nchannel c\n"
        "pattern 0 rows 1\n  channel 0\n    0 " +
        std::string(name) + "\n");
    ASSERT_EQ(image.cells.size(), 1u);
    EXPECT_EQ(image.cells[0][0].notes[0][0], value) << name;
  }
}

TEST(SongSource, ParameterLevelsAndModulation) {
  // The last two fields are the raw values at the two ends of the modulation, in the order the
  // line writes them.
  struct Case {
    const char* type;
    const char* line;
    const char* name;
    uint32_t raw;
    int32_t controller;
    uint32_t atZero, atOne;
  };
  // Unbound modulatable parameters get controller -1 and both ends at their own value; plain
  // parameters carry no binding (all zero, as the reader leaves them).
  const Case cases[] = {
      {"envelope", "attack 25", "attack", 25, -1, 25, 25},
      {"envelope", "attack 0.25", "attack", 25, -1, 25, 25},
      {"envelope", "attack 150!", "attack", 150, -1, 150, 150},
      {"envelope", "attackCurve -16", "attackCurve", 0, -1, 0, 0},
      {"envelope", "sustain 60 mod velocity 0..100", "sustain", 60, 8, 0, 100},
      {"envelope", "sustain 60 mod -2 0 100", "sustain", 60, -2, 0, 100},
      {"envelope", "decay 10 mod 127 65535!..300!", "decay", 10, 127, 65535, 300},
      {"envelope", "releaseCurve -1.6 mod 3 -1.6..1.6", "releaseCurve", 0, 3, 0, 32},
      {"arithmetic", "gainA 0.5", "gainA", 131, -1, 131, 131},
      {"arithmetic", "offsetB -127", "offsetB", 0, -1, 0, 0},
      {"arithmetic", "offsetB 128!", "offsetB", 255, -1, 255, 255},
      {"filter", "cutoff 2000 mod 3 200..8000", "cutoff", 2000, 3, 200, 8000},
      {"filter", "cutoffDepth -10000", "cutoffDepth", 0, 0, 0, 0},
      {"filter", "cutoffDepth 0x10", "cutoffDepth", 10016, 0, 0, 0},
      {"constant", "value 0", "value", 2147483647u, 0, 0, 0},
      {"constant", "value 1.5", "value", 2147483647u + 1500u, 0, 0, 0},
      {"constant", "value -2147483647", "value", 0, 0, 0, 0},
      {"constant", "value 2147483647", "value", 4294967294u, 0, 0, 0},
      {"constant", "value -2147483648!", "value", 4294967295u, 0, 0, 0},
      {"sampler", "regionEnd 256", "regionEnd", 256, 0, 0, 0},
      {"compressor", "releaseMs 256", "releaseMs", 255, -1, 255, 255},
      {"delay", "delayTime 16384", "delayTime", 16383, -1, 16383, 16383},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const SongImage image =
        compile(oneChannel(std::string("  device d ") + c.type + "\n    " + c.line + "\n"));
    const ImageParam& p = firstParam(image, 0, c.name);
    // The raw value is the level less the parameter's minimum: "offsetB -127" is 0 and "offsetB
    // 128!" is 255, one past the top of the range, which the exclamation mark permits. A number
    // with a decimal point is scaled first, so "attack 0.25" is level 25 and "releaseCurve 1.6" is
    // level 16, stored as 16 + 16 = 32.
    EXPECT_EQ(p.raw, c.raw);
    EXPECT_EQ(p.controller, c.controller);
    EXPECT_EQ(p.rawAtZero, c.atZero);
    EXPECT_EQ(p.rawAtOne, c.atOne);
    // Values outside the range and unusual controllers must also survive printing, so each case
    // goes through the printer and back.
    expectSourceRoundTrip(image, c.line);
  }
}

// A device's parameters and inputs on its own line read as the same lines written one by one.
TEST(SongSource, ADeviceTakesItsSettingsOnItsLine) {
  struct Case {
    const char* oneLine;
    const char* lines;
  };
  // On one line, the next parameter name ends the value or modulation before it. The word inputs
  // takes the rest of the line, so it has to come last.
  const Case cases[] = {
      {"  device f filter cutoff 400Hz mod 0 200Hz..3kHz resonance 70 inputs o\n"
       "  device o oscillator waveform sawtooth\n",
       "  device f filter\n    cutoff 400Hz mod 0 200Hz..3kHz\n    resonance 70\n    inputs o\n"
       "  device o oscillator\n    waveform sawtooth\n"},
      {"  device f filter cutoff 400 mod 0 200 3000 filterMode 1\n",
       "  device f filter\n    cutoff 400 mod 0 200..3000\n    filterMode 1\n"},
      // The timeScale chosen for times in units is the same.
      {"  device e envelope attack 10ms release 500ms\n",
       "  device e envelope\n    attack 10ms\n    release 500ms\n"},
      {"  device m mixer inputs a - b\n  device a noise\n  device b noise filtered 1\n",
       "  device m mixer\n    inputs a - b\n  device a noise\n  device b noise\n    filtered 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oneLine);
    const std::string head = "  device out output\n";
    // The output device is put first in both texts, so any difference in the bytes can come only
    // from the way the settings are laid out.
    EXPECT_EQ(writeSongImage(compile(oneChannel(head + c.oneLine))),
              writeSongImage(compile(oneChannel(head + c.lines))));
  }
  struct Broken {
    const char* line;
    int column;
    const char* message;
  };
  const Broken broken[] = {
      {"  device f filter cutof 400\n", 19, "has no parameter 'cutof'"},
      {"  device f filter resonance 3 cutoff\n", 31, "cutoff needs a value"},
      {"  device f filter cutoff 3 cutoff 4\n", 28, "cutoff is given twice"},
      // Everything after inputs is an input.
      {"  device f filter inputs - cutoff 3\n", 28, "this channel has no device 'cutoff'"},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.line);
    SongImage image;
    const SourceParseResult r =
        parseSongSource(oneChannel(std::string("  device out output\n") + b.line), image);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.line, 6);
    EXPECT_EQ(r.column, b.column);
    EXPECT_NE(r.message.find(b.message), std::string::npos) << r.message;
  }
}

// An omitted parameter takes level 0 where its range includes 0, and otherwise the end of the
// range nearest to it. The raw value is then the distance from the minimum, so level 0 of a range
// that starts at -16 is stored as 16.
TEST(SongSource, OmittedParametersTakeTheLevelNearestZero) {
  const SongImage image = compile(
      oneChannel("  device o output\n  device k constant\n  device a arithmetic\n  device p pad\n"
                 "  device e envelope\n"));
  EXPECT_EQ(firstParam(image, 1, "value").raw, 2147483647u);  // level 0
  EXPECT_EQ(firstParam(image, 2, "offsetA").raw, 127u);       // level 0 of -127..127
  EXPECT_EQ(firstParam(image, 3, "harmonicCount").raw, 0u);   // level 1, the range's start
  EXPECT_EQ(firstParam(image, 3, "bandwidthScale").raw, 127u);
  EXPECT_EQ(firstParam(image, 4, "attackCurve").raw, 16u);
  EXPECT_EQ(firstParam(image, 4, "attackCurve").controller, -1);
  // A modulatable parameter without a mod clause is unbound, and both ends hold its own raw value.
  // This applies to defaulted parameters as well as written ones, so the ends are 16 here and not
  // 0.
  EXPECT_EQ(firstParam(image, 4, "attackCurve").rawAtZero, 16u);
  EXPECT_EQ(image.channels[0].noteColumnCount, 1);
  EXPECT_EQ(image.channels[0].volume, 255);
}

// Round trips alone would still pass if the reader and the writer shared a mistake, so this test
// fixes the bytes by hand. The source gives pattern 1 before pattern 0 and leaves out phrase 0,
// while the image holds both kinds in order of their numbers.
TEST(SongSource, CompilesToTheExpectedBytes) {
  const std::string text =
      "# comment line\n"
      "speed 50\n"
      "rowsPerBeat 2\n"
      "master out   # by name\n"
      "order 1 0\n"
      "channel lead\n"
      "  noteColumns 2\n"
      "  lanes 3 none\n"
      "  volume 128\n"
      "  device o output\n"
      "    inputs - mix\n"
      "  device mix mixer\n"
      "    gain0 1.0 mod velocity 0..64\n"
      "    inputs @9\n"
      "channel out\n"
      "  noteColumns 0\n"
      "  patchVersion 7\n"
      "pattern 1 rows 2\n"
      "  channel lead\n"
      "    1  C#4 off | 02 ff .. 05\n"
      "pattern 0 rows 1\n"
      "phrase 1 length 2 columns 1 stepsPerBeat 4\n"
      "  0  3:-1:+2\n";
  Bytes expected = {50, 2, 2,   2,   1,   1, 0,                  // header, OrderList
                    2,  2, 3,   255, 128,                        // lead
                    0,  0, 255,                                  // out: no columns, volume 255
                    2,  2};                                      // lead's patch: version, 2 devices
  expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0});  // output, 8 plain params
  // After the type byte 28 comes raw level 64 for the gain of 1.0. Velocity is controller 8,
  // stored as 16 because signed values are folded: 0, -1, 1, -2 become 0, 1, 2, 3. The ends 0 and
  // 64 follow as two bytes each, low byte first.
  expected.insert(expected.end(), {28, 64, 16, 0, 0, 64, 0});    // mixer gain0 1.0 mod 8
  // The three gains left out have raw value 0, controller -1, which is folded to 1, and two ends
  // of 0.
  for (int g = 0; g < 3; ++g) expected.insert(expected.end(), {0, 1, 0, 0, 0, 0});  // unbound
  // Each device has 16 link bytes, and they follow the parameters of all the devices. A 0 means no
  // link, so "- mix" gives 0 and then 1, the index of mix. The form @9 stores the number as it
  // stands, although this patch has no device 9.
  const Bytes linksOut = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes linksMix = {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  expected.insert(expected.end(), linksOut.begin(), linksOut.end());
  expected.insert(expected.end(), linksMix.begin(), linksMix.end());
  expected.insert(expected.end(), {7, 0});                      // out's empty patch, version 7
  expected.insert(expected.end(), {1, 2});                      // pattern lengths
  // Notes are stored column by column within a pattern. Row 0 of pattern 1 has no line and stays
  // 0, so its columns read 0, 50 for C#4 and 0, 97 for the note-off.
  expected.insert(expected.end(), {0, 0, 0, 50, 0, 97});        // notes: p0 cols 0, 1; p1 cols 0, 1
  // Each command cell is a pair of command and value, stored lane by lane. The dots stand for 0,
  // so ".. 05" becomes 0, 5.
  expected.insert(expected.end(), {0, 0, 0, 0,                  // p0: lanes 0 and 1
                                   0, 0, 2, 255, 0, 0, 0, 5});  // p1: lane 0, lane 1
  // Phrase 1 starts with length 2, 1 column and 4 steps per beat. The cell 3:-1:+2 is stored as 3,
  // 1, 4 with its signed parts folded. Step 1 has no line and gets semitone -127, which folds to 2
  // * 127 - 1 = 253.
  expected.insert(expected.end(), {2,                           // phrases: 0 is empty
                                   0, 0, 0, 2, 1, 4, 3, 1, 4, 0, 253, 0});
  const SongImage image = compile(text);
  EXPECT_EQ(writeSongImage(image), expected);
  expectSourceRoundTrip(image, "expected bytes");
}

TEST(SongSource, ErrorsNameTheLine) {
  const std::string head = "speed 1\nrowsPerBeat 1\nmaster 0\n";
  struct Case {
    std::string text;
    int line;
    int column;  // of the token at fault
    const char* fragment;
  };
  // Something missing has no token of its own to point at. A missing speed line is reported at the
  // start of the last line, and a pattern without rows at the start of its heading.
  const Case cases[] = {
      {"tempo 5\n", 1, 1, "unknown keyword 'tempo'"},
      {"  speed 1\n", 1, 3, "indented"},
      {"speed 1\n  rows 3\n", 2, 3, "speed takes no indented lines"},
      {"rowsPerBeat 1\nmaster 0\n", 2, 1, "no speed line"},
      {head + "speed 2\n", 4, 1, "given twice (first at line 1)"},
      {"speed 256\nrowsPerBeat 1\nmaster 0\n", 1, 7, "0..255"},
      {head + "order 1 2 x\n", 4, 11, "whole number"},
      {head + "channel 1\n", 4, 9, "labelled by a name or by its number, here 0"},
      {head + "channel c\n  noteColumns 9\n", 5, 15, "0..8"},
      {head + "channel c\n  lanes 1 2 3 4 5 6 7 8 9\n", 5, 25, "at most 8 lanes"},
      {head + "channel c\n  waveform 2\n", 5, 3, "unknown channel item 'waveform'"},
      {head + "channel c\n  device o oscillator\n    wave 2\n", 6, 5,
       "no parameter 'wave'; its parameters are waveform, phaseOffset"},
      {head + "channel c\n  device o multiplier\n    gain 2\n", 6, 5, "it has no parameters"},
      {head + "channel c\n  device o foo\n", 5, 12, "unknown device type 'foo'"},
      {head + "channel c\n  device o 768\n", 5, 12, "unknown device type"},
      {head + "channel c\n  device o output\n  device o mixer\n", 6, 10, "already has a device o"},
      {head + "channel c\n  device o envelope\n    attack 150\n", 6, 12, "write 150! to store it"},
      {head + "channel c\n  device o envelope\n    attack 300!\n", 6, 12, "cannot be stored"},
      {head + "channel c\n  device o envelope\n    sustain 0.333\n", 6, 13, "nearest is level 33"},
      {head + "channel c\n  device o envelope\n    sustain 3 3\n", 6, 15, "unexpected '3'"},
      {head + "channel c\n  device o envelope\n    sustain 3 mod 3\n", 6, 19, "two ends"},
      // The word after a complete modulation is the one at fault, not the range before it.
      {head + "channel c\n  device o envelope\n    release 20 mod 3 5..60 7\n", 6, 28,
       "unexpected '7' after the modulation ends"},
      {head + "channel c\n  device o envelope\n    release 20 mod 3 5 60 7\n", 6, 27,
       "unexpected '7'"},
      {head + "channel c\n  device o envelope\n    sustain 3 mod 200 0..1\n", 6, 19, "-128..127"},
      {head + "channel c\n  device o envelope\n    resumeFromLevel 1 mod 3 0..1\n", 6, 23,
       "cannot be modulated"},
      {head + "channel c\n  device o envelope\n    attack 1\n    attack 2\n", 7, 5,
       "given twice for device o (first at line 6)"},
      {head + "channel c\n  device o output\n    inputs x\n", 6, 12, "no device 'x'"},
      {head + "channel c\n  device o output\n  device m mixer\n    inputs o\n", 7, 12,
       "output device"},
      {head + "channel c\n  device o output\n    inputs @0\n", 6, 13, "1..255"},
      {head + "channel c\n  patchVersion 3\n  device o output\n", 5, 16, "must have version 2"},
      {"speed 1\nrowsPerBeat 1\nmaster x\n", 3, 8, "no channel 'x'"},
      {head + "order 0 2\npattern 2 rows 1\n", 4, 7, "order list plays pattern 0"},
      {head + "pattern 1 rows 1\n", 4, 9, "can never play"},
      {head + "pattern 0 rows 256\n", 4, 16, "0..255"},
      {head + "pattern 0\n", 4, 1, "needs rows"},
      {head + "pattern 0 rows 1 length 2\n", 4, 18, "unknown item 'length'"},
      {head + "channel c\npattern 0 rows 2\n  0 C-4\n", 6, 3, "must follow a channel line"},
      {head + "channel c\npattern 0 rows 2\n  channel d\n", 6, 11, "no channel 'd'"},
      {head + "channel c\npattern 0 rows 2\n  channel c\n    2 C-4\n", 7, 5, "0..1"},
      {head + "channel c\npattern 0 rows 2\n  channel c\n    1 C-4\n    1 D-4\n", 8, 5,
       "increasing order"},
      {head + "channel c\npattern 0 rows 2\n  channel c\n    0 C-4 D-4\n", 7, 11,
       "1 note column, the row has 2 note cells"},
      {head + "channel c\npattern 0 rows 2\n  channel c\n    0 H-4\n", 7, 7,
       "expected a note cell"},
      {head + "channel c\npattern 0 rows 2\n  channel c\n    0 C-8\n", 7, 7, "note-off"},
      {head + "channel c\npattern 0 rows 2\n  channel c\n    0 256\n", 7, 7, "0..255"},
      {head + "channel c\n  lanes 1\npattern 0 rows 2\n  channel c\n    0 C-4 | 1\n", 8, 11,
       "command cells of two hex numbers"},
      {head + "channel c\n  lanes 1\npattern 0 rows 2\n  channel c\n    0 C-4 | 1G 00\n", 8, 13,
       "two hex digits"},
      {head + "channel c\n  lanes 1\npattern 0 rows 2\n  channel c\n    0 C-4 | 100 00\n", 8, 13,
       "two hex digits"},
      {head + "channel c\n  lanes 1\npattern 0 rows 2\n  channel c\n    0 C-4 | 0A 1\n", 8, 16,
       "expected a command value as two hex digits"},
      {head + "channel c\n  lanes 1\npattern 0 rows 2\n  channel c\n    0 C-4 | 7 10\n", 8, 13,
       "expected a command as two hex digits"},
      {head + "channel c\npattern 0 rows 2\n  channel c\n  channel 0\n", 7, 11,
       "already has cells"},
      {head + "pattern 0 rows 0\nphrase 32 length 1 columns 1 stepsPerBeat 1\n", 5, 8, "0..31"},
      {head + "pattern 0 rows 0\nphrase 0 length 1 columns 9 stepsPerBeat 1\n", 5, 27, "0..8"},
      {head + "pattern 0 rows 0\nphrase 0 length 1 columns 1\n", 5, 1, "needs stepsPerBeat"},
      {head + "pattern 0 rows 0\nphrase 0 length 2 columns 1 stepsPerBeat 1\n  0 0:+0:1:2\n", 6, 5,
       "expected a phrase cell"},
      {head + "pattern 0 rows 0\nphrase 0 length 2 columns 1 stepsPerBeat 1\n  0 0:200\n", 6, 7,
       "-128..127"},
      {head + "pattern 0 rows 0\nphrase 0 length 2 columns 2 stepsPerBeat 1\n  0 rest\n", 6, 3,
       "2 columns, the step has 1 cells"},
      {head + "pattern 0 rows 0\nphrase 0 length 1 columns 1 stepsPerBeat 1\n"
              "phrase 0 length 1 columns 1 stepsPerBeat 1\n",
       6, 8, "given twice (first at line 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SongImage image;
    const SourceParseResult r = parseSongSource(c.text, image);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.line, c.line) << r.message;
    EXPECT_EQ(r.column, c.column) << r.message;
    EXPECT_NE(r.message.find(c.fragment), std::string::npos) << r.message;
    // A message must stay on one line, so that it can be shown after its position without breaking
    // up a list of errors.
    EXPECT_EQ(r.message.find('\n'), std::string::npos);
  }
}

TEST(SongSource, ReportsEveryErrorWithItsPosition) {
  // Five independent mistakes in one source: each is reported at its line and column, and none
  // of them hides another or makes the lines that depend on it fail again.
  const std::string text =
      "speed 30\n"
      "rowsPerBeat 4\n"
      "master out\n"
      "order 0 3\n"  // 4: pattern 3 has no section
      "channel out\n"
      "  noteColumns 2\n"
      "  lanes 1\n"
      "  device o output\n"
      "    inputs amp amp\n"
      "  device amp multiplier\n"
      "    inputs osc envv\n"     // 11: no device envv
      "  device osc oscillatr\n"  // 12: unknown type; its lines are not read again
      "    waveform 2\n"
      "  device env envelope\n"
      "    attack 150\n"  // 15: out of range
      "pattern 0 rows 4\n"
      "  channel out\n"
      "    0 C-4 ... | 02 00\n"
      "    1 C-4 ... | 2 FF\n"  // 19: one hex digit
      "    2 ... ... | .. ..\n";
  // The image starts empty and must still be empty at the end, although most of the source is well
  // formed.
  SongImage image;
  const SourceParseResult r = parseSongSource(text, image);
  ASSERT_FALSE(r.ok());
  struct Expected {
    int line;
    int column;
    const char* fragment;
  };
  const Expected expected[] = {{4, 9, "plays pattern 3, which has no pattern section"},
                               {11, 16, "no device 'envv'"},
                               {12, 14, "unknown device type 'oscillatr'"},
                               {15, 12, "the range of attack is 0..100"},
                               {19, 17, "expected a command as two hex digits"}};
  // The exact count is what proves that no mistake causes further errors; the loop below only
  // checks those that are expected. It is an ASSERT because the loop indexes the list.
  ASSERT_EQ(r.errors.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(r.errors[i].message);
    EXPECT_EQ(r.errors[i].line, expected[i].line);
    EXPECT_EQ(r.errors[i].column, expected[i].column);
    EXPECT_NE(r.errors[i].message.find(expected[i].fragment), std::string::npos);
  }
  // The single line and message of the result repeat the first entry of the list, for callers that
  // show only one error.
  EXPECT_EQ(r.line, 4);
  EXPECT_EQ(r.message, r.errors[0].message);
  EXPECT_FALSE(r.stoppedEarly);
  EXPECT_TRUE(image.channels.empty());
}

TEST(SongSource, StopsAfterTheErrorLimit) {
  std::string text = "speed 1\nrowsPerBeat 1\nmaster 0\nchannel c\n  device o output\n";
  for (int i = 0; i < 30; ++i) text += "  device d" + std::to_string(i) + " nothing\n";
  SongImage image;
  const SourceParseResult r = parseSongSource(text, image);
  EXPECT_EQ(r.errors.size(), size_t(kMaxSourceErrors));
  EXPECT_TRUE(r.stoppedEarly);
  EXPECT_EQ(r.errors.back().line, 5 + kMaxSourceErrors);
}

TEST(SongSource, LineEndingsCommentsAndLayout) {
  // CRLF, tabs, a byte-order mark, trailing comments and free row spacing read the same.
  const std::string unix =
      "speed 3\nrowsPerBeat 4\nmaster 0\nchannel c\n  lanes 3\n"
      "pattern 0 rows 2\n  channel c\n    1 C#4 | 07 10\n";
  // A hex escape in a C++ string takes in as many hex digits as follow it. The text after the
  // byte-order mark works because "s" is not one; a word starting with a letter from a to f would
  // need a separate literal.
  const std::string other =
      "\xEF\xBB\xBFspeed 3 # three\r\nrowsPerBeat\t4\r\n\r\nmaster 0\r\n"
      "channel c  # the only one\r\n\tlanes 3\r\n"
      "pattern 0 rows 2\r\n\tchannel c\r\n\t\t1   C#4   |   07   10\r\n";
  EXPECT_EQ(writeSongImage(compile(unix)), writeSongImage(compile(other)));
}

TEST(SongSource, FixturesRoundTrip) {
  const std::string odd = readText("tests/fixtures/odd.fgimg");
  SongImage image;
  // This fixture is a binary image, so it enters through the image reader and only then goes out
  // to text and back. The image reader is given descriptors, from which it gets the parameters of
  // each device type.
  ASSERT_TRUE(parseSongImage(Bytes(odd.begin(), odd.end()), image, descriptors).ok());
  expectSourceRoundTrip(image, "odd.fgimg");
  for (const char* path : {"songdata/song.fgsong", "tests/fixtures/tiny.fgsong"}) {
    const SongImage compiled = compile(readText(path));
    expectSourceRoundTrip(compiled, path);
    // The compiled image reads back through the checked reader.
    const Bytes bytes = writeSongImage(compiled);
    // This closes the loop on the binary side: the bytes written from compiled source must be
    // accepted by the image reader and written again unchanged.
    SongImage parsed;
    EXPECT_TRUE(parseSongImage(bytes, parsed, descriptors).ok()) << path;
    EXPECT_EQ(writeSongImage(parsed), bytes) << path;
  }
}

// Both printed styles, with values in units and as plain levels, read back to the identical
// bytes without a warning, and printing is stable.
void expectBothStylesRoundTrip(const SongImage& image, const std::string& what) {
  // The bytes are taken once, and all four combinations of style and value form must lead back to
  // them. A shorter or more readable print may therefore not lose or round a value.
  const Bytes bytes = writeSongImage(image);
  for (const SourceStyle style : {SourceStyle::full, SourceStyle::compact}) {
    for (const ValueForm form : {ValueForm::units, ValueForm::levels}) {
      SCOPED_TRACE(std::string(style == SourceStyle::full ? "full" : "compact") +
                   (form == ValueForm::units ? ", units" : ", levels"));
      const std::string text = printSongSource(image, style, form);
      SongImage again;
      const SourceParseResult r = parseSongSource(text, again);
      ASSERT_TRUE(r.ok()) << what << ": line " << r.line << ": " << r.message;
      // The streamed text is evaluated only when the check fails, so warnings[0] is not touched
      // while the list is empty.
      EXPECT_TRUE(r.warnings.empty())
          << what << ": line " << r.warnings[0].line << ": " << r.warnings[0].message;
      EXPECT_EQ(writeSongImage(again), bytes) << what;
      // The second print must use the same style and form as the first, since the four texts may
      // differ from one another.
      EXPECT_EQ(printSongSource(again, style, form), text) << what;
    }
  }
}

TEST(SongSource, FixturesExamplesAndTheSongRoundTripFullAndCompact) {
  namespace fs = std::filesystem;
  int images = 0;
  // tests/fixtures holds named fixtures and may hold fuzz seeds, whose first byte chooses the
  // reader (even: image, odd: source).
  for (const auto& entry : fs::directory_iterator(fs::path(FG_SOURCE_DIR) / "tests/fixtures")) {
    const std::string name = entry.path().filename().string();
    const std::string bytes = readText("tests/fixtures/" + name);
    std::string_view body = bytes;
    bool source = entry.path().extension() == ".fgsong";
    // A file without an extension is taken as a fuzz seed. Its first byte only selects the reader
    // and is removed before parsing; an empty file has no such byte and is skipped. For example, a
    // seed that starts with byte 3 is read as source from its second byte on.
    if (entry.path().extension().empty()) {
      if (body.empty()) continue;
      source = (uint8_t(body[0]) % 2) == 1;
      body.remove_prefix(1);
    } else if (!source && entry.path().extension() != ".fgimg") {
      continue;
    }
    SongImage image;
    const bool ok = source
                        ? parseSongSource(body, image).ok()
                        : parseSongImage(Bytes(body.begin(), body.end()), image, descriptors).ok();
    // Input that the reader refuses is passed over, since only accepted images have a round trip
    // to check. The count keeps this from hiding a run in which nothing was accepted.
    if (!ok) continue;
    ++images;
    expectBothStylesRoundTrip(image, name);
  }
  EXPECT_GE(images, 2);  // odd.fgimg and tiny.fgsong at least; fuzz seeds are mostly refused
  for (const auto& entry : fs::directory_iterator(fs::path(FG_SOURCE_DIR) / "examples")) {
    if (entry.path().extension() != ".fgsong") continue;
    const std::string name = "examples/" + entry.path().filename().string();
    // Examples go through compile, so unlike a refused seed, an example that does not parse fails
    // the test.
    expectBothStylesRoundTrip(compile(readText(name)), name);
    ++images;
  }
  std::ifstream in(FG_SONG_IMAGE_FILE, std::ios::binary);
  const Bytes song((std::istreambuf_iterator<char>(in)), {});
  SongImage image;
  ASSERT_TRUE(parseSongImage(song, image, descriptors).ok()) << FG_SONG_IMAGE_FILE;
  expectBothStylesRoundTrip(image, "the built-in song");
  // The compact form is the shorter one.
  EXPECT_LT(printSongSource(image, SourceStyle::compact).size(), printSongSource(image).size() / 3);
  // The song has values in units and modes; --levels writes none of them.
  const std::string levels = printSongSource(image, SourceStyle::full, ValueForm::levels);
  EXPECT_NE(printSongSource(image), levels);
  // The search covers the whole printed text, so a label in the song that contained one of these
  // strings would fail the check as well.
  for (const char* unit : {"dB ", "ms ", "Hz ", "sawtooth", "lowpass"})
    EXPECT_EQ(levels.find(unit), std::string::npos) << unit;
}

// Random images that use the whole freedom of the format: odd values in every field.
class RandomImages {
 public:
  // All draws come from this one generator, so the seed and the order of the draws determine every
  // image. Adding or moving a draw changes all the values that follow it. The standard fixes the
  // output of mt19937, and the results are reduced with plain remainders, so a seed gives the same
  // images on each platform.
  explicit RandomImages(uint32_t seed) : random_(seed) {}

  SongImage next() {
    SongImage s;
    s.speed = byte();
    s.rowsPerBeat = byte();
    s.masterChannel = int8_t(byte());
    s.orderList.resize(below(5));
    for (auto& e : s.orderList) e = uint8_t(below(4));
    s.channels.resize(below(4));
    for (ImageChannel& c : s.channels) {
      c.noteColumnCount = uint8_t(chance(8) ? 8 : below(3));
      c.laneCount = uint8_t(chance(8) ? 8 : below(3));
      // Entries past the lane count are set to 0 because the image bytes hold controllers only for
      // existing lanes. Among those, 255 is the value for a lane with none, and it is drawn more
      // often than chance would give it.
      for (auto& id : c.laneController) id = 0;
      for (int j = 0; j < c.laneCount; ++j) c.laneController[size_t(j)] = chance(3) ? 255 : byte();
      c.volume = byte();
      randomPatch(c.patch);
    }
    // The order of these steps matters: the pattern count is read after the order list is filled,
    // and the cells are then sized from the channels and the pattern lengths.
    s.patternLengths.resize(size_t(s.patternCount()));
    for (auto& len : s.patternLengths) len = uint8_t(chance(5) ? 0 : below(4));
    s.cells.resize(s.channels.size());
    for (size_t ch = 0; ch < s.channels.size(); ++ch) {
      s.cells[ch].resize(s.patternLengths.size());
      for (size_t p = 0; p < s.patternLengths.size(); ++p) {
        auto& cells = s.cells[ch][p];
        // The sizes must agree exactly with the channel's column and lane counts and with the
        // pattern's length, since the image is validated before use. New cells start at 0, and
        // about half of them stay so.
        cells.notes.assign(s.channels[ch].noteColumnCount, Bytes(s.patternLengths[p]));
        for (auto& column : cells.notes)
          for (auto& v : column) v = chance(2) ? 0 : byte();
        cells.commands.assign(s.channels[ch].laneCount,
                              std::vector<CommandCell>(s.patternLengths[p]));
        for (auto& lane : cells.commands)
          for (auto& cell : lane)
            if (!chance(2)) cell = {byte(), byte()};
      }
    }
    // One image in ten has all 32 phrases, the most the format allows, as phrase numbers run from
    // 0 to 31.
    s.phrases.resize(chance(10) ? 32 : below(3));
    for (ImagePhrase& ph : s.phrases) {
      ph.length = uint8_t(below(4));
      ph.columnCount = uint8_t(chance(8) ? 8 : below(3));
      ph.stepsPerBeat = byte();
      ph.columns.assign(ph.columnCount, std::vector<ImagePhraseStep>(ph.length));
      for (auto& column : ph.columns)
        for (auto& step : column) {
          // About a quarter of the steps take special forms with note index and octave at 0.
          // Semitone -127 is the one that a step without a line compiles to, so the printer meets
          // steps it may leave out as well as arbitrary ones.
          const int kind = int(below(4));
          step.noteIndex = kind == 0 ? 0 : byte();
          step.semitone = kind == 0 ? int8_t(chance(2) ? -127 : 97) : int8_t(byte());
          step.octave = kind == 0 ? 0 : int8_t(byte());
        }
    }
    return s;
  }

 private:
  // The argument must not be 0, because it is the divisor of a remainder. The result runs from 0
  // to n - 1, so chance(n) is true about once in n draws.
  uint32_t below(uint32_t n) { return random_() % n; }
  bool chance(uint32_t n) { return below(n) == 0; }
  uint8_t byte() { return uint8_t(random_()); }

  void randomPatch(ImagePatch& patch) {
    const size_t count = below(5);
    // Only a patch without devices may carry another version; one with devices must have the
    // current version, or the reader refuses it.
    patch.version = count == 0 && chance(2) ? byte() : uint8_t(kPatchVersion);
    patch.devices.resize(count);
    for (ImageDevice& d : patch.devices) {
      static const int kTypes[] = {512, 513, 514, 516, 517, 519, 521, 523, 524, 529, 534, 537, 540};
      // Types run from 512 to 767, and one device in four takes any number in that range, whether
      // or not it is in the list above.
      d.type = chance(4) ? 512 + int(below(256)) : kTypes[below(std::size(kTypes))];
      const auto params = descriptors(d.type);
      d.params.resize(params.size());
      for (size_t i = 0; i < params.size(); ++i) {
        ImageParam& p = d.params[i];
        const int bytes = storedWidthBytes(params[i]);
        // The shift is done in 64 bits because a four-byte field needs 1 << 32, which does not fit
        // in 32. The range is also taken in 64 bits: 2147483647 - -2147483647 = 4294967294 would
        // overflow an int.
        const uint64_t fieldMax = (uint64_t(1) << (8 * bytes)) - 1;
        const uint64_t rangeMax = uint64_t(int64_t(params[i].maximum) - params[i].minimum);
        // One value in four may be anything its field can hold, which includes raw values above
        // the range that the source marks with "!". The others stay within the range.
        p.raw = uint32_t(chance(4) ? random_() % (fieldMax + 1) : random_() % (rangeMax + 1));
        // A parameter that cannot be modulated keeps its binding fields at zero, as the image
        // reader leaves them.
        if (!params[i].modulatable) continue;
        if (chance(2)) {
          p.controller = -1;
          p.rawAtZero = p.rawAtOne = p.raw;
        } else {
          p.controller = int8_t(byte());
          p.rawAtZero = below(65536);
          p.rawAtOne = chance(3) ? p.raw : below(65536);
        }
      }
      // Half of the inputs are unconnected. The others are mostly 0 to 5, which reaches real
      // devices and, as a patch has at most four, also numbers just past the last one.
      for (auto& link : d.links) link = chance(2) ? 0 : chance(4) ? byte() : uint8_t(below(6));
    }
  }

  std::mt19937 random_;
};

TEST(SongSource, RandomOddImagesRoundTrip) {
  RandomImages images(2024);
  for (int i = 0; i < 400; ++i) {
    // The seed is fixed, so the index shown in a failure identifies the image again. Each image
    // first passes through the binary form, and the source checks then use the image that was read
    // back.
    const SongImage image = images.next();
    ASSERT_EQ(validateSongImage(image), "") << i;
    const Bytes bytes = writeSongImage(image);
    SongImage parsed;
    const ImageParseResult r = parseSongImage(bytes, parsed, descriptors);
    ASSERT_TRUE(r.ok()) << i << ": " << r.message;
    EXPECT_EQ(writeSongImage(parsed), bytes) << i;
    expectSourceRoundTrip(parsed, "random image " + std::to_string(i));
    expectBothStylesRoundTrip(parsed, "random image " + std::to_string(i));
  }
}

TEST(SongSource, MangledTextFailsCleanlyOrRoundTrips) {
  // Deterministic mutations of a real source: the reader either names a line inside the text
  // or accepts it, and what it accepts is a valid image that survives print and read.
  const std::string original = readText("tests/fixtures/tiny.fgsong");
  // An unreadable fixture comes back as an empty string. Without this check the edit loop would do
  // nothing, and each round would only parse empty text.
  ASSERT_FALSE(original.empty());
  const int lineCount = int(std::count(original.begin(), original.end(), '\n')) + 1;
  const std::string alphabet = " \n\t#.-:|!@0123456789abcdefABCDEFxC#G-4offcutmod..";
  // Several entries sit at the limits of number reading: @300 is above the largest link of 255,
  // the row of nines does not fit in 64 bits, 1e9999 is beyond a double, and 0x has no digits
  // after its prefix.
  const char* words[] = {"channel",
                         "pattern",
                         "phrase",
                         "device",
                         "inputs",
                         "mod",
                         "off",
                         "rest",
                         "-",
                         "@300",
                         "99999999999999999999",
                         "0x",
                         "1e9999",
                         "-0",
                         "..",
                         "|",
                         "!",
                         "velocity",
                         "none",
                         "speed",
                         "order 3"};
  std::mt19937 random(777);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    // Each round starts from the unchanged text and makes one to three edits, so damage does not
    // build up and a fair share of the results still parses.
    std::string text = original;
    const int edits = 1 + int(random() % 3);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = random() % text.size();
      switch (random() % 5) {
        case 0:
          // The count may reach past the end of the text; erase then stops at the end. The
          // position itself is valid, because the loop ends once the text is empty.
          text.erase(at, 1 + random() % 4);
          break;
        case 1:
          text.insert(at, 1, alphabet[random() % alphabet.size()]);
          break;
        case 2:
          text.insert(at, std::string(" ") + words[random() % std::size(words)] + " ");
          break;
        case 3:
          // Any byte can land here, including zero and bytes outside ASCII, so the reader has to
          // cope with text that is not printable.
          text[at] = char(random());
          break;
        default: {  // duplicate a line
          const size_t start = text.rfind('\n', at);
          const size_t end = text.find('\n', at);
          const size_t from = start == std::string::npos ? 0 : start + 1;
          text.insert(
              from,
              text.substr(from, (end == std::string::npos ? text.size() : end) - from) + "\n");
        }
      }
    }
    SongImage image;
    const SourceParseResult r = parseSongSource(text, image);
    if (!r.ok()) {
      EXPECT_GE(r.line, 1);
      // The line count is that of the original, and edits can add lines, so the bound leaves some
      // room above it.
      EXPECT_LE(r.line, lineCount + 64);
      EXPECT_EQ(r.message.find('\n'), std::string::npos);
      continue;
    }
    ++accepted;
    // Accepted text has to yield an image that passes validation before it is written and printed,
    // so a reader that lets a bad structure through is caught here.
    ASSERT_EQ(validateSongImage(image), "") << text;
    expectSourceRoundTrip(image, "mangled text");
  }
  EXPECT_GT(accepted, 100);  // the mutations also reach the paths that accept
}

}  // namespace
}  // namespace fg

/*
 * Holds the parameter descriptions and the names of the device types. Each of the two tables is
 * built on first use and then stays unchanged, so the spans and name pointers handed out remain
 * valid until the program ends. The type number minus kFirstDeviceType is the index into both, and
 * the public lookups keep it in range. A parameter's number is its place in its type's list, so
 * the order of the add calls is part of the data.
 */
#include "engine/song/param_descriptors.h"

#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace fg {
namespace {

// Scales are single-precision values; where a scale is a fraction it is written as the float
// nearest to it.
constexpr float k1 = 1.0f;
constexpr float k1Over255 = 0.003921568859368563f;
constexpr float k1Over256 = 0.00390625f;
constexpr float k1Over100 = 0.0099999998f;
constexpr float k1Over32 = 0.03125f;
constexpr float k1Over10 = 0.1f;
constexpr float k1Over16 = 0.0625f;
constexpr float k1Over64 = 0.015625f;
constexpr float k1Over63 = 0.01587301678955555f;
constexpr float k1Over62 = 0.016129031777381897f;
constexpr float k1Over8 = 0.125f;
constexpr float k1Over127 = 0.007874015718698502f;
constexpr float k1Over128 = 0.0078125f;
constexpr float k1Over32767 = 3.0518509447574615e-05f;
constexpr float k4Over255 = 0.01568627543747425f;
constexpr float k1Over1000 = 0.001f;
constexpr float k1Over44100 = 2.2675736545352265e-05f;
constexpr float k5Over64 = 0.078125f;

// Generated descriptors point into names, so a Table may be moved, but a copy's descriptors would
// still point at the original's strings.
struct Table {
  std::array<std::vector<ParamDescriptor>, 256> rows;
  std::deque<std::string> names;  // storage for generated names; a deque never moves them

  void add(int type, const char* name, int32_t minimum, int32_t maximum, float scale,
           bool modulatable) {
    rows[type - kFirstDeviceType].push_back(
        ParamDescriptor{scale, minimum, maximum, uint8_t(modulatable ? 1 : 0), name});
  }
  // A group of parameters that share a range: name0, name1, ... (or name1.. with first = 1).
  void addGroup(int type, const char* stem, int count, int first, int32_t minimum, int32_t maximum,
                float scale, bool modulatable) {
    // The name has to be stored before add takes its pointer. The stem harmonicLevel with count 50
    // and first 1 gives harmonicLevel1 to harmonicLevel50.
    for (int i = 0; i < count; ++i) {
      names.push_back(std::string(stem) + std::to_string(first + i));
      add(type, names.back().c_str(), minimum, maximum, scale, modulatable);
    }
  }
};

// A parameter inserted in the middle of a type's run renumbers those after it. Types without a
// call here, such as 526, 539 and 543, keep an empty list.
Table buildTable() {
  Table t;
  constexpr bool mod = true, fixed = false;
  // 512: stereo output pair; as a Patch's output device it carries the four sends.
  t.addGroup(512, "sendBus", 4, 0, 0, 7, k1, fixed);
  // The sendBus group takes numbers 0 to 3, so these are 4 to 7.
  t.addGroup(512, "sendPostVolume", 4, 0, 0, 1, k1, fixed);
  // 513: oscillator.
  t.add(513, "waveform", 0, 3, k1, fixed);
  t.add(513, "phaseOffset", 0, 255, k1Over256, fixed);
  t.add(513, "retrigger", 0, 1, k1, fixed);
  t.add(513, "harmonicLimit", 0, 7, k1, fixed);
  // 514: envelope.
  t.add(514, "unused", 0, 100, k1Over100, mod);
  t.add(514, "attack", 0, 100, k1Over100, mod);
  t.add(514, "decay", 0, 100, k1Over100, mod);
  t.add(514, "sustain", 0, 100, k1Over100, mod);
  t.add(514, "release", 0, 100, k1Over100, mod);
  t.add(514, "timeScale", 0, 127, k1Over32, mod);
  t.add(514, "attackCurve", -16, 16, k1Over10, mod);
  t.add(514, "decayCurve", -16, 16, k1Over10, mod);
  t.add(514, "releaseCurve", -16, 16, k1Over10, mod);
  t.add(514, "resumeFromLevel", 0, 1, k1, fixed);
  t.add(514, "releaseAtOnce", 0, 1, k1, fixed);
  // 515: reverb.
  t.add(515, "wetLevel", 0, 16, k1Over16, mod);
  t.add(515, "roomSize", 0, 255, k1Over64, mod);
  t.add(515, "combFeedback", 0, 63, k1Over63, mod);
  t.add(515, "allpassFeedback", 0, 63, k1Over63, mod);
  t.add(515, "brightness", 0, 63, k1Over63, mod);
  t.add(515, "mix", 0, 62, k1Over62, mod);
  // 516: filter.
  t.add(516, "filterMode", 0, 2, k1, fixed);
  t.add(516, "cutoff", 0, 10000, k1, mod);
  t.add(516, "resonance", 0, 99, k1, mod);
  t.add(516, "cutoffDepth", -10000, 10000, k1, fixed);
  t.add(516, "resonanceDepth", 0, 100, k1, fixed);
  // 517: arithmetic with mix.
  t.add(517, "operation", 0, 2, k1, fixed);
  t.add(517, "offsetA", -127, 127, k1Over8, mod);
  t.add(517, "offsetB", -127, 127, k1Over8, mod);
  t.add(517, "gainA", -127, 127, k1Over8, mod);
  t.add(517, "gainB", -127, 127, k1Over8, mod);
  t.add(517, "mixLaw", 0, 3, k1, fixed);
  // 518: noise.
  t.add(518, "filtered", 0, 1, k1, fixed);
  // 519: spectral pad generator.
  t.add(519, "harmonicCount", 1, 50, k1, fixed);
  t.add(519, "bandwidth", 1, 127, k1, fixed);
  t.add(519, "bandwidthScale", -127, 127, k1Over127, fixed);
  t.add(519, "falloff", 0, 3, k1, fixed);
  // Four parameters come before this group, so the levels are numbers 4 to 53 and phaseSeed is 54.
  t.addGroup(519, "harmonicLevel", 50, 1, 0, 32767, k1Over32767, fixed);
  t.add(519, "phaseSeed", 1, 64, k1, fixed);
  // 521: sampler.
  t.add(521, "note", 0, 11, k1, fixed);
  t.add(521, "octave", 0, 9, k1, fixed);
  t.add(521, "sampleLength", 0, 255, k4Over255, fixed);
  t.add(521, "searchWidth", 0, 255, k1Over255, fixed);
  // The maximum is 256 while the scale is 1/255, so the top of the range comes to slightly more
  // than 1.
  t.add(521, "regionStart", 0, 256, k1Over255, fixed);
  t.add(521, "regionEnd", 0, 256, k1Over255, fixed);
  t.add(521, "loop", 0, 1, k1, fixed);
  t.add(521, "restartOnGate", 0, 1, k1, fixed);
  // 522: voice frequency.
  t.add(522, "unused", 0, 1, k1, fixed);
  t.add(522, "voice", 0, 8, k1, fixed);
  // 523: pitch and ratio conversion.
  t.add(523, "conversion", 0, 6, k1, fixed);
  t.add(523, "amount", -100, 100, k1, mod);
  // 524: constant.
  t.add(524, "value", -2147483647, 2147483647, k1Over1000, fixed);
  // 527: per-voice input selector (its parameter has no effect).
  t.add(527, "unused", 0, 65535, k1, mod);
  // 529: delay.
  t.add(529, "delayTime", 1, 16384, k1Over44100, mod);
  t.add(529, "modDepth", 0, 255, k1Over255, mod);
  t.add(529, "feedback", 0, 127, k1Over127, mod);
  t.add(529, "feedbackOn", 0, 1, k1, fixed);
  // 530: chorus.
  t.add(530, "seed", 0, 65535, k1, fixed);
  t.add(530, "lineCount", 0, 8, k1, fixed);
  t.add(530, "spare", 0, 127, k1Over128, fixed);
  t.add(530, "baseDelay", 0, 2048, k1, fixed);
  t.add(530, "depthRatio", 0, 127, k1Over128, fixed);
  t.add(530, "baseRate", 1, 255, k1Over64, fixed);
  t.add(530, "delaySpread", 0, 127, k1Over128, fixed);
  t.add(530, "depthSpread", 0, 127, k1Over128, fixed);
  t.add(530, "rateSpread", 0, 127, k1Over128, fixed);
  // 532: bus input.
  t.add(532, "bus", 0, 9, k1, fixed);
  // 534: equaliser, four groups of eight, band b using b, 8 + b, 16 + b, 24 + b.
  t.addGroup(534, "bandType", 8, 0, -1, 6, k1, fixed);
  t.addGroup(534, "bandFrequency", 8, 0, 0, 65535, k1, fixed);
  t.addGroup(534, "bandGain", 8, 0, -15, 15, k1, fixed);
  t.addGroup(534, "bandQ", 8, 0, -32, 32, k1, fixed);
  // 535: waveshaper.
  t.add(535, "shape", 0, 3, k1, fixed);
  t.add(535, "shapeAmount", 0, 255, k1Over10, mod);
  t.add(535, "drive", 0, 255, k1Over8, mod);
  t.add(535, "outputGain", 0, 255, k1Over32, mod);
  t.add(535, "hardClip", 0, 1, k1, fixed);
  // 537: compressor.
  t.add(537, "thresholdDb", -60, 0, k1, fixed);
  t.add(537, "slope", 0, 16, k1Over16, mod);
  // The scale of 5/64 turns the range 1 to 128 into about 0.078 to 10.
  t.add(537, "attackMs", 1, 128, k5Over64, mod);
  t.add(537, "releaseMs", 1, 256, k1, mod);
  // 540: four-input mixer.
  t.addGroup(540, "gain", 4, 0, 0, 255, k1Over64, mod);
  return t;
}

// The local static is built once, even when several threads make the first call together.
const Table& table() {
  static const Table t = buildTable();
  return t;
}

struct TypeName {
  int type;
  const char* name;
};
// These names replace the generated ones. Each type must lie in the device type range, as its
// number becomes an array index without a check.
constexpr TypeName kTypeNames[] = {
    {512, "output"},     {513, "oscillator"},     {514, "envelope"},      {515, "reverb"},
    {516, "filter"},     {517, "arithmetic"},     {518, "noise"},         {519, "pad"},
    {521, "sampler"},    {522, "voiceFrequency"}, {523, "pitch"},         {524, "constant"},
    {526, "tempo"},      {527, "selector"},       {529, "delay"},         {530, "chorus"},
    {532, "busInput"},   {534, "equaliser"},      {535, "waveshaper"},    {537, "compressor"},
    {539, "multiplier"}, {540, "mixer"},          {543, "selectorPlain"},
};

// Gives each type in the range a name of its own, so deviceTypeFromName can turn any result of
// deviceTypeName for such a type back into its number.
const std::array<std::string, 256>& generatedTypeNames() {
  static const std::array<std::string, 256> names = [] {
    std::array<std::string, 256> n;
    for (int type = kFirstDeviceType; type <= kLastDeviceType; ++type) {
      const bool silent = type == 520 || type == 525 || type == 528 || type == 531 || type == 533 ||
                          type == 536 || type == 538 || type == 541 || type == 542;
      n[type - kFirstDeviceType] = (silent ? "silent" : "type") + std::to_string(type);
    }
    // Must come after the loop above, which would otherwise overwrite these names.
    for (const TypeName& t : kTypeNames) n[t.type - kFirstDeviceType] = t.name;
    return n;
  }();
  return names;
}

}  // namespace

// An empty span means either a number outside the range or a type without parameters; the result
// alone does not tell which.
std::span<const ParamDescriptor> descriptors(int deviceType) {
  if (deviceType < kFirstDeviceType || deviceType > kLastDeviceType) return {};
  return table().rows[deviceType - kFirstDeviceType];
}

// Counts the bits that hold the distance from minimum to maximum: 0 to 7 takes 3 bits, 0 to 100
// takes 7, and -16 to 16, a distance of 32, takes 6.
int storedWidthBits(const ParamDescriptor& d) {
  // Subtracts unsigned because the signed difference can overflow. For -2147483647 to 2147483647
  // it wraps to -2; a negative result thus means a distance of 2147483648 or more, which needs all
  // 32 bits.
  const int32_t diff = int32_t(uint32_t(d.maximum) - uint32_t(d.minimum));
  if (diff < 0) return 32;
  // A range of a single value still takes one bit, where the loop below would count none.
  if (diff == 0) return 1;
  int bits = 0;
  for (uint32_t v = uint32_t(diff); v != 0; v >>= 1) ++bits;
  return bits;
}

// The fallback "unknown" is no type's name, so deviceTypeFromName answers it with -1.
const char* deviceTypeName(int deviceType) {
  if (deviceType < kFirstDeviceType || deviceType > kLastDeviceType) return "unknown";
  return generatedTypeNames()[deviceType - kFirstDeviceType].c_str();
}

// Compares whole names, case included, one type after another, so generated names such as
// silent520 are found too. The argument must be a null-terminated string.
int deviceTypeFromName(const char* name) {
  for (int type = kFirstDeviceType; type <= kLastDeviceType; ++type)
    if (std::strcmp(generatedTypeNames()[type - kFirstDeviceType].c_str(), name) == 0) return type;
  return -1;
}

}  // namespace fg

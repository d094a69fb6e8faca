// The signal utilities: output pair, arithmetic, voice frequency, pitch, constant, tempo,
// selectors, bus input, multiplier, mixer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/devices/arithmetic.h"
#include "engine/devices/bus_input.h"
#include "engine/devices/constant.h"
#include "engine/devices/mixer.h"
#include "engine/devices/multiplier.h"
#include "engine/devices/output_pair.h"
#include "engine/devices/pitch.h"
#include "engine/devices/selector.h"
#include "engine/devices/voice_frequency.h"
#include "support/device_harness.h"
#include "support/song_builder.h"

namespace fg {
namespace {

using test::DeviceHarness;

// A device of a type without processing keeps whatever its buffer holds: a fixed test input.
Device& fixedInput(DeviceHarness& h, float value) {
  // Each call adds a device of its own, so several inputs in one test hold their values side by
  // side. Tests keep Device references across these calls, so adding a device must not move the
  // earlier ones.
  Device& d = h.add(520);
  for (float& s : d.output) s = value;
  return d;
}

// A Block of 150 frames becomes 300 floats, with left at index 2i and right at 2i + 1. Index 298
// is therefore the left sample of the last frame, and the unlinked right side stays 0 beside a
// linked left.
TEST(OutputPair, InterleavesLeftAndRight) {
  DeviceHarness h;
  Device& out = h.add(512);
  const float* silent = h.render(out);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(silent[i], 0.0f);
  DeviceHarness::link(out, outputPair::kLeftIn, fixedInput(h, 0.25f));
  const float* left = h.render(out);
  EXPECT_EQ(left[0], 0.25f);
  EXPECT_EQ(left[1], 0.0f);
  EXPECT_EQ(left[298], 0.25f);
  EXPECT_EQ(left[299], 0.0f);
}

// The expected values follow a + w * (op(a, b) - a), where the law turns m into the weight w: m, 1
// - m, or the square root of either. For kMultiply with kMixInverseRoot and m = 0.75, w is
// sqrt(0.25) = 0.5, so 2 + 0.5 * (6 - 2) = 4.
TEST(Arithmetic, OperationsAndMixLaws) {
  using namespace arithmetic;
  struct Case {
    int operation, mixLaw;
    float a, b, m;  // NaN m: input 2 unlinked
    float expected;
  };
  const float unlinked = NAN;
  const Case cases[] = {
      {kAdd, kMixLinear, 2.0f, 3.0f, unlinked, 5.0f},
      {kMultiply, kMixLinear, 2.0f, 3.0f, unlinked, 6.0f},
      {kSignedPower, kMixLinear, -8.0f, 0.5f, unlinked, float(-std::sqrt(8.0))},  // not NaN
      {kSignedPower, kMixLinear, 0.0f, 0.5f, unlinked, 0.0f},
      {kAdd, kMixInverse, 2.0f, 3.0f, unlinked, 2.0f},  // m = 1 keeps input 0
      {kAdd, kMixInverseRoot, 2.0f, 3.0f, unlinked, 2.0f},
      {kAdd, kMixSquareRoot, 2.0f, 3.0f, unlinked, 5.0f},
      {kAdd, kMixLinear, 2.0f, 3.0f, 0.25f, 2.75f},
      {kAdd, kMixInverse, 2.0f, 3.0f, 0.25f, 4.25f},
      {kAdd, kMixSquareRoot, 2.0f, 3.0f, 0.25f, 3.5f},
      {kMultiply, kMixInverseRoot, 2.0f, 3.0f, 0.75f, 4.0f},
  };
  for (const Case& c : cases) {
    DeviceHarness h;
    // Stored 127 is an offset of 0 and 127 + 8 a gain of 1, so the result depends on the inputs
    // and the mix law alone.
    Device& d = h.add(517, {{kOperation, c.operation},
                            {kOffsetA, 127},
                            {kOffsetB, 127},
                            {kGainA, 127 + 8},
                            {kGainB, 127 + 8},
                            {kMixLaw, c.mixLaw}});
    DeviceHarness::link(d, kAIn, fixedInput(h, c.a));
    DeviceHarness::link(d, kBIn, fixedInput(h, c.b));
    // NaN compares unequal even to itself, so the marker for an unlinked input has to be found
    // with isnan.
    if (!std::isnan(c.m)) DeviceHarness::link(d, kMixIn, fixedInput(h, c.m));
    EXPECT_EQ(h.render(d)[7], c.expected) << c.operation << " law " << c.mixLaw;
  }
}

TEST(Arithmetic, UnlinkedInputsGiveTheOffsets) {
  DeviceHarness h;
  // offsetA = 1.5, offsetB = -2.25, gains 3 and 4 act on zeros.
  using namespace arithmetic;
  Device& d = h.add(517, {{kOperation, kAdd},
                          {kOffsetA, 127 + 12},
                          {kOffsetB, 127 - 18},
                          {kGainA, 127 + 24},
                          {kGainB, 127 + 32},
                          {kMixLaw, kMixLinear}});
  // Both gained inputs are 0, leaving 1.5 - 2.25 = -0.75. The unlinked mix input counts as 1, so
  // the linear law passes the whole sum.
  EXPECT_EQ(h.render(d)[0], -0.75f);
}

// An operation the device does not have ends the program with status -20 (236 as the parent
// sees it), on the calling thread or on a worker, and what was printed before still reaches
// standard output.
TEST(ArithmeticDeathTest, UnknownOperationFlushesOutputAndExitsWithMinus20) {
  // The lambdas capture nothing, so they convert to plain function pointers and both ways fit one
  // table.
  const struct {
    const char* name;
    void (*evaluate)();
  } kWays[] = {
      {"device",
       [] {
         DeviceHarness h;
         Device& d = h.add(517, {{arithmetic::kOperation, 3}});
         h.render(d);
       }},
      {"song rendered by the workers",
       [] {
         test::SongBuilder s(50, 2, 2, 1);
         s.order({0}).channel(0, 1, {}).channel(1, 1, {}).patternLength(0, 1);
         auto p = s.patch(0);
         const int out = p.add(512);
         const int arithmetic = p.add(517);
         // The link puts the arithmetic device in the path to the output; one that nothing reaches
         // would not stop the render.
         p.stored(arithmetic, "operation", 3).link(out, outputPair::kLeftIn, arithmetic);
         auto song = test::loadForTest(s.image(), 9);
         test::renderBlocks(song, 1);
       }},
  };
  const std::string path = ::testing::TempDir() + "arithmetic_stop_stdout.txt";
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    // Removes the file of the previous way, so the text read back below can only come from this
    // one.
    std::remove(path.c_str());
    // The statement runs in a child process, so redirecting standard output there leaves the
    // test's own output alone. The empty pattern accepts whatever the child writes to standard
    // error.
    EXPECT_EXIT(
        {
          // Into a file standard output is fully buffered: the text stays in the buffer unless
          // the stop flushes it.
          if (!std::freopen(path.c_str(), "w", stdout)) std::_Exit(1);
          std::printf("rendering");
          way.evaluate();
        },
        ::testing::ExitedWithCode(236), "");
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "rendering");
  }
  std::remove(path.c_str());
}

// A stored voice of 0 means the voice being rendered, and a higher number counts voices from 1, so
// 2 reads voiceFrequencies[1]. Voice 8 lies past the count of 3 and gives 0 instead of the value
// left in its slot.
TEST(VoiceFrequency, ReadsTheVoiceOrAChosenVoice) {
  DeviceHarness h(3);
  Device& own = h.add(522, {{voiceFrequency::kVoice, 0}});
  Device& second = h.add(522, {{voiceFrequency::kVoice, 2}});
  Device& beyond = h.add(522, {{voiceFrequency::kVoice, 8}});
  h.context().voiceCount = 3;
  h.context().voiceFrequencies[0] = 110.0f;
  h.context().voiceFrequencies[1] = 220.0f;
  h.context().voiceFrequencies[2] = 330.0f;
  h.context().voiceFrequencies[7] = 999.0f;  // stale: beyond the voice count
  EXPECT_EQ(h.render(own, 2)[149], 330.0f);
  EXPECT_EQ(h.render(second, 0)[0], 220.0f);
  EXPECT_EQ(h.render(beyond, 0)[0], 0.0f);
}

TEST(Pitch, Conversions) {
  struct Case {
    int conversion, amount;
    float base, control;  // NaN control: unlinked (1.0)
    float expected;
  };
  // Conversion 0 takes cents: an amount of 100 raises 440 Hz by one semitone. Conversions 3 to 6
  // add control * amount * step to the base, with steps of 0.1, 1, 10 and 100; for conversion 6
  // that is 1 + 0.25 * 2 * 100 = 51.
  const Case cases[] = {
      {0, 100, 440.0f, NAN,
       float(440.0 * std::pow(2.0, 100.0 * double(0.0099999998f) * double(0.083333336f)))},
      {1, -88, 440.0f, 3.0f, 440.0f},  // offset 88: the identity
      {2, -90, 440.0f, 0.5f, 440.0f},
      {3, 5, 1.0f, 2.0f, float(1.0 + 2.0 * double(float(0.1 * 5)))},
      {4, -7, 10.0f, NAN, 3.0f},
      {5, 3, 0.0f, 0.5f, 15.0f},
      {6, 2, 1.0f, 0.25f, 51.0f},
  };
  for (const Case& c : cases) {
    DeviceHarness h;
    // The amount is stored with 100 added, so -90 goes in as 10.
    Device& d = h.add(523, {{pitch::kConversion, c.conversion}, {pitch::kAmount, c.amount + 100}});
    DeviceHarness::link(d, pitch::kBaseIn, fixedInput(h, c.base));
    if (!std::isnan(c.control)) DeviceHarness::link(d, pitch::kControlIn, fixedInput(h, c.control));
    EXPECT_EQ(h.render(d)[3], c.expected) << "conversion " << c.conversion;
  }
}

TEST(Constant, FourByteValue) {
  DeviceHarness h;
  // The stored value has 2147483647 subtracted before scaling, so this one is exactly 0 and a
  // stored 0 is the lowest value.
  Device& zero = h.add(524, {{constant::kValue, 2147483647}});
  Device& negative = h.add(524, {{constant::kValue, 0}});
  EXPECT_EQ(h.render(zero)[0], 0.0f);
  // -2147483647 * 0.001f is -2147483.7486...; loading rounds toward zero, to the float step of
  // 0.25 above it, where round-to-nearest would give -2147483.75.
  EXPECT_EQ(negative.param(constant::kValue), -2147483.5f);
  EXPECT_EQ(h.render(negative)[149], negative.param(constant::kValue));
}

TEST(Tempo, BeatsPerSecond) {
  struct Case {
    int tempo;
    float expected;
  };
  // Beats per second are the tempo times the float nearest 1/60. That float is slightly too large,
  // but 120 times it still rounds to exactly 2. The last case forms the product in double and
  // rounds it once to float.
  for (const Case c :
       {Case{120, 2.0f}, Case{1, 0.016666668f}, Case{176, float(176 * double(0.016666668f))}}) {
    DeviceHarness h;
    Device& d = h.add(526);
    h.context().tempo = c.tempo;
    EXPECT_EQ(h.render(d)[0], c.expected) << c.tempo;
  }
}

// Input k holds k + 1, so the output shows which input was read. Voice 7 reads input 5 and does
// not wrap round. Rendering voice 4 after it shows that the choice follows the voice of each call.
TEST(Selector, VoiceSelectsItsInput) {
  for (int type : {527, 543}) {
    DeviceHarness h(8);
    Device& d = h.add(type);
    for (int k = 0; k < selector::kInputs; ++k)
      DeviceHarness::link(d, k, fixedInput(h, float(k + 1)));
    EXPECT_EQ(h.render(d, 3)[0], 4.0f);
    EXPECT_EQ(h.render(d, 7)[0], 6.0f);
    EXPECT_EQ(h.render(d, 4)[0], 5.0f);
  }
}

TEST(BusInput, SendBusesAndChannelInput) {
  DeviceHarness h;
  float buses[8 * 150] = {};
  float input[300];
  for (int i = 0; i < 150; ++i) {
    // The buses lie one after another, 150 mono samples each, so bus 5 starts at 750. The channel
    // input is interleaved instead: right sample 10 is input[21], which holds 20.
    buses[5 * 150 + i] = float(i);
    input[2 * i] = -1.0f;
    input[2 * i + 1] = float(i) * 2;
  }
  // The context refers to these local arrays, so they must outlive the renders below.
  h.context().sendBuses = buses;
  h.context().channelInput = input;
  Device& bus = h.add(532, {{busInput::kBus, 5}});
  Device& left = h.add(532, {{busInput::kBus, busInput::kLeftChannelInput}});
  Device& right = h.add(532, {{busInput::kBus, busInput::kRightChannelInput}});
  EXPECT_EQ(h.render(bus)[149], 149.0f);
  EXPECT_EQ(h.render(left)[10], -1.0f);
  EXPECT_EQ(h.render(right)[10], 20.0f);
}

TEST(MultiplierAndMixer, Products) {
  DeviceHarness h;
  Device& mul = h.add(539);
  EXPECT_EQ(h.render(mul)[0], 0.0f);
  DeviceHarness::link(mul, multiplier::kAIn, fixedInput(h, 3.0f));
  DeviceHarness::link(mul, multiplier::kBIn, fixedInput(h, -0.5f));
  EXPECT_EQ(h.render(mul)[0], -1.5f);

  // A stored gain of 64 is 1.0, so 128 is 2, 32 is 0.5 and 255 is 3.984375.
  Device& mix = h.add(540, {{mixer::kGain0, 64},
                            {mixer::kGain0 + 1, 128},
                            {mixer::kGain0 + 2, 32},
                            {mixer::kGain0 + 3, 255}});
  for (int k = 0; k < mixer::kInputs; ++k) DeviceHarness::link(mix, k, fixedInput(h, float(k + 1)));
  // The inputs 1 to 4 times their gains give 1 + 4 + 1.5 + 15.9375 = 22.4375. Every term is exact
  // in float, so the test can ask for equality.
  EXPECT_EQ(h.render(mix)[0], 1.0f + 4.0f + 1.5f + 4.0f * 3.984375f);
}

}  // namespace
}  // namespace fg

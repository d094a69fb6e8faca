// Graph evaluation: the memo, feedback loops, modulation, gate edges, voice contexts, resets.

#include "engine/graph/evaluate.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/devices/arithmetic.h"
#include "engine/devices/filter.h"
#include "engine/devices/mixer.h"
#include "engine/graph/constant_signals.h"
#include "support/device_harness.h"

namespace fg {
namespace {

using test::DeviceHarness;

// All the types share one harness, so each new device is rendered beside those added before it.
// The check covers the whole stereo Block, and a failure prints the type that broke it.
TEST(Evaluate, DeviceWithoutProcessingOutputsZeros) {
  DeviceHarness h;
  for (int type : {520, 525, 528, 531, 533, 536, 538, 541, 542, 600, 767}) {
    Device& d = h.add(type);
    const float* out = h.render(d);
    for (int i = 0; i < kStereoBlock; ++i) ASSERT_EQ(out[i], 0.0f) << type;
  }
}

// Two adders linked in a loop: A reads B, B reads A plus one. Each evaluation of A processes
// B once, and B reads A's previous Block, so A counts 1, 2, 3 ... without recursing.
TEST(Evaluate, FeedbackLoopReadsThePreviousBlock) {
  using namespace arithmetic;
  DeviceHarness h;
  // Stored 127 is 0 and 127 + 8 is 1 for the offsets and gains.
  Device& a = h.add(517, {{kOffsetA, 127}, {kOffsetB, 127}, {kGainA, 127 + 8}});
  // A passes its input on with gain 1 while B adds 1. In the first Block B reads A's silent output
  // and gives 1, so A gives 1; in the second B reads that 1 and A gives 2.
  Device& b = h.add(517, {{kOffsetA, 127}, {kOffsetB, 127 + 8}, {kGainA, 127 + 8}});
  DeviceHarness::link(a, kAIn, b);
  DeviceHarness::link(b, kAIn, a);
  for (int block = 1; block <= 3; ++block) {
    const float* out = h.render(a);
    EXPECT_EQ(out[0], float(block));
    EXPECT_EQ(out[149], float(block));
  }
}

TEST(Evaluate, SameEvaluationIdProcessesOnce) {
  using namespace arithmetic;
  DeviceHarness h;
  Device& a = h.add(517, {{kGainA, 127 + 8}});
  Device& b = h.add(517, {{kOffsetA, 127}, {kOffsetB, 127 + 8}, {kGainA, 127 + 8}});
  DeviceHarness::link(a, kAIn, b);
  DeviceHarness::link(b, kAIn, a);
  const float* first = h.render(a);
  // The value is copied because both calls return the same buffer: comparing through the two
  // pointers would compare a sample with itself.
  const float value = first[0];
  // This bypasses render and reuses the context it left, so the evaluation id is still the same.
  // Processing the loop again would let B read A's new output and change the value.
  const float* again = evaluateDevice(a, h.context());
  EXPECT_EQ(again, first);
  EXPECT_EQ(again[0], value);
}

TEST(Modulate, InterpolatesBetweenTheStoredEndPoints) {
  DeviceHarness h;
  Device& mixer = h.add(540);  // gains: 0..255, scale 1/64, modulatable
  const int gain0 = mixer::kGain0, gain1 = mixer::kGain0 + 1, gain2 = mixer::kGain0 + 2;
  DeviceHarness::bind(mixer, gain0, 3, 10, 20);
  // The end points are one stored step apart, so x = 0.5 gives 10.5 / 64. Rounding to a stored
  // step before scaling would fail here.
  DeviceHarness::bind(mixer, gain1, 3, 10, 11);
  DeviceHarness::bind(mixer, gain2, 4, 10, 20);  // another controller
  DeviceHarness::setStored(mixer, gain2, 7);
  struct Case {
    float x;
    float gain0;
    float gain1;
  };
  for (const Case& c : {Case{0.0f, 10 / 64.0f, 10 / 64.0f}, Case{1.0f, 20 / 64.0f, 11 / 64.0f},
                        Case{0.5f, 15 / 64.0f, 10.5f / 64.0f}}) {
    modulate(mixer, 3, c.x);
    EXPECT_EQ(mixer.param(gain0), c.gain0) << c.x;
    EXPECT_EQ(mixer.param(gain1), c.gain1) << c.x;  // between two stored steps
    EXPECT_EQ(mixer.param(gain2), 7 / 64.0f);
    EXPECT_EQ(mixer.params[gain0].raw, 0);  // the stored value is left alone
  }
}

TEST(Modulate, UsesTheMinimumAndSkipsFixedParameters) {
  DeviceHarness h;
  Device& arith = h.add(517);  // offsetA: -127..127, scale 1/8
  // The parameter's minimum is added before scaling: stored 0 gives (0 - 127) / 8 = -15.875 and
  // stored 254 gives (254 - 127) / 8 = 15.875.
  DeviceHarness::bind(arith, arithmetic::kOffsetA, 9, 0, 254);
  modulate(arith, 9, 0.0f);
  EXPECT_EQ(arith.param(arithmetic::kOffsetA), -15.875f);
  modulate(arith, 9, 1.0f);
  EXPECT_EQ(arith.param(arithmetic::kOffsetA), 15.875f);

  Device& filter = h.add(516);  // cutoffDepth is not modulatable
  const int depth = filter::kCutoffDepth;
  DeviceHarness::setStored(filter, depth, 10000);
  // The slot is filled in by hand with a matching controller and end points away from the stored
  // value, so a modulate that ignored the fixed flag would change the result.
  filter.params[depth].controller = 9;
  filter.params[depth].rawAtZero = 5;
  filter.params[depth].rawAtOne = 6;
  const float before = filter.param(depth);
  modulate(filter, 9, 1.0f);
  EXPECT_EQ(filter.param(depth), before);
  modulate(filter, 12, 1.0f);  // nothing bound
  EXPECT_EQ(filter.param(depth), before);
}

TEST(DetectEdge, HysteresisBand) {
  struct Case {
    std::vector<float> samples;
    std::vector<int> edges;
  };
  const Case cases[] = {
      {{0.0f, 0.0001f, 0.0002f}, {kNoEdge, kNoEdge, kNoEdge}},
      {{0.0f, 1.0f}, {kNoEdge, kRisingEdge}},
      {{1.0f, 0.0f}, {kRisingEdge, kFallingEdge}},
      {{1.0f, 0.0001f}, {kRisingEdge, kNoEdge}},
      // From inside the band a fall to 0 is not counted either.
      {{1.0f, 0.0001f, 0.0f, 0.5f}, {kRisingEdge, kNoEdge, kNoEdge, kRisingEdge}},
  };
  for (const Case& c : cases) {
    // The detector carries state from sample to sample, so each case starts with a fresh one.
    GateEdgeDetector d;
    for (size_t i = 0; i < c.samples.size(); ++i)
      EXPECT_EQ(detectEdge(d, c.samples[i]), c.edges[i]) << "sample " << i;
  }
}

// The two thresholds are the doubles 0.00009 and 0.00011, and a float gate sample is compared
// after widening: 0.00011f (0.000110000000859) is above the upper one and the float below it is
// not; 0.00009f (0.0000900000014) is above the lower one and the float below it is not.
TEST(DetectEdge, AtBothThresholdsAndBetween) {
  const float upper = 0.00011f, belowUpper = std::nextafter(upper, 0.0f);
  const float lower = 0.00009f, belowLower = std::nextafter(lower, 0.0f);
  struct Case {
    const char* what;
    float previous, x;
    int edge;
  };
  const Case cases[] = {
      {"rise onto the float at the upper threshold", 0.0f, upper, kRisingEdge},
      {"no rise to the float below it", 0.0f, belowUpper, kNoEdge},
      {"no rise to a value inside the band", 0.0f, 0.000105f, kNoEdge},
      {"no rise just above 0.0001", 0.0f, 0.000101f, kNoEdge},
      {"rise from the float below the lower threshold", belowLower, 1.0f, kRisingEdge},
      {"no rise from the float at the lower threshold", lower, 1.0f, kNoEdge},
      {"fall to the float below the lower threshold", 1.0f, belowLower, kFallingEdge},
      {"no fall to the float at the lower threshold", 1.0f, lower, kNoEdge},
      {"no fall to a value inside the band", 1.0f, 0.000095f, kNoEdge},
      {"fall from the float at the upper threshold", upper, 0.0f, kFallingEdge},
      {"no fall from the float below it", belowUpper, 0.0f, kNoEdge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GateEdgeDetector d;
    d.previous = c.previous;
    d.high = c.previous > 0.00011 ? 1 : 0;
    EXPECT_EQ(detectEdge(d, c.x), c.edge);
    EXPECT_EQ(d.previous, c.x);
    if (c.edge == kRisingEdge) {
      EXPECT_EQ(d.high, 1);
    }
    if (c.edge == kFallingEdge) {
      EXPECT_EQ(d.high, 0);
    }
  }
}

TEST(BuildVoiceContext, GateFollowsTheNoteFlags) {
  test::ensureEngineReady();
  struct Case {
    uint8_t gateOn, gateDropped, noteStarted;
    const float* gate;
  };
  const Case cases[] = {
      {1, 0, 1, OneSignal},      // plain note-on: rises at sample 0
      {1, 1, 1, RetriggerGate},  // re-struck while held
      {0, 1, 0, ZeroSignal},     // note-off
      {0, 1, 1, PulseGate},      // struck and released within the Block
  };
  for (const Case& c : cases) {
    Patch patch;
    patch.gateOn[3] = c.gateOn;
    patch.gateDropped[3] = c.gateDropped;
    patch.noteStarted[3] = c.noteStarted;
    patch.activeVoices = 4;
    patch.frequency[3] = 440.0f;
    patch.tempo = 176;
    patch.evaluationCounter = 77;
    VoiceContext context;
    buildVoiceContext(patch, context, 3);
    // Pointers are compared, not samples: the context refers to one of the shared constant
    // signals.
    EXPECT_EQ(context.gate, c.gate);
    EXPECT_EQ(context.voiceCount, 4);
    EXPECT_EQ(context.voiceFrequencies[3], 440.0f);
    EXPECT_EQ(context.tempo, 176);
    EXPECT_EQ(context.evaluationId, 77u);
    EXPECT_EQ(context.voiceIndex, 3);
  }
  // After a held gate at 1, the leading 0 gives a falling edge and the 1 behind it a rising one,
  // so a re-struck note triggers again. PulseGate is the reverse, a rise at sample 0 and a fall at
  // sample 1.
  EXPECT_EQ(RetriggerGate[0], 0.0f);
  EXPECT_EQ(RetriggerGate[1], 1.0f);
  EXPECT_EQ(PulseGate[0], 1.0f);
  EXPECT_EQ(PulseGate[1], 0.0f);
  EXPECT_EQ(ZeroSignal[479998], 0.0f);
  EXPECT_EQ(OneSignal[479998], 1.0f);
}

// Each field gets a nonzero value first, so the zeros checked afterwards can only come from
// resetDevice.
TEST(ResetDevice, ClearsStateAndGateDetectors) {
  Device d;
  d.type = 539;
  d.state[100] = 7;
  d.gateDetectors[2].previous = 1.0f;
  d.gateDetectors[2].high = 1;
  resetDevice(d, false);
  EXPECT_EQ(d.state[100], 0);
  EXPECT_EQ(d.gateDetectors[2].previous, 0.0f);
  EXPECT_EQ(d.gateDetectors[2].high, 0);
}

}  // namespace
}  // namespace fg

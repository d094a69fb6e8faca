// Sampler (521): the pre-render of its source graph, the region search and the playback.

#include "engine/devices/sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/devices/bus_input.h"
#include "engine/devices/envelope.h"
#include "support/device_harness.h"

namespace fg::test {
namespace {

constexpr int kBlock = 150;

using sampler::kLoop;
using sampler::kNote;
using sampler::kOctave;
using sampler::kRegionEnd;
using sampler::kRegionStart;
using sampler::kRestartOnGate;
using sampler::kSampleLength;
using sampler::kSearchWidth;

// Stored sampleLength 1 is 0.01568627543747425 s: a recording of 691 samples (690 = L - 1).
// Stored fractions (x 1/255, rounded toward zero): 51 -> 0.20000000298, 204 -> 0.80000001192,
// 2 -> 0.0078431377, 255 -> 1.0, 256 -> 1.0039216; times 690 and truncated: 138, 552, 5, 690
// and 692.
constexpr int kShort = 1;

// Catmull-Rom between b and c, as the playback evaluates it.
float catmullRom(double a, double b, double c, double d, double t) {
  return float(
      b +
      0.5 * t * ((c - a) + t * ((2.0 * a - 5.0 * b + 4.0 * c - d) + t * (d + 3.0 * (b - c) - a))));
}

class SamplerTest : public ::testing::Test {
 protected:
  SamplerTest() {
    DeviceHarness::link(sampler, sampler::kSourceIn, source);
    DeviceHarness::link(sampler, sampler::kFrequencyIn, frequency);
    // The recorded note defaults to A4: 440 Hz in both rounding modes (exponent 0).
    set(kOctave, 4);
    set(kNote, 9);
    set(kSampleLength, kShort);
    set(kRegionEnd, 255);
    sourceBlock([](int j) { return 0.125f * float(j + 1) * (j % 3 == 0 ? -1.0f : 1.0f); });
  }

  void set(int p, int64_t stored) { DeviceHarness::setStored(sampler, p, stored); }
  void sourceBlock(const std::function<float(int)>& f) {
    for (int j = 0; j < kBlock; ++j) source.output[j] = f(j);
  }
  void frequencyBlock(float hz) { std::fill(frequency.output, frequency.output + kBlock, hz); }

  // Loading as the loader does it: full resets, the pre-render, keep-state resets.
  void load() {
    h.resetAll(true);
    {
      ScopedRounding loading(FE_TOWARDZERO);
      sampler::kUnit.prerender(sampler, h.patch());
    }
    h.resetAll(false);
  }
  float recorded(int i) const { return samplerRecording(sampler)[i]; }
  std::vector<float> play(const float* gate = nullptr) { return take(h.render(sampler, 0, gate)); }

  DeviceHarness h;
  Device& sampler = h.add(521);
  Device& source = h.add(520);  // no processing: plays back the Block it is given
  Device& frequency = h.add(520);
};

TEST_F(SamplerTest, RecordsTheSourceBlockByBlockForTheSampleLength) {
  load();
  for (int i : {0, 1, 149, 150, 449, 690}) EXPECT_EQ(recorded(i), source.output[i % kBlock]) << i;
  EXPECT_EQ(recorded(691), 0.0f);
  EXPECT_EQ(recorded(kSampleBufferLength - 1), 0.0f);
  // Every Block of the recording had its own EvaluationId from the pre-render counter.
  EXPECT_GE(source.lastEvaluation, 1073741824u + 4u);
}

TEST_F(SamplerTest, AnUnlinkedSourceRecordsNothingAndPlaysSilence) {
  sampler.inputs[sampler::kSourceIn] = nullptr;
  set(kLoop, 1);
  load();
  for (int i = 0; i < kSampleBufferLength; ++i) ASSERT_EQ(recorded(i), 0.0f) << i;
  EXPECT_EQ(samplerRegion(sampler).loopStart, 0);
  EXPECT_EQ(samplerRegion(sampler).loopEnd, 690);
  frequencyBlock(440.0f);
  for (int block = 0; block < 3; ++block) EXPECT_EQ(play(OneSignal), std::vector<float>(kBlock));
}

// The source graph sees the note the sampler names, a tempo of 1, a gate that rises at the
// second sample and then stays high, and silence on the channel input and the buses.
TEST_F(SamplerTest, TheSourceGraphHearsOneHeldNote) {
  set(kSampleLength, 255);  // 4 s: 1176 Blocks
  // A3: the exponent -1.0000000298 gives 219.9999955 Hz, which round-toward-zero stores as
  // 219.99998474121094 (round to nearest would give 220).
  set(kOctave, 3);
  Device& pitch = h.add(522);  // voice frequency of the rendered voice
  DeviceHarness::link(sampler, sampler::kSourceIn, pitch);
  load();
  EXPECT_EQ(recorded(0), 219.99998474121094f);
  EXPECT_EQ(recorded(176399), 219.99998474121094f);
  EXPECT_EQ(recorded(176400), 0.0f);

  Device& tempo = h.add(526);
  DeviceHarness::link(sampler, sampler::kSourceIn, tempo);
  load();
  EXPECT_EQ(recorded(0), 0.016666668f);

  // Attack and decay 0, sustain 100 (0.99999994 after the round-toward-zero load): the level
  // is 0 up to the sample where the gate rises and the sustain level from the next one on, as
  // long as the gate stays high (a gate that fell again would end the note at once).
  Device& env = h.add(514, {{envelope::kSustain, 100}});
  DeviceHarness::link(sampler, sampler::kSourceIn, env);
  load();
  EXPECT_EQ(recorded(0), 0.0f);
  EXPECT_EQ(recorded(1), 0.0f);
  for (int i = 2; i < 176400; ++i) ASSERT_EQ(recorded(i), env.param(envelope::kSustain)) << i;

  // Whatever the Patch's buses and channel input hold, the recording does not hear them.
  const std::vector<float> loud(1200, 1.0f);
  h.patch().sendBuses = loud.data();
  h.patch().channelInput = loud.data();
  h.context().sendBuses = loud.data();
  h.context().channelInput = loud.data();
  for (int busStored : {0, 7, 8, 9}) {
    SCOPED_TRACE(busStored);
    Device& bus = h.add(532, {{busInput::kBus, busStored}});
    DeviceHarness::link(sampler, sampler::kSourceIn, bus);
    load();
    for (int i = 0; i < 176400; ++i) ASSERT_EQ(recorded(i), 0.0f) << i;
  }
}

TEST_F(SamplerTest, RegionSearch) {
  // Magnitudes 10 and more, with three quiet samples per Block: 0.5 at 20 and 0.25 at 40 and
  // 100 (one of them negative).
  const auto quiet = [](int j) {
    return j == 20 ? 0.5f : j == 40 ? -0.25f : j == 100 ? 0.25f : 10.0f + float(j);
  };
  const auto loud = [](int j) { return (j % 2 ? -1.0f : 1.0f) * (1000.0f + float(j)); };
  const struct {
    const char* name;
    int length, start, end, width;
    std::function<float(int)> source;
    int32_t loopStart, loopEnd;
  } kCases[] = {
      {"fractions", kShort, 51, 204, 0, quiet, 138, 552},
      {"swapped", kShort, 204, 51, 0, quiet, 138, 552},
      {"equal ends: one sample", kShort, 51, 51, 0, quiet, 138, 139},
      // count = trunc(414 * 1.0 * 0.499) = 206: windows 138..343 and 552 down to 347. The
      // first quietest sample wins: 190 (j = 40) before 250 and 340; 550 (j = 100) before 490.
      {"quietest ends", kShort, 51, 204, 255, quiet, 190, 550},
      {"nothing below 1000", kShort, 51, 204, 255, loud, 138, 552},
      // Above 1.0 but still inside the buffer: kept as it is, over the silent tail.
      {"end past the recording", kShort, 0, 256, 0, quiet, 0, 692},
      // Nothing recorded: L - 1 = -1 puts the end at -1, clamped to 0, then one sample.
      {"no recording", 0, 0, 255, 255, quiet, 0, 1},
      // 176399 * 1.0039216 = 177090 for both ends, beyond the buffer: the last sample pair.
      {"ends past the buffer", 255, 256, 256, 0, quiet, 176408, 176409},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    set(kSampleLength, c.length);
    set(kRegionStart, c.start);
    set(kRegionEnd, c.end);
    set(kSearchWidth, c.width);
    sourceBlock(c.source);
    load();
    EXPECT_EQ(samplerRegion(sampler).loopStart, c.loopStart);
    EXPECT_EQ(samplerRegion(sampler).loopEnd, c.loopEnd);
  }
}

TEST_F(SamplerTest, ZeroLengthRecordsNothing) {
  set(kSampleLength, 0);
  load();
  for (int i = 0; i < kSampleBufferLength; ++i) ASSERT_EQ(recorded(i), 0.0f) << i;
}

TEST_F(SamplerTest, OneShotWithoutRestartNeverPlays) {
  load();
  frequencyBlock(440.0f);
  for (int block = 0; block < 4; ++block) {
    EXPECT_EQ(play(block == 0 ? OneSignal : RetriggerGate), std::vector<float>(kBlock));
  }
  EXPECT_EQ(samplerPosition(sampler, 0), 176409.0);
}

// Region 0..5 at half speed: the taps past the end repeat the last sample, and playback stops
// once the position reaches the region length.
TEST_F(SamplerTest, OneShotRepeatsTheLastSampleAndStops) {
  set(kRegionEnd, 2);
  set(kRestartOnGate, 1);
  load();
  ASSERT_EQ(samplerRegion(sampler).loopEnd, 5);
  frequencyBlock(220.0f);  // 0.5 samples per sample
  const std::vector<float> out = play(OneSignal);
  const float* b = source.output;
  const std::vector<float> expected = {
      b[1], catmullRom(b[0], b[1], b[2], b[3], 0.5), b[2], catmullRom(b[1], b[2], b[3], b[4], 0.5),
      b[3], catmullRom(b[2], b[3], b[4], b[5], 0.5), b[4], catmullRom(b[3], b[4], b[5], b[5], 0.5),
      b[5], catmullRom(b[4], b[5], b[5], b[5], 0.5),
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(out[i], expected[i]) << i;
  for (int i = 10; i < kBlock; ++i) EXPECT_EQ(out[size_t(i)], 0.0f) << i;
  EXPECT_EQ(samplerPosition(sampler, 0), 5.0);
  // A new rising edge starts it again.
  EXPECT_EQ(play(RetriggerGate)[1], b[1]);
}

TEST_F(SamplerTest, LoopPlaysForwardsAndBackwardsAcrossTheRegionEnds) {
  set(kRegionEnd, 2);  // region 0..5
  set(kLoop, 1);
  load();
  const float* b = source.output;
  frequencyBlock(440.0f);
  std::vector<float> out = play();
  for (int i = 0; i < kBlock; ++i) ASSERT_EQ(out[size_t(i)], b[(i + 1) % 5]) << i;
  h.resetAll(false);
  frequencyBlock(-440.0f);
  out = play();
  for (int i = 0; i < kBlock; ++i) ASSERT_EQ(out[size_t(i)], b[((1 - i) % 5 + 5) % 5]) << i;
}

TEST_F(SamplerTest, OffsetMovesTheTapsButNotTheFraction) {
  set(kRegionEnd, 2);  // region 0..5
  set(kLoop, 1);
  Device& offset = h.add(520);
  DeviceHarness::link(sampler, sampler::kOffsetIn, offset);
  load();
  std::fill(offset.output, offset.output + kBlock, 2.5f);
  // Position 0 (the frequency is 0): taps at 2.5, 3.5, 4.5 and 0.5, t = 0.
  EXPECT_EQ(play(), std::vector<float>(kBlock, source.output[3]));
}

// One-shot positions are rounded to single precision every sample: at 100.25 a step of 1e-8
// is below half a float step (7.6e-6) and is lost.
TEST_F(SamplerTest, OneShotPositionIsSinglePrecision) {
  set(kRestartOnGate, 1);
  load();
  frequency.output[0] = 44110.0f;  // 100.25 samples
  std::fill(frequency.output + 1, frequency.output + kBlock, 440e-8f);
  const std::vector<float> out = play(OneSignal);
  const float* b = source.output;
  const float held = catmullRom(b[100], b[101], b[102], b[103], 0.25);
  for (int i = 1; i < kBlock; ++i) ASSERT_EQ(out[size_t(i)], held) << i;
}

TEST_F(SamplerTest, KeepStateResetsKeepTheRecordingAndSetThePositions) {
  set(kRegionEnd, 2);
  set(kLoop, 1);
  load();
  const float* buffer = samplerRecording(sampler);
  frequencyBlock(110.0f);
  play();
  EXPECT_EQ(samplerPosition(sampler, 0), 2.5);
  h.resetAll(false);
  EXPECT_EQ(samplerRecording(sampler), buffer);
  EXPECT_EQ(samplerRegion(sampler).loopEnd, 5);
  EXPECT_EQ(samplerPosition(sampler, 0), 0.0);
  EXPECT_EQ(play()[0], source.output[1]);
}

}  // namespace
}  // namespace fg::test

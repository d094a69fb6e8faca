#include "engine/devices/envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/device_harness.h"

namespace fg {
namespace {

using test::DeviceHarness;

// --- envelopeCurve with times where every step is exact ---

TEST(EnvelopeCurve, SegmentsAndStrictBoundaries) {
  struct Case {
    float t, tr;
    float A, R;
    float ca;
    bool atOnce;
    double level;
    bool finished;
  };
  // D = 0.25, S = 0.5, cd = cr = 1 throughout.
  const Case cases[] = {
      {0.0f, -1.0f, 0.5f, 0.25f, 1.0f, false, 0.0, false},     // attack starts at 0
      {0.25f, -1.0f, 0.5f, 0.25f, 1.0f, false, 0.5, false},    // halfway up
      {0.25f, -1.0f, 0.5f, 0.25f, 2.0f, false, 0.25, false},   // attack exponent 2
      {0.5f, -1.0f, 0.5f, 0.25f, 1.0f, false, 1.0, false},     // t = A: still the attack
      {0.625f, -1.0f, 0.5f, 0.25f, 1.0f, false, 0.75, false},  // decay halfway
      {0.75f, -1.0f, 0.5f, 0.25f, 1.0f, false, 0.5, false},    // t = A + D: decay's end
      {100.0f, -1.0f, 0.5f, 0.25f, 1.0f, false, 0.5, false},   // sustain while held
      {0.0f, -1.0f, 0.0f, 0.25f, 1.0f, false, 0.0, false},     // A = 0 at t = 0
      {0.125f, -1.0f, 0.0f, 0.25f, 1.0f, false, 0.75, false},  // A = 0: decay right away
      // Released during sustain at 1.0: release from S over R.
      {1.0f, 1.0f, 0.5f, 0.25f, 1.0f, false, 0.5, false},
      {1.125f, 1.0f, 0.5f, 0.25f, 1.0f, true, 0.25, false},
      {1.25f, 1.0f, 0.5f, 0.25f, 1.0f, false, 0.0, false},  // t = L + R: not yet finished
      {1.2500001f, 1.0f, 0.5f, 0.25f, 1.0f, false, 0.0, true},
      {1.0000001f, 1.0f, 0.5f, 0.0f, 1.0f, false, 0.0, true},  // R = 0
      // Released during the attack at 0.25, waiting for the decay: L = A + D = 0.75.
      {0.5f, 0.25f, 0.5f, 0.25f, 1.0f, false, 1.0, false},
      {0.875f, 0.25f, 0.5f, 0.25f, 1.0f, false, 0.25, false},
      {1.0f, 0.25f, 0.5f, 0.25f, 1.0f, false, 0.0, false},
      {1.0000001f, 0.25f, 0.5f, 0.25f, 1.0f, false, 0.0, true},
      // The same released at once: the level reached (0.5) times 1 - (t - tr)/R.
      {0.25f, 0.25f, 0.5f, 0.25f, 1.0f, true, 0.5, false},
      {0.3125f, 0.25f, 0.5f, 0.25f, 1.0f, true, 0.375, false},
      {0.5f, 0.25f, 0.5f, 0.25f, 1.0f, true, 0.0, false},
      {0.50000006f, 0.25f, 0.5f, 0.25f, 1.0f, true, 0.0, true},
      // Released at once during the decay at 0.625 (level 0.75), a quarter into the release.
      {0.6875f, 0.625f, 0.5f, 0.25f, 1.0f, true, 0.5625, false},
  };
  for (const Case& c : cases) {
    uint8_t finished = 0;
    const double level =
        envelopeCurve(c.t, c.tr, c.A, 0.25f, 0.5f, c.R, c.ca, 1.0f, 1.0f, finished, c.atOnce);
    EXPECT_EQ(level, c.level) << "t " << c.t << " tr " << c.tr << " A " << c.A;
    EXPECT_EQ(finished, c.finished ? 1 : 0) << "t " << c.t << " tr " << c.tr;
  }
}

// --- The device ---

// Parameters: attack, decay and release 0.2 units of timeScale 0.03125 s (about 276 samples
// each), sustain 0.5, curves 10^0.5, 10^-0.5 and 10^0.3.
struct Setting {
  int attack = 20, decay = 20, sustain = 50, release = 20;
  int resume = 0, atOnce = 0;
  int unused = 0;
};

Device& addEnvelope(DeviceHarness& h, const Setting& s) {
  using namespace envelope;
  return h.add(514, {{kUnused, s.unused},
                     {kAttack, s.attack},
                     {kDecay, s.decay},
                     {kSustain, s.sustain},
                     {kRelease, s.release},
                     {kTimeScale, 1},
                     {kAttackCurve, 21},
                     {kDecayCurve, 11},
                     {kReleaseCurve, 19},
                     {kResumeFromLevel, s.resume},
                     {kReleaseAtOnce, s.atOnce}});
}

// The envelope's times and exponents, held as floats.
struct Shape {
  double A, D, S, R, ca, cd, cr;
};

Shape shapeOf(const Device& d) {
  using namespace envelope;
  auto scaled = [&](int i) {
    return double(float(double(d.param(i)) * double(d.param(kTimeScale))));
  };
  auto exponent = [&](int i) { return double(float(std::pow(10.0, double(d.param(i))))); };
  return {scaled(kAttack),        scaled(kDecay),         double(d.param(kSustain)),
          scaled(kRelease),       exponent(kAttackCurve), exponent(kDecayCurve),
          exponent(kReleaseCurve)};
}

// Seconds at sample count j, as a float.
double timeAt(int j) {
  return double(float(double(j) * double(2.2675737e-05f)));
}

// A gate that is high for samples [from, to) of `length`.
std::vector<float> gateHigh(int from, int to, int length) {
  std::vector<float> g(size_t(length), 0.0f);
  for (int j = from; j < to && j < length; ++j) g[size_t(j)] = 1.0f;
  return g;
}

// Renders the whole gate (a whole number of Blocks) as the voice's own gate.
std::vector<float> run(DeviceHarness& h, Device& d, const std::vector<float>& gate) {
  std::vector<float> out;
  for (size_t b = 0; b < gate.size(); b += kBlockFrames) {
    const float* block = h.render(d, 0, gate.data() + b);
    out.insert(out.end(), block, block + kBlockFrames);
  }
  return out;
}

std::vector<float> render(const Setting& s, const std::vector<float>& gate) {
  DeviceHarness h;
  Device& env = addEnvelope(h, s);
  h.resetAll();
  return run(h, env, gate);
}

Shape shapeFor(const Setting& s) {
  DeviceHarness h;
  return shapeOf(addEnvelope(h, s));
}

constexpr int kLength = 1200;  // 8 Blocks

TEST(Envelope, FreshDeviceIsSilentUntilItsGateRises) {
  const std::vector<float> out = render({}, gateHigh(0, 0, 300));
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST(Envelope, TheRisingSampleOutputsZeroThenTheAttackRises) {
  for (int resume : {0, 1}) {
    Setting s;
    s.resume = resume;  // a first note has reached no level: the attack starts at 0 either way
    const Shape e = shapeFor(s);
    const std::vector<float> out = render(s, gateHigh(0, 300, 300));
    EXPECT_EQ(out[0], 0.0f);
    for (int j = 1; j < 270; ++j)
      ASSERT_EQ(out[size_t(j)], float(std::pow(timeAt(j) / e.A, e.ca))) << j;
  }
}

TEST(Envelope, ZeroAttackOutputsZeroOnceThenDecays) {
  Setting s;
  s.attack = 0;
  const Shape e = shapeFor(s);
  const std::vector<float> out = render(s, gateHigh(0, 150, 150));
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], float(1.0 + (e.S - 1.0) * std::pow(timeAt(1) / e.D, e.cd)));
  EXPECT_GT(out[1], 0.9f);
}

// Expected output after a release that starts at L (seconds): S fading over R, then exactly 0.
void expectReleaseFromSustain(const std::vector<float>& out, const Shape& e, double start,
                              int fromSample) {
  int finishedAt = -1;
  for (int j = fromSample; j < int(out.size()); ++j) {
    const double t = timeAt(j);
    if (t <= start) continue;
    if (t > start + e.R) {
      if (finishedAt < 0) finishedAt = j;
      ASSERT_EQ(out[size_t(j)], 0.0f) << j;
    } else {
      ASSERT_EQ(out[size_t(j)], float(e.S - e.S * std::pow((t - start) / e.R, e.cr))) << j;
    }
  }
  ASSERT_GT(finishedAt, 0);
  EXPECT_GT(out[size_t(finishedAt) - 1], 0.0f);  // the last sample before the end still sounds
}

TEST(Envelope, ReleaseDuringAttackWaitsForTheDecayWithoutReleaseAtOnce) {
  const Setting s;
  const Shape e = shapeFor(s);
  const std::vector<float> held = render(s, gateHigh(0, kLength, kLength));
  const std::vector<float> out = render(s, gateHigh(0, 100, kLength));
  const double start = e.A + e.D;
  for (int j = 0; j < kLength && timeAt(j) <= start; ++j)
    ASSERT_EQ(out[size_t(j)], held[size_t(j)]) << j;
  expectReleaseFromSustain(out, e, start, 0);
}

TEST(Envelope, ReleaseAtOnceFadesTheLevelReached) {
  struct Case {
    int fallAt;
    bool inDecay;
  };
  for (const Case& c : {Case{100, false}, Case{400, true}}) {
    Setting s;
    s.atOnce = 1;
    const Shape e = shapeFor(s);
    const std::vector<float> held = render(s, gateHigh(0, kLength, kLength));
    const std::vector<float> out = render(s, gateHigh(0, c.fallAt, kLength));
    for (int j = 0; j <= c.fallAt; ++j) ASSERT_EQ(out[size_t(j)], held[size_t(j)]) << j;
    const double tr = timeAt(c.fallAt);
    const double reached =
        c.inDecay ? 1.0 + (e.S - 1.0) * std::pow((tr - e.A) / e.D, e.cd) : std::pow(tr / e.A, e.ca);
    int finishedAt = -1;
    for (int j = c.fallAt + 1; j < kLength; ++j) {
      const double t = timeAt(j);
      if (t > tr + e.R) {
        if (finishedAt < 0) finishedAt = j;
        ASSERT_EQ(out[size_t(j)], 0.0f) << j;
      } else {
        const double g = float(1.0 - std::pow((t - tr) / e.R, e.cr));
        ASSERT_EQ(out[size_t(j)], float(reached * g)) << j;
      }
    }
    // Finished R seconds after the falling edge.
    EXPECT_NEAR(finishedAt - c.fallAt, e.R * 44100.0, 1.0) << c.fallAt;
  }
}

TEST(Envelope, ReleaseDuringSustainIsTheSameWhateverTheSwitches) {
  const std::vector<float> gate = gateHigh(0, 700, kLength);
  const std::vector<float> first = render({}, gate);
  for (int resume : {0, 1}) {
    for (int atOnce : {0, 1}) {
      Setting s;
      s.resume = resume;
      s.atOnce = atOnce;
      const std::vector<float> out = render(s, gate);
      EXPECT_EQ(out, first) << resume << atOnce;
    }
  }
  const Shape e = shapeFor({});
  EXPECT_EQ(first[699], float(e.S));
  expectReleaseFromSustain(first, e, timeAt(700), 700);
}

TEST(Envelope, FinishedStaysExactlyZeroUntilTheNextNote) {
  for (int resume : {0, 1}) {
    Setting s;
    s.resume = resume;
    const Shape e = shapeFor(s);
    std::vector<float> gate = gateHigh(0, 100, kLength + 300);
    for (int j = kLength; j < kLength + 300; ++j) gate[size_t(j)] = 1.0f;
    const std::vector<float> out = render(s, gate);
    int silentFrom = kLength;
    while (out[size_t(silentFrom) - 1] == 0.0f) --silentFrom;
    EXPECT_GT(timeAt(silentFrom), e.A + e.D + e.R);
    EXPECT_LE(timeAt(silentFrom - 1), e.A + e.D + e.R);
    // The level reached when the new note starts is 0, so resuming changes nothing either.
    EXPECT_EQ(out[kLength], 0.0f);
    EXPECT_EQ(out[kLength + 1], float(std::pow(timeAt(1) / e.A, e.ca)));
  }
}

TEST(Envelope, ResumeFromLevelStartsTheAttackAtTheLevelReached) {
  // Held into the sustain, a fall at sample 700 and a new rise at 701 (a retriggered voice).
  std::vector<float> gate = gateHigh(0, 700, kLength);
  for (int j = 701; j < kLength; ++j) gate[size_t(j)] = 1.0f;
  // A sustain level whose attack position has a fraction above one half, so that rounding to
  // nearest and truncating give different start offsets.
  Setting s;
  double position = 0.0;
  for (s.sustain = 30; s.sustain < 80; ++s.sustain) {
    const Shape e = shapeFor(s);
    position = std::pow(double(float(e.S)), 1.0 / e.ca) * e.A * 44100.0;
    if (position - std::floor(position) > 0.6) break;
  }
  ASSERT_LT(s.sustain, 80);
  for (int resume : {0, 1}) {
    s.resume = resume;
    const Shape e = shapeFor(s);
    const std::vector<float> out = render(s, gate);
    EXPECT_EQ(out[700], float(e.S));
    if (!resume) {
      EXPECT_EQ(out[701], 0.0f);
      continue;
    }
    const int offset = int(std::floor(position)) + 1;  // rounded to nearest
    EXPECT_EQ(out[701], float(std::pow(timeAt(offset) / e.A, e.ca)));
    EXPECT_EQ(out[702], float(std::pow(timeAt(offset + 1) / e.A, e.ca)));
    EXPECT_NEAR(out[701], e.S, 0.01);
  }
}

TEST(Envelope, PulseGateStartsTheNoteAndReleasesItOneSampleLater) {
  auto pulsed = [](const Setting& s, bool linkSilence) {
    DeviceHarness h;
    Device& env = addEnvelope(h, s);
    if (linkSilence)
      DeviceHarness::link(env, envelope::kGateIn, h.add(520));  // a linked gate of zeros
    h.resetAll();
    std::vector<float> out = test::take(h.render(env, 0, PulseGate));
    for (int b = 1; b < 8; ++b) {
      const float* block = h.render(env, 0, ZeroSignal);
      out.insert(out.end(), block, block + kBlockFrames);
    }
    return out;
  };
  Setting atOnce;
  atOnce.atOnce = 1;
  const Shape e = shapeFor(atOnce);
  const std::vector<float> out = pulsed(atOnce, false);
  const double reached = std::pow(timeAt(1) / e.A, e.ca);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], float(reached));
  const double g = float(1.0 - std::pow((timeAt(2) - timeAt(1)) / e.R, e.cr));
  EXPECT_EQ(out[2], float(reached * g));

  // Without releaseAtOnce the one-sample note still runs through attack and decay.
  const std::vector<float> waiting = pulsed({}, false);
  const std::vector<float> sameRelease = render({}, gateHigh(0, 1, kLength));
  EXPECT_EQ(waiting, sameRelease);
  EXPECT_GT(*std::max_element(waiting.begin(), waiting.end()), 0.99f);

  // A linked gate input replaces the voice's own gate.
  for (float v : pulsed(atOnce, true)) ASSERT_EQ(v, 0.0f);
}

TEST(Envelope, ParameterZeroHasNoEffect) {
  const std::vector<float> gate = gateHigh(0, 400, kLength);
  Setting other;
  other.unused = 100;
  EXPECT_EQ(render(other, gate), render({}, gate));
}

}  // namespace
}  // namespace fg

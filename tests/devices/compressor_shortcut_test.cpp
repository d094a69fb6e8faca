// The compressor's shortcuts give the bits of the plain per-sample arithmetic: Block values kept
// while the parameters stay, a gain reused while the level repeats, and the levels and gains
// taken from another compressor of the Patch with the same key, parameters and level.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "support/device_harness.h"

namespace fg {
namespace {

using test::DeviceHarness;

// The compressor's arithmetic written out sample by sample, with its own follower per device
// and voice.
struct Reference {
  std::map<std::pair<const Device*, int>, float> follow;

  std::vector<float> run(const Device& c, const float* x, const float* d, int voice) {
    const double thresholdDb = c.param(0), slope = c.param(1);
    const float thr = float(std::pow(10.0, thresholdDb * double(0.05f)));
    const double inverse = 1.0 / double(thr);
    auto coefficient = [](float ms) {
      return float(std::pow(0.01, 1.0 / (double(ms) * 44100.0 * 0.001)));
    };
    const float attack = coefficient(c.param(2)), release = coefficient(c.param(3));
    float& level = follow[{&c, voice}];
    std::vector<float> out;
    for (int i = 0; i < kBlockFrames; ++i) {
      const float e = std::min(float(std::fabs(double(d[i]) * inverse)), 1.0f);
      level = float(double(e) + (double(level) - double(e)) * (e > level ? attack : release));
      const double l = level;
      const double g =
          thr < level
              ? std::pow(10.0, (thresholdDb + (20.0 * std::log10(l) - thresholdDb) * slope) * 0.05)
              : l;
      out.push_back(float(double(x[i]) + (g * double(x[i]) - double(x[i])) * l));
    }
    return out;
  }
};

// A key that is loud, then held at one level, silent, and ramping, Block by Block.
void fillKey(float* key, int block) {
  for (int i = 0; i < kBlockFrames; ++i) {
    const int j = block * kBlockFrames + i;
    switch (block % 4) {
      case 0:
        key[i] = float(0.9 * std::sin(0.05 * j));
        break;
      case 1:
        key[i] = 0.7f;
        break;
      case 2:
        key[i] = 0.0f;
        break;
      default:
        key[i] = float(j % 300) / 300.0f;
        break;
    }
  }
}

TEST(CompressorShortcut, CompressorsSharingAKeyMatchTheArithmetic) {
  DeviceHarness h(2);
  Device& key = h.add(520);
  Device& left = h.add(520);
  Device& right = h.add(520);
  for (int i = 0; i < kBlockFrames; ++i) {
    left.output[i] = float(std::cos(0.01 * i));
    right.output[i] = float(-0.5 + i / 150.0);
  }
  // Two twins (the MasterChannel's pair), one with another slope, one that reads its key
  // through another path; all with threshold -16 dB, attack 5 ms, release 120 ms.
  Device& a = h.add(537, {44, 6, 63, 119});
  Device& b = h.add(537, {44, 6, 63, 119});
  Device& steeper = h.add(537, {44, 9, 63, 119});
  Device& alone = h.add(537, {44, 6, 63, 119});
  DeviceHarness::link(a, 0, left);
  DeviceHarness::link(a, 1, key);
  DeviceHarness::link(b, 0, right);
  DeviceHarness::link(b, 1, key);
  DeviceHarness::link(steeper, 0, left);
  DeviceHarness::link(steeper, 1, key);
  DeviceHarness::link(alone, 0, right);
  DeviceHarness::link(alone, 1, key);
  Device& mixer = h.add(540);
  DeviceHarness::link(mixer, 0, a);
  DeviceHarness::link(mixer, 1, b);
  DeviceHarness::link(mixer, 2, steeper);
  h.resetAll();

  Reference want;
  for (int block = 0; block < 24; ++block) {
    fillKey(key.output, block);
    const int voice = block % 3 == 2 ? 1 : 0;
    // Now and then b runs a Block on its own: its level then differs from a's, and a's run is
    // not b's to take.
    if (block % 5 == 3) {
      h.render(b, voice);
      ASSERT_EQ(test::take(b.output), want.run(b, right.output, key.output, voice)) << block;
    }
    h.render(mixer, voice);
    for (Device* c : {&a, &b, &steeper}) {
      const float* x = c->inputs[0]->output;
      ASSERT_EQ(test::take(c->output), want.run(*c, x, key.output, voice))
          << "Block " << block << " compressor "
          << (c == &a   ? "a"
              : c == &b ? "b"
                        : "steeper");
    }
    // `alone` shares key and parameters with a but is not evaluated with it.
    h.render(alone, voice);
    ASSERT_EQ(test::take(alone.output), want.run(alone, right.output, key.output, voice));
  }
}

TEST(CompressorShortcut, ChangedParametersTakeEffectInTheNextBlock) {
  DeviceHarness h;
  Device& key = h.add(520);
  Device& comp = h.add(537, {44, 6, 63, 119});
  DeviceHarness::link(comp, 1, key);
  h.resetAll();
  Reference want;
  const int slopes[] = {6, 6, 12, 12, 0, 16};
  const int attacks[] = {63, 10, 10, 127, 127, 0};
  for (int block = 0; block < 6; ++block) {
    fillKey(key.output, block);
    DeviceHarness::setStored(comp, 1, slopes[block]);
    DeviceHarness::setStored(comp, 2, attacks[block]);
    h.render(comp);
    ASSERT_EQ(test::take(comp.output), want.run(comp, OneSignal, key.output, 0)) << block;
  }
}

}  // namespace
}  // namespace fg

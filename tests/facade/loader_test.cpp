// The loader: an empty OrderList's LaneTable, and the values it derives while loading.

#include <gtest/gtest.h>

#include "engine/devices/envelope.h"
#include "engine/devices/output_pair.h"
#include "engine/facade/engine.h"
#include "songformat/song_image_writer.h"
#include "support/engine_setup.h"
#include "support/song_builder.h"

namespace fg {
namespace {

using test::loadForTest;
using test::SongBuilder;

// Writes the image as it stands at the call, so edits made through s.image() have to come before
// it.
std::vector<uint8_t> imageBytes(SongBuilder& s) {
  return writeSongImage(s.image());
}

TEST(Loader, VersionThreeWithoutDevicesLoads) {
  SongBuilder s(50, 2, 1, 0);
  s.order({0}).channel(0, 1, {}).patternLength(0, 1);
  // The patch gets no add(), so it holds no device at all and outputDevice() has nothing to return
  // but null.
  s.image().channels[0].patch.version = 3;
  auto bytes = imageBytes(s);
  test::ensureEngineReady();
  Engine engine;
  EXPECT_TRUE(engine.load(bytes, LoadOptions{0}).ok());
  EXPECT_EQ(engine.song().channels[0].patch.outputDevice(), nullptr);
}

TEST(Loader, ChannelAndParameterValues) {
  SongBuilder s(50, 2, 2, 1);
  s.order({0}).channel(0, 1, {}, 255).channel(1, 3, {4, 255}, 128).patternLength(0, 1);
  auto p = s.patch(1);
  const int out = p.add(512);
  const int env = p.add(514);
  p.stored(env, "attack", 33).bind(env, "attack", 4, 10, 90);
  // The two add() calls gave positions 0 and 1, so env is 1 and the 2 given to the right input is
  // one past the last device.
  p.link(out, outputPair::kLeftIn, env).link(out, outputPair::kRightIn, 2);
  auto song = loadForTest(s.image());
  // byte * 0.003921569f (just above 1/255), truncated: 255 gives 1.0000000591... -> 1.
  EXPECT_EQ(song->channels[0].volume, 1.0f);
  // 128 is a power of two, so the product is exact in single precision and narrowing it gives the
  // same float in whatever rounding mode the test runs.
  EXPECT_EQ(song->channels[1].volume, float(128 * double(0.003921569f)));
  const Device& e = *song->channels[1].patch.devices[1];
  const ParamSlot& attack = e.params[envelope::kAttack];
  EXPECT_EQ(attack.raw, 33);
  EXPECT_EQ(attack.controller, 4);
  EXPECT_EQ(attack.rawAtZero, 10);
  EXPECT_EQ(attack.rawAtOne, 90);
  EXPECT_EQ(attack.value, 0.32999998f);  // 33 * 0.0099999998f = 0.3299999926..., truncated
  const Device& o = *song->channels[1].patch.devices[0];
  // Loading turns a link's position into a pointer to the device in the same patch, so addresses
  // are compared.
  EXPECT_EQ(o.inputs[outputPair::kLeftIn], &e);
  EXPECT_EQ(o.inputs[outputPair::kRightIn],
            nullptr);  // a link byte equal to the device count links nothing
  EXPECT_EQ(song->channels[1].patch.voiceCount, 3);
  // No Block has been rendered, so the channel has no phrase yet although the OrderList starts
  // with pattern 0.
  EXPECT_EQ(song->channels[0].phrase, -1);
}

TEST(Loader, EmptyOrderListHasALaneRow) {
  SongBuilder s(50, 2, 1, 0);
  // The command's 200 sits in a pattern that no order entry reaches, so it must not turn up in the
  // lane.
  s.channel(0, 1, {3}).patternLength(0, 2).command(0, 0, 0, 1, 2, 200);
  auto song = loadForTest(s.image());
  EXPECT_EQ(song->orderLength, 0);
  // At least one row has to exist even at order length 0, or the lane reads below would have
  // nothing to refer to.
  EXPECT_GE(song->laneRows, 1);
  // Nothing is in the OrderList, so the lane holds 0 everywhere.
  EXPECT_EQ(song->lane(0, 0, 0).curve, 1);
  EXPECT_EQ(song->lane(0, 0, 0).endValue, 0);
}

}  // namespace
}  // namespace fg

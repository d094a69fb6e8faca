// The block renderer: the channel sum, the sends and their Block of delay, the
// MasterChannel, and the same output whatever the threads.

#include "engine/render/block_renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/devices/arithmetic.h"
#include "engine/devices/bus_input.h"
#include "engine/devices/output_pair.h"
#include "engine/render/worker_pool.h"
#include "support/song_builder.h"

namespace fg {
namespace {

using test::loadForTest;
using test::renderBlocks;
using test::SongBuilder;

// Constant value `milli` / 1000 on the left of the output device.
int constantVoice(test::PatchBuilder p, int milli) {
  // With milli 250 the left input gets 0.25. The output device's index is returned so that a
  // caller can link sends to the same device.
  const int out = p.add(512);
  const int value = p.add(524);
  p.set(value, "value", milli).link(out, outputPair::kLeftIn, value);
  return out;
}

TEST(BlockRenderer, SendReachesItsReaderOneBlockLater) {
  // Channel 0 sends 0.5 on bus 3 (unscaled); channel 1 plays bus 3; the master passes it on.
  SongBuilder s(50, 2, 3, 2);
  // No notes are set in this song; the constant of channel 0 is heard without one.
  s.order({0}).channel(0, 1, {}, 128).channel(1, 1, {}).channel(2, 1, {}).patternLength(0, 1);
  {
    auto p = s.patch(0);
    const int out = constantVoice(p, 250);
    const int send = p.add(524);
    p.set(send, "value", 500).link(out, outputPair::kSendIn0, send).set(out, "sendBus0", 3);
  }
  {
    auto p = s.patch(1);
    const int out = p.add(512);
    const int bus = p.add(532);
    p.set(bus, "bus", 3).link(out, outputPair::kLeftIn, bus);
  }
  test::passThroughMaster(s, 2);
  auto song = loadForTest(s.image());
  const float v1 = song->channels[1].volume, v2 = song->channels[2].volume;
  const float v0 = song->channels[0].volume;
  const auto out = renderBlocks(song, 4);
  // Blocks count from 1 and take 300 interleaved floats each, so left(2) reads index 316. The even
  // offset picks a left sample.
  auto left = [&](int block) { return out[size_t(block - 1) * 300 + 16]; };
  EXPECT_EQ(left(1), 0.0f);
  // Block 2: the master hears Block 1's channels: channel 0's constant; channel 1 was silent.
  EXPECT_EQ(left(2), float(float(0.25f * v0) * v2));
  // Block 3: channel 1 has read the send of Block 1 in Block 2.
  EXPECT_EQ(left(3), float(float(float(0.25f * v0) + float(0.5f * v1)) * v2));
}

// A bank is cleared before each Block that writes it again, every bus of it, bus 0 included:
// a send of the same value every Block reads the same every Block instead of piling up.
TEST(BlockRenderer, EveryBusOfABankIsClearedBeforeItIsWrittenAgain) {
  for (const int bus : {0, 1, 6, 7}) {
    SCOPED_TRACE("bus " + std::to_string(bus));
    SongBuilder s(50, 2, 3, 2);
    s.order({0}).channel(0, 1, {}, 128).channel(1, 1, {}).channel(2, 1, {}).patternLength(0, 1);
    {
      auto p = s.patch(0);
      const int out = p.add(512);
      const int send = p.add(524);
      p.set(send, "value", 500).link(out, outputPair::kSendIn0, send).set(out, "sendBus0", bus);
    }
    {
      auto p = s.patch(1);
      const int out = p.add(512);
      const int read = p.add(532);
      p.set(read, "bus", bus).link(out, outputPair::kLeftIn, read);
    }
    test::passThroughMaster(s, 2);
    auto song = loadForTest(s.image());
    const float v1 = song->channels[1].volume, v2 = song->channels[2].volume;
    const auto out = renderBlocks(song, 8);
    // From Block 3 on the master hears channel 1 reading the send of two Blocks before.
    for (int block = 3; block <= 8; ++block)
      EXPECT_EQ(out[size_t(block - 1) * 300 + 16], float(float(0.5f * v1) * v2)) << block;
  }
}

// The master, channel 1, reads bus 6 itself, so the send is the only way for the value to reach
// the output. Two Blocks are needed: the first sends, the second reads.
TEST(BlockRenderer, PostVolumeSendScalesByVolumeOver255) {
  SongBuilder s(50, 2, 2, 1);
  s.order({0}).channel(0, 1, {}, 255).channel(1, 1, {}).patternLength(0, 1);
  {
    auto p = s.patch(0);
    const int out = p.add(512);
    const int send = p.add(524);
    // The second send has its own input, bus and post-volume setting, so all three must use index
    // 1.
    p.set(send, "value", 1000).link(out, outputPair::kSendIn0 + 1, send).set(out, "sendBus1", 6);
    p.set(out, "sendPostVolume1", 1);
  }
  {
    auto p = s.patch(1);
    const int out = p.add(512);
    const int bus = p.add(532);
    p.set(bus, "bus", 6).link(out, outputPair::kRightIn, bus);
  }
  auto song = loadForTest(s.image());
  renderBlocks(song, 2);
  // The factor is about 1/255. The product stays in double and is rounded to float once, in the
  // comparison below.
  const double gain = double(song->channels[0].volume) * double(0.003921569f);
  EXPECT_EQ(song->masterOutput[1], float(1.0 * gain));
}

TEST(BlockRenderer, MutedChannelAndEmptyChannelsAreSilent) {
  SongBuilder s(50, 2, 3, 2);
  s.order({0}).channel(0, 1, {}).channel(1, 0, {}).channel(2, 1, {}).patternLength(0, 1);
  // Both channels hold a constant of 1, so silence cannot come from an empty patch. Note 127 is
  // what silences channel 0, and channel 1 is given no voices.
  s.note(0, 0, 0, 0, 127);
  constantVoice(s.patch(0), 1000);
  constantVoice(s.patch(1), 1000);
  test::passThroughMaster(s, 2);
  auto song = loadForTest(s.image());
  const auto out = renderBlocks(song, 3);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(song->channels[1].patch.activeVoices, 0);
}

// The two notes lie an octave apart on separate voices of the master. Note 70 gives 880; a sum
// with the 440 of note 58 would give 1320, and the first voice alone 440.
TEST(BlockRenderer, MasterOutputsItsLastVoice) {
  SongBuilder s(50, 2, 1, 0);
  s.order({0}).channel(0, 2, {}).patternLength(0, 1);
  auto p = s.patch(0);
  const int out = p.add(512);
  const int freq = p.add(522);
  p.link(out, outputPair::kLeftIn, freq);
  s.note(0, 0, 0, 0, 58).note(0, 0, 1, 0, 70);
  auto song = loadForTest(s.image());
  const auto block = renderBlocks(song, 1);
  EXPECT_EQ(block[0], 880.0f);
}

// The master index 5 names no channel of this one-channel song. It must still load and render, and
// the constant of channel 0 must not reach the output.
TEST(BlockRenderer, MasterOutsideTheChannelsIsSilent) {
  SongBuilder s(50, 2, 1, 5);
  s.order({0}).channel(0, 1, {}).patternLength(0, 1);
  constantVoice(s.patch(0), 1000);
  auto song = loadForTest(s.image());
  for (float v : renderBlocks(song, 2)) ASSERT_EQ(v, 0.0f);
}

// Sixteen channels that feed each other through the send buses, with the master at 15.
SongImage busyMesh() {
  // Each sending channel reads bus ch % 8 and writes bus (ch + 3) % 8, so the sends form a loop
  // through all eight buses: channel 0 writes bus 3, channel 3 writes bus 6, and so on back to bus
  // 0. Most buses have two writers, such as channels 0 and 8 on bus 3, so a change in the order of
  // summing could show in the rounding.
  SongBuilder s(3, 2, 16, 15);
  s.order({0, 1});
  for (int ch = 0; ch < 16; ++ch) s.channel(ch, 2, {255}, uint8_t(100 + ch * 9));
  s.patternLength(0, 4).patternLength(1, 3);
  for (int ch = 0; ch < 15; ++ch) {
    auto p = s.patch(ch);
    const int out = p.add(512);
    const int freq = p.add(522);
    const int bus = p.add(532);
    const int mul = p.add(517);
    p.set(bus, "bus", ch % 8).set(mul, "operation", arithmetic::kMultiply);
    // The offset of 1 keeps the product from being zero while the buses are still silent; without
    // it the loop would never start to sound.
    p.set(mul, "gainA", 1).set(mul, "gainB", 1).set(mul, "offsetB", 1);
    p.link(mul, arithmetic::kAIn, freq).link(mul, arithmetic::kBIn, bus);
    p.link(out, outputPair::kLeftIn, mul).link(out, outputPair::kRightIn, bus);
    p.link(out, outputPair::kSendIn0, mul).set(out, "sendBus0", (ch + 3) % 8);
    p.set(out, "sendPostVolume0", 1);
    // Odd and even rows go to different voices, so both voices of each channel get notes. Only
    // pattern 0 has notes.
    for (int row = 0; row < 4; ++row) s.note(0, ch, row % 2, row, uint8_t(40 + ch + row));
  }
  auto m = s.patch(15);
  const int out = m.add(512);
  const int l = m.add(532);
  const int r = m.add(532);
  m.set(l, "bus", busInput::kLeftChannelInput).set(r, "bus", busInput::kRightChannelInput);
  m.link(out, outputPair::kLeftIn, l).link(out, outputPair::kRightIn, r);
  return s.image();
}

// Every run loads the song anew, since rendering changes its state, and the samples must be equal
// to the last bit.
TEST(BlockRenderer, SameOutputWithAnyNumberOfThreads) {
  const SongImage image = busyMesh();
  auto single = loadForTest(image, 0);
  const auto reference = renderBlocks(single, 60);
  for (int threads : {9, 3, 1}) {
    auto song = loadForTest(image, threads);
    EXPECT_EQ(renderBlocks(song, 60), reference) << threads << " threads";
  }
  // Two silent renders would also be equal, so the reference must contain sound for the comparison
  // to mean anything.
  bool sounds = false;
  for (float v : reference) sounds |= v != 0.0f;
  EXPECT_TRUE(sounds);
}

}  // namespace
}  // namespace fg

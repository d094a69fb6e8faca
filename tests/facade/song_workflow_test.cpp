// What the composer's tools build on: song files read as source or image, the timeline worked
// out from the clock alone, rendering from a later point, muting channels, the channels'
// contributions to the channel sum, and a song that ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/facade/audition.h"
#include "engine/facade/engine.h"
#include "engine/sequencer/song_timeline.h"
#include "songformat/song_file.h"
#include "songformat/song_image_writer.h"
#include "songformat/song_source.h"
#include "support/engine_setup.h"
#include "support/render_blocks.h"
#include "support/song_builder.h"

namespace fg {
namespace {

using test::ScopedRounding;

std::string example(const char* name) {
  return std::string(FG_SOURCE_DIR) + "/examples/" + name;
}

std::unique_ptr<Engine> loadFile(const std::string& path) {
  const SongFile file = readSongFile(path);
  EXPECT_TRUE(file.ok()) << file.error;
  test::ensureEngineReady();
  auto engine = std::make_unique<Engine>();
  ScopedRounding loading(FE_TOWARDZERO);
  EXPECT_TRUE(engine->load(file.image, LoadOptions{2}).ok());
  return engine;
}

std::vector<float> render(Engine& engine, int64_t blocks) {
  return test::renderBlocks(engine, blocks);
}

using test::sameBits;

std::string writeTemp(const std::string& name, const std::string& bytes) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(SongFile, DecidesByContentAndNamesTheChannels) {
  const SongFile source = readSongFile(example("send-return.fgsong"));
  ASSERT_TRUE(source.ok()) << source.error;
  EXPECT_TRUE(source.fromSource);
  EXPECT_EQ(source.channelNames, (std::vector<std::string>{"bell", "fx", "master"}));

  // The compiled bytes read back as an image, whatever the file is called.
  const std::string image(source.image.begin(), source.image.end());
  for (const char* name : {"song.fgimg", "song.fgsong", "song", "song.txt"}) {
    const SongFile read = readSongFile(writeTemp(name, image));
    ASSERT_TRUE(read.ok()) << name << ": " << read.error;
    EXPECT_FALSE(read.fromSource) << name;
    EXPECT_EQ(read.image, source.image) << name;
  }
}

// A file that compiles is source whatever bytes its comments hold, under any name but an
// image's: an escape sequence or a control byte there once made it pass for a broken image.
TEST(SongFile, ControlBytesInCommentsLeaveASourceASource) {
  std::ifstream in(example("send-return.fgsong"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const SongFile plain = readSongFile(example("send-return.fgsong"));
  ASSERT_TRUE(plain.ok()) << plain.error;
  for (const std::string& comment : {std::string("# \x1b[2J title\n"), std::string("# \x01\x7f\n"),
                                     std::string("   # \x1b]0;x\x07 \x1b\\\n")}) {
    for (const char* name : {"esc.fgsong", "esc", "esc.txt"}) {
      SCOPED_TRACE(name);
      const SongFile read = readSongFile(writeTemp(name, comment + text));
      ASSERT_TRUE(read.ok()) << read.error;
      EXPECT_TRUE(read.fromSource);
      EXPECT_EQ(read.channelNames, plain.channelNames);
    }
  }
}

TEST(SongFile, ErrorsAreWordedAsCompileWordsThem) {
  const std::string bad = writeTemp("bad.fgsong", "speed 35\nrowsPerBeat 4\nbogus 1\n");
  const SongFile text = readSongFile(bad);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error.rfind(bad + ":3:1: ", 0), 0u) << text.error;

  // Bytes no text has: the image's reason, with the byte offset.
  const SongFile binary = readSongFile(writeTemp("bad", std::string("\x32\x02\x46\x01\x00", 5)));
  ASSERT_FALSE(binary.ok());
  EXPECT_NE(binary.error.find(": byte "), std::string::npos) << binary.error;

  // Text named as an image: the image's reason too.
  const SongFile named = readSongFile(writeTemp("bad.fgimg", "speed 35\n"));
  ASSERT_FALSE(named.ok());
  EXPECT_NE(named.error.find(": byte "), std::string::npos) << named.error;

  EXPECT_FALSE(readSongFile(::testing::TempDir() + "no-such-file").ok());
}

// A song whose clock has every turn: a speed command of 1, a pattern of length 0, a speed
// change that outlives its pattern.
SongImage clockSong() {
  test::SongBuilder s(3, 2, 2, 1);
  s.order({0, 1, 2, 0}).channel(0, 1, {0}).channel(1, 1, {});
  s.patternLength(0, 4).patternLength(1, 0).patternLength(2, 3);
  s.command(0, 0, 0, 1, kCommandSpeed, 1);
  s.command(0, 0, 0, 2, kCommandSpeed, 2);
  s.command(2, 0, 0, 1, kCommandSpeed, 4);
  s.patch(0).add(512);
  test::passThroughMaster(s, 1);
  return s.image();
}

TEST(SongTimeline, FollowsTheClockBlockByBlock) {
  test::LoadedSong song = test::loadForTest(clockSong());
  const SongTimeline timeline(*song);
  ASSERT_EQ(timeline.orderCount(), 4);
  EXPECT_EQ(timeline.rowCount(1), 1);  // a pattern of length 0 takes a row
  EXPECT_EQ(timeline.blockOfRow(0, 2), 3 + 1);
  EXPECT_EQ(timeline.blockOfRow(4, 0), -1);
  EXPECT_EQ(timeline.blockOfRow(0, 4), -1);
  const int64_t pass = timeline.passBlocks();
  for (int64_t b = 0; b < pass; ++b) {
    const SongPosition at = timeline.positionAt(b);
    EXPECT_EQ(at.orderPosition, song->clock.orderPosition) << b;
    EXPECT_EQ(at.row, song->clock.row) << b;
    EXPECT_EQ(at.tick, song->clock.tick) << b;
    if (at.tick == 0 && at.row == 0) {
      EXPECT_EQ(timeline.blockOfOrder(at.orderPosition), b);
    }
    test::renderBlocks(song, 1);
  }
  EXPECT_EQ(song->clock.orderPosition, 0);
  EXPECT_EQ(song->clock.row, 0);
  EXPECT_EQ(song->clock.tick, 0);
}

TEST(SongEnd, TheClockStopsAfterThePassesAndWhatSoundsRingsOut) {
  test::LoadedSong song = test::loadForTest(clockSong());
  const int64_t pass = SongTimeline(*song).passBlocks();
  song.engine->setEndAfterPasses(1);
  test::renderBlocks(song, int(pass) - 1);
  EXPECT_FALSE(song.engine->songEnded());
  test::renderBlocks(song, 1);
  EXPECT_TRUE(song.engine->songEnded());
  const SongClock before = song->clock;
  test::renderBlocks(song, 10);
  EXPECT_EQ(song->clock.tick, before.tick);
  EXPECT_EQ(song->clock.row, before.row);
  EXPECT_EQ(song->clock.orderPosition, before.orderPosition);
}

// The example's pad and bass hold their last chord across the end of the pass: at the end the
// notes are let go, so the tail falls silent instead of holding the chord for ever, while the
// MasterChannel keeps its notes.
TEST(SongEnd, TheOrdinaryChannelsNotesAreReleasedAndTheTailFallsSilent) {
  auto engine = loadFile(example("docs-example.fgsong"));
  const int64_t pass = SongTimeline(engine->song()).passBlocks();
  engine->setEndAfterPasses(1);
  render(*engine, pass - 1);
  const Song& song = engine->song();
  int held = 0;
  for (int ch = 0; ch < song.channelCount; ++ch)
    for (int k = 0; k < song.channels[ch].noteColumnCount; ++k)
      held += ch != song.masterChannel && song.channels[ch].patch.gateOn[k] != 0;
  ASSERT_GT(held, 0) << "the example no longer holds notes across its end";
  std::vector<uint8_t> masterGates;
  const Channel& master = song.channels[song.masterChannel];
  masterGates.assign(master.patch.gateOn, master.patch.gateOn + master.noteColumnCount);
  render(*engine, 1);
  ASSERT_TRUE(engine->songEnded());
  for (int ch = 0; ch < song.channelCount; ++ch) {
    if (ch == song.masterChannel) continue;
    for (int k = 0; k < song.channels[ch].noteColumnCount; ++k) {
      EXPECT_EQ(song.channels[ch].patch.gateOn[k], 0) << "channel " << ch << " column " << k;
      EXPECT_EQ(song.channels[ch].heldNote[k], -1) << "channel " << ch << " column " << k;
    }
  }
  EXPECT_TRUE(std::equal(masterGates.begin(), masterGates.end(), master.patch.gateOn));
  // Ten seconds on, nothing is heard any more.
  render(*engine, 10 * 294);
  const std::vector<float> later = render(*engine, 294);
  for (float v : later) ASSERT_LT(std::fabs(double(v)) * 32767.0, 0.5);
}

TEST(RenderFrom, EqualsTheTailOfTheFullRenderWithTheSameMutes) {
  const std::string path = example("docs-example.fgsong");
  auto full = loadFile(path);
  const SongTimeline timeline(full->song());
  const int64_t from = timeline.blockOfOrder(1);
  ASSERT_GT(from, 0);
  const int64_t length = from + 400;
  full->setChannelMuted(0, true);
  const std::vector<float> whole = render(*full, length);

  auto later = loadFile(path);
  later->setChannelMuted(0, true);
  {
    ScopedRounding playing(FE_TONEAREST);
    later->skipBlocks(from);
  }
  const std::vector<float> tail = render(*later, length - from);
  ASSERT_TRUE(sameBits(whole.data() + from * kStereoBlock, tail.data(), tail.size()));
}

// The fx channel hears only the bell's sends: muting the bell leaves the fx channel and the
// bell's own render as they were, and the mix without the bell still sounds.
TEST(Mute, AMutedChannelsSendsStillReachTheirBus) {
  const std::string path = example("send-return.fgsong");
  auto open = loadFile(path);
  auto muted = loadFile(path);
  const int bell = 0, fx = 1, master = 2;
  ASSERT_EQ(muted->masterChannel(), master);
  muted->setChannelMuted(bell, true);
  muted->setChannelMuted(master, true);  // never muted
  EXPECT_TRUE(muted->channelMuted(bell));
  EXPECT_FALSE(muted->channelMuted(master));

  ScopedRounding playing(FE_TONEAREST);
  double fxEnergy = 0.0, outEnergy = 0.0;
  for (int b = 0; b < 1500; ++b) {
    open->renderBlock();
    const float* out = muted->renderBlock();
    for (int ch : {bell, fx}) {
      ASSERT_TRUE(
          sameBits(open->channelContribution(ch), muted->channelContribution(ch), kStereoBlock))
          << "channel " << ch << ", Block " << b;
      const auto& a = open->song().channels[ch].patch.devices;
      const auto& m = muted->song().channels[ch].patch.devices;
      for (size_t d = 0; d < a.size(); ++d)
        ASSERT_TRUE(sameBits(a[d]->output, m[d]->output, kStereoBlock))
            << "channel " << ch << ", device " << d << ", Block " << b;
    }
    for (int i = 0; i < kStereoBlock; ++i) {
      fxEnergy += double(muted->channelContribution(fx)[i]) * muted->channelContribution(fx)[i];
      outEnergy += double(out[i]) * out[i];
    }
  }
  EXPECT_GT(fxEnergy, 1.0);
  EXPECT_GT(outEnergy, 1.0);
}

// Pre-master stems: the channels' contributions, added in channel order, are the channel sum
// the MasterChannel receives, bit for bit, with and without mutes.
TEST(Contributions, AddUpExactlyToTheMasterChannelsInput) {
  for (bool muteFx : {false, true}) {
    auto engine = loadFile(example("send-return.fgsong"));
    engine->setChannelMuted(1, muteFx);
    const int master = engine->masterChannel();
    const double volume = engine->song().channels[master].volume;
    ScopedRounding playing(FE_TONEAREST);
    for (int b = 0; b < 800; ++b) {
      engine->renderBlock();
      for (int i = 0; i < kStereoBlock; ++i) {
        float sum = 0.0f;
        for (int ch = 0; ch < engine->channelCount(); ++ch)
          if (!engine->channelMuted(ch)) sum = sum + engine->channelContribution(ch)[i];
        const float expected = float(double(sum) * volume);
        ASSERT_TRUE(sameBits(&expected, engine->masterInput() + i, 1)) << b << ", " << i;
      }
    }
    for (int i = 0; i < kStereoBlock; ++i) EXPECT_EQ(engine->channelContribution(master)[i], 0.0f);
  }
}

// A channel whose note is held for 10 rows of 4 Blocks, then released, with a send: the audition
// of its Patch with the same note and times is its contribution in the song, bit for bit.
constexpr const char* kToneSong = R"(speed 4
rowsPerBeat 4
master master
order 0
channel tone
  noteColumns 1
  volume 200
  device out output
    sendBus0 1
    inputs amp amp amp
  device amp multiplier
    inputs osc env
  device osc oscillator
    waveform 1
    inputs freq
  device env envelope
    attack 2
    decay 10
    sustain 40
    release 20
    timeScale 16
  device freq voiceFrequency
channel master
  device out output
    inputs l r
  device l busInput
    bus 8
  device r busInput
    bus 9
pattern 0 rows 16
  channel tone
    0  C-4
    10 off
)";

TEST(Audition, IsTheChannelsContributionWithTheNotesStruckAndReleased) {
  SongImage image;
  ASSERT_TRUE(parseSongSource(kToneSong, image).ok());
  test::ensureEngineReady();
  Engine song;
  Audition audition;
  {
    ScopedRounding loading(FE_TOWARDZERO);
    ASSERT_TRUE(song.load(image, LoadOptions{0}).ok());
    EXPECT_FALSE(audition.load(image, AuditionSpec{1, {49}, 40, 20}).ok());  // the master
    EXPECT_FALSE(audition.load(image, AuditionSpec{0, {}, 40, 20}).ok());
    ASSERT_TRUE(audition.load(image, AuditionSpec{0, {49}, 40, 20}).ok());
  }
  ScopedRounding playing(FE_TONEAREST);
  double energy = 0.0;
  while (!audition.finished()) {
    const float* heard = audition.renderBlock();
    song.renderBlock();
    ASSERT_TRUE(sameBits(heard, song.channelContribution(0), kStereoBlock))
        << "Block " << audition.rendered() - 1;
    for (int i = 0; i < kStereoBlock; ++i) energy += double(heard[i]) * heard[i];
  }
  EXPECT_EQ(audition.rendered(), 60);
  EXPECT_GT(energy, 1.0);
}

}  // namespace
}  // namespace fg

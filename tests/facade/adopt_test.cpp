// A new version taken by a running Engine: the state goes on wherever the structure allows,
// the new data takes effect from the next Block, and only what changed is rebuilt.

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/engine.h"
#include "engine/sequencer/song_timeline.h"
#include "songformat/song_source.h"
#include "support/engine_setup.h"
#include "support/render_blocks.h"

namespace fg {
namespace {

// Three ordinary channels that reach each other in nothing but the mix: a (a filter under a
// lane, a delay line with feedback, an envelope), b (two voices) and p (a spectral pad).
// 66 Blocks a pass: order 0 1 0, patterns of 8 and 6 rows, 3 Blocks a row.
const std::string kSong = R"(speed 3
rowsPerBeat 4
master mix
order 0 1 0

channel a
  noteColumns 1
  lanes 0
  volume 200
  device out output
    inputs echo echo
  device echo delay
    delayTime 300
    feedback 60
    feedbackOn 1
    inputs amp
  device amp multiplier
    inputs lp env
  device lp filter
    cutoff 800 mod 0 200..2400
    resonance 40
    inputs osc
  device osc oscillator
    waveform 2
    inputs freq
  device freq voiceFrequency
  device env envelope
    attack 1
    decay 20
    sustain 60
    release 10

channel b
  noteColumns 2
  device out output
    inputs amp amp
  device amp multiplier
    inputs osc env
  device osc oscillator
    waveform 1
    inputs freq
  device freq voiceFrequency
  device env envelope
    sustain 80

channel p
  noteColumns 1
  device out output
    inputs amp amp
  device amp multiplier
    inputs pad env
  device pad pad
    harmonicCount 8
    harmonicLevel1 30000
    harmonicLevel2 12000
    inputs freq
  device freq voiceFrequency
  device env envelope
    sustain 80

channel mix
  device out output
    inputs l r
  device l busInput
    bus 8
  device r busInput
    bus 9

pattern 0 rows 8
  channel a
    0  C-4 | 02 00
    4  E-4 | 02 FF
    6  off | .. ..
  channel b
    0  C-3 G-3
    5  off ...
  channel p
    0  A-3
    7  off

pattern 1 rows 6
  channel a
    0  G-4 | 03 80
  channel b
    2  D-3 A-3
  channel p
    0  C-4
)";

constexpr int kChannelA = 0, kChannelB = 1, kChannelP = 2;

// The song with `from` replaced by `to` (once; the text must be there).
std::string edited(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

SongImage compiled(const std::string& text) {
  SongImage image;
  const SourceParseResult r = parseSongSource(text, image);
  EXPECT_TRUE(r.ok()) << "line " << r.line << ": " << r.message;
  return image;
}

std::unique_ptr<Engine> loaded(const SongImage& image, int threads = 1) {
  test::ensureEngineReady();
  auto engine = std::make_unique<Engine>();
  test::ScopedRounding loading(FE_TOWARDZERO);
  EXPECT_TRUE(engine->load(image, LoadOptions{threads}).ok());
  return engine;
}

Adoption prepared(const SongImage& current, const SongImage& next, const AdoptNames& names = {}) {
  test::ScopedRounding loading(FE_TOWARDZERO);
  return prepareAdoption(current, next, names);
}

// Every channel's contribution to the mix and the output, Block after Block.
struct Take {
  std::vector<std::vector<float>> channels;
  std::vector<float> output;
};

void renderInto(Engine& engine, int blocks, Take& take) {
  test::ScopedRounding rendering(FE_TONEAREST);
  take.channels.resize(size_t(engine.channelCount()));
  for (int b = 0; b < blocks; ++b) {
    const float* out = engine.renderBlock();
    take.output.insert(take.output.end(), out, out + kStereoBlock);
    for (int c = 0; c < engine.channelCount(); ++c) {
      const float* mine = engine.channelContribution(c);
      take.channels[size_t(c)].insert(take.channels[size_t(c)].end(), mine, mine + kStereoBlock);
    }
  }
}

// The first Block at or after `from` where two takes differ, or -1.
int firstDifference(const std::vector<float>& a, const std::vector<float>& b, int from = 0) {
  const size_t n = std::min(a.size(), b.size()) / kStereoBlock;
  for (size_t k = size_t(from); k < n; ++k)
    if (!test::sameBits(&a[k * kStereoBlock], &b[k * kStereoBlock], kStereoBlock)) return int(k);
  return -1;
}

TEST(Adopt, UnchangedStructureGoesOnAsTheOldVersionUntilTheEdit) {
  // The new version differs only in a cell that the song reaches after the adopt: up to there
  // the render is the old version's bit for bit (every voice, envelope, filter and delay line
  // went on), and from there on the new cell sounds.
  const SongImage a = compiled(kSong);
  const SongImage edit =
      compiled(edited(kSong, "  channel b\n    2  D-3 A-3", "  channel b\n    2  F-3 A-3"));
  // Where the two versions' own renders first differ (the note at order 1, row 2).
  Take own, ownEdit;
  renderInto(*loaded(a), 100, own);
  renderInto(*loaded(edit), 100, ownEdit);
  const int changed = firstDifference(own.output, ownEdit.output);
  ASSERT_GE(changed, int(SongTimeline(loaded(a)->song()).blockOfRow(1, 2)));
  for (const int adoptAt : {0, 1, 13, 29}) {
    SCOPED_TRACE("adopt at Block " + std::to_string(adoptAt));
    auto straight = loaded(a);
    Take plain;
    renderInto(*straight, 100, plain);

    auto live = loaded(a);
    Take take;
    renderInto(*live, adoptAt, take);
    Adoption next = prepared(a, edit);
    ASSERT_TRUE(next.possible());
    EXPECT_EQ(next.rebuiltChannels(), 0u);
    const AdoptResult r = live->adopt(next);
    EXPECT_TRUE(r.adopted);
    EXPECT_FALSE(r.moved);
    renderInto(*live, 100 - adoptAt, take);
    EXPECT_EQ(firstDifference(plain.output, take.output), changed);
    for (int c : {kChannelA, kChannelP})
      EXPECT_EQ(firstDifference(plain.channels[size_t(c)], take.channels[size_t(c)]), -1);
  }
}

TEST(Adopt, AtTheFirstBlockItRendersWhatTheNewVersionRenders) {
  // Before anything is rendered the state is the load's, so an adopt of any version gives the
  // new version's own render: the patterns, lanes, header, volumes, parameters and rebuilt
  // Patches all come across.
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a cell", edited(kSong, "    4  E-4 | 02 FF", "    4  F-4 | 02 FF")},
      {"a lane point", edited(kSong, "    4  E-4 | 02 FF", "    4  E-4 | 02 40")},
      {"a parameter", edited(kSong, "    resonance 40", "    resonance 90")},
      {"a modulation range", edited(kSong, "mod 0 200..2400", "mod 0 300..1200")},
      {"the volume", edited(kSong, "  volume 200", "  volume 90")},
      {"the speed", edited(kSong, "speed 3", "speed 4")},
      {"a pattern length", edited(kSong, "pattern 1 rows 6", "pattern 1 rows 4")},
      {"the OrderList", edited(kSong, "order 0 1 0", "order 1 0")},
      {"a pad's harmonics", edited(kSong, "    harmonicCount 8", "    harmonicCount 12")},
      {"a waveform", edited(kSong, "    waveform 1\n", "    waveform 3\n")},
      {"a structure", edited(kSong, "    inputs osc env\n  device osc oscillator\n    waveform 1",
                             "    inputs osc osc\n  device osc oscillator\n    waveform 1")},
  };
  const SongImage a = compiled(kSong);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SongImage b = compiled(c.text);
    auto own = loaded(b);
    Take expected;
    renderInto(*own, 140, expected);
    auto live = loaded(a);
    Adoption next = prepared(a, b);
    ASSERT_TRUE(live->adopt(next).adopted);
    Take take;
    renderInto(*live, 140, take);
    EXPECT_EQ(firstDifference(expected.output, take.output), -1);
  }
}

TEST(Adopt, OnlyWhatAChangeReachesChanges) {
  // Mid-song: a parameter of channel a, a pad parameter of channel p (a fresh Patch with a new
  // table) and a changed structure of channel b each change their own channel and the mix;
  // the other channels go on bit for bit. Only the structure and the pad are rebuilt.
  struct Case {
    const char* what;
    std::string text;
    int channel;
    uint32_t rebuilt;
  };
  const std::vector<Case> cases = {
      {"a filter's resonance", edited(kSong, "    resonance 40", "    resonance 90"), kChannelA,
       0u},
      {"a delay's feedback", edited(kSong, "    feedback 60", "    feedback 20"), kChannelA, 0u},
      {"a pad's harmonics", edited(kSong, "    harmonicCount 8", "    harmonicCount 12"), kChannelP,
       1u << kChannelP},
      {"b's graph",
       edited(kSong, "    inputs osc env\n  device osc oscillator\n    waveform 1",
              "    inputs osc osc\n  device osc oscillator\n    waveform 1"),
       kChannelB, 1u << kChannelB},
  };
  const SongImage a = compiled(kSong);
  auto straight = loaded(a);
  Take plain;
  renderInto(*straight, 160, plain);
  const int adoptAt = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SongImage b = compiled(c.text);
    auto live = loaded(a, 2);
    Take take;
    renderInto(*live, adoptAt, take);
    Adoption next = prepared(a, b);
    EXPECT_EQ(next.rebuiltChannels(), c.rebuilt);
    ASSERT_TRUE(live->adopt(next).adopted);
    renderInto(*live, 160 - adoptAt, take);
    for (int ch : {kChannelA, kChannelB, kChannelP}) {
      const int differs = firstDifference(plain.channels[size_t(ch)], take.channels[size_t(ch)]);
      if (ch == c.channel) {
        EXPECT_GE(differs, adoptAt) << "channel " << ch;
      } else {
        EXPECT_EQ(differs, -1) << "channel " << ch;
      }
    }
  }
}

TEST(Adopt, APositionTheNewVersionLacksGoesOnFromTheNearestEarlierRow) {
  struct Case {
    const char* what;
    std::string text;
    int blocks;  // rendered before the adopt
    bool moved;
    int order, row;
  };
  const std::vector<Case> cases = {
      // Order 1, row 4 (Block 24 + 12 + 1): still there.
      {"kept", edited(kSong, "    resonance 40", "    resonance 90"), 37, false, 1, 4},
      // Pattern 1 cut to 3 rows: row 4 is gone, row 2 is the nearest earlier one.
      {"a shorter pattern", edited(kSong, "pattern 1 rows 6", "pattern 1 rows 3"), 37, true, 1, 2},
      // Order position 2 is gone: the last row of the last one.
      {"a shorter OrderList", edited(kSong, "order 0 1 0", "order 0 1"), 60, true, 1, 5},
  };
  const SongImage a = compiled(kSong);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto live = loaded(a);
    Take take;
    renderInto(*live, c.blocks, take);
    const int tick = live->song().clock.tick;
    Adoption next = prepared(a, compiled(c.text));
    const AdoptResult r = live->adopt(next);
    ASSERT_TRUE(r.adopted);
    EXPECT_EQ(r.moved, c.moved);
    EXPECT_EQ(r.orderPosition, c.order);
    EXPECT_EQ(r.row, c.row);
    EXPECT_EQ(live->song().clock.orderPosition, c.order);
    EXPECT_EQ(live->song().clock.row, c.row);
    EXPECT_EQ(live->song().clock.tick, tick);  // the Block within the row
    // And it plays on through the new version's end of the pass.
    renderInto(*live, 80, take);
    EXPECT_GE(live->song().clock.passesDone, 1);
  }
}

TEST(Adopt, WhatCannotBeTakenInPlace) {
  const SongImage a = compiled(kSong);
  struct Case {
    const char* what;
    std::string text;
    bool possible;
    std::vector<std::string> before, after;  // channel names
    uint32_t rebuilt;
  };
  const std::string noB = edited(kSong, "    2  D-3 A-3\n", "");
  const std::vector<Case> cases = {
      {"a channel more",
       edited(kSong, "channel mix\n", "channel c\n  device out output\n\nchannel mix\n"),
       false,
       {},
       {},
       0u},
      {"channels swapped by name",
       kSong,
       true,
       {"a", "b", "p", "mix"},
       {"b", "a", "p", "mix"},
       (1u << kChannelA) | (1u << kChannelB)},
      {"a channel renamed where it was",
       kSong,
       true,
       {"a", "b", "p", "mix"},
       {"a", "bee", "p", "mix"},
       0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Adoption next = prepared(a, compiled(c.text), AdoptNames{c.before, c.after});
    EXPECT_EQ(next.possible(), c.possible) << next.reason();
    if (c.possible) {
      EXPECT_EQ(next.rebuiltChannels(), c.rebuilt);
    }
  }
  // An adoption is taken once; a second Engine gets nothing from it.
  Adoption once = prepared(a, compiled(noB));
  auto first = loaded(a);
  auto second = loaded(a);
  EXPECT_TRUE(first->adopt(once).adopted);
  EXPECT_FALSE(second->adopt(once).adopted);
}

TEST(Adopt, APadsNewTableIsBuiltWhileTheEngineRendersOn) {
  // The table is built by the preparation on its own thread; the render thread meanwhile renders
  // Blocks of the old version, and the adopt itself only exchanges the finished Patch.
  const SongImage a = compiled(kSong);
  const SongImage b = compiled(edited(kSong, "    harmonicCount 8", "    harmonicCount 40"));
  auto live = loaded(a);
  std::atomic<bool> preparing{true};
  std::atomic<Adoption*> ready{nullptr};
  std::atomic<int> duringPreparation{0};
  AdoptResult result;
  std::thread render = startRenderThread([&] {
    // Bounded: the preparation takes well under the 60 s this covers.
    for (int b = 0; b < 2'000'000 && !result.adopted; ++b) {
      if (Adoption* next = ready.load()) {
        result = live->adopt(*next);
        break;
      }
      live->renderBlock();
      if (preparing.load()) duringPreparation.fetch_add(1);
    }
  });
  Adoption next = prepared(a, b);
  preparing.store(false);
  ready.store(&next);
  render.join();
  EXPECT_TRUE(result.adopted);
  EXPECT_EQ(next.rebuiltChannels(), 1u << kChannelP);
  EXPECT_GT(duringPreparation.load(), 0);
  // The new pad plays: its next note sounds.
  Take take;
  renderInto(*live, 140, take);
  float peak = 0.0f;
  for (float s : take.channels[kChannelP]) peak = std::max(peak, std::abs(s));
  EXPECT_GT(peak, 0.01f);
}

}  // namespace
}  // namespace fg

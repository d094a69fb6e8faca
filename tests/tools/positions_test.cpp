// songtool's song positions, its range and channel options, and the default length of a render.

#include "tools/songtool/positions.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <memory>
#include <string>
#include <vector>

#include "engine/facade/engine.h"
#include "songformat/song_file.h"
#include "support/engine_setup.h"
#include "tools/songtool/command_line.h"

namespace songtool {
namespace {

// A number alone is an order position and two numbers with a colon are ORDER:ROW. A decimal point
// or a trailing s turns the same shapes into a time, so "1:05" would name row 5 while "1:05s" is
// 65 seconds.
TEST(Positions, ParseAsATable) {
  using K = Position::Kind;
  // The loop compares every field of an accepted position, so the zeros are expectations too: the
  // parser must leave the fields its kind doesn't use at 0. In the refused rows only ok counts;
  // the values after it are fillers.
  struct Case {
    const char* text;
    bool ok;
    K kind;
    int order, row;
    // Whole microseconds keep the comparison exact: "1:59.6" is 60 s + 59.6 s = 119600000. Six
    // decimals are the finest step, so "0.000001s" gives 1 and the seven decimals of "1.0000001s"
    // are refused.
    int64_t microseconds;
  } cases[] = {
      {"12", true, K::order, 12, 0, 0},
      {"0", true, K::order, 0, 0, 0},
      {"12:32", true, K::orderRow, 12, 32, 0},
      {"1:59.6", true, K::time, 0, 0, 119600000},
      {"95s", true, K::time, 0, 0, 95000000},
      {"95.5", true, K::time, 0, 0, 95500000},
      {"0.000001s", true, K::time, 0, 0, 1},
      {"1:05s", true, K::time, 0, 0, 65000000},
      {"2:00.0", true, K::time, 0, 0, 120000000},
      {"end", true, K::passEnd, 0, 0, 0},
      {"ends", false, K::order, 0, 0, 0},
      {"", false, K::order, 0, 0, 0},
      {"-1", false, K::order, 0, 0, 0},
      {"1:60.0", false, K::order, 0, 0, 0},  // seconds 00..59
      {"1:5.5", false, K::order, 0, 0, 0},   // M:SS
      {"1:2:3", false, K::order, 0, 0, 0},
      {"12:", false, K::order, 0, 0, 0},
      {"1.2.3", false, K::order, 0, 0, 0},
      {"s", false, K::order, 0, 0, 0},
      {"1.0000001s", false, K::order, 0, 0, 0},
      {"bass", false, K::order, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto p = parsePosition(c.text, &why);
    ASSERT_EQ(p.has_value(), c.ok) << c.text;
    if (!c.ok) {
      // A refusal must also give a reason. The loop then skips the field checks, because p is
      // empty and must not be dereferenced.
      EXPECT_FALSE(why.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(p->kind, c.kind) << c.text;
    EXPECT_EQ(p->order, c.order) << c.text;
    EXPECT_EQ(p->row, c.row) << c.text;
    EXPECT_EQ(p->microseconds, c.microseconds) << c.text;
  }
  // At 44100 Hz a Block of 150 samples makes 294 Blocks a second. A single microsecond still gives
  // one Block, not zero, while 2.5 s is exactly 735 and gains no extra one.
  EXPECT_EQ(blocksOf(1000000), 294);
  EXPECT_EQ(blocksOf(1), 1);
  EXPECT_EQ(blocksOf(2500000), 735);
}

struct Loaded {
  fg::SongFile file;
  std::unique_ptr<fg::Engine> engine;
  ChannelNames names;
};

// A failed read or load is recorded with EXPECT and the function carries on, since the fatal
// ASSERT macros can't be used in a function that returns a value.
Loaded load(const char* example) {
  Loaded l;
  l.file = fg::readSongFile(std::string(FG_SOURCE_DIR) + "/examples/" + example);
  EXPECT_TRUE(l.file.ok()) << l.file.error;
  fg::test::ensureEngineReady();
  l.engine = std::make_unique<fg::Engine>();
  // Loading runs under round toward zero. The guard lasts until the return, so the caller gets its
  // own rounding mode back.
  fg::test::ScopedRounding loading(FE_TOWARDZERO);
  EXPECT_TRUE(l.engine->load(l.file.image, fg::LoadOptions{2}).ok());
  // The channel count and the MasterChannel are asked of the engine, so this has to follow its
  // load.
  l.names = {l.file.channelNames, l.engine->channelCount(), l.engine->masterChannel()};
  return l;
}

// The options as a command line of play's (where --passes may go with a length) reads them.
Parsed parseRange(const std::vector<std::string>& args, RangeOptions& options, std::string& error) {
  // A new app for each call keeps options parsed earlier from leaking into this command line.
  const std::unique_ptr<CLI::App> app = makeCommandApp("play");
  addRangeOptions(*app, options, false);
  return parseCommandLine(*app, args, error);
}

// Parses the arguments, which must succeed, and then resolves them against the song. A parser
// message goes to bad, so error holds only what resolveRange reports. A refused range comes back
// with length -2, distinct from the -1 of a range without a fixed length.
RenderRange resolved(const Loaded& l, std::vector<std::string> args, std::string& error) {
  RangeOptions options;
  std::string bad;
  EXPECT_EQ(parseRange(args, options, bad), Parsed::run) << bad;
  RenderRange range;
  error.clear();
  if (!resolveRange(options, fg::SongTimeline(l.engine->song()), l.names, range, error))
    range.length = -2;
  return range;
}

TEST(Ranges, ResolveAgainstTheSong) {
  const Loaded l = load("send-return.fgsong");  // bell, fx, master; two order positions
  const fg::SongTimeline timeline(l.engine->song());
  std::string error;

  RenderRange r = resolved(l, {}, error);
  EXPECT_EQ(r.start, 0);
  EXPECT_EQ(r.length, -1);
  EXPECT_EQ(r.endAfterPasses, 1);
  EXPECT_EQ(r.mutes, 0u);

  r = resolved(l, {"--from", "1", "--to", "1:4", "--solo", "fx"}, error);
  EXPECT_EQ(r.start, timeline.blockOfOrder(1));
  // The length counts from the start of the range, not from the start of the song.
  EXPECT_EQ(r.length, timeline.blockOfRow(1, 4) - timeline.blockOfOrder(1));
  // Bit n of mutes stands for channel n, so soloing fx (channel 1) mutes only bell, bit 0.
  EXPECT_EQ(r.mutes, 1u);  // the bell; the MasterChannel stays

  // One pass without its tail.
  r = resolved(l, {"--from", "1", "--to", "end"}, error);
  EXPECT_EQ(r.start, timeline.blockOfOrder(1));
  EXPECT_EQ(r.length, timeline.passBlocks() - timeline.blockOfOrder(1));
  // The length fixes the end here, so no pass count is set, unlike the default range above.
  EXPECT_EQ(r.endAfterPasses, 0);

  r = resolved(l, {"--seconds", "2", "--mute", "bell,1"}, error);
  // 2 s at 294 Blocks a second. The mute list mixes a name and a number: bell is bit 0 and channel
  // 1 is bit 1, together 3.
  EXPECT_EQ(r.length, 588);
  EXPECT_EQ(r.mutes, 3u);

  // These all get through the parser and fail only in resolveRange, including --blocks with
  // --passes, which play's command line lets pass.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } refused[] = {
      {{"--solo", "bass"},
       "--solo: the song has no channel 'bass' (channels 0..2, or their names)"},
      {{"--mute", "3"}, "--mute: the song has no channel '3' (channels 0..2, or their names)"},
      {{"--mute", "master"}, "--mute: channel 2 is the MasterChannel, which is never muted"},
      {{"--from", "2"}, "--from: the song has order positions 0..1"},
      {{"--from", "1:99"}, "--from: order position 1 has rows 0..31"},
      {{"--from", "1", "--to", "0:8"}, "--to must come after --from"},
      {{"--blocks", "5", "--passes", "2"},
       "--blocks, --seconds, --to and --passes exclude each other"},
  };
  for (const auto& c : refused) {
    resolved(l, c.args, error);
    EXPECT_EQ(error, c.error);
  }
}

// What the command line refuses before any song is read: one line each, the option named.
TEST(Ranges, TheCommandLineRefusesInOneLine) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } refused[] = {
      {{"--blocks", "0"}, "--blocks must be a whole number 1..3000000"},
      {{"--blocks=3000001"}, "--blocks must be a whole number 1..3000000"},
      {{"--passes", "100"}, "--passes must be a whole number 1..99"},
      {{"--from", "1:1:1"},
       "--from 1:1:1: the row of ORDER:ROW is a whole number (12:32); a time has a decimal point "
       "or an s (1:59.0, 1:59s)"},
      {{"--seconds", "0"}, "--seconds 0: a duration longer than 0"},
      {{"--from", "end"}, "--from end: the end of the pass is where --to can stop"},
      {{"--from"}, "--from needs a value (songtool help play)"},
      {{"--format", "s16"}, "unknown option --format (songtool help play)"},
      {{"--to", "3", "--blocks", "5"},
       "--to and --blocks exclude each other; give one of them (songtool help play)"},
  };
  for (const auto& c : refused) {
    // Fresh options for each case, so a value left by one can't clash with an option of the next.
    RangeOptions options;
    std::string error;
    EXPECT_EQ(parseRange(c.args, options, error), Parsed::error) << c.args[0];
    EXPECT_EQ(error, c.error);
  }
}

// Both ways of giving a value, channel lists that add up, the last of a repeated option, and
// everything after -- taken as it stands.
TEST(Ranges, TheCommandLineTakesValuesBothWays) {
  RangeOptions options;
  std::string error;
  ASSERT_EQ(parseRange({"--from=2:4", "--solo", "a,b", "--solo=3", "--passes", "2", "--passes=3",
                        "--mute", "x"},
                       options, error),
            Parsed::run)
      << error;
  ASSERT_TRUE(options.from.has_value());
  EXPECT_EQ(options.from->kind, Position::Kind::orderRow);
  EXPECT_EQ(options.from->order, 2);
  EXPECT_EQ(options.from->row, 4);
  // The entries stay text, "3" included, because names and numbers are matched to channels only
  // once a song is known.
  EXPECT_EQ(options.solo, (std::vector<std::string>{"a", "b", "3"}));
  EXPECT_EQ(options.mute, (std::vector<std::string>{"x"}));
  EXPECT_EQ(options.passes, 3);

  // After -- nothing is an option, however it looks.
  for (const bool second : {false, true}) {
    const std::unique_ptr<CLI::App> app = makeCommandApp("play");
    std::string file;
    app->add_option("FILE", file)->required();
    RangeOptions after;
    addRangeOptions(*app, after, false);
    std::vector<std::string> args{"--", "--blocks"};
    // With a file already given before --, "--blocks" becomes a second FILE and is refused;
    // without one it is the FILE itself.
    if (second) args.insert(args.begin(), "song.fgsong");
    EXPECT_EQ(parseCommandLine(*app, args, error), second ? Parsed::error : Parsed::run);
    EXPECT_FALSE(after.blocks.has_value());
    if (second)
      EXPECT_EQ(error, "play takes one FILE (songtool help play)");
    else
      EXPECT_EQ(file, "--blocks");
  }
  RangeOptions help;
  EXPECT_EQ(parseRange({"--blocks", "4", "--help"}, help, error), Parsed::help);
}

// The default length of a song shorter than the programs' 59976 Blocks: one pass, then until
// the output has been silent for a second.
TEST(Ranges, TheDefaultLengthIsAPassAndItsTail) {
  Loaded l = load("kick.fgsong");
  std::string error;
  const RenderRange r = resolved(l, {}, error);
  const int64_t pass = fg::SongTimeline(l.engine->song()).passBlocks();
  // The tail rule checked below applies only to a pass shorter than this.
  ASSERT_LT(pass, 59976);
  l.engine->setEndAfterPasses(r.endAfterPasses);
  RangeEnd end(r);
  std::vector<bool> silent;
  fg::test::ScopedRounding playing(FE_TONEAREST);
  while (true) {
    const float* block = l.engine->renderBlock();
    // Stored before the end check, so the Block that stops the render has its entry too.
    silent.push_back(silentBlock(block));
    if (end.reached(block, l.engine->songEnded())) break;
    // Bounds the loop: a render that never falls silent fails here instead of running on.
    ASSERT_LT(end.written(), pass + kMaxTailBlocks);
  }
  const int64_t n = end.written();
  ASSERT_GE(n, pass + 1);
  ASSERT_LT(n, pass + kMaxTailBlocks);
  // With n = 1000 and a tail of 294 Blocks, for instance, Blocks 706 to 999 must be silent and
  // Block 705 must sound. The exception is n = pass + 1, where the silence may have begun long
  // before the pass ended.
  for (int64_t b = n - kSilentTailBlocks; b < n; ++b) EXPECT_TRUE(silent[size_t(b)]) << b;
  // The silence ends the render as soon as it has lasted a second after the pass.
  EXPECT_TRUE(n == pass + 1 || !silent[size_t(n - kSilentTailBlocks - 1)]);
}

}  // namespace
}  // namespace songtool

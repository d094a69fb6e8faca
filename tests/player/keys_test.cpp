// The player's keys as a terminal sends them: plain keys, the arrows in both of their escape
// forms (and split over reads), the ways to reach channels past 9, and solo by cursor or by a
// typed number.

#include "player/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fg::player {
namespace {

// One decoder takes the whole string a byte at a time, so an escape sequence, a plus prefix or a
// half-typed number carries over from byte to byte. A byte that completes nothing adds no command.
std::vector<KeyCommand> decode(const std::string& bytes, bool askForSolo = false) {
  KeyDecoder decoder(askForSolo);
  std::vector<KeyCommand> commands;
  for (unsigned char b : bytes)
    if (auto c = decoder.feed(b)) commands.push_back(*c);
  return commands;
}

TEST(PlayerKeys, DecodeAsATable) {
  const KeyCommand pause{KeyAction::pause};
  const KeyCommand quit{KeyAction::quit};
  // Commands are compared whole, so the channel helpers put 0 in the number field that jump and
  // cursor fill.
  auto jump = [](int n) { return KeyCommand{KeyAction::jump, n}; };
  auto mute = [](int ch) { return KeyCommand{KeyAction::toggleMute, 0, ch}; };
  auto solo = [](int ch) { return KeyCommand{KeyAction::solo, 0, ch}; };
  auto cursor = [](int n) { return KeyCommand{KeyAction::cursor, n}; };
  struct Case {
    const char* name;
    std::string bytes;
    bool ask;
    std::vector<KeyCommand> want;
  };
  // Each plus adds ten to the digit after it: "++1" is channel 21, while "+++5" would be 35 and
  // gives no command. In "+ 3" the space pauses and drops the prefix, so the 3 means channel 3,
  // not 13. The backspace case is split into several literals because \x7f directly followed by 4
  // would be read as one longer hex escape.
  const Case cases[] = {
      {"space, q, ctrl+c", " q\x03", false, {pause, quit, quit}},
      {"arrows, CSI", "\x1b[D\x1b[C\x1b[B\x1b[A", false, {jump(-1), jump(1), jump(-4), jump(4)}},
      {"arrows, SS3", "\x1bOD\x1bOA", false, {jump(-1), jump(4)}},
      {"arrow with a modifier", "\x1b[1;2C", false, {jump(1)}},
      {"other sequences are dropped whole", "\x1b[5~\x1b[15~ ", false, {pause}},
      {"digits", "0 9", false, {mute(0), pause, mute(9)}},
      {"shifted digits", ")!(", false, {mute(10), mute(11), mute(19)}},
      {"plus prefixes", "+5++1+++1", false, {mute(15), mute(21), mute(31)}},
      {"past the last channel", "+++5", false, {}},
      {"a prefix ends at another key", "+ 3", false, {pause, mute(3)}},
      {"cursor", "[]\t\x1b[Z", false, {cursor(-1), cursor(1), cursor(1), cursor(-1)}},
      {"solo under the cursor", "s", false, {solo(-1)}},
      {"solo by number", "s12\r", true, {solo(12)}},
      {"solo: backspace, escape, then again",
       "s1\x7f"
       "4\n"
       "s3\x1b"
       "s\r",
       true,
       {solo(4)}},
      {"solo: q gives up and quits", "s2q", true, {quit}},
      {"unmute all", "u", false, {KeyCommand{KeyAction::unmuteAll}}},
      {"alt+key is the key", "\x1bq", false, {quit}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes, c.ask), c.want) << c.name;
}

TEST(PlayerKeys, AnArrowSplitOverReadsIsOneKey) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.feed(0x1b));
  EXPECT_FALSE(decoder.feed('['));
  const auto key = decoder.feed('C');
  // Stops the test before an empty result is dereferenced below.
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (KeyCommand{KeyAction::jump, 1}));
}

}  // namespace
}  // namespace fg::player

/*
 * Turns positions, durations and channel lists typed on a command line into a RenderRange counted
 * in Blocks, and tells when a render of that range is complete. The option callbacks parse text
 * into RangeOptions without knowing the song; resolveRange later checks those values against one
 * song's timeline and channels. Times stay integer microseconds until blockOf or blocksOf turns
 * them into Blocks. The parsers fail with nullopt and an optional reason, resolveRange with false
 * and an error line. RangeEnd takes the resolved length and is asked after each Block whether to
 * stop.
 */
#include "tools/songtool/positions.h"

#include <cmath>

#include "engine/model/block.h"
#include "tools/songtool/command_line.h"

namespace songtool {
namespace {

// An empty string is refused, so a missing part such as the minutes of ":30" fails here. Signs and
// spaces fail too, which keeps parsed numbers from being negative.
bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

void say(std::string* why, const char* reason) {
  if (why) *why = reason;
}

// Seconds written as decimal digits, at most 6 after the point: microseconds, exactly.
std::optional<int64_t> decimalMicroseconds(std::string_view s) {
  const size_t dot = s.find('.');
  const std::string_view whole = s.substr(0, dot);
  // Without a point, dot + 1 would wrap to 0 and take the whole text as the fraction, hence the
  // separate case.
  const std::string_view fraction = dot == std::string_view::npos ? "" : s.substr(dot + 1);
  // Seven digits keep the result near 10^13 microseconds, small enough for the later
  // multiplication by 147 to fit in 64 bits.
  if (!digits(whole) || whole.size() > 7) return std::nullopt;
  // A point needs digits on both sides: "5." and ".5" are refused.
  if (dot != std::string_view::npos && (!digits(fraction) || fraction.size() > 6))
    return std::nullopt;
  int64_t micro = 0;
  for (char c : whole) micro = micro * 10 + (c - '0');
  micro *= 1000000;
  // The first digit after the point is worth 100000 microseconds and each further one a tenth of
  // that: "95.5" gives 95000000 + 5 * 100000 = 95500000.
  int64_t scale = 100000;
  for (char c : fraction) {
    micro += (c - '0') * scale;
    scale /= 10;
  }
  return micro;
}

// "M:SS[.f]" or "S[.f]", without the "s".
std::optional<int64_t> clockTime(std::string_view s, std::string* why) {
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos) {
    const auto micro = decimalMicroseconds(s);
    if (!micro) say(why, "a time is seconds (95s, 95.5) or minutes and seconds (1:59.6)");
    return micro;
  }
  const std::string_view minutes = s.substr(0, colon);
  const std::string_view seconds = s.substr(colon + 1);
  const auto micro = decimalMicroseconds(seconds);
  // The seconds must have exactly two digits before the point, so "1:5" is refused and "1:05"
  // accepted.
  if (!digits(minutes) || minutes.size() > 5 || !micro || seconds.find(':') != std::string::npos ||
      seconds.substr(0, seconds.find('.')).size() != 2) {
    say(why, "a time in minutes and seconds is M:SS or M:SS.s (1:59.6)");
    return std::nullopt;
  }
  // The limit of 60 s holds only beside minutes; without a colon, 95 is a valid time.
  if (*micro >= 60000000) {
    say(why, "the seconds of M:SS are 00..59");
    return std::nullopt;
  }
  int64_t m = 0;
  for (char c : minutes) m = m * 10 + (c - '0');
  // "1:59.6" gives 1 * 60000000 + 59600000 = 119600000.
  return m * 60000000 + *micro;
}

}  // namespace

// Twelve digits fit in a long long, so the loop cannot overflow. Leading zeros count toward the
// twelve.
std::optional<long long> parseCount(std::string_view s) {
  if (!digits(s) || s.size() > 12) return std::nullopt;
  long long v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

std::optional<Position> parsePosition(std::string_view text, std::string* why) {
  if (text.empty()) {
    say(why, "an empty position");
    return std::nullopt;
  }
  if (text == "end") {
    Position p;
    p.kind = Position::Kind::passEnd;
    return p;
  }
  // A final "s" or a point decides between time and row: "1:59" is order position 1, row 59, while
  // "1:59s" and "1:59.0" are times.
  const bool seconds = text.back() == 's';
  const bool decimal = text.find('.') != std::string_view::npos;
  Position p;
  if (seconds || decimal) {
    const auto micro = clockTime(seconds ? text.substr(0, text.size() - 1) : text, why);
    if (!micro) return std::nullopt;
    p.kind = Position::Kind::time;
    p.microseconds = *micro;
    p.seconds = double(*micro) / 1e6;
    return p;
  }
  const size_t colon = text.find(':');
  const std::string_view order = text.substr(0, colon);
  if (!digits(order) || order.size() > 3) {
    say(why,
        "a position is an order position (12), order position and row (12:32), a time "
        "(1:59.6, 95s) or end");
    return std::nullopt;
  }
  // parseCount cannot fail here, because one to three digits were just checked; the same goes for
  // the row below.
  p.order = int(*parseCount(order));
  // The kind is still Kind::order, the default of Position.
  if (colon == std::string_view::npos) return p;
  const std::string_view row = text.substr(colon + 1);
  if (!digits(row) || row.size() > 3) {
    say(why,
        "the row of ORDER:ROW is a whole number (12:32); a time has a decimal point or an "
        "s (1:59.0, 1:59s)");
    return std::nullopt;
  }
  p.kind = Position::Kind::orderRow;
  p.row = int(*parseCount(row));
  return p;
}

// Unlike in parsePosition, a bare number is seconds here and "1:30" is minutes and seconds, with
// or without the "s". Zero is refused.
std::optional<int64_t> parseDuration(std::string_view text, std::string* why) {
  if (!text.empty() && text.back() == 's') text.remove_suffix(1);
  const auto micro = clockTime(text, why);
  if (micro && *micro == 0) {
    say(why, "a duration longer than 0");
    return std::nullopt;
  }
  return micro;
}

// 294 Blocks per 1000000 microseconds reduces to 147 / 500000, and adding 499999 first rounds the
// division up. 3401 microseconds give 1 Block and 3402 give 2; 0 would give 0 and is raised to 1.
fg::BlockIndex blocksOf(int64_t microseconds) {
  // 294 Blocks a second; a part of a Block counts as a whole one.
  const fg::BlockIndex blocks = (microseconds * 147 + 499999) / 500000;
  return blocks < 1 ? 1 : blocks;
}

fg::BlockIndex blockOf(const fg::SongTimeline& timeline, const Position& position) {
  switch (position.kind) {
    case Position::Kind::order:
      return timeline.blockOfOrder(position.order);
    case Position::Kind::orderRow:
      return timeline.blockOfRow(position.order, position.row);
    case Position::Kind::time:
      // Rounds down, to the Block that contains the moment, where blocksOf rounds up: 5000
      // microseconds are 1.47 Blocks, so Block 1 here but a length of 2 there. The pass length is
      // not checked.
      return position.microseconds * 147 / 500000;
    case Position::Kind::passEnd:
      return timeline.passBlocks();
  }
  return -1;
}

namespace {

void splitList(const std::string& text, std::vector<std::string>& out) {
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // For the last piece comma is npos, and substr cuts the oversized count at the end of the
    // text. Empty pieces, as in "a,,b", are kept.
    out.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// A list of channels; given twice, it names the channels of both.
void addChannelList(CLI::App& group, const char* name, std::vector<std::string>& channels,
                    const char* description) {
  // expected(1) makes each use of the option take one word, so a FILE after it is not swallowed;
  // TakeAll gathers the words of repeated uses. The callback holds a reference to `channels`,
  // which must outlive the parse.
  group
      .add_option_function<std::vector<std::string>>(
          name,
          [&channels](const std::vector<std::string>& lists) {
            for (const std::string& list : lists) splitList(list, channels);
          },
          description)
      ->type_name("CH,...")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->expected(1);
}

}  // namespace

CLI::Option_group* addRangeOptions(CLI::App& app, RangeOptions& o, bool passesIsALength) {
  CLI::Option_group* group = app.add_option_group(
      "range",
      "  Without --to, --blocks, --seconds or --passes the song plays one pass through the "
      "OrderList; at its end the song stops reading rows, the notes still held in the channels "
      "(not the MasterChannel) are released, and the render goes on until the output has been "
      "silent for a second, at most 30 s more.");
  // Builds the callback for --from or --to, with the field to fill given as a member pointer. The
  // callback outlives this call, so it copies name and field, and refers to the caller's `o`.
  const auto position = [&o](const char* name, std::optional<Position> RangeOptions::*field) {
    return [&o, name, field](const std::string& v) {
      std::string why;
      auto p = parsePosition(v, &why);
      // "end" parses well but is no place to start; clearing p sends it through the same refusal
      // as a parse error.
      if (p && p->kind == Position::Kind::passEnd && field == &RangeOptions::from) {
        p.reset();
        why = "the end of the pass is where --to can stop";
      }
      if (!p) refuseValue(std::string(name) + " " + v + ": " + why);
      o.*field = *p;
    };
  };
  group
      ->add_option_function<std::string>(
          "--from", position("--from", &RangeOptions::from),
          "start at POS: an order position (12), an order position and row (12:32), or a "
          "time (1:59.6, 95s, 95.5). The song is rendered from its start up to there "
          "without output, so what follows is exactly the full song's")
      ->type_name("POS");
  CLI::Option* to =
      group
          ->add_option_function<std::string>("--to", position("--to", &RangeOptions::to),
                                             "stop where POS begins (no tail); end: at the "
                                             "end of the pass, one pass without its tail")
          ->type_name("POS");
  CLI::Option* blocks = group
                            ->add_option_function<std::string>(
                                "--blocks",
                                [&o](const std::string& v) {
                                  const auto n = parseCount(v);
                                  // The WAV data size is a 32-bit field: 600 bytes per Block as
                                  // 16-bit, 1200 as float.
                                  if (!n || *n < 1 || *n > 3000000)
                                    refuseValue("--blocks must be a whole number 1..3000000");
                                  o.blocks = *n;
                                },
                                "N Blocks of 150 frames (the song loops if it is shorter)")
                            ->type_name("N");
  CLI::Option* seconds =
      group
          ->add_option_function<std::string>(
              "--seconds",
              [&o](const std::string& v) {
                std::string why;
                const auto s = parseDuration(v, &why);
                // The same limit as --blocks: 10204 s are 2999976 Blocks, and 10205 s would be
                // 3000270. !s comes first, so a failed parse is never dereferenced.
                if (!s || blocksOf(*s) > 3000000)
                  refuseValue("--seconds " + v + ": " + (s ? "at most 10204 s" : why));
                o.seconds = *s;
              },
              "S seconds (2, 2.5s, 1:30; the song loops if it is shorter)")
          ->type_name("S");
  CLI::Option* passes = group
                            ->add_option_function<std::string>(
                                "--passes",
                                [&o](const std::string& v) {
                                  const auto n = parseCount(v);
                                  if (!n || *n < 1 || *n > 99)
                                    refuseValue("--passes must be a whole number 1..99");
                                  o.passes = int(*n);
                                },
                                "N passes through the OrderList, then the tail (below)")
                            ->type_name("N");
  addChannelList(*group, "--solo", o.solo,
                 "only these channels (names or numbers); the others are muted");
  addChannelList(*group, "--mute", o.mute,
                 "mute these channels. A muted channel is rendered all the same: its sends, its "
                 "keys into other channels' compressors and its state go on; only its own sound "
                 "is left out of the mix. The MasterChannel cannot be muted");
  // excludes works in both directions in CLI11, so each pair is named once.
  to->excludes(blocks)->excludes(seconds);
  blocks->excludes(seconds);
  if (passesIsALength) passes->excludes(to)->excludes(blocks)->excludes(seconds);
  return group;
}

// Names win over numbers: a channel named "3" is found before channel number 3. With duplicate
// names the first one is taken, and names beyond channelCount are ignored.
std::optional<int> findChannel(const ChannelNames& channels, std::string_view name) {
  for (size_t ch = 0; ch < channels.names.size() && int(ch) < channels.channelCount; ++ch)
    if (channels.names[ch] == name) return int(ch);
  if (const auto n = parseCount(name); n && *n < channels.channelCount) return int(*n);
  return std::nullopt;
}

namespace {

// Adds bits to `mask` without clearing it, so the caller starts from 0. A channel listed twice
// sets the same bit again.
bool channelMask(const std::vector<std::string>& list, const char* option,
                 const ChannelNames& channels, uint32_t& mask, std::string& error) {
  for (const std::string& name : list) {
    const auto ch = findChannel(channels, name);
    if (!ch) {
      error = std::string(option) + ": the song has no channel '" + name + "' (channels 0.." +
              std::to_string(channels.channelCount - 1) +
              (channels.names.empty() ? std::string(")") : std::string(", or their names)"));
      return false;
    }
    mask |= 1u << *ch;
  }
  return true;
}

}  // namespace

// The order matters: --from is resolved before --to, whose length is measured from range.start,
// and solo is turned into mutes before the MasterChannel's bit is cleared. After a false return,
// `range` may be partly filled.
bool resolveRange(const RangeOptions& o, const fg::SongTimeline& timeline,
                  const ChannelNames& channels, RenderRange& range, std::string& error) {
  range = RenderRange{};
  const int lengths = int(o.blocks.has_value()) + int(o.seconds.has_value()) +
                      int(o.to.has_value()) + int(o.passes.has_value());
  if (lengths > 1) {
    error = "--blocks, --seconds, --to and --passes exclude each other";
    return false;
  }
  // A negative Block means the song lacks the position. An order position within the song leaves
  // the row as the cause, so the message then gives that position's row range.
  const auto resolve = [&](const Position& p, const char* option, fg::BlockIndex& block) {
    block = blockOf(timeline, p);
    if (block >= 0) return true;
    if (p.order >= timeline.orderCount())
      error = std::string(option) + ": the song has order positions 0.." +
              std::to_string(timeline.orderCount() - 1);
    else
      error = std::string(option) + ": order position " + std::to_string(p.order) +
              " has rows 0.." + std::to_string(timeline.rowCount(p.order) - 1);
    return false;
  };
  if (o.from && !resolve(*o.from, "--from", range.start)) return false;
  if (o.blocks) {
    range.length = *o.blocks;
  } else if (o.seconds) {
    range.length = blocksOf(*o.seconds);
  } else if (o.to) {
    fg::BlockIndex end = 0;
    if (!resolve(*o.to, "--to", end)) return false;
    // Equal positions are refused too, as they would leave a length of 0.
    if (end <= range.start) {
      error = "--to must come after --from";
      return false;
    }
    range.length = end - range.start;
  } else {
    // The length stays -1 here, which makes RangeEnd wait for the song's end and its tail.
    range.endAfterPasses = o.passes.value_or(1);
  }

  uint32_t solo = 0;
  uint32_t mute = 0;
  if (!channelMask(o.solo, "--solo", channels, solo, error)) return false;
  if (!channelMask(o.mute, "--mute", channels, mute, error)) return false;
  // Without a MasterChannel the number is -1, which must not be used as a shift count; the mask is
  // then 0 and the check below passes.
  const uint32_t master =
      channels.masterChannel >= 0 && channels.masterChannel < 32 ? 1u << channels.masterChannel : 0;
  if ((mute & master) != 0) {
    error = "--mute: channel " + std::to_string(channels.masterChannel) +
            " is the MasterChannel, which is never muted";
    return false;
  }
  // Shifting a 32-bit value by 32 is undefined, so 32 channels get the full mask directly. Eight
  // channels give (1 << 8) - 1 = 0xFF.
  const uint32_t all = channels.channelCount >= 32 ? ~0u : (1u << channels.channelCount) - 1;
  // With eight channels, soloing channel 2 mutes 0xFF & ~0x04 = 0xFB. Mutes are added to that, so
  // a channel both soloed and muted stays silent.
  if (solo != 0) mute |= all & ~solo;
  // The complement of a solo list usually includes the MasterChannel, which must stay open for the
  // soloed channels to be heard.
  range.mutes = mute & ~master;
  return true;
}

// A float times 32767 is exact in double, so the comparison does not depend on the thread's
// rounding mode.
bool silentBlock(const float* block) {
  // |x| * 32767 at most one half: 0 in 16 bits (a tie rounds to the even 0).
  for (int i = 0; i < fg::kStereoBlock; ++i)
    if (std::fabs(double(block[i])) * 32767.0 > 0.5) return false;
  return true;
}

// Call it once per Block, since each call advances the counters. With a fixed length of 294 it
// returns true on the 294th call, whatever songEnded says.
bool RangeEnd::reached(const float* block, bool songEnded) {
  ++written_;
  if (length_ >= 0) return written_ >= length_;
  // Silence is counted before the song ends as well, so a song that closes with a silent second
  // can finish on the first Block after its end.
  silentRun_ = silentBlock(block) ? silentRun_ + 1 : 0;
  if (!songEnded) return false;
  ++afterEnd_;
  // The second condition ends a tail that never falls silent, after 30 * 294 = 8820 Blocks.
  return silentRun_ >= kSilentTailBlocks || afterEnd_ >= kMaxTailBlocks;
}

}  // namespace songtool

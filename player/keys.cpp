/*
 * Turns terminal bytes into player commands, one byte per call. feed first settles any escape
 * sequence in progress, then the solo number prompt, then mute digits with their prefix, and last
 * the single-letter keys. State kept between calls lets a key span several bytes.
 */
#include "player/keys.h"

#include <cstring>

namespace fg::player {
namespace {

constexpr unsigned char kEscape = 0x1b;
constexpr int kMostChannel = 31;
// Shifted digits on a US keyboard, in the order of the digits 0..9.
constexpr const char kShiftedDigits[] = ")!@#$%^&*(";

}  // namespace

// Returns to plain before looking at the byte, so an unknown sequence is swallowed whole and the
// next byte starts afresh.
std::optional<KeyCommand> KeyDecoder::escapeFinal(unsigned char byte) {
  state_ = State::plain;
  switch (byte) {
    case 'A':
      return KeyCommand{KeyAction::jump, 4};
    case 'B':
      return KeyCommand{KeyAction::jump, -4};
    case 'C':
      return KeyCommand{KeyAction::jump, 1};
    case 'D':
      return KeyCommand{KeyAction::jump, -1};
    case 'Z':
      return KeyCommand{KeyAction::cursor, -1};
    default:
      return std::nullopt;
  }
}

std::optional<KeyCommand> KeyDecoder::feed(unsigned char byte) {
  switch (state_) {
    case State::escape:
      if (byte == '[') {
        state_ = State::csi;
        return std::nullopt;
      }
      if (byte == 'O') {
        state_ = State::ss3;
        return std::nullopt;
      }
      state_ = State::plain;
      // A second escape starts a new sequence, so escape, escape, [, A still jumps by 4.
      if (byte == kEscape) {
        state_ = State::escape;
        return std::nullopt;
      }
      break;  // escape then a key: the key counts on its own
    case State::csi:
      // Parameters and intermediates (0x20..0x3f) until the final byte.
      if (byte >= 0x20 && byte <= 0x3f) return std::nullopt;
      // In ESC [ 1 ; 5 C the parameters are skipped and C alone decides: a jump by 1.
      return escapeFinal(byte);
    case State::ss3:
      return escapeFinal(byte);
    case State::plain:
      break;
  }

  if (byte == kEscape) {
    state_ = State::escape;
    // Any escape ends the solo prompt, including the one that begins an arrow key.
    asking_ = false;
    prefix_ = 0;
    return std::nullopt;
  }
  if (asking_) {
    if (byte >= '0' && byte <= '9') {
      const int next = (typed_ < 0 ? 0 : typed_) * 10 + (byte - '0');
      // A digit that would pass 31 is ignored: 3 then 2 stays at 3.
      if (next <= kMostChannel) typed_ = next;
      return std::nullopt;
    }
    if (byte == '\r' || byte == '\n') {
      asking_ = false;
      if (typed_ < 0) return std::nullopt;
      return KeyCommand{KeyAction::solo, 0, typed_};
    }
    if (byte == 0x7f || byte == 0x08) {
      // Deleting turns 27 into 2, and 2 into -1, meaning no digits.
      typed_ = typed_ < 10 ? -1 : typed_ / 10;
      return std::nullopt;
    }
    // While asking, other keys are swallowed; q and ctrl+c go on to the switch below and quit.
    if (byte != 'q' && byte != 0x03) return std::nullopt;
    asking_ = false;
  }
  if (byte >= '0' && byte <= '9') {
    // Two plus signs and 5 give 25; three and 5 give 35, which is dropped along with the prefix.
    const int channel = prefix_ * 10 + (byte - '0');
    prefix_ = 0;
    if (channel > kMostChannel) return std::nullopt;
    return KeyCommand{KeyAction::toggleMute, 0, channel};
  }
  // strchr would match a zero byte with the string's terminator, hence the check. The character !
  // is at index 1 and gives channel 11.
  if (const char* shifted = byte != 0 ? std::strchr(kShiftedDigits, byte) : nullptr) {
    prefix_ = 0;
    return KeyCommand{KeyAction::toggleMute, 0, 10 + int(shifted - kShiftedDigits)};
  }
  if (byte == '+') {
    if (prefix_ < 3) ++prefix_;
    return std::nullopt;
  }
  prefix_ = 0;
  switch (byte) {
    case ' ':
      return KeyCommand{KeyAction::pause};
    case '[':
      return KeyCommand{KeyAction::cursor, -1};
    case ']':
    case '\t':
      return KeyCommand{KeyAction::cursor, 1};
    case 's':
    case 'S':
      if (askForSolo_) {
        asking_ = true;
        typed_ = -1;
        return std::nullopt;
      }
      return KeyCommand{KeyAction::solo, 0, -1};
    case 'u':
    case 'U':
      return KeyCommand{KeyAction::unmuteAll};
    case 'q':
    case 'Q':
    case 0x03:
      return KeyCommand{KeyAction::quit};
    default:
      return std::nullopt;
  }
}

}  // namespace fg::player

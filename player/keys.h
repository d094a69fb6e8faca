#pragma once
// The player's keys, decoded from the bytes a terminal sends in raw mode (one byte at a time, so
// an escape sequence split over two reads is still one key).
//
//   space          pause / go on
//   left, right    one order position back / on
//   down, up       four order positions back / on
//   0 .. 9         mute or unmute channel 0 .. 9
//   shift+0 .. 9   channel 10 .. 19 (the characters ) ! @ # $ % ^ & * ( of a US keyboard)
//   + then digit   channel 10 + digit; ++ then digit 20 + digit, +++ 30 + digit
//   [ ], tab       move the channel cursor left, right (shift+tab: left)
//   s              solo the channel under the cursor; when there is no cursor on the screen,
//                  type its number and enter (escape gives up); s on a soloed channel unsolos
//   u              unmute every channel
//   q, ctrl+c      quit

#include <optional>

namespace fg::player {

enum class KeyAction {
  pause,
  jump,        // by `amount` order positions
  toggleMute,  // `channel`
  cursor,      // by `amount` channels
  solo,        // `channel`, or -1 for the channel under the cursor
  unmuteAll,
  quit,
};

struct KeyCommand {
  KeyAction action;
  int amount = 0;
  int channel = -1;
  bool operator==(const KeyCommand&) const = default;
};

class KeyDecoder {
 public:
  // askForSolo: `s` reads a channel number (there is no cursor on the screen).
  explicit KeyDecoder(bool askForSolo = false) : askForSolo_(askForSolo) {}

  // The command that this byte completes, if any.
  std::optional<KeyCommand> feed(unsigned char byte);

  // True while `s` waits for a channel number, with the digits so far.
  bool askingForSolo() const { return asking_; }
  int soloDigits() const { return typed_; }

 private:
  std::optional<KeyCommand> escapeFinal(unsigned char byte);

  bool askForSolo_;
  enum class State { plain, escape, csi, ss3 } state_ = State::plain;
  int prefix_ = 0;  // the tens added by `+`
  bool asking_ = false;
  int typed_ = -1;  // the channel number typed after `s`, -1 before its first digit
};

}  // namespace fg::player

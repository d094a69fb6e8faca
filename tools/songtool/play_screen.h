#pragma once
// The terminal side of songtool play: raw keys on standard input, the status on standard output
// (redrawn in place on a terminal, plain lines otherwise), and the terminal put back as it was
// however the player ends (a return, a signal, a stop with ctrl+z).

#include <string>
#include <vector>

#include "player/live_player.h"

namespace songtool {

// Standard input in raw mode (no echo, a key at a time) while it lives, when it is a terminal.
// SIGINT, SIGTERM, SIGHUP and SIGQUIT put the terminal back at once and set stopRequested();
// SIGTSTP puts it back before the process stops and SIGCONT makes it raw again.
class RawTerminal {
 public:
  RawTerminal();
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool raw() const { return raw_; }
  // The signal that asked the player to stop, or 0.
  static int stopRequested();
  // Puts the terminal back now (and shows the cursor), from any thread; for a process that
  // ends without returning.
  static void putBackNow();

 private:
  bool raw_ = false;
};

// What the status shows of one channel.
struct ChannelStatus {
  std::string name;
  bool muted = false;
};

struct StatusView {
  std::string file;
  fg::player::Heard heard;
  long long songBlocks = 0;  // the range's end, for the time shown beside the position
  int orderLength = 0;
  int patternRows = 0;  // rows of the pattern heard
  bool paused = false;
  bool looping = false;
  int loopTimes = 0;  // 0: until stopped
  int version = 0;
  long long underrunFrames = 0;         // frames the device played as silence, not rendered in time
  std::vector<ChannelStatus> channels;  // by number; the master's meter is the output
  int cursor = 0;
  int masterChannel = -1;
  bool askingSolo = false;
  int soloDigits = -1;
};

// "1:23.4" for a Block index.
std::string songTime(long long block);

// The status on standard output: on a terminal a block of lines drawn in place a few times a
// second, with a meter per channel and the master; otherwise one plain line at each new order
// position (and after each message).
class StatusScreen {
 public:
  explicit StatusScreen(bool terminal);
  ~StatusScreen();
  StatusScreen(const StatusScreen&) = delete;
  StatusScreen& operator=(const StatusScreen&) = delete;

  bool terminal() const { return terminal_; }
  // Called about ten times a second with the peaks since the last call.
  void update(const StatusView& view, const float (&peaks)[fg::player::kMaxMeters]);
  // A line of its own above the status (on a terminal) or among the plain lines.
  void message(const std::string& line);
  // Takes the status off the screen for good (the player ends).
  void finish();

 private:
  void redraw();

  bool terminal_;
  int drawnLines_ = 0;
  std::vector<std::string> lines_;
  float shownDb_[fg::player::kMaxMeters];
  long long lastOrderKey_ = -1;
};

}  // namespace songtool

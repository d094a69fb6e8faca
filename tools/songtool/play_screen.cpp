#include "tools/songtool/play_screen.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/songtool/messages.h"

namespace songtool {
namespace {

// The terminal as it was, for the signal handlers; valid while saved is set.
termios savedTerminal;
termios rawTerminal;
volatile sig_atomic_t saved = 0;
volatile sig_atomic_t stopSignal = 0;
// Set while the status hides the cursor, so a signal shows it again.
volatile sig_atomic_t cursorHidden = 0;

constexpr char kShowCursor[] = "\033[?25h";
constexpr char kHideCursor[] = "\033[?25l";

// Whether this process is in the terminal's foreground. From the background a change of the
// terminal's modes stops the process (SIGTTOU), and a player stopped so while its terminal
// goes away stays stopped; it leaves the terminal alone instead.
bool inForeground() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground >= 0 && foreground == getpgrp();
}

void putBack() {
  if (saved && inForeground()) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  if (cursorHidden) {
    const ssize_t ignored = ::write(STDOUT_FILENO, kShowCursor, sizeof kShowCursor - 1);
    (void)ignored;
  }
}

void onStop(int signal) {
  // The interrupted code may be about to read errno, so the handler leaves it as it found it.
  const int saveErrno = errno;
  putBack();
  stopSignal = signal;
  errno = saveErrno;
}

// SIGTSTP is blocked while its own handler runs, so the raised signal stays pending and stops the
// process when the handler returns, with the terminal already put back.
void onSuspend(int) {
  const int saveErrno = errno;
  putBack();
  // Stops for real with the default action, then goes on in onContinue.
  ::signal(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP);
  errno = saveErrno;
}

void onContinue(int) {
  const int saveErrno = errno;
  struct sigaction action {};
  action.sa_handler = onSuspend;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  // Continued in the background (bg) the player plays on with the terminal as it is.
  if (saved && inForeground()) tcsetattr(STDIN_FILENO, TCSANOW, &rawTerminal);
  if (cursorHidden) {
    const ssize_t ignored = ::write(STDOUT_FILENO, kHideCursor, sizeof kHideCursor - 1);
    (void)ignored;
  }
  errno = saveErrno;
}

void handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// A meter of kMeterCells cells over -48..0 dBFS.
constexpr int kMeterCells = 24;
constexpr float kFloorDb = -48.0f;
constexpr float kFallDbPerUpdate = 2.0f;  // about 20 dB a second

float toDb(float peak) {
  return peak > 0.0f ? float(20.0 * std::log10(double(peak))) : -1000.0f;
}

// A muted channel's meter shows what it would add, drawn in a mark of its own.
std::string meter(float db, bool muted) {
  std::string bar;
  // Each cell is 2 dB: -12 dB gives 36 / 48 * 24 = 18, and cells 0..17 are filled. The half
  // subtracted below rounds to the nearest cell.
  const float filled = std::clamp((db - kFloorDb) / -kFloorDb, 0.0f, 1.0f) * kMeterCells;
  for (int i = 0; i < kMeterCells; ++i) bar += float(i) < filled - 0.5f ? (muted ? "-" : "#") : ".";
  return bar;
}

std::string format(const char* f, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, f, args...);
  return text;
}

}  // namespace

// The stop handlers come first, so stopRequested() works even where an early return leaves the
// terminal alone and raw_ false.
RawTerminal::RawTerminal() {
  handle(SIGINT, onStop);
  handle(SIGTERM, onStop);
  handle(SIGHUP, onStop);
  handle(SIGQUIT, onStop);
  // In the background (`songtool play x &`) the terminal is left alone: changing it would stop
  // the process.
  if (isatty(STDIN_FILENO) != 1) return;
  if (const pid_t foreground = tcgetpgrp(STDIN_FILENO); foreground >= 0 && foreground != getpgrp())
    return;
  if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
  rawTerminal = savedTerminal;
  // Keys one at a time without echo; ctrl+c and ctrl+z still send their signals.
  rawTerminal.c_lflag &= tcflag_t(~(ICANON | ECHO));
  // With both at 0 a read returns at once, with no bytes when no key is waiting.
  rawTerminal.c_cc[VMIN] = 0;
  rawTerminal.c_cc[VTIME] = 0;
  // Set once both copies are filled but before the terminal changes, so a signal arriving in
  // between already restores the right settings.
  saved = 1;
  handle(SIGTSTP, onSuspend);
  handle(SIGCONT, onContinue);
  raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &rawTerminal) == 0;
}

RawTerminal::~RawTerminal() {
  putBack();
  saved = 0;
  ::signal(SIGTSTP, SIG_DFL);
  ::signal(SIGCONT, SIG_DFL);
}

int RawTerminal::stopRequested() {
  return stopSignal;
}

void RawTerminal::putBackNow() {
  putBack();
}

// Cuts to whole tenths: Block 24520 gives 834 tenths, shown as 1:23.4.
std::string songTime(long long block) {
  const long long tenths = block * fg::kBlockFrames * 10 / fg::kFramesPerSecond;
  return format("%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
}

StatusScreen::StatusScreen(bool terminal) : terminal_(terminal) {
  std::fill(std::begin(shownDb_), std::end(shownDb_), kFloorDb);
  if (terminal_) {
    // Set before the sequence goes out, so a signal in between still shows the cursor.
    cursorHidden = 1;
    std::fputs(kHideCursor, stdout);
    std::fflush(stdout);
  }
}

StatusScreen::~StatusScreen() {
  finish();
}

void StatusScreen::finish() {
  if (!terminal_) {
    std::fflush(stdout);
    return;
  }
  if (cursorHidden) {
    std::fputs(kShowCursor, stdout);
    cursorHidden = 0;
  }
  std::fflush(stdout);
}

namespace {

// Columns of the terminal; a line that wrapped would throw the redraw off by a line.
size_t terminalWidth() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1;
  return 79;
}

}  // namespace

// Every line ends with a newline, so the cursor rests just under the block, and drawnLines_ lines
// up is its top.
void StatusScreen::redraw() {
  std::string out;
  if (drawnLines_ > 0) out += format("\033[%dA", drawnLines_);
  const size_t width = terminalWidth();
  for (const std::string& line : lines_) out += "\r\033[2K" + line.substr(0, width) + "\n";
  out += "\033[J";
  drawnLines_ = int(lines_.size());
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

void StatusScreen::message(const std::string& line) {
  if (!terminal_) {
    std::printf("%s\n", printable(line).c_str());
    std::fflush(stdout);
    return;
  }
  std::string out;
  if (drawnLines_ > 0) out += format("\033[%dA", drawnLines_);
  out += "\r\033[J" + printable(line) + "\n";
  std::fputs(out.c_str(), stdout);
  // The message now stands where the block was; with a count of 0 redraw() draws below it instead
  // of over it.
  drawnLines_ = 0;
  redraw();
}

void StatusScreen::update(const StatusView& v, const float (&peaks)[fg::player::kMaxMeters]) {
  const fg::player::Heard& h = v.heard;
  const std::string where =
      format("%s / %s   order %d/%d   pattern %d   row %d/%d",
             songTime(std::max<long long>(h.block, 0)).c_str(), songTime(v.songBlocks).c_str(),
             h.order, v.orderLength, h.pattern, h.row, v.patternRows);
  std::string flags;
  if (v.paused) flags += "  [paused]";
  if (v.looping)
    flags += v.loopTimes > 0 ? format("  [loop %d/%d]", h.time + 1, v.loopTimes)
                             : format("  [loop %d]", h.time + 1);
  if (v.version > 0) flags += format("  [version %d]", v.version + 1);
  // An adopted edit plays on the old history until the new version's own state is reached.
  if (h.live) flags += "  [live]";
  if (v.underrunFrames > 0) flags += format("  [underruns %lld frames]", v.underrunFrames);

  if (!terminal_) {
    const long long key = (long long)h.time << 32 | (long long)(h.order & 0xffff) << 8;
    if (h.block < 0 || key == lastOrderKey_) return;
    lastOrderKey_ = key;
    const float master = toDb(peaks[fg::player::kMaxMeters - 1]);
    std::printf("%s   master %s%s\n", where.c_str(),
                master < -200.0f ? "silent" : format("%.1f dBFS", double(master)).c_str(),
                flags.c_str());
    std::fflush(stdout);
    return;
  }

  lines_.clear();
  lines_.push_back(printable(v.file) + flags);
  lines_.push_back(where);
  const int count = int(v.channels.size());
  for (int i = 0; i < count; ++i) {
    const bool isMaster = i == v.masterChannel;
    const int meterIndex = isMaster ? fg::player::kMaxMeters - 1 : i;
    const float db = std::max(toDb(peaks[meterIndex]), shownDb_[meterIndex] - kFallDbPerUpdate);
    shownDb_[meterIndex] = std::max(db, kFloorDb);
    const ChannelStatus& c = v.channels[size_t(i)];
    const bool clipped = peaks[meterIndex] > 1.0f;
    lines_.push_back(format("%s %2s %-12.12s %s |%s| %s%s", i == v.cursor && !isMaster ? ">" : " ",
                            std::to_string(i).c_str(), printable(c.name).c_str(),
                            c.muted ? "M" : " ", meter(shownDb_[meterIndex], c.muted).c_str(),
                            isMaster ? "master " : "", clipped ? "CLIP" : ""));
  }
  if (v.askingSolo) {
    lines_.push_back(v.soloDigits < 0 ? "solo channel: "
                                      : format("solo channel: %d", v.soloDigits));
  } else {
    lines_.push_back("space pause  <- -> order  down up 4 orders  0-9 mute  [ ] s solo  u  q");
  }
  redraw();
}

}  // namespace songtool

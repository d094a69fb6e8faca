// songtool play: any song, source or image, in real time through SDL2, from any position, with
// channels muted or soloed, keys on a terminal, and the file watched so an edit is heard at once.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/facade/engine.h"
#include "engine/facade/loader.h"
#include "io/atomic_file.h"
#include "player/keys.h"
#include "player/live_player.h"
#include "player/sdl_output.h"
#include "player/stderr_capture.h"
#include "songformat/song_image_writer.h"
#include "songformat/song_source.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/messages.h"
#include "tools/songtool/play_screen.h"

namespace songtool {

const char* const kPlayHelp =
    "usage: songtool play FILE [--from POS] [--to POS] [--loop] [--passes N]\n"
    "                          [--solo CH,...] [--mute CH,...] [--watch] [--keys] [--verbose]\n"
    "\n"
    "Plays a song source or a SongImage in real time through SDL2 (PipeWire, PulseAudio, ALSA\n"
    "or JACK), exactly as songtool render writes it with the same options.\n"
    "  --from POS       start there: an order position (12), an order position and row (12:32)\n"
    "                   or a song time (1:59.6, 95s). The song is rendered from its start up to\n"
    "                   there without output first, since its state depends on all before.\n"
    "  --to POS         stop there (default: the end of the pass through the order list, then\n"
    "                   the tail until the output has been silent for a second, at most 30 s)\n"
    "  --loop           play the range from --from to --to (or to the end of the pass, without\n"
    "                   a tail) again and again until stopped; every time is the same render\n"
    "  --passes N       with --loop: stop after N times through the range; without: play N\n"
    "                   passes through the order list, then the tail\n"
    "  --solo CH,...    hear only these channels (by name in a source, or by number), and the\n"
    "                   MasterChannel, which is never muted\n"
    "  --mute CH,...    leave these channels out. A muted channel is still rendered: its sends,\n"
    "                   its keys into other channels' compressors and its state go on, only its\n"
    "                   voices' share of the channel sum is left out, so unmuting is seamless\n"
    "  --watch          when FILE changes on disk, compile it again: an error is printed and the\n"
    "                   old version plays on; a good version goes on at the same order position\n"
    "                   and row (rendered up to there as for a jump)\n"
    "  --keys           read the keys from standard input even when it is not a terminal\n"
    "  --verbose        show the audio libraries' own messages, and how long each jump took\n"
    "\n"
    "On a terminal the status shows the song time, order position, pattern and row, and a\n"
    "level meter for each channel and the master, redrawn a few times a second; when standard\n"
    "output is not a terminal it prints a plain line at each order position. Keys, when\n"
    "standard input is a terminal:\n"
    "  space            pause, and go on\n"
    "  left, right      one order position back, on\n"
    "  down, up         four order positions back, on\n"
    "  0 .. 9           mute or unmute channel 0 .. 9; shift+0 .. 9 (the characters )!@#$%^&*(\n"
    "                   of a US keyboard) channel 10 .. 19; + then a digit 10 + the digit, ++\n"
    "                   20 +, +++ 30 +\n"
    "  [ ] or tab       move the channel cursor\n"
    "  s                solo the channel under the cursor (without a terminal on standard\n"
    "                   output: type its number and enter); s on the soloed channel unsolos\n"
    "  u                unmute every channel\n"
    "  q, ctrl+c        stop; the terminal is left as it was\n"
    "A jump plays what songtool render --from writes for the new position, with the mutes in\n"
    "force; it is heard as soon as that position is rendered.\n"
    "\n"
    "Without an audio device: one line and exit code 1 (set SDL_AUDIODRIVER, for example\n"
    "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw, or use songtool render). Exit codes: 0\n"
    "played or stopped, 1 no audio device or it went away, 2 bad input or arguments.\n";

namespace {

using Clock = std::chrono::steady_clock;

// ---- the song file: source or image ---------------------------------------------------------

struct PlayableSong {
  std::vector<uint8_t> image;
  std::vector<std::string> channelNames;
  std::string error;
  bool ok() const { return error.empty(); }
};

bool endsWith(const std::string& s, const char* suffix) {
  const std::string t(suffix);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

PlayableSong readPlayable(const std::string& path) {
  PlayableSong song;
  std::vector<uint8_t> bytes;
  if (!fg::readWholeFile(path, bytes, song.error, fg::kMaxSourceBytes)) return song;
  bool text = !endsWith(path, ".fgimg");
  if (text && !endsWith(path, ".fgsong")) {
    for (uint8_t b : bytes)
      if (b < 0x20 && b != '\n' && b != '\r' && b != '\t') text = false;
  }
  if (!text) {
    song.image = std::move(bytes);
    fg::SongImage image;
    if (const fg::LoadResult r = fg::readSongImage(song.image, image); !r.ok())
      song.error = path + ": " + r.message;
    return song;
  }
  fg::SongImage image;
  fg::SourceMap map;
  const fg::SourceParseResult parsed = fg::parseSongSource(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), image, &map);
  if (!parsed.ok()) {
    song.error = path + ":" + std::to_string(parsed.line) + ":" + std::to_string(parsed.column) +
                 ": " + parsed.message;
    return song;
  }
  song.image = fg::writeSongImage(image);
  for (const auto& c : map.channels) song.channelNames.push_back(c.name);
  return song;
}

// ---- the song's order positions -------------------------------------------------------------

struct OrderTimeline {
  std::vector<long long> orderStart;  // the first Block of each order position
  std::vector<int> patternRows;       // rows of each order position's pattern
  long long passBlocks = 0;
};

OrderTimeline timelineOf(const fg::SongImage& image) {
  OrderTimeline t;
  int speed = image.speed;
  for (uint8_t pattern : image.orderList) {
    t.orderStart.push_back(t.passBlocks);
    const int rows = pattern < image.patternLengths.size() ? image.patternLengths[pattern] : 0;
    t.patternRows.push_back(rows);
    for (int row = 0; row < std::max(rows, 1); ++row) {
      if (row < rows) {
        for (size_t ch = 0; ch < image.channels.size(); ++ch) {
          if (pattern >= image.cells[ch].size()) continue;
          for (const auto& lane : image.cells[ch][pattern].commands)
            if (size_t(row) < lane.size() && lane[size_t(row)].command == fg::kCommandSpeed)
              speed = lane[size_t(row)].value;
        }
      }
      t.passBlocks += std::max(speed, 1);
    }
  }
  return t;
}

std::optional<long long> blockOfPosition(const std::string& text, const OrderTimeline& t,
                                         std::string& why) {
  if (text.empty() || text.size() > 3 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    why = "a position is an order position (12)";
    return std::nullopt;
  }
  const size_t order = size_t(std::stoi(text));
  if (order >= t.orderStart.size()) {
    why = "the song has order positions 0.." + std::to_string(t.orderStart.size() - 1);
    return std::nullopt;
  }
  return t.orderStart[order];
}

// ---- options --------------------------------------------------------------------------------

struct PlayOptions {
  std::string input;
  std::string from, to;
  bool loop = false;
  int passes = 0;  // 0: not given
  std::vector<std::string> solo, mute;
  bool watch = false;
  bool keys = false;
  bool verbose = false;
};

int playUsage(const std::string& message) {
  printError("songtool: " + message);
  std::fputs(
      "\nusage: songtool play FILE [--from POS] [--to POS] [--loop] [--passes N]\n"
      "                          [--solo CH,...] [--mute CH,...] [--watch] [--keys] [--verbose]\n",
      stderr);
  return kExitBadInput;
}

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= s.size()) {
    const size_t comma = s.find(',', start);
    const size_t end = comma == std::string::npos ? s.size() : comma;
    items.push_back(s.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

bool parsePlayArgs(const std::vector<std::string>& args, PlayOptions& o, int& exitCode) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takesValue =
        a == "--from" || a == "--to" || a == "--passes" || a == "--solo" || a == "--mute";
    if (takesValue && i + 1 >= args.size()) {
      exitCode = playUsage(a + " needs a value");
      return false;
    }
    if (a == "--from") {
      o.from = args[++i];
    } else if (a == "--to") {
      o.to = args[++i];
    } else if (a == "--loop") {
      o.loop = true;
    } else if (a == "--passes") {
      const std::string& n = args[++i];
      if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(n) < 1) {
        exitCode = playUsage("--passes must be a whole number 1..9999");
        return false;
      }
      o.passes = std::stoi(n);
    } else if (a == "--solo" || a == "--mute") {
      for (const std::string& c : splitList(args[++i]))
        (a == "--solo" ? o.solo : o.mute).push_back(c);
    } else if (a == "--watch") {
      o.watch = true;
    } else if (a == "--keys") {
      o.keys = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a.size() > 1 && a[0] == '-') {
      exitCode = playUsage("unknown option " + a);
      return false;
    } else if (o.input.empty()) {
      o.input = a;
    } else {
      exitCode = playUsage("play takes one FILE");
      return false;
    }
  }
  if (o.input.empty()) {
    exitCode = playUsage("play needs a FILE");
    return false;
  }
  if (o.watch && o.input == "-") {
    exitCode = playUsage("--watch needs a file, not standard input");
    return false;
  }
  return true;
}

// ---- one version of the song ----------------------------------------------------------------

struct Version {
  PlayableSong file;
  fg::SongImage image;
  OrderTimeline timeline;
  fg::player::PlayRange range;
  uint32_t commandLineMask = 0;
};

// A channel by name or number; -1 with why when there is none.
int channelOf(const std::string& name, const Version& v, std::string& why) {
  for (size_t c = 0; c < v.file.channelNames.size(); ++c)
    if (v.file.channelNames[c] == name) return int(c);
  if (!name.empty() && name.size() <= 2 &&
      name.find_first_not_of("0123456789") == std::string::npos) {
    const int c = std::stoi(name);
    if (c < int(v.image.channels.size())) return c;
  }
  why = "no channel " + name + " in the song";
  return -1;
}

// Resolves the positions and channels of the options against one version of the song.
bool resolve(const PlayOptions& o, Version& v, std::string& why) {
  const OrderTimeline& t = v.timeline;
  fg::player::PlayRange r;
  if (!o.from.empty()) {
    const auto b = blockOfPosition(o.from, t, why);
    if (!b) return false;
    r.from = *b;
  }
  if (!o.to.empty()) {
    const auto b = blockOfPosition(o.to, t, why);
    if (!b) return false;
    r.to = *b;
  } else {
    r.to = t.passBlocks * (o.loop ? 1 : std::max(o.passes, 1));
    r.tail = !o.loop;
  }
  if (r.to <= r.from) {
    why = "--to must come after --from";
    return false;
  }
  r.loop = o.loop;
  r.times = o.loop ? o.passes : 1;
  v.range = r;

  uint32_t mask = 0;
  const int master = v.image.masterChannel;
  for (const std::string& name : o.mute) {
    const int c = channelOf(name, v, why);
    if (c < 0) return false;
    mask |= 1u << c;
  }
  if (!o.solo.empty()) {
    uint32_t heard = 0;
    for (const std::string& name : o.solo) {
      const int c = channelOf(name, v, why);
      if (c < 0) return false;
      heard |= 1u << c;
    }
    for (int c = 0; c < int(v.image.channels.size()); ++c)
      if ((heard >> c & 1u) == 0) mask |= 1u << c;
  }
  if (master >= 0) mask &= ~(1u << master);
  v.commandLineMask = mask;
  return true;
}

bool readVersion(const PlayOptions& o, Version& v, std::string& why) {
  v.file = readPlayable(o.input);
  if (!v.file.ok()) {
    why = v.file.error;
    return false;
  }
  if (const fg::LoadResult r = fg::readSongImage(v.file.image, v.image); !r.ok()) {
    why = o.input + ": " + r.message;
    return false;
  }
  v.timeline = timelineOf(v.image);
  if (!resolve(o, v, why)) {
    why = "songtool: " + why;
    return false;
  }
  return true;
}

// Loads an Engine of the version, on the calling (main) thread.
std::unique_ptr<fg::Engine> loadEngine(const Version& v, std::string& why) {
  auto engine = std::make_unique<fg::Engine>();
  if (const fg::LoadResult r = engine->load(v.image); !r.ok()) {
    why = r.message;
    return nullptr;
  }
  return engine;
}

// ---- watching the file ----------------------------------------------------------------------

// Watches the directory that holds the file, so that an editor that writes a new file and
// renames it over the old one is seen as well as one that writes in place.
class FileWatch {
 public:
  explicit FileWatch(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 &&
        inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  int fd() const { return fd_; }

  // True when an event since the last call concerns the file.
  bool changed() {
    bool seen = false;
    alignas(inotify_event) char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len > 0 && name_ == e->name) seen = true;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return seen;
  }

 private:
  int fd_ = -1;
  std::string name_;
};

// ---- the player's session -------------------------------------------------------------------

uint32_t ordinaryChannels(const Version& v) {
  const int count = int(v.image.channels.size());
  uint32_t all = count >= 32 ? ~0u : (1u << count) - 1;
  if (v.image.masterChannel >= 0) all &= ~(1u << v.image.masterChannel);
  return all;
}

class Session {
 public:
  Session(const PlayOptions& options, fg::player::StderrCapture* capture)
      : options_(options), capture_(capture) {}

  int run(Version first);

 private:
  void say(const std::string& line) {
    if (capture_)
      capture_->say(printable(line));
    else
      printError(line);
  }
  void onKey(const fg::player::KeyCommand& key);
  void jumpOrders(int by);
  void reload();
  void provideFresh();
  void showStatus();

  const PlayOptions& options_;
  fg::player::StderrCapture* capture_;
  Version version_;
  int versionNumber_ = 0;
  fg::player::LivePlayer player_;
  std::unique_ptr<StatusScreen> screen_;
  std::unique_ptr<fg::player::KeyDecoder> keys_;
  int cursor_ = 0;
  bool quit_ = false;
  long long shownJump_ = -1;
};

void Session::jumpOrders(int by) {
  const fg::player::Heard h = player_.heard();
  const OrderTimeline& t = version_.timeline;
  int order = h.block >= 0 ? h.order : 0;
  if (h.block < 0) {
    while (order + 1 < int(t.orderStart.size()) &&
           t.orderStart[size_t(order) + 1] <= version_.range.from)
      ++order;
  }
  const int target = std::clamp(order + by, 0, int(t.orderStart.size()) - 1);
  player_.jump(t.orderStart[size_t(target)]);
}

void Session::onKey(const fg::player::KeyCommand& key) {
  using fg::player::KeyAction;
  const int channels = int(version_.image.channels.size());
  const int master = version_.image.masterChannel;
  const uint32_t mask = player_.muteMask();
  switch (key.action) {
    case KeyAction::pause:
      player_.setPaused(!player_.paused());
      break;
    case KeyAction::jump:
      jumpOrders(key.amount);
      break;
    case KeyAction::toggleMute:
      if (key.channel < channels && key.channel != master)
        player_.setMuteMask(mask ^ (1u << key.channel));
      break;
    case KeyAction::cursor:
      if (channels > 0) cursor_ = (cursor_ + key.amount + channels) % channels;
      break;
    case KeyAction::solo: {
      const int c = key.channel < 0 ? cursor_ : key.channel;
      if (c >= channels || c == master) break;
      const uint32_t others = ordinaryChannels(version_) & ~(1u << c);
      player_.setMuteMask(mask == others ? 0 : others);
      break;
    }
    case KeyAction::unmuteAll:
      player_.setMuteMask(0);
      break;
    case KeyAction::quit:
      quit_ = true;
      break;
  }
}

void Session::provideFresh() {
  const int wanted = player_.wantsEngine();
  if (wanted < 0 || wanted != versionNumber_) return;
  std::string why;
  auto engine = loadEngine(version_, why);
  if (!engine) {
    say("songtool: " + options_.input + ": " + why);
    quit_ = true;
    return;
  }
  player_.provideEngine(fg::player::SongVersion{std::move(engine), versionNumber_});
}

void Session::reload() {
  Version next;
  std::string why;
  if (!readVersion(options_, next, why)) {
    // The first line: a source's errors come one to a line.
    screen_->message(why.substr(0, why.find('\n')));
    return;
  }
  auto engine = loadEngine(next, why);
  if (!engine) {
    screen_->message(options_.input + ": " + why);
    return;
  }
  // The same order position and row in the new version, if it still has them.
  const fg::player::Heard h = player_.heard();
  long long block = next.range.from;
  const OrderTimeline& t = next.timeline;
  if (h.block >= 0 && h.order < int(t.orderStart.size())) {
    block = t.orderStart[size_t(h.order)];
    const long long rowBlocks = std::max(int(next.image.speed), 1);
    if (h.row < t.patternRows[size_t(h.order)]) block += h.row * rowBlocks;
  }
  ++versionNumber_;
  player_.replace(fg::player::SongVersion{std::move(engine), versionNumber_}, next.range, block);
  version_ = std::move(next);
  screen_->message("reloaded " + options_.input + ": going on at order " + std::to_string(h.order) +
                   " row " + std::to_string(h.row));
}

void Session::showStatus() {
  StatusView v;
  v.file = options_.input;
  v.heard = player_.heard();
  v.songBlocks = version_.range.to;
  v.orderLength = int(version_.timeline.orderStart.size());
  if (v.heard.order < int(version_.timeline.patternRows.size()))
    v.patternRows = version_.timeline.patternRows[size_t(v.heard.order)];
  v.paused = player_.paused();
  v.looping = version_.range.loop;
  v.loopTimes = version_.range.times;
  v.version = versionNumber_;
  const uint32_t mask = player_.muteMask();
  for (int c = 0; c < int(version_.image.channels.size()); ++c) {
    ChannelStatus s;
    s.name = c < int(version_.file.channelNames.size()) ? version_.file.channelNames[size_t(c)]
                                                        : std::string();
    s.muted = (mask >> c & 1u) != 0;
    v.channels.push_back(s);
  }
  v.masterChannel = version_.image.masterChannel;
  v.cursor = cursor_;
  v.askingSolo = keys_->askingForSolo();
  v.soloDigits = keys_->soloDigits();
  float peaks[fg::player::kMaxMeters];
  player_.takePeaks(peaks);
  screen_->update(v, peaks);
  if (options_.verbose && player_.lastJumpMicros() != shownJump_) {
    shownJump_ = player_.lastJumpMicros();
    screen_->message("jump: the new position was queued " +
                     std::to_string(double(shownJump_) / 1000.0) + " ms after the request");
  }
}

int Session::run(Version first) {
  version_ = std::move(first);
  std::string why;
  auto engine = loadEngine(version_, why);
  if (!engine) {
    say(options_.input + ": " + why);
    return kExitBadInput;
  }
  std::string error;
  auto stream = fg::player::openSdlStream(player_, "songtool", error);
  if (!stream) {
    say("songtool: no audio device (" + error +
        "): set SDL_AUDIODRIVER (SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw writes a file) "
        "or use songtool render");
    return kExitWriteFailed;
  }
  RawTerminal terminal;
  const bool keysOn = terminal.raw() || options_.keys;
  screen_ = std::make_unique<StatusScreen>(isatty(STDOUT_FILENO) == 1);
  keys_ = std::make_unique<fg::player::KeyDecoder>(!screen_->terminal());
  std::unique_ptr<FileWatch> watch;
  if (options_.watch) {
    watch = std::make_unique<FileWatch>(options_.input);
    if (watch->fd() < 0)
      say("songtool: cannot watch " + options_.input + ": " + std::strerror(errno));
  }
  try {
    player_.start(fg::player::SongVersion{std::move(engine), 0}, version_.range,
                  version_.commandLineMask);
  } catch (const std::system_error& e) {
    say(std::string("songtool: cannot start the render thread: ") + e.what());
    return kExitBadInput;
  }
  while (!player_.ready() && !RawTerminal::stopRequested()) {
    provideFresh();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stream->start();

  int code = kExitOk;
  bool stdinOpen = keysOn;
  Clock::time_point nextStatus = Clock::now();
  Clock::time_point reloadAt = Clock::time_point::max();
  while (!quit_ && !RawTerminal::stopRequested()) {
    pollfd fds[2];
    int count = 0;
    if (stdinOpen) fds[count++] = pollfd{STDIN_FILENO, POLLIN, 0};
    const int watchIndex = count;
    if (watch && watch->fd() >= 0) fds[count++] = pollfd{watch->fd(), POLLIN, 0};
    ::poll(fds, nfds_t(count), 20);
    if (stdinOpen && (fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      unsigned char bytes[64];
      const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
      if (n == 0 && !terminal.raw()) stdinOpen = false;  // the end of a piped script
      for (ssize_t i = 0; i < n; ++i)
        if (auto key = keys_->feed(bytes[i])) onKey(*key);
    }
    // An editor may write a file in several steps: read it once it has been quiet 100 ms.
    if (watchIndex < count && (fds[watchIndex].revents & POLLIN) != 0 && watch->changed())
      reloadAt = Clock::now() + std::chrono::milliseconds(100);
    if (Clock::now() >= reloadAt) {
      reloadAt = Clock::time_point::max();
      reload();
    }
    provideFresh();
    if (std::string reason; stream->lost(reason)) {
      screen_->finish();
      say("songtool: lost the audio output while playing: " + reason);
      code = kExitWriteFailed;
      break;
    }
    if (Clock::now() >= nextStatus) {
      nextStatus = Clock::now() + std::chrono::milliseconds(100);
      showStatus();
    }
    if (player_.playedOut()) break;
  }
  showStatus();
  screen_->finish();
  stream.reset();  // plays out the last pull
  player_.stop();
  if (options_.verbose && player_.underrunFrames() > 0)
    say("songtool: " + std::to_string(player_.underrunFrames()) +
        " frames were not rendered in time and played as silence");
  return code;
}

}  // namespace

int runPlay(const std::vector<std::string>& args) {
  PlayOptions options;
  int exitCode = kExitOk;
  if (!parsePlayArgs(args, options, exitCode)) return exitCode;
  Version first;
  std::string why;
  if (!readVersion(options, first, why)) {
    printError(why);
    return kExitBadInput;
  }
  fg::prepareEngine();
  // The audio libraries' complaints (a missing sound server, the disk driver's notice) are
  // theirs, not the player's: shown only with --verbose.
  std::optional<fg::player::StderrCapture> capture;
  if (!options.verbose) capture.emplace(false);
  Session session(options, capture ? &*capture : nullptr);
  return session.run(std::move(first));
}

}  // namespace songtool

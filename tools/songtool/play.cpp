// songtool play: any song, source or image, in real time through SDL2, from any position, with
// channels muted or soloed, keys on a terminal, and the file watched so an edit is heard at once.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/facade/engine.h"
#include "engine/facade/load_estimate.h"
#include "engine/facade/loader.h"
#include "engine/graph/engine_stop.h"
#include "player/keys.h"
#include "player/live_player.h"
#include "player/sdl_output.h"
#include "player/stderr_capture.h"
#include "songformat/song_file.h"
#include "tools/songtool/command_line.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/messages.h"
#include "tools/songtool/play_screen.h"
#include "tools/songtool/positions.h"

namespace songtool {

namespace {

using Clock = std::chrono::steady_clock;

// The cast comes before the shift because 4 << 30 does not fit a 32-bit int; the result is
// 4294967296 bytes, 4 GiB.
constexpr uint64_t kPlayMaxMemory = uint64_t(4) << 30;
constexpr double kPlayMaxLoadSeconds = 1.0;

// ---- options --------------------------------------------------------------------------------

struct PlayOptions {
  std::string input;
  RangeOptions range;
  bool loop = false;
  bool watch = false;
  bool keys = false;
  bool verbose = false;
};

// ---- one version of the song ----------------------------------------------------------------

// The tail of a range that ends with the song: the rule of songtool render.
class RenderTail final : public fg::player::TailRule {
 public:
  explicit RenderTail(const RenderRange& range) : range_(range), end_(range) {}
  // The end test is built anew from the kept copy of the range, so nothing it gathered from
  // earlier blocks carries over into the next run.
  void restart() override { end_ = RangeEnd(range_); }
  bool rungOut(const float* block, bool songEnded) override {
    return end_.reached(block, songEnded);
  }

 private:
  RenderRange range_;
  RangeEnd end_;
};

struct Version {
  fg::SongFile file;
  fg::SongImage image;                 // the file's image, read
  std::unique_ptr<fg::Engine> engine;  // loaded, until the player takes it (none when adopted)
  fg::SongTimeline timeline;
  ChannelNames channels;
  fg::player::PlayRange range;
  uint32_t mutes = 0;  // those of the command line
};

// A watched file is opened without waiting: a FIFO or a device standing where the song was
// would block the player in open() until something writes to it.
bool regularFile(const std::string& path, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = "songtool: " + path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  if (!regular) why = "songtool: " + path + ": not a regular file";
  return regular;
}

// Reads the song and checks it as a load would (the limits of songtool render: a song that
// would take too long to load will not play). False with the one-line reason (or a source's
// error lines) in why.
bool readSong(const PlayOptions& o, Version& v, std::string& why) {
  if (o.watch && !regularFile(o.input, why)) return false;
  v.file = fg::readSongFile(o.input);
  if (!v.file.ok()) {
    why = v.file.error;
    return false;
  }
  if (const fg::LoadResult r = fg::readSongImage(v.file.image, v.image); !r.ok()) {
    why = o.input + ": " + r.message;
    return false;
  }
  const fg::LimitResult limit =
      fg::checkLoadLimits(v.image, fg::LoadLimits{kPlayMaxMemory, kPlayMaxLoadSeconds});
  if (!limit.ok()) {
    why = o.input + ": " + limit.message;
    return false;
  }
  v.channels.names = v.file.channelNames;
  v.channels.channelCount = int(v.image.channels.size());
  v.channels.masterChannel =
      v.image.masterChannel < int(v.image.channels.size()) ? v.image.masterChannel : -1;
  return true;
}

// Loads the song into an Engine of its own (on the main thread, in round toward zero).
bool loadVersion(const PlayOptions& o, Version& v, std::string& why) {
  v.engine = std::make_unique<fg::Engine>();
  if (const fg::LoadResult r = v.engine->load(v.image); !r.ok()) {
    why = o.input + ": " + r.message;
    return false;
  }
  v.timeline = fg::SongTimeline(v.engine->song());
  return true;
}

// Resolves the options against the song's timeline.
bool resolveVersion(const PlayOptions& o, Version& v, std::string& why) {
  // With --loop, --passes counts the times through the range, not passes of the song.
  RangeOptions options = o.range;
  int times = 0;
  if (o.loop) {
    times = options.passes.value_or(0);
    options.passes.reset();
  }
  RenderRange r;
  if (!resolveRange(options, v.timeline, v.channels, r, why)) {
    why = "songtool: " + why;
    return false;
  }
  fg::player::PlayRange& p = v.range;
  p.from = r.start;
  p.end = r.length >= 0 ? r.start + r.length : -1;
  p.endAfterPasses = r.endAfterPasses;
  p.loop = o.loop;
  p.times = o.loop ? times : 1;
  if (o.loop && p.end < 0) {
    // A looped range without an end is the rest of the pass, without the tail.
    p.end = v.timeline.passBlocks();
    p.endAfterPasses = 0;
    if (p.end <= p.from) {
      why = "songtool: --from lies beyond the pass; give --to, --blocks or --seconds";
      return false;
    }
  }
  if (p.end < 0) p.tail = std::make_shared<RenderTail>(r);
  v.mutes = r.mutes;
  return true;
}

bool readVersion(const PlayOptions& o, Version& v, std::string& why) {
  return readSong(o, v, why) && loadVersion(o, v, why) && resolveVersion(o, v, why);
}

// A null result is valid: SongVersion then goes to the player without a scout. Only file.image and
// mutes are read, so this works even after v.engine has been moved away.
std::shared_ptr<fg::Scout> startScout(const Version& v) {
  try {
    return std::make_shared<fg::Scout>(v.file.image, v.mutes);
  } catch (const std::exception&) {
    return nullptr;  // jumps back then load the song again
  }
}

// ---- watching the file ----------------------------------------------------------------------

// Watches the directory that holds the file, so that an editor that writes a new file and
// renames it over the old one is seen as well as one that writes in place. A file that is a
// symbolic link is watched twice: its own name (the link replaced or pointed elsewhere) and the
// file it leads to, in that file's directory (an edit of the target).
class FileWatch {
 public:
  enum class Change { none, written, replaced };

  explicit FileWatch(const std::string& path) : path_(path) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      error_ = std::strerror(errno);
      return;
    }
    own_ = watch(path);
    if (own_.wd < 0) {
      error_ = std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
      return;
    }
    follow();
  }
  ~FileWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  int fd() const { return fd_; }
  const std::string& error() const { return error_; }

  // What happened to the file since the last call: replaced by a rename (complete: read it at
  // once), or written (an editor may write in several steps).
  Change changed() {
    Change seen = Change::none;
    alignas(inotify_event) char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        const bool mine = e->len > 0 && ((e->wd == own_.wd && own_.name == e->name) ||
                                         (e->wd == target_.wd && target_.name == e->name));
        if (mine) {
          const Change c = (e->mask & IN_MOVED_TO) != 0 ? Change::replaced : Change::written;
          if (seen != Change::replaced) seen = c;
        }
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    // The link may lead elsewhere now.
    if (seen != Change::none) follow();
    return seen;
  }

 private:
  struct Watched {
    int wd = -1;
    std::string name;
  };

  Watched watch(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    Watched w;
    w.name = slash == std::string::npos ? path : path.substr(slash + 1);
    w.wd = inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    return w;
  }

  // Watches what the path leads to when it is a symbolic link.
  void follow() {
    struct stat info {};
    std::string target;
    if (::lstat(path_.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      char resolved[PATH_MAX];
      if (::realpath(path_.c_str(), resolved) != nullptr) target = resolved;
    }
    if (target == targetPath_) return;
    // A directory watched for both keeps its watch (inotify gives the same one).
    if (target_.wd >= 0 && target_.wd != own_.wd) inotify_rm_watch(fd_, target_.wd);
    target_ = Watched{};
    targetPath_ = target;
    if (!target.empty()) target_ = watch(target);
  }

  int fd_ = -1;
  std::string path_;
  Watched own_;
  Watched target_;
  std::string targetPath_;
  std::string error_;
};

// ---- an engine stop ------------------------------------------------------------------------

std::string stopFileName;
// Borrowed from runPlay(), which owns the capture. It is null while the first version loads and
// with --verbose, and reportEngineStop() then writes to standard error directly.
fg::player::StderrCapture* stopCapture = nullptr;

// A device that stops the engine (in the player's Engine or the scout's, which renders ahead):
// the terminal put back, one line naming the channel and device, exit 2, as render reports it.
void reportEngineStop(const fg::EngineStop& stop) noexcept {
  // The player's engine and the scout's can stop at nearly the same time on different threads. The
  // first caller reports; a later one waits in pause(), in a loop because a signal ends a single
  // pause(), until _Exit() ends the process. So one line is printed, not two mixed together.
  static std::atomic_flag reporting = ATOMIC_FLAG_INIT;
  if (reporting.test_and_set()) {
    while (true) pause();
  }
  RawTerminal::putBackNow();
  std::fflush(stdout);
  const std::string line = engineStopLine(stopFileName, stop);
  if (stopCapture)
    stopCapture->say(printable(line));
  else
    printError(line);
  // _Exit() runs no destructors and no exit handlers, which could wait for the very thread that
  // stopped. That is why the terminal and stdout were dealt with by hand above.
  std::_Exit(kExitBadInput);
}

// ---- the player's session -------------------------------------------------------------------

uint32_t ordinaryChannels(const Version& v) {
  const int count = v.channels.channelCount;
  // A shift by 32 is undefined for a 32-bit value, hence the separate case. With 8 channels the
  // mask is 0xff, and with channel 7 as master it becomes 0x7f.
  uint32_t all = count >= 32 ? ~0u : (1u << count) - 1;
  if (v.channels.masterChannel >= 0) all &= ~(1u << v.channels.masterChannel);
  return all;
}

class Session {
 public:
  Session(const PlayOptions& options, fg::player::StderrCapture* capture)
      : options_(options), capture_(capture) {}
  ~Session() {
    seekStop_.store(true, std::memory_order_relaxed);
    if (seeker_.joinable()) seeker_.join();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int run(Version first);

 private:
  // A line on the real standard error (the libraries' goes to the capture meanwhile).
  void say(const std::string& line) {
    if (capture_)
      capture_->say(printable(line));
    else
      printError(line);
  }
  void onKey(const fg::player::KeyCommand& key);
  void jumpOrders(int by);
  void reload();
  void reportAdopt();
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
  uint32_t shownJumps_ = 0;  // the jumps whose time has been shown
  int lastJumpOrder_ = -1;
  // The adoption handed to the player, freed here once it is taken (it holds what the song gave
  // up, which the render thread does not free).
  std::shared_ptr<fg::Adoption> adoption_;
  // The scout of the version that plays, and a fresh Engine being rendered up to the Block the
  // player wants on a thread of its own (the player's old position plays on meanwhile).
  std::shared_ptr<fg::Scout> scout_;
  std::thread seeker_;
  std::atomic<bool> seekDone_{false};
  std::atomic<bool> seekStop_{false};
  std::unique_ptr<fg::Engine> seekEngine_;
  int seekVersion_ = -1;
  uint32_t adoptsShown_ = 0;
  uint32_t adoptsAsked_ = 0;
};

void Session::jumpOrders(int by) {
  const fg::player::Heard h = player_.heard();
  const fg::SongTimeline& t = version_.timeline;
  // Keys pressed before the last jump is heard go on from where it goes.
  const int order = player_.jumpPending() && lastJumpOrder_ >= 0 ? lastJumpOrder_
                    : h.block >= 0                               ? h.order
                                   : t.positionAt(version_.range.from).orderPosition;
  // If order 5 is heard and "right" is pressed twice quickly, the first press aims at 6 and the
  // second at 7, because it starts from lastJumpOrder_. The clamp turns four back from order 2
  // into order 0.
  const int target = std::clamp(order + by, 0, t.orderCount() - 1);
  lastJumpOrder_ = target;
  player_.jump(t.blockOfOrder(target));
  // On a terminal the status shows it; plain lines say where the jump went.
  if (!screen_->terminal())
    screen_->message("jump to order " + std::to_string(target) + " (Block " +
                     std::to_string(t.blockOfOrder(target)) + ")");
}

void Session::onKey(const fg::player::KeyCommand& key) {
  using fg::player::KeyAction;
  const int channels = version_.channels.channelCount;
  const int master = version_.channels.masterChannel;
  // The mask from before the key is kept, both to work out the new one and to tell after the
  // switch whether anything changed.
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
      // Adding channels before the remainder keeps the sum from going negative: one step left from
      // 0 among 8 channels is (0 - 1 + 8) % 8 = 7.
      if (channels > 0) cursor_ = (cursor_ + key.amount + channels) % channels;
      break;
    case KeyAction::solo: {
      // A negative channel means the one under the cursor. The check below also covers a typed
      // number that the song does not have, and a cursor left too far right by a reload to fewer
      // channels.
      const int c = key.channel < 0 ? cursor_ : key.channel;
      if (c >= channels || c == master) break;
      // Solo is held only as a mute mask. With 8 channels and master 7, solo on 2 mutes 0x7f
      // without bit 2, which is 0x7b; if that mask is already in force, the same key clears it.
      // The master never enters the mask here, since muting it would silence the soloed channel
      // too.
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
  // On a terminal the status shows the mutes and pauses; plain lines say them.
  if (!screen_->terminal() && player_.muteMask() != mask) {
    std::string muted;
    for (int c = 0; c < channels; ++c) {
      if ((player_.muteMask() >> c & 1u) == 0) continue;
      muted += muted.empty() ? " " : ", ";
      // A channel beyond the list of names is shown by its number, so the line can read "muted:
      // bass, 5".
      muted += c < int(version_.channels.names.size()) ? version_.channels.names[size_t(c)]
                                                       : std::to_string(c);
    }
    screen_->message(muted.empty() ? "muted: none" : "muted:" + muted);
  }
  if (!screen_->terminal() && key.action == KeyAction::pause)
    screen_->message(player_.paused() ? "paused" : "playing");
}

// The player wants to go back to a point no snapshot reaches: a fresh Engine of the song, loaded
// here (round toward zero) and rendered up to the Block on a thread of its own, from the
// scout's latest snapshot before it.
void Session::provideFresh() {
  if (seeker_.joinable()) {
    if (!seekDone_.load(std::memory_order_acquire)) return;
    seeker_.join();
    if (seekVersion_ == versionNumber_)
      player_.provideEngine(fg::player::SongVersion{std::move(seekEngine_), nullptr, seekVersion_});
    seekEngine_.reset();
    return;
  }
  const int wanted = player_.wantsEngine();
  if (wanted < 0 || wanted != versionNumber_) return;
  auto engine = std::make_unique<fg::Engine>();
  if (const fg::LoadResult r = engine->load(version_.file.image); !r.ok()) {
    say(options_.input + ": " + r.message);
    quit_ = true;
    return;
  }
  const fg::BlockIndex block = player_.wantedBlock();
  const uint32_t mask = player_.muteMask();
  for (int c = 0; c < engine->channelCount(); ++c)
    engine->setChannelMuted(c, (mask >> c & 1u) != 0);
  seekEngine_ = std::move(engine);
  seekVersion_ = wanted;
  seekDone_.store(false, std::memory_order_relaxed);
  try {
    seeker_ = fg::startRenderThread([this, block, scout = scout_, timeline = version_.timeline] {
      fg::Engine& e = *seekEngine_;
      if (scout && block >= 0 && block < timeline.passBlocks())
        if (auto s = scout->latestAtOrBefore(timeline.positionAt(block).orderPosition);
            s && fg::BlockIndex(s->block()) <= block)
          e.restoreSnapshot(*s);
      // In steps, so that the player's end does not wait for the rest of the way.
      while (block > fg::BlockIndex(e.blocksRendered()) &&
             !seekStop_.load(std::memory_order_relaxed))
        e.skipBlocks(std::min<fg::BlockIndex>(64, block - fg::BlockIndex(e.blocksRendered())));
      seekDone_.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the render thread renders the way itself.
    player_.provideEngine(fg::player::SongVersion{std::move(seekEngine_), nullptr, wanted});
  }
}

void Session::reload() {
  Version next;
  std::string why;
  if (!readSong(options_, next, why)) {
    // The first error; the old version plays on.
    screen_->message(why.substr(0, why.find('\n')));
    return;
  }
  // A device that stops the engine would end the player: such a version is refused like one
  // that does not compile.
  if (const std::vector<fg::StopSite> stops = fg::findEngineStops(next.image); !stops.empty()) {
    screen_->message(options_.input + ": " + fg::describeStopSite(stops.front()) +
                     "; the engine would stop there: the old version plays on");
    return;
  }
  std::shared_ptr<fg::Adoption> adoption;
  try {
    adoption = std::make_shared<fg::Adoption>(fg::prepareAdoption(
        version_.image, next.image, fg::AdoptNames{version_.channels.names, next.channels.names}));
  } catch (const std::bad_alloc&) {
    screen_->message(options_.input +
                     ": not enough memory for the new version: the old one "
                     "plays on");
    return;
  }
  if (adoption->possible()) {
    // The Engine that plays takes the new version where it is (engine/facade/adopt.h).
    next.timeline = fg::SongTimeline(*adoption->song());
    if (!resolveVersion(options_, next, why)) {
      screen_->message(why.substr(0, why.find('\n')));
      return;
    }
    ++versionNumber_;
    ++adoptsAsked_;
    adoption_ = adoption;
    scout_ = startScout(next);
    player_.adopt(fg::player::AdoptedVersion{std::move(adoption), scout_, next.timeline, next.range,
                                             versionNumber_});
    version_ = std::move(next);
    return;
  }
  // Another channel count or MasterChannel: the new version from its start, rendered up to the
  // same order position and row, as for a jump.
  if (!loadVersion(options_, next, why) || !resolveVersion(options_, next, why)) {
    screen_->message(why.substr(0, why.find('\n')));
    return;
  }
  const fg::player::Heard h = player_.heard();
  const fg::SongTimeline& t = next.timeline;
  fg::BlockIndex block = h.block >= 0 ? t.blockOfRow(h.order, h.row) : -1;
  if (block < 0 && h.block >= 0) block = t.blockOfOrder(h.order);
  if (block < 0) block = next.range.from;
  ++versionNumber_;
  auto scout = startScout(next);
  scout_ = scout;
  player_.replace(fg::player::SongVersion{std::move(next.engine), scout, versionNumber_},
                  next.range, block);
  const fg::SongPosition at = t.positionAt(block);
  lastJumpOrder_ = at.orderPosition;
  version_ = std::move(next);
  screen_->message("reloaded " + options_.input + " (" + adoption->reason() + "): on at order " +
                   std::to_string(at.orderPosition) + " row " + std::to_string(at.row) +
                   " (Block " + std::to_string(block) + ")");
}

// Frees the adoption once the render thread has taken it, and says where the edit is heard
// from once the device plays it.
void Session::reportAdopt() {
  if (adoptsShown_ == adoptsAsked_) return;
  const fg::player::AdoptReport r = player_.lastAdopt();
  if (r.number != adoptsAsked_) return;
  adoption_.reset();
  const fg::player::LivePlayer::FirstAdopted first = player_.firstAdoptedHeard();
  if (first.number != adoptsAsked_) return;
  adoptsShown_ = adoptsAsked_;
  lastJumpOrder_ = first.order;
  screen_->message("reloaded " + options_.input + ": live from order " +
                   std::to_string(first.order) + " row " + std::to_string(first.row) + " (Block " +
                   std::to_string(first.block) + ")" +
                   (r.result.moved ? ", the nearest earlier row to where it was" : ""));
}

void Session::showStatus() {
  StatusView v;
  v.file = options_.input;
  v.heard = player_.heard();
  v.songBlocks = version_.range.end >= 0 ? version_.range.end : version_.timeline.passBlocks();
  v.orderLength = version_.timeline.orderCount();
  if (v.heard.order < v.orderLength) v.patternRows = version_.timeline.rowCount(v.heard.order);
  v.paused = player_.paused();
  v.looping = version_.range.loop;
  v.loopTimes = version_.range.times;
  v.version = versionNumber_;
  v.underrunFrames = player_.underrunFrames();
  const uint32_t mask = player_.muteMask();
  for (int c = 0; c < version_.channels.channelCount; ++c) {
    ChannelStatus s;
    if (c < int(version_.channels.names.size())) s.name = version_.channels.names[size_t(c)];
    s.muted = (mask >> c & 1u) != 0;
    v.channels.push_back(s);
  }
  v.masterChannel = version_.channels.masterChannel;
  v.cursor = cursor_;
  v.askingSolo = keys_->askingForSolo();
  v.soloDigits = keys_->soloDigits();
  float peaks[fg::player::kMaxMeters];
  player_.takePeaks(peaks);
  screen_->update(v, peaks);
  // Counted, not compared by their time: two jumps may take the same number of microseconds.
  if (options_.verbose && player_.jumpsQueued() != shownJumps_) {
    shownJumps_ = player_.jumpsQueued();
    char text[96];
    std::snprintf(text, sizeof text, "jump: the new position was queued %.1f ms after the request",
                  double(player_.lastJumpMicros()) / 1000.0);
    screen_->message(text);
  }
}

int Session::run(Version first) {
  version_ = std::move(first);
  std::string error;
  auto stream = fg::player::openSdlStream(player_, "songtool", error);
  if (!stream) {
    say(noAudioDeviceLine(error, "use songtool render"));
    return kExitWriteFailed;
  }
  RawTerminal terminal;
  const bool keysOn = terminal.raw() || options_.keys;
  screen_ = std::make_unique<StatusScreen>(isatty(STDOUT_FILENO) == 1);
  keys_ = std::make_unique<fg::player::KeyDecoder>(!screen_->terminal());
  std::unique_ptr<FileWatch> watch;
  if (options_.watch) {
    watch = std::make_unique<FileWatch>(options_.input);
    if (watch->fd() < 0) say("songtool: cannot watch " + options_.input + ": " + watch->error());
  }
  if (!screen_->terminal()) {
    const fg::player::PlayRange& r = version_.range;
    const fg::SongPosition at = version_.timeline.positionAt(r.from);
    screen_->message("playing " + options_.input + " from order " +
                     std::to_string(at.orderPosition) + " row " + std::to_string(at.row) +
                     " (Block " + std::to_string(r.from) + ") " +
                     (r.end >= 0 ? "to Block " + std::to_string(r.end) : "to its end") +
                     (r.loop ? ", looping" : ""));
  }
  player_.keepRecentStates(options_.watch);
  try {
    scout_ = startScout(version_);
    player_.start(fg::player::SongVersion{std::move(version_.engine), scout_, 0}, version_.range,
                  version_.mutes);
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
    const int keysIndex = stdinOpen ? count++ : -1;
    if (keysIndex >= 0) fds[keysIndex] = pollfd{STDIN_FILENO, POLLIN, 0};
    const int watchIndex = watch && watch->fd() >= 0 ? count++ : -1;
    if (watchIndex >= 0) fds[watchIndex] = pollfd{watch->fd(), POLLIN, 0};
    ::poll(fds, nfds_t(count), 20);
    if (keysIndex >= 0 && (fds[keysIndex].revents & (POLLIN | POLLHUP)) != 0) {
      unsigned char bytes[64];
      const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
      if (n == 0 && !terminal.raw()) stdinOpen = false;  // the end of a script
      for (ssize_t i = 0; i < n; ++i) {
        const bool asking = keys_->askingForSolo();
        if (auto key = keys_->feed(bytes[i])) onKey(*key);
        if (!asking && keys_->askingForSolo())
          screen_->message("solo: the channel's number, then enter");
      }
    }
    // An editor may write a file in several steps: it is read once quiet for 100 ms. A file
    // renamed into place is complete: read at once.
    if (watchIndex >= 0 && (fds[watchIndex].revents & POLLIN) != 0) {
      const FileWatch::Change change = watch->changed();
      if (change == FileWatch::Change::replaced)
        reloadAt = Clock::now();
      else if (change == FileWatch::Change::written)
        reloadAt = Clock::now() + std::chrono::milliseconds(100);
    }
    if (Clock::now() >= reloadAt) {
      reloadAt = Clock::time_point::max();
      reload();
    }
    reportAdopt();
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
  if (player_.underrunFrames() > 0)
    screen_->message(std::to_string(player_.underrunFrames()) +
                     " frames were not rendered in time and played as silence");
  screen_->finish();
  // At the end of the range the last frame handed over is heard before the device closes.
  if (player_.playedOut()) stream->drain();
  stream.reset();
  player_.stop();
  return code;
}

}  // namespace

namespace {

int runPlay(const PlayOptions& options) {
  fg::prepareEngine();
  stopFileName = options.input;
  fg::setEngineStopHandler(reportEngineStop);
  Version first;
  std::string why;
  if (!readVersion(options, first, why)) {
    printErrorLines(why);
    return kExitBadInput;
  }
  // The audio libraries' complaints (a missing sound server, the disk driver's notice) are
  // theirs, not the player's: shown only with --verbose.
  std::optional<fg::player::StderrCapture> capture;
  if (!options.verbose) capture.emplace(false);
  stopCapture = capture ? &*capture : nullptr;
  Session session(options, capture ? &*capture : nullptr);
  return session.run(std::move(first));
}

}  // namespace

CommandRun declarePlay(CLI::App& app) {
  app.description(
      "Plays a song source or a SongImage in real time through SDL2 (PipeWire, PulseAudio, ALSA "
      "or JACK): exactly what songtool render writes with the same options.");
  app.footer(
      "\n"
      "On a terminal the status shows the song time, the order position, pattern and row, and a "
      "level meter for each channel and the master, redrawn ten times a second; when standard "
      "output is not a terminal, a plain line at each order position. Keys, when standard input "
      "is a terminal:\n"
      "  space            pause, and go on\n"
      "  left, right      one order position back, on\n"
      "  down, up         four order positions back, on\n"
      "  0 .. 9           mute or unmute channel 0 .. 9; shift+0 .. 9 (the characters )!@#$%^&*(\n"
      "                   of a US keyboard) channel 10 .. 19; + then a digit channel 10 + the\n"
      "                   digit, ++ 20 +, +++ 30 +\n"
      "  [ ] or tab       move the channel cursor\n"
      "  s                solo the channel under the cursor (without a status on a terminal:\n"
      "                   type the channel's number, then enter); s on the soloed channel unsolos\n"
      "  u                unmute every channel\n"
      "  q, ctrl+c        stop, leaving the terminal as it was\n"
      "A jump plays what songtool render --from writes for the new position, with the mutes in "
      "force. A snapshot of the song's state is kept at every order position (rendered ahead on a "
      "thread of its own), so a jump is heard at once; a change of the mutes starts that over, "
      "and until it has caught up a jump takes the MasterChannel's effects as they were. Until "
      "the new position is ready the old one plays on.\n"
      "\n"
      "Without an audio device the player says so in one line and exits with 1: set "
      "SDL_AUDIODRIVER (SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw writes the stream to a "
      "file), or use songtool render. Exit codes: 0 played or stopped, 1 no audio device or it "
      "went away, 2 bad input or arguments.");
  auto o = std::make_shared<PlayOptions>();
  app.add_option("FILE", o->input)->required();
  addRangeOptions(app, o->range, false);
  app.add_flag("--loop", o->loop,
               "play the range again and again until stopped (q); every time is the same render. "
               "Without --to, --blocks or --seconds the range ends with the pass, without the "
               "tail; --passes N then stops after N times");
  app.add_flag("--watch", o->watch,
               "when FILE changes on disk, compile it again: an error, a device that would stop "
               "the engine or a file that is not regular is one line and the old version plays "
               "on; a good version is taken by the playing song where it is and heard about "
               "30 ms later, without a gap: the old history with the new data ([live] in the "
               "status) until the loop starts again or the position is one the new version's "
               "snapshots have reached, then exactly what songtool render writes. A symbolic "
               "link is followed (an edit of its target and the link changed are both seen). "
               "FILE cannot be '-' then");
  app.add_flag("--keys", o->keys,
               "read keys from standard input even when it is not a terminal (a script)");
  app.add_flag("--verbose", o->verbose,
               "show the audio libraries' own messages, and how long each jump took");
  // Once every option is read: standard input cannot be watched.
  app.callback([o] {
    if (o->watch && o->input == "-") refuseValue("--watch needs a file, not standard input");
  });
  return [o] { return runPlay(*o); };
}

}  // namespace songtool

// The C face of the engine (fernglow.h). Everything here stays inside the calls: C++ exceptions
// end in a returned code, the floating-point environment is the caller's again on return, and a
// device that stops the engine is a mark the song keeps (LoadOptions.marksStops), never an exit.

#include "library/fernglow.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "engine/devices/device_list.h"
#include "engine/facade/engine.h"
#include "engine/facade/output.h"
#include "engine/sequencer/song_timeline.h"

#ifdef FERNGLOW_WITH_SOURCE
#include "songformat/song_source.h"
#endif

namespace {

// Renders work in frames, while buffers hold two floats a frame, so pointer steps below multiply
// by 2 and the pending counts do not.
constexpr int kFrames = fg::kBlockFrames;

// The message of the calling thread's last failure: a fixed buffer, so that reporting a failure
// allocates nothing (a render that reaches a stop may run on an audio callback).
thread_local char lastError[512];

// snprintf cuts a message longer than the buffer at 511 characters and always ends it with a null.
// The code is handed back so that a caller can report and return in one statement.
int fail(int code, const char* message) {
  std::snprintf(lastError, sizeof lastError, "%s", message);
  return code;
}

// A message built as a std::string has allocated before it gets here, so the render path uses the
// overload above or failStopped instead.
int fail(int code, const std::string& message) {
  return fail(code, message.c_str());
}

// The caller's floating-point environment (rounding, exception flags, MXCSR) is saved on entry
// and put back on exit; in between the engine's mode for the work: round toward zero for
// loading, round to nearest for rendering.
class FloatEnvironment {
 public:
  // fegetenv must come before fesetround, or the destructor would put back the engine's rounding
  // mode instead of the caller's.
  explicit FloatEnvironment(int rounding) {
    std::fegetenv(&saved_);
    std::fesetround(rounding);
  }
  // Runs on every way out of the scope, early returns and exceptions included, so the calls below
  // need no restoring code of their own.
  ~FloatEnvironment() { std::fesetenv(&saved_); }
  // A copy would put the saved environment back a second time, at a moment when something else may
  // be in force.
  FloatEnvironment(const FloatEnvironment&) = delete;
  FloatEnvironment& operator=(const FloatEnvironment&) = delete;

 private:
  std::fenv_t saved_;
};

// A snapshot a seek keeps: the state before Block `block`, rendered from the start with the
// mutes `mutes`.
struct KeptSnapshot {
  // The state is the one before this Block is rendered: restoring it and rendering once gives
  // Block `block` itself.
  uint64_t block = 0;
  uint32_t mutes = 0;
  std::shared_ptr<const fg::EngineSnapshot> state;
};

}  // namespace

// The song is the engine plus what the calls need around it: a remainder buffer, because the
// engine renders whole Blocks only, and the record of mutes that tells a seek which states it may
// start from. The engine can therefore be ahead of what the caller has received, by pendingLeft
// frames.
struct fernglow_song {
  fg::Engine engine;
  fg::SongTimeline timeline;
  std::vector<std::string> names;
  std::shared_ptr<const fg::EngineSnapshot> start;
  // Filled only by seekTo, and only with keepSeekSnapshots; each pair of Block and mutes is held
  // once.
  std::vector<KeptSnapshot> kept;
  bool keepSeekSnapshots = false;

  // The rest of a Block a render began and did not use up.
  float pending[fg::kStereoBlock] = {};
  // Both count frames. While pendingLeft is above 0, the two add up to kFrames: after 62 frames of
  // a Block are used, pendingStart is 62 and pendingLeft 88. At pendingLeft 0 the buffer's
  // contents mean nothing.
  int pendingStart = 0;
  int pendingLeft = 0;

  // The mutes and solos asked for, and the mutes in force (a bit per channel).
  std::atomic<uint32_t> muted{0};
  // Kept apart from `muted`, so mutes set before or during a solo come back when the last solo
  // ends. The masks are atomic because the mute and solo calls may run while another thread
  // renders.
  std::atomic<uint32_t> soloed{0};
  std::atomic<uint32_t> effective{0};
  // Whether the song's state is that of a render from the start with `historyMutes` throughout
  // (then a forward seek may start from here).
  uint32_t historyMutes = 0;
  // Once set, it stays set until seekTo restores a snapshot whose history is known; changing the
  // mutes back does not clear it, since the Blocks in between were rendered with others.
  bool historyMixed = false;

  // Counts the frames handed out or sought past, not those the engine has made. After a first
  // render of 512 frames the engine has done 4 Blocks with 88 frames left over: 4 * 150 - 88 =
  // 512.
  uint64_t framesRendered() const {
    return engine.blocksRendered() * uint64_t(kFrames) - uint64_t(pendingLeft);
  }
};

// The engine's state stands between two Blocks, so a snapshot taken inside a Block also needs the
// unused rest of that Block, with the same meaning as in fernglow_song.
struct fernglow_snapshot {
  std::shared_ptr<const fg::EngineSnapshot> state;
  float pending[fg::kStereoBlock] = {};
  int pendingStart = 0;
  int pendingLeft = 0;
};

namespace {

// The stop's report in the calling thread's buffer, without allocating.
int failStopped(const fernglow_song& song) {
  const fg::StopSite site = fg::stopSiteOf(song.engine.engineStop());
  std::snprintf(lastError, sizeof lastError,
                "channel %d, device %d (%s): operation %d is not 0, 1 or 2; the engine stopped",
                site.channel, site.device, fg::deviceTypeName(site.type), site.value);
  return FERNGLOW_ERROR_STOPPED;
}

// The switch has no default, so a compiler can warn when a LoadStatus is added without a code
// here; a value outside the enumeration falls through to the internal error.
int codeOf(fg::LoadStatus status) {
  switch (status) {
    case fg::LoadStatus::ok:
      return FERNGLOW_OK;
    case fg::LoadStatus::badVersion:
      return FERNGLOW_ERROR_VERSION;
    case fg::LoadStatus::malformed:
      return FERNGLOW_ERROR_MALFORMED;
    case fg::LoadStatus::overMemory:
    case fg::LoadStatus::overTime:
      return FERNGLOW_ERROR_LIMIT;
    case fg::LoadStatus::outOfMemory:
      return FERNGLOW_ERROR_MEMORY;
    case fg::LoadStatus::stopped:
      return FERNGLOW_ERROR_STOPPED;
  }
  return FERNGLOW_ERROR_INTERNAL;
}

// Returns a copy, so the caller's struct is read once and a null pointer needs no further checks.
fernglow_options optionsOrDefaults(const fernglow_options* options) {
  fernglow_options o;
  fernglow_default_options(&o);
  return options ? *options : o;
}

// Loads the image (or, given one, the parsed image) into a new song. The names, when empty,
// become the channels' numbers.
int openSong(std::span<const uint8_t> bytes, const fg::SongImage* parsed,
             std::vector<std::string> names, const fernglow_options* given, fernglow_song** out) {
  // The options are checked before the song is made, so a refused value costs no allocation beyond
  // the arguments.
  const fernglow_options options = optionsOrDefaults(given);
  if (options.worker_threads < -1)
    return fail(FERNGLOW_ERROR_ARGUMENT, "worker_threads is -1, 0 or a count of threads");
  if (options.end_after_passes < 0)
    return fail(FERNGLOW_ERROR_ARGUMENT, "end_after_passes is 0 or a count of passes");
  // Written as a negated comparison because NaN compares false with everything: `max_seconds <
  // 0.0` would let it through.
  if (!(options.max_seconds >= 0.0))
    return fail(FERNGLOW_ERROR_ARGUMENT, "max_seconds is 0 (no limit) or a time in seconds");
  // Owned here until the release at the end, so each failing return and each exception in between
  // frees the half-opened song, and the caller's pointer stays null.
  auto song = std::make_unique<fernglow_song>();
  fg::LoadOptions load(options.worker_threads);
  // An option of 0 leaves the limit that LoadOptions came with.
  if (options.max_bytes != 0) load.limits.maxBytes = options.max_bytes;
  if (options.max_seconds != 0.0) load.limits.maxSeconds = options.max_seconds;
  load.marksStops = true;
  {
    // Loading truncates, as the songs were authored; the shared tables are built once.
    FloatEnvironment loading(FE_TOWARDZERO);
    fg::prepareEngine();
    const fg::LoadResult result =
        parsed ? song->engine.load(*parsed, load) : song->engine.load(bytes, load);
    if (!result.ok()) return fail(codeOf(result.status), result.message);
  }
  // Set before the start snapshot is taken, because a snapshot only continues exactly in a song
  // with the same end_after_passes, and seeks go back to this one.
  song->engine.setEndAfterPasses(options.end_after_passes);
  song->timeline = fg::SongTimeline(song->engine.song());
  const int channels = song->engine.channelCount();
  // Brings the list to one entry per channel: a song image passes no names, so all entries are
  // empty and become "0", "1", "2" and so on; names beyond the channel count are dropped.
  names.resize(size_t(channels));
  for (int ch = 0; ch < channels; ++ch)
    if (names[size_t(ch)].empty()) names[size_t(ch)] = std::to_string(ch);
  song->names = std::move(names);
  // Taken before any Block is rendered. It is the point every seek can fall back on, whatever the
  // mutes, so a song without it is not handed out.
  song->start = song->engine.takeSnapshot();
  if (!song->start) return fail(FERNGLOW_ERROR_MEMORY, "not enough memory for the song's start");
  song->keepSeekSnapshots = options.keep_seek_snapshots != 0;
  *out = song.release();
  return FERNGLOW_OK;
}

// Runs a call's body, turning what it throws into a code.
template <class Body>
int guarded(Body body) noexcept {
  // bad_alloc derives from std::exception and so has to be caught first to get its own code. The
  // handlers report through the fixed buffer and need no memory, which may just have run out. The
  // function is noexcept, so nothing can unwind into a C caller.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return fail(FERNGLOW_ERROR_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return fail(FERNGLOW_ERROR_INTERNAL, e.what());
  } catch (...) {
    return fail(FERNGLOW_ERROR_INTERNAL, "an unexpected failure");
  }
}

// Renders the next Block, keeping track of whether the song's state is still that of one set
// of mutes from its start.
const float* nextBlock(fernglow_song& song) {
  // Compared before each Block, since another thread may change the mutes during a render. One
  // Block with a different mask is enough to make the state unfit as a starting point for a seek.
  if (song.effective.load(std::memory_order_relaxed) != song.historyMutes) song.historyMixed = true;
  return song.engine.renderBlock();
}

// The converters take a count of frames, each two samples wide; renderFrames calls them with whole
// Blocks and with parts of the pending one.
void copyFloats(const float* from, float* to, size_t frames) {
  std::memcpy(to, from, frames * 2 * sizeof(float));
}

void copyPcm(const float* from, int16_t* to, size_t frames) {
  for (size_t i = 0; i < frames * 2; ++i) to[i] = fg::toPcm16(from[i]);
}

// Serves both sample formats: `convert` moves frames from the engine's floats to the output. It
// first uses up the pending Block, then converts whole Blocks straight into the output, and
// buffers a Block only when the request ends inside it. For 512 frames from a fresh song that is
// three direct Blocks (450 frames) and 62 frames of a fourth, whose other 88 open the next call.
template <class Sample, class Convert>
int renderFrames(fernglow_song* song, Sample* out, size_t frames, Convert convert) noexcept {
  // A null buffer is accepted for 0 frames, since nothing is then written to it.
  if (!song || (!out && frames != 0))
    return fail(FERNGLOW_ERROR_ARGUMENT, "a render needs a song and a buffer");
  size_t done = 0;
  if (!song->engine.stopped()) {
    FloatEnvironment rendering(FE_TONEAREST);
    while (done < frames) {
      if (song->pendingLeft == 0) {
        const float* block = nextBlock(*song);
        // The Block that reached the stop is not copied: `done` still counts only the frames
        // before it, and the fill below silences everything from there.
        if (song->engine.stopped()) break;
        if (frames - done >= size_t(kFrames)) {
          convert(block, out + 2 * done, size_t(kFrames));
          done += size_t(kFrames);
          continue;
        }
        // The engine's Block is copied because its rest is needed after this call, when the next
        // renderBlock may already be due.
        std::copy(block, block + fg::kStereoBlock, song->pending);
        song->pendingStart = 0;
        song->pendingLeft = kFrames;
      }
      const size_t n = std::min(size_t(song->pendingLeft), frames - done);
      convert(song->pending + 2 * song->pendingStart, out + 2 * done, n);
      song->pendingStart += int(n);
      song->pendingLeft -= int(n);
      done += n;
    }
  }
  // Reached also by a song that had stopped before this call; `done` is then 0 and the whole
  // buffer becomes silence.
  if (!song->engine.stopped()) return FERNGLOW_OK;
  std::fill(out + 2 * done, out + 2 * frames, Sample(0));
  return failStopped(*song);
}

// Puts the song before Block `block` and `offset` frames into it.
int seekTo(fernglow_song& song, uint64_t block, int offset) {
  // A stop is final for the song: even a seek to a point before it is refused.
  if (song.engine.stopped()) return failStopped(song);
  FloatEnvironment rendering(FE_TONEAREST);
  const uint32_t mutes = song.effective.load(std::memory_order_relaxed);
  // The nearest known point at or before the target: the start, here, or a kept snapshot.
  uint64_t from = 0;
  const fg::EngineSnapshot* restore = song.start.get();
  const uint64_t here = song.engine.blocksRendered();
  // The song can carry on from here only if it has had today's mutes throughout and is not past
  // the target. A target inside the pending Block counts as past: the engine has already rendered
  // that Block, so `here` is one more than `block`.
  if (!song.historyMixed && song.historyMutes == mutes && here <= block) {
    from = here;
    restore = nullptr;
  }
  // The strict comparison with `from` keeps the current position when a snapshot stands at the
  // same Block, which saves the copy.
  for (const KeptSnapshot& k : song.kept) {
    if (k.mutes == mutes && k.block <= block && k.block > from) {
      from = k.block;
      restore = k.state.get();
    }
  }
  if (restore) {
    // The mutes are not part of a snapshot, so the history is set to the mask that the chosen
    // state was rendered with.
    if (!song.engine.restoreSnapshot(*restore))
      return fail(FERNGLOW_ERROR_INTERNAL, "the song's own snapshot did not fit it");
    song.historyMutes = mutes;
    song.historyMixed = false;
  }
  // Whatever was left of the old Block belongs to the old position and must not be played at the
  // new one.
  song.pendingLeft = 0;
  for (uint64_t b = from; b < block; ++b) {
    // Block 0 is left out because `start` already holds it.
    if (song.keepSeekSnapshots && b > 0) {
      const fg::SongPosition at = song.timeline.positionAt(fg::BlockIndex(b));
      const bool known =
          std::any_of(song.kept.begin(), song.kept.end(),
                      [&](const KeptSnapshot& k) { return k.block == b && k.mutes == mutes; });
      // Only the first Block of an order position is kept, and it must be taken before nextBlock,
      // as a KeptSnapshot is the state before its Block. If takeSnapshot returns nothing, the seek
      // goes on without keeping that one.
      if (at.row == 0 && at.tick == 0 && !known) {
        if (auto state = song.engine.takeSnapshot())
          song.kept.push_back(KeptSnapshot{b, mutes, std::move(state)});
      }
    }
    nextBlock(song);
    if (song.engine.stopped()) return failStopped(song);
  }
  // For a target inside a Block, that Block is rendered and its first frames skipped. Frame 1000
  // is Block 6, offset 100: pendingStart becomes 100 and pendingLeft 50, and framesRendered gives
  // 7 * 150 - 50 = 1000.
  if (offset > 0) {
    const float* b = nextBlock(song);
    if (song.engine.stopped()) return failStopped(song);
    std::copy(b, b + fg::kStereoBlock, song.pending);
    song.pendingStart = offset;
    song.pendingLeft = kFrames - offset;
  }
  return FERNGLOW_OK;
}

// The mutes in force from the masks asked for: with solos, every channel not soloed is out.
void applyMutes(fernglow_song& song) {
  const uint32_t muted = song.muted.load(std::memory_order_relaxed);
  const uint32_t soloed = song.soloed.load(std::memory_order_relaxed);
  // A solo replaces the mute mask altogether, so a channel both muted and soloed is heard.
  const uint32_t effective = soloed != 0 ? ~soloed : muted;
  uint32_t inForce = 0;
  for (int ch = 0; ch < song.engine.channelCount(); ++ch) {
    // The MasterChannel carries the mix and stays in whatever the masks say; ~soloed would
    // otherwise mute it.
    const bool out = ch != song.engine.masterChannel() && ((effective >> ch) & 1u) != 0;
    song.engine.setChannelMuted(ch, out);
    if (out) inForce |= 1u << ch;
  }
  // Holds only bits of channels really left out, so equal masks mean equal mixes. With four
  // channels, master 0 and channel 2 soloed, it is binary 1010 (channels 1 and 3), the same as
  // muting those two, and seeks can share kept snapshots between the two cases.
  song.effective.store(inForce, std::memory_order_relaxed);
}

// The callers have checked `song`. When the song has no MasterChannel its index is -1, which no
// channel that passes the range check equals.
int setChannelBit(fernglow_song* song, int channel, int on, std::atomic<uint32_t>& mask) {
  if (channel < 0 || channel >= song->engine.channelCount() ||
      channel == song->engine.masterChannel())
    return fail(FERNGLOW_ERROR_ARGUMENT, "not an ordinary channel of the song");
  // The atomic or/and changes this channel's bit alone, so a call for another channel on another
  // thread does not lose its own bit.
  const uint32_t bit = 1u << channel;
  if (on)
    mask.fetch_or(bit, std::memory_order_relaxed);
  else
    mask.fetch_and(~bit, std::memory_order_relaxed);
  applyMutes(*song);
  return FERNGLOW_OK;
}

}  // namespace

extern "C" {

const char* fernglow_error_text(int code) {
  switch (code) {
    case FERNGLOW_OK:
      return "no error";
    case FERNGLOW_ERROR_ARGUMENT:
      return "an argument the call does not take";
    case FERNGLOW_ERROR_MALFORMED:
      return "not a valid song image";
    case FERNGLOW_ERROR_VERSION:
      return "a patch record of another version";
    case FERNGLOW_ERROR_SOURCE:
      return "an error in the song source";
    case FERNGLOW_ERROR_LIMIT:
      return "the song needs more than the load limits allow";
    case FERNGLOW_ERROR_MEMORY:
      return "out of memory or threads";
    case FERNGLOW_ERROR_STOPPED:
      return "a device of the song stopped the engine";
    case FERNGLOW_ERROR_SNAPSHOT:
      return "a snapshot of another song";
    case FERNGLOW_ERROR_UNSUPPORTED:
      return "this build of the library has no song source reader";
    case FERNGLOW_ERROR_INTERNAL:
      return "an internal failure";
  }
  return "an unknown error code";
}

// Points into the calling thread's buffer, which the next failure on that thread overwrites. A
// successful call does not clear it, so the text belongs to the last failure, not to the last
// call.
const char* fernglow_last_error(void) {
  return lastError;
}

const char* fernglow_version(void) {
  return "0.1.0";
}

void fernglow_default_options(fernglow_options* options) {
  if (!options) return;
  *options = fernglow_options{};
  options->worker_threads = 0;
}

int fernglow_open(const void* bytes, size_t size, const fernglow_options* options,
                  fernglow_song** song) {
  return guarded([&] {
    if (!song) return fail(FERNGLOW_ERROR_ARGUMENT, "no place for the song");
    *song = nullptr;
    // No bytes at all with size 0 is passed on as an empty image, for the loader to judge.
    if (!bytes && size != 0) return fail(FERNGLOW_ERROR_ARGUMENT, "no bytes");
    const auto* data = static_cast<const uint8_t*>(bytes);
    return openSong(std::span<const uint8_t>(data, size), nullptr, {}, options, song);
  });
}

int fernglow_open_source(const char* text, size_t size, const fernglow_options* options,
                         fernglow_song** song) {
  return guarded([&] {
    if (!song) return fail(FERNGLOW_ERROR_ARGUMENT, "no place for the song");
    *song = nullptr;
    if (!text && size != 0) return fail(FERNGLOW_ERROR_ARGUMENT, "no text");
#ifdef FERNGLOW_WITH_SOURCE
    fg::SongImage image;
    fg::SourceMap map;
    fg::SourceParseResult parsed;
    {
      // Real values become stored levels as `songtool compile` makes them, rounding to nearest.
      FloatEnvironment compiling(FE_TONEAREST);
      // The rounding scope ends with the parse, before openSong sets rounding toward zero for the
      // load. A null text of size 0 is replaced by an empty string.
      parsed = fg::parseSongSource(std::string_view(text ? text : "", size), image, &map);
    }
    if (!parsed.ok()) {
      return fail(FERNGLOW_ERROR_SOURCE, "line " + std::to_string(parsed.line) + ", column " +
                                             std::to_string(parsed.column) + ": " + parsed.message);
    }
    std::vector<std::string> names;
    for (const fg::SourceMap::Channel& c : map.channels) names.push_back(c.name);
    // With a parsed image given, the empty span is not looked at.
    return openSong({}, &image, std::move(names), options, song);
#else
    return fail(FERNGLOW_ERROR_UNSUPPORTED, "this build of the library reads song images only");
#endif
  });
}

// Snapshots handed out by fernglow_take_snapshot are not owned by the song; the caller frees them
// separately.
void fernglow_close(fernglow_song* song) {
  // The workers end before the song they render goes away (Engine's destructor).
  delete song;
}

int fernglow_render_f32(fernglow_song* song, float* interleaved, size_t frames) {
  return renderFrames(song, interleaved, frames, copyFloats);
}

int fernglow_render_s16(fernglow_song* song, int16_t* interleaved, size_t frames) {
  return renderFrames(song, interleaved, frames, copyPcm);
}

int fernglow_render_blocks_f32(fernglow_song* song, float* interleaved, size_t blocks) {
  // Keeps blocks * 300, the number of samples, within size_t; a product that wrapped round would
  // render a small part and report success.
  if (blocks > SIZE_MAX / (2 * size_t(kFrames)))
    return fail(FERNGLOW_ERROR_ARGUMENT, "more Blocks than a buffer holds");
  return renderFrames(song, interleaved, blocks * size_t(kFrames), copyFloats);
}

int fernglow_render_blocks_s16(fernglow_song* song, int16_t* interleaved, size_t blocks) {
  if (blocks > SIZE_MAX / (2 * size_t(kFrames)))
    return fail(FERNGLOW_ERROR_ARGUMENT, "more Blocks than a buffer holds");
  return renderFrames(song, interleaved, blocks * size_t(kFrames), copyPcm);
}

int fernglow_get_info(const fernglow_song* song, fernglow_info* info) {
  if (!song || !info) return fail(FERNGLOW_ERROR_ARGUMENT, "no song or no place for its info");
  const fg::Song& s = song->engine.song();
  info->channels = song->engine.channelCount();
  info->master_channel = song->engine.masterChannel();
  info->orders = song->timeline.orderCount();
  info->speed = s.startSpeed;
  info->rows_per_beat = s.rowsPerBeat;
  info->pass_blocks = uint64_t(song->timeline.passBlocks());
  info->pass_frames = info->pass_blocks * uint64_t(kFrames);
  return FERNGLOW_OK;
}

// The pointer leads into the song's own strings, which do not change after openSong.
const char* fernglow_channel_name(const fernglow_song* song, int channel) {
  if (!song || channel < 0 || size_t(channel) >= song->names.size()) return nullptr;
  return song->names[size_t(channel)].c_str();
}

int fernglow_get_position(const fernglow_song* song, fernglow_position* position) {
  if (!song || !position)
    return fail(FERNGLOW_ERROR_ARGUMENT, "no song or no place for its position");
  // Derived from the frames handed out rather than from blocksRendered, which is one Block ahead
  // while part of a Block is pending: at frame 512 this gives Block 3 although the engine has
  // rendered 4.
  const uint64_t frame = song->framesRendered();
  const uint64_t block = frame / uint64_t(kFrames);
  const fg::SongPosition at = song->timeline.positionAt(fg::BlockIndex(block));
  const uint64_t pass = uint64_t(song->timeline.passBlocks());
  position->frame = frame;
  position->block = block;
  // A timeline without Blocks would divide by zero and counts as pass 0. With 1000 Blocks a pass,
  // Block 2500 is in pass 2, two passes being complete.
  position->pass = pass > 0 ? int(block / pass) : 0;
  position->order = at.orderPosition;
  position->row = at.row;
  position->tick = at.tick;
  return FERNGLOW_OK;
}

int fernglow_seek_frame(fernglow_song* song, uint64_t frame) {
  return guarded([&] {
    if (!song) return fail(FERNGLOW_ERROR_ARGUMENT, "no song");
    return seekTo(*song, frame / uint64_t(kFrames), int(frame % uint64_t(kFrames)));
  });
}

int fernglow_seek_block(fernglow_song* song, uint64_t block) {
  return guarded([&] {
    if (!song) return fail(FERNGLOW_ERROR_ARGUMENT, "no song");
    return seekTo(*song, block, 0);
  });
}

int fernglow_seek_order(fernglow_song* song, int order, int row) {
  return guarded([&] {
    if (!song) return fail(FERNGLOW_ERROR_ARGUMENT, "no song");
    // The order and row are tested first, so the timeline is asked only about an order it has; a
    // negative answer from it is refused by the same check below.
    const fg::BlockIndex block = order < 0 || order >= song->timeline.orderCount() || row < 0
                                     ? -1
                                     : song->timeline.blockOfRow(order, row);
    if (block < 0) return fail(FERNGLOW_ERROR_ARGUMENT, "no such order position and row");
    return seekTo(*song, uint64_t(block), 0);
  });
}

int fernglow_seek_seconds(fernglow_song* song, double seconds) {
  // The negated comparison also refuses NaN. The upper bound keeps the product, at most 4.41e16,
  // within the range of uint64_t, as converting a larger double would be undefined.
  if (!song || !(seconds >= 0.0) || seconds > 1e12)
    return fail(FERNGLOW_ERROR_ARGUMENT, "a time of 0 seconds or more");
  uint64_t frame;
  {
    // The product rounded to nearest, whatever the caller's mode; the cast truncates.
    FloatEnvironment rounding(FE_TONEAREST);
    // For example 1.5 seconds is frame 66150, the first frame of Block 441.
    frame = uint64_t(seconds * FERNGLOW_SAMPLE_RATE);
  }
  return fernglow_seek_frame(song, frame);
}

int fernglow_set_mute(fernglow_song* song, int channel, int muted) {
  if (!song) return fail(FERNGLOW_ERROR_ARGUMENT, "no song");
  return setChannelBit(song, channel, muted, song->muted);
}

int fernglow_set_solo(fernglow_song* song, int channel, int soloed) {
  if (!song) return fail(FERNGLOW_ERROR_ARGUMENT, "no song");
  return setChannelBit(song, channel, soloed, song->soloed);
}

int fernglow_take_snapshot(const fernglow_song* song, fernglow_snapshot** snapshot) {
  return guarded([&] {
    if (!song || !snapshot) return fail(FERNGLOW_ERROR_ARGUMENT, "no song or no place");
    *snapshot = nullptr;
    if (song->engine.stopped()) return failStopped(*song);
    // Held by the unique_ptr until it is complete, so running out of memory for the state frees
    // the shell too.
    auto taken = std::make_unique<fernglow_snapshot>();
    taken->state = song->engine.takeSnapshot();
    if (!taken->state) return fail(FERNGLOW_ERROR_MEMORY, "not enough memory for a snapshot");
    std::copy(std::begin(song->pending), std::end(song->pending), taken->pending);
    taken->pendingStart = song->pendingStart;
    taken->pendingLeft = song->pendingLeft;
    *snapshot = taken.release();
    // FERNGLOW_OK has the enumeration's type, while fail returns int; a lambda with a deduced
    // return type needs all its returns to agree, hence the cast.
    return int(FERNGLOW_OK);
  });
}

int fernglow_restore_snapshot(fernglow_song* song, const fernglow_snapshot* snapshot) {
  if (!song || !snapshot) return fail(FERNGLOW_ERROR_ARGUMENT, "no song or no snapshot");
  if (song->engine.stopped()) return failStopped(*song);
  // The engine is restored first: if it refuses, the pending frames are still those of the song's
  // own position and playback can go on.
  if (!song->engine.restoreSnapshot(*snapshot->state))
    return fail(FERNGLOW_ERROR_SNAPSHOT, "the snapshot is of another song");
  // The pending rest must come along with the engine's state, or the frames between the snapshot's
  // position and the next Block would be lost. The mutes in force stay as they are, and the next
  // seek starts from a snapshot of this song, not from here.
  std::copy(std::begin(snapshot->pending), std::end(snapshot->pending), song->pending);
  song->pendingStart = snapshot->pendingStart;
  song->pendingLeft = snapshot->pendingLeft;
  // How the snapshot's song got there is not known here.
  song->historyMixed = true;
  return FERNGLOW_OK;
}

uint64_t fernglow_snapshot_frame(const fernglow_snapshot* snapshot) {
  if (!snapshot) return 0;
  // The same sum as framesRendered: a snapshot with 4 Blocks done and 88 frames pending is at
  // frame 512.
  return snapshot->state->block() * uint64_t(kFrames) - uint64_t(snapshot->pendingLeft);
}

void fernglow_free_snapshot(fernglow_snapshot* snapshot) {
  delete snapshot;
}

}  // extern "C"

/*
 * Plays the song on request: callers queue what they want, and the thread inside serve carries it
 * out against the player, in the order asked. mutex_ guards the queue and the published state; the
 * image, the timeline, the engine and the version number are left to the thread that runs begin
 * and then serve. begin must succeed first, since the first play request hands its engine to the
 * player and opens the sound stream. A round of serve takes the waiting requests, supplies an
 * engine if the player wants one, and publishes the place heard.
 */
#include "tools/songtool/studio_transport.h"

#include <chrono>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/facade/scout.h"
#include "engine/graph/engine_stop.h"
#include "songformat/song_image_writer.h"

namespace songtool {
namespace {

std::shared_ptr<fg::Scout> startScout(const std::vector<uint8_t>& bytes, uint32_t mutes) {
  try {
    return std::make_shared<fg::Scout>(bytes, mutes);
  } catch (const std::exception&) {
    return nullptr;  // jumps back load the song again instead
  }
}

// The whole song, looped: the page plays from any row and stops by pausing.
fg::player::PlayRange wholeSong(const fg::SongTimeline& timeline) {
  fg::player::PlayRange r;
  r.from = 0;
  // At least one Block, so that a song with an empty timeline does not give an empty range to
  // loop.
  r.end = timeline.passBlocks() > 0 ? timeline.passBlocks() : 1;
  r.loop = true;
  r.times = 0;
  return r;
}

}  // namespace

StudioTransport::~StudioTransport() {
  // The stream was opened on player_ and must go before it. serve closes it too; this covers a
  // serve that never ran or was left by an exception.
  if (stream_) stream_.reset();
}

// The state says what a request asks for at once, so that a page that asks for the state next
// sees it, however busy the machine is; publish() leaves it so until the request is carried out.
void StudioTransport::push(Request r) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (r.kind == Request::play) {
    state_.playing = true;
    state_.order = r.order;
    state_.row = r.row;
  } else if (r.kind == Request::stop) {
    state_.playing = false;
  } else if (r.kind == Request::mutes) {
    state_.mutes = r.mask;
  }
  requests_.push_back(std::move(r));
  wake_.notify_one();
}

void StudioTransport::play(int order, int row) {
  push({Request::play, order, row, 0, {}, {}});
}
void StudioTransport::stop() {
  push({Request::stop, 0, 0, 0, {}, {}});
}
void StudioTransport::setMutes(uint32_t mask) {
  push({Request::mutes, 0, 0, mask, {}, {}});
}
void StudioTransport::newVersion(const fg::SongImage& image,
                                 const std::vector<std::string>& names) {
  // The request owns a copy of the image, so the caller may change its own as soon as this
  // returns.
  push({Request::version, 0, 0, 0, std::make_shared<fg::SongImage>(image), names});
}

TransportState StudioTransport::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

bool StudioTransport::begin(const fg::SongImage& image, const std::vector<std::string>& names,
                            std::string& error) {
  if (const std::vector<fg::StopSite> stops = fg::findEngineStops(image); !stops.empty()) {
    error = fg::describeStopSite(stops.front()) + "; the engine would stop there";
    return false;
  }
  engine_ = std::make_unique<fg::Engine>();
  if (const fg::LoadResult r = engine_->load(image); !r.ok()) {
    error = r.message;
    return false;
  }
  image_ = image;
  bytes_ = fg::writeSongImage(image);
  names_ = names;
  // Taken while engine_ is still here: startPlayer moves the engine into the player, and jumps
  // need the timeline after that.
  timeline_ = fg::SongTimeline(engine_->song());
  return true;
}

bool StudioTransport::startPlayer(std::string& error) {
  player_.keepRecentStates(true);
  try {
    player_.start(fg::player::SongVersion{std::move(engine_), startScout(bytes_, mutes_), version_},
                  wholeSong(timeline_), mutes_);
  } catch (const std::system_error& e) {
    error = std::string("cannot start the render thread: ") + e.what();
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The player may ask for an engine before it is ready, and serve supplies none until started_ is
  // set, so this loop does. After ten seconds it goes on to open the stream regardless.
  while (!player_.ready() && std::chrono::steady_clock::now() < until) {
    provideFresh();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stream_ = fg::player::openSdlStream(player_, "songtool studio", error);
  if (!stream_) return false;
  stream_->start();
  started_ = true;
  return true;
}

void StudioTransport::provideFresh() {
  const int wanted = player_.wantsEngine();
  // Only the current version can be built from image_, so a request for any other number is passed
  // over. If the load fails, the next round of serve tries again.
  if (wanted < 0 || wanted != version_) return;
  auto engine = std::make_unique<fg::Engine>();
  if (!engine->load(image_).ok()) return;
  player_.provideEngine(fg::player::SongVersion{std::move(engine), nullptr, version_});
}

void StudioTransport::takeVersion(Request& r) {
  // A device that would stop the engine would end the studio: such a version is not played
  // (the file has it; the old version plays on), as songtool play --watch refuses it.
  if (const std::vector<fg::StopSite> stops = fg::findEngineStops(*r.image); !stops.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.error = fg::describeStopSite(stops.front()) +
                   "; the engine would stop there: the old version plays on";
    return;
  }
  // Kept in a local until the end: each early return must leave image_, bytes_ and names_
  // describing the song that plays, because the next version is compared with them.
  const std::vector<uint8_t> bytes = fg::writeSongImage(*r.image);
  if (!started_) {
    auto engine = std::make_unique<fg::Engine>();
    if (const fg::LoadResult l = engine->load(*r.image); !l.ok()) {
      std::lock_guard<std::mutex> lock(mutex_);
      state_.error = l.message;
      return;
    }
    engine_ = std::move(engine);
    timeline_ = fg::SongTimeline(engine_->song());
  } else {
    std::shared_ptr<fg::Adoption> adoption;
    try {
      adoption = std::make_shared<fg::Adoption>(
          fg::prepareAdoption(image_, *r.image, fg::AdoptNames{names_, r.names}));
    } catch (const std::bad_alloc&) {
      std::lock_guard<std::mutex> lock(mutex_);
      state_.error = "not enough memory for the new version: the old one plays on";
      return;
    }
    if (adoption->possible()) {
      // The Engine that plays takes the new version where it is: heard from the next rows.
      fg::SongTimeline timeline(*adoption->song());
      ++version_;
      ++adoptsAsked_;
      // Copied before the move below. This reference keeps the adoption alive, even if the player
      // lets go of its own, until publish sees that the player's count has reached adoptsAsked_.
      adoption_ = adoption;
      player_.adopt(fg::player::AdoptedVersion{std::move(adoption), startScout(bytes, mutes_),
                                               timeline, wholeSong(timeline), version_});
      timeline_ = timeline;
    } else {
      // Another channel count or MasterChannel: the new version from its start, rendered up to
      // the same place, as for a jump.
      auto engine = std::make_unique<fg::Engine>();
      if (const fg::LoadResult l = engine->load(*r.image); !l.ok()) {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.error = l.message;
        return;
      }
      fg::SongTimeline timeline(engine->song());
      const fg::player::Heard h = player_.heard();
      // The place heard is looked up by order and row, since Block numbers of the old timeline
      // need not fit the new one. A negative result falls back to the start.
      fg::BlockIndex block = h.block >= 0 ? timeline.blockOfRow(h.order, h.row) : 0;
      if (block < 0) block = 0;
      ++version_;
      player_.replace(
          fg::player::SongVersion{std::move(engine), startScout(bytes, mutes_), version_},
          wholeSong(timeline), block);
      timeline_ = timeline;
    }
  }
  image_ = *r.image;
  bytes_ = bytes;
  names_ = r.names;
}

void StudioTransport::carryOut(Request& r) {
  std::string error;
  switch (r.kind) {
    case Request::play: {
      if (!started_ && !startPlayer(error)) {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.error = error;
        return;
      }
      fg::BlockIndex block = timeline_.blockOfRow(r.order, r.row);
      if (block < 0) block = 0;
      // The jump is asked for before the pause is lifted, so that playing does not resume with the
      // old place still the one wanted.
      player_.jump(block);
      playOrder_ = r.order;
      playRow_ = r.row;
      player_.setPaused(false);
      paused_ = false;
      break;
    }
    case Request::stop:
      if (started_) player_.setPaused(true);
      paused_ = true;
      break;
    case Request::mutes:
      // Remembered even with no player yet: startPlayer passes it on, and so does each later
      // Scout.
      mutes_ = r.mask;
      if (started_) player_.setMuteMask(r.mask);
      break;
    case Request::version:
      takeVersion(r);
      break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  state_.error.clear();
}

void StudioTransport::publish() {
  TransportState s;
  s.mutes = mutes_;
  s.playing = started_ && !paused_;
  if (started_) {
    const fg::player::Heard h = player_.heard();
    // Until the device plays the first Block of the new place, the place asked for.
    const bool fresh = h.block >= 0 && !player_.jumpPending();
    s.order = fresh ? h.order : playOrder_;
    s.row = fresh ? h.row : playRow_;
    s.pattern = fresh ? h.pattern : 0;
    // A newer version may have a shorter OrderList than the one playOrder_ was chosen from.
    if (!fresh && playOrder_ < int(image_.orderList.size()))
      s.pattern = image_.orderList[playOrder_];
    if (adoption_ && player_.lastAdopt().number == adoptsAsked_) adoption_.reset();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A request pushed since the queue was taken has already written its wish into state_; storing s
  // now would, after a play, show the song as stopped for a round.
  if (!requests_.empty()) return;
  s.error = state_.error;
  state_ = s;
}

void StudioTransport::serve(const std::function<bool()>& stopRequested) {
  while (!stopRequested()) {
    std::vector<Request> now;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return !requests_.empty(); });
      // Requests are swapped out so that they run without the lock: carryOut takes mutex_ itself,
      // and a first play may wait seconds, during which push and state must not block.
      now.swap(requests_);
    }
    for (Request& r : now) carryOut(r);
    if (started_) provideFresh();
    publish();
  }
  if (stream_) stream_.reset();
}

}  // namespace songtool

#pragma once
// The studio's sound: the song played through the native live player, as songtool play plays
// it, with requests from the page's handlers carried out on the thread that loads songs (the
// main thread, in round toward zero, as loading needs).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/facade/adopt.h"
#include "engine/facade/engine.h"
#include "engine/model/song_image.h"
#include "engine/sequencer/song_timeline.h"
#include "player/live_player.h"
#include "player/sdl_output.h"

namespace songtool {

struct TransportState {
  bool playing = false;
  int order = 0;
  int pattern = 0;
  int row = 0;
  uint32_t mutes = 0;
  std::string error;  // the last request that failed (no audio device, a song that will not load)
};

class StudioTransport {
 public:
  StudioTransport() = default;
  ~StudioTransport();
  StudioTransport(const StudioTransport&) = delete;
  StudioTransport& operator=(const StudioTransport&) = delete;

  // Requests, from any thread.
  void play(int order, int row);
  void stop();
  void setMutes(uint32_t mask);
  // A new version of the song (an edit): taken by the Engine that plays, where it is.
  void newVersion(const fg::SongImage& image, const std::vector<std::string>& names);
  TransportState state() const;

  // On the main thread: loads the first version, then carries out the requests until
  // stopRequested says so.
  bool begin(const fg::SongImage& image, const std::vector<std::string>& names, std::string& error);
  void serve(const std::function<bool()>& stopRequested);

 private:
  struct Request {
    enum Kind { play, stop, mutes, version } kind = play;
    int order = 0, row = 0;
    uint32_t mask = 0;
    std::shared_ptr<fg::SongImage> image;
    std::vector<std::string> names;
  };
  void push(Request r);
  void carryOut(Request& r);
  bool startPlayer(std::string& error);
  void takeVersion(Request& r);
  void provideFresh();
  void publish();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Request> requests_;
  TransportState state_;

  // The main thread's own.
  fg::SongImage image_;
  std::vector<uint8_t> bytes_;
  std::vector<std::string> names_;
  std::unique_ptr<fg::Engine> engine_;  // until the player starts
  fg::SongTimeline timeline_;
  fg::player::LivePlayer player_;
  std::unique_ptr<fg::player::PulledStream> stream_;
  bool started_ = false;
  bool paused_ = true;
  uint32_t mutes_ = 0;
  int version_ = 0;
  uint32_t adoptsAsked_ = 0;
  int playOrder_ = 0, playRow_ = 0;
  std::shared_ptr<fg::Adoption> adoption_;
};

}  // namespace songtool

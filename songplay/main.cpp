// songplay: renders the built-in song on a background thread and plays it on the default
// audio output as the rendering runs ahead. No arguments, no configuration; prints nothing
// unless no audio output can be opened or the output goes away while the song plays (then one
// line on standard error and exit code 1).

#include <atomic>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "engine/facade/engine.h"
#include "player/sdl_output.h"
#include "player/stderr_capture.h"
#include "programs/built_in_song.h"
#include "songdata/song_data.h"
#include "songplay/playback.h"
#include "songplay/streaming.h"

namespace {

int play() {
  // Loading, the device resets and the sampler pre-renders truncate: the song was authored
  // with this thread rounding toward zero. Every thread created later rounds to nearest.
  fg::prepareEngine();
  fg::Engine engine;
  fg::loadSongOrExit(engine, fg::songImage(), "songplay");

  fg::songplay::Playback playback(fg::songBlockCount());
  std::atomic<bool> cancelRendering{false};
  std::thread renderer =
      fg::startRenderThread([&] { fg::songplay::renderSong(engine, playback, cancelRendering); });

  // The audio libraries' own lines wait until the player's line is out.
  fg::player::StderrCapture libraryLines;
  std::string error;
  auto output = fg::player::openSdlOutput(error);
  if (!output) {
    libraryLines.say("songplay: cannot open an audio output: " + error);
    cancelRendering.store(true);
    renderer.join();
    return 1;
  }
  fg::songplay::StepResult ended = fg::songplay::StepResult::playing;
  std::thread streamer;
  try {
    streamer =
        std::thread([&] { ended = fg::songplay::streamingThread(playback, *output, error); });
  } catch (const std::system_error& e) {
    libraryLines.say(std::string("songplay: cannot start the streaming thread: ") + e.what());
    cancelRendering.store(true);
    renderer.join();
    return 1;
  }
  playback.playbackStarted.store(true, std::memory_order_release);

  // The streaming thread ends once the device has read the last frame of the song, or has
  // gone away; the main thread sleeps in the join until then.
  streamer.join();
  if (ended == fg::songplay::StepResult::deviceLost) {
    libraryLines.say("songplay: lost the audio output while playing: " + error);
    cancelRendering.store(true);
    output.reset();
    renderer.join();
    return 1;
  }
  output.reset();  // lets the device play out its own buffer
  renderer.join();
  return 0;
}

}  // namespace

int main() {
  try {
    return play();
  } catch (const std::system_error& e) {
    // The render thread cannot be started.
    std::fprintf(stderr, "songplay: cannot start the render thread: %s\n", e.what());
    return 1;
  }
}

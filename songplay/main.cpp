// songplay: renders the built-in song on a background thread and plays it on the default
// audio output as the rendering runs ahead. No arguments, no configuration; prints nothing
// unless no audio output can be opened.

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/facade/engine.h"
#include "songdata/song_data.h"
#include "songplay/playback.h"
#include "songplay/sdl_output.h"
#include "songplay/streaming.h"

int main() {
  // Loading, the device resets and the sampler pre-renders truncate: the song was authored
  // with this thread rounding toward zero. Every thread created later rounds to nearest.
  fg::prepareEngine();
  fg::Engine engine;
  fg::loadSongOrExit(engine, fg::songImage(), "songplay");

  fg::songplay::Playback playback(fg::songBlockCount());
  std::atomic<bool> cancelRendering{false};
  std::thread renderer =
      fg::startRenderThread([&] { fg::songplay::renderSong(engine, playback, cancelRendering); });

  std::string error;
  auto output = fg::songplay::openSdlOutput(error);
  if (!output) {
    std::fprintf(stderr, "songplay: cannot open an audio output: %s\n", error.c_str());
    cancelRendering.store(true);
    renderer.join();
    return 1;
  }
  std::thread streamer([&] { fg::songplay::streamingThread(playback, *output); });
  playback.playbackStarted.store(true, std::memory_order_release);

  // The streaming thread ends once the device has read the last frame of the song; the
  // main thread sleeps in the join until then.
  streamer.join();
  output.reset();  // lets the device play out its own buffer
  renderer.join();
  return 0;
}

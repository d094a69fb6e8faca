#pragma once
// The song loader: instantiates a playable Song from a SongImage and runs the start-up steps
// of the other subsystems (LaneTable, worker pool, sequencer). Runs on the main thread, which
// the front end has put into round-toward-zero mode.

#include <cstdint>
#include <span>
#include <string>

#include "engine/song/song.h"
#include "engine/song/song_image.h"

namespace fg {

struct LoadOptions {
  // Threads of the worker pool. 9 is the engine's pool; 0 renders every channel on the thread
  // that calls renderNextBlock (the output is the same).
  int workerThreads = 9;
};

enum class LoadStatus {
  ok,
  badVersion,  // a patch record with devices whose version is not 2: the programs exit with -1
  malformed,   // the bytes are not a valid SongImage (truncated, over-long, over a limit)
};

struct LoadResult {
  LoadStatus status = LoadStatus::ok;
  std::string message;  // one line for people, empty when ok
  bool ok() const { return status == LoadStatus::ok; }
};

// Reads the image, builds every Patch (devices, parameters, resets, links, sampler
// pre-renders), builds the LaneTable, starts the workers and initialises the sequencer. The
// song must be fresh (default-constructed).
LoadResult loadSong(Song& song, std::span<const uint8_t> bytes, const LoadOptions& options = {});
void loadSong(Song& song, const SongImage& image, const LoadOptions& options = {});

// The programs' loading: a patch record with a bad version ends the process at once with exit
// code -1, as the song format has it; an image that is not valid otherwise (possible only for
// an image given to the build) prints one line on standard error and exits with 1.
void loadSongOrExit(Song& song, std::span<const uint8_t> bytes, const char* program);

// Builds one channel's Patch from its patch record (Device creation, parameters, full resets,
// links, pre-renders with the keep-state resets after each). The Patch's voiceCount must be set.
void readPatch(Patch& patch, const ImagePatch& record);

}  // namespace fg

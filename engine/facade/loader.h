#pragma once
// The song loader: instantiates a playable Song from a SongImage and runs the start-up steps
// of the sequencer (LaneTable, start state). Runs on the main thread, which the front end has
// put into round-toward-zero mode. The Engine (engine.h) adds the worker pool.

#include <cstdint>
#include <span>
#include <string>

#include "engine/model/song.h"
#include "engine/model/song_image.h"

namespace fg {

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

// Reads the image with the device library's parameter layout; the one-line reason on failure.
LoadResult readSongImage(std::span<const uint8_t> bytes, SongImage& image);

// Builds every Patch (devices, parameters, resets, links, sampler pre-renders), the patterns and
// Phrases, the LaneTable, and the sequencer's start state. The song must be fresh
// (default-constructed).
void loadSong(Song& song, const SongImage& image);

// Builds one channel's Patch from its patch record (Device creation, parameters, full resets,
// links, pre-renders with the keep-state resets after each). The Patch's voiceCount must be set.
void readPatch(Patch& patch, const ImagePatch& record);

}  // namespace fg

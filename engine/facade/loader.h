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
  badVersion,   // a patch record with devices whose version is not 2: the programs exit with -1
  malformed,    // the bytes are not a valid SongImage (truncated, over-long, over a limit)
  overMemory,   // the load estimate is above the memory limit given (nothing was allocated)
  overTime,     // the load estimate is above the time limit given (nothing was allocated)
  outOfMemory,  // memory or threads ran out while the song loaded; the Engine holds no song
  stopped,      // a device stopped the engine while loading (LoadOptions.marksStops); no song
};

struct LoadResult {
  LoadStatus status = LoadStatus::ok;
  std::string message;  // one line for people, empty when ok
  bool ok() const { return status == LoadStatus::ok; }
};

// A parameter's value as the loader stores it: the stored field plus the minimum (a 32-bit
// wrapping addition, so a 4-byte field covers the whole signed range), times the scale, rounded
// to float in the calling thread's rounding mode (loading truncates).
float storedParamValue(const ParamDescriptor& descriptor, uint32_t raw);

// Reads the image with the device library's parameter layout; the one-line reason on failure.
LoadResult readSongImage(std::span<const uint8_t> bytes, SongImage& image);

// Where the loader is, so that a failure part way can name the channel and device it was
// building (-1 for the parts outside the Patches).
struct LoadProgress {
  int channel = -1;
  int device = -1;
};

// Builds every Patch (devices, parameters, resets, links, sampler pre-renders), the patterns and
// Phrases, the LaneTable, and the sequencer's start state. The song must be fresh
// (default-constructed). Throws std::bad_alloc when memory runs out; everything made so far is
// owned by the song, which frees it. `patches` has a bit per channel whose Patch is built; the
// others stay empty (a new version adopted by a running Engine needs only those that changed).
void loadSong(Song& song, const SongImage& image, LoadProgress* progress = nullptr,
              uint32_t patches = ~0u);

// Builds one channel's Patch from its patch record (Device creation, parameters, full resets,
// links, pre-renders with the keep-state resets after each). The Patch's voiceCount must be set.
void readPatch(Patch& patch, const ImagePatch& record, LoadProgress* progress = nullptr);

}  // namespace fg

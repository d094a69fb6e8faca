#pragma once
// What loading a SongImage will cost, worked out from the image alone before anything is
// allocated, the limits a tool puts on it, and the devices of an image that would stop the
// engine. A valid image can ask for a lot: every spectral pad keeps a 2 MiB table that takes
// tens of milliseconds to build, every sampler records up to four seconds of its Patch at load
// time, and a patch holds up to 255 devices.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/graph/engine_stop.h"
#include "engine/model/song_image.h"

namespace fg {

struct LoadEstimate {
  // The most memory the load holds at once: the song model, every Device and its buffers, and
  // the scratch of every pad table build (they run side by side on helper threads).
  uint64_t bytes = 0;
  // The time the load takes on one core of the machine the costs were measured on (a 2020s
  // x86-64 server core): pad tables, sampler pre-renders, resets and the zeroing of buffers.
  double seconds = 0.0;
  // One Block of rendering with every channel's greatest voice count, on the same core.
  double blockSeconds = 0.0;
};

LoadEstimate estimateLoad(const SongImage& image);

// The buffers the load makes for one device (its reset and pre-render), in bytes.
uint64_t estimateDeviceBytes(const ImageDevice& device);

struct LoadLimits {
  uint64_t maxBytes = std::numeric_limits<uint64_t>::max();
  double maxSeconds = std::numeric_limits<double>::infinity();
};

enum class LimitCheck { withinLimits, overMemory, overTime };

struct LimitResult {
  LimitCheck check = LimitCheck::withinLimits;
  // One line: the channel and device whose cost takes the load past the limit (in the order the
  // loader builds them), the estimate and the limit. Empty within the limits.
  std::string message;
  LoadEstimate estimate;
  bool ok() const { return check == LimitCheck::withinLimits; }
};

LimitResult checkLoadLimits(const SongImage& image, const LoadLimits& limits);

// "12.3 MiB", "4 GiB", "850 bytes".
std::string formatBytes(uint64_t bytes);

// A device that stops the engine when it is evaluated (the song format ends the programs with
// an exit status of its own there).
struct StopSite {
  int channel = -1;
  int device = -1;
  int type = 0;
  int status = 0;             // the exit status songwav and songplay end with
  int value = 0;              // the offending parameter value (the arithmetic operation)
  bool whileLoading = false;  // reached by a sampler's pre-render, so loading stops already
};

// Every device of the image that the engine can reach and that stops it: reachable through the
// input links from a Patch's output device in a channel that renders voices, or from the source
// of a sampler with a recording length, whose pre-render runs while the song loads. In channel
// and device order.
std::vector<StopSite> findEngineStops(const SongImage& image);

// The site of a stop that happened, from what the engine's stop handler is given.
StopSite stopSiteOf(const EngineStop& stop);

// "channel 2, device 3 (arithmetic): operation 3 is not 0, 1 or 2".
std::string describeStopSite(const StopSite& site);

}  // namespace fg

#include "engine/facade/load_estimate.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>

#include "engine/devices/arithmetic.h"
#include "engine/devices/chorus.h"
#include "engine/devices/device_list.h"
#include "engine/devices/filter.h"
#include "engine/devices/oscillator.h"
#include "engine/devices/reverb.h"
#include "engine/devices/sampler.h"
#include "engine/devices/spectral_pad.h"
#include "engine/devices/waveshaper.h"
#include "engine/dsp/nearest_rounding.h"
#include "engine/facade/loader.h"
#include "engine/model/song.h"

namespace fg {
namespace {

// What the devices allocate. These mirror the devices' own sizes; a test compares them with
// the bytes each device's BufferStore really holds, so a change there shows up here.
constexpr uint64_t kPadTableBytes = uint64_t(kPadTableLength) * sizeof(double);
// The two complex arrays a pad build uses while it runs. Builds run on helper threads while
// the song goes on loading, so every pad of a song may hold them at once.
constexpr uint64_t kPadBuildScratchBytes = 2 * uint64_t(kPadTableLength) * 2 * sizeof(double);
constexpr uint64_t kSamplerBytes = uint64_t(kSampleBufferLength) * sizeof(float);
constexpr uint64_t kDelayBytes = uint64_t(kMaxVoices) * 32768 * sizeof(float);
constexpr uint64_t kChorusBytes = uint64_t(kMaxVoices) * 22050 * sizeof(float);
// The reverb sizes its lines for the largest room size its parameter can reach: eight combs of
// up to 0.0367 s and four allpasses of up to 0.0126 s per room-size second, per voice, clamped
// to five seconds and 8000 samples.
constexpr double kReverbLongestComb = 0.036666665226221085;
constexpr double kReverbLongestAllpass = 0.012607709504663944;
constexpr double kReverbCombLimit = 220500;
constexpr double kReverbAllpassLimit = 8000;
constexpr int kMaxRecording = 176400;

// The heap blocks around each Device, and the fixed start-up: worker threads, and the pads'
// transform configuration (the twiddle factors of 262144 points), made before any song loads.
constexpr uint64_t kPerDeviceOverhead = sizeof(Device) + 64 + kMaxParams * sizeof(ParamBinding);
constexpr uint64_t kFixedBytes = (uint64_t(1) << 20) + uint64_t(kPadTableLength) * 16 + 4096;
// The process itself, before any song: the program and the libraries it maps in (SDL and the
// sound libraries among them), the C library's heaps and the stacks of its threads. Measured as
// the peak resident memory of songtool rendering a song of one empty channel (30.6 MiB on
// Debian 12, x86-64, of which the rest of this estimate covers 5.6), rounded up, so that the
// peak of a render stays under --max-memory (bench/load_estimate.sh).
constexpr uint64_t kProcessBytes = uint64_t(28) << 20;

// Costs on the reference core, in nanoseconds, rounded up from measurements of the slowest
// settings of each device: one Block of one voice, a pad's table build, one draw of the
// chorus's permutation generator (its reset draws 256 per unit of the seed), and the zeroing
// or clearing of one byte.
constexpr double kDefaultBlockNs = 3000;
// A pad's table build, and what the first one of a load costs besides (bench/load_estimate.sh:
// 40 pads load in 0.60 s on one processor, one in 0.03 s).
constexpr double kPadBuildNs = 17e6;
constexpr double kFirstPadBuildNs = 20e6;
constexpr double kChorusDrawNs = 2.0;
// The sampler's own work in a recording Block: the evaluation call and the copy, and its
// region search spread over the Blocks (0.14 us in bench/sampler_bench.cpp, whose source costs
// nothing; 0.37 us with a constant device as the source).
constexpr double kRecordingBlockNs = 250;
constexpr double kZeroByteNs = 0.1;

double blockNs(const ImageDevice& d) {
  switch (d.type) {
    case 512:  // output pair
    case 522:  // voice frequency
    case 524:  // constant
    case 526:  // tempo
    case 527:  // selectors
    case 543:
    case 532:  // bus input
    case 539:  // multiplier
    case 540:  // mixer
      return 600;
    case 513:  // oscillator
      return 6500;
    case 514:  // envelope
      return 1600;
    case 515:  // reverb
      return 4000;
    case 516:  // filter
      return 2200;
    case 517:  // arithmetic
      return 4500;
    case 518:  // noise
      return 2000;
    case 519:  // pad
      return 2500;
    case 521:  // sampler
      return 800;
    case 523:  // pitch
      return 3500;
    case 529:  // delay
      return 3000;
    case 530: {  // chorus: by its line count
      const double lines = d.params.size() > size_t(chorus::kLineCount)
                               ? std::clamp(double(d.params[chorus::kLineCount].raw), 0.0, 8.0)
                               : 8.0;
      return 800 + 7500 * lines;
    }
    case 534:  // equaliser
      return 3000;
    case 535:  // waveshaper
      return 5500;
    case 537:  // compressor
      return 2000;
    default:
      break;
  }
  return deviceUnit(d.type).process ? kDefaultBlockNs : 100;
}

// A parameter's value as the loader stores it (zero for a parameter the record lacks).
double value(const ImageDevice& d, int index) {
  const auto params = deviceUnit(d.type).params;
  if (size_t(index) >= params.size() || size_t(index) >= d.params.size()) return 0.0;
  return storedParamValue(params[size_t(index)], d.params[size_t(index)].raw);
}

// One Block of a device inside a sampler's recording: one voice, so the device's state stays
// in the cache and most devices cost far less than their slowest Block of playback. Measured
// as the load time of 200 samplers recording a one-device source, on one processor
// (bench/load_bench.cpp keeps a cheap and a slow recording beside their estimates), and rounded
// up by a tenth to a third; the waveshaper's shapes, whose library calls slow down for some
// inputs, by three times. Where the settings change the cost several times over, the figure
// follows them, and what the image cannot tell (the samples an input will carry) takes the slow
// side. Types not measured this way keep their playback figure.
double recordingBlockNs(const ImagePatch& patch, const ImageDevice& d) {
  const size_t count = patch.devices.size();
  auto linked = [&](int input) {
    const size_t n = d.links[size_t(input)];
    return n >= 1 && n < count;
  };
  switch (d.type) {
    case 524:  // constant
      return 150;
    case 513:  // oscillator: the sine calls the library per sample (2.9 us measured)
      switch (int(value(d, oscillator::kWaveform))) {
        case oscillator::kTriangle:
        case oscillator::kSawtooth:
          return 600;  // 0.47 us measured
        case oscillator::kPulse:
          return 1500;  // 1.1 us measured
        default:
          return 3800;
      }
    case 516:  // filter: a modulation input makes it recompute every sample (4.0 us measured)
      return linked(filter::kCutoffIn) || linked(filter::kResonanceIn) ? 4800 : 750;
    case 535:  // waveshaper: a shape calls the library per sample (0.5 us measured)
      return value(d, waveshaper::kShape) == 0.0 ? 100 : 1500;
    default:
      break;
  }
  return blockNs(d);
}

uint64_t reverbBytes(const ImageDevice& d) {
  // The largest of the stored value and the two modulation ends (modulation moves between them).
  double largest = 0.0;
  if (size_t(reverb::kRoomSize) < d.params.size()) {
    const ImageParam& p = d.params[size_t(reverb::kRoomSize)];
    const double scale = deviceUnit(d.type).params[size_t(reverb::kRoomSize)].scale;
    for (uint32_t stored : {p.raw, p.rawAtZero, p.rawAtOne})
      largest = std::max(largest, double(int32_t(stored)) * scale);
    largest = std::max(largest, value(d, reverb::kRoomSize));
  }
  const double size = std::ceil(largest * 44100.0) + 1.0;
  // One sample more than the device's own rounding can give, in either rounding mode.
  const double comb = std::min(std::ceil(kReverbLongestComb * size) + 2.0, kReverbCombLimit);
  const double allpass =
      std::min(std::ceil(size * kReverbLongestAllpass) + 2.0, kReverbAllpassLimit);
  return uint64_t(8 * comb + 4 * allpass) * kMaxVoices * sizeof(float);
}

// The Blocks a sampler's pre-render evaluates its source for (a sample more than the
// recording's length in either rounding mode).
double recordingBlocks(const ImageDevice& d) {
  const double seconds = value(d, sampler::kSampleLength);
  if (!(seconds * 44100.0 >= 1.0)) return 0.0;
  const double length = std::min(std::floor(seconds * 44100.0) + 1.0, double(kMaxRecording));
  return std::ceil(length / kBlockFrames);
}

// The chorus's reset: seed * 256 draws of its generator, which wrap to none from 2^23 on.
double chorusResetNs(const ImageDevice& d) {
  const double seed = std::max(value(d, chorus::kSeed), 0.0);
  return seed < 8388608.0 ? seed * 256.0 * kChorusDrawNs : 0.0;
}

bool isPad(const ImageDevice& d) {
  return d.type == pad::kUnit.type;
}
bool isSampler(const ImageDevice& d) {
  return d.type == sampler::kUnit.type;
}

// The devices reachable from `start` through the input links, `start` included (as the
// evaluation pulls them: a link of 0, or at or beyond the device count, links nothing).
std::vector<bool> reachableFrom(const ImagePatch& patch, size_t start) {
  const size_t count = patch.devices.size();
  std::vector<bool> seen(count, false);
  if (start >= count) return seen;
  std::vector<size_t> stack{start};
  seen[start] = true;
  while (!stack.empty()) {
    const size_t i = stack.back();
    stack.pop_back();
    for (uint8_t n : patch.devices[i].links) {
      if (n >= 1 && n < count && !seen[n]) {
        seen[n] = true;
        stack.push_back(n);
      }
    }
  }
  return seen;
}

// The most voices a channel renders in one Block: its note columns, or the columns of a Phrase
// it selects.
int greatestVoiceCount(const SongImage& image, const ImageChannel& c) {
  int voices = c.noteColumnCount;
  if (c.laneCount > 0)
    for (const ImagePhrase& ph : image.phrases) voices = std::max(voices, int(ph.columnCount));
  return voices;
}

struct DeviceCost {
  uint64_t bytes = 0;  // held at the load's peak
  double ns = 0.0;
};

// Walks the image in the order the loader builds it and hands each part's cost to `visit`:
// first the song model (channel -1), then every device of every channel.
template <class Visit>
void walkCosts(const SongImage& image, Visit&& visit) {
  // The LaneTable: a segment per row the OrderList plays (and one more) and per lane of each
  // channel, and the first row of every order position.
  uint64_t rows = 1, lanes = 0;
  for (uint8_t p : image.orderList)
    if (p < image.patternLengths.size()) rows += image.patternLengths[p];
  for (const ImageChannel& c : image.channels) lanes += c.laneCount;
  const uint64_t laneBytes = rows * lanes * sizeof(LaneSegment) +
                             uint64_t(std::max<size_t>(image.orderList.size(), 1)) * 4;
  const uint64_t patternBytes = uint64_t(image.patternCount()) * sizeof(Pattern);
  DeviceCost model;
  model.bytes = kFixedBytes + sizeof(Song) + laneBytes + patternBytes;
  model.ns = double(model.bytes) * kZeroByteNs;
  model.bytes += kProcessBytes;
  visit(-1, -1, model);
  bool firstPad = true;

  for (size_t ch = 0; ch < image.channels.size(); ++ch) {
    const ImagePatch& patch = image.channels[ch].patch;
    const size_t count = patch.devices.size();
    // Every sampler's pre-render is followed by a keep-state reset of every device of the Patch.
    size_t prerenders = 0;
    for (const ImageDevice& d : patch.devices) prerenders += isSampler(d) ? 1 : 0;
    for (size_t i = 0; i < count; ++i) {
      const ImageDevice& d = patch.devices[i];
      DeviceCost cost;
      cost.bytes = kPerDeviceOverhead + estimateDeviceBytes(d);
      if (isPad(d)) {
        cost.bytes += kPadBuildScratchBytes;
      }
      // The full reset zeroes the Device and its new buffers. Each keep-state reset after a
      // pre-render clears the state record of a type that does not keep it, and the lines of
      // the delay, chorus and reverb in place; pads and samplers keep what they have.
      const double buffers = double(estimateDeviceBytes(d));
      cost.ns = (double(sizeof(Device)) + buffers) * kZeroByteNs;
      double keepReset = 0.0;
      if (!deviceUnit(d.type).keepsState)
        keepReset = double(kDeviceStateBytes) * kZeroByteNs;
      else if (!isPad(d) && !isSampler(d))
        keepReset = buffers * kZeroByteNs;
      cost.ns += double(prerenders) * keepReset;
      if (isPad(d)) {
        cost.ns += kPadBuildNs + (firstPad ? kFirstPadBuildNs : 0.0);
        firstPad = false;
      }
      if (d.type == chorus::kUnit.type) cost.ns += (1.0 + double(prerenders)) * chorusResetNs(d);
      if (const size_t source = d.links[sampler::kSourceIn];
          isSampler(d) && source >= 1 && source < count) {
        const std::vector<bool> recorded = reachableFrom(patch, source);
        double perBlock = kRecordingBlockNs;
        for (size_t k = 0; k < count; ++k)
          if (recorded[k]) perBlock += recordingBlockNs(patch, patch.devices[k]);
        cost.ns += recordingBlocks(d) * perBlock;
      }
      visit(int(ch), int(i), cost);
    }
  }
}

// The estimate's arithmetic and its figures in messages round to nearest whatever the caller's
// mode (a loading main thread truncates), so every program gives the same numbers: every entry
// point holds a NearestRounding.

std::string formatSeconds(double s) {
  char buffer[64];
  if (s < 0.1)
    std::snprintf(buffer, sizeof buffer, "%.3g s", s);
  else
    std::snprintf(buffer, sizeof buffer, s < 10.0 ? "%.2f s" : "%.0f s", s);
  return buffer;
}

std::string place(int channel, int device, int type) {
  return "channel " + std::to_string(channel) + ", device " + std::to_string(device) + " (" +
         deviceTypeName(type) + ")";
}

}  // namespace

uint64_t estimateDeviceBytes(const ImageDevice& d) {
  switch (d.type) {
    case 515:
      return reverbBytes(d);
    case 519:
      return kPadTableBytes + 1024;  // and the record of its build
    case 521:
      return kSamplerBytes;
    case 529:
      return kDelayBytes;
    case 530:
      return kChorusBytes;
    default:
      return 0;
  }
}

LoadEstimate estimateLoad(const SongImage& image) {
  const NearestRounding nearest;
  LoadEstimate e;
  walkCosts(image, [&](int, int, const DeviceCost& c) {
    e.bytes += c.bytes;
    e.seconds += c.ns * 1e-9;
  });
  for (const ImageChannel& c : image.channels) {
    const std::vector<bool> rendered = reachableFrom(c.patch, 0);
    double perVoice = 0.0;
    for (size_t k = 0; k < c.patch.devices.size(); ++k)
      if (rendered[k]) perVoice += blockNs(c.patch.devices[k]);
    e.blockSeconds += perVoice * greatestVoiceCount(image, c) * 1e-9;
  }
  return e;
}

LimitResult checkLoadLimits(const SongImage& image, const LoadLimits& limits) {
  const NearestRounding nearest;
  LimitResult r;
  r.estimate = estimateLoad(image);
  const bool overMemory = r.estimate.bytes > limits.maxBytes;
  const bool overTime = r.estimate.seconds > limits.maxSeconds;
  if (!overMemory && !overTime) return r;
  r.check = overMemory ? LimitCheck::overMemory : LimitCheck::overTime;

  // The part whose cost takes the running total past the limit.
  bool found = false;
  int channel = -1, device = -1;
  uint64_t bytes = 0;
  double ns = 0.0;
  walkCosts(image, [&](int ch, int i, const DeviceCost& c) {
    if (found) return;
    bytes += c.bytes;
    ns += c.ns;
    found = overMemory ? bytes > limits.maxBytes : ns * 1e-9 > limits.maxSeconds;
    channel = ch;
    device = i;
  });
  const std::string where =
      channel >= 0 ? place(channel, device,
                           image.channels[size_t(channel)].patch.devices[size_t(device)].type)
                   : "the patterns and automation lanes";
  if (overMemory) {
    r.message = where + ": loading needs about " + formatBytes(r.estimate.bytes) +
                ", above the limit of " + formatBytes(limits.maxBytes);
  } else {
    r.message = where + ": loading takes about " + formatSeconds(r.estimate.seconds) +
                ", above the limit of " + formatSeconds(limits.maxSeconds);
  }
  return r;
}

std::string formatBytes(uint64_t bytes) {
  const NearestRounding nearest;
  char buffer[64];
  const double b = double(bytes);
  if (bytes < 1024) {
    std::snprintf(buffer, sizeof buffer, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double v = b / 1024.0;
    int u = 0;
    while (v >= 1024.0 && u < 3) {
      v /= 1024.0;
      ++u;
    }
    if (v < 10.0 && std::floor(v) != v)
      std::snprintf(buffer, sizeof buffer, "%.1f %s", v, units[u]);
    else
      std::snprintf(buffer, sizeof buffer, "%.0f %s", v, units[u]);
  }
  return buffer;
}

std::vector<StopSite> findEngineStops(const SongImage& image) {
  std::vector<StopSite> sites;
  for (size_t ch = 0; ch < image.channels.size(); ++ch) {
    const ImageChannel& c = image.channels[ch];
    const ImagePatch& patch = c.patch;
    const size_t count = patch.devices.size();
    std::vector<bool> rendered(count, false), loading(count, false);
    if (greatestVoiceCount(image, c) > 0) rendered = reachableFrom(patch, 0);
    for (const ImageDevice& d : patch.devices) {
      if (!isSampler(d) || recordingBlocks(d) == 0.0) continue;
      const uint8_t source = d.links[sampler::kSourceIn];
      if (source < 1 || source >= count) continue;
      const std::vector<bool> recorded = reachableFrom(patch, source);
      for (size_t k = 0; k < count; ++k) loading[k] = loading[k] || recorded[k];
    }
    for (size_t k = 0; k < count; ++k) {
      const ImageDevice& d = patch.devices[k];
      if (d.type != arithmetic::kUnit.type || !(rendered[k] || loading[k])) continue;
      const int operation = int(value(d, arithmetic::kOperation));
      if (operation >= arithmetic::kAdd && operation <= arithmetic::kSignedPower) continue;
      sites.push_back(
          StopSite{int(ch), int(k), d.type, arithmetic::kBadOperationExit, operation, loading[k]});
    }
  }
  return sites;
}

StopSite stopSiteOf(const EngineStop& stop) {
  StopSite site;
  site.channel = stop.channel;
  site.device = stop.deviceIndex;
  site.type = stop.type;
  site.status = stop.status;
  if (stop.device && stop.type == arithmetic::kUnit.type)
    site.value = int(stop.device->param(arithmetic::kOperation));
  return site;
}

std::string describeStopSite(const StopSite& site) {
  std::string text = place(site.channel, site.device, site.type) + ": ";
  if (site.type == arithmetic::kUnit.type)
    text += "operation " + std::to_string(site.value) + " is not 0, 1 or 2";
  else
    text += "the device cannot run";
  return text;
}

}  // namespace fg

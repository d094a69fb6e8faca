/*
 * Turns a parsed SongImage into a playable Song. loadSong copies the song-wide settings and the
 * channels first, then has readPatch build the devices of each selected channel, then fills
 * patterns and Phrases, and ends with the lane table and the sequencer start. The order matters:
 * readPatch relies on patch fields that loadSong sets just before the call, and the last steps
 * work on the filled song. A LoadProgress is updated along the way, so after an exception the
 * caller can see which channel and device were being built.
 */
#include "engine/facade/loader.h"

#include <algorithm>

#include "engine/devices/device_list.h"
#include "engine/graph/evaluate.h"
#include "engine/sequencer/pattern_events.h"
#include "engine/sequencer/song_clock.h"

namespace fg {
namespace {

// 1/255 in single precision: the channel volume is the stored byte times this.
constexpr float kVolumeStep = 0.003921569f;

// Stops at the shorter of the unit's descriptor list and the record, so extra stored values are
// ignored and slots without one keep what they were constructed with.
void loadParameters(Device& d, const ImageDevice& record) {
  const auto list = d.unit->params;
  for (size_t i = 0; i < list.size() && i < record.params.size(); ++i) {
    const ParamDescriptor& p = list[i];
    const ImageParam& stored = record.params[i];
    ParamSlot& slot = d.params[i];
    slot.raw = int32_t(stored.raw);
    slot.value = storedParamValue(p, stored.raw);
    if (p.modulatable) {
      slot.controller = stored.controller;
      slot.rawAtZero = int32_t(stored.rawAtZero);
      slot.rawAtOne = int32_t(stored.rawAtOne);
    }
  }
}

}  // namespace

float storedParamValue(const ParamDescriptor& p, uint32_t raw) {
  // The sum is unsigned so that it may wrap without undefined behaviour: raw 5 with minimum -10
  // gives 4294967291, which reads back as -5, and a scale of 0.5 makes that -2.5.
  const int32_t shifted = int32_t(raw + uint32_t(p.minimum));
  return float(double(shifted) * double(p.scale));
}

void readPatch(Patch& patch, const ImagePatch& record, LoadProgress* progress) {
  LoadProgress ignored;
  LoadProgress& at = progress ? *progress : ignored;
  patch.deviceCount = uint8_t(record.devices.size());
  patch.devices.clear();
  patch.devices.reserve(record.devices.size());
  for (const ImageDevice& r : record.devices) {
    // Set before the device is allocated, so running out of memory here is reported against this
    // device.
    at.device = int(patch.devices.size());
    auto d = std::make_unique<Device>();
    d->type = r.type;
    d->unit = &deviceUnit(r.type);
    d->patch = &patch;
    d->lastEvaluation = 0;
    loadParameters(*d, r);
    // The links are not read yet: a type's own reset sees all inputs unlinked.
    resetDevice(*d, true);
    patch.devices.push_back(std::move(d));
  }
  const size_t count = patch.devices.size();
  // A second pass, because a link may name a device later in the list. The raw pointers stay valid
  // since each Device is held by its own unique_ptr.
  for (size_t i = 0; i < count; ++i) {
    for (int k = 0; k < kDeviceInputs; ++k) {
      const size_t n = record.devices[i].links[size_t(k)];
      // 0 leaves the input unlinked, and so does a number at or beyond the device count.
      patch.devices[i]->inputs[k] = (n >= 1 && n < count) ? patch.devices[n].get() : nullptr;
    }
  }
  // Prerenders wait until the whole patch is linked. All devices are reset after each one, so that
  // neither the next prerender nor playback starts from what it left behind.
  for (size_t i = 0; i < count; ++i) {
    Device& d = *patch.devices[i];
    if (PrerenderFn prerender = d.unit->prerender) {
      at.device = int(i);
      prerender(d, patch);
      for (auto& other : patch.devices) resetDevice(*other, false);
    }
  }
}

void loadSong(Song& song, const SongImage& image, LoadProgress* progress, uint32_t patches) {
  LoadProgress ignored;
  LoadProgress& at = progress ? *progress : ignored;
  at = LoadProgress{};
  song.speed = image.speed;
  song.startSpeed = image.speed;
  song.rowsPerBeat = image.rowsPerBeat;
  song.channelCount = int32_t(image.channels.size());
  song.orderLength = int32_t(image.orderList.size());
  song.masterChannel = image.masterChannel;
  std::copy(image.orderList.begin(), image.orderList.end(), song.orderList);
  song.patternCount = image.patternCount();

  // The LaneTable and the order positions' first rows are sized by buildLaneTable, below.

  for (int ch = 0; ch < song.channelCount; ++ch) {
    const ImageChannel& r = image.channels[size_t(ch)];
    Channel& c = song.channels[ch];
    c.noteColumnCount = r.noteColumnCount;
    c.laneCount = r.laneCount;
    std::copy(r.laneController.begin(), r.laneController.end(), c.laneController);
    // A stored 255 gives 1.0 and 128 about 0.502.
    c.volume = float(double(r.volume) * double(kVolumeStep));
    c.phrase = -1;
  }
  for (int ch = 0; ch < song.channelCount; ++ch) {
    Patch& patch = song.channels[ch].patch;
    patch.voiceCount = song.channels[ch].noteColumnCount;
    patch.evaluationCounter = 0;
    patch.noiseState = 1;
    patch.channel = ch;
    patch.stopMark = song.marksStops ? &song.stopMark : nullptr;
    // Bit ch selects the channel: a mask of 5 builds channels 0 and 2. A skipped channel still has
    // the patch fields set above.
    if ((patches >> ch & 1u) == 0) continue;
    at.channel = ch;
    readPatch(patch, image.channels[size_t(ch)].patch, &at);
  }
  // Back to -1, so a failure in the steps below is not blamed on the last device.
  at = LoadProgress{};

  song.patterns.clear();
  song.patterns.resize(size_t(song.patternCount));
  for (int p = 0; p < song.patternCount; ++p) {
    Pattern& pattern = song.patterns[size_t(p)];
    pattern.length = image.patternLengths[size_t(p)];
    for (int ch = 0; ch < song.channelCount; ++ch) {
      const ImageChannelCells& cells = image.cells[size_t(ch)][size_t(p)];
      for (size_t k = 0; k < cells.notes.size(); ++k)
        std::copy(cells.notes[k].begin(), cells.notes[k].end(), pattern.notes[ch][k]);
      for (size_t j = 0; j < cells.commands.size(); ++j)
        std::copy(cells.commands[j].begin(), cells.commands[j].end(), pattern.commands[ch][j]);
    }
  }

  song.phraseCount = int32_t(image.phrases.size());
  for (size_t i = 0; i < image.phrases.size(); ++i) {
    const ImagePhrase& r = image.phrases[i];
    Phrase& ph = song.phrases[i];
    ph.length = r.length;
    ph.columnCount = r.columnCount;
    ph.stepsPerBeat = r.stepsPerBeat;
    for (size_t c = 0; c < r.columns.size(); ++c) {
      for (size_t s = 0; s < r.columns[c].size(); ++s) {
        ph.noteIndex[c][s] = int8_t(r.columns[c][s].noteIndex);
        ph.semitone[c][s] = r.columns[c][s].semitone;
        ph.octave[c][s] = r.columns[c][s].octave;
      }
    }
  }

  buildLaneTable(song);
  initSequencer(song);
  // Set last: captureSong and restoreSong refuse a song until this is true.
  song.loaded = true;
}

LoadResult readSongImage(std::span<const uint8_t> bytes, SongImage& image) {
  const ImageParseResult parsed = parseSongImage(bytes, image, descriptors);
  if (parsed.ok()) return LoadResult{};
  return LoadResult{
      parsed.error == ImageError::badVersion ? LoadStatus::badVersion : LoadStatus::malformed,
      parsed.message};
}

}  // namespace fg

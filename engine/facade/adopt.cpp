#include "engine/facade/adopt.h"

#include <algorithm>
#include <utility>

#include "engine/devices/device_list.h"
#include "engine/facade/engine.h"
#include "engine/facade/loader.h"
#include "engine/graph/evaluate.h"
#include "engine/sequencer/song_clock.h"

namespace fg {
namespace {

// DeviceTypes in the same order, the same links, the same controllers (the Patch's modulation
// list is made from them) and note columns (its voices): the running Patch can take the new
// values as they are.
bool sameStructure(const ImageChannel& a, const ImageChannel& b) {
  if (a.noteColumnCount != b.noteColumnCount) return false;
  if (a.patch.devices.size() != b.patch.devices.size()) return false;
  for (size_t i = 0; i < a.patch.devices.size(); ++i) {
    const ImageDevice& x = a.patch.devices[i];
    const ImageDevice& y = b.patch.devices[i];
    if (x.type != y.type || x.links != y.links || x.params.size() != y.params.size()) return false;
    for (size_t k = 0; k < x.params.size(); ++k)
      if (x.params[k].controller != y.params[k].controller) return false;
  }
  return true;
}

bool sameParam(const ImageParam& a, const ImageParam& b) {
  return a.raw == b.raw && a.rawAtZero == b.rawAtZero && a.rawAtOne == b.rawAtOne;
}

// A recording made at load hears the whole Patch: any change in it changes the recording.
bool recordsAtLoad(const ImagePatch& patch) {
  for (const ImageDevice& d : patch.devices)
    if (deviceUnit(d.type).prerender) return true;
  return false;
}

// Whether the channel at `ch` of the new version was somewhere else in the old one.
bool movedByName(const AdoptNames& names, size_t ch) {
  if (ch >= names.next.size() || names.next[ch].empty()) return false;
  const std::string& name = names.next[ch];
  for (size_t i = 0; i < names.current.size(); ++i)
    if (names.current[i] == name) return i != ch;
  return false;
}

// Exchanges two Patches' contents; their Devices stay where they are in memory (the pointers
// between them, and the modulation list into their slots, stay valid) and learn their new
// holder.
void swapPatches(Patch& a, Patch& b) {
  std::swap(a.deviceCount, b.deviceCount);
  std::swap(a.devices, b.devices);
  std::swap(a.channelInput, b.channelInput);
  std::swap(a.sendBuses, b.sendBuses);
  std::swap(a.noteStarted, b.noteStarted);
  std::swap(a.gateDropped, b.gateDropped);
  std::swap(a.gateOn, b.gateOn);
  std::swap(a.frequency, b.frequency);
  std::swap(a.velocity, b.velocity);
  std::swap(a.activeVoices, b.activeVoices);
  std::swap(a.tempo, b.tempo);
  std::swap(a.evaluationCounter, b.evaluationCounter);
  std::swap(a.prerenderEvaluation, b.prerenderEvaluation);
  std::swap(a.voiceCount, b.voiceCount);
  std::swap(a.channel, b.channel);
  std::swap(a.noiseState, b.noiseState);
  std::swap(a.bindings, b.bindings);
  std::swap(a.velocityBindings, b.velocityBindings);
  std::swap(a.bound, b.bound);
  // stopMark stays: it is the holding Song's, as the Patch's place is.
  for (auto& d : a.devices) d->patch = &a;
  for (auto& d : b.devices) d->patch = &b;
}
// A field added to Patch must be exchanged above too.
static_assert(sizeof(Patch) == 248, "Patch changed: exchange the new field in swapPatches");

// A rebuilt channel starts its notes and Phrase over, as its fresh Patch does.
void takeFreshChannel(Channel& c, Channel& fresh) {
  swapPatches(c.patch, fresh.patch);
  c.noteColumnCount = fresh.noteColumnCount;
  std::copy(std::begin(fresh.heldNote), std::end(fresh.heldNote), c.heldNote);
  std::copy(std::begin(fresh.heldNoteList), std::end(fresh.heldNoteList), c.heldNoteList);
  c.phraseActive = fresh.phraseActive;
  c.phraseStep = fresh.phraseStep;
  c.phraseStepLength = fresh.phraseStepLength;
  c.phraseClock = fresh.phraseClock;
  c.phrase = fresh.phrase;
}

}  // namespace

Adoption::Adoption() = default;
Adoption::~Adoption() = default;
Adoption::Adoption(Adoption&&) noexcept = default;
Adoption& Adoption::operator=(Adoption&&) noexcept = default;

Adoption prepareAdoption(const SongImage& current, const SongImage& next, const AdoptNames& names) {
  Adoption a;
  if (current.channels.size() != next.channels.size()) {
    a.reason_ = "the channel count changed";
    return a;
  }
  if (current.masterChannel != next.masterChannel) {
    a.reason_ = "the MasterChannel moved";
    return a;
  }
  std::vector<Adoption::SlotChange> changes;
  uint32_t rebuilt = 0;
  for (size_t ch = 0; ch < next.channels.size(); ++ch) {
    const ImageChannel& was = current.channels[ch];
    const ImageChannel& now = next.channels[ch];
    if (movedByName(names, ch) || !sameStructure(was, now)) {
      rebuilt |= 1u << ch;
      continue;
    }
    const bool recording = recordsAtLoad(now.patch);
    const size_t before = changes.size();
    bool rebuild = false;
    for (size_t d = 0; d < now.patch.devices.size() && !rebuild; ++d) {
      const ImageDevice& device = now.patch.devices[d];
      const DeviceUnit& unit = deviceUnit(device.type);
      for (size_t k = 0; k < device.params.size() && k < unit.params.size(); ++k) {
        const ImageParam& old = was.patch.devices[d].params[k];
        const ImageParam& param = device.params[k];
        if (sameParam(old, param)) continue;
        if (recording || unit.setUpFromParams) {
          rebuild = true;
          break;
        }
        Adoption::SlotChange change;
        change.channel = int(ch);
        change.device = int(d);
        change.param = int(k);
        change.slot.raw = int32_t(param.raw);
        change.slot.value = storedParamValue(unit.params[k], param.raw);
        if (unit.params[k].modulatable) {
          change.slot.controller = param.controller;
          change.slot.rawAtZero = int32_t(param.rawAtZero);
          change.slot.rawAtOne = int32_t(param.rawAtOne);
        }
        change.value = old.raw != param.raw;
        changes.push_back(change);
      }
    }
    if (rebuild) {
      changes.resize(before);
      rebuilt |= 1u << ch;
    }
  }
  auto staging = std::make_unique<Song>();
  loadSong(*staging, next, nullptr, rebuilt);
  // What a load finishes before the first Block: the pads' tables, the modulation lists.
  for (int ch = 0; ch < staging->channelCount; ++ch) {
    if ((rebuilt >> ch & 1u) == 0) continue;
    Patch& patch = staging->channels[ch].patch;
    for (auto& d : patch.devices)
      if (d->unit && d->unit->ready) d->unit->ready(*d);
    bindControllers(patch);
  }
  a.staging_ = std::move(staging);
  a.changes_ = std::move(changes);
  a.rebuilt_ = rebuilt;
  return a;
}

AdoptResult Engine::adopt(Adoption& a) noexcept {
  AdoptResult result;
  if (!song_ || !song_->loaded || !a.staging_ || a.taken_) return result;
  Song& s = *song_;
  Song& n = *a.staging_;
  if (s.channelCount != n.channelCount || s.masterChannel != n.masterChannel) return result;
  a.taken_ = true;

  // The header. A speed command in force stays until the header's own speed changes.
  if (s.startSpeed != n.startSpeed) s.speed = n.speed;
  s.startSpeed = n.startSpeed;
  s.rowsPerBeat = n.rowsPerBeat;
  s.orderLength = n.orderLength;
  std::copy(std::begin(n.orderList), std::end(n.orderList), s.orderList);
  s.patternCount = n.patternCount;
  // Exchanged, not copied: the render thread allocates nothing, and the old data leaves with
  // the adoption.
  std::swap(s.patterns, n.patterns);
  std::swap(s.phrases, n.phrases);
  s.phraseCount = n.phraseCount;
  std::swap(s.laneTable, n.laneTable);
  std::swap(s.laneRows, n.laneRows);
  std::swap(s.laneBase, n.laneBase);
  std::swap(s.orderRowStart, n.orderRowStart);

  for (int ch = 0; ch < s.channelCount; ++ch) {
    Channel& c = s.channels[ch];
    Channel& fresh = n.channels[ch];
    if ((a.rebuilt_ >> ch & 1u) != 0) takeFreshChannel(c, fresh);
    c.patch.tempo = fresh.patch.tempo;
    c.laneCount = fresh.laneCount;
    std::copy(std::begin(fresh.laneController), std::end(fresh.laneController), c.laneController);
    c.volume = fresh.volume;
    // A Phrase that is gone, or a step beyond its new length, means nothing any more.
    const bool phraseGone = c.phrase >= s.phraseCount ||
                            (c.phrase >= 0 && c.phraseStep >= int(s.phrases[c.phrase].length));
    if (phraseGone) {
      c.phrase = -1;
      c.phraseActive = 0;
      c.phraseStep = 0;
      c.phraseClock = 0.0f;
    }
  }
  for (const Adoption::SlotChange& change : a.changes_) {
    ParamSlot& slot =
        s.channels[change.channel].patch.devices[size_t(change.device)]->params[change.param];
    const float value = slot.value;
    slot = change.slot;
    if (!change.value) slot.value = value;
  }

  // The position: its order position, row and Block in the row, or the nearest earlier row.
  SongClock& clock = s.clock;
  if (s.orderLength <= 0) {
    result.moved = clock.orderPosition != 0 || clock.row != 0;
    clock.orderPosition = 0;
    clock.row = 0;
  } else if (clock.orderPosition >= s.orderLength) {
    result.moved = true;
    clock.orderPosition = s.orderLength - 1;
    clock.row = kMaxRows;
  }
  const int pattern = s.orderList[clock.orderPosition];
  const int rows = pattern < int(s.patterns.size()) ? s.patterns[size_t(pattern)].length : 1;
  if (clock.row >= rows) {
    result.moved = true;
    clock.row = std::max(rows - 1, 0);
  }
  clock.tick = std::min(clock.tick, effectiveSpeed(s) - 1);
  result.adopted = true;
  result.orderPosition = clock.orderPosition;
  result.row = clock.row;
  return result;
}

}  // namespace fg

#include "engine/facade/snapshot.h"

#include <algorithm>
#include <cstring>

#include "engine/graph/device_unit.h"

namespace fg {
namespace {

// Zero runs are left out in pieces of these many bytes: most voices of a delay or reverb never
// sound, and their lines stay zero.
constexpr size_t kLineChunk = 4096;
constexpr size_t kRecordChunk = 64;

bool allZero(const uint8_t* p, size_t n) {
  // Word by word: the lines are megabytes and most of them zero.
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w != 0) return false;
  }
  for (; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Appends what a song holds to the snapshot's bytes.
class Writer {
 public:
  static constexpr bool kRestoring = false;
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

  void raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  // A flag byte per chunk, followed by the chunk unless it is all zero.
  void sparse(const void* p, size_t n, size_t chunk) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t at = 0; at < n; at += chunk) {
      const size_t len = std::min(chunk, n - at);
      const bool zero = allZero(b + at, len);
      out_.push_back(zero ? 0 : 1);
      if (!zero) out_.insert(out_.end(), b + at, b + at + len);
    }
  }
  // The state record without its pointers (written as zeros; the restore keeps its own).
  void record(const void* p, size_t n, std::span<const uint16_t> pointers) {
    alignas(16) uint8_t copy[kDeviceStateBytes];
    if (n > sizeof copy) return;
    std::memcpy(copy, p, n);
    for (const uint16_t offset : pointers)
      if (offset + sizeof(void*) <= n) std::memset(copy + offset, 0, sizeof(void*));
    sparse(copy, n, kRecordChunk);
  }

 private:
  std::vector<uint8_t>& out_;
};

// Reads the bytes back in the same order. The shape was checked first, so every read is in
// range; the bounds are checked all the same and a short snapshot stops the reads.
class Reader {
 public:
  static constexpr bool kRestoring = true;
  Reader(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) {}

  void raw(void* p, size_t n) {
    if (size_t(end_ - at_) < n) {
      at_ = end_;
      failed_ = true;
      return;
    }
    std::memcpy(p, at_, n);
    at_ += n;
  }
  void sparse(void* p, size_t n, size_t chunk) {
    auto* b = static_cast<uint8_t*>(p);
    for (size_t at = 0; at < n; at += chunk) {
      const size_t len = std::min(chunk, n - at);
      uint8_t flag = 0;
      raw(&flag, 1);
      if (flag)
        raw(b + at, len);
      else
        std::memset(b + at, 0, len);
    }
  }
  void record(void* p, size_t n, std::span<const uint16_t> pointers) {
    // This Engine's own pointers stay; the snapshot's are another Engine's.
    alignas(16) uint8_t incoming[kDeviceStateBytes];
    if (n > sizeof incoming) return;
    sparse(incoming, n, kRecordChunk);
    auto* b = static_cast<uint8_t*>(p);
    for (const uint16_t offset : pointers)
      if (offset + sizeof(void*) <= n) std::memcpy(incoming + offset, b + offset, sizeof(void*));
    std::memcpy(b, incoming, n);
  }
  bool failed() const { return failed_; }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
  bool failed_ = false;
};

// Every part of a song that its renders write, in one order for the capture and the restore.
// The capture's Writer only reads the song.
template <class Io>
void visitSong(Io& io, Song& song) {
  io.raw(&song.speed, sizeof song.speed);
  io.raw(&song.clock, sizeof song.clock);
  io.sparse(song.blockOutput, sizeof song.blockOutput, kRecordChunk);
  io.sparse(song.masterInput, sizeof song.masterInput, kRecordChunk);
  io.sparse(song.sendBuses, sizeof song.sendBuses, kRecordChunk);
  io.raw(song.sendBusWritten, sizeof song.sendBusWritten);
  for (int ch = 0; ch < song.channelCount; ++ch) {
    Channel& c = song.channels[ch];
    io.raw(&c.volume, sizeof c.volume);
    io.raw(c.heldNote, sizeof c.heldNote);
    io.raw(&c.muted, sizeof c.muted);
    io.raw(&c.phraseActive, sizeof c.phraseActive);
    io.raw(&c.phraseStep, sizeof c.phraseStep);
    io.raw(&c.phraseStepLength, sizeof c.phraseStepLength);
    io.raw(&c.phraseClock, sizeof c.phraseClock);
    io.raw(&c.phrase, sizeof c.phrase);
    io.raw(c.heldNoteList, sizeof c.heldNoteList);
    io.sparse(c.output, sizeof c.output, kRecordChunk);
    io.sparse(c.sendPartial, sizeof c.sendPartial, kRecordChunk);
    io.raw(&c.sendWritten, sizeof c.sendWritten);

    Patch& p = c.patch;
    io.raw(p.noteStarted, sizeof p.noteStarted);
    io.raw(p.gateDropped, sizeof p.gateDropped);
    io.raw(p.gateOn, sizeof p.gateOn);
    io.raw(p.frequency, sizeof p.frequency);
    io.raw(p.velocity, sizeof p.velocity);
    io.raw(&p.activeVoices, sizeof p.activeVoices);
    io.raw(&p.tempo, sizeof p.tempo);
    io.raw(&p.evaluationCounter, sizeof p.evaluationCounter);
    io.raw(&p.noiseState, sizeof p.noiseState);

    for (auto& device : p.devices) {
      Device& d = *device;
      // Modulation changes only the values; the stored fields are the load's.
      for (ParamSlot& slot : d.params) io.raw(&slot.value, sizeof slot.value);
      io.sparse(d.output, sizeof d.output, kRecordChunk);
      io.raw(&d.lastEvaluation, sizeof d.lastEvaluation);
      io.raw(d.gateDetectors, sizeof d.gateDetectors);
      io.record(d.state, sizeof d.state,
                d.unit ? d.unit->statePointers : std::span<const uint16_t>{});
      for (size_t b = 0; b < d.buffers.blockCount(); ++b)
        if (d.buffers.blockUse(b) == BufferUse::rendered)
          io.sparse(d.buffers.block(b), d.buffers.blockBytes(b), kLineChunk);
    }
  }
}

// What the song is made of, a word at a time: a snapshot restores only into a song of the same
// making (the same channels, devices and buffers, OrderList and pattern lengths).
template <class Emit>
void walkShape(const Song& song, Emit emit) {
  emit(uint32_t(song.channelCount));
  emit(uint32_t(int32_t(song.masterChannel)));
  emit(uint32_t(song.orderLength));
  emit(uint32_t(song.patternCount));
  emit(uint32_t(song.phraseCount));
  emit(uint32_t(song.rowsPerBeat));
  for (int i = 0; i < song.orderLength; ++i) emit(song.orderList[i]);
  for (const Pattern& p : song.patterns) emit(uint32_t(p.length));
  for (int ch = 0; ch < song.channelCount; ++ch) {
    const Channel& c = song.channels[ch];
    emit(c.noteColumnCount | uint32_t(c.laneCount) << 8 | uint32_t(c.patch.devices.size()) << 16);
    for (const auto& d : c.patch.devices) {
      emit(uint32_t(d->type));
      emit(uint32_t(d->buffers.blockCount()));
      for (size_t b = 0; b < d->buffers.blockCount(); ++b) {
        const uint64_t bytes = d->buffers.blockBytes(b);
        emit(uint32_t(bytes));
        emit(uint32_t(bytes >> 32) << 1 |
             (d->buffers.blockUse(b) == BufferUse::rendered ? 1u : 0u));
      }
    }
  }
}

}  // namespace

bool captureSong(const Song& song, uint64_t block, EngineSnapshot& snapshot) {
  if (!song.loaded) return false;
  snapshot.shape_.clear();
  walkShape(song, [&](uint32_t v) { snapshot.shape_.push_back(v); });
  snapshot.data_.clear();
  Writer writer(snapshot.data_);
  visitSong(writer, const_cast<Song&>(song));
  snapshot.data_.shrink_to_fit();
  snapshot.shape_.shrink_to_fit();
  snapshot.block_ = block;
  snapshot.orderPosition_ = song.clock.orderPosition;
  snapshot.row_ = song.clock.row;
  snapshot.tick_ = song.clock.tick;
  return true;
}

bool restoreSong(Song& song, const EngineSnapshot& snapshot, uint64_t& block) noexcept {
  if (!song.loaded || snapshot.shape_.empty()) return false;
  // Compared word by word: building this song's shape would allocate.
  const std::vector<uint32_t>& shape = snapshot.shape_;
  size_t at = 0;
  bool same = true;
  walkShape(song, [&](uint32_t v) {
    if (at >= shape.size() || shape[at] != v) same = false;
    ++at;
  });
  if (!same || at != shape.size()) return false;

  Reader reader(snapshot.data_.data(), snapshot.data_.data() + snapshot.data_.size());
  visitSong(reader, song);
  block = snapshot.block_;
  // A snapshot of the same shape is always complete; a short one would be a fault of this file.
  return !reader.failed();
}

}  // namespace fg

#pragma once
// A new version of the playing song, taken by a running Engine between two Blocks without
// starting over: what a tracker does when the pattern under the cursor is edited. The sound
// after it is the old history with the new data, not the render of the new version from its
// start (that is what offline renders write, and what a restore of the new version's own
// snapshot gives).
//
//   // main thread (round toward zero, as a load):
//   fg::Adoption next = fg::prepareAdoption(oldImage, newImage);
//   // render thread, between two Blocks:
//   const fg::AdoptResult r = engine.adopt(next);
//   // then destroy `next` off the render thread: it holds what the song gave up.
//
// The rules, per channel (docs/architecture.md says why):
// - the same structure (DeviceTypes in the same order, the same links, controllers and note
//   columns): new parameter values, channel volume and lanes take effect from the next Block;
//   voices, envelopes, filters, delay lines and every other state go on;
// - a changed structure, or a changed parameter that a device sets itself up from at load (a
//   pad's table, an equaliser's coefficients, a chorus's voices) or any change in a Patch with a
//   sampler recording: the channel's Patch is built fresh by prepareAdoption, as a load builds
//   it, and swapped in whole; its held notes and Phrase start over;
// - the patterns, Phrases, OrderList, LaneTable and header are the new version's from the next
//   Block; the position stays at its order position, row and Block within the row, or the
//   nearest earlier row where the new version has no such row;
// - mutes, the clock's passes and the song's end stay.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/model/song.h"
#include "engine/model/song_image.h"

namespace fg {

// The channels' names in the two versions where a source names them (empty otherwise): a
// channel is matched by its name, else by its position.
struct AdoptNames {
  std::span<const std::string> current;
  std::span<const std::string> next;
};

class Adoption {
 public:
  Adoption();
  ~Adoption();
  Adoption(Adoption&&) noexcept;
  Adoption& operator=(Adoption&&) noexcept;

  // False when the running Engine cannot take the version in place (the reason says why in a
  // few words): the player then starts the new version afresh instead.
  bool possible() const { return staging_ != nullptr; }
  const std::string& reason() const { return reason_; }
  // A bit per channel whose Patch is built fresh.
  uint32_t rebuiltChannels() const { return rebuilt_; }
  // Parameter slots whose stored values changed in channels that keep their Patch.
  int changedSlots() const { return int(changes_.size()); }
  // The new version's song data (its timeline is made from it) until the adopt; null when not
  // possible.
  const Song* song() const { return taken_ ? nullptr : staging_.get(); }
  bool taken() const { return taken_; }

 private:
  friend class Engine;
  friend Adoption prepareAdoption(const SongImage&, const SongImage&, const AdoptNames&);

  struct SlotChange {
    int channel = 0;
    int device = 0;
    int param = 0;
    ParamSlot slot;
    bool value = false;  // the stored value changed, so the slot's value is the new one
  };

  // The new version's song data and the fresh Patches of the rebuilt channels; after the
  // adopt, what the Engine gave up.
  std::unique_ptr<Song> staging_;
  std::vector<SlotChange> changes_;
  uint32_t rebuilt_ = 0;
  bool taken_ = false;
  std::string reason_;
};

// Works out what an Engine playing `current` needs to take `next`, and builds it: the new
// version's patterns, Phrases and LaneTable, the new values of changed parameter slots, and the
// Patches of the channels to rebuild (with their pads' tables and samplers' recordings, which
// may take a while: the Engine plays on meanwhile). On the loading thread, in round toward
// zero. Throws std::bad_alloc when memory runs out. A version with another channel count or
// MasterChannel cannot be taken in place.
Adoption prepareAdoption(const SongImage& current, const SongImage& next,
                         const AdoptNames& names = {});

struct AdoptResult {
  bool adopted = false;
  // The position the song was at is not in the new version (a shorter pattern or OrderList):
  // the song goes on from the nearest earlier row.
  bool moved = false;
  int orderPosition = 0;
  int row = 0;
};

}  // namespace fg

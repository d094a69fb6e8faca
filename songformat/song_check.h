#pragma once
// The song check: mistakes that make a valid song sound other than its writer meant (a
// parameter bound to a controller that nothing moves, a device that nothing reads, a send into
// a bus that nobody reads, a Phrase that is not there, ...). Nothing here is an error: the song
// plays, only not as written. songtool check and compile print the warnings.

#include <string>
#include <vector>

#include "engine/model/song_image.h"
#include "songformat/song_source.h"

namespace fg {

enum class WarningKind {
  undrivenMod,         // a parameter bound to a controller that no lane of its channel drives
  unreadDevice,        // a device that neither the output nor a send reaches
  unreadInput,         // a link into an input slot that the device's type does not read
  absentPhrase,        // a Phrase select of a Phrase that is missing or empty
  phraseBeyondNotes,   // a Phrase column or held-note index beyond the channel's note columns
  unreadSend,          // a send into a bus that no busInput reads, or into no bus at all
  unfedBus,            // a busInput of a bus that nothing is sent to
  emptyOrderPattern,   // an OrderList entry that names a pattern holding nothing
  unplayedPattern,     // a pattern with cells that the OrderList never plays
  unusedNoteColumn,    // a note column that no pattern plays a note in
  unmovedLane,         // a lane with a controller whose value never changes
  lanePointsUnbound,   // a lane with points whose controller no parameter is bound to
  silentChannel,       // a channel volume of 0
  tempo,               // a speed or rows per beat the clock cannot play as written
  partialBeat,         // a played pattern that is not a whole number of beats when others are
  unselectedPhrase,    // a Phrase with steps that no played pattern selects
  phraseFewerColumns,  // a Phrase with fewer columns than its channel's note columns
  noteOutOfRange,      // a note above 12 kHz or below 20 Hz in a channel with an oscillator
  envelopeTimes,       // an envelope with times but a time scale of 0
  delayWraps,          // a delay longer than its line, which wraps
  feedbackLoop,        // a loop of links without a delay, read from the voice rendered before
};

struct SongWarning {
  WarningKind kind;
  int line = 0;         // the source line it is about; 0 without a source map
  std::string where;    // what it is about: "channel bass, device filt", "order list entry 3"
  std::string message;  // one line
};

// Checks a valid image. With the source's map, names are the source's own and every warning
// has a line; without it, channels are named by number and devices as songtool dump names them
// (filter5: the type and its place in the patch). Warnings come by line with a map, else in
// the order of the song: the order list and patterns first, then channel by channel.
std::vector<SongWarning> checkSong(const SongImage& image, const SourceMap* map = nullptr);

}  // namespace fg

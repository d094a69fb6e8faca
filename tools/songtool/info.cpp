/*
 * Builds the report on a song image as one string and returns it without printing anything. Values
 * read straight from the image come first, mixed with figures derived from it: the tempo, the
 * length of one pass and the estimated cost of loading. A section per channel follows, with its
 * lanes and the devices of its patch. The labels of the first part are padded to 16 columns so
 * that the values line up.
 */
#include <cstdio>
#include <string>

#include "engine/devices/device_list.h"
#include "engine/dsp/nearest_rounding.h"
#include "engine/facade/load_estimate.h"
#include "engine/model/block.h"
#include "songformat/song_shape.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/messages.h"

namespace songtool {
namespace {

// Holds at most 255 characters and cuts off the rest, so long lists are appended piece by piece.
// The arguments go through C varargs: each must match its specifier, and a std::string needs
// c_str().
std::string format(const char* fmt, auto... values) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, fmt, values...);
  return buffer;
}

}  // namespace

std::string describeImage(const fg::SongImage& image, size_t byteLength,
                          const std::vector<std::string>& names) {
  std::string out;
  const fg::SongShape shape = fg::measureSong(image);
  const int channels = int(image.channels.size());

  out += format("bytes           %zu\n", byteLength);
  out += format("speed           %d Blocks per row\n", image.speed);
  out += format("rows per beat   %d\n", image.rowsPerBeat);
  // The tempo the clock plays, and the whole number the tempo device reads where it differs.
  const fg::SongTempo tempo = fg::songTempo(image.speed, image.rowsPerBeat);
  // With 0 rows per beat there is no beat to count, so this case comes before any use of
  // tempo.bpm.
  if (image.rowsPerBeat == 0) {
    out += format("tempo           none (0 rows per beat; Patch.tempo %d)\n", tempo.patchTempo);
  } else if (tempo.bpm == double(tempo.patchTempo)) {
    out += format("tempo           %d BPM\n", tempo.patchTempo);
  } else {
    const fg::NearestRounding nearest;  // printf rounds its decimals in the thread's mode
    out += format("tempo           %.1f BPM (Patch.tempo %d)\n", tempo.bpm, tempo.patchTempo);
  }
  out += format("channels        %d\n", channels);
  out += format("order length    %zu", image.orderList.size());
  if (!image.orderList.empty()) {
    out += ":";
    for (uint8_t p : image.orderList) out += format(" %d", p);
  }
  out += "\n";
  // A master channel outside the song is reported, not refused: with 4 channels, 0 to 3 pass and 4
  // gets the note, and then no channel below is marked as master.
  out += format("master channel  %d%s\n", image.masterChannel,
                image.masterChannel >= 0 && image.masterChannel < channels
                    ? ""
                    : " (not a channel of this song)");
  out += format("patterns        %d\n", image.patternCount());
  out += format("phrases         %zu\n", image.phrases.size());
  // The cast to double comes first, so the division keeps its fraction. At 150 frames a Block and
  // 44100 frames a second, 2940 Blocks give 10.00 s.
  out +=
      format("one pass        %d rows, %lld Blocks (%.2f s)\n", shape.totalRows, shape.passBlocks,
             double(shape.passBlocks) * fg::kBlockFrames / fg::kFramesPerSecond);
  const fg::LoadEstimate cost = fg::estimateLoad(image);
  out += format("loading         about %s and %.2f s (estimated)\n",
                fg::formatBytes(cost.bytes).c_str(), cost.seconds);

  for (int ch = 0; ch < channels; ++ch) {
    const fg::ImageChannel& c = image.channels[size_t(ch)];
    std::string name;
    // The list of names may be empty or shorter than the channels. A name that is just the
    // channel's own number is left out, so channel 3 named "3" is not printed as "channel 3 3".
    if (size_t(ch) < names.size() && names[size_t(ch)] != std::to_string(ch)) {
      name.push_back(' ');
      name.append(printable(names[size_t(ch)]));
    }
    out += format("\nchannel %d%s%s: %d note column%s, volume %d (%.4f)\n", ch, name.c_str(),
                  ch == image.masterChannel ? " (master)" : "", c.noteColumnCount,
                  c.noteColumnCount == 1 ? "" : "s", c.volume, c.volume / 255.0);
    if (c.laneCount == 0) {
      out += "  no lanes";
    } else {
      out += format("  lanes: %d (ControllerIds", c.laneCount);
      for (int j = 0; j < c.laneCount; ++j) {
        // Id 255 stands for a lane without a controller: ids 7 and 255 print as "ControllerIds 7,
        // none".
        const uint8_t id = c.laneController[size_t(j)];
        out += id == 255 ? std::string(" none") : format(" %d", id);
        if (j + 1 < c.laneCount) out += ",";
      }
      out += ")";
    }
    out += "\n";
    out += format("  patch: version %d, %zu device%s\n", c.patch.version, c.patch.devices.size(),
                  c.patch.devices.size() == 1 ? "" : "s");
    for (size_t i = 0; i < c.patch.devices.size(); ++i) {
      const int type = c.patch.devices[i].type;
      out += format("    %3zu  %d %s\n", i, type, fg::deviceTypeName(type));
    }
  }
  return out;
}

}  // namespace songtool

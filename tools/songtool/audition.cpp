// songtool audition: one channel's Patch on its own, with notes struck together at the start and
// released after a while, so a patch can be heard without writing a pattern.

#include "engine/facade/audition.h"

#include <cfenv>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/facade/loader.h"
#include "songformat/song_file.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/messages.h"
#include "tools/songtool/positions.h"
#include "tools/songtool/sound_file.h"

namespace songtool {

const char* const kAuditionHelp =
    "usage: songtool audition FILE --channel CH --notes NOTE,... [--length S] [--release S]\n"
    "                             [-o OUT] [--format s16|f32|flac|ogg]\n"
    "\n"
    "Plays, or with -o writes, one channel's Patch on its own: the notes struck together at the\n"
    "start, one note column each, released after --length and heard for --release more.\n"
    "  --channel CH     the channel, by name (from a source) or number; not the MasterChannel\n"
    "  --notes N,...    1 to 8 notes: C-4, C#4, Db4, A-4 (440 Hz) ... C-0..B-9\n"
    "  --length S       how long the notes are held (default 2s; 2, 1.5s, 0:02.5)\n"
    "  --release S      how long it goes on after the release (default 1s)\n"
    "  -o OUT           write the sound to OUT (WAV; OUT.flac or OUT.ogg pick those formats)\n"
    "  --format F       as for songtool render (s16 by default)\n"
    "What is heard is the channel's own contribution to the mix (its voices times its volume),\n"
    "as songtool render --stems-pre-master writes it; the MasterChannel is left out, since what\n"
    "it does depends on the whole mix. The channel's lanes hold the values they have at the\n"
    "song's start; no pattern cell, command or Phrase of the song reaches it; its sends are\n"
    "dropped and every send bus it reads is silent.\n";

// "C-4", "C#4", "Db4": 1 + 12 x octave + semitone (C-0 is 1, A-4 is 58).
std::optional<int> parseNoteName(std::string_view text) {
  if (text.size() != 3) return std::nullopt;
  static const int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  const char letter = text[0] >= 'a' && text[0] <= 'g' ? char(text[0] - 32) : text[0];
  if (letter < 'A' || letter > 'G' || text[2] < '0' || text[2] > '9') return std::nullopt;
  int semitone = kSemitones[letter - 'A'];
  if (text[1] == '#')
    semitone += 1;
  else if (text[1] == 'b')
    semitone -= 1;
  else if (text[1] != '-')
    return std::nullopt;
  const int n = 1 + 12 * (text[2] - '0') + semitone;
  if (n < 1 || n > 120) return std::nullopt;
  return n;
}

namespace {

int auditionUsage(const std::string& message) {
  printError("songtool: " + message);
  std::fprintf(stderr, "\n%s", kAuditionHelp);
  return kExitBadInput;
}

}  // namespace

int runAudition(const std::vector<std::string>& args) {
  std::string input, channelName, output;
  std::vector<int> notes;
  int64_t length = 2000000, release = 1000000;
  std::optional<SoundFormat> format;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takesValue = a == "--channel" || a == "--notes" || a == "--length" ||
                            a == "--release" || a == "-o" || a == "--format";
    if (takesValue && i + 1 >= args.size()) return auditionUsage(a + " needs a value");
    if (a == "--channel") {
      channelName = args[++i];
    } else if (a == "--notes") {
      notes.clear();
      const std::string& list = args[++i];
      size_t start = 0;
      while (true) {
        const size_t comma = list.find(',', start);
        const std::string name = list.substr(start, comma - start);
        const auto n = parseNoteName(name);
        if (!n) {
          printError("songtool: --notes: '" + name + "' is not a note (C-4, C#4, Db4; C-0..B-9)");
          return kExitBadInput;
        }
        notes.push_back(*n);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      if (notes.size() > 8) {
        printError("songtool: --notes: at most 8 notes, one a note column");
        return kExitBadInput;
      }
    } else if (a == "--length" || a == "--release") {
      std::string why;
      const auto d = parseDuration(args[++i], &why);
      if (!d || blocksOf(*d) > 30 * 60 * 294) {
        printError("songtool: " + a + " " + args[i] + ": " + (d ? "at most 30 minutes" : why));
        return kExitBadInput;
      }
      (a == "--length" ? length : release) = *d;
    } else if (a == "-o") {
      output = args[++i];
    } else if (a == "--format") {
      format = soundFormatNamed(args[++i]);
      if (!format) return auditionUsage("--format is s16, f32, flac or ogg");
    } else if (a.size() > 1 && a[0] == '-') {
      return auditionUsage("unknown option " + a);
    } else if (input.empty()) {
      input = a;
    } else {
      return auditionUsage("audition takes one FILE");
    }
  }
  if (input.empty()) return auditionUsage("audition needs a FILE");
  if (channelName.empty()) return auditionUsage("audition needs --channel CH");
  if (notes.empty()) return auditionUsage("audition needs --notes NOTE,...");
  if (!format && !output.empty()) format = soundFormatOfName(output);
  if (!format) format = SoundFormat::s16;
  if (!output.empty() && !outputsSpareInput(input, {output})) return kExitBadInput;

  const fg::SongFile song = fg::readSongFile(input);
  if (!song.ok()) {
    printErrorLines(song.error);
    return kExitBadInput;
  }
  fg::SongImage image;
  if (const fg::LoadResult parsed = fg::readSongImage(song.image, image); !parsed.ok()) {
    printError(input + ": " + parsed.message);
    return kExitBadInput;
  }
  const ChannelNames names{song.channelNames, int(image.channels.size()), image.masterChannel};
  const auto channel = findChannel(names, channelName);
  if (!channel || *channel == image.masterChannel) {
    printError("songtool: --channel: " +
               (channel ? "channel " + channelName + " is the MasterChannel"
                        : "the song has no channel '" + channelName + "'") +
               " (ordinary channels 0.." + std::to_string(names.channelCount - 1) +
               (names.names.empty() ? std::string(")") : std::string(", or their names)")));
    return kExitBadInput;
  }

  SoundFile file;
  std::string error;
  if (!output.empty() && !file.open(output, *format, error)) {
    printError("songtool: " + error);
    return kExitWriteFailed;
  }
  fg::prepareEngine();
  fg::Audition audition;
  const fg::AuditionSpec spec{*channel, notes, blocksOf(length), blocksOf(release)};
  if (const fg::LoadResult loaded = audition.load(image, spec); !loaded.ok()) {
    file.abandon();
    printError(input + ": " + loaded.message);
    return kExitBadInput;
  }
  if (output.empty()) return playAudition(audition);
  try {
    fg::startRenderThread([&] {
      while (!audition.finished() && !file.failed()) file.write(audition.renderBlock());
      audition.stop();
    }).join();
  } catch (const std::system_error& e) {
    file.abandon();
    printError(std::string("songtool: cannot start the render thread: ") + e.what());
    return kExitBadInput;
  }
  if (!file.commit(error)) {
    printError("songtool: " + error);
    return kExitWriteFailed;
  }
  reportClamps(output, file);
  std::fprintf(stderr, "wrote %s: %lld Blocks, %s\n", printable(output).c_str(),
               (long long)file.blocks(), soundFormatText(*format));
  return kExitOk;
}

}  // namespace songtool

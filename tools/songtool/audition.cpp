// songtool audition: one channel's Patch on its own, with notes struck together at the start and
// released after a while, so a patch can be heard without writing a pattern.

#include "engine/facade/audition.h"

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/facade/loader.h"
#include "songformat/song_file.h"
#include "tools/songtool/command_line.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/messages.h"
#include "tools/songtool/positions.h"
#include "tools/songtool/sound_file.h"

namespace songtool {

// "C-4", "C#4", "Db4": 1 + 12 x octave + semitone (C-0 is 1, A-4 is 58).
std::optional<int> parseNoteName(std::string_view text) {
  // Exactly three characters are needed, so the middle one is always written: "C-4" passes, while
  // "C4" and "C-10" are refused here.
  if (text.size() != 3) return std::nullopt;
  // Semitones above the C of the same octave, indexed from the letter A; that is why the 9 and 11
  // of A and B stand before the 0 of C.
  static const int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  // Only the first character is folded to upper case. A 'b' there is the note B, in the middle it
  // is a flat, so "bb4" is B flat: 1 + 48 + 11 - 1 = 59.
  const char letter = text[0] >= 'a' && text[0] <= 'g' ? char(text[0] - 32) : text[0];
  if (letter < 'A' || letter > 'G' || text[2] < '0' || text[2] > '9') return std::nullopt;
  int semitone = kSemitones[letter - 'A'];
  if (text[1] == '#')
    semitone += 1;
  else if (text[1] == 'b')
    semitone -= 1;
  else if (text[1] != '-')
    return std::nullopt;
  // An accidental may cross the octave: "Cb4" gives 1 + 48 - 1 = 48, the same as "B-3".
  const int n = 1 + 12 * (text[2] - '0') + semitone;
  // The spelling alone does not bound the result: "Cb0" comes to 0 and "B#9" to 121, and both are
  // refused.
  if (n < 1 || n > 120) return std::nullopt;
  return n;
}

namespace {

// Filled by the option callbacks of declareAudition while the line is parsed, then read by
// runAudition. An empty output means playing instead of writing.
struct AuditionOptions {
  std::string input;
  std::string channel;
  std::vector<int> notes;
  int64_t length = 2000000;  // microseconds
  int64_t release = 1000000;
  std::string output;
  // Empty as long as --format was not given; runAudition settles it before anything dereferences
  // it.
  std::optional<SoundFormat> format;
};

// The channel of --channel: an ordinary one, by name or number. False with the reason printed.
bool findAuditionChannel(const AuditionOptions& o, const fg::SongFile& song,
                         const fg::SongImage& image, int& channel) {
  const ChannelNames names{song.channelNames, int(image.channels.size()), image.masterChannel};
  const auto found = findChannel(names, o.channel);
  // The MasterChannel can be found by name or number like any other, so it is turned down here.
  // The message below uses `found` to tell that case from a channel that does not exist.
  if (found && *found != image.masterChannel) {
    channel = *found;
    return true;
  }
  printError("songtool: --channel: " +
             (found ? "channel " + o.channel + " is the MasterChannel"
                    : "the song has no channel '" + o.channel + "'") +
             " (ordinary channels 0.." + std::to_string(names.channelCount - 1) +
             (names.names.empty() ? std::string(")") : std::string(", or their names)")));
  return false;
}

// Renders the audition into the open file on a render thread and replaces the output with it.
int writeAudition(fg::Audition& audition, const AuditionOptions& o, SoundFile& file) {
  try {
    // The thread is joined at once, so the locals it captures by reference outlive it, and the
    // file is used by one thread at a time.
    fg::startRenderThread([&] {
      while (!audition.finished() && !file.failed()) file.write(audition.renderBlock());
      // Runs on the render thread after its last Block, also when a failed write ended the loop
      // early.
      audition.stop();
    }).join();
  } catch (const std::system_error& e) {
    // Reached when no thread could be started: nothing was rendered, so the output is given up
    // instead of committed.
    file.abandon();
    printError(std::string("songtool: cannot start the render thread: ") + e.what());
    return kExitBadInput;
  }
  std::string error;
  // A failed write only ends the loop above; the outcome reported to the caller is taken from
  // commit() alone.
  if (!file.commit(error)) {
    printError("songtool: " + error);
    return kExitWriteFailed;
  }
  reportClamps(o.output, file);
  std::fprintf(stderr, "wrote %s: %lld Blocks, %s\n", printable(o.output).c_str(),
               (long long)file.blocks(), soundFormatText(*o.format));
  return kExitOk;
}

// Does the work after parsing. Everything that can be refused from the input alone (unreadable
// song, bad image, wrong channel) comes before the output is opened, so such a mistake does not
// touch OUT.
int runAudition(AuditionOptions& o) {
  // A given --format wins, then the ending of OUT, then s16. For playing the value is set too, but
  // playAudition is not handed it.
  if (!o.format && !o.output.empty()) o.format = soundFormatOfName(o.output);
  if (!o.format) o.format = SoundFormat::s16;

  if (!o.output.empty() && !outputsSpareInput(o.input, {o.output})) return kExitBadInput;
  const fg::SongFile song = fg::readSongFile(o.input);
  if (!song.ok()) {
    printErrorLines(song.error);
    return kExitBadInput;
  }
  fg::SongImage image;
  if (const fg::LoadResult parsed = fg::readSongImage(song.image, image); !parsed.ok()) {
    printError(o.input + ": " + parsed.message);
    return kExitBadInput;
  }
  int channel = 0;
  if (!findAuditionChannel(o, song, image, channel)) return kExitBadInput;

  SoundFile file;
  std::string error;
  if (!o.output.empty() && !file.open(o.output, *o.format, error)) {
    printError("songtool: " + error);
    return kExitWriteFailed;
  }
  fg::prepareEngine();
  fg::Audition audition;
  // The options hold microseconds and the audition counts in Blocks, so both durations are
  // converted here.
  const fg::AuditionSpec spec{channel, o.notes, blocksOf(o.length), blocksOf(o.release)};
  if (const fg::LoadResult loaded = audition.load(image, spec); !loaded.ok()) {
    // From here on OUT may already be open, so this way out has to abandon it before returning.
    file.abandon();
    printError(o.input + ": " + loaded.message);
    return kExitBadInput;
  }
  if (o.output.empty()) return playAudition(audition);
  return writeAudition(audition, o, file);
}

}  // namespace

// Declares the options and returns the function that runs the command. The callbacks and that
// function share one AuditionOptions through the shared_ptr, since they are called after this
// function has returned.
CommandRun declareAudition(CLI::App& app) {
  app.description(
      "Plays, or with -o writes, one channel's Patch on its own: the notes struck together at "
      "the start, one note column each, released after --length and heard for --release more.");
  app.footer(
      "What is heard is the channel's own contribution to the mix (its voices times its "
      "volume), as songtool render --stems-pre-master writes it; the MasterChannel is left out, "
      "since what it does depends on the whole mix. The channel's lanes hold the values they "
      "have at the song's start; no pattern cell, command or Phrase of the song reaches it; its "
      "sends are dropped and every send bus it reads is silent.");
  auto o = std::make_shared<AuditionOptions>();
  app.add_option("FILE", o->input)->required();
  app.add_option("--channel", o->channel,
                 "the channel, by name (from a source) or number; not the MasterChannel")
      ->type_name("CH")
      ->required();
  app.add_option_function<std::string>(
         "--notes",
         [o](const std::string& list) {
           // Each call starts a fresh list, so a list replaces an earlier one instead of adding to
           // it.
           o->notes.clear();
           size_t start = 0;
           while (true) {
             // In "C-4,E-4" the first comma is at 3, giving "C-4", and the search goes on at 4. At
             // the last name `comma` is npos; the huge count this makes is cut by substr at the
             // end of the string. A trailing comma leaves an empty name, which parseNoteName
             // refuses.
             const size_t comma = list.find(',', start);
             const std::string name = list.substr(start, comma - start);
             const auto n = parseNoteName(name);
             if (!n) refuseValue("--notes: '" + name + "' is not a note (C-4, C#4, Db4; C-0..B-9)");
             o->notes.push_back(*n);
             if (comma == std::string::npos) break;
             start = comma + 1;
           }
           // Checked after the whole list is read, so a bad name is reported before too many notes
           // are. The list cannot be empty here: the loop has stored a note or thrown.
           if (o->notes.size() > 8) refuseValue("--notes: at most 8 notes, one a note column");
         },
         "1 to 8 notes: C-4, C#4, Db4, A-4 (440 Hz) ... C-0..B-9")
      ->type_name("NOTE,...")
      ->required();
  // Builds the callback for either duration option; the member pointer says which field it fills.
  // `option` is captured as a bare pointer, which holds because the callers pass string literals.
  const auto duration = [o](const char* option, int64_t AuditionOptions::*field) {
    return [o, option, field](const std::string& v) {
      std::string why;
      const auto d = parseDuration(v, &why);
      // The bound is 529200 Blocks, 294 for each second of 30 minutes. Each option is tested on
      // its own, so length and release together may reach an hour.
      if (!d || blocksOf(*d) > 30 * 60 * 294)
        refuseValue(std::string(option) + " " + v + ": " + (d ? "at most 30 minutes" : why));
      (*o).*field = *d;
    };
  };
  app.add_option_function<std::string>("--length", duration("--length", &AuditionOptions::length),
                                       "how long the notes are held (default 2s; 2, 1.5s, 0:02.5)")
      ->type_name("S");
  app.add_option_function<std::string>("--release",
                                       duration("--release", &AuditionOptions::release),
                                       "how long it goes on after the release (default 1s)")
      ->type_name("S");
  app.add_option("-o", o->output,
                 "write the sound to OUT (WAV; OUT.flac or OUT.ogg pick those formats)")
      ->type_name("OUT");
  app.add_option_function<std::string>(
         "--format",
         [o](const std::string& name) {
           o->format = soundFormatNamed(name);
           if (!o->format) refuseValue("--format is s16, f32, flac or ogg");
         },
         "as for songtool render (s16 by default; not another kind of file than OUT's "
         "name says)")
      ->type_name("F");
  // CLI11 calls this once the options are parsed, so -o and --format are compared whatever their
  // order. It still runs inside the parse, where the exception of refuseValue is caught and
  // worded.
  app.callback([o] {
    if (const std::string conflict = formatAgainstName(o->output, o->format); !conflict.empty())
      refuseValue(conflict);
  });
  // Only hands the work over; nothing is read or rendered until the caller invokes it.
  return [o] { return runAudition(*o); };
}

}  // namespace songtool

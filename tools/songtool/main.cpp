// songtool: shows, checks, dumps, compiles, renders and plays songs (SongImages and song sources).
//
//   songtool info FILE                  what the song holds
//   songtool dump FILE [-o OUT]         the song as song source text
//   songtool compile SOURCE -o OUT      song source text to a SongImage
//   songtool check FILE [...]           warnings about mistakes that change the sound
//   songtool render FILE [...]          the song rendered to a WAV, FLAC or Ogg file, or stems
//   songtool play FILE [...]            the song played in real time
//   songtool audition FILE --channel CH --notes ...   one channel's Patch on its own
//   songtool new FILE                   a starter song to begin from
//   songtool studio FILE [...]          a tracker in the browser for a song source
//   songtool devices [TYPE]             the device records
//   songtool help [COMMAND]             the commands, or one command's options
//   songtool embed FILE -o OUT          the song as a C array for a program to carry
//
// Every command's options are declared on CLI11 (command_line.h) where the command is.
// Exit codes: 0 ok, 2 bad input (unreadable or invalid file, bad arguments), 1 when the output
// cannot be written, 3 when check or compile --strict found warnings.

#include <signal.h>

#include <cerrno>
#include <cfenv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/facade/load_estimate.h"
#include "engine/facade/loader.h"
#include "io/atomic_file.h"
#include "songformat/song_file.h"
#include "songformat/song_image_writer.h"
#include "songformat/song_source.h"
#include "tools/songtool/command_line.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/messages.h"
#include "tools/songtool/positions.h"

#ifndef SONGTOOL_VERSION
// The fallback that --version prints when the build defines no version of its own.
#define SONGTOOL_VERSION "0"
#endif

namespace songtool {
namespace {

// Reads and checks an image, or compiles a source; prints the reason on failure.
bool loadImage(const std::string& path, std::vector<uint8_t>& bytes, fg::SongImage& image,
               std::vector<std::string>* names = nullptr) {
  // There are two points of failure: reading or compiling the file, and parsing the resulting
  // image bytes. Source text has become image bytes by the second, so both kinds of input share
  // the same parser. When that parser fails, bytes and names have already been overwritten, so
  // callers must not use them after false.
  fg::SongFile file = fg::readSongFile(path);
  if (!file.ok()) {
    printErrorLines(file.error);
    return false;
  }
  bytes = std::move(file.image);
  if (names) *names = std::move(file.channelNames);
  const fg::LoadResult parsed = fg::readSongImage(bytes, image);
  if (!parsed.ok()) {
    printError(path + ": " + parsed.message);
    return false;
  }
  return true;
}

// Standard output after a command has written to it: a failed write (a full disk, /dev/full,
// a closed pipe) is reported, since the text the user asked for is lost.
// A command that failed has said why already.
int finishStandardOutput(int code) {
  // The flush is tried only when the command succeeded, and a failure code passes through
  // unchanged. Because stdio buffers, a full disk may first show at this flush, which turns an
  // exit code of 0 into 1.
  if (code != kExitOk || (std::fflush(stdout) == 0 && !std::ferror(stdout))) return code;
  // Saved at once, since printing the message could change errno.
  const int error = errno;
  printError(std::string("songtool: standard output: cannot write") +
             (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
  return kExitWriteFailed;
}

int runInfo(const std::string& input) {
  std::vector<uint8_t> bytes;
  fg::SongImage image;
  std::vector<std::string> names;
  if (!loadImage(input, bytes, image, &names)) return kExitBadInput;
  const std::string text = describeImage(image, bytes.size(), names);
  std::fwrite(text.data(), 1, text.size(), stdout);
  for (const fg::StopSite& site : fg::findEngineStops(image)) {
    printError("songtool: warning: " + input + ": " + engineStopWarning(site));
  }
  return kExitOk;
}

CommandRun declareInfo(CLI::App& app) {
  app.description(
      "Checks the SongImage FILE (or compiles the song source FILE) and prints its header values "
      "(speed, rows per beat, channel count, order length, master channel), every channel's note "
      "columns (and its name, from a source), lanes with their ControllerIds and volume, every "
      "Patch's devices by DeviceType number and name, the pattern and Phrase counts, the byte "
      "length of the image, and the rows and Blocks of one pass through the OrderList, and what "
      "loading it takes (memory and time, estimated). An invalid image gives one line naming the "
      "byte offset, a source with errors its errors as songtool compile prints them, and exit "
      "code 2. A device that would stop the engine (an arithmetic device with an operation it "
      "does not have) gives a warning on standard error.");
  auto input = std::make_shared<std::string>();
  app.add_option("FILE", *input)->required();
  return [input] { return runInfo(*input); };
}

struct DumpOptions {
  std::string input;
  std::string output = "-";
  bool compact = false;
  bool levels = false;
};

int runDump(const DumpOptions& o) {
  if (!outputsSpareInput(o.input, {o.output})) return kExitBadInput;
  std::vector<uint8_t> bytes;
  fg::SongImage image;
  if (!loadImage(o.input, bytes, image)) return kExitBadInput;
  const std::string text =
      fg::printSongSource(image, o.compact ? fg::SourceStyle::compact : fg::SourceStyle::full,
                          o.levels ? fg::ValueForm::levels : fg::ValueForm::units);
  std::string error;
  if (!fg::writeFileAtomically(o.output, text, error)) {
    printError("songtool: " + error);
    return kExitWriteFailed;
  }
  return kExitOk;
}

CommandRun declareDump(CLI::App& app) {
  app.description(
      "Writes the SongImage FILE as song source text, to standard output or to OUT. Compiling "
      "the text gives back the identical bytes. Values are written in their units (1.2kHz, 10ms, "
      "-6dB) and modes by name (sawtooth), with the digits that compile back to the same level.");
  auto o = std::make_shared<DumpOptions>();
  app.add_option("FILE", o->input)->required();
  app.add_option("-o", o->output, "write the text to OUT (default: standard output, also '-')")
      ->type_name("OUT");
  app.add_flag("--compact", o->compact,
               "leave out what a hand-written source leaves out: parameters at the level a "
               "left-out parameter takes, rows and Phrase steps where nothing happens, and the "
               "default noteColumns and volume. It compiles to the identical bytes too");
  app.add_flag("--levels", o->levels, "write every value as its plain level instead");
  return [o] { return runDump(*o); };
}

struct CompileOptions {
  std::string input;
  std::string output;
  bool strict = false;
};

int runCompile(const CompileOptions& o) {
  if (!outputsSpareInput(o.input, {o.output})) return kExitBadInput;
  std::vector<uint8_t> text;
  std::string error;
  if (!fg::readWholeFile(o.input, text, error, fg::kMaxSourceBytes)) {
    printError("songtool: " + error);
    return kExitBadInput;
  }
  fg::SongImage image;
  fg::SourceMap map;
  const fg::SourceParseResult parsed = fg::parseSongSource(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), image, &map);
  if (!parsed.ok()) {
    printSourceErrors(o.input, parsed);
    return kExitBadInput;
  }
  printSourceWarnings(o.input, parsed);
  const std::vector<fg::SongWarning> warnings = fg::checkSong(image, &map);
  printWarnings(o.input, warnings, true);
  if (o.strict && (!warnings.empty() || !parsed.warnings.empty())) return kExitWarnings;
  const std::vector<uint8_t> bytes = fg::writeSongImage(image);
  if (!fg::writeFileAtomically(
          o.output, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
          error)) {
    printError("songtool: " + error);
    return kExitWriteFailed;
  }
  return kExitOk;
}

CommandRun declareCompile(CLI::App& app) {
  app.description(
      "Compiles the song source text SOURCE into the SongImage OUT. Every error found (up to 20) "
      "is reported as SOURCE:LINE:COLUMN: message, with exit code 2; OUT is then left as it was. "
      "A value in a unit that lies between two levels (beyond a small tolerance) or a bpm that "
      "no speed gives exactly is a warning, SOURCE:LINE:COLUMN: warning: ..., naming the nearest "
      "levels; the value compiles to the nearest. The warnings of songtool check (see songtool "
      "help check) follow as SOURCE:LINE: warning: ...; no warning stops the writing, except "
      "with --strict.");
  auto o = std::make_shared<CompileOptions>();
  app.add_option("SOURCE", o->input)->required();
  app.add_option("-o", o->output, "the SongImage to write")->type_name("OUT")->required();
  app.add_flag("--strict", o->strict, "write nothing when there is a warning, and exit with 3");
  return [o] { return runCompile(*o); };
}

CommandRun declareHelp(CLI::App& app);

struct Command {
  const char* name;
  const char* summary;  // for the list of commands
  CommandRun (*declare)(CLI::App& app);
  // Loading a song runs in round-toward-zero, as on the programs' main thread; the commands that
  // load an engine keep it, the others switch to the default before they parse anything.
  bool roundTowardZero;
};

const Command kCommands[] = {
    {"info", "show the header, channels, patches and length of a song", declareInfo, false},
    {"dump", "write a SongImage as song source text (standard output by default)", declareDump,
     false},
    {"compile", "compile song source text into a SongImage", declareCompile, false},
    {"check", "warn about mistakes in a song that change its sound", declareCheck, false},
    {"render", "render a song into a WAV, FLAC or Ogg file, or into stems", declareRender, true},
    {"play", "play a song in real time, with keys to jump, mute and solo", declarePlay, true},
    {"audition", "one channel's Patch on its own, with the notes struck", declareAudition, true},
    {"new", "write a starter song: a channel for each sound of the cookbook", declareNew, false},
    {"studio", "edit a song source in the browser: a tracker on this machine", declareStudio,
     false},
    {"devices", "list the device types, or show one type's parameters and inputs", declareDevices,
     false},
    {"help", "show this text, or the help of one command", declareHelp, false},
    {"embed", "write a song as a C array for a program to carry", declareEmbed, false},
};

// Only the exact name matches; there are no abbreviations. The pointer leads into the static
// table, so it stays valid for the whole run, and nullptr means there is no such command.
const Command* findCommand(std::string_view name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// A command's App with its options declared, and what runs once they are parsed. The options
// are bound to storage that `run` holds, so it goes after the App.
struct DeclaredCommand {
  CommandRun run;
  std::unique_ptr<CLI::App> app;
};

DeclaredCommand declared(const Command& command) {
  DeclaredCommand d;
  d.app = makeCommandApp(command.name);
  d.run = command.declare(*d.app);
  return d;
}

// The top-level help, made from the commands' declarations.
std::string usageText() {
  constexpr size_t kColumn = 29;
  std::string text = "usage: songtool COMMAND [ARGS]\n\nCommands:\n";
  for (const Command& c : kCommands) {
    std::string entry = "  " + commandSynopsis(*declared(c).app);
    if (entry.size() + 1 > kColumn)
      entry += "\n" + std::string(kColumn, ' ');
    else
      entry.append(kColumn - entry.size(), ' ');
    text += entry + wrapText(c.summary, kColumn);
  }
  text += "\n" + wrapText(
                     "FILE may be a SongImage or song source text (compiled in memory; where both "
                     "could be, a .fgsong name makes it source). FILE and SOURCE may be '-' for "
                     "standard input. Output files are written completely or not at all. The "
                     "source format is described in docs/song-source-format.md. songtool help "
                     "COMMAND (or songtool COMMAND --help) shows a command's options; an option's "
                     "value may follow it or be joined to it with '=' (--threads=3), and every "
                     "argument after -- is a FILE.\n"
                     "\n"
                     "Exit codes: 0 ok, 2 bad input or arguments, 1 the output could not be "
                     "written, 3 warnings with --strict (check, compile).",
                     0);
  return text;
}

CommandRun declareHelp(CLI::App& app) {
  app.description("Shows the commands, or the options of one COMMAND.");
  auto name = std::make_shared<std::string>();
  app.add_option("COMMAND", *name);
  return [name] {
    if (name->empty()) {
      std::fputs(usageText().c_str(), stdout);
      return kExitOk;
    }
    const Command* c = findCommand(*name);
    if (!c) {
      printError("songtool: no command " + *name + " (songtool help lists them)");
      return kExitBadInput;
    }
    std::fputs(commandHelp(*declared(*c).app).c_str(), stdout);
    return kExitOk;
  };
}

}  // namespace
}  // namespace songtool

namespace {

int runSongtool(int argc, char** argv) {
  using namespace songtool;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fesetround(FE_TONEAREST);
    std::fputs(usageText().c_str(), stderr);
    return kExitBadInput;
  }
  if (args[0] == "--help" || args[0] == "-h") args[0] = "help";
  if (args[0] == "--version") {
    std::printf("songtool %s\n", SONGTOOL_VERSION);
    return finishStandardOutput(kExitOk);
  }
  const Command* command = findCommand(args[0]);
  if (!command) {
    std::fesetround(FE_TONEAREST);
    printError("songtool: unknown command " + args[0] + " (songtool help lists the commands)");
    return kExitBadInput;
  }
  args.erase(args.begin());
  if (!command->roundTowardZero) std::fesetround(FE_TONEAREST);
  const DeclaredCommand d = declared(*command);
  std::string error;
  switch (parseCommandLine(*d.app, args, error)) {
    case Parsed::help:
      std::fputs(commandHelp(*d.app).c_str(), stdout);
      return finishStandardOutput(kExitOk);
    case Parsed::error:
      printError("songtool: " + error);
      return kExitBadInput;
    case Parsed::run:
      break;
  }
  return finishStandardOutput(d.run());
}

}  // namespace

int main(int argc, char** argv) {
  // The engine loads songs in round-toward-zero, as the programs' main thread does; render, play
  // and audition keep it. The other commands switch back to the default before they parse.
  std::fesetround(FE_TOWARDZERO);
  // A reader that goes away (songtool info | head -1) makes the write fail with EPIPE, which
  // is reported and cleaned up after like any failed write, instead of killing the process.
  ::signal(SIGPIPE, SIG_IGN);
  fg::setOutputNotice([](const std::string& line) { songtool::printError("songtool: " + line); });
  try {
    return runSongtool(argc, argv);
  } catch (const std::bad_alloc&) {
    // Reading or compiling a huge input; loading and rendering report their own.
    songtool::printError("songtool: not enough memory");
    return songtool::kExitBadInput;
  }
}

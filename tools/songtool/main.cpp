// songtool: shows, dumps, compiles and renders SongImages.
//
//   songtool info FILE              what the image holds
//   songtool dump FILE [-o OUT]     the image as song source text
//   songtool compile SRC -o OUT     song source text to an image
//   songtool render FILE [...]      the image rendered to a WAV file
//   songtool play FILE [...]        the song played in real time
//   songtool devices [TYPE]         the device records
//   songtool check FILE [...]       warnings about mistakes that change the sound
//
// Exit codes: 0 ok, 2 bad input (unreadable or invalid file, bad arguments), 1 when the output
// cannot be written, 3 when check or compile --strict found warnings.

#include <signal.h>

#include <cerrno>
#include <cfenv>
#include <cstdio>
#include <cstring>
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
#include "tools/songtool/commands.h"
#include "tools/songtool/messages.h"
#include "tools/songtool/positions.h"

#ifndef SONGTOOL_VERSION
#define SONGTOOL_VERSION "0"
#endif

namespace songtool {
namespace {

constexpr const char* kUsage =
    "usage: songtool COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  info FILE                  show the header, channels, patches and length of a SongImage\n"
    "  dump FILE [-o OUT] [--compact]\n"
    "                             write a SongImage as song source text (standard output by "
    "default)\n"
    "  compile SOURCE -o OUT [--strict]\n"
    "                             compile song source text into a SongImage\n"
    "  render FILE [-o OUT] [--from POS] [--to POS] [--solo CH,...] [--stems DIR] [...]\n"
    "                             render a song into a WAV, FLAC or Ogg file, or into stems\n"
    "  play FILE [--from POS] [--to POS] [--loop] [--solo CH,...] [--mute CH,...] [--watch]\n"
    "                             play a song in real time, with keys to jump, mute and solo\n"
    "  audition FILE --channel CH --notes C-4,E-4,G-4 [--length S] [--release S] [-o OUT]\n"
    "                             one channel's Patch on its own, with the notes struck\n"
    "  devices [TYPE]             list the device types, or show one type's parameters and "
    "inputs\n"
    "  check FILE [--render] [--blocks N] [--strict]\n"
    "                             warn about mistakes in a song that change its sound\n"
    "  help [COMMAND]             show this text, or the help of one command\n"
    "\n"
    "FILE may be a SongImage or song source text (compiled in memory; where both could be,\n"
    "a .fgsong name makes it source). FILE and SOURCE may be '-' for standard input. Output files "
    "are written completely or not\n"
    "at all. The source format is described in docs/song-source-format.md.\n"
    "\n"
    "Exit codes: 0 ok, 2 bad input or arguments, 1 the output could not be written, 3 warnings\n"
    "with --strict (check, compile).\n";

constexpr const char* kInfoHelp =
    "usage: songtool info FILE\n"
    "\n"
    "Checks the SongImage FILE (or compiles the song source FILE) and prints its header\n"
    "values (speed, rows per beat, channel count, order length, master channel), every\n"
    "channel's note columns (and its name, from a source), lanes with their ControllerIds and\n"
    "volume, every Patch's devices by DeviceType number and name, the pattern and Phrase\n"
    "counts, the byte length of the image, and the rows and Blocks of one pass through the\n"
    "OrderList, and what loading it takes (memory and time, estimated). An invalid image gives\n"
    "one line naming the byte offset, a source with errors its errors as songtool compile\n"
    "prints them, and exit code 2. A device that would stop the engine (an arithmetic device\n"
    "with an operation it does not have) gives a warning on standard error.\n";

constexpr const char* kDumpHelp =
    "usage: songtool dump FILE [-o OUT] [--compact]\n"
    "\n"
    "Writes the SongImage FILE as song source text, to standard output or to OUT. Compiling\n"
    "the text gives back the identical bytes.\n"
    "  --compact   leave out what a hand-written source leaves out: parameters at the level a\n"
    "              left-out parameter takes, rows and Phrase steps where nothing happens, and\n"
    "              the default noteColumns and volume. It compiles to the identical bytes too.\n";

constexpr const char* kCompileHelp =
    "usage: songtool compile SOURCE -o OUT [--strict]\n"
    "\n"
    "Compiles the song source text SOURCE into the SongImage OUT. Every error found (up to 20)\n"
    "is reported as SOURCE:LINE:COLUMN: message, with exit code 2; OUT is then left as it was.\n"
    "The warnings of songtool check (see songtool help check) follow as\n"
    "SOURCE:LINE: warning: ...; they do not stop the writing, except with --strict, which\n"
    "writes nothing when there is a warning and exits with 3.\n";

constexpr const char* kRenderHelp =
    "usage: songtool render FILE [-o OUT] [--format s16|f32|flac|ogg] [--from POS] [--to POS]\n"
    "                           [--blocks N] [--seconds S] [--passes N] [--solo CH,...]\n"
    "                           [--mute CH,...] [--stems DIR] [--stems-pre-master DIR]\n"
    "                           [--threads N] [--max-memory SIZE] [--max-load-time SECONDS]\n"
    "\n"
    "Renders the song FILE (a SongImage, or song source text, which is compiled in memory) as\n"
    "the programs do and writes a stereo 44100 Hz file.\n"
    "  -o OUT           output file (default: FILE with its extension replaced by .wav, or\n"
    "                   .flac / .ogg for those formats); OUT.flac or OUT.ogg picks the format\n"
    "  --format s16     16-bit PCM WAV, each sample scaled by 32767, rounded and clamped\n"
    "                   (default). A render that clamps says on standard error how many\n"
    "                   samples were clamped and the float peak in dBFS\n"
    "  --format f32     32-bit float WAV, the rendered samples as they are, unscaled and\n"
    "                   unclamped\n"
    "  --format flac    16-bit FLAC, the samples of s16, losslessly packed\n"
    "  --format ogg     Ogg Vorbis (lossy), from the float samples\n"
    "%s"
    "  --stems DIR      write into DIR (made if missing) one file per ordinary channel, named\n"
    "                   after the channel (its number when it has no name), each the song with\n"
    "                   every other ordinary channel muted, through the MasterChannel, and\n"
    "                   mix.wav, the whole song. The stems do not add up to the mix when the\n"
    "                   MasterChannel is not linear (a compressor, a waveshaper, a reverb\n"
    "                   fed by the mix): each stem goes through it alone. A channel that\n"
    "                   --mute or --solo leaves out gets no stem. Each stem is a render of its\n"
    "                   own; they run side by side, as many at once as half the processors\n"
    "                   and --max-memory allow\n"
    "  --stems-pre-master DIR\n"
    "                   the same files, but each stem is the channel's own contribution to the\n"
    "                   channel sum, before the MasterChannel: as 32-bit float (the default\n"
    "                   here) they add up exactly, in channel order, to the channel sum that\n"
    "                   the MasterChannel receives (times its volume). mix.wav is the song as\n"
    "                   above. One render makes them all\n"
    "  --threads N      worker threads (default 9; 0 renders on the render thread alone; the\n"
    "                   output is the same)\n"
    "  --max-memory SIZE\n"
    "                   refuse an image whose load is estimated to need more memory (default\n"
    "                   4G; a number of bytes with K, M or G for KiB, MiB, GiB)\n"
    "  --max-load-time SECONDS\n"
    "                   refuse an image whose load is estimated to take longer (default 1; the\n"
    "                   estimate is for a 2020s x86-64 core; pads and samplers cost the most)\n"
    "Channels are named as the source names them, or by number (0 is the first; songtool info\n"
    "lists them). An unknown channel or position is one line on standard error, exit code 2.\n"
    "The output is written as the Blocks are rendered, to a temporary file beside it that\n"
    "replaces it when complete; -o - writes standard output (into a pipe, a WAV file is a\n"
    "stream whose sizes say 0xFFFFFFFF). An output that is the input FILE, and a symbolic\n"
    "link where a stem goes, are refused in one line. Progress (song time and order\n"
    "position) goes to standard error: a bar on a terminal, a line per tenth otherwise. A\n"
    "source with errors gives them as songtool compile does. A device that stops the engine\n"
    "(songwav and songplay exit with -20 there) is reported with its channel, exit code 2.\n";

struct Command {
  const char* name;
  const char* help;
  int (*run)(const std::vector<std::string>& args);
};

// A command's help; "%s" in it stands for the help of the range and channel options that
// several commands share.
std::string helpText(const char* help) {
  std::string text(help);
  if (const size_t at = text.find("%s"); at != std::string::npos)
    text.replace(at, 2, kRangeOptionsHelp);
  return text;
}

int usageError(const std::string& message, const char* help) {
  printError("songtool: " + message);
  std::fprintf(stderr, "\n%s", helpText(help).c_str());
  return kExitBadInput;
}

bool wantsHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "-h" || a == "--help") return true;
  return false;
}

// Reads and checks an image, or compiles a source; prints the reason on failure.
bool loadImage(const std::string& path, std::vector<uint8_t>& bytes, fg::SongImage& image,
               std::vector<std::string>* names = nullptr) {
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
  if (code != kExitOk || (std::fflush(stdout) == 0 && !std::ferror(stdout))) return code;
  const int error = errno;
  printError(std::string("songtool: standard output: cannot write") +
             (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
  return kExitWriteFailed;
}

// Splits the arguments into positional ones and "-o OUT".
bool splitArgs(const std::vector<std::string>& args, std::vector<std::string>& positional,
               std::string& output, const char* help, int& exitCode) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o") {
      if (i + 1 >= args.size()) {
        exitCode = usageError("-o needs a file name", help);
        return false;
      }
      output = args[++i];
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      exitCode = usageError("unknown option " + args[i], help);
      return false;
    } else {
      positional.push_back(args[i]);
    }
  }
  return true;
}

int runInfo(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::string output;
  int code = 0;
  if (!splitArgs(args, positional, output, kInfoHelp, code)) return code;
  if (!output.empty()) return usageError("info takes no -o", kInfoHelp);
  if (positional.size() != 1) return usageError("info takes one FILE", kInfoHelp);
  std::vector<uint8_t> bytes;
  fg::SongImage image;
  std::vector<std::string> names;
  if (!loadImage(positional[0], bytes, image, &names)) return kExitBadInput;
  const std::string text = describeImage(image, bytes.size(), names);
  std::fwrite(text.data(), 1, text.size(), stdout);
  for (const fg::StopSite& site : fg::findEngineStops(image)) {
    printError("songtool: warning: " + positional[0] + ": " + engineStopWarning(site));
  }
  return kExitOk;
}

int runDump(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  fg::SourceStyle style = fg::SourceStyle::full;
  for (const std::string& a : args) {
    if (a == "--compact")
      style = fg::SourceStyle::compact;
    else
      rest.push_back(a);
  }
  std::vector<std::string> positional;
  std::string output = "-";
  int code = 0;
  if (!splitArgs(rest, positional, output, kDumpHelp, code)) return code;
  if (positional.size() != 1) return usageError("dump takes one FILE", kDumpHelp);
  if (!outputsSpareInput(positional[0], {output})) return kExitBadInput;
  std::vector<uint8_t> bytes;
  fg::SongImage image;
  if (!loadImage(positional[0], bytes, image)) return kExitBadInput;
  const std::string text = fg::printSongSource(image, style);
  std::string error;
  if (!fg::writeFileAtomically(output, text, error)) {
    printError("songtool: " + error);
    return kExitWriteFailed;
  }
  return kExitOk;
}

int runCompile(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  bool strict = false;
  for (const std::string& a : args) {
    if (a == "--strict")
      strict = true;
    else
      rest.push_back(a);
  }
  std::vector<std::string> positional;
  std::string output;
  int code = 0;
  if (!splitArgs(rest, positional, output, kCompileHelp, code)) return code;
  if (positional.size() != 1) return usageError("compile takes one SOURCE", kCompileHelp);
  if (output.empty()) return usageError("compile needs -o OUT", kCompileHelp);
  if (!outputsSpareInput(positional[0], {output})) return kExitBadInput;
  std::vector<uint8_t> text;
  std::string error;
  if (!fg::readWholeFile(positional[0], text, error, fg::kMaxSourceBytes)) {
    printError("songtool: " + error);
    return kExitBadInput;
  }
  fg::SongImage image;
  fg::SourceMap map;
  const fg::SourceParseResult parsed = fg::parseSongSource(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), image, &map);
  if (!parsed.ok()) {
    printSourceErrors(positional[0], parsed);
    return kExitBadInput;
  }
  const std::vector<fg::SongWarning> warnings = fg::checkSong(image, &map);
  printWarnings(positional[0], warnings, true);
  if (strict && !warnings.empty()) return kExitWarnings;
  const std::vector<uint8_t> bytes = fg::writeSongImage(image);
  if (!fg::writeFileAtomically(
          output, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
          error)) {
    printError("songtool: " + error);
    return kExitWriteFailed;
  }
  return kExitOk;
}

int runHelp(const std::vector<std::string>& args);

const Command kCommands[] = {
    {"info", kInfoHelp, runInfo},
    {"dump", kDumpHelp, runDump},
    {"compile", kCompileHelp, runCompile},
    {"render", kRenderHelp, runRender},
    {"play", kPlayHelp, runPlay},
    {"audition", kAuditionHelp, runAudition},
    {"devices", kDevicesHelp, runDevices},
    {"check", kCheckHelp, runCheck},
    {"help", kUsage, runHelp},
};

const Command* findCommand(std::string_view name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

int runHelp(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  const Command* c = findCommand(args[0]);
  if (!c) return usageError("no command " + args[0], kUsage);
  std::fputs(helpText(c->help).c_str(), stdout);
  return kExitOk;
}

}  // namespace
}  // namespace songtool

namespace {

int runSongtool(int argc, char** argv) {
  using namespace songtool;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fesetround(FE_TONEAREST);
    std::fputs(kUsage, stderr);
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
    return usageError("unknown command " + args[0], kUsage);
  }
  args.erase(args.begin());
  if (command->run != runRender && command->run != runAudition && command->run != runPlay)
    std::fesetround(FE_TONEAREST);
  if (command->run != runHelp && wantsHelp(args)) {
    std::fputs(helpText(command->help).c_str(), stdout);
    return finishStandardOutput(kExitOk);
  }
  return finishStandardOutput(command->run(args));
}

}  // namespace

int main(int argc, char** argv) {
  // The engine loads songs in round-toward-zero, as the programs' main thread does; render
  // keeps it. The text commands switch back to the default before doing anything.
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

// songtool check: the song check of songformat, for a source or an image, and a short render
// that looks for clamped and invalid samples.

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/devices/device_list.h"
#include "engine/facade/engine.h"
#include "engine/facade/load_estimate.h"
#include "engine/facade/loader.h"
#include "engine/facade/output.h"
#include "engine/model/block.h"
#include "io/atomic_file.h"
#include "songformat/song_check.h"
#include "songformat/song_file.h"
#include "songformat/song_shape.h"
#include "songformat/song_source.h"
#include "tools/songtool/command_line.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/loudness.h"
#include "tools/songtool/messages.h"
#include "tools/songtool/positions.h"
#include "tools/songtool/sound_file.h"

namespace songtool {

namespace {

// What the command line asked for. A value in `blocks` asks for a render by itself, even when
// `render` is false.
struct CheckOptions {
  std::string input;
  bool render = false;
  bool strict = false;
  std::optional<long long> blocks;
};

// Minutes and seconds with one decimal. The seconds are padded to four characters, so 65 seconds
// read "1:05.0" and not "1:5.0".
std::string timeText(long long frame) {
  const double seconds = double(frame) / fg::kFramesPerSecond;
  char s[32];
  std::snprintf(s, sizeof s, "%d:%04.1f", int(seconds / 60), std::fmod(seconds, 60.0));
  return s;
}

// A render of the first Blocks, and what its samples hold.
SampleCount renderAndLook(const fg::SongImage& image, long long blocks, LoudnessMeter& meter) {
  fg::prepareEngine();
  fg::Engine engine;
  engine.load(image);
  SampleCount f;
  // The counts and the meter are filled on the render thread without a lock; that works because
  // join() comes before anyone reads them.
  fg::startRenderThread([&] {
    for (long long b = 0; b < blocks; ++b) {
      const float* block = engine.renderBlock();
      // Both readers take the same Block before the next renderBlock() call.
      f.add(block);
      meter.add(block);
    }
    engine.stop();
  }).join();
  return f;
}

// `at` counts single samples with left and right alternating, so half of it is the frame and an
// odd number is the right side. With 150 frames to a Block, as runCheck reckons, sample 901 is
// frame 450, in Block 3, right.
std::string sampleText(long long at) {
  const long long frame = at / 2;
  return "the first at " + timeText(frame) + " (Block " + std::to_string(frame / fg::kBlockFrames) +
         ", " + (at % 2 == 0 ? "left" : "right") + ")";
}

}  // namespace

// The messages quote the source, so they go out through printError, which escapes control
// bytes.
void printSourceErrors(const std::string& file, const fg::SourceParseResult& parsed) {
  for (const fg::SourceProblem& e : parsed.errors)
    printError(file + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) + ": " +
               e.message);
  // Tells the reader that the list above is cut off and further errors may follow once these are
  // mended.
  if (parsed.stoppedEarly)
    printError(file + ": stopped after " + std::to_string(fg::kMaxSourceErrors) + " errors");
}

namespace {

// The line number chooses the form: above 0 gives "FILE:12: warning: PLACE: message", 0 gives
// "FILE: PLACE: warning: message". Callers without a source pass 0.
void printWarning(const std::string& file, int line, const std::string& where,
                  const std::string& message) {
  if (line > 0)
    printError(file + ":" + std::to_string(line) + ": warning: " + where + ": " + message);
  else
    printError(file + ": " + where + ": warning: " + message);
}

// A device that stops the engine, in the form of the other warnings: named and placed by the
// source when there is one, by number and type otherwise.
void printStopWarning(const std::string& file, const fg::StopSite& site, const fg::SourceMap* map) {
  // The casts turn a negative index into a huge one, which fails the bounds tests of `mapped` and
  // so never reaches the map.
  const auto ch = size_t(site.channel);
  const auto d = size_t(site.device);
  // The order of the tests matters: the map may be null, and its channel is looked into only once
  // `ch` is known to be in range.
  const bool mapped = map && ch < map->channels.size() && d < map->channels[ch].devices.size();
  const std::string where =
      mapped ? "channel " + map->channels[ch].name + ", device " + map->channels[ch].devices[d].name
             : "channel " + std::to_string(ch) + ", device " + fg::deviceTypeName(site.type) +
                   std::to_string(d);
  // engineStopWarning starts with the place, which `where` gives here.
  std::string message = engineStopWarning(site);
  // Only the text up to the first ": " goes; later colons stay, and a message without one is kept
  // whole.
  if (const size_t at = message.find(": "); at != std::string::npos) message.erase(0, at + 2);
  printWarning(file, mapped ? map->channels[ch].devices[d].line : 0, where, message);
}

}  // namespace

// These come from parsing the source and carry a column; the findings of the song check go through
// printWarnings, which has only a line.
void printSourceWarnings(const std::string& file, const fg::SourceParseResult& parsed) {
  for (const fg::SourceProblem& w : parsed.warnings)
    printError(file + ":" + std::to_string(w.line) + ":" + std::to_string(w.column) +
               ": warning: " + w.message);
}

// Without a source the stored line is replaced by 0, so printWarning takes the form for images.
void printWarnings(const std::string& file, const std::vector<fg::SongWarning>& warnings,
                   bool source) {
  for (const fg::SongWarning& w : warnings)
    printWarning(file, source ? w.line : 0, w.where, w.message);
}

namespace {

// Reads the file, unpacks the image, prints the findings and, if asked, renders. Input that cannot
// be read returns at once with the bad input status; findings are only counted, so that one run
// shows them all and the status is decided at the end.
int runCheck(const CheckOptions& o) {
  const std::string& input = o.input;
  const bool render = o.render || o.blocks.has_value();
  const bool strict = o.strict;
  const std::optional<long long>& blocks = o.blocks;
  // Handed to the reader in either case, but used below only when the file turns out to be a
  // source; for an image the checks get a null pointer.
  fg::SourceMap map;
  const fg::SongFile file = fg::readSongFile(input, &map);
  if (!file.ok()) {
    printErrorLines(file.error);
    return kExitBadInput;
  }
  const bool source = file.fromSource;
  fg::SongImage image;
  if (const fg::LoadResult parsed = fg::readSongImage(file.image, image); !parsed.ok()) {
    printError(input + ": " + parsed.message);
    return kExitBadInput;
  }

  // These lines are printed as they are, without a file name or "warning:" added here, but they
  // count like the others.
  for (const std::string& line : file.warnings) printError(line);
  const std::vector<fg::SongWarning> warnings = fg::checkSong(image, source ? &map : nullptr);
  printWarnings(input, warnings, source);
  size_t count = warnings.size() + file.warnings.size();
  // A device that stops the engine is valid in the image but ends songwav and songplay.
  for (const fg::StopSite& site : fg::findEngineStops(image)) {
    printStopWarning(input, site, source ? &map : nullptr);
    ++count;
  }

  if (render) {
    // Without --blocks one pass of the order list is rendered, kept between 1 Block and
    // kSongBlockCountDefault: a pass of 0 still renders one Block, and a very long song is looked
    // at only up to the limit. A count from --blocks was checked against the same limits when it
    // was parsed.
    const long long passBlocks = fg::measureSong(image).passBlocks;
    const long long n = blocks ? *blocks
                               : std::min<long long>(std::max<long long>(passBlocks, 1),
                                                     fg::kSongBlockCountDefault);
    LoudnessMeter meter;
    const SampleCount f = renderAndLook(image, n, meter);
    // 150 is the number of frames in a Block here, so the time shown is the length of the rendered
    // stretch.
    const std::string span = "in " + std::to_string(n) + " Blocks (" + timeText(n * 150) + ")";
    // One warning however many samples clamp. firstClamped is used only when there is such a
    // sample. The peak is relative to full scale at 1.0, so a peak of 2.0 is shown as +6.0 dBFS.
    if (f.clamped > 0) {
      std::fprintf(stderr,
                   "%s: render: warning: the output clamps: %lld samples beyond full scale %s, "
                   "%s; the peak is %+.1f dBFS\n",
                   printable(input).c_str(), f.clamped, span.c_str(),
                   sampleText(f.firstClamped).c_str(), 20.0 * std::log10(f.peak));
      ++count;
    }
    // Tested apart from the clamping, so one render can give both warnings and add 2 to the count.
    if (f.invalid > 0) {
      std::fprintf(stderr,
                   "%s: render: warning: %lld samples are NaN or infinite %s, %s; the 16-bit "
                   "output holds 0 or full scale there\n",
                   printable(input).c_str(), f.invalid, span.c_str(),
                   sampleText(f.firstInvalid).c_str());
      ++count;
    }
    // The figures are no warning: they go to standard output.
    std::printf("%s: render: %s\n", printable(input).c_str(),
                loudnessText(meter.figures()).c_str());
  }
  // Warnings change the exit status only under --strict; otherwise they are printed and the
  // command succeeds.
  if (count > 0 && strict) return kExitWarnings;
  return kExitOk;
}

}  // namespace

// Declares the options of the check and returns its run function. The options live in a shared_ptr
// because the --blocks callback and the run function use them after this function has ended.
CommandRun declareCheck(CLI::App& app) {
  app.description(
      "Checks a song source or a SongImage for mistakes that change the sound without being "
      "errors, and prints one line for each: SOURCE:LINE: warning: ... for a source, and IMAGE: "
      "channel C, device D: warning: ... for an image. It warns about\n"
      "  - a parameter bound (mod) to a ControllerId that no lane of its channel drives,\n"
      "  - a device that nothing reads, and a link into an input its type does not have,\n"
      "  - a send into a bus that no busInput reads, a busInput of a bus nothing is sent to,\n"
      "  - a Phrase select of a missing or empty Phrase, a Phrase with more columns than the "
      "channel has note columns, a Phrase step that plays a held note beyond them,\n"
      "  - an order list entry naming a pattern that holds nothing, a pattern never played,\n"
      "  - a note column without notes, a lane that never moves or whose points move nothing,\n"
      "  - a channel volume of 0, speed 0 (also as command 07 00), rowsPerBeat 0, a tempo below "
      "20 BPM, a played pattern not a whole number of beats when the others are,\n"
      "  - a Phrase never selected or one that never steps (stepsPerBeat 0), a Phrase narrower "
      "than its channel whose missing columns "
      "strike held note 0 on the other voices (heard once it is deselected),\n"
      "  - a note above 12 kHz or below 20 Hz on an oscillator, an envelope with times but "
      "timeScale 0, a delay longer than its 32768-sample line (it wraps), a loop of links "
      "without a delay (it feeds back the previous voice),\n"
      "  - a device that stops the engine (songwav and songplay end there with their own exit "
      "status), such as an arithmetic operation beyond 0..2 stored with '!'.");
  app.footer(
      "A source with errors gives its errors (SOURCE:LINE:COLUMN: message) and exit code 2. "
      "songtool compile prints the same warnings for its source and still writes the image.\n"
      "\n"
      "Exit codes: 0 no warning, or warnings without --strict; 3 warnings with --strict; 2 bad "
      "input or arguments.");
  auto o = std::make_shared<CheckOptions>();
  app.add_option("FILE", o->input)->required();
  app.add_flag("--render", o->render,
               "also render the song (one pass of the order list) and warn when the output "
               "clamps (samples beyond full scale) or holds NaN or infinite samples; end with "
               "its peaks and loudness on standard output");
  app.add_option_function<std::string>(
         "--blocks",
         [o](const std::string& v) {
           o->blocks = parseCount(v);
           // An unreadable number leaves `blocks` empty, so that test has to come before the
           // dereferences. The help text below spells the upper limit out as 59976 and must be
           // changed together with the constant.
           if (!o->blocks || *o->blocks < 1 || *o->blocks > fg::kSongBlockCountDefault)
             refuseValue("--blocks must be a whole number 1.." +
                         std::to_string(fg::kSongBlockCountDefault));
         },
         "render N Blocks instead (1..59976; implies --render)")
      ->type_name("N");
  app.add_flag("--strict", o->strict, "exit with 3 when there is a warning");
  return [o] { return runCheck(*o); };
}

}  // namespace songtool

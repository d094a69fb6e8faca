// songtool render: the offline render of songwav for any SongImage, with a choice of length,
// sample format and worker count, and limits on what loading the image may take.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/facade/engine.h"
#include "engine/facade/loader.h"
#include "engine/facade/output.h"
#include "engine/graph/engine_stop.h"
#include "io/temporary_files.h"
#include "io/wav_file.h"
#include "songformat/song_file.h"
#include "tools/songtool/command_line.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/messages.h"
#include "tools/songtool/positions.h"
#include "tools/songtool/sound_file.h"

namespace songtool {
namespace {

constexpr int kMaxWorkerThreads = 9;  // the engine's pool; more are not used
constexpr uint64_t kDefaultMaxMemory = uint64_t(4) << 30;
constexpr double kDefaultMaxLoadSeconds = 1.0;

struct RenderOptions {
  std::string input;
  std::string output;
  std::optional<SoundFormat> format;
  int threads = kMaxWorkerThreads;
  fg::LoadLimits limits{kDefaultMaxMemory, kDefaultMaxLoadSeconds};
  RangeOptions range;
  std::string stems;  // the directory, or empty
  bool preMaster = false;
};

// A byte count with an optional K, M or G (binary multiples), at most 2^50.
std::optional<uint64_t> parseSize(std::string s) {
  uint64_t unit = 1;
  if (!s.empty()) {
    switch (s.back()) {
      case 'K':
      case 'k':
        unit = uint64_t(1) << 10;
        break;
      case 'M':
      case 'm':
        unit = uint64_t(1) << 20;
        break;
      case 'G':
      case 'g':
        unit = uint64_t(1) << 30;
        break;
      default:
        break;
    }
    if (unit != 1) s.pop_back();
  }
  const auto n = parseCount(s);
  if (!n || uint64_t(*n) > (uint64_t(1) << 50) / unit) return std::nullopt;
  return uint64_t(*n) * unit;
}

// Seconds as a plain decimal number ("0.5", "30"), read to the nearest double (the render's
// main thread otherwise truncates).
std::optional<double> parseSeconds(const std::string& s) {
  if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789.") != std::string::npos ||
      s.find('.') != s.rfind('.') || s == ".")
    return std::nullopt;
  const int rounding = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double seconds = std::strtod(s.c_str(), nullptr);
  std::fesetround(rounding);
  return seconds;
}

std::string defaultOutput(const std::string& input, SoundFormat format) {
  const char* extension = soundFormatExtension(format);
  if (input == "-") return std::string("song") + extension;
  const size_t slash = input.rfind('/');
  const size_t dot = input.rfind('.');
  const std::string stem =
      dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)
          ? input.substr(0, dot)
          : input;
  return stem + extension;
}

// Set while a progress bar is drawn on the terminal without its newline, so that a message in
// the middle of the render starts on a line of its own.
std::atomic<bool> progressLineOpen{false};

// Set when standard error, where the progress goes, is a pipe whose reader has gone
// (songtool render ... 2>&1 | head -1): the render stops, its outputs are removed and it exits
// with 1, as after any write that fails.
std::atomic<bool> progressLost{false};

void endProgressLine() {
  if (progressLineOpen.exchange(false)) std::fputc('\n', stderr);
}

std::string songTime(fg::BlockIndex block) {
  const long long tenths = block * fg::kBlockFrames * 10 / fg::kFramesPerSecond;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

// Progress on standard error as song time and order position: a bar that redraws itself on a
// terminal, a line per tenth otherwise (a log keeps every line). A render that ends when the
// song has rung out counts against the pass and a second of tail until it gets there.
class Progress {
 public:
  Progress(const fg::SongTimeline& timeline, fg::BlockIndex start, fg::BlockIndex total)
      : timeline_(timeline), start_(start), total_(total), terminal_(isatty(STDERR_FILENO) == 1) {}

  void update(fg::BlockIndex done, bool last = false, bool ended = false) {
    const fg::BlockIndex total = last ? done : std::max(total_, done + 1);
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    const fg::SongPosition at = timeline_.positionAt(start_ + done);
    char where[48];
    if (ended)
      std::snprintf(where, sizeof where, "the song has ended");
    else
      std::snprintf(where, sizeof where, "order %d, row %d", at.orderPosition, at.row);
    if (terminal_) {
      if (percent == shown_ && !last) return;
      shown_ = percent;
      constexpr int kWidth = 30;
      const int filled = percent * kWidth / 100;
      std::fprintf(stderr, "\rrendering [%.*s%*s] %3d%%  %s  %-20s", filled,
                   "##############################", kWidth - filled, "", percent,
                   songTime(start_ + done).c_str(), where);
      progressLineOpen = true;
      if (last) endProgressLine();
    } else {
      const int tenth = percent / 10;
      if (tenth == shown_ && !last) return;
      shown_ = tenth;
      std::fprintf(stderr, "rendered %s (%s), %lld Blocks, %d%%\n", songTime(start_ + done).c_str(),
                   where, (long long)done, percent);
    }
    if ((std::fflush(stderr) != 0 || std::ferror(stderr)) && errno == EPIPE) progressLost = true;
  }

 private:
  const fg::SongTimeline& timeline_;
  fg::BlockIndex start_;
  fg::BlockIndex total_;
  bool terminal_;
  int shown_ = -1;
};

// The file the engine's stop handler names; set once before the song loads.
std::string stopFileName;

// An engine stop, from whichever thread ran into it: one line naming the channel and device,
// the half-written output removed, exit 2. A second thread stopping at the same time waits for
// the first to end the process.
void reportEngineStop(const fg::EngineStop& stop) noexcept {
  static std::atomic_flag reporting = ATOMIC_FLAG_INIT;
  if (reporting.test_and_set()) {
    while (true) pause();
  }
  fg::removeTemporaryFiles();
  std::fflush(stdout);
  endProgressLine();
  printError(engineStopLine(stopFileName, stop));
  std::_Exit(kExitBadInput);
}

// What the command line leaves open: the format (from the output's name, or float for
// pre-master stems) and the output's name (from the input's), resolved to the file written.
bool completeRenderOptions(RenderOptions& o, int& exitCode) {
  if (!o.format && !o.output.empty()) o.format = soundFormatOfName(o.output);
  // Pre-master stems add up exactly only as floats.
  if (!o.format) o.format = o.preMaster ? SoundFormat::f32 : SoundFormat::s16;
  if (!o.stems.empty()) return true;
  if (o.output.empty()) o.output = defaultOutput(o.input, *o.format);
  fg::OutputTarget target;
  std::string error;
  if (!fg::resolveOutput(o.output, target, error)) {
    printError("songtool: " + error);
    exitCode = kExitWriteFailed;
    return false;
  }
  if (target.special) {
    // The file goes through a temporary file that is renamed into place, which a device or
    // pipe cannot take.
    printError("songtool: " + o.output + " is not a regular file; render writes files only");
    exitCode = kExitWriteFailed;
    return false;
  }
  o.output = target.path;
  return true;
}

// The hint that goes with a refusal: the option that moves the limit.
const char* limitHint(fg::LoadStatus status) {
  switch (status) {
    case fg::LoadStatus::overMemory:
      return " (--max-memory)";
    case fg::LoadStatus::overTime:
      return " (--max-load-time)";
    default:
      return "";
  }
}

// One output of a render: a file, and what the engine gives it each Block (the song's output,
// or one channel's contribution to the channel sum).
struct Output {
  std::string path;
  std::string name;   // a stem's file in the stems directory
  std::string label;  // for the summary: "mix", or the channel
  int channel = -1;   // -1: the song's output
  SoundFile file;
};

// One run of an engine over the range, with its own mutes, into its outputs. Loading happens
// on the caller's thread (round toward zero), the render on a thread of its own.
struct EngineRun {
  uint32_t mutes = 0;
  std::vector<Output*> outputs;
  std::string error;  // a failed load
  bool progress = false;
};

bool loadEngine(fg::Engine& engine, const fg::SongImage& image, int threads,
                const std::string& input, std::string& error) {
  if (const fg::LoadResult loaded = engine.load(image, fg::LoadOptions{threads}); !loaded.ok()) {
    error = input + ": " + loaded.message + limitHint(loaded.status);
    return false;
  }
  return true;
}

void renderRun(fg::Engine& engine, const fg::SongTimeline& timeline, const RenderRange& range,
               EngineRun& run) {
  engine.setEndAfterPasses(range.endAfterPasses);
  for (int ch = 0; ch < engine.channelCount(); ++ch)
    engine.setChannelMuted(ch, (run.mutes & (1u << ch)) != 0);
  engine.skipBlocks(range.start);
  const fg::BlockIndex estimate =
      range.length >= 0 ? range.length
                        : std::max<fg::BlockIndex>(
                              timeline.passBlocks() * range.endAfterPasses - range.start, 0) +
                              kSilentTailBlocks;
  std::optional<Progress> progress;
  if (run.progress) progress.emplace(timeline, range.start, estimate);
  if (progress) progress->update(0);
  RangeEnd end(range);
  bool failed = false;
  while (!failed) {
    const float* block = engine.renderBlock();
    for (Output* out : run.outputs) {
      out->file.write(out->channel < 0 ? block : engine.channelContribution(out->channel));
      failed = failed || out->file.failed();
    }
    failed = failed || progressLost;
    const bool done = end.reached(block, engine.songEnded());
    if (progress) progress->update(end.written(), done, engine.songEnded());
    if (done) break;
  }
  endProgressLine();
  engine.stop();
}

// A file name for a channel's stem: its name, or its number, with every byte that is not a
// letter, digit, '-', '_' or '.' made '_' (a name never leaves the directory).
std::string stemName(const std::string& name) {
  std::string out;
  for (char c : name)
    out +=
        (std::isalnum(uint8_t(c)) || c == '-' || c == '_' || (c == '.' && !out.empty())) ? c : '_';
  return out.empty() ? std::string("_") : out;
}

// The song, read and checked, and weighed against the limits, before the start-up work, so a
// bad or too costly file fails at once.
bool readCheckedSong(const RenderOptions& options, fg::SongFile& song, fg::SongImage& image) {
  song = fg::readSongFile(options.input);
  if (!song.ok()) {
    printErrorLines(song.error);
    return false;
  }
  if (const fg::LoadResult parsed = fg::readSongImage(song.image, image); !parsed.ok()) {
    printError(options.input + ": " + parsed.message);
    return false;
  }
  if (const fg::LimitResult limit = fg::checkLoadLimits(image, options.limits); !limit.ok()) {
    printError(options.input + ": " + limit.message +
               limitHint(limit.check == fg::LimitCheck::overMemory ? fg::LoadStatus::overMemory
                                                                   : fg::LoadStatus::overTime));
    return false;
  }
  return true;
}

// The range and channels of the options for the loaded song; a render too long for its file
// fails here, before it starts.
bool resolveRenderRange(const RenderOptions& options, const fg::SongFile& song,
                        const fg::Engine& engine, const fg::SongTimeline& timeline,
                        RenderRange& range) {
  const ChannelNames names{song.channelNames, engine.channelCount(), engine.masterChannel()};
  std::string error;
  if (!resolveRange(options.range, timeline, names, range, error)) {
    printError("songtool: " + error);
    return false;
  }
  const long long most =
      range.length >= 0
          ? range.length
          : std::max<long long>(timeline.passBlocks() * range.endAfterPasses - range.start, 0) +
                kMaxTailBlocks;
  if (const long long room = SoundFile::maxBlocks(*options.format); room >= 0 && most > room) {
    printError("songtool: the render may take " + std::to_string(most) + " Blocks, more than a " +
               soundFormatText(*options.format) + " WAV file holds (" + std::to_string(room) +
               "); render fewer (--to, --blocks) or to FLAC");
    return false;
  }
  return true;
}

// The outputs of a render and the engine runs that feed them: the first run is the song with
// the options' mutes (and, pre-master, every stem beside the mix); each stem through the
// MasterChannel is a run of its own.
struct RenderPlan {
  std::vector<std::unique_ptr<Output>> outputs;
  std::vector<EngineRun> runs;
  fg::OutputDirectory stems;  // held open: every stem is made and renamed relative to it

  Output* add(std::string path, std::string label, int channel) {
    outputs.push_back(std::make_unique<Output>());
    outputs.back()->path = std::move(path);
    outputs.back()->label = std::move(label);
    outputs.back()->channel = channel;
    return outputs.back().get();
  }
  void abandon() {
    for (auto& o : outputs) o->file.abandon();
  }
};

// The song's output, and with --stems one file per ordinary channel beside the mix (the
// directory made if missing). Returns the exit code.
int planOutputs(const RenderOptions& options, const fg::SongFile& song, const fg::Engine& engine,
                const RenderRange& range, RenderPlan& plan) {
  plan.runs.resize(1);
  plan.runs[0].mutes = range.mutes;
  plan.runs[0].progress = true;
  if (options.stems.empty()) {
    plan.runs[0].outputs.push_back(plan.add(options.output, "", -1));
    return kExitOk;
  }
  const std::string dir = options.stems + "/";
  const char* extension = soundFormatExtension(*options.format);
  std::vector<std::string> taken{"mix"};
  for (int ch = 0; ch < engine.channelCount(); ++ch) {
    if (ch == engine.masterChannel() || (range.mutes & (1u << ch)) != 0) continue;
    const std::string label =
        size_t(ch) < song.channelNames.size() ? song.channelNames[size_t(ch)] : std::to_string(ch);
    std::string name = stemName(label);
    std::string suffix(1, '_');
    suffix.append(std::to_string(ch));
    while (std::find(taken.begin(), taken.end(), name) != taken.end()) name.append(suffix);
    taken.push_back(name);
    Output* out = plan.add(dir + name + extension, label, options.preMaster ? ch : -1);
    out->name = name + extension;
    if (options.preMaster) {
      plan.runs[0].outputs.push_back(out);
    } else {
      EngineRun run;
      const uint32_t all = engine.channelCount() >= 32 ? ~0u : (1u << engine.channelCount()) - 1;
      run.mutes = all & ~(1u << ch);
      run.outputs.push_back(out);
      plan.runs.push_back(std::move(run));
    }
  }
  plan.runs[0].outputs.push_back(plan.add(dir + "mix" + extension, "mix", -1));
  plan.outputs.back()->name = std::string("mix") + extension;
  // A source saved under a stem's name is not overwritten, and nothing is made before that is
  // known.
  std::vector<std::string> paths;
  for (const auto& out : plan.outputs) paths.push_back(out->path);
  if (!outputsSpareInput(options.input, paths)) return kExitBadInput;
  std::string error;
  if (!plan.stems.open(options.stems, error)) {
    printError("songtool: " + error);
    return kExitWriteFailed;
  }
  return kExitOk;
}

// Every output is made before anything is rendered, so one that cannot be written fails at
// once.
bool openOutputs(RenderPlan& plan, SoundFormat format) {
  std::string error;
  for (auto& out : plan.outputs) {
    const bool opened = out->name.empty() ? out->file.open(out->path, format, error)
                                          : out->file.open(out->name, format, error, &plan.stems);
    if (!opened) {
      printError("songtool: " + error);
      plan.abandon();
      return false;
    }
  }
  return true;
}

// The first run renders on `engine`; the stems after the mix each need an engine of their own
// (the MasterChannel hears only the channel), run side by side, each on the render thread alone
// when there are several. Returns the exit code.
int renderPlan(const RenderOptions& options, const fg::SongImage& image, fg::Engine& engine,
               const fg::SongTimeline& timeline, const RenderRange& range, RenderPlan& plan) {
  std::vector<EngineRun>& runs = plan.runs;
  try {
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<size_t> next{1};
    const int stemThreads = runs.size() > 1 ? 0 : options.threads;
    std::vector<std::thread> helpers;
    const auto stemWorker = [&] {
      while (true) {
        const size_t r = next++;
        if (r >= runs.size()) return;
        fg::Engine stem;
        // Loading runs in round toward zero, as on the main thread; rendering to nearest.
        std::fesetround(FE_TOWARDZERO);
        loadEngine(stem, image, stemThreads, options.input, runs[r].error);
        std::fesetround(FE_TONEAREST);
        if (runs[r].error.empty()) renderRun(stem, timeline, range, runs[r]);
      }
    };
    // Half the processors, and no more engines at once than the memory limit holds beside the
    // mix's (each holds what its load holds).
    const uint64_t perEngine = std::max<uint64_t>(fg::estimateLoad(image).bytes, 1);
    const uint64_t fit = std::max<uint64_t>(options.limits.maxBytes / perEngine, 2) - 1;
    const size_t parallel =
        std::min<size_t>({runs.size() - 1, size_t(std::max(1u, processors / 2)), size_t(fit)});
    for (size_t h = 0; h < parallel; ++h) helpers.push_back(fg::startRenderThread(stemWorker));
    fg::startRenderThread([&] { renderRun(engine, timeline, range, runs[0]); }).join();
    for (std::thread& t : helpers) t.join();
  } catch (const std::system_error& e) {
    plan.abandon();
    printError(std::string("songtool: cannot start the render thread: ") + e.what());
    return kExitBadInput;
  }
  if (progressLost) {
    plan.abandon();
    printError("songtool: standard error: cannot write the progress: " +
               std::string(std::strerror(EPIPE)) + "; the render stopped");
    return kExitWriteFailed;
  }
  for (const EngineRun& run : runs) {
    if (run.error.empty()) continue;
    plan.abandon();
    printError(run.error);
    return kExitBadInput;
  }
  return kExitOk;
}

// Every output replaces its file, or none is kept.
bool commitOutputs(RenderPlan& plan) {
  std::string error;
  for (auto& out : plan.outputs) {
    if (!out->file.commit(error)) {
      printError("songtool: " + error);
      plan.abandon();
      return false;
    }
  }
  return true;
}

void reportOutputs(const RenderPlan& plan) {
  for (const auto& out : plan.outputs) {
    reportClamps(out->path, out->file);
    const long long blocks = out->file.blocks();
    std::fprintf(stderr, "wrote %s: %lld Blocks, %lld frames (%s), %s\n",
                 printable(out->path).c_str(), blocks, blocks * fg::kBlockFrames,
                 songTime(blocks).c_str(), soundFormatText(out->file.format()));
  }
  // Last, the figures a musician looks for, of each file.
  for (const auto& out : plan.outputs)
    std::fprintf(stderr, "%s: %s\n", printable(out->path).c_str(),
                 loudnessText(out->file.loudness()).c_str());
}

int runRender(RenderOptions& options) {
  int exitCode = kExitOk;
  if (!completeRenderOptions(options, exitCode)) return exitCode;
  if (options.stems.empty() && !outputsSpareInput(options.input, {options.output}))
    return kExitBadInput;
  fg::SongFile song;
  fg::SongImage image;
  if (!readCheckedSong(options, song, image)) return kExitBadInput;

  fg::prepareEngine();
  stopFileName = options.input;
  fg::setEngineStopHandler(reportEngineStop);
  fg::Engine engine;
  std::string error;
  if (!loadEngine(engine, image, options.threads, options.input, error)) {
    printError(error);
    return kExitBadInput;
  }
  const fg::SongTimeline timeline(engine.song());
  RenderRange range;
  if (!resolveRenderRange(options, song, engine, timeline, range)) return kExitBadInput;

  RenderPlan plan;
  if (const int code = planOutputs(options, song, engine, range, plan); code != kExitOk)
    return code;
  if (!openOutputs(plan, *options.format)) return kExitWriteFailed;
  if (const int code = renderPlan(options, image, engine, timeline, range, plan); code != kExitOk)
    return code;
  if (!commitOutputs(plan)) return kExitWriteFailed;
  reportOutputs(plan);
  return kExitOk;
}

// -o, --format, and the stems instead of one output.
void declareOutputs(CLI::App& app, RenderOptions& o) {
  CLI::Option* output =
      app.add_option("-o", o.output,
                     "output file (default: FILE with its extension replaced by .wav, or .flac / "
                     ".ogg for those formats); OUT.flac or OUT.ogg picks the format, and a "
                     "--format that writes another kind of file than OUT's name says is refused")
          ->type_name("OUT");
  app.add_option_function<std::string>(
         "--format",
         [&o](const std::string& name) {
           o.format = soundFormatNamed(name);
           if (!o.format) refuseValue("--format is s16, f32, flac or ogg");
         },
         "the sample format:\n"
         "- s16: 16-bit PCM WAV, each sample scaled by 32767, rounded and clamped (the default). "
         "A render that clamps says on standard error how many samples were clamped and the "
         "float peak in dBFS\n"
         "- f32: 32-bit float WAV, the rendered samples as they are, unscaled and unclamped\n"
         "- flac: 16-bit FLAC, the samples of s16, losslessly packed\n"
         "- ogg: Ogg Vorbis (lossy), from the float samples")
      ->type_name("F");
  const auto stemsInto = [&o](const char* option, bool preMaster) {
    return [&o, option, preMaster](const std::string& dir) {
      if (dir.empty()) refuseValue(std::string(option) + " needs a directory");
      o.stems = dir;
      o.preMaster = preMaster;
    };
  };
  CLI::Option* stems =
      app.add_option_function<std::string>(
             "--stems", stemsInto("--stems", false),
             "write into DIR (made if missing) one file per ordinary channel, named after the "
             "channel (its number when it has no name), each the song with every other ordinary "
             "channel muted, through the MasterChannel, and mix.wav, the whole song. The stems "
             "do not add up to the mix when the MasterChannel is not linear (a compressor, a "
             "waveshaper, a reverb fed by the mix): each stem goes through it alone. A channel "
             "that --mute or --solo leaves out gets no stem. Each stem is a render of its own; "
             "they run side by side, as many at once as half the processors and --max-memory "
             "allow")
          ->type_name("DIR");
  CLI::Option* preMaster =
      app.add_option_function<std::string>(
             "--stems-pre-master", stemsInto("--stems-pre-master", true),
             "the same files, but each stem is the channel's own contribution to the channel "
             "sum, before the MasterChannel: as 32-bit float (the default here) they add up "
             "exactly, in channel order, to the channel sum that the MasterChannel receives "
             "(times its volume). mix.wav is the song as above. One render makes them all")
          ->type_name("DIR");
  // One render writes one kind of stems, into one place.
  stems->excludes(preMaster)->excludes(output);
  preMaster->excludes(output);
}

// The worker count and the limits on what loading the song may take.
void declareLoadOptions(CLI::App& app, RenderOptions& o) {
  app.add_option_function<std::string>(
         "--threads",
         [&o](const std::string& v) {
           const auto n = parseCount(v);
           if (!n || *n > kMaxWorkerThreads)
             refuseValue("--threads must be 0.." + std::to_string(kMaxWorkerThreads));
           o.threads = int(*n);
         },
         "worker threads (default 9; 0 renders on the render thread alone; the output is the "
         "same)")
      ->type_name("N");
  app.add_option_function<std::string>(
         "--max-memory",
         [&o](const std::string& v) {
           const auto n = parseSize(v);
           if (!n)
             refuseValue("--max-memory is a number of bytes, with K, M or G for KiB, MiB, GiB");
           o.limits.maxBytes = *n;
         },
         "refuse an image whose load is estimated to need more memory (default 4G; a number of "
         "bytes with K, M or G for KiB, MiB, GiB)")
      ->type_name("SIZE");
  app.add_option_function<std::string>(
         "--max-load-time",
         [&o](const std::string& v) {
           const auto s = parseSeconds(v);
           if (!s) refuseValue("--max-load-time is a number of seconds");
           o.limits.maxSeconds = *s;
         },
         "refuse an image whose load is estimated to take longer (default 1; the estimate is for "
         "a 2020s x86-64 core; pads and samplers cost the most)")
      ->type_name("SECONDS");
}

}  // namespace

CommandRun declareRender(CLI::App& app) {
  app.description(
      "Renders the song FILE (a SongImage, or song source text, which is compiled in memory) as "
      "the programs do and writes a stereo 44100 Hz file.");
  app.footer(
      "Channels are named as the source names them, or by number (0 is the first; songtool info "
      "lists them). An unknown channel or position is one line on standard error, exit code 2. "
      "The output is written as the Blocks are rendered, to a temporary file beside it that "
      "replaces it when complete; -o - writes standard output (into a pipe, a WAV file is a "
      "stream whose sizes say 0xFFFFFFFF). An output that is the input FILE, and a symbolic "
      "link where a stem goes, are refused in one line. Progress (song time and order position) "
      "goes to standard "
      "error: a bar on a terminal, a line per tenth otherwise. A source with errors gives them "
      "as songtool compile does. A device that stops the engine (songwav and songplay exit with "
      "-20 there) is reported with its channel, exit code 2.");
  auto o = std::make_shared<RenderOptions>();
  app.add_option("FILE", o->input)->required();
  declareOutputs(app, *o);
  addRangeOptions(app, o->range, true);
  declareLoadOptions(app, *o);
  app.callback([o] {
    if (const std::string conflict = formatAgainstName(o->output, o->format); !conflict.empty())
      refuseValue(conflict);
  });
  return [o] { return runRender(*o); };
}

}  // namespace songtool

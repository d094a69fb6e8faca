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

const char* const kRenderUsage =
    "usage: songtool render FILE [-o OUT] [--format s16|f32|flac|ogg] [--from POS] [--to POS]\n"
    "                           [--blocks N] [--seconds S] [--passes N] [--solo CH,...]\n"
    "                           [--mute CH,...] [--stems DIR] [--stems-pre-master DIR]\n"
    "                           [--threads N] [--max-memory SIZE] [--max-load-time SECONDS]\n";

int renderUsage(const std::string& message) {
  printError("songtool: " + message);
  std::fprintf(stderr, "\n%s", kRenderUsage);
  return kExitBadInput;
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

bool parseRenderArgs(const std::vector<std::string>& args, RenderOptions& o, int& exitCode) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string error;
    if (takeRangeOption(args, i, o.range, error)) {
      if (!error.empty()) {
        // A bad position or channel list says why in one line.
        printError("songtool: " + error);
        exitCode = kExitBadInput;
        return false;
      }
      continue;
    }
    const bool takesValue = a == "-o" || a == "--format" || a == "--threads" ||
                            a == "--max-memory" || a == "--max-load-time" || a == "--stems" ||
                            a == "--stems-pre-master";
    if (takesValue && i + 1 >= args.size()) {
      exitCode = renderUsage(a + " needs a value");
      return false;
    }
    if (a == "-o") {
      o.output = args[++i];
    } else if (a == "--stems" || a == "--stems-pre-master") {
      o.stems = args[++i];
      o.preMaster = a == "--stems-pre-master";
      if (o.stems.empty()) {
        exitCode = renderUsage(a + " needs a directory");
        return false;
      }
    } else if (a == "--format") {
      o.format = soundFormatNamed(args[++i]);
      if (!o.format) {
        exitCode = renderUsage("--format is s16, f32, flac or ogg");
        return false;
      }
    } else if (a == "--threads") {
      const auto n = parseCount(args[++i]);
      if (!n || *n > kMaxWorkerThreads) {
        exitCode = renderUsage("--threads must be 0.." + std::to_string(kMaxWorkerThreads));
        return false;
      }
      o.threads = int(*n);
    } else if (a == "--max-memory") {
      const auto n = parseSize(args[++i]);
      if (!n) {
        exitCode =
            renderUsage("--max-memory is a number of bytes, with K, M or G for KiB, MiB, GiB");
        return false;
      }
      o.limits.maxBytes = *n;
    } else if (a == "--max-load-time") {
      const auto s = parseSeconds(args[++i]);
      if (!s) {
        exitCode = renderUsage("--max-load-time is a number of seconds");
        return false;
      }
      o.limits.maxSeconds = *s;
    } else if (a.size() > 1 && a[0] == '-') {
      exitCode = renderUsage("unknown option " + a);
      return false;
    } else if (o.input.empty()) {
      o.input = a;
    } else {
      exitCode = renderUsage("render takes one FILE");
      return false;
    }
  }
  if (o.input.empty()) {
    exitCode = renderUsage("render needs a FILE");
    return false;
  }
  if (!o.stems.empty() && !o.output.empty()) {
    exitCode = renderUsage("--stems writes into its directory; it takes no -o");
    return false;
  }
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

}  // namespace

int runRender(const std::vector<std::string>& args) {
  RenderOptions options;
  int exitCode = kExitOk;
  if (!parseRenderArgs(args, options, exitCode)) return exitCode;
  if (options.stems.empty() && !outputsSpareInput(options.input, {options.output}))
    return kExitBadInput;

  const fg::SongFile song = fg::readSongFile(options.input);
  if (!song.ok()) {
    printErrorLines(song.error);
    return kExitBadInput;
  }
  // Checked, and weighed against the limits, before the start-up work, so a bad or too costly
  // file fails at once.
  fg::SongImage image;
  if (const fg::LoadResult parsed = fg::readSongImage(song.image, image); !parsed.ok()) {
    printError(options.input + ": " + parsed.message);
    return kExitBadInput;
  }
  if (const fg::LimitResult limit = fg::checkLoadLimits(image, options.limits); !limit.ok()) {
    printError(options.input + ": " + limit.message +
               limitHint(limit.check == fg::LimitCheck::overMemory ? fg::LoadStatus::overMemory
                                                                   : fg::LoadStatus::overTime));
    return kExitBadInput;
  }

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
  const ChannelNames names{song.channelNames, engine.channelCount(), engine.masterChannel()};
  RenderRange range;
  if (!resolveRange(options.range, timeline, names, range, error)) {
    printError("songtool: " + error);
    return kExitBadInput;
  }

  // A render too long for its file fails before it starts.
  const long long most =
      range.length >= 0
          ? range.length
          : std::max<long long>(timeline.passBlocks() * range.endAfterPasses - range.start, 0) +
                kMaxTailBlocks;
  if (const long long room = SoundFile::maxBlocks(*options.format); room >= 0 && most > room) {
    printError("songtool: the render may take " + std::to_string(most) + " Blocks, more than a " +
               soundFormatText(*options.format) + " WAV file holds (" + std::to_string(room) +
               "); render fewer (--to, --blocks) or to FLAC");
    return kExitBadInput;
  }

  // The outputs: the song, and with --stems one file per ordinary channel beside the mix.
  std::vector<std::unique_ptr<Output>> outputs;
  std::vector<EngineRun> runs(1);
  runs[0].mutes = range.mutes;
  runs[0].progress = true;
  const auto add = [&](std::string path, std::string label, int channel) {
    outputs.push_back(std::make_unique<Output>());
    outputs.back()->path = std::move(path);
    outputs.back()->label = std::move(label);
    outputs.back()->channel = channel;
    return outputs.back().get();
  };
  fg::OutputDirectory stemDirectory;
  if (options.stems.empty()) {
    runs[0].outputs.push_back(add(options.output, "", -1));
  } else {
    const std::string dir = options.stems + "/";
    const char* extension = soundFormatExtension(*options.format);
    std::vector<std::string> taken{"mix"};
    for (int ch = 0; ch < engine.channelCount(); ++ch) {
      if (ch == engine.masterChannel() || (range.mutes & (1u << ch)) != 0) continue;
      const std::string label = size_t(ch) < song.channelNames.size()
                                    ? song.channelNames[size_t(ch)]
                                    : std::to_string(ch);
      std::string name = stemName(label);
      std::string suffix(1, '_');
      suffix.append(std::to_string(ch));
      while (std::find(taken.begin(), taken.end(), name) != taken.end()) name.append(suffix);
      taken.push_back(name);
      Output* out = add(dir + name + extension, label, options.preMaster ? ch : -1);
      out->name = name + extension;
      if (options.preMaster) {
        runs[0].outputs.push_back(out);
      } else {
        EngineRun run;
        const uint32_t all = engine.channelCount() >= 32 ? ~0u : (1u << engine.channelCount()) - 1;
        run.mutes = all & ~(1u << ch);
        run.outputs.push_back(out);
        runs.push_back(std::move(run));
      }
    }
    runs[0].outputs.push_back(add(dir + "mix" + extension, "mix", -1));
    outputs.back()->name = std::string("mix") + extension;
    std::vector<std::string> paths;
    for (const auto& out : outputs) paths.push_back(out->path);
    if (!outputsSpareInput(options.input, paths)) return kExitBadInput;
    if (!stemDirectory.open(options.stems, error)) {
      printError("songtool: " + error);
      return kExitWriteFailed;
    }
  }
  // Every output is made before anything is rendered, so one that cannot be written fails at
  // once.
  for (auto& out : outputs) {
    const bool opened = out->name.empty()
                            ? out->file.open(out->path, *options.format, error)
                            : out->file.open(out->name, *options.format, error, &stemDirectory);
    if (!opened) {
      printError("songtool: " + error);
      for (auto& o : outputs) o->file.abandon();
      return kExitWriteFailed;
    }
  }

  // The first run renders on this engine; the stems after the mix each need an engine of their
  // own (the MasterChannel hears only the channel), run side by side, each on the render thread
  // alone when there are several.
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
    for (auto& o : outputs) o->file.abandon();
    printError(std::string("songtool: cannot start the render thread: ") + e.what());
    return kExitBadInput;
  }
  if (progressLost) {
    for (auto& o : outputs) o->file.abandon();
    printError("songtool: standard error: cannot write the progress: " +
               std::string(std::strerror(EPIPE)) + "; the render stopped");
    return kExitWriteFailed;
  }
  for (const EngineRun& run : runs) {
    if (run.error.empty()) continue;
    for (auto& o : outputs) o->file.abandon();
    printError(run.error);
    return kExitBadInput;
  }
  for (auto& out : outputs) {
    if (!out->file.commit(error)) {
      printError("songtool: " + error);
      for (auto& o : outputs) o->file.abandon();
      return kExitWriteFailed;
    }
  }
  for (const auto& out : outputs) {
    reportClamps(out->path, out->file);
    const long long blocks = out->file.blocks();
    std::fprintf(stderr, "wrote %s: %lld Blocks, %lld frames (%s), %s\n",
                 printable(out->path).c_str(), blocks, blocks * fg::kBlockFrames,
                 songTime(blocks).c_str(), soundFormatText(out->file.format()));
  }
  return kExitOk;
}

}  // namespace songtool

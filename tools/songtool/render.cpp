// songtool render: the offline render of songwav for any SongImage, with a choice of length,
// sample format and worker count, and limits on what loading the image may take.

#include <unistd.h>

#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/facade/engine.h"
#include "engine/facade/output.h"
#include "engine/graph/engine_stop.h"
#include "io/temporary_files.h"
#include "io/wav_file.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/messages.h"
#include "tools/songtool/positions.h"

namespace songtool {
namespace {

constexpr int kMaxWorkerThreads = 9;  // the engine's pool; more are not used
constexpr uint64_t kDefaultMaxMemory = uint64_t(4) << 30;
constexpr double kDefaultMaxLoadSeconds = 1.0;

struct RenderOptions {
  std::string input;
  std::string output;
  long long blocks = fg::kSongBlockCountDefault;
  bool floatSamples = false;
  int threads = kMaxWorkerThreads;
  fg::LoadLimits limits{kDefaultMaxMemory, kDefaultMaxLoadSeconds};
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

int renderUsage(const std::string& message) {
  printError("songtool: " + message);
  std::fputs(
      "\nusage: songtool render FILE [-o OUT.wav] [--blocks N] [--format s16|f32] [--threads N]\n"
      "                           [--max-memory SIZE] [--max-load-time SECONDS]\n",
      stderr);
  return kExitBadInput;
}

std::string defaultOutput(const std::string& input) {
  if (input == "-") return "song.wav";
  const size_t slash = input.rfind('/');
  const size_t dot = input.rfind('.');
  const std::string stem =
      dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)
          ? input.substr(0, dot)
          : input;
  return stem + ".wav";
}

// Set while a progress bar is drawn on the terminal without its newline, so that a message in
// the middle of the render starts on a line of its own.
std::atomic<bool> progressLineOpen{false};

void endProgressLine() {
  if (progressLineOpen.exchange(false)) std::fputc('\n', stderr);
}

// Progress on standard error: a bar that redraws itself on a terminal, a line per tenth
// otherwise (a log keeps every line).
class Progress {
 public:
  explicit Progress(long long total) : total_(total), terminal_(isatty(STDERR_FILENO) == 1) {}

  void update(long long done) {
    const int percent = total_ > 0 ? int(done * 100 / total_) : 100;
    if (terminal_) {
      if (percent == shown_) return;
      shown_ = percent;
      constexpr int kWidth = 40;
      const int filled = percent * kWidth / 100;
      std::fprintf(stderr, "\rrendering [%.*s%*s] %3d%%  %lld/%lld Blocks", filled,
                   "########################################", kWidth - filled, "", percent, done,
                   total_);
      progressLineOpen = true;
      if (done == total_) endProgressLine();
    } else {
      const int tenth = percent / 10;
      if (tenth == shown_) return;
      shown_ = tenth;
      std::fprintf(stderr, "rendered %lld of %lld Blocks (%d%%)\n", done, total_, percent);
    }
    std::fflush(stderr);
  }

 private:
  long long total_;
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
  printError(stopFileName + ": " + fg::describeStopSite(fg::stopSiteOf(stop)) +
             "; the engine stops there (songwav and songplay exit with " +
             std::to_string(stop.status) + ")");
  std::_Exit(kExitBadInput);
}

struct RenderJob {
  fg::Engine& engine;
  const RenderOptions& options;
  fg::WavWriter& file;
};

// On a thread from startRenderThread, which rounds to nearest. Each Block goes to the file as
// it is rendered; a failed write ends the render (commit reports it).
void renderAll(RenderJob& job) {
  Progress progress(job.options.blocks);
  progress.update(0);
  int16_t pcm[fg::kStereoBlock];
  for (long long i = 0; i < job.options.blocks && !job.file.failed(); ++i) {
    const float* block = job.engine.renderBlock();
    if (job.options.floatSamples) {
      job.file.write(block, fg::kStereoBlock * sizeof(float));
    } else {
      for (int k = 0; k < fg::kStereoBlock; ++k) pcm[k] = fg::toPcm16(block[k]);
      job.file.write(pcm, sizeof pcm);
    }
    progress.update(i + 1);
  }
  endProgressLine();
  job.engine.stop();
}

bool parseRenderArgs(const std::vector<std::string>& args, RenderOptions& o, int& exitCode) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takesValue = a == "-o" || a == "--blocks" || a == "--format" || a == "--threads" ||
                            a == "--max-memory" || a == "--max-load-time";
    if (takesValue && i + 1 >= args.size()) {
      exitCode = renderUsage(a + " needs a value");
      return false;
    }
    if (a == "-o") {
      o.output = args[++i];
    } else if (a == "--blocks") {
      const auto n = parseCount(args[++i]);
      // The WAV data size is a 32-bit field: 600 bytes per Block as 16-bit, 1200 as float.
      if (!n || *n < 1 || *n > 3000000) {
        exitCode = renderUsage("--blocks must be a whole number 1..3000000");
        return false;
      }
      o.blocks = *n;
    } else if (a == "--format") {
      const std::string& f = args[++i];
      if (f != "s16" && f != "f32") {
        exitCode = renderUsage("--format is s16 or f32");
        return false;
      }
      o.floatSamples = f == "f32";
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
  if (o.output.empty()) o.output = defaultOutput(o.input);
  fg::OutputTarget target;
  std::string error;
  if (!fg::resolveOutput(o.output, target, error)) {
    printError("songtool: " + error);
    exitCode = kExitWriteFailed;
    return false;
  }
  if (target.special) {
    // The WAV file goes through a temporary file that is renamed into place, which a device
    // or pipe cannot take.
    printError("songtool: " + o.output + " is not a regular file; render writes WAV files only");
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

}  // namespace

int runRender(const std::vector<std::string>& args) {
  RenderOptions options;
  int exitCode = kExitOk;
  if (!parseRenderArgs(args, options, exitCode)) return exitCode;

  std::vector<uint8_t> bytes;
  std::string error;
  if (!fg::readWholeFile(options.input, bytes, error)) {
    printError("songtool: " + error);
    return kExitBadInput;
  }
  // Checked, and weighed against the limits, before the start-up work, so a bad or too costly
  // file fails at once.
  fg::SongImage image;
  if (const fg::LoadResult parsed = fg::readSongImage(bytes, image); !parsed.ok()) {
    printError(options.input + ": " + parsed.message);
    return kExitBadInput;
  }
  if (const fg::LimitResult limit = fg::checkLoadLimits(image, options.limits); !limit.ok()) {
    printError(options.input + ": " + limit.message +
               limitHint(limit.check == fg::LimitCheck::overMemory ? fg::LoadStatus::overMemory
                                                                   : fg::LoadStatus::overTime));
    return kExitBadInput;
  }

  // The output is made before anything is rendered, so an output that cannot be written fails
  // at once.
  fg::WavFormat format;
  uint32_t sampleBytes = 2;
  if (options.floatSamples) {
    format.formatTag = 3;
    format.bitsPerSample = 32;
    sampleBytes = 4;
  }
  fg::WavWriter file;
  const uint32_t dataBytes = uint32_t(options.blocks) * fg::kStereoBlock * sampleBytes;
  if (!file.open(options.output, format, dataBytes, error)) {
    printError("songtool: " + error);
    return kExitWriteFailed;
  }

  fg::prepareEngine();
  stopFileName = options.input;
  fg::setEngineStopHandler(reportEngineStop);
  fg::Engine engine;
  if (const fg::LoadResult loaded = engine.load(image, fg::LoadOptions{options.threads});
      !loaded.ok()) {
    file.abandon();
    printError(options.input + ": " + loaded.message + limitHint(loaded.status));
    return kExitBadInput;
  }

  RenderJob job{engine, options, file};
  try {
    fg::startRenderThread([&job] { renderAll(job); }).join();
  } catch (const std::system_error& e) {
    file.abandon();
    printError(std::string("songtool: cannot start the render thread: ") + e.what());
    return kExitBadInput;
  }
  if (!file.commit(error)) {
    printError("songtool: " + error);
    return kExitWriteFailed;
  }
  std::fprintf(stderr, "wrote %s: %lld Blocks, %lld frames, %s\n",
               printable(options.output).c_str(), options.blocks, options.blocks * fg::kBlockFrames,
               options.floatSamples ? "32-bit float" : "16-bit PCM");
  return kExitOk;
}

}  // namespace songtool

// songtool render: the offline render of songwav for any SongImage, with a choice of length,
// sample format and worker count.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/engine.h"
#include "engine/facade/output.h"
#include "io/wav_file.h"
#include "tools/songtool/commands.h"

namespace songtool {
namespace {

constexpr int kMaxWorkerThreads = 9;  // the engine's pool; more are not used

struct RenderOptions {
  std::string input;
  std::string output;
  long long blocks = fg::kSongBlockCountDefault;
  bool floatSamples = false;
  int threads = kMaxWorkerThreads;
};

std::optional<long long> parseCount(const std::string& s) {
  if (s.empty() || s.size() > 12) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

int renderUsage(const std::string& message) {
  std::fprintf(stderr,
               "songtool: %s\n\nusage: songtool render FILE [-o OUT.wav] [--blocks N] "
               "[--format s16|f32] [--threads N]\n",
               message.c_str());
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
      if (done == total_) std::fputc('\n', stderr);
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

struct RenderJob {
  fg::Engine& engine;
  const RenderOptions& options;
  std::vector<int16_t> pcm;
  std::vector<float> samples;
};

// On a thread from startRenderThread, which rounds to nearest.
void renderAll(RenderJob& job) {
  Progress progress(job.options.blocks);
  progress.update(0);
  for (long long i = 0; i < job.options.blocks; ++i) {
    const float* block = job.engine.renderBlock();
    const size_t at = size_t(i) * fg::kStereoBlock;
    if (job.options.floatSamples) {
      for (int k = 0; k < fg::kStereoBlock; ++k) job.samples[at + size_t(k)] = block[k];
    } else {
      for (int k = 0; k < fg::kStereoBlock; ++k) job.pcm[at + size_t(k)] = fg::toPcm16(block[k]);
    }
    progress.update(i + 1);
  }
  job.engine.stop();
}

bool parseRenderArgs(const std::vector<std::string>& args, RenderOptions& o, int& exitCode) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takesValue = a == "-o" || a == "--blocks" || a == "--format" || a == "--threads";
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
    std::fprintf(stderr, "songtool: %s\n", error.c_str());
    exitCode = kExitWriteFailed;
    return false;
  }
  if (target.special) {
    // The WAV file goes through a temporary file that is renamed into place, which a device
    // or pipe cannot take.
    std::fprintf(stderr, "songtool: %s is not a regular file; render writes WAV files only\n",
                 o.output.c_str());
    exitCode = kExitWriteFailed;
    return false;
  }
  o.output = target.path;
  return true;
}

}  // namespace

int runRender(const std::vector<std::string>& args) {
  RenderOptions options;
  int exitCode = kExitOk;
  if (!parseRenderArgs(args, options, exitCode)) return exitCode;

  std::vector<uint8_t> bytes;
  std::string error;
  if (!fg::readWholeFile(options.input, bytes, error)) {
    std::fprintf(stderr, "songtool: %s\n", error.c_str());
    return kExitBadInput;
  }
  // Checked before the start-up work, so a bad file fails at once.
  fg::SongImage image;
  if (const fg::LoadResult parsed = fg::readSongImage(bytes, image); !parsed.ok()) {
    std::fprintf(stderr, "%s: %s\n", options.input.c_str(), parsed.message.c_str());
    return kExitBadInput;
  }

  fg::prepareEngine();
  fg::Engine engine;
  engine.load(image, fg::LoadOptions{options.threads});

  RenderJob job{engine, options, {}, {}};
  const size_t sampleCount = size_t(options.blocks) * fg::kStereoBlock;
  if (options.floatSamples)
    job.samples.resize(sampleCount);
  else
    job.pcm.resize(sampleCount);
  fg::startRenderThread([&job] { renderAll(job); }).join();

  fg::WavFormat format;
  const void* data = nullptr;
  size_t dataBytes = 0;
  if (options.floatSamples) {
    format.formatTag = 3;
    format.bitsPerSample = 32;
    data = job.samples.data();
    dataBytes = job.samples.size() * sizeof(float);
  } else {
    data = job.pcm.data();
    dataBytes = job.pcm.size() * sizeof(int16_t);
  }
  if (!fg::writeWavFile(options.output, format, data, dataBytes, error)) {
    std::fprintf(stderr, "songtool: %s\n", error.c_str());
    return kExitWriteFailed;
  }
  std::fprintf(stderr, "wrote %s: %lld Blocks, %lld frames, %s\n", options.output.c_str(),
               options.blocks, options.blocks * fg::kBlockFrames,
               options.floatSamples ? "32-bit float" : "16-bit PCM");
  return kExitOk;
}

}  // namespace songtool

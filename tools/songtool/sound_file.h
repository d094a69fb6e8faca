#pragma once
// The files songtool renders into: 16-bit or float WAV, FLAC and Ogg Vorbis, written as the
// Blocks come and replacing their target only when complete. The 16-bit samples are the
// programs' own (scaled by 32767, rounded, clamped); what the clamping took is counted.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "io/atomic_file.h"
#include "io/wav_file.h"
#include "tools/songtool/loudness.h"

namespace songtool {

enum class SoundFormat { s16, f32, flac, ogg };

// "s16", "f32", "flac", "ogg"; nullopt for anything else.
std::optional<SoundFormat> soundFormatNamed(std::string_view name);
// The format a file name asks for by its extension (.flac, .ogg, .oga); nullopt otherwise.
std::optional<SoundFormat> soundFormatOfName(std::string_view path);
const char* soundFormatText(SoundFormat format);
const char* soundFormatExtension(SoundFormat format);
// Where -o and --format are both given and the output's name says another kind of file than the
// format writes (-o song.flac --format s16 would put a WAV under a FLAC name): the one-line
// refusal; empty where they agree, where one is not given, or where the name says no kind
// (.wav, .flac, .ogg, .oga do).
std::string formatAgainstName(const std::string& output, std::optional<SoundFormat> format);

// What the samples written hold: those beyond full scale, which a 16-bit conversion clamps
// (finite ones; an infinity is clamped too but counts as invalid), NaN and infinities, and the
// float peak of the finite ones. The first of each is kept as its index in the interleaved
// samples (-1 while there is none).
struct SampleCount {
  long long clamped = 0;
  long long firstClamped = -1;
  long long invalid = 0;
  long long infinite = 0;
  long long firstInvalid = -1;
  double peak = 0.0;
  long long samples = 0;
  void add(const float* block);
};

class SoundFile {
 public:
  SoundFile();
  ~SoundFile();
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  // Creates the temporary file beside `path` (with `directory`: the file `path` inside it, no
  // symbolic link followed); false with a one-line reason.
  bool open(const std::string& path, SoundFormat format, std::string& error,
            const fg::OutputDirectory* directory = nullptr);
  // One Block of 300 floats, interleaved left, right, as rendered.
  void write(const float* block);
  bool failed() const;
  bool commit(std::string& error);
  void abandon();

  const SampleCount& samples() const { return count_; }
  // The loudness of what was written, measured from the rendered floats.
  LoudnessFigures loudness() { return meter_.figures(); }
  // The Blocks a file of the format can hold (a WAV file's sizes are 32-bit fields).
  static long long maxBlocks(SoundFormat format);
  long long blocks() const { return blocks_; }
  SoundFormat format() const { return format_; }

 private:
  struct Encoder;
  std::string encoderError(const char* what) const;
  SoundFormat format_ = SoundFormat::s16;
  std::string path_;
  fg::WavWriter wav_;
  fg::AtomicFile file_;  // FLAC and Ogg: the encoder writes through its descriptor
  std::unique_ptr<Encoder> encoder_;
  SampleCount count_;
  LoudnessMeter meter_;
  long long blocks_ = 0;
  std::string error_;
};

// The warning of a 16-bit render (WAV or FLAC) that clamped, on standard error: how many samples
// and the float peak in dBFS. Nothing when nothing clamped.
void reportClamps(const std::string& path, const SoundFile& file);

}  // namespace songtool

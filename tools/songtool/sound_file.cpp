/*
 * Turns a format choice into a sound file and feeds it one Block at a time. After open, write
 * first counts and meters the floats, then passes them on: WAV formats go to wav_, FLAC and Ogg
 * Vorbis through libsndfile, whose callbacks write into file_. Whether encoder_ exists tells
 * failed, commit and abandon which of the two paths is in use. An encoding error is kept in error_
 * until commit, which closes the encoder before the file takes its final place.
 */
#include "tools/songtool/sound_file.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>

#include "engine/facade/output.h"
#include "engine/model/block.h"
#include "tools/songtool/messages.h"

namespace songtool {

std::optional<SoundFormat> soundFormatNamed(std::string_view name) {
  if (name == "s16") return SoundFormat::s16;
  if (name == "f32") return SoundFormat::f32;
  if (name == "flac") return SoundFormat::flac;
  if (name == "ogg") return SoundFormat::ogg;
  return std::nullopt;
}

// The comparison is case-sensitive, so "song.FLAC" gives nullopt. So does ".wav", which could mean
// s16 or f32; formatAgainstName tests for it itself.
std::optional<SoundFormat> soundFormatOfName(std::string_view path) {
  const auto ends = [&](std::string_view e) {
    return path.size() >= e.size() && path.substr(path.size() - e.size()) == e;
  };
  if (ends(".flac")) return SoundFormat::flac;
  if (ends(".ogg") || ends(".oga")) return SoundFormat::ogg;
  return std::nullopt;
}

namespace {

// "WAV", "FLAC" or "Ogg Vorbis": the kind of file a format writes.
const char* fileKind(SoundFormat format) {
  switch (format) {
    case SoundFormat::flac:
      return "FLAC";
    case SoundFormat::ogg:
      return "Ogg Vorbis";
    default:
      return "WAV";
  }
}

}  // namespace

std::string formatAgainstName(const std::string& output, std::optional<SoundFormat> format) {
  if (!format || output.empty()) return {};
  const std::string_view name(output);
  const bool wav = name.size() >= 4 && name.substr(name.size() - 4) == ".wav";
  // s16 stands here for either WAV format, since only the kinds are compared: "a.wav" with f32 is
  // "WAV" against "WAV" and passes, while "a.wav" with flac is refused.
  const std::optional<SoundFormat> named = wav ? SoundFormat::s16 : soundFormatOfName(output);
  if (!named || std::string_view(fileKind(*named)) == fileKind(*format)) return {};
  // Indexed by the enum's value, so a format added or moved in SoundFormat must be added or moved
  // here too.
  static const char* const kNames[] = {"s16", "f32", "flac", "ogg"};  // as SoundFormat
  return "-o " + output + " names " + fileKind(*named) + ", but --format " + kNames[int(*format)] +
         " writes " + fileKind(*format) + "; give one of them";
}

const char* soundFormatText(SoundFormat format) {
  switch (format) {
    case SoundFormat::s16:
      return "16-bit PCM";
    case SoundFormat::f32:
      return "32-bit float";
    case SoundFormat::flac:
      return "16-bit FLAC";
    case SoundFormat::ogg:
      return "Ogg Vorbis";
  }
  return "";
}

const char* soundFormatExtension(SoundFormat format) {
  switch (format) {
    case SoundFormat::flac:
      return ".flac";
    case SoundFormat::ogg:
      return ".ogg";
    default:
      return ".wav";
  }
}

// The index advances in the loop header, so a sample skipped by continue still counts. It runs on
// across Blocks: with Blocks of 300, the third sample of the second has index 302.
void SampleCount::add(const float* block) {
  for (int i = 0; i < fg::kStereoBlock; ++i, ++samples) {
    const double v = block[i];
    if (!std::isfinite(v)) {
      if (invalid++ == 0) firstInvalid = samples;
      if (std::isinf(v)) ++infinite;
      continue;
    }
    if (std::fabs(v) > peak) peak = std::fabs(v);
    // toPcm16 clamps what lies beyond 32767 after scaling by 32767.
    if (std::fabs(v * 32767.0) > 32767.0 && clamped++ == 0) firstClamped = samples;
  }
}

namespace {

// Full scale is a peak of 1.0, giving +0.0 dBFS; a peak of 2.0 gives +6.0.
std::string dbfs(double peak) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f dBFS", 20.0 * std::log10(peak));
  return text;
}

}  // namespace

struct SoundFile::Encoder {
  SNDFILE* file = nullptr;
};

namespace {

// libsndfile writes through the AtomicFile, so a failure is the file's own, with its errno (no
// space, file too large, a closed pipe), not the library's guess at what went wrong.
sf_count_t fileLength(void* file) {
  return static_cast<fg::AtomicFile*>(file)->length();
}
sf_count_t fileSeek(sf_count_t offset, int whence, void* file) {
  return static_cast<fg::AtomicFile*>(file)->seek(offset, whence);
}
sf_count_t fileRead(void*, sf_count_t, void*) {
  return 0;  // an encoder only writes
}
// libsndfile takes a count below the one it asked for as a failed write, so returning 0 carries
// the file's failure back to it.
sf_count_t fileWrite(const void* data, sf_count_t bytes, void* file) {
  auto* f = static_cast<fg::AtomicFile*>(file);
  f->write(data, size_t(bytes));
  return f->failed() ? 0 : bytes;
}
sf_count_t fileTell(void* file) {
  return static_cast<fg::AtomicFile*>(file)->tell();
}
SF_VIRTUAL_IO kFileIo = {fileLength, fileSeek, fileRead, fileWrite, fileTell};

}  // namespace

// The reason for a failure of the encoder: the file's when a write failed, the library's
// otherwise.
std::string SoundFile::encoderError(const char* what) const {
  if (file_.failed()) return file_.failure();
  const char* library = encoder_ && encoder_->file ? sf_strerror(encoder_->file) : "";
  return path_ + ": " + what + (library[0] ? std::string(": ") + library : std::string());
}

SoundFile::SoundFile() = default;
SoundFile::~SoundFile() {
  abandon();
}

bool SoundFile::open(const std::string& path, SoundFormat format, std::string& error,
                     const fg::OutputDirectory* directory) {
  format_ = format;
  path_ = directory ? directory->path() + "/" + path : path;
  if (format == SoundFormat::s16 || format == SoundFormat::f32) {
    fg::WavFormat wav;
    if (format == SoundFormat::f32) {
      wav.formatTag = 3;
      wav.bitsPerSample = 32;
    }
    return wav_.openUnsized(path, wav, error, directory);
  }
  if (!(directory ? file_.openIn(*directory, path, error) : file_.open(path, error, false)))
    return false;
  SF_INFO info{};
  info.samplerate = fg::kFramesPerSecond;
  info.channels = 2;
  info.format = format == SoundFormat::flac ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_16)
                                            : (SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  encoder_ = std::make_unique<Encoder>();
  // libsndfile keeps the address of file_ and hands it to each callback, so this object must stay
  // where it is while the encoder is open.
  encoder_->file = sf_open_virtual(&kFileIo, SFM_WRITE, &info, &file_);
  if (!encoder_->file) {
    // With no handle to ask, sf_strerror(nullptr) gives the reason the last open failed.
    error = file_.failed() ? encoderError("")
                           : path_ + ": cannot encode " + soundFormatText(format) + ": " +
                                 sf_strerror(nullptr);
    file_.abandon();
    encoder_.reset();
    return false;
  }
  // The quality has to be set before the first samples are written.
  if (format == SoundFormat::ogg) {
    double quality = 0.6;
    sf_command(encoder_->file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  }
  return true;
}

void SoundFile::write(const float* block) {
  count_.add(block);
  meter_.add(block);
  ++blocks_;
  switch (format_) {
    case SoundFormat::s16: {
      int16_t pcm[fg::kStereoBlock];
      for (int k = 0; k < fg::kStereoBlock; ++k) pcm[k] = fg::toPcm16(block[k]);
      wav_.write(pcm, sizeof pcm);
      return;
    }
    case SoundFormat::f32:
      wav_.write(block, fg::kStereoBlock * sizeof(float));
      return;
    case SoundFormat::flac: {
      // The first error stays: later Blocks are still counted and metered but no longer reach the
      // encoder.
      if (!error_.empty()) return;
      short pcm[fg::kStereoBlock];
      for (int k = 0; k < fg::kStereoBlock; ++k) pcm[k] = fg::toPcm16(block[k]);
      // The count is in frames, a left and right pair each, not in single samples.
      if (sf_writef_short(encoder_->file, pcm, fg::kBlockFrames) != fg::kBlockFrames)
        error_ = encoderError("cannot encode");
      return;
    }
    case SoundFormat::ogg: {
      if (!error_.empty()) return;
      if (sf_writef_float(encoder_->file, block, fg::kBlockFrames) != fg::kBlockFrames)
        error_ = encoderError("cannot encode");
      return;
    }
  }
}

// Divides what a 32-bit size leaves after the header by the bytes of a Block. With 300 samples a
// Block, s16 gives 4294967251 / 600 = 7158278 and f32 gives 4294967237 / 1200 = 3579139. -1 means
// that no limit is computed.
long long SoundFile::maxBlocks(SoundFormat format) {
  switch (format) {
    case SoundFormat::s16:
      return (0xffffffffLL - 44) / (fg::kStereoBlock * 2);
    case SoundFormat::f32:
      return (0xffffffffLL - 58) / (fg::kStereoBlock * 4);
    default:
      return -1;
  }
}

bool SoundFile::failed() const {
  return encoder_ ? !error_.empty() : wav_.failed();
}

bool SoundFile::commit(std::string& error) {
  if (!encoder_) return wav_.commit(error);
  // Closing can still write encoded data through file_, so it comes before file_ is checked or
  // committed.
  const int closed = sf_close(encoder_->file);
  // sf_close has freed the handle; encoderError must find null here, or it would ask libsndfile
  // about freed memory.
  encoder_->file = nullptr;
  if (error_.empty() && (closed != 0 || file_.failed()))
    error_ = encoderError("cannot finish the encoded file");
  encoder_.reset();
  if (!error_.empty()) {
    error = error_;
    file_.abandon();
    return false;
  }
  return file_.commit(error);
}

void SoundFile::abandon() {
  if (encoder_) {
    // Closed while file_ is still open, since closing may call the write and seek callbacks.
    sf_close(encoder_->file);
    encoder_.reset();
  }
  file_.abandon();
  wav_.abandon();
}

// Infinities are added because SampleCount keeps them out of clamped: 3 clamped, 1 infinite and 2
// NaN are reported as 4 samples. The peak covers the finite ones alone.
void reportClamps(const std::string& path, const SoundFile& file) {
  const SampleCount& c = file.samples();
  const SoundFormat f = file.format();
  // NaN becomes 0 and an infinity full scale.
  if ((f != SoundFormat::s16 && f != SoundFormat::flac) || c.clamped + c.infinite == 0) return;
  printError(path + ": warning: " + std::to_string(c.clamped + c.infinite) +
             " samples clamped to full scale in 16 bits; the float peak is " + dbfs(c.peak));
}

}  // namespace songtool

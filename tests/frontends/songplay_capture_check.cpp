// Compares what songplay handed to the audio device (a raw capture of 16-bit stereo frames, as
// SDL's disk driver writes it) with what songwav wrote for the same song:
//
//   songplay_capture_check <FernglowDrift.wav> <capture> <frames>
//
// Both start with silence of their own length (the player's head start and the device's
// start-up; the song's own first silent frames), so each is compared from its first sounding
// frame on. The capture must then hold the wav's frames exactly, to the last one, followed by
// nothing but silence. Exit code 0 when it does; otherwise one line saying where it does not.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr size_t kWavHeaderBytes = 44;
constexpr size_t kFrameBytes = 4;

bool readFile(const char* path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The index of the first frame that is not silence, or frames if all are.
size_t firstSounding(const uint8_t* data, size_t frames) {
  for (size_t f = 0; f < frames; ++f) {
    const uint8_t* p = data + f * kFrameBytes;
    if (p[0] | p[1] | p[2] | p[3]) return f;
  }
  return frames;
}

int16_t sample(const uint8_t* p) {
  return int16_t(uint16_t(p[0] | p[1] << 8));
}

int fail(const char* message, size_t frame = 0, const uint8_t* want = nullptr,
         const uint8_t* got = nullptr) {
  std::fprintf(stderr, "capture check: %s", message);
  if (!want && frame != 0) std::fprintf(stderr, " at song frame %zu", frame);
  if (want && got) {
    std::fprintf(stderr, " at song frame %zu: expected (%d, %d), heard (%d, %d)", frame,
                 sample(want), sample(want + 2), sample(got), sample(got + 2));
  }
  std::fprintf(stderr, "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: songplay_capture_check <wav> <capture> <frames>");
  std::vector<uint8_t> wav, capture;
  if (!readFile(argv[1], wav)) return fail("cannot read the wav file");
  if (!readFile(argv[2], capture)) return fail("cannot read the capture");
  const size_t frames = size_t(std::strtoull(argv[3], nullptr, 10));

  if (wav.size() < kWavHeaderBytes || std::memcmp(wav.data(), "RIFF", 4) != 0 ||
      std::memcmp(wav.data() + 36, "data", 4) != 0) {
    return fail("the wav file has no RIFF header with its data chunk at byte 36");
  }
  const size_t dataBytes = le32(wav.data() + 40);
  if (dataBytes != frames * kFrameBytes || wav.size() != kWavHeaderBytes + dataBytes) {
    return fail("the wav file does not hold exactly the song's frames");
  }
  if (capture.size() % kFrameBytes != 0) return fail("the capture is not whole frames");

  const uint8_t* song = wav.data() + kWavHeaderBytes;
  const size_t songStart = firstSounding(song, frames);
  if (songStart == frames) return fail("the song is silence: nothing to compare");
  const size_t songFrames = frames - songStart;
  song += songStart * kFrameBytes;

  const size_t heardFrames = capture.size() / kFrameBytes;
  const size_t heardStart = firstSounding(capture.data(), heardFrames);
  if (heardStart == heardFrames) return fail("the capture is silence");
  const uint8_t* heard = capture.data() + heardStart * kFrameBytes;
  const size_t heardAfter = heardFrames - heardStart;

  for (size_t f = 0; f < songFrames; ++f) {
    if (f == heardAfter) return fail("the capture ends before the song", songStart + f);
    const uint8_t* want = song + f * kFrameBytes;
    const uint8_t* got = heard + f * kFrameBytes;
    if (std::memcmp(want, got, kFrameBytes) != 0) {
      return fail("the capture differs", songStart + f, want, got);
    }
  }
  const size_t tailStart = heardStart + songFrames;
  const size_t tail =
      firstSounding(capture.data() + tailStart * kFrameBytes, heardFrames - tailStart);
  if (tail != heardFrames - tailStart) return fail("sound follows the end of the song");

  std::printf(
      "capture check: %zu frames of the song heard exactly, after %zu frames of silence, "
      "then %zu frames of silence\n",
      songFrames, heardStart, heardFrames - tailStart);
  return 0;
}

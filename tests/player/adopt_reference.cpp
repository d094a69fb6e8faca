// The reference for songtool play --watch: what the player hands to the device when it adopts an
// edit. Renders OLD from its start, adopts NEW between Blocks AT - 1 and AT, and writes Blocks
// [FROM, END) as a 16-bit stereo WAV:
//
//   adopt_reference OLD NEW FROM AT END OUT.wav
//
// Exit code 0 when written; otherwise one line saying why.

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/engine.h"
#include "engine/facade/output.h"
#include "songformat/song_file.h"

namespace {

bool imageOf(const char* path, fg::SongImage& image) {
  const fg::SongFile file = fg::readSongFile(path);
  if (!file.ok()) {
    std::fprintf(stderr, "%s\n", file.error.c_str());
    return false;
  }
  const fg::LoadResult r = fg::readSongImage(file.image, image);
  if (!r.ok()) std::fprintf(stderr, "%s: %s\n", path, r.message.c_str());
  return r.ok();
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: adopt_reference OLD NEW FROM AT END OUT.wav\n");
    return 2;
  }
  fg::prepareEngine();
  fg::SongImage old, next;
  if (!imageOf(argv[1], old) || !imageOf(argv[2], next)) return 1;
  const long long from = std::atoll(argv[3]), at = std::atoll(argv[4]), end = std::atoll(argv[5]);
  fg::Engine engine;
  if (const fg::LoadResult r = engine.load(old); !r.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], r.message.c_str());
    return 1;
  }
  fg::Adoption adoption = fg::prepareAdoption(old, next);
  std::vector<int16_t> pcm;
  std::thread render = fg::startRenderThread([&] {
    for (long long b = 0; b < end; ++b) {
      if (b == at && !engine.adopt(adoption).adopted) return;
      const float* block = engine.renderBlock();
      if (b >= from)
        for (int i = 0; i < fg::kStereoBlock; ++i) pcm.push_back(fg::toPcm16(block[i]));
    }
    engine.stop();
  });
  render.join();
  if (pcm.size() != size_t(end - from) * fg::kStereoBlock) {
    std::fprintf(stderr, "adopt_reference: the new version was not adopted\n");
    return 1;
  }
  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
  const uint32_t data = uint32_t(pcm.size() * 2);
  put32(wav, 36 + data);
  for (char c : std::string("WAVEfmt ")) wav.push_back(uint8_t(c));
  put32(wav, 16);
  put32(wav, 1 | 2 << 16);  // PCM, 2 channels
  put32(wav, 44100);
  put32(wav, 44100 * 4);
  put32(wav, 4 | 16 << 16);  // 4 bytes a frame, 16 bits
  for (char c : std::string("data")) wav.push_back(uint8_t(c));
  put32(wav, data);
  for (int16_t s : pcm) {
    wav.push_back(uint8_t(uint16_t(s) & 0xff));
    wav.push_back(uint8_t(uint16_t(s) >> 8));
  }
  FILE* out = std::fopen(argv[6], "wb");
  if (!out || std::fwrite(wav.data(), 1, wav.size(), out) != wav.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "adopt_reference: cannot write %s\n", argv[6]);
    return 1;
  }
  return 0;
}

// Compares what songtool play handed to the audio device (a raw capture of 16-bit stereo frames,
// as SDL's disk driver writes it) with renders of the same song:
//
//   play_capture_check CAPTURE SEGMENT...
//
// SEGMENT is WAV, WAV@FIRST or WAV@FIRST+COUNT (frames of a 16-bit stereo WAV file), and the
// capture must be the segments one after the other. A segment written ~WAV... may be cut short
// anywhere (a jump or a stop came while it played) and be followed by silence (the jump's own
// moment without sound) before the next; the next then starts at its first sounding frame. The
// capture may start with silence (the device's start) and must end with nothing but silence.
// Exit code 0 when it matches; otherwise one line saying where it does not.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Frame {
  int16_t left, right;
  bool operator==(const Frame&) const = default;
  bool silent() const { return left == 0 && right == 0; }
};

struct Segment {
  std::string given;  // as on the command line
  std::vector<Frame> frames;
  bool cut = false;
};

bool readFrames(const std::string& path, size_t first, long long count, std::vector<Frame>& out,
                std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path;
    return false;
  }
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  size_t at = 12;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
    why = path + " is not a WAV file";
    return false;
  }
  while (at + 8 <= bytes.size()) {
    const uint32_t size = uint32_t(bytes[at + 4]) | uint32_t(bytes[at + 5]) << 8 |
                          uint32_t(bytes[at + 6]) << 16 | uint32_t(bytes[at + 7]) << 24;
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      const size_t frames = std::min<size_t>(size, bytes.size() - at - 8) / 4;
      if (first > frames) first = frames;
      const size_t n = count < 0 ? frames - first : std::min<size_t>(size_t(count), frames - first);
      out.resize(n);
      std::memcpy(out.data(), bytes.data() + at + 8 + first * 4, n * 4);
      return true;
    }
    at += 8 + size + (size & 1);
  }
  why = path + " has no data chunk";
  return false;
}

size_t skipSilence(const std::vector<Frame>& f, size_t at) {
  while (at < f.size() && f[at].silent()) ++at;
  return at;
}

const std::vector<Frame>* capture;
const std::vector<Segment>* segments;
size_t worstSegment = 0, worstFrame = 0;

// Does the capture from `at` on hold the segments from `index` on? After a cut (or at the
// start) silence may come first and the segment starts at its first sounding frame.
bool matches(size_t index, size_t at, bool gap) {
  const std::vector<Frame>& c = *capture;
  if (index == segments->size()) {
    if (skipSilence(c, at) == c.size()) return true;
    if (index > worstSegment || (index == worstSegment && at > worstFrame)) {
      worstSegment = index;
      worstFrame = at;
    }
    return false;
  }
  const Segment& s = (*segments)[index];
  size_t from = 0;
  if (gap) {
    at = skipSilence(c, at);
    from = skipSilence(s.frames, 0);
  }
  size_t same = 0;
  while (from + same < s.frames.size() && at + same < c.size() &&
         c[at + same] == s.frames[from + same])
    ++same;
  if (index > worstSegment || (index == worstSegment && at + same > worstFrame)) {
    worstSegment = index;
    worstFrame = at + same;
  }
  if (!s.cut) return from + same == s.frames.size() && matches(index + 1, at + same, false);
  // Cut somewhere within what matched: the longest first.
  for (size_t n = same + 1; n-- > 0;)
    if (matches(index + 1, at + n, true)) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: play_capture_check CAPTURE [~]WAV[@FIRST[+COUNT]]...\n");
    return 2;
  }
  std::vector<Frame> heard;
  {
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    heard.resize(bytes.size() / 4);
    std::memcpy(heard.data(), bytes.data(), heard.size() * 4);
  }
  std::vector<Segment> parts;
  for (int i = 2; i < argc; ++i) {
    Segment s;
    std::string text = argv[i];
    s.given = text;
    if (!text.empty() && text[0] == '~') {
      s.cut = true;
      text.erase(0, 1);
    }
    size_t first = 0;
    long long count = -1;
    if (const size_t atSign = text.rfind('@'); atSign != std::string::npos) {
      const std::string range = text.substr(atSign + 1);
      text.resize(atSign);
      first = size_t(std::strtoull(range.c_str(), nullptr, 10));
      if (const size_t plus = range.find('+'); plus != std::string::npos)
        count = std::strtoll(range.c_str() + plus + 1, nullptr, 10);
    }
    std::string why;
    if (!readFrames(text, first, count, s.frames, why)) {
      std::fprintf(stderr, "capture check: %s\n", why.c_str());
      return 2;
    }
    parts.push_back(std::move(s));
  }
  capture = &heard;
  segments = &parts;
  if (skipSilence(heard, 0) == heard.size()) {
    std::fprintf(stderr, "capture check: the capture is silence\n");
    return 1;
  }
  if (!matches(0, 0, true)) {
    std::fprintf(stderr, "capture check: the capture (%zu frames) differs at frame %zu, in %s\n",
                 heard.size(), worstFrame,
                 worstSegment < parts.size() ? parts[worstSegment].given.c_str()
                                             : "the silence after the last segment");
    return 1;
  }
  std::printf("capture check: %zu frames, as the renders\n", heard.size());
  return 0;
}

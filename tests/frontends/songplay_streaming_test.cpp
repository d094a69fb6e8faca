// The player's streaming logic against a simulated looping device whose play cursor the test
// moves: the head start, the free-space arithmetic and wrapped writes, the end of the song,
// rendering that falls behind, writes that fail, and a device that goes away.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "player/looping_output.h"
#include "songplay/playback.h"
#include "songplay/streaming.h"

namespace fg::songplay {
namespace {

using player::kLoopFrames;
using player::LoopBuffer;

// A device that plays only when the test says so: play(n) reads n bytes at the cursor, as the
// audio callback does, and keeps everything it read.
class SimulatedOutput final : public LoopingOutput {
 public:
  struct Write {
    int offset;
    int size;
    bool operator==(const Write&) const = default;
  };

  int playCursor() override { return loop.cursor(); }

  bool write(int offset, std::span<const uint8_t> bytes) override {
    if (int(calls++) == failingCall) return false;
    writes.push_back({offset, int(bytes.size())});
    return loop.write(offset, bytes);
  }

  bool lost(std::string& reason) override {
    if (gone) reason = "unplugged";
    return gone;
  }

  void play(int bytes) {
    const size_t start = played.size();
    played.resize(start + size_t(bytes));
    loop.read(played.data() + start, bytes);
  }

  LoopBuffer loop;
  std::vector<Write> writes;
  std::vector<uint8_t> played;
  int failingCall = -1;  // the index of the one write call that fails
  int calls = 0;
  bool gone = false;  // the device has gone away
};

// A song frame no other frame near it repeats and that is never silence.
int16_t leftOf(int frame) {
  return int16_t(1 + frame % 30011);
}
int16_t rightOf(int frame) {
  return int16_t(-1 - frame % 29989);
}

void fillSong(Playback& playback, int firstFrame = 0) {
  float* out = playback.outputBuffer.get();
  for (int f = firstFrame; f < playback.frameCount; ++f) {
    out[2 * size_t(f)] = leftOf(f);
    out[2 * size_t(f) + 1] = rightOf(f);
  }
}

struct Frame {
  int16_t left;
  int16_t right;
  bool operator==(const Frame&) const = default;
};

std::vector<Frame> framesOf(const uint8_t* bytes, size_t size) {
  std::vector<Frame> frames(size / kBytesPerFrame);
  for (size_t i = 0; i < frames.size(); ++i) {
    const uint8_t* b = bytes + i * kBytesPerFrame;
    frames[i] = {int16_t(b[0] | b[1] << 8), int16_t(b[2] | b[3] << 8)};
  }
  return frames;
}

std::vector<Frame> songFrames(int first, int end) {
  std::vector<Frame> frames;
  for (int f = first; f < end; ++f) frames.push_back({leftOf(f), rightOf(f)});
  return frames;
}

constexpr Frame kSilence{0, 0};

std::vector<Frame> stagedFrames(const StreamState& state, int frames) {
  return framesOf(state.staging.data(), size_t(frames) * kBytesPerFrame);
}

// A short song that is rendered completely and whose playback has started.
struct Fixture {
  explicit Fixture(int blocks = 1100) : playback(blocks) {
    fillSong(playback);
    playback.renderedBlockCount = blocks;
    playback.playbackStarted = true;
  }
  Playback playback;
  StreamState state;
  SimulatedOutput output;
};

TEST(SongplayStreaming, NothingIsStagedBeforeTheHeadStart) {
  struct Case {
    bool started;
    int rendered;
    int staged;  // frames of the song staged by a request for 100
  };
  const Case cases[] = {
      {false, 1100, 0}, {true, 0, 0}, {true, 1000, 0}, {true, 1001, 100}, {true, 1100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "started " << c.started << ", rendered " << c.rendered);
    Fixture f;
    f.playback.playbackStarted = c.started;
    f.playback.renderedBlockCount = c.rendered;
    std::memset(f.state.staging.data(), 0x5a, f.state.staging.size());
    EXPECT_EQ(fillStaging(f.state, f.playback, 100), c.staged);
    EXPECT_EQ(f.state.playIndex, c.staged);
    if (c.staged == 0) {
      // The buffer keeps what it held: at start that is silence.
      for (uint8_t b : f.state.staging) ASSERT_EQ(b, 0x5a);
    } else {
      EXPECT_EQ(stagedFrames(f.state, 100), songFrames(0, 100));
    }
  }
}

TEST(SongplayStreaming, TheDevicePlaysSilenceDuringTheHeadStart) {
  Fixture f;
  f.playback.renderedBlockCount = 1000;
  f.output.play(8820);
  EXPECT_EQ(streamStep(f.state, f.playback, f.output), StepResult::playing);
  EXPECT_EQ(f.output.writes, (std::vector<SimulatedOutput::Write>{{0, 8820}}));
  EXPECT_EQ(f.state.writePosition, 8820);
  EXPECT_EQ(f.state.playIndex, 0);
  f.output.play(kLoopBytes);
  for (uint8_t b : f.output.played) ASSERT_EQ(b, 0);
}

// A build whose song is shorter than the head start would otherwise wait for ever.
TEST(SongplayStreaming, ASongShorterThanTheHeadStartPlaysOnceRendered) {
  Fixture f(600);
  f.playback.renderedBlockCount = 599;
  EXPECT_EQ(fillStaging(f.state, f.playback, 10), 0);
  f.playback.renderedBlockCount = 600;
  EXPECT_EQ(fillStaging(f.state, f.playback, 10), 10);
}

TEST(SongplayStreaming, FreeSpaceAndWrappedWrites) {
  struct Case {
    int writePosition;
    int cursor;
    std::vector<SimulatedOutput::Write> writes;
  };
  const std::vector<Case> cases = {
      {44000, 100, {{44000, 100}, {0, 100}}},  // 200 bytes, 50 frames, round the end
      {0, 124, {}},                            // below 128 bytes: no write this poll
      {0, 128, {{0, 128}}},
      {8820, 8816, {{8820, 35280}, {0, 8816}}},  // all but 4 bytes of the loop
      {0, 0, {}},                                // the cursor on the write position
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "writePosition " << c.writePosition << ", cursor " << c.cursor);
    Fixture f;
    f.state.writePosition = c.writePosition;
    f.output.play(c.cursor);
    EXPECT_EQ(streamStep(f.state, f.playback, f.output), StepResult::playing);
    EXPECT_EQ(f.output.writes, c.writes);
    int bytes = 0;
    for (const auto& w : c.writes) bytes += w.size;
    EXPECT_EQ(f.state.playIndex, bytes / kBytesPerFrame);
    EXPECT_EQ(f.state.writePosition, (c.writePosition + bytes) % kLoopBytes);

    // The frames lie in the loop in order from the old write position on.
    f.output.played.clear();
    f.output.play((c.writePosition - c.cursor + kLoopBytes) % kLoopBytes);
    f.output.played.clear();
    f.output.play(bytes);
    EXPECT_EQ(framesOf(f.output.played.data(), f.output.played.size()),
              songFrames(0, bytes / kBytesPerFrame));
  }
}

// The song's last frame, 8996399 in the full build, goes to the device; the rest of that refill
// is silence, and the player reports the song played only once the device has read that frame.
TEST(SongplayStreaming, TheLastFrameIsPlayedBeforeTheEnd) {
  Fixture f(59976);
  ASSERT_EQ(f.playback.frameCount, 8996400);
  // What the loop held from a lap ago.
  const std::vector<uint8_t> earlier(kLoopBytes, 0x77);
  ASSERT_TRUE(f.output.loop.write(0, earlier));
  f.state.playIndex = 8996360;
  f.output.play(400);  // 100 frames free, 40 left in the song
  ASSERT_EQ(streamStep(f.state, f.playback, f.output), StepResult::playing);
  EXPECT_EQ(f.state.playIndex, 8996400);
  std::vector<Frame> expected = songFrames(8996360, 8996400);
  expected.resize(100, kSilence);
  EXPECT_EQ(stagedFrames(f.state, 100), expected);

  // The device first reads what was queued before (the loop less the 400 bytes just read),
  // then the 40 frames; polls go on writing silence behind the cursor.
  f.output.played.clear();
  for (int remaining = kLoopBytes - 400 + 39 * kBytesPerFrame; remaining > 0; remaining -= 8820) {
    f.output.play(std::min(remaining, 8820));
    ASSERT_EQ(streamStep(f.state, f.playback, f.output), StepResult::playing);
  }
  f.output.play(kBytesPerFrame);  // frame 8996399
  EXPECT_EQ(streamStep(f.state, f.playback, f.output), StepResult::songPlayed);

  const auto played = framesOf(f.output.played.data(), f.output.played.size());
  ASSERT_EQ(played.size(), size_t(kLoopFrames - 100 + 40));
  EXPECT_EQ(std::vector<Frame>(played.end() - 40, played.end()), songFrames(8996360, 8996400));
  // Behind the end the loop holds silence, not the song of a lap ago, up to the song's last
  // frame.
  f.output.played.clear();
  f.output.play(kLoopBytes - kBytesPerFrame);
  const auto after = framesOf(f.output.played.data(), f.output.played.size());
  EXPECT_EQ(after, std::vector<Frame>(kLoopFrames - 1, kSilence));
}

// Rendering stops for a while after the head start: the device plays silence from the first
// frame not rendered yet, and when rendering catches up, playback goes on from that frame.
// The whole run, heard through the device, is the song with silence before, within and after.
TEST(SongplayStreaming, PlaybackResumesAtTheFrameNotYetRendered) {
  Fixture f(1100);
  f.playback.renderedBlockCount = 1001;
  const int stallFrame = 1001 * kFramesPerBlock;

  int polls = 0;
  int stalledPolls = 0;
  StepResult result = StepResult::playing;
  while (result == StepResult::playing) {
    ASSERT_LT(++polls, 1000);
    f.output.play(8820);
    if (f.state.playIndex == stallFrame && ++stalledPolls == 5) {
      f.playback.renderedBlockCount = 1100;
    }
    result = streamStep(f.state, f.playback, f.output);
    if (f.playback.renderedBlockCount == 1001) {
      ASSERT_LE(f.state.playIndex, stallFrame);
    }
  }
  ASSERT_EQ(stalledPolls, 5);

  const auto played = framesOf(f.output.played.data(), f.output.played.size());
  std::vector<Frame> heard;
  size_t lastFrame = 0, gap = 0;
  for (size_t i = 0; i < played.size(); ++i) {
    if (played[i] == kSilence) continue;
    if (heard.size() == size_t(stallFrame)) gap = i - lastFrame - 1;
    heard.push_back(played[i]);
    lastFrame = i;
  }
  EXPECT_EQ(heard, songFrames(0, f.playback.frameCount));
  EXPECT_GE(gap, 4u * 8820 / kBytesPerFrame);  // the stall was heard as silence
  // The end was reported within one poll after the device read the last frame.
  EXPECT_LE(played.size() - 1 - lastFrame, 8820u / kBytesPerFrame);
}

// A write that fails keeps its frames: the next poll writes the same frames to the same place.
TEST(SongplayStreaming, AFailedWriteLosesNoFrames) {
  struct Case {
    int writePosition;
    int cursor;
    int failingCall;  // 1: the second piece of a wrapped write
  };
  const Case cases[] = {{0, 8820, 0}, {44000, 100, 0}, {44000, 100, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "writePosition " << c.writePosition << ", failing call " << c.failingCall);
    Fixture f;
    f.state.writePosition = c.writePosition;
    f.output.failingCall = c.failingCall;
    f.output.play(c.cursor);
    streamStep(f.state, f.playback, f.output);
    EXPECT_EQ(f.state.playIndex, 0);
    EXPECT_EQ(f.state.writePosition, c.writePosition);

    f.output.play(400);
    streamStep(f.state, f.playback, f.output);
    const int bytes = (c.cursor + 400 - c.writePosition + kLoopBytes) % kLoopBytes;
    EXPECT_EQ(f.state.playIndex, bytes / kBytesPerFrame);
    f.output.played.clear();
    f.output.play(kLoopBytes - bytes);
    f.output.played.clear();
    f.output.play(bytes);
    EXPECT_EQ(framesOf(f.output.played.data(), f.output.played.size()),
              songFrames(0, bytes / kBytesPerFrame));
  }
}

// A device that goes away ends the streaming with its reason, mid-song, before anything more is
// written to it.
TEST(SongplayStreaming, ALostDeviceEndsTheStreaming) {
  Fixture f;
  f.output.play(8820);
  ASSERT_EQ(streamStep(f.state, f.playback, f.output), StepResult::playing);
  const size_t writes = f.output.writes.size();
  f.output.gone = true;
  f.output.play(8820);
  EXPECT_EQ(streamStep(f.state, f.playback, f.output), StepResult::deviceLost);
  EXPECT_EQ(f.state.failure, "unplugged");
  EXPECT_EQ(f.output.writes.size(), writes);

  std::string failure;
  EXPECT_EQ(streamingThread(f.playback, f.output, failure), StepResult::deviceLost);
  EXPECT_EQ(failure, "unplugged");
}

TEST(SongplayLoopBuffer, ReadsWrapAndWritesStayInside) {
  LoopBuffer loop;
  std::vector<uint8_t> pattern(kLoopBytes);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7 + 3);
  ASSERT_TRUE(loop.write(0, pattern));
  EXPECT_FALSE(loop.write(44000, std::span<const uint8_t>(pattern).first(101)));
  EXPECT_FALSE(loop.write(-4, std::span<const uint8_t>(pattern).first(4)));

  std::vector<uint8_t> out(kLoopBytes + 8192);
  loop.read(out.data(), 44000);
  EXPECT_EQ(loop.cursor(), 44000);
  loop.read(out.data(), int(out.size()));  // more than a whole loop
  EXPECT_EQ(loop.cursor(), (44000 + int(out.size())) % kLoopBytes);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], pattern[(44000 + i) % kLoopBytes]) << i;
}

}  // namespace
}  // namespace fg::songplay

#pragma once
// The one thing the player needs from an audio platform: a small looping buffer of 16-bit
// stereo PCM at 44100 Hz that plays round and round from the moment it is opened, a play
// cursor into it, and a way to write bytes into it. The streaming logic keeps the buffer
// filled; it never learns which platform plays it.

#include <cstdint>
#include <span>
#include <string>

#include "engine/model/block.h"

namespace fg::player {

constexpr int kSampleRate = kFramesPerSecond;
constexpr int kBytesPerFrame = 4;  // two signed 16-bit samples, left then right
constexpr int kLoopBytes = 44100;  // 11025 frames, a quarter of a second
constexpr int kLoopFrames = kLoopBytes / kBytesPerFrame;

class LoopingOutput {
 public:
  virtual ~LoopingOutput() = default;

  // The byte offset 0..kLoopBytes-1 that the device reads next. Every byte before it (going
  // back round the loop to the last write) has been handed to the device and may be
  // overwritten. Always a multiple of kBytesPerFrame.
  virtual int playCursor() = 0;

  // Copies bytes into the loop at offset; offset + bytes.size() must not pass kLoopBytes (the
  // caller splits a write that wraps). Returns false if nothing was written.
  virtual bool write(int offset, std::span<const uint8_t> bytes) = 0;

  // True once the device has gone away for good (unplugged, its sound server ended, the file a
  // disk device writes failed), with a reason for people; the song can no longer be heard.
  virtual bool lost(std::string& reason) = 0;
};

// The storage of a looping buffer and its play cursor, without any locking: the audio layer
// guards it with its device lock, a simulated device in a test drives it directly.
class LoopBuffer {
 public:
  LoopBuffer() = default;

  int cursor() const { return cursor_; }

  // What the device does when it wants len more bytes: copies them from the cursor onwards,
  // wrapping at the end of the loop as often as needed, and moves the cursor past them.
  void read(uint8_t* out, int len);

  // Copies bytes in at offset; false (and nothing written) if they would pass the end.
  bool write(int offset, std::span<const uint8_t> bytes);

 private:
  uint8_t bytes_[kLoopBytes] = {};  // silence until written
  int cursor_ = 0;
};

}  // namespace fg::player

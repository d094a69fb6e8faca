/*
 * Copies bytes into and out of a fixed ring; only reading moves the cursor.
 */
#include <algorithm>
#include <cstring>

#include "player/looping_output.h"

namespace fg::player {

void LoopBuffer::read(uint8_t* out, int len) {
  while (len > 0) {
    // From cursor 44000, a read of 200 takes 100 bytes, wraps to 0 and takes 100 more.
    const int run = std::min(len, kLoopBytes - cursor_);
    std::memcpy(out, bytes_ + cursor_, size_t(run));
    out += run;
    len -= run;
    cursor_ = (cursor_ + run) % kLoopBytes;
  }
}

bool LoopBuffer::write(int offset, std::span<const uint8_t> bytes) {
  if (offset < 0 || offset > kLoopBytes || bytes.size() > size_t(kLoopBytes - offset)) {
    return false;
  }
  std::memcpy(bytes_ + offset, bytes.data(), bytes.size());
  return true;
}

}  // namespace fg::player

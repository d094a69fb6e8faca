/*
 * Points descriptor 2 at a memory file for an object's lifetime, then restores it and replays
 * about 64 KiB at most of what was collected. Lines passed to say go to the saved descriptor, so
 * they come out ahead of the collected text.
 */
#include "player/stderr_capture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace fg::player {
namespace {

// What is copied back at most: the libraries' first complaints, not an endless repetition.
constexpr size_t kMostReplayed = 64 * 1024;

// One write may take part of the data, so this repeats until all is out; an error other than EINTR
// drops the rest.
void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= size_t(n);
  }
}

}  // namespace

StderrCapture::StderrCapture(bool replay) : replay_(replay) {
  std::fflush(stderr);
  capture_ = ::memfd_create("songplay-stderr", MFD_CLOEXEC);
  if (capture_ < 0) return;
  // The minimum of 3 keeps the copy off descriptors 0 to 2, even if one is closed.
  saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0 || ::dup2(capture_, STDERR_FILENO) < 0) {
    if (saved_ >= 0) ::close(saved_);
    ::close(capture_);
    saved_ = capture_ = -1;
  }
}

StderrCapture::~StderrCapture() {
  if (saved_ < 0) return;
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  char buffer[4096];
  size_t copied = 0;
  ::lseek(capture_, 0, SEEK_SET);
  while (replay_ && copied < kMostReplayed) {
    const ssize_t n = ::read(capture_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    writeAll(STDERR_FILENO, buffer, size_t(n));
    copied += size_t(n);
  }
  ::close(capture_);
}

void StderrCapture::say(const std::string& line) {
  const std::string text = line + "\n";
  writeAll(saved_ >= 0 ? saved_ : STDERR_FILENO, text.data(), text.size());
}

}  // namespace fg::player

#include "io/temporary_files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace fg {
namespace {

// A fixed table, because the signal handler may read it at any moment: a slot's path is
// written while the slot is claimed and published by the release store of `ready`.
constexpr int kSlots = 16;
// A slot goes from free to claimed to ready and back to free; the handler skips claimed slots,
// whose path may be half written.
enum SlotState : int { kFree, kClaimed, kReady };

struct Slot {
  std::atomic<int> state{kFree};
  int directory = AT_FDCWD;
  char path[PATH_MAX];
};

Slot slots[kSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void onSignal(int signal) {
  const int saved = errno;
  removeTemporaryFiles();
  // End the process as the signal would have, so the parent sees the same status.
  struct sigaction action {};
  // The signal is blocked while its handler runs, so the raise below stays pending and takes
  // effect with the default action once the handler returns.
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
  errno = saved;
}

}  // namespace

void installTemporaryFileCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal : kSignals) {
      struct sigaction previous {};
      if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = onSignal;
      sigemptyset(&action.sa_mask);
      for (int other : kSignals) sigaddset(&action.sa_mask, other);
      ::sigaction(signal, &action, nullptr);
    }
    // A write beyond the file size limit, or into a pipe whose reader has gone, then fails
    // with EFBIG or EPIPE and the writer cleans up and says so.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    ::sigaction(SIGPIPE, &ignore, nullptr);
  });
}

int registerTemporaryFile(const char* path) {
  return registerTemporaryFile(AT_FDCWD, path);
}

int registerTemporaryFile(int directory, const char* path) {
  installTemporaryFileCleanup();
  const size_t length = std::strlen(path);
  if (length >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire))
      continue;
    slots[i].directory = directory;
    std::memcpy(slots[i].path, path, length + 1);
    slots[i].state.store(kReady, std::memory_order_release);
    return i;
  }
  return -1;
}

int createTemporaryFile(int directory, const char* name, int& ticket) {
  installTemporaryFileCleanup();
  sigset_t held, previous;
  sigemptyset(&held);
  for (int signal : kSignals) sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &previous);
  const int fd =
      ::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const int error = errno;
  ticket = fd >= 0 ? registerTemporaryFile(directory, name) : -1;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return fd;
}

void forgetTemporaryFile(int ticket) {
  // Accepts -1, so AtomicFile can call this without a registered file. Callers must drop a ticket
  // after use, since its slot may soon belong to another file.
  if (ticket < 0 || ticket >= kSlots) return;
  slots[ticket].state.store(kFree, std::memory_order_release);
}

void removeTemporaryFiles() noexcept {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) != kReady) continue;
    ::unlinkat(slot.directory, slot.path, 0);
  }
}

}  // namespace fg

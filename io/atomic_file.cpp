/*
 * Turns an output path into an open directory descriptor plus a name in it, then creates, syncs
 * and renames a temporary file relative to that descriptor, so a directory moved or relinked
 * midway does not redirect the result. Both AtomicFile openers go through findPlace to openPlace;
 * writes follow, and commit() either renames the temporary file or reports the first stored
 * failure. abandon() undoes an unfinished output and also runs from the destructor and before a
 * reopen. The notice handler is shared by the whole process, and the signal-time cleanup tracks a
 * temporary file by its ticket. Whole-file reading stands apart from all this.
 */
#include "io/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "io/temporary_files.h"

namespace fg {
namespace {

// The error number is a parameter because it is not always errno: findPlace passes ENOENT for a
// link whose target is empty.
std::string reason(const std::string& path, const char* what, int error) {
  return path + ": " + what + ": " + std::strerror(error);
}

void printNotice(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}
// Shared by all outputs of the process. It is never null, since setOutputNotice puts printNotice
// back for a null handler, so callers use it unchecked.
OutputNotice notice = printNotice;

// A file descriptor closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: the destructor then finds -1 and closes nothing, and the caller must close
  // the descriptor.
  int release() { return std::exchange(fd_, -1); }
  // Closes what is held before taking the new descriptor, so the argument must be a different one,
  // already opened.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// "a/b/c" is "a/b" and "c", "c" is "." and "c", "/c" is "/" and "c"; trailing slashes are
// dropped first. False when there is no file name at the end ("", ".", "..", "/").
bool splitPath(std::string path, std::string& directory, std::string& name) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    directory.assign(1, '.');
    name = path;
  } else {
    // For "/c" the slash is at 0, and raising the length to 1 keeps "/" instead of an empty
    // directory. For "a/b/c" it is at 3, which gives "a/b".
    directory = path.substr(0, std::max<size_t>(slash, 1));
    name = path.substr(slash + 1);
  }
  return !name.empty() && name != "." && name != "..";
}

// The kernel's protected_symlinks rule: in a sticky world-writable directory (/tmp) a link is
// followed only when the user or the directory's owner owns it, so another user's link cannot
// send a file of ours where they choose.
bool mayFollow(const struct stat& link, const struct stat& directory) {
  // Both bits are needed. With mode 1777 owned by user 0 and the process running as user 1000, a
  // link of user 1001 is refused and a link of user 0 followed; with mode 0755 the link's owner
  // does not matter.
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == ::geteuid() || link.st_uid == directory.st_uid;
}

// Where an output ends up: a directory held open and a name in it, every symbolic link on the
// way followed as the rule above allows (with followLinks false, a link is refused).
struct Place {
  Fd directory;
  std::string name;
  bool exists = false;
  struct stat info {};
};

// Takes ownership of startDirectory at once, also when it fails; `shown` serves only for messages.
// Each turn looks at one name: a missing or ordinary entry ends the walk, and a link replaces both
// directory and name for the next turn. A missing file is a success with exists false, because the
// output may still be created there.
bool findPlace(const std::string& shown, int startDirectory, std::string name, bool followLinks,
               Place& place, std::string& error) {
  place.directory.reset(startDirectory);
  for (int links = 0;; ++links) {
    if (::fstatat(place.directory.get(), name.c_str(), &place.info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        error = reason(shown, "cannot look at it", errno);
        return false;
      }
      // After a dangling link this is the name the link points to, so the new file is made at the
      // target and the link stays.
      place.name = name;
      place.exists = false;
      return true;
    }
    if (!S_ISLNK(place.info.st_mode)) {
      // The place is filled in before directories are refused, because OutputDirectory::open
      // accepts that one failure and goes on to use the result.
      place.name = name;
      place.exists = true;
      if (S_ISDIR(place.info.st_mode)) {
        error = shown + ": is a directory";
        return false;
      }
      return true;
    }
    if (!followLinks) {
      error = shown +
              ": a symbolic link stands where the file goes; it is neither followed nor "
              "replaced";
      return false;
    }
    // The rule concerns the directory that holds the link, so the descriptor in hand is examined,
    // not a path that could lead elsewhere by now.
    struct stat directory {};
    if (::fstat(place.directory.get(), &directory) != 0 || !mayFollow(place.info, directory)) {
      error = shown +
              ": a symbolic link of another user in a shared directory (sticky and "
              "world-writable); not followed";
      return false;
    }
    // `links` counts the links already followed: 40 pass, and the 41st ends the walk, which also
    // stops links that point at each other.
    if (links >= 40) {
      errno = ELOOP;
      error = reason(shown, "cannot follow", errno);
      return false;
    }
    char target[PATH_MAX];
    // readlinkat adds no terminator, so one byte of the buffer is kept back for it.
    const ssize_t n = ::readlinkat(place.directory.get(), name.c_str(), target, sizeof target - 1);
    if (n <= 0) {
      error = reason(shown, "cannot read the link", n < 0 ? errno : ENOENT);
      return false;
    }
    target[n] = '\0';
    std::string into;
    // Overwrites `name` for the next turn. A link in /out to "../data/take.wav" gives "../data"
    // and "take.wav"; opened relative to /out that is /data. An absolute target ignores the
    // descriptor it is opened from.
    if (!splitPath(target, into, name)) {
      error = shown + ": the link names a directory";
      return false;
    }
    // The link's own directory part is walked by the kernel, with its own rule.
    const int next =
        ::openat(place.directory.get(), into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      error = reason(shown, "cannot open the directory the link points into", errno);
      return false;
    }
    // The old directory can be closed only now, since a relative target was opened through it.
    place.directory.reset(next);
  }
}

bool findOutput(const std::string& path, bool followLinks, Place& place, std::string& error) {
  std::string directory, name;
  if (!splitPath(path, directory, name)) {
    error = path + ": is a directory";
    return false;
  }
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = reason(path, "cannot open the directory it goes in", errno);
    return false;
  }
  // The descriptor belongs to `place` from here on, so no failure path has to close it.
  return findPlace(path, fd, name, followLinks, place, error);
}

std::string hostName() {
  // Zeroed, with the last byte never offered to gethostname, so a name that is cut short still
  // ends in a null.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
  std::string out;
  // Other characters, a slash among them, become '_', which keeps the host a single part of a file
  // name. The cleanup compares against the same converted text, so both sides agree.
  for (const char* c = host; *c; ++c)
    out += (std::isalnum(uint8_t(*c)) || *c == '.' || *c == '-' || *c == '_') ? *c : '_';
  return out;
}

constexpr size_t kNameMax = 255;

// "NAME.tmp-HOST-PID-": what a temporary file's name starts with, the output's name cut where
// the whole would not fit.
std::string temporaryStem(const std::string& name, const std::string& host, long pid) {
  const std::string tail = ".tmp-" + host + "-" + std::to_string(pid) + "-";
  // Six bytes are reserved for the random letters. Host "box" and process 1234 make a tail of 14
  // bytes, leaving 255 - 14 - 6 = 235 for the output's name.
  const size_t room = kNameMax > tail.size() + 6 ? kNameMax - tail.size() - 6 : 1;
  return name.substr(0, std::min(name.size(), std::max<size_t>(room, 1))) + tail;
}

// Whether `entry` is a temporary file that a process of this host made for the output `name`,
// and which process: "NAME.tmp-HOST-PID-XXXXXX", NAME cut as temporaryStem cuts it.
bool temporaryOf(const std::string& entry, const std::string& name, const std::string& host,
                 long& pid) {
  // Searched from the right, so an output whose own name contains ".tmp-" is still split at the
  // mark added last.
  const size_t mark = entry.rfind(".tmp-");
  if (mark == std::string::npos || mark == 0) return false;
  const std::string stem = entry.substr(0, mark);
  // A shortened stem counts only when the entry is about as long as a name can be. Otherwise
  // "so.tmp-..." would be taken for a leftover of "song".
  if (stem != name && !(entry.size() >= kNameMax - 1 && name.compare(0, stem.size(), stem) == 0))
    return false;
  const std::string rest = entry.substr(mark + 5);
  // Parsed from the right because a host may contain dashes. In "my-box-1234-aB3xYz" the last dash
  // is at 11 and 18 - 11 = 7, the dash and six letters; the dash before it is at 6, leaving host
  // "my-box" and digits "1234".
  const size_t lastDash = rest.rfind('-');
  if (lastDash == std::string::npos || rest.size() - lastDash != 7 || lastDash == 0) return false;
  const size_t pidDash = rest.rfind('-', lastDash - 1);
  if (pidDash == std::string::npos || rest.substr(0, pidDash) != host) return false;
  const std::string digits = rest.substr(pidDash + 1, lastDash - pidDash - 1);
  // Nine digits fit even a 32-bit long, so stol cannot throw on a strange file name.
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  pid = std::stol(digits);
  return pid > 0;
}

// Removes the temporary files of `name` in `directory` left by processes of this host that are
// gone (SIGKILL, a crash, a power cut), owned by the user.
void removeStaleTemporaryFiles(int directory, const std::string& name, const std::string& shown,
                               const std::string& host) {
  // Opening "." gives the listing its own read position and a descriptor that closedir may close,
  // while the caller's stays open. A failure here is passed over, as the output can be written
  // without the cleanup.
  const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return;
  }
  // Names are copied and removed after the scan: readdir may reuse its entry, and the directory
  // does not change while it is being read.
  std::vector<std::pair<std::string, long>> stale;
  while (const dirent* e = ::readdir(listing)) {
    long pid = 0;
    // This process may have another output of the same name in progress, so its own files are left
    // alone.
    if (!temporaryOf(e->d_name, name, host, pid) || pid == long(::getpid())) continue;
    // Signal 0 only tests whether the process exists. Success or EPERM means that it does; only
    // ESRCH shows that it is gone.
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (::fstatat(directory, e->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
      continue;
    stale.emplace_back(e->d_name, pid);
  }
  ::closedir(listing);
  for (const auto& [entry, pid] : stale) {
    if (::unlinkat(directory, entry.c_str(), 0) != 0) continue;
    notice(shown + ": removed " + entry + ", a temporary file left by process " +
           std::to_string(pid) + ", which is gone");
  }
}

// The absolute, normalised form of a path, by its text alone ("a/./b//c/../d" is "CWD/a/b/d").
std::string normalised(const std::string& path) {
  std::string whole = path;
  if (whole.empty() || whole[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) whole = std::string(cwd) + "/" + whole;
  }
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= whole.size()) {
    // Without a further slash the part runs to the end of the text, and `at` then passes the size
    // and ends the loop. A ".." at the root has nothing to pop and is dropped.
    const size_t slash = std::min(whole.find('/', at), whole.size());
    const std::string part = whole.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

}  // namespace

void setOutputNotice(OutputNotice handler) {
  notice = handler ? handler : printNotice;
}

bool sameFile(const std::string& input, const std::string& output) {
  if (input == "-" || output == "-") return false;
  // The text comparison also works when neither file exists yet. The device and inode comparison
  // below catches symbolic and hard links, which the text cannot show.
  if (normalised(input) == normalised(output)) return true;
  struct stat in {
  }, out{};
  return ::stat(input.c_str(), &in) == 0 && ::stat(output.c_str(), &out) == 0 &&
         in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// Only looks: nothing is created, and the directory is closed again on return. The target is reset
// first, so a failure leaves both flags false.
bool resolveOutput(const std::string& path, OutputTarget& target, std::string& error) {
  target = OutputTarget{path, false, false};
  if (path == "-") return true;
  Place place;
  if (!findOutput(path, true, place, error)) return false;
  target.exists = place.exists;
  target.special = place.exists && !S_ISREG(place.info.st_mode);
  return true;
}

OutputDirectory::~OutputDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputDirectory::open(const std::string& path, std::string& error) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_ = path;
  // Makes the last level only, so the parent must exist. EEXIST also covers a plain file of that
  // name, which O_DIRECTORY rejects below.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    error = reason(path, "cannot make the directory", errno);
    return false;
  }
  std::string parent, name;
  int fd;
  if (splitPath(path, parent, name)) {
    Place place;
    // findOutput reports a directory as an error, but by then has filled in `place`; that case is
    // the wanted one here, and its message is cleared.
    if (!findOutput(path, true, place, error)) {
      // A directory is what is wanted here.
      if (!place.exists || !S_ISDIR(place.info.st_mode)) return false;
      error.clear();
    }
    // Links were resolved above, so O_NOFOLLOW refuses one put in this place since then.
    fd = ::openat(place.directory.get(), place.name.c_str(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } else {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) {
    error = reason(path, "cannot open the directory", errno);
    return false;
  }
  fd_ = fd;
  return true;
}
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                   size_t maxBytes) {
  bytes.clear();
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = reason(path, "cannot open", errno);
    return false;
  }
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  if (known && S_ISDIR(info.st_mode)) {
    error = path + ": is a directory";
    if (!standardInput) ::close(fd);
    return false;
  }
  const std::string tooLarge =
      path + ": larger than " + std::to_string(maxBytes >> 20) + " MiB, more than any song needs";
  // Refuses a large regular file before reading any of it. Pipes have no size to test, and a file
  // may grow, so the loop checks again.
  if (known && S_ISREG(info.st_mode) && uint64_t(info.st_size) > maxBytes) {
    error = tooLarge;
    if (!standardInput) ::close(fd);
    return false;
  }
  bool ok = true;
  uint8_t chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = reason(path, "cannot read", errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    // Tested before the append, so `bytes` never exceeds the limit, and a file of exactly maxBytes
    // is accepted. After a failure it may hold the part read so far.
    if (bytes.size() + size_t(n) > maxBytes) {
      error = tooLarge;
      ok = false;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (!standardInput) ::close(fd);
  return ok;
}

AtomicFile::~AtomicFile() {
  abandon();
}

bool AtomicFile::open(const std::string& path, std::string& error, bool allowSpecial) {
  abandon();
  installTemporaryFileCleanup();
  path_ = path;
  error_.clear();
  errno_ = 0;
  position_ = end_ = 0;
  if (path == "-") {
    file_ = stdout;
    direct_ = true;
    // Standard output redirected to a file can go back to complete a header; a pipe, a
    // terminal or a file opened for appending cannot.
    struct stat info {};
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    // The flush comes before the offset is read, so text already printed counts as written. If 120
    // bytes went out before, base_ is 120 and offset 4 of this output is byte 124 of the file.
    seekable_ = ::fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode) && flags >= 0 &&
                (flags & O_APPEND) == 0 && std::fflush(stdout) == 0;
    base_ = seekable_ ? ::lseek(STDOUT_FILENO, 0, SEEK_CUR) : 0;
    if (base_ < 0) seekable_ = false, base_ = 0;
    return true;
  }
  Place place;
  if (!findOutput(path, true, place, error)) return false;
  const int directory = place.directory.release();
  return openPlace(directory, place.name, path, allowSpecial, error);
}

bool AtomicFile::openIn(const OutputDirectory& directory, const std::string& name,
                        std::string& error) {
  abandon();
  installTemporaryFileCleanup();
  path_ = directory.path() + "/" + name;
  error_.clear();
  errno_ = 0;
  position_ = end_ = 0;
  // AtomicFile closes its directory when done, so it gets a duplicate and the OutputDirectory can
  // serve further files. One that was never opened has descriptor -1 and fails here.
  const int fd = ::fcntl(directory.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    error = reason(directory.path(), "cannot open the directory", errno);
    return false;
  }
  Place place;
  if (!findPlace(path_, fd, name, false, place, error)) return false;
  return openPlace(place.directory.release(), place.name, path_, false, error);
}

// Takes ownership of `directory`. Leads either to direct writing, with no temporary file and the
// directory closed early, or to a temporary file with the directory kept for the rename.
bool AtomicFile::openPlace(int directory, const std::string& name, const std::string& shown,
                           bool allowSpecial, std::string& error) {
  directory_ = directory;
  name_ = name;
  struct stat existing {};
  const bool exists = ::fstatat(directory_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    if (!allowSpecial) {
      error = shown + ": not a regular file";
      closeDirectory();
      return false;
    }
    // A terminal, pipe or device: nothing to replace atomically, and renaming over it would
    // destroy the device node.
    const int fd = ::openat(directory_, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    file_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file_) {
      error = reason(shown, "cannot open", errno);
      if (fd >= 0) ::close(fd);
      closeDirectory();
      return false;
    }
    closeDirectory();
    direct_ = true;
    seekable_ = false;
    return true;
  }
  const std::string host = hostName();
  removeStaleTemporaryFiles(directory_, name_, shown, host);
  const std::string stem = temporaryStem(name_, host, long(::getpid()));
  // Makes names differ between outputs that this process opens at the same clock reading.
  static unsigned counter = 0;
  int fd = -1;
  int ticket = -1;
  std::string temp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long mix = (unsigned long long)now.tv_nsec * 2654435761u + ++counter * 40503u +
                             (unsigned long long)now.tv_sec;
    temp = stem;
    // Writes six base-62 digits, the lowest first: a value of 63 gives 1, 1, 0, 0, 0, 0, or
    // "BBAAAA".
    for (int k = 0; k < 6; ++k, mix /= 62) temp += kLetters[mix % 62];
    // Creation is exclusive, so a name already taken gives EEXIST and another try; any other error
    // would repeat and ends the loop. The file is registered while the ending signals are blocked,
    // so none can fall between the two steps.
    fd = createTemporaryFile(directory_, temp.c_str(), ticket);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = reason(shown, "cannot create a temporary file beside it", errno);
    closeDirectory();
    return false;
  }
  // Set only once the file exists, because abandon() unlinks whatever is named here.
  temp_ = temp;
  tempTicket_ = ticket;
  // The temporary file is private until its mode is set: the replaced file's mode and, where
  // the process may set them, its owner and group (the owner first: a change of owner clears
  // set-user-ID bits); a new file gets the mode a plain creat() would.
  mode_t mode;
  if (exists) {
    // When both cannot be set, the group alone is tried; an owner of -1 leaves the owner
    // unchanged.
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0)
      (void)::fchown(fd, uid_t(-1), existing.st_gid);
    mode = existing.st_mode & 07777;
    if (existing.st_nlink > 1)
      notice(shown + ": has " + std::to_string(existing.st_nlink - 1) +
             " other hard link(s), which keep the old contents; this name gets a new file");
  } else {
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives 0666
    // & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) {
    error = reason(shown, "cannot set the mode of the temporary file", errno);
    ::close(fd);
    // No FILE owns the descriptor yet, so it is closed by hand first; abandon() then removes the
    // file and its ticket.
    abandon();
    return false;
  }
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    error = reason(shown, "cannot open", errno);
    ::close(fd);
    abandon();
    return false;
  }
  direct_ = false;
  seekable_ = false;
  return true;
}

void AtomicFile::closeDirectory() {
  if (directory_ >= 0) ::close(directory_);
  directory_ = -1;
}

// Call it straight after the failing call, while errno still belongs to it. Later failures are
// usually consequences of the first and are not recorded.
void AtomicFile::fail(const char* what) {
  // Named as the caller named it: the temporary file is gone by the time anyone reads this.
  if (error_.empty()) {
    errno_ = errno;
    error_ = reason(path_, what, errno);
  }
}

void AtomicFile::write(const void* data, size_t bytes) {
  if (!file_ || !error_.empty() || bytes == 0) return;
  if (std::fwrite(data, 1, bytes, file_) != bytes) fail("cannot write");
  position_ += (long long)bytes;
  // Overwriting does not lengthen the file: 4 bytes written at position 0 of 1000 leave end_ at
  // 1000.
  end_ = std::max(end_, position_);
}

long long AtomicFile::seek(long long offset, int whence) {
  const long long to = whence == SEEK_SET   ? offset
                       : whence == SEEK_CUR ? position_ + offset
                                            : end_ + offset;
  // A move to the current position succeeds even on a pipe, so asking for the position with offset
  // 0 and SEEK_CUR works everywhere.
  if (to == position_) return position_;
  if (!file_ || !canGoBack() || to < 0) {
    errno = file_ && to >= 0 ? ESPIPE : EINVAL;
    return -1;
  }
  if (!error_.empty()) return -1;
  if (std::fflush(file_) != 0) {
    fail("cannot write");
    return -1;
  }
  if (::fseeko(file_, off_t(base_ + to), SEEK_SET) != 0) {
    fail("cannot go back");
    return -1;
  }
  position_ = to;
  return position_;
}

int AtomicFile::descriptor() const {
  return file_ ? ::fileno(file_) : -1;
}

// Leaves position_ and end_ alone, so the range must lie within what is written and the current
// position must be at the end.
void AtomicFile::rewrite(uint64_t offset, const void* data, size_t bytes) {
  if (!file_ || !error_.empty()) return;
  if (!canGoBack()) {
    errno = ESPIPE;
    fail("cannot go back");
    return;
  }
  // What is buffered goes out first, so a full disk is reported as the write it is.
  if (std::fflush(file_) != 0) {
    fail("cannot write");
    return;
  }
  if (::fseeko(file_, off_t(base_ + (long long)offset), SEEK_SET) != 0) {
    fail("cannot go back");
    return;
  }
  // Flushed at once, so a failed overwrite is recorded here and not blamed on a later write.
  if (std::fwrite(data, 1, bytes, file_) != bytes || std::fflush(file_) != 0) fail("cannot write");
  if (::fseeko(file_, 0, SEEK_END) != 0) fail("cannot go back");
}

bool AtomicFile::commit(std::string& error) {
  if (!file_) {
    error = error_.empty() ? path_ + ": not open" : error_;
    return false;
  }
  if (error_.empty() && std::fflush(file_) != 0) fail("cannot write");
  if (direct_) {
    // Standard output is flushed but stays open for the rest of the program.
    if (file_ != stdout && std::fclose(file_) != 0) fail("cannot close");
    file_ = nullptr;
  } else {
    // The data must reach the disk before the new name does; otherwise a power cut after the
    // rename could leave an empty or partial file in place of the old one.
    if (error_.empty() && ::fsync(::fileno(file_)) != 0) fail("cannot write");
    if (std::fclose(file_) != 0) fail("cannot close");
    file_ = nullptr;
    // Both names are relative to the same held directory, so the rename stays within it and swaps
    // the file in one step. After an earlier failure it is skipped and the target stays untouched.
    if (error_.empty() && ::renameat(directory_, temp_.c_str(), directory_, name_.c_str()) != 0)
      error_ = reason(path_, "cannot rename the finished file into place", errno);
  }
  if (!error_.empty()) {
    error = error_;
    abandon();
    return false;
  }
  // The ticket is dropped before the directory closes, because the signal cleanup uses that
  // descriptor number, which could soon belong to something else.
  forgetTemporaryFile(tempTicket_);
  tempTicket_ = -1;
  temp_.clear();
  closeDirectory();
  return true;
}

// Works in any state, also twice in a row. The file is unlinked before its ticket is dropped, so a
// signal in between still finds it registered. error_ is kept, so failure() can be read after a
// failed commit().
void AtomicFile::abandon() {
  if (file_ && file_ != stdout) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) ::unlinkat(directory_, temp_.c_str(), 0);
  forgetTemporaryFile(tempTicket_);
  tempTicket_ = -1;
  temp_.clear();
  closeDirectory();
}
bool writeFileAtomically(const std::string& path, std::string_view data, std::string& error) {
  AtomicFile file;
  // An early return needs no cleanup, as the destructor abandons whatever was begun. Write
  // failures surface in commit().
  if (!file.open(path, error)) return false;
  file.write(data);
  return file.commit(error);
}

}  // namespace fg

#pragma once
// Temporary files that must not outlive the process: the half-written files beside the outputs
// that AtomicFile renames into place once complete. A registered file is removed when SIGINT,
// SIGTERM, SIGHUP or SIGQUIT ends the process (the signal then ends it as it would have), or when a
// program that ends itself at once calls removeTemporaryFiles first. SIGXFSZ and SIGPIPE are
// ignored, so a write beyond the file size limit or into a pipe whose reader has gone fails
// with EFBIG or EPIPE and the writer cleans up like after any failed write, instead of the
// process dying with the file left behind.

namespace fg {

// Installs the signal handling above, once per process; registerTemporaryFile does it too. A
// signal the process was started with ignored (nohup, a background job) stays ignored.
void installTemporaryFileCleanup();

// Adds a file to remove: `name` in the directory open as `directory` (AT_FDCWD: a path from
// the working directory), which must stay open until the file is forgotten. Returns a ticket
// for forgetTemporaryFile, or -1 when the table is full (16 files at once) or the name too
// long; the file is then only removed by its writer.
int registerTemporaryFile(const char* path);
int registerTemporaryFile(int directory, const char* name);

// Creates `name` in `directory` (O_EXCL, mode 0600, never through a symbolic link) and
// registers it, with the signals above held back between the two, so no signal can end the
// process while the new file is not registered. Returns the open descriptor (or -1 with errno
// set) and the ticket.
int createTemporaryFile(int directory, const char* name, int& ticket);

// The file is gone or has become the real output (renamed into place): no longer removed.
void forgetTemporaryFile(int ticket);

// Removes every registered file now. Async-signal-safe: for signal handlers and for code that
// ends the process with std::_Exit.
void removeTemporaryFiles() noexcept;

}  // namespace fg

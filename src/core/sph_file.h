// Every file Quorrel writes or reads opens through these calls, so that one rule decides
// what kind of file a name may be. Two kinds of name are told apart. A name Quorrel makes
// up (a step file, the PVD, the log, a worker report, a temporary) can be planted in
// advance by someone else: a link there is never followed, and a regular file that has
// other names too is replaced, never written through. A name the caller gives (the path
// of an explicit CSV or VTU write) is the caller's choice: links are followed by the
// kernel, and the caller's own descriptors (/dev/stdout) are written in place. Either
// way nothing hangs on a FIFO and nothing is killed by SIGPIPE.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorrel {

// How an open ended: ok, or why it gave no descriptor.
enum class SphFileOutcome {
    ok,
    failed,       // the system refused the open (missing directory, permission, ...)
    not_regular,  // the name is a FIFO, socket, link or other kind this open does not take
    directory,
    locked,       // another process holds the file's exclusive lock
    foreign,      // a regular file that belongs to another user
};

// Who chose a name to write.
enum class SphNameOrigin {
    generated,  // made up by Quorrel inside a directory
    caller,     // given explicitly by the caller
};

struct SphWriteOptions {
    // Empty the file once it is known to be ours to write (after the lock, if any).
    bool truncate = true;
    // Every write goes to the end of the file.
    bool append = false;
    // Take an exclusive lock without waiting, held until the descriptor is closed.
    bool lock = false;
    // Leave out a regular file that belongs to another user.
    bool own_only = false;
    // Permission bits of a file this open creates (before the umask).
    unsigned mode = 0666;
    SphNameOrigin origin = SphNameOrigin::generated;
};

// Opens `path` for writing. A missing name is created, a regular file is written, a
// character device (/dev/null) is written in place; a socket, block device or directory
// is never opened for writing.
// A generated name is opened inside its directory, held open by descriptor. A link or a
// FIFO at it is refused. A regular file there with more than one link (a hard link
// planted at the name, a `cp -al` snapshot) is not written: a new file is created beside
// it and renamed over the name, so the file's other names keep their content.
// A caller's name follows links. A FIFO is written when it has a reader at the open (the
// open never waits); a name that leads to one of the caller's own descriptors open for
// writing (/dev/stdout, /dev/stderr, /dev/fd/N) is written through that descriptor, at
// its offset and without truncation.
// Returns the descriptor (close-on-exec, blocking) or -1, with the reason in `outcome`
// when given.
[[nodiscard]] int sph_file_open_write(const std::string& path, const SphWriteOptions& options,
                                      SphFileOutcome* outcome = nullptr);

// Opens `path` for reading: regular files only (links to them are followed). A FIFO,
// device or other kind fails at once, without waiting, as not_regular; a directory as
// directory. Returns the descriptor (close-on-exec, blocking) or -1.
[[nodiscard]] int sph_file_open_read(const std::string& path, SphFileOutcome* outcome = nullptr);

// Writes all `size` bytes at `data` to `fd`, going on after interruptions. False when a
// write fails; a pipe or FIFO whose reader has gone is such a failure, and the SIGPIPE it
// raises is held back and discarded, so it never ends the process.
[[nodiscard]] bool sph_file_write_all(int fd, const char* data, std::size_t size);

// Six name characters for a temporary beside its target, differing between processes,
// times and attempts; the exclusive creation, not the name, is what keeps other files safe.
std::string sph_file_unique_suffix(unsigned attempt);

// The message of a write that could not open `path`: `failure` as it is, or, when the
// name was refused for its kind (a link, FIFO, socket or block device), `failure`
// followed by the name and that reason, so that the user can find what is in the way.
// With `name_always`, every failure names the file (a directory in the way says so).
std::string sph_file_open_message(std::string_view failure, std::string_view path, SphFileOutcome outcome,
                                  bool name_always = false);

}  // namespace quorrel

#include "core/sph_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace quorrel {

namespace {

// Names tried for the file that replaces a shared one before giving up.
constexpr int max_temporary_names = 100;
// That file's name: a dot, the name it replaces (cut to fit) and a dot and six characters.
constexpr std::size_t temporary_name_room = 255 - 8;
// The caller's descriptors compared against a name that leads to one, at most.
constexpr rlim_t max_descriptor_scan = rlim_t{1} << 16;

int open_retrying(int dir, const std::string& name, int flags, unsigned mode) {
    int fd;
    do {
        fd = ::openat(dir, name.c_str(), flags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The open was non-blocking only so that a FIFO could not make it wait; what follows
// writes and reads as usual.
bool make_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int give_up(int fd, SphFileOutcome why, SphFileOutcome* outcome) {
    if (fd >= 0) ::close(fd);
    if (outcome != nullptr) *outcome = why;
    return -1;
}

// Why an open for writing gave no descriptor.
SphFileOutcome refusal(int error) {
    switch (error) {
        case ELOOP:  // a link at a generated name
        case ENXIO:  // a FIFO without a reader, a socket
            return SphFileOutcome::not_regular;
        case EISDIR: return SphFileOutcome::directory;
        default: return SphFileOutcome::failed;
    }
}

// A device, or a FIFO that has a reader, is written as it is: nothing to empty.
int in_place(int fd, SphFileOutcome* outcome) {
    if (!make_blocking(fd)) return give_up(fd, SphFileOutcome::failed, outcome);
    return fd;
}

// Where a generated name lives: its directory, held open, and the name within it. All
// that follows is done relative to that one descriptor, so a directory renamed meanwhile
// cannot send a file elsewhere.
struct NamePlace {
    int dir = -1;
    std::string name;
    NamePlace() = default;
    NamePlace(const NamePlace&) = delete;
    NamePlace& operator=(const NamePlace&) = delete;
    ~NamePlace() {
        if (dir >= 0) ::close(dir);
    }
};

bool open_place(const std::string& path, NamePlace& place) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash + 1 == path.size()) {
        // A name ending in a slash is a directory or nothing: the open says which.
        place.name = path;
        place.dir = AT_FDCWD;
        return true;
    }
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    place.name = slash == std::string::npos ? path : path.substr(slash + 1);
    do {
        place.dir = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (place.dir < 0 && errno == EINTR);
    return place.dir >= 0;
}

bool lock_now(int fd, bool& held_elsewhere) {
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    // A file system without locks cannot be shared safely either way; write on.
    held_elsewhere = locked != 0 && errno == EWOULDBLOCK;
    return !held_elsewhere;
}

// A new, empty file at `place` in place of the regular file there, which has other names
// too: created beside it under a name nothing else uses (locked first when asked), then
// renamed over the name. -1 when that fails, with nothing left behind.
int replace_shared(const NamePlace& place, const SphWriteOptions& options) {
    std::string stem(1, '.');
    stem.append(place.name, 0, std::min(place.name.size(), temporary_name_room));
    stem.push_back('.');
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (options.append ? O_APPEND : 0);
    for (int attempt = 0; attempt < max_temporary_names; ++attempt) {
        const std::string temporary = stem + sph_file_unique_suffix(static_cast<unsigned>(attempt));
        const int fd = open_retrying(place.dir, temporary, flags, options.mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        bool held_elsewhere = false;
        if ((!options.lock || lock_now(fd, held_elsewhere)) &&
            ::renameat(place.dir, temporary.c_str(), place.dir, place.name.c_str()) == 0)
            return fd;
        (void)::unlinkat(place.dir, temporary.c_str(), 0);
        ::close(fd);
        return -1;
    }
    return -1;
}

// A regular file found at the name: the owner, lock and link-count rules, then emptied.
// `place` is the generated name's place, null for a caller's name.
int take_regular(int fd, const struct stat& status, const SphWriteOptions& options, const NamePlace* place,
                 SphFileOutcome* outcome) {
    if (options.own_only && status.st_uid != ::geteuid()) return give_up(fd, SphFileOutcome::foreign, outcome);
    bool held_elsewhere = false;
    if (options.lock && !lock_now(fd, held_elsewhere)) return give_up(fd, SphFileOutcome::locked, outcome);
    if (place != nullptr && status.st_nlink > 1) {
        // Another name shares this file: writing it would change that name's content.
        const int fresh = replace_shared(*place, options);
        ::close(fd);
        if (fresh < 0) return give_up(-1, SphFileOutcome::failed, outcome);
        return fresh;
    }
    // No truncation at the open: nothing is emptied before it is known to be ours.
    if (options.truncate && ::ftruncate(fd, 0) != 0) return give_up(fd, SphFileOutcome::failed, outcome);
    if (!make_blocking(fd)) return give_up(fd, SphFileOutcome::failed, outcome);
    return fd;
}

int open_generated(const std::string& path, const SphWriteOptions& options, SphFileOutcome* outcome) {
    NamePlace place;
    if (!open_place(path, place)) return give_up(-1, SphFileOutcome::failed, outcome);
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of waiting.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK |
                      (options.append ? O_APPEND : 0);
    const int fd = open_retrying(place.dir, place.name, flags, options.mode);
    if (fd < 0) return give_up(-1, refusal(errno), outcome);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return give_up(fd, SphFileOutcome::failed, outcome);
    if (S_ISCHR(status.st_mode)) return in_place(fd, outcome);
    // A FIFO here is refused even with a reader: it is not where output belongs.
    if (!S_ISREG(status.st_mode)) return give_up(fd, SphFileOutcome::not_regular, outcome);
    return take_regular(fd, status, options, &place, outcome);
}

// True when resolving `path` goes through a descriptor link of /proc (what /dev/stdout
// and /dev/fd/N lead to). False where the kernel cannot tell.
bool through_descriptor_link(const std::string& path) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) ::close(static_cast<int>(fd));
    return fd < 0 && errno == ELOOP;
#else
    (void)path;
    return false;
#endif
}

// The caller's own descriptor, open for writing, on the file `opened` (just opened at
// `path`) describes: one of the standard three, or any when the name led through a
// descriptor link. -1 for none.
int callers_descriptor(const std::string& path, int opened, const struct stat& status) {
    rlim_t last = 2;
    if (through_descriptor_link(path)) {
        struct rlimit limit {};
        last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min(limit.rlim_cur, max_descriptor_scan) : 1024;
    }
    for (rlim_t k = 0; k <= last; ++k) {
        const int fd = static_cast<int>(k);
        struct stat other {};
        if (fd == opened || ::fstat(fd, &other) != 0) continue;
        if (other.st_dev != status.st_dev || other.st_ino != status.st_ino) continue;
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) return fd;
    }
    return -1;
}

int open_callers(const std::string& path, const SphWriteOptions& options, SphFileOutcome* outcome) {
    const int flags = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (options.append ? O_APPEND : 0);
    const int fd = open_retrying(AT_FDCWD, path, flags, options.mode);
    if (fd < 0) {
        const int error = errno;
        return give_up(-1, error == ELOOP ? SphFileOutcome::failed : refusal(error), outcome);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) return give_up(fd, SphFileOutcome::failed, outcome);
    // The open of a FIFO succeeded, so it has a reader; one that leaves later makes a
    // write fail (sph_file_write_all), nothing more.
    if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) return in_place(fd, outcome);
    if (!S_ISREG(status.st_mode)) return give_up(fd, SphFileOutcome::not_regular, outcome);
    const int own = callers_descriptor(path, fd, status);
    if (own >= 0) {
        // Written at the caller's offset, so what the caller wrote there before stays.
        ::close(fd);
        const int copy = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
        return copy >= 0 ? copy : give_up(-1, SphFileOutcome::failed, outcome);
    }
    return take_regular(fd, status, options, nullptr, outcome);
}

}  // namespace

// Six name characters that differ between processes, times and attempts (the exclusive
// creation, not the name, is what keeps every other file safe).
std::string sph_file_unique_suffix(unsigned attempt) {
    uint64_t x = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                 static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (uint64_t{attempt} + 1) * 0xBF58476D1CE4E5B9ull;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(6, 'A');
    for (char& c : suffix) {
        x ^= x >> 31;
        x *= 0x94D049BB133111EBull;
        c = alphabet[static_cast<std::size_t>(x % alphabet.size())];
        x ^= x >> 29;
    }
    return suffix;
}

int sph_file_open_write(const std::string& path, const SphWriteOptions& options, SphFileOutcome* outcome) {
    if (outcome != nullptr) *outcome = SphFileOutcome::ok;
    if (path.empty()) return give_up(-1, SphFileOutcome::failed, outcome);
    if (options.origin == SphNameOrigin::caller) return open_callers(path, options, outcome);
    return open_generated(path, options, outcome);
}

int sph_file_open_read(const std::string& path, SphFileOutcome* outcome) {
    if (outcome != nullptr) *outcome = SphFileOutcome::ok;
    if (path.empty()) return give_up(-1, SphFileOutcome::failed, outcome);
    const int fd = open_retrying(AT_FDCWD, path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) return give_up(-1, SphFileOutcome::failed, outcome);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return give_up(fd, SphFileOutcome::failed, outcome);
    if (S_ISDIR(status.st_mode)) return give_up(fd, SphFileOutcome::directory, outcome);
    if (!S_ISREG(status.st_mode)) return give_up(fd, SphFileOutcome::not_regular, outcome);
    if (!make_blocking(fd)) return give_up(fd, SphFileOutcome::failed, outcome);
    return fd;
}

bool sph_file_write_all(int fd, const char* data, std::size_t size) {
    // SIGPIPE is held back while writing, so a reader that has gone only makes the write
    // fail with EPIPE; the signal that write raised is then taken off this thread, unless
    // one was already waiting before.
    sigset_t pipe_signal, previous, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    const bool held = ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous) == 0;
    const bool was_pending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    bool written = true, broken = false;
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            written = false;
            broken = put < 0 && errno == EPIPE;
            break;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    if (broken && held && !was_pending) {
        const timespec no_wait{};
        while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    if (held) (void)::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

std::string sph_file_open_message(std::string_view failure, std::string_view path, SphFileOutcome outcome,
                                  bool name_always) {
    std::string message(failure);
    const bool kind = outcome == SphFileOutcome::not_regular;
    if (!kind && (!name_always || path.empty())) return message;
    message += ": ";
    message += path;
    if (kind) message += " is not a regular file";
    if (outcome == SphFileOutcome::directory) message += " is a directory";
    return message;
}

}  // namespace quorrel

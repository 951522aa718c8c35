#include "sph_worker_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace quorrel {

namespace {

// "/" and the name; false when it does not fit (the transport keeps names to 127
// characters, so this never happens for its own names).
bool object_name(const char* name, char (&out)[256]) {
    if (name == nullptr) return false;
    const std::size_t n = std::strlen(name);
    if (n == 0 || n + 2 > sizeof out) return false;
    out[0] = '/';
    std::memcpy(out + 1, name, n + 1);
    return true;
}

// The lock of an open object, taken without waiting.
int lock_now(int fd) {
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// Whether the object at `path` is the one `info` describes.
bool names_object(const char* path, const struct stat& info) {
    const int fd = shm_open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat now {};
    const bool same = fstat(fd, &now) == 0 && now.st_dev == info.st_dev && now.st_ino == info.st_ino;
    close(fd);
    return same;
}

// Whether `bytes` at `offset` lie within what the worker uses of the open object.
bool within(const quorrel_worker_posix_mapping_t* mapping, std::size_t offset, std::size_t bytes) {
    return mapping != nullptr && mapping->fd >= 0 && offset <= mapping->size && bytes <= mapping->size - offset;
}

}  // namespace

void quorrel_worker_posix_mapping_clear(quorrel_worker_posix_mapping_t* mapping) {
    if (mapping == nullptr) return;
    mapping->fd = -1;
    mapping->size = 0;
}

int quorrel_worker_posix_mapping_open(const char* name, std::size_t minimum, bool whole,
                                      quorrel_worker_posix_mapping_t* mapping) {
    if (mapping == nullptr) return -1;
    quorrel_worker_posix_mapping_clear(mapping);
    char path[256];
    if (!object_name(name, path)) return -1;
    const int fd = shm_open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uintmax_t>(info.st_size) < minimum) {
        close(fd);
        return -1;
    }
    mapping->fd = fd;
    mapping->size = whole ? static_cast<std::size_t>(info.st_size) : minimum;
    return 0;
}

int quorrel_worker_posix_mapping_lock(quorrel_worker_posix_mapping_t* mapping) {
    if (mapping == nullptr || mapping->fd < 0) return -1;
    return lock_now(mapping->fd);
}

bool quorrel_worker_posix_same_object(const quorrel_worker_posix_mapping_t* a, const quorrel_worker_posix_mapping_t* b) {
    if (a == nullptr || b == nullptr || a->fd < 0 || b->fd < 0) return false;
    struct stat sa {}, sb {};
    // An object that cannot be examined counts as the same: nothing may then be trusted.
    if (fstat(a->fd, &sa) != 0 || fstat(b->fd, &sb) != 0) return true;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool quorrel_worker_posix_mapping_intact(const quorrel_worker_posix_mapping_t* mapping) {
    if (mapping == nullptr || mapping->fd < 0) return false;
    struct stat info {};
    return fstat(mapping->fd, &info) == 0 && info.st_size >= 0 &&
           static_cast<std::uintmax_t>(info.st_size) >= mapping->size;
}

int quorrel_worker_posix_mapping_read(const quorrel_worker_posix_mapping_t* mapping, std::size_t offset,
                                      std::size_t bytes, void* out) {
    if (!within(mapping, offset, bytes) || (bytes > 0 && out == nullptr)) return -1;
    auto* at = static_cast<unsigned char*>(out);
    while (bytes > 0) {
        const ssize_t n = pread(mapping->fd, at, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;  // 0: the object ends here
        at += n;
        offset += static_cast<std::size_t>(n);
        bytes -= static_cast<std::size_t>(n);
    }
    return 0;
}

int quorrel_worker_posix_mapping_write(const quorrel_worker_posix_mapping_t* mapping, std::size_t offset,
                                       std::size_t bytes, const void* in) {
    if (!within(mapping, offset, bytes) || (bytes > 0 && in == nullptr)) return -1;
    const auto* at = static_cast<const unsigned char*>(in);
    while (bytes > 0) {
        const ssize_t n = pwrite(mapping->fd, at, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        at += n;
        offset += static_cast<std::size_t>(n);
        bytes -= static_cast<std::size_t>(n);
    }
    return 0;
}

void quorrel_worker_posix_mapping_close(quorrel_worker_posix_mapping_t* mapping) {
    if (mapping == nullptr) return;
    if (mapping->fd >= 0) close(mapping->fd);
    quorrel_worker_posix_mapping_clear(mapping);
}

void quorrel_worker_posix_name_lock_clear(quorrel_worker_posix_name_lock_t* lock) {
    if (lock == nullptr) return;
    lock->fd = -1;
    lock->path[0] = '\0';
}

int quorrel_worker_posix_name_lock(const char* name, quorrel_worker_posix_name_lock_t* lock) {
    if (lock == nullptr) return -1;
    quorrel_worker_posix_name_lock_clear(lock);
    char path[256];
    if (!object_name(name, path)) return -1;
    // A worker letting go removes the object before it unlocks, so an open that reached
    // the object just removed locks it in vain: then the object now at the name is tried.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Never a link; no FIFO makes the open wait. A lock needs no right to write.
        const int fd = shm_open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        struct stat info {};
        // An object with content is no lock of ours: the host's block under that name.
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0 || lock_now(fd) != 0) {
            close(fd);
            return -1;
        }
        if (names_object(path, info)) {
            lock->fd = fd;
            std::memcpy(lock->path, path, sizeof path);
            return 0;
        }
        close(fd);
    }
    return -1;
}

void quorrel_worker_posix_name_unlock(quorrel_worker_posix_name_lock_t* lock) {
    if (lock == nullptr || lock->fd < 0) return;
    // Only our own object goes, and only while we hold it.
    struct stat info {};
    if (fstat(lock->fd, &info) == 0 && names_object(lock->path, info)) shm_unlink(lock->path);
    close(lock->fd);
    quorrel_worker_posix_name_lock_clear(lock);
}

sem_t* quorrel_worker_posix_event_open(const char* name) {
    char path[256];
    if (!object_name(name, path)) return nullptr;
    sem_t* event = sem_open(path, 0);
    return event == SEM_FAILED ? nullptr : event;
}

void quorrel_worker_posix_event_close(sem_t* event) {
    if (event != nullptr) sem_close(event);
}

int quorrel_worker_posix_event_wait(sem_t* event, int timeout_ms) {
    if (event == nullptr || timeout_ms < 0) return quorrel_worker_posix_wait_failed;
    timespec deadline{};
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) return quorrel_worker_posix_wait_failed;
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // The deadline is absolute, so a wait restarted after a signal has only the time left.
    for (;;) {
        if (sem_clockwait(event, CLOCK_MONOTONIC, &deadline) == 0) return quorrel_worker_posix_wait_signalled;
        if (errno == EINTR) continue;
        return errno == ETIMEDOUT ? quorrel_worker_posix_wait_timeout : quorrel_worker_posix_wait_failed;
    }
}

int quorrel_worker_posix_event_set(sem_t* event) {
    if (event == nullptr) return -1;
    return sem_post(event) == 0 ? 0 : -1;
}

}  // namespace quorrel

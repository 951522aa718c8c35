#include "core/sph_restart_io_target.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "core/sph_file.h"

namespace quorrel {

namespace {

// Links followed through their text before giving up (the kernel's own limit).
constexpr int max_link_hops = 40;
// Descriptors looked at for the caller's own files, at most (the kernel's default
// ceiling for a process).
constexpr rlim_t max_descriptors = rlim_t{1} << 20;
// Names tried for the temporary file before giving up.
constexpr int max_temporary_names = 100;
// The temporary file's name is the target's and a dot and six characters.
constexpr std::size_t temporary_suffix_length = 7;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The directory part of `path` ("." when it has none; "/" for a name at the root) and its
// last part.
void split(const std::string& path, std::string& dir, std::string& base) {
    const std::size_t slash = path.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name of one directory entry: not empty, not "." or "..".
bool entry_name(std::string_view base) { return !base.empty() && base != "." && base != ".."; }

// Opens the directory `dir` relative to `at` (absolute names ignore `at`).
int open_directory(int at, const std::string& dir) {
    return ::openat(at, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void close_directory(SphRestartTarget& target) {
    if (target.dir >= 0) ::close(target.dir);
    target.dir = -1;
}

// The text of the link `name` in `dir`; false when it is no link or its text is too long.
bool link_text(int dir, const std::string& name, std::string& text) {
    std::array<char, PATH_MAX> buffer;
    const ssize_t got = ::readlinkat(dir, name.c_str(), buffer.data(), buffer.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= buffer.size()) return false;
    text.assign(buffer.data(), static_cast<std::size_t>(got));
    return true;
}

// Walks from the link `target.name` in `target.dir` through the links' own texts to the
// name that is no link, opening each directory on the way; `found` takes what is there.
bool walk_links(SphRestartTarget& target, struct stat& found) {
    for (int hop = 0; hop < max_link_hops; ++hop) {
        std::string text, dir, base;
        if (!link_text(target.dir, target.name, text)) return false;
        split(text, dir, base);
        if (!entry_name(base)) return false;
        const int next = open_directory(target.dir, dir);
        if (next < 0) return false;
        close_directory(target);
        target.dir = next;
        target.name = base;
        if (::fstatat(target.dir, target.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (!S_ISLNK(found.st_mode)) return true;
    }
    return false;
}

// Sorts out a file the kernel reached: replaced, written in place, or refused.
bool classify(SphRestartTarget& target, const struct stat& status) {
    target.status = status;
    if (S_ISCHR(status.st_mode)) {
        target.kind = SphRestartTarget::Kind::in_place;
        return true;
    }
    if (!S_ISREG(status.st_mode)) return false;
    target.kind = sph_restart_held_by_this_process(status) ? SphRestartTarget::Kind::in_place
                                                           : SphRestartTarget::Kind::replaced;
    return true;
}

// The name is a link: the kernel follows it (and may refuse), making the file when the
// link dangles; then its text must lead to the same file.
bool follow_link(SphRestartTarget& target) {
    int fd = ::openat(target.dir, target.name.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) return false;
        fd = ::openat(target.dir, target.name.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        target.created = true;
    }
    struct stat reached {};
    const bool known = ::fstat(fd, &reached) == 0;
    ::close(fd);
    if (!known || !classify(target, reached)) return false;
    if (target.kind == SphRestartTarget::Kind::in_place) {
        target.through_link = true;  // written through the link, as the kernel follows it
        return true;
    }
    struct stat found {};
    if (!walk_links(target, found) || !same_file(found, reached)) {
        // Whatever the kernel made is not where the text leads: it cannot be named safely.
        target.created = false;
        return false;
    }
    return true;
}

// What the temporary names start with: the target's name, or as much of it as leaves room
// for the suffix within the directory's name limit.
std::string temporary_stem(const SphRestartTarget& target) {
    const long limit = ::fpathconf(target.dir, _PC_NAME_MAX);
    const std::size_t name_max = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
    const std::string& name = target.name;
    if (name.size() + temporary_suffix_length <= name_max || name_max <= temporary_suffix_length) return name;
    return name.substr(0, name_max - temporary_suffix_length);
}

}  // namespace

bool sph_restart_target_find(const std::string& path, SphRestartTarget& target) {
    close_directory(target);
    target = SphRestartTarget{};
    std::string dir;
    split(path, dir, target.name);
    if (!entry_name(target.name)) return false;
    target.dir = open_directory(AT_FDCWD, dir);
    if (target.dir < 0) return false;
    struct stat status {};
    bool found = false;
    if (::fstatat(target.dir, target.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(status.st_mode)) {
            found = follow_link(target);
        } else {
            found = classify(target, status);
        }
    } else {
        found = errno == ENOENT;  // a new file of this name
    }
    if (!found) sph_restart_target_abandon(target, {});
    return found;
}

int sph_restart_target_open_in_place(const SphRestartTarget& target) {
    // O_NONBLOCK: should the name have become a FIFO meanwhile, the open does not wait.
    const int follow = target.through_link ? 0 : O_NOFOLLOW;
    const int fd = ::openat(target.dir, target.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | follow);
    if (fd < 0) return -1;
    struct stat opened {};
    const bool same = ::fstat(fd, &opened) == 0 && same_file(opened, target.status) &&
                      (opened.st_mode & S_IFMT) == (target.status.st_mode & S_IFMT);
    const int flags = same ? ::fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || (S_ISREG(opened.st_mode) && ::ftruncate(fd, 0) != 0) ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int sph_restart_target_create_temporary(const SphRestartTarget& target, unsigned mode, std::string& name) {
    const std::string stem = temporary_stem(target);
    for (int attempt = 0; attempt < max_temporary_names; ++attempt) {
        name = stem;
        name += '.';
        name += sph_file_unique_suffix(static_cast<unsigned>(attempt));
        const int fd = ::openat(target.dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                static_cast<mode_t>(mode));
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    name.clear();
    return -1;
}

bool sph_restart_target_replace(const SphRestartTarget& target, const std::string& name) {
    return ::renameat(target.dir, name.c_str(), target.dir, target.name.c_str()) == 0;
}

void sph_restart_target_abandon(SphRestartTarget& target, const std::string& name) {
    if (target.dir >= 0 && !name.empty()) (void)::unlinkat(target.dir, name.c_str(), 0);
    struct stat status {};
    if (target.created && target.dir >= 0 &&
        ::fstatat(target.dir, target.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(status, target.status) && status.st_size == 0)
        (void)::unlinkat(target.dir, target.name.c_str(), 0);
    target.created = false;
    close_directory(target);
}

void sph_restart_target_close(SphRestartTarget& target) {
    target.created = false;
    close_directory(target);
}

bool sph_restart_held_by_this_process(const struct stat& status) {
    rlimit limit {};
    const rlim_t count = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min(limit.rlim_cur, max_descriptors)
                                                                : rlim_t{1024};
    // One poll per block tells which descriptors are open (the others come back POLLNVAL),
    // without waiting and without touching any of them.
    constexpr int block = 256;
    std::array<pollfd, block> fds;
    for (rlim_t first = 0; first < count; first += block) {
        const int n = static_cast<int>(std::min<rlim_t>(block, count - first));
        for (int k = 0; k < n; ++k) fds[static_cast<std::size_t>(k)] = {static_cast<int>(first) + k, 0, 0};
        int polled;
        do {
            polled = ::poll(fds.data(), static_cast<nfds_t>(n), 0);
        } while (polled < 0 && errno == EINTR);
        for (int k = 0; k < n; ++k) {
            const pollfd& p = fds[static_cast<std::size_t>(k)];
            struct stat held {};
            if (polled >= 0 && (p.revents & POLLNVAL)) continue;
            if (::fstat(p.fd, &held) == 0 && same_file(held, status)) return true;
        }
    }
    return false;
}

}  // namespace quorrel#include "core/sph_file.h"


// Where a restart write goes. The name the caller gives is looked at once: its directory
// is opened and held, and everything after that (the temporary file, the rename, the
// removal of what a failed write made) is done relative to that descriptor, so a directory
// renamed or replaced mid-write cannot send the file elsewhere. No path text is taken from
// /proc: the system may have none.
#pragma once

#include <sys/stat.h>

#include <string>

namespace quorrel {

struct SphRestartTarget {
    // The directory the name is in, held open (O_PATH); -1 when none is open.
    int dir = -1;
    // The name in `dir`: the file replaced, or, for a write in place, the name the caller
    // gave (which may be a link).
    std::string name;
    // The file there: absent (a new file), replaced by rename, or written in place.
    enum class Kind { absent, replaced, in_place } kind = Kind::absent;
    // What the kernel reached at the name (links followed), when it exists.
    struct stat status {};
    // `name` is a link the kernel follows to write in place.
    bool through_link = false;
    // An empty file the kernel made at the end of a dangling link for this write, which a
    // failed write removes.
    bool created = false;
};

// Finds where a restart named `path` goes. A missing name or a regular file is used as it
// stands, without resolving anything. A link is followed by the kernel first (so that its
// refusals apply); the file's directory and name then come from the link's own text, and
// the name found there must be the file the kernel reached (the same device and inode).
// A character device, and a regular file that one of this process's descriptors holds
// (a redirected /dev/stdout), are written in place: a rename would leave that descriptor
// on a file no name reaches. A directory, FIFO, socket or block device is refused. False
// on any failure, with nothing left behind.
[[nodiscard]] bool sph_restart_target_find(const std::string& path, SphRestartTarget& target);

// Opens the in-place target for writing: the same file the find reached, emptied when it
// is a regular file. -1 on failure.
[[nodiscard]] int sph_restart_target_open_in_place(const SphRestartTarget& target);

// A new file in the target's directory that nothing else uses, created exclusively with
// `mode` (before the umask); its name goes to `name`. -1 when none can be made.
[[nodiscard]] int sph_restart_target_create_temporary(const SphRestartTarget& target, unsigned mode,
                                                      std::string& name);

// Renames the temporary `name` over the target, within its directory.
[[nodiscard]] bool sph_restart_target_replace(const SphRestartTarget& target, const std::string& name);

// Removes the temporary `name` (when not empty) and an empty file the find made, then
// closes the directory.
void sph_restart_target_abandon(SphRestartTarget& target, const std::string& name);

// Closes the directory once the write is done.
void sph_restart_target_close(SphRestartTarget& target);

// True when one of this process's open descriptors holds the file of `status`.
[[nodiscard]] bool sph_restart_held_by_this_process(const struct stat& status);

}  // namespace quorrel

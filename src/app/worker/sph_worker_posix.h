// The few POSIX calls the worker's transport stands on. A named mapping is a POSIX
// shared-memory object and a named event a POSIX named semaphore, each named "/" and the
// transport's name. The worker only opens what its host created, and never maps it: every
// read and write goes through the object's descriptor, so a host that cuts the object
// makes a read come back short instead of faulting. The one object the worker makes is
// its lock on the IPC name, which it removes again when it lets go.
#pragma once

#include <semaphore.h>

#include <cstddef>

namespace quorrel {

// An open shared-memory object; fd -1 when not open.
struct quorrel_worker_posix_mapping_t {
    int fd;
    std::size_t size;  // bytes the worker uses, all there when it was opened
};

void quorrel_worker_posix_mapping_clear(quorrel_worker_posix_mapping_t* mapping);

// Opens the object `name` for reading and writing: `minimum` bytes of it, or the whole
// object when `whole`. An object smaller than `minimum` fails. 0, or -1 with nothing left
// open.
[[nodiscard]] int quorrel_worker_posix_mapping_open(const char* name, std::size_t minimum, bool whole,
                                                    quorrel_worker_posix_mapping_t* mapping);
// Takes an exclusive lock on the open object, without waiting, held until it is closed:
// one worker per object, command or data. -1 when another open of the object holds a
// lock.
[[nodiscard]] int quorrel_worker_posix_mapping_lock(quorrel_worker_posix_mapping_t* mapping);
// True when both open mappings are the same object, under one name or two.
bool quorrel_worker_posix_same_object(const quorrel_worker_posix_mapping_t* a, const quorrel_worker_posix_mapping_t* b);
// True while the open object still holds every byte the worker uses. False when it
// cannot be told.
bool quorrel_worker_posix_mapping_intact(const quorrel_worker_posix_mapping_t* mapping);
// Copies `bytes` at `offset` of the object into `out`. -1 when the object ends before
// them (the host cut it) or the read fails; `out` then holds nothing to use.
[[nodiscard]] int quorrel_worker_posix_mapping_read(const quorrel_worker_posix_mapping_t* mapping,
                                                    std::size_t offset, std::size_t bytes, void* out);
// Writes `bytes` from `in` at `offset` of the object. A write into an object the host cut
// meanwhile lengthens it to the end of what was written, never past the bytes the worker
// uses. -1 when the write fails or ends early.
[[nodiscard]] int quorrel_worker_posix_mapping_write(const quorrel_worker_posix_mapping_t* mapping,
                                                     std::size_t offset, std::size_t bytes, const void* in);
// Closes what is open, then clears the record.
void quorrel_worker_posix_mapping_close(quorrel_worker_posix_mapping_t* mapping);

// The lock on an IPC name: an empty object named `name`, created 0600 when missing and
// held with an exclusive lock; fd -1 when not held.
struct quorrel_worker_posix_name_lock_t {
    int fd;
    char path[256];  // "/" and the name
};
void quorrel_worker_posix_name_lock_clear(quorrel_worker_posix_name_lock_t* lock);
// Takes the lock without waiting. -1 when another holds it, or when something other than
// an empty regular object of ours to open sits at the name (a link is never followed).
[[nodiscard]] int quorrel_worker_posix_name_lock(const char* name, quorrel_worker_posix_name_lock_t* lock);
// Removes the object while still holding it (so no one else can take the name in
// between and then lose it), then lets go. Nothing for a lock not held.
void quorrel_worker_posix_name_unlock(quorrel_worker_posix_name_lock_t* lock);

// The named semaphore `name`, or null.
sem_t* quorrel_worker_posix_event_open(const char* name);
void quorrel_worker_posix_event_close(sem_t* event);

inline constexpr int quorrel_worker_posix_wait_signalled = 0;
inline constexpr int quorrel_worker_posix_wait_timeout = 1;
inline constexpr int quorrel_worker_posix_wait_failed = -1;
// Takes one post of `event`, waiting at most `timeout_ms` on the monotonic clock; an
// interrupted wait goes on for the time left. One of the three results above.
int quorrel_worker_posix_event_wait(sem_t* event, int timeout_ms);
// Posts `event` once. 0 or -1.
[[nodiscard]] int quorrel_worker_posix_event_set(sem_t* event);

}  // namespace quorrel

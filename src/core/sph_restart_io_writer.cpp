// The restart writer: values formatted into a block and written to a new file beside the
// target (or in place), which commit() puts at the target's name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/sph_restart_io.h"
#include "core/sph_text.h"

namespace quorrel {

namespace {

// Writes all of `text` to `fd`; false when the system takes less.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// The owner, group and permission bits of `status` given to the new file `fd`. The owner
// and group only where this process may set them; the bits always, after the owner (a
// change of owner may clear the set-id bits).
bool take_over_mode(int fd, const struct stat& status) {
    if (status.st_uid != ::geteuid() || status.st_gid != ::getegid()) (void)::fchown(fd, status.st_uid, status.st_gid);
    return ::fchmod(fd, status.st_mode & 07777) == 0;
}

}  // namespace

SphRestartWriter::~SphRestartWriter() { discard(); }

bool SphRestartWriter::open(const std::string& target) {
    discard();
    first_ = true;
    if (target.empty() || !sph_restart_target_find(target, target_)) return false;
    int fd = -1;
    if (target_.kind == SphRestartTarget::Kind::in_place) {
        fd = sph_restart_target_open_in_place(target_);
    } else {
        // The new file is no more open than the one it replaces while it is written.
        const bool replacing = target_.kind == SphRestartTarget::Kind::replaced;
        fd = sph_restart_target_create_temporary(target_, replacing ? 0600 : 0666, temporary_);
        if (fd >= 0 && replacing && !take_over_mode(fd, target_.status)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (adopt(fd)) return true;
    discard();
    return false;
}

bool SphRestartWriter::adopt(int fd) {
    fd_ = fd;
    failed_ = false;
    used_ = 0;
    if (!block_) block_ = std::make_unique_for_overwrite<char[]>(block_size);
    return fd_ >= 0;
}

void SphRestartWriter::flush() {
    if (!failed_ && !write_all(fd_, std::string_view(block_.get(), used_))) failed_ = true;
    used_ = 0;
}

void SphRestartWriter::emit(std::string_view text) {
    if (text.size() > block_size) {
        flush();
        if (!failed_ && !write_all(fd_, text)) failed_ = true;
        return;
    }
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
}

bool SphRestartWriter::close_stream() {
    if (fd_ < 0) return false;
    flush();
    // A new file is on the disk before its name replaces the earlier one.
    if (!temporary_.empty() && !failed_ && ::fsync(fd_) != 0) failed_ = true;
    if (::close(fd_) != 0) failed_ = true;
    fd_ = -1;
    return !failed_;
}

void SphRestartWriter::discard() {
    (void)close_stream();
    sph_restart_target_abandon(target_, temporary_);
    temporary_.clear();
}

bool SphRestartWriter::commit() {
    const bool written = close_stream();
    if (!written || (!temporary_.empty() && !sph_restart_target_replace(target_, temporary_))) {
        discard();
        return false;
    }
    temporary_.clear();
    sph_restart_target_close(target_);
    return true;
}

void SphRestartWriter::separate() {
    if (!first_) emit_char(' ');
    first_ = false;
}

void SphRestartWriter::put_int(int64_t value) {
    separate();
    char* at = room(20);  // the longest 64-bit integer
    used_ += static_cast<std::size_t>(std::to_chars(at, at + 20, value).ptr - at);
}

void SphRestartWriter::put_real(double value) {
    separate();
    if (std::isnan(value)) {
        emit("NaN");
    } else if (std::isinf(value)) {
        emit(value > 0.0 ? "Infinity" : "-Infinity");
    } else {
        // 17 significant digits: the value read back is the value written. At most 24
        // characters: a sign, 17 digits, the point and a four-character exponent.
        char* at = room(24);
        used_ += static_cast<std::size_t>(std::to_chars(at, at + 24, value, std::chars_format::scientific, 16).ptr - at);
    }
}

void SphRestartWriter::put_bool(bool value) {
    separate();
    emit_char(value ? 'T' : 'F');
}

void SphRestartWriter::put_text(std::string_view text) {
    separate();
    text = sph_trim_right(text);
    emit_char('"');
    for (char c : text) {
        if (c == '"') emit_char('"');
        emit_char(c);
    }
    emit_char('"');
}

void SphRestartWriter::put_line(std::string_view text) {
    emit(text);
    end_record();
}

void SphRestartWriter::end_record() {
    emit("\r\n");
    first_ = true;
}

// ---- Record ----

}  // namespace quorrel

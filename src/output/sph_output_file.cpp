/*
 * Turns doubles into fixed-width 24-character text fields and buffers text onto a file descriptor.
 * `SphOutputFile` opens or adopts a descriptor, and its put functions append to a buffer that is
 * allocated once and kept from file to file. `flush` writes that buffer out, and `close` flushes,
 * closes the descriptor and reports whether any write or close failed since the descriptor was
 * adopted. Write failures are latched in `failed_` rather than returned by each put.
 */
#include "output/sph_output_file.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/sph_error.h"
#include "core/sph_real_digits.h"
#include "core/sph_text.h"

namespace quorrel {

namespace {

void right_justify(const char* text, std::size_t len, char* field) {
    // Precondition: `len` is at most `sph_output_real_width`, and the field is padded on the left
    // with blanks.
    const std::size_t pad = sph_output_real_width - len;
    std::memset(field, ' ', pad);
    std::memcpy(field + pad, text, len);
}

}  // namespace

namespace {

// `vtk` changes only the spelling of infinities and whether a three-digit exponent keeps its 'E';
// NaN and zero are written the same way in both forms.
void format_real(double value, char* field, bool vtk) {
    if (std::isnan(value)) {
        right_justify("NaN", 3, field);
        return;
    }
    if (std::isinf(value)) {
        if (vtk)
            right_justify(value > 0.0 ? "inf" : "-inf", value > 0.0 ? 3 : 4, field);
        else if (value > 0.0)
            right_justify("Infinity", 8, field);
        else
            right_justify("-Infinity", 9, field);
        return;
    }
    if (value == 0.0) {
        // Negative zero too: files diff cleanly whatever sign the arithmetic left.
        std::memcpy(field, "  0.0000000000000000E+00", sph_output_real_width);
        return;
    }
    uint64_t digits = 0;
    int exponent = 0;
    if (sph_real_digits17(std::fabs(value), digits, exponent)) {
        // [blank][-|blank]d.dddddddddddddddd E(+|-)dd : always 24 characters.
        char* p = field;
        *p++ = ' ';
        *p++ = value < 0.0 ? '-' : ' ';
        p = sph_write_digits17(p, digits);
        *p++ = 'E';
        *p++ = exponent < 0 ? '-' : '+';
        // On this path the exponent is written as exactly two digits: 1.5 gives "
        // 1.5000000000000000E+00".
        const int magnitude = exponent < 0 ? -exponent : exponent;
        *p++ = static_cast<char>('0' + magnitude / 10);
        *p = static_cast<char>('0' + magnitude % 10);
        return;
    }
    // to_chars gives [-]d.dddddddddddddddde(+|-)dd[d], correctly rounded.
    char text[32];
    // Precision 16 after the point gives 17 significant digits, the same as the path above.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 16);
    const char* end = result.ptr;
    const char* e = static_cast<const char*>(std::memchr(text, 'e', static_cast<std::size_t>(end - text)));
    const std::size_t mantissa_len = static_cast<std::size_t>(e - text);
    // The character count after 'e', minus the sign, gives the exponent's digit count:
    // "1.0000000000000000e-300" has 3.
    const std::size_t exponent_digits = static_cast<std::size_t>(end - e) - 2;
    char out[32];
    std::memcpy(out, text, mantissa_len);
    std::size_t len = mantissa_len;
    // A three-digit exponent drops the 'E' in the plain form, giving "1.0000000000000000-300". VTK
    // text keeps it, and a negative value in that form still just fills all 24 characters.
    if (vtk || exponent_digits <= 2) out[len++] = 'E';
    out[len++] = e[1];
    std::memcpy(out + len, e + 2, exponent_digits);
    len += exponent_digits;
    right_justify(out, len, field);
}

}  // namespace

void sph_output_format_real(double value, char* field) { format_real(value, field, false); }

void sph_output_format_real_vtk(double value, char* field) { format_real(value, field, true); }

SphOutputFile::~SphOutputFile() {
    // A failure at this point is dropped; callers that need the status call `close` themselves.
    if (fd_ >= 0) (void)close();
}

bool SphOutputFile::open(const std::string& path, SphNameOrigin origin, SphFileOutcome* outcome) {
    SphWriteOptions options;
    options.origin = origin;
    return adopt(sph_file_open_write(path, options, outcome));
}

int sph_output_open_file(SphOutputFile& file, std::string_view filename, std::string_view failure,
                         SphNameOrigin origin) {
    const std::string path(sph_trim_right(filename));
    SphFileOutcome outcome = SphFileOutcome::ok;
    if (file.open(path, origin, &outcome)) return sph_success;
    // The message combines the caller's `failure` text, the trimmed path and the open outcome.
    return sph_fail(sph_error_io, sph_file_open_message(failure, path, outcome, true));
}

bool SphOutputFile::adopt(int fd) {
    // An open descriptor is closed before the new one is taken, and the failure latch and fill
    // count are cleared for the new file.
    if (fd_ >= 0) (void)close();
    failed_ = false;
    used_ = 0;
    fd_ = fd;
    if (fd_ < 0) return false;
    // The buffer is allocated on the first adopt only and is kept for later files; a negative `fd`
    // returns false and leaves the object closed.
    if (!buffer_) buffer_ = std::make_unique<char[]>(capacity_);
    return true;
}

void SphOutputFile::flush() {
    // After a failure, buffered bytes are dropped and not retried; `used_` is cleared in every
    // case.
    if (fd_ >= 0 && used_ > 0 && !failed_ && !sph_file_write_all(fd_, buffer_.get(), used_)) failed_ = true;
    used_ = 0;
}

bool SphOutputFile::close() {
    // This returns false when no descriptor is open; otherwise it returns true only if no write or
    // close failed since `adopt`.
    if (fd_ < 0) return false;
    flush();
    // Linux closes the descriptor even when close() is interrupted.
    if (::close(fd_) != 0 && errno != EINTR) failed_ = true;
    fd_ = -1;
    return !failed_;
}

void SphOutputFile::put(std::string_view text) {
    // Text larger than the whole buffer is written directly, after flushing what is buffered so
    // the output keeps its order.
    if (text.size() > capacity_) {
        flush();
        if (fd_ >= 0 && !failed_ && !sph_file_write_all(fd_, text.data(), text.size())) failed_ = true;
        return;
    }
    ensure(text.size());
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
}

void SphOutputFile::put_char(char c) {
    ensure(1);
    buffer_[used_++] = c;
}

void SphOutputFile::put_int(int64_t value) {
    // Twenty-four bytes hold any `int64_t` in decimal, which needs at most 20 characters with its
    // sign.
    ensure(24);
    char* p = buffer_.get() + used_;
    const auto result = std::to_chars(p, p + 24, value);
    used_ += static_cast<std::size_t>(result.ptr - p);
}

void SphOutputFile::put_real(double value) {
    // `format_real` always writes exactly `sph_output_real_width` characters, so the fill count
    // grows by that amount.
    ensure(sph_output_real_width);
    format_real(value, buffer_.get() + used_, false);
    used_ += sph_output_real_width;
}

void SphOutputFile::put_real_vtk(double value) {
    ensure(sph_output_real_width);
    format_real(value, buffer_.get() + used_, true);
    used_ += sph_output_real_width;
}

}  // namespace quorrel

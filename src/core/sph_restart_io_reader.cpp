// The restart reader: a regular file read in lines of bounded length, each split into
// the values of one record.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/sph_file.h"
#include "core/sph_restart_io.h"

namespace quorrel {

namespace {

// What ends a bare value: a separator (blank, comma, tab) or a slash.
enum CharKind : unsigned char { ordinary, separator, slash };

constexpr std::array<unsigned char, 256> char_kinds = [] {
    std::array<unsigned char, 256> kinds{};
    kinds[static_cast<unsigned char>(' ')] = kinds[static_cast<unsigned char>(',')] =
        kinds[static_cast<unsigned char>('\t')] = separator;
    kinds[static_cast<unsigned char>('/')] = slash;
    return kinds;
}();

}  // namespace

bool SphRestartReader::open(const std::string& path, SphFileOutcome* outcome) {
    file_.reset();
    const int fd = sph_file_open_read(path, outcome);
    if (fd < 0) {
        // A socket refuses the open itself; it is still a kind of file that is never read.
        struct stat status {};
        if (outcome != nullptr && *outcome == SphFileOutcome::failed && ::stat(path.c_str(), &status) == 0 &&
            !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            *outcome = SphFileOutcome::not_regular;
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        if (outcome != nullptr) *outcome = SphFileOutcome::failed;
        return false;
    }
    file_.reset(::fdopen(fd, "rb"));
    if (!file_) {
        ::close(fd);
        if (outcome != nullptr) *outcome = SphFileOutcome::failed;
        return false;
    }
    size_ = status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
    buffer_.resize(std::size_t{1} << 20);
    begin_ = end_ = 0;
    eof_ = stopped_ = false;
    return true;
}

// Moves the unread bytes to the front and reads more behind them; false when nothing
// more came.
bool SphRestartReader::refill() {
    if (eof_) return false;
    if (begin_ > 0) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), buffer_.begin() + static_cast<std::ptrdiff_t>(end_),
                  buffer_.begin());
        end_ -= begin_;
        begin_ = 0;
    }
    const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_.get());
    if (got == 0) eof_ = true;
    end_ += got;
    return got > 0;
}

bool SphRestartReader::read_line(std::string_view& line) {
    static_assert(sph_restart_line_limit + 2 < (std::size_t{1} << 20), "a whole line and its end fit the buffer");
    if (!file_ || stopped_) return false;
    // The line end of an acceptable line is at most this far from its start (CR included).
    constexpr std::size_t reach = sph_restart_line_limit + 1;
    std::size_t scan = begin_;
    bool ended = false;
    for (;;) {
        const std::size_t last = std::min(end_, begin_ + reach + 1);
        const void* found = scan < last ? std::memchr(buffer_.data() + scan, '\n', last - scan) : nullptr;
        if (found != nullptr) {
            scan = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
            ended = true;
            break;
        }
        scan = last;
        if (scan - begin_ > reach) break;  // too long already
        const std::size_t offset = scan - begin_;
        if (!refill()) break;
        scan = begin_ + offset;
    }
    if (!ended && begin_ == end_) return false;  // the end of the file
    std::size_t stop = scan;
    if (stop > begin_ && buffer_[stop - 1] == '\r') --stop;
    if (stop - begin_ > sph_restart_line_limit) {
        stopped_ = true;
        return false;
    }
    line = std::string_view(buffer_.data() + begin_, stop - begin_);
    begin_ = ended ? scan + 1 : end_;
    return true;
}

bool SphRestartReader::read_record(SphRestartRecord& record) {
    record.tokens_.clear();
    record.unquoted_.clear();
    std::string_view line;
    if (!read_line(line)) return false;
    struct Quoted {
        std::size_t token, offset, length;
    };
    std::vector<Quoted> quoted;
    std::size_t i = 0;
    const auto kind = [&line](std::size_t k) { return char_kinds[static_cast<unsigned char>(line[k])]; };
    while (i < line.size()) {
        while (i < line.size() && kind(i) == separator) ++i;
        if (i >= line.size()) break;
        if (line[i] == '/') break;  // the rest of the record is absent
        if (line[i] == '"' || line[i] == '\'') {
            const char q = line[i++];
            const std::size_t offset = record.unquoted_.size();
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == q) {
                    if (i + 1 < line.size() && line[i + 1] == q) {
                        record.unquoted_.push_back(q);
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                record.unquoted_.push_back(line[i++]);
            }
            if (!closed) return true;  // an unterminated text ends the readable values
            quoted.push_back({record.tokens_.size(), offset, record.unquoted_.size() - offset});
            record.tokens_.push_back({std::string_view(), true});
            continue;
        }
        const std::size_t start = i;
        while (i < line.size() && kind(i) == ordinary) ++i;
        record.tokens_.push_back({line.substr(start, i - start), false});
    }
    for (const Quoted& q : quoted)
        record.tokens_[q.token].text = std::string_view(record.unquoted_).substr(q.offset, q.length);
    return true;
}

}  // namespace quorrel

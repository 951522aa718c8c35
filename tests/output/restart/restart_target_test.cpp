// The restart writer against what others do to its target: a system without /proc, a
// second process writing the same file, the target's directory swapped mid-write, and a
// target the caller itself holds open. Each writer that could wait or race runs in a
// child process; every loop is bounded in time.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/sph_error.h"
#include "core/sph_restart_io.h"
#include "restart_files.h"

namespace quorrel::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// How long each race loop runs, and the most writes it makes.
constexpr auto race_time = std::chrono::seconds(3);
constexpr int race_writes = 10000;
// Directories a swap loop makes, at most (each costs a few milliseconds to remove on some
// disks).
constexpr int race_swaps = 300;

// Exit statuses of the children.
constexpr int child_ok = 0, child_write_failed = 1, child_wrong_outcome = 2, child_not_allowed = 77;

bool write_refused(int st) {
    return st == sph_error_io && sph_error_message() == "failed to open restart file for writing";
}

bool write_text(const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Puts this (single-threaded, child) process into a mount namespace of its own in which
// /proc is an empty tmpfs; a user namespace first where this process is not root. False
// when the system does not allow it.
bool hide_proc() {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
    } else {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        (void)write_text("/proc/self/setgroups", "deny");
        if (!write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    // Private first, so that nothing done here reaches the namespace the test runs in.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (::mount("none", "/proc", "tmpfs", 0, "size=16k") != 0) return false;
    struct stat status {};
    return ::stat("/proc/self", &status) != 0;
}

// Without /proc the first write and every rewrite succeed: at a plain name, and through a
// link into another directory (the link stays a link).
TEST_F(RestartFileTest, WrittenWithoutProc) {
    fs::create_directory(path("data"));
    fs::create_symlink("data/linked.rst", path("link.rst"));
    const std::string plain = path("plain.rst"), link = path("link.rst");
    const int ended = in_child([&] {
        if (!hide_proc()) return child_not_allowed;
        for (const std::string& target : {plain, link})
            for (int write = 0; write < 3; ++write)
                if (sph_write_restart(target) != 0) return child_write_failed;
        return child_ok;
    });
    if (ended == child_not_allowed) GTEST_SKIP() << "no mount namespace without /proc may be made here";
    EXPECT_EQ(ended, child_ok) << "1: a write failed, 128 + n: ended by signal n";
    EXPECT_TRUE(slurp_file(plain) == reference_);
    EXPECT_TRUE(slurp_file(path("data/linked.rst")) == reference_);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(names_in(dir_.string()), (Names{"data", "link.rst", "plain.rst"}));
    EXPECT_EQ(names_in(path("data")), (Names{"linked.rst"}));
}

// Writes `target` until the time is up; `through_link` writers may be refused (the file
// the kernel reached was replaced before its name was checked), others never fail.
int write_until(const std::string& target, Clock::time_point end, bool through_link) {
    for (int k = 0; k < race_writes && Clock::now() < end; ++k) {
        const int st = sph_write_restart(target);
        if (st != 0 && !(through_link && write_refused(st))) return st == sph_error_io ? child_write_failed : child_wrong_outcome;
    }
    return child_ok;
}

// Two processes rewriting one restart file, one of them through a link in one row: every
// write succeeds (or, through the link, is refused), and the directory ends with the target
// (and the link) alone, holding a whole restart file: no write lands at another name.
TEST_F(RestartFileTest, TwoWritersOnOneTarget) {
    struct Case {
        const char* what;
        bool first_through_link;
    };
    for (const Case c : {Case{"both at the name", false}, Case{"one through a link", true}}) {
        SCOPED_TRACE(c.what);
        const std::string target = path("ck.rst"), link = path("ln.rst");
        if (c.first_through_link) fs::create_symlink("ck.rst", link);
        const Clock::time_point end = Clock::now() + race_time;
        const pid_t first = ::fork();
        ASSERT_GE(first, 0);
        if (first == 0) ::_exit(write_until(c.first_through_link ? link : target, end, c.first_through_link));
        const pid_t second = ::fork();
        if (second == 0) ::_exit(write_until(target, end, false));
        EXPECT_EQ(wait_child(first), child_ok) << "1: a write failed, 2: another outcome";
        ASSERT_GE(second, 0);
        EXPECT_EQ(wait_child(second), child_ok) << "1: a write failed, 2: another outcome";
        EXPECT_EQ(names_in(dir_.string()), c.first_through_link ? (Names{"ck.rst", "ln.rst"}) : (Names{"ck.rst"}));
        EXPECT_TRUE(slurp_file(target) == reference_);
        EXPECT_EQ(fs::is_symlink(link), c.first_through_link);
        fs::remove(target);
        fs::remove(link);
    }
}

// The directory of the target renamed and another put in its place between the open and
// the commit: the file lands in the directory the writer opened (now renamed), the new
// one stays empty, and no temporary file is left. A new name, a file replaced, and a file
// reached through a link whose text names the directory.
TEST_F(RestartFileTest, DirectorySwappedBetweenOpenAndCommit) {
    struct Case {
        const char* what;
        const char* target;  // relative to the scratch directory
        bool earlier_file;
        bool link;  // "ln.rst" -> "d/ck.rst"
    };
    const Case cases[] = {
        {"a new file", "d/ck.rst", false, false},
        {"a file replaced", "d/ck.rst", true, false},
        {"through a link", "ln.rst", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directory(path("d"));
        if (c.earlier_file) spill_file(path("d/ck.rst"), "an earlier file\r\n");
        if (c.link) fs::create_symlink("d/ck.rst", path("ln.rst"));
        SphRestartWriter out;
        ASSERT_TRUE(out.open(path(c.target)));
        fs::rename(path("d"), path("moved"));
        fs::create_directory(path("d"));
        out.put_line("the new file");
        EXPECT_TRUE(out.commit());
        EXPECT_EQ(slurp_file(path("moved/ck.rst")), "the new file\r\n");
        EXPECT_EQ(names_in(path("moved")), (Names{"ck.rst"}));
        EXPECT_EQ(names_in(path("d")), (Names{}));
        fs::remove_all(path("d"));
        fs::remove_all(path("moved"));
        fs::remove(path("ln.rst"));
    }
}

// The same swap as a race: a second process renames the target's directory away and puts
// a new one in its place, over and over, while this one writes. Every write succeeds or
// is refused at the open (no directory there at that moment), and every directory ends
// holding at most the restart file, whole: no temporary file is left anywhere.
TEST_F(RestartFileTest, DirectorySwappedInALoop) {
    fs::create_directory(path("d"));
    const std::string target = path("d/ck.rst");
    const Clock::time_point end = Clock::now() + race_time;
    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        for (int k = 0; k < race_swaps && Clock::now() < end; ++k) {
            const std::string moved = path("gen" + std::to_string(k));
            if (::rename(path("d").c_str(), moved.c_str()) != 0 || ::mkdir(path("d").c_str(), 0755) != 0) ::_exit(1);
            // Room for a few writes between swaps.
            ::usleep(5000);
        }
        ::_exit(0);
    }
    int written = 0, refused = 0, other = 0;
    while (written < race_writes && Clock::now() < end) {
        const int st = sph_write_restart(target);
        if (st == 0) ++written;
        else if (write_refused(st)) ++refused;
        else ++other;
    }
    EXPECT_EQ(wait_child(swapper), 0);
    EXPECT_GT(written, 0);
    EXPECT_EQ(other, 0);
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
        if (!e.is_directory()) continue;
        const Names names = names_in(e.path().string());
        SCOPED_TRACE(e.path().filename().string());
        EXPECT_TRUE(names.empty() || names == Names{"ck.rst"}) << names.size() << " names, first " << names.at(0);
        if (names.empty()) continue;
        ++files;
        EXPECT_TRUE(slurp_file(e.path() / "ck.rst") == reference_);
    }
    EXPECT_LE(files, written);
    RecordProperty("writes", written);
    RecordProperty("refused", refused);
}

// A target that one of the caller's descriptors holds is written in place, never renamed
// over: standard output redirected to a file and written as /dev/stdout, by the file's
// own name and through a link to it, and a file the caller holds open for reading. After
// the write the descriptor still reaches the file at that name, which holds the restart
// file. In a child process, whose standard output is the file.
TEST_F(RestartFileTest, CallersOwnFileIsWrittenInPlace) {
    struct Case {
        const char* what;
        std::string target;
        bool as_stdout;  // else held open for reading
    };
    const std::string file = path("held.rst");
    fs::create_symlink("held.rst", path("link.rst"));
    std::vector<Case> cases = {
        {"its name, as standard output", file, true},
        {"a link to it, as standard output", path("link.rst"), true},
        {"its name, open for reading", file, false},
    };
    struct stat probe {};
    if (::stat("/dev/stdout", &probe) == 0) cases.push_back({"/dev/stdout", "/dev/stdout", true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spill_file(file, "an earlier file, longer than nothing\r\n");
        const int ended = in_child([&] {
            const int fd = ::open(file.c_str(), c.as_stdout ? O_WRONLY : O_RDONLY);
            if (fd < 0 || (c.as_stdout && ::dup2(fd, STDOUT_FILENO) < 0)) return 10;
            const int held = c.as_stdout ? STDOUT_FILENO : fd;
            if (sph_write_restart(c.target) != 0) return child_write_failed;
            struct stat by_descriptor {}, by_name {};
            if (::fstat(held, &by_descriptor) != 0 || ::stat(file.c_str(), &by_name) != 0) return 11;
            const bool same = by_descriptor.st_dev == by_name.st_dev && by_descriptor.st_ino == by_name.st_ino;
            return same && by_descriptor.st_nlink == 1 ? child_ok : child_wrong_outcome;
        });
        EXPECT_EQ(ended, child_ok) << "1: the write failed, 2: the descriptor lost the file";
        EXPECT_TRUE(slurp_file(file) == reference_);
        EXPECT_EQ(names_in(dir_.string()), (Names{"held.rst", "link.rst"}));
    }
}

}  // namespace
}  // namespace quorrel::test

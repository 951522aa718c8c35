// Whose name a file is written at decides what may stand there. A caller's explicit CSV
// or VTU path may lead to the caller's own descriptors, to a pipe or FIFO with a reader,
// through links; the step files' names, made up by Quorrel, never write through a file
// that has other names too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "output_test_support.h"
#include "quorrel_interface_test.h"

namespace quorrel::test {
namespace {

namespace fs = std::filesystem;

const std::string water_deck = std::string(QUORREL_TEST_DECKS) + "/app_water.inp";
// 23 particles of every phase: files of several pages.
const std::string all_deck = std::string(QUORREL_TEST_DECKS) + "/restart_all.inp";
const char* const step_names[] = {"quorrel_00000002.csv", "quorrel_00000002_summary.csv", "quorrel_00000002.vtu",
                                  "quorrel.pvd"};

// The exit status of `body` run in a child under an alarm; 128 + n when signal n ended it.
int in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::alarm(10);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) found.insert(entry.path().filename());
    return found;
}

class OutputNames : public InterfaceTest {
protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("quorrel_names_" + std::to_string(rd()) + "_" + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        InterfaceTest::TearDown();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

using Writer = int (*)(const char*);

// /dev/stdout, /dev/stderr and /dev/fd/N name the caller's own descriptors: with the
// descriptor on a regular file, the file is written at the descriptor's offset, so what
// the caller wrote before and after stays around it; with it on a pipe, the pipe's reader
// gets the file. Either way the bytes are those a plain file of the same call receives.
TEST_F(OutputNames, TheCallersOwnDescriptorsAreWrittenInPlace) {
    build(water_deck);
    const struct {
        const char* name;
        int fd;
        Writer writer;
    } cases[] = {
        {"/dev/stdout", 1, quorrel_write_csv},
        {"/dev/stderr", 2, quorrel_write_vtu},
        {"/dev/fd/9", 9, quorrel_write_csv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.writer(path("plain").c_str()), 0) << last_error().message;
        const std::string plain = read_file(path("plain"));
        const std::string out = path("out.txt");
        const int ended = in_child([&c, &out] {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, "before\n", 7) != 7 || ::dup2(fd, c.fd) != c.fd) return 20;
            ::close(fd);
            const int st = c.writer(c.name);
            if (::write(c.fd, "after\n", 6) != 6) return 21;
            return st;
        });
        EXPECT_EQ(ended, 0) << "the write's status, or 128 + the signal that ended it";
        EXPECT_EQ(read_file(out), "before\n" + plain + "after\n");

        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const int piped = in_child([&c, &ends] {
            ::close(ends[0]);
            if (::dup2(ends[1], c.fd) != c.fd) return 20;
            return c.writer(c.name);
        });
        ::close(ends[1]);
        EXPECT_EQ(piped, 0);
        std::string received;
        char buffer[4096];
        for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(got));
        ::close(ends[0]);
        EXPECT_EQ(received, plain);
    }
}

// A caller that leaves SIGPIPE at its default and writes to a FIFO whose reader goes away
// before the file is through lives on: the write fails with code 3 and the writer's
// message. The pipe is cut to one page, less than either file.
TEST_F(OutputNames, AReaderLeavingEarlyIsAFailedWrite) {
    build(all_deck);
    const struct {
        const char* name;
        Writer writer;
        const char* message;
    } cases[] = {
        {"p.csv", quorrel_write_csv, "failed to write CSV output file"},
        {"p.vtu", quorrel_write_vtu, "failed to write VTU output file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.writer(path("plain").c_str()), 0);
        ASSERT_GT(fs::file_size(path("plain")), 4096u);
        const std::string fifo = path(std::string("fifo_") + c.name);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int ended = in_child([&c, &fifo] {
            ::signal(SIGPIPE, SIG_DFL);
            const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd < 0 || ::fcntl(fd, F_SETPIPE_SZ, 4096) < 0) return 20;
            // Gone as soon as the first bytes arrive, reading none of them.
            std::thread reader([fd] {
                pollfd p{fd, POLLIN, 0};
                (void)::poll(&p, 1, 5000);
                ::close(fd);
            });
            const int st = c.writer(fifo.c_str());
            reader.join();
            return st == 3 && last_error() == LastError{3, c.message} ? 0 : 1;
        });
        EXPECT_EQ(ended, 0) << "1: another outcome, 128 + n: ended by signal n";
    }
}

// A step's four files after a `cp -al` snapshot of the output directory: writing the step
// again gives the directory new files and leaves the snapshot as it was. Hard links
// planted at the names of the next step to files elsewhere are replaced the same way: the
// planted files keep their content and their one other name.
TEST_F(OutputNames, StepFilesWithAnotherLinkAreReplaced) {
    build(water_deck);
    const fs::path run = dir_ / "run", snap = dir_ / "snap", planted = dir_ / "planted";
    for (const fs::path& d : {run, snap, planted}) fs::create_directories(d);
    ASSERT_EQ(quorrel_set_output_directory(run.c_str()), 0);
    ASSERT_EQ(quorrel_write_output(2, 1.0), 0) << last_error().message;
    std::map<std::string, std::string> before;
    for (const char* name : step_names) {
        before[name] = read_file(run / name);
        fs::create_hard_link(run / name, snap / name);
    }
    ASSERT_EQ(quorrel_write_output(2, 2.0), 0) << last_error().message;
    for (const char* name : step_names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(snap / name), before[name]);
        EXPECT_EQ(fs::hard_link_count(run / name), 1u);
        EXPECT_EQ(fs::hard_link_count(snap / name), 1u);
    }
    // The second write's time is in its summary and collection, not in the snapshot's.
    EXPECT_NE(read_file(run / "quorrel.pvd").find("timestep=\"2.0000000000000000E+00\""), std::string::npos);
    EXPECT_EQ(before["quorrel.pvd"].find("timestep=\"2.0000000000000000E+00\""), std::string::npos);
    EXPECT_NE(read_file(run / "quorrel_00000002_summary.csv"), before["quorrel_00000002_summary.csv"]);

    const std::string step3[] = {"quorrel_00000003.csv", "quorrel_00000003_summary.csv", "quorrel_00000003.vtu"};
    for (const std::string& name : step3) {
        std::ofstream(planted / name, std::ios::binary) << "not ours";
        fs::create_hard_link(planted / name, run / name);
    }
    ASSERT_EQ(quorrel_write_output(3, 3.0), 0) << last_error().message;
    for (const std::string& name : step3) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(planted / name), "not ours");
        EXPECT_EQ(fs::hard_link_count(planted / name), 1u);
        EXPECT_GT(fs::file_size(run / name), 8u);
    }
    const std::set<std::string> written = {"quorrel_00000002.csv", "quorrel_00000002_summary.csv",
                                           "quorrel_00000002.vtu", "quorrel.pvd",
                                           "quorrel_00000003.csv", "quorrel_00000003_summary.csv",
                                           "quorrel_00000003.vtu"};
    EXPECT_EQ(names_in(run), written) << "no temporary is left behind";
}

}  // namespace
}  // namespace quorrel::test

/*
 * Tests of the per-step output: the interval and directory setters, the names of a step's files,
 * and where a step stops when a file cannot be written. Each test works in the fixture's scratch
 * directory dir_. An accepted directory turns output on and empties the PVD table.
 * sph_output_write_step then writes the particle CSV, the summary CSV and the VTU file, and
 * finally rewrites quorrel.pvd, in that order; it stops with sph_error_io at the first file it
 * cannot open. The tests read the globals sph_control and sph_output_vtu directly to see what each
 * call left behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "output/sph_output.h"
#include "output_test_support.h"

namespace quorrel::test {
namespace {

namespace fs = std::filesystem;

class OutputStepTest : public OutputTest {
protected:
    // An ASSERT in a helper returns only from the helper, so a failed directory set does not by
    // itself end the calling test.
    void use_dir() { ASSERT_EQ(sph_output_set_directory(dir_.string()), 0); }
    bool exists(const std::string& name) const { return fs::exists(dir_ / name); }
};

TEST_F(OutputStepTest, IntervalMustBePositive) {
    // Each row gives the value passed, the status expected and the interval stored afterwards. The
    // rejected 0 and -5 leave the 3 from the first row in place, so the rows must run in this
    // order.
    const struct {
        int32_t value;
        int expected_status;
        int32_t stored;
    } cases[] = {{3, 0, 3}, {0, 1, 3}, {-5, 1, 3}, {1, 0, 1}};
    for (const auto& c : cases) {
        sph_error_clear();
        EXPECT_EQ(sph_output_set_interval(c.value), c.expected_status) << c.value;
        if (c.expected_status != 0) {
            EXPECT_EQ(sph_error_message(), "output interval must be positive");
        }
        EXPECT_EQ(sph_control.output_interval, c.stored) << c.value;
        EXPECT_FALSE(sph_control.output_enabled) << "the interval never enables output";
    }
}

// Each row gives the name passed, the status, the error message, and the directory stored on
// success. The limit is 256 characters inclusive, a name of blanks only counts as empty, and only
// trailing blanks are dropped: "  out/run  " is stored as "  out/run".
TEST_F(OutputStepTest, DirectoryRules) {
    const struct {
        const char* what;
        std::string value;
        int expected_status;
        const char* message;
        std::string stored;  // "" when nothing may change
    } cases[] = {
        {"empty", "", 1, "output directory must not be empty", ""},
        {"blanks", "   ", 1, "output directory must not be empty", ""},
        {"too long", std::string(257, 'd'), 1, "output directory must not exceed 256 characters", ""},
        {"too long before its blanks", std::string(257, 'd') + "  ", 1,
         "output directory must not exceed 256 characters", ""},
        {"256 characters", std::string(256, 'd'), 0, "", std::string(256, 'd')},
        {"trailing blanks dropped, leading kept", "  out/run  ", 0, "", "  out/run"},
    };
    for (const auto& c : cases) {
        // Each case starts from the default directory "output" with output off, so a rejected name
        // can be seen leaving exactly that.
        sph_control_reset();
        sph_output_reset_pvd();
        // One registered entry shows whether the call emptied the PVD table: it is kept on
        // rejection and cleared on acceptance.
        ASSERT_EQ(sph_pvd_register_entry(5, 1.0, "x.vtu"), 0);
        sph_error_clear();
        EXPECT_EQ(sph_output_set_directory(c.value), c.expected_status) << c.what;
        if (c.expected_status != 0) {
            EXPECT_EQ(sph_error_message(), c.message) << c.what;
            EXPECT_EQ(sph_control.output_directory, "output") << c.what;
            EXPECT_FALSE(sph_control.output_enabled) << c.what;
            EXPECT_EQ(sph_output_vtu.pvd_entry_count, 1) << c.what;
        } else {
            EXPECT_EQ(sph_control.output_directory, c.stored) << c.what;
            EXPECT_TRUE(sph_control.output_enabled) << c.what;
            EXPECT_EQ(sph_output_vtu.pvd_entry_count, 0) << c.what;
        }
    }
}

// Step numbers are zero-padded to eight digits, and a larger step keeps all its digits: 100000000
// gives nine and 2147483647 gives ten. All five steps go into one collection, because the
// directory is set only once.
TEST_F(OutputStepTest, StepNumbersNameTheFiles) {
    use_dir();
    const struct {
        int32_t step;
        const char* stem;
    } cases[] = {{0, "quorrel_00000000"},
                 {123, "quorrel_00000123"},
                 {99999999, "quorrel_99999999"},
                 {100000000, "quorrel_100000000"},
                 {2147483647, "quorrel_2147483647"}};
    for (const auto& c : cases) {
        ASSERT_EQ(sph_output_write_step(c.step, 0.5), 0) << c.step;
        EXPECT_TRUE(exists(std::string(c.stem) + ".csv")) << c.stem;
        EXPECT_TRUE(exists(std::string(c.stem) + ".vtu")) << c.stem;
    }
    // The collection lists every step written since the directory was set, each under the
    // quorrel_<step>.vtu name of its VTU file.
    const std::string pvd = read_file(path("quorrel.pvd"));
    for (const auto& c : cases)
        EXPECT_NE(pvd.find(std::string("file=\"") + c.stem + ".vtu\"/>"), std::string::npos) << c.stem;
}

TEST_F(OutputStepTest, NegativeStepIsRejected) {
    use_dir();
    // The step is refused before any file is opened: the directory stays empty and no PVD entry is
    // made.
    EXPECT_EQ(sph_output_write_step(-1, 0.0), sph_error_argument);
    EXPECT_EQ(sph_error_message(), "output step must not be negative");
    EXPECT_TRUE(fs::is_empty(dir_));
    EXPECT_EQ(sph_output_vtu.pvd_entry_count, 0);
}

TEST_F(OutputStepTest, TrailingSlashGivesTwoSlashes) {
    // The slash is kept, because only blanks are trimmed, so the paths contain "//". The
    // filesystem reads that as one separator, and the files land in dir_.
    ASSERT_EQ(sph_output_set_directory(dir_.string() + "/"), 0);
    ASSERT_EQ(sph_output_write_step(4, 0.0), 0);
    EXPECT_TRUE(exists("quorrel_00000004.csv"));
    EXPECT_TRUE(exists("quorrel.pvd"));
}

TEST_F(OutputStepTest, MissingDirectoryStopsAtTheParticleCsv) {
    // The directory is accepted without being created. The particle CSV, the first file of the
    // step, is the one that fails, and the message gives its full path.
    ASSERT_EQ(sph_output_set_directory(path("absent")), 0);
    EXPECT_EQ(sph_output_write_step(1, 0.0), sph_error_io);
    EXPECT_EQ(sph_error_code(), sph_error_io);
    EXPECT_EQ(sph_error_message(), "failed to open CSV output file: " + path("absent") + "/quorrel_00000001.csv");
    EXPECT_FALSE(fs::exists(dir_ / "absent"));
    EXPECT_EQ(sph_output_vtu.pvd_entry_count, 0);
}

TEST_F(OutputStepTest, UnwritableFilesStopTheStepWhereTheyFail) {
    // A directory standing where a file should go cannot be opened for writing.
    const struct {
        const char* blocker;
        const char* message;
        bool csv_written;
        bool vtu_written;
        int32_t pvd_entries;
    } cases[] = {
        {"quorrel_00000002.csv", "failed to open CSV output file", false, false, 0},
        {"quorrel_00000002.vtu", "failed to open VTU output file", true, false, 0},
        {"quorrel.pvd", "failed to open PVD output file", true, true, 1},
    };
    for (const auto& c : cases) {
        // Rebuilding dir_ clears the files of the previous case. use_dir then empties the PVD
        // table, so the counts start from 0.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / c.blocker);
        use_dir();
        sph_error_clear();
        EXPECT_EQ(sph_output_write_step(2, 1.0), sph_error_io) << c.blocker;
        EXPECT_EQ(sph_error_message(), std::string(c.message) + ": " + path(c.blocker) + " is a directory") << c.blocker;
        EXPECT_EQ(fs::is_regular_file(dir_ / "quorrel_00000002.csv"), c.csv_written) << c.blocker;
        EXPECT_EQ(fs::is_regular_file(dir_ / "quorrel_00000002.vtu"), c.vtu_written) << c.blocker;
        EXPECT_EQ(sph_output_vtu.pvd_entry_count, c.pvd_entries) << c.blocker;
    }
}

// What stands at a step file's name decides whether it is written: a link (to a file or
// to nothing), a FIFO (with or without a reader) or a socket is left as it is and stops
// the step with the file's message and its name, so nothing is written through a planted
// link and nothing waits for a reader. A device is written in place, and the output
// directory may itself be a link.
TEST_F(OutputStepTest, OnlyRegularFilesAndDevicesAreWrittenAtAStepName) {
    // The rows are listed in the step's writing order. Each row's flags mark the files written
    // before its name is reached, and the entry count shows that the PVD entry exists only once
    // the collection is the file that fails.
    const struct {
        const char* name;
        const char* message;
        bool csv_written;
        bool summary_written;
        bool vtu_written;
        int32_t pvd_entries;
    } names[] = {
        {"quorrel_00000002.csv", "failed to open CSV output file", false, false, false, 0},
        {"quorrel_00000002_summary.csv", "failed to open summary output file", true, false, false, 0},
        {"quorrel_00000002.vtu", "failed to open VTU output file", true, true, false, 0},
        {"quorrel.pvd", "failed to open PVD output file", true, true, true, 1},
    };
    enum Kind { link_to_file, dangling_link, fifo, fifo_with_reader, socket_file };
    const struct {
        Kind kind;
        const char* what;
    } kinds[] = {{link_to_file, "a link to a file"},
                 {dangling_link, "a link to nothing"},
                 {fifo, "a FIFO without a reader"},
                 {fifo_with_reader, "a FIFO with a reader"},
                 {socket_file, "a socket"}};
    // Writing into run/ keeps elsewhere.txt and nowhere.txt outside the output directory, so any
    // write through a link would show up outside it.
    const fs::path run = dir_ / "run";
    const fs::path elsewhere = dir_ / "elsewhere.txt";
    for (const auto& n : names) {
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(n.name) + " is " + k.what);
            // Clear what the previous combination planted, including any file a dangling link
            // might have created.
            fs::remove_all(run);
            fs::remove(elsewhere);
            fs::remove(dir_ / "nowhere.txt");
            fs::create_directories(run);
            const fs::path at = run / n.name;
            // -1 marks that there is no descriptor to close at the end.
            int reader = -1, sock = -1;
            switch (k.kind) {
                case link_to_file:
                    std::ofstream(elsewhere) << "not ours";
                    fs::create_symlink(elsewhere, at);
                    break;
                case dangling_link: fs::create_symlink(dir_ / "nowhere.txt", at); break;
                case fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
                case fifo_with_reader:
                    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
                    // A non-blocking open of the read end returns at once even with no writer.
                    // Holding it open means a writer's open would succeed, so this case checks
                    // that the step refuses the FIFO anyway.
                    reader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
                    ASSERT_GE(reader, 0);
                    break;
                case socket_file: {
                    sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
                    ASSERT_GE(sock, 0);
                    sockaddr_un address{};
                    address.sun_family = AF_UNIX;
                    // sun_path must also hold the terminating NUL, so the path must be strictly
                    // shorter than the array.
                    ASSERT_LT(at.string().size(), sizeof address.sun_path);
                    std::memcpy(address.sun_path, at.c_str(), at.string().size() + 1);
                    // Binding creates the socket file at the step name.
                    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                    break;
                }
            }
            ASSERT_EQ(sph_output_set_directory(run.string()), 0);
            // A child first, under an alarm: a write that waits for a reader fails here
            // instead of hanging the suite.
            ASSERT_EXIT(
                {
                    alarm(10);
                    std::_Exit(sph_output_write_step(2, 1.0) == sph_error_io ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "");
            // A death test runs in a child process, so the child's run leaves this process's error
            // state and PVD table untouched. The same step is therefore repeated here to inspect
            // them.
            sph_error_clear();
            EXPECT_EQ(sph_output_write_step(2, 1.0), sph_error_io);
            EXPECT_EQ(sph_error_message(), std::string(n.message) + ": " + at.string() + " is not a regular file");
            // symlink_status does not follow a link, so a link to a regular file does not count as
            // a written step file.
            EXPECT_EQ(fs::is_regular_file(fs::symlink_status(run / "quorrel_00000002.csv")), n.csv_written);
            EXPECT_EQ(fs::is_regular_file(fs::symlink_status(run / "quorrel_00000002_summary.csv")), n.summary_written);
            EXPECT_EQ(fs::is_regular_file(fs::symlink_status(run / "quorrel_00000002.vtu")), n.vtu_written);
            EXPECT_EQ(sph_output_vtu.pvd_entry_count, n.pvd_entries);
            // What was planted is still there, and what a link names is untouched.
            const fs::file_status planted = fs::symlink_status(at);
            EXPECT_EQ(fs::is_symlink(planted), k.kind == link_to_file || k.kind == dangling_link);
            EXPECT_EQ(fs::is_fifo(planted), k.kind == fifo || k.kind == fifo_with_reader);
            EXPECT_EQ(fs::is_socket(planted), k.kind == socket_file);
            if (k.kind == link_to_file) {
                EXPECT_EQ(read_file(elsewhere), "not ours");
            }
            // A write through the dangling link would have created its target.
            EXPECT_FALSE(fs::exists(dir_ / "nowhere.txt"));
            if (reader >= 0) {
                char byte = 0;
                // With no writer left, a non-blocking read returns 0 at end of file. A byte read
                // here means the step wrote into the FIFO.
                EXPECT_EQ(::read(reader, &byte, 1), 0) << "something was written into the FIFO";
                ::close(reader);
            }
            if (sock >= 0) ::close(sock);
        }
    }

    // The output directory named through a link, and a character device at a step name
    // (/dev/null's numbers; making one needs root): the step is written as ever.
    fs::remove_all(run);
    fs::create_directories(run);
    fs::create_symlink(run, dir_ / "run_link");
    // The device is made only when running as root and mknod succeeds. Otherwise device is false,
    // and quorrel.pvd is expected to be written as a regular file instead.
    const bool device = ::geteuid() == 0 && ::mknod((run / "quorrel.pvd").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    ASSERT_EQ(sph_output_set_directory((dir_ / "run_link").string()), 0);
    EXPECT_EQ(sph_output_write_step(2, 1.0), 0) << sph_error_message();
    EXPECT_TRUE(fs::is_regular_file(run / "quorrel_00000002.csv"));
    EXPECT_TRUE(fs::is_regular_file(run / "quorrel_00000002_summary.csv"));
    EXPECT_TRUE(fs::is_regular_file(run / "quorrel_00000002.vtu"));
    // A device at the collection's name is written in place and stays a character file.
    EXPECT_EQ(fs::is_character_file(run / "quorrel.pvd"), device);
    EXPECT_EQ(fs::is_regular_file(run / "quorrel.pvd"), !device);
}

TEST_F(OutputStepTest, SameStepTwiceKeepsOneEntry) {
    use_dir();
    ASSERT_EQ(sph_output_write_step(7, 1.0), 0);
    ASSERT_EQ(sph_output_write_step(7, 2.0), 0);
    const std::string pvd = read_file(path("quorrel.pvd"));
    // find equal to rfind means a single DataSet line: the rewritten step kept one entry and took
    // the later time, 2.0.
    EXPECT_EQ(pvd.find("<DataSet"), pvd.rfind("<DataSet"));
    EXPECT_NE(pvd.find("timestep=\"2.0000000000000000E+00\""), std::string::npos);
}

TEST_F(OutputStepTest, NewDirectoryStartsANewCollection) {
    use_dir();
    ASSERT_EQ(sph_output_write_step(1, 1.0), 0);
    fs::create_directories(dir_ / "second");
    // A new directory empties the table, so the second collection never names step 1's file.
    ASSERT_EQ(sph_output_set_directory(path("second")), 0);
    ASSERT_EQ(sph_output_write_step(2, 2.0), 0);
    const std::string pvd = read_file(dir_ / "second" / "quorrel.pvd");
    EXPECT_EQ(pvd.find("quorrel_00000001.vtu"), std::string::npos);
    EXPECT_NE(pvd.find("quorrel_00000002.vtu"), std::string::npos);
}

}  // namespace
}  // namespace quorrel::test

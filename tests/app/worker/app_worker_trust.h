// What the trust tests share: a worker process started as any C host would start it
// (SIGPIPE at its default), its arguments and the lines it prints, a host's question and
// answer by byte offset, and a fixture with fresh hosts and directories. Every wait is
// bounded.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_worker_data_host.h"

namespace quorrel::test::trust {

namespace fs = std::filesystem;

namespace cmd {
inline constexpr int init = 1, read_input = 2, build_model = 3, export_interface = 4, import_loads = 5, advance = 6,
              stop = 8;
}
inline constexpr int state_done = 3, state_stopped = 5;
inline constexpr int session_timeout_ms = 5000;
inline constexpr int host_wait_ms = 10000;

inline const std::string regions_deck = std::string(QUORREL_TEST_DECKS) + "/worker_regions.inp";

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of a report file, split at CR LF.
inline std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return lines;
}

// A worker process: `quorrel` with `args`, run in `dir`, SIGPIPE at its default.
// Standard output and error go to dir/stdout.txt and dir/stderr.txt, or both to
// `output_fd` when it is given.
class Worker {
public:
    Worker(const fs::path& dir, const std::vector<std::string>& args, int output_fd = -1) : dir_(dir) {
        const std::string out = (dir / "stdout.txt").string(), err = (dir / "stderr.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        if (output_fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
            posix_spawn_file_actions_adddup2(&actions, output_fd, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        std::vector<std::string> all{QUORREL_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, QUORREL_EXE, &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { (void)exit_status(0); }

    bool started() const { return pid_ > 0; }
    // Whether it is still running, without waiting.
    bool running() {
        if (pid_ <= 0 || reaped_) return false;
        reaped_ = waitpid(pid_, &status_, WNOHANG) == pid_;
        return !reaped_;
    }
    // The exit status within `ms`; -1 when a signal ended it, -2 when it was still
    // running (it is then killed).
    int exit_status(int ms = host_wait_ms) {
        if (pid_ <= 0) return -3;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
                return -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pid_ = -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    // The signal that ended it, 0 for none (or not yet known).
    int signal() const { return reaped_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
    std::string out() const { return slurp(dir_ / "stdout.txt"); }
    std::string err() const { return slurp(dir_ / "stderr.txt"); }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// The worker's arguments; the options left empty are not given.
struct Args {
    std::string ipc_name, command_block, data_prefix, log;
    std::string case_file = regions_deck;
    int timeout_ms = session_timeout_ms;

    std::vector<std::string> list() const {
        std::vector<std::string> a{"--zenvik-worker", "--case", case_file, "--ipc-name", ipc_name,
                                   "--timeout-ms", std::to_string(timeout_ms)};
        if (!command_block.empty()) a.insert(a.end(), {"--command-block", command_block});
        if (!data_prefix.empty()) a.insert(a.end(), {"--data-prefix", data_prefix});
        if (!log.empty()) a.insert(a.end(), {"--log", log});
        return a;
    }
};

// The fourteen lines of a failed attach, with the names as the worker builds them.
inline std::string attach_failure_lines(const Args& a, const std::string& command_block, const std::string& data_prefix) {
    return "worker_state: ERROR\nsolver_id: SPH\ncase: " + a.case_file + "\nipc_name: " + a.ipc_name +
           "\ncommand_block: " + command_block + "\ndata_prefix: " + data_prefix + "\ncommand_event: " + a.ipc_name +
           ".command_event\ndone_event: " + a.ipc_name + ".done_event\nlog: " + a.log +
           "\ntimeout_ms: " + std::to_string(a.timeout_ms) +
           "\nworker_id: quorrel\nipc_platform: WINDOWS\nerror_code: 5\nerror_message: worker IPC attach failed\n";
}

// The arguments of a worker on the derived names of `h`, its log dir/worker.log.
inline Args args_for(const Host& h, const fs::path& dir) {
    Args a;
    a.ipc_name = h.base();
    a.log = (dir / "worker.log").string();
    return a;
}

// The worker started and posted READY.
inline ::testing::AssertionResult ready(const Worker& w, Host& h) {
    if (!w.started()) return ::testing::AssertionFailure() << "the worker did not start";
    if (!h.await_done(host_wait_ms)) return ::testing::AssertionFailure() << "no READY";
    return ::testing::AssertionSuccess();
}

// One log row of a worker on the derived names of `a`: the data block's columns are all
// 0 but `exported` particles, which a region export leaves in the particle header.
inline std::string log_row(const Args& a, int command, int step, int ack, const char* state, int error,
                    const char* message, int exported = 0) {
    const std::string& b = a.ipc_name;
    std::string s = "SPH," + a.case_file + "," + b + "," + b + ".command," + b + ".data," + b + ".command_event," + b +
                    ".done_event," + std::to_string(a.timeout_ms) + ",quorrel," + std::to_string(command) + "," +
                    std::to_string(step) + "," + std::to_string(ack) + "," + state + "," + std::to_string(exported) +
                    ",0,0,";
    for (int k = 0; k < 6; ++k) s += "0.0000000000000000e+00,";
    return s + "0," + std::to_string(error) + "," + message;
}

// The acknowledgement fields after one post of the done event; `arrived` false when
// none came in time.
struct Answer {
    bool arrived = false;
    int sequence = -1, state = -1, error = -1;
};
inline Answer ask(Host& host, int sequence, int command, int step_id = 0, double dt = 0.0) {
    host.send(sequence, command, step_id, dt);
    Answer a;
    a.arrived = host.await_done(host_wait_ms);
    if (a.arrived) {
        a.sequence = host.i32(block::ack_sequence);
        a.state = host.i32(block::worker_state);
        a.error = host.i32(block::error_code);
    }
    return a;
}
inline ::testing::AssertionResult answered(const Answer& a, int sequence, int state = state_done) {
    if (a.arrived && a.sequence == sequence && a.state == state && a.error == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "command " << sequence << ": "
                                         << (a.arrived ? "answered with sequence " + std::to_string(a.sequence) +
                                                             ", state " + std::to_string(a.state) + ", error " +
                                                             std::to_string(a.error)
                                                       : std::string("no answer"));
}

class WorkerTrust : public ::testing::Test {
protected:
    void SetUp() override {
        // Short: a socket's path must fit in 108 bytes.
        root = fs::temp_directory_path() / ("qtrust" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override {
        hosts.clear();
        fs::remove_all(root);
    }
    // A host under a fresh base name, its objects made as `layout` says.
    Host& host(const Host::Layout& layout = Host::Layout()) {
        hosts.push_back(std::make_unique<Host>(unique_ipc_name("_t")));
        EXPECT_TRUE(hosts.back()->create(layout));
        return *hosts.back();
    }
    // A fresh directory for one worker.
    fs::path directory(const std::string& name) {
        const fs::path d = root / name;
        fs::create_directories(d);
        return d;
    }

    fs::path root;
    std::vector<std::unique_ptr<Host>> hosts;
};

}  // namespace quorrel::test::trust

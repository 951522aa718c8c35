// A host that cuts one of its objects to nothing and gives it its size back, over and
// over, while the worker serves. A size check before each read cannot close the window
// between check and read, so the worker reaches both objects only through their
// descriptors: a cut makes a read come back short instead of killing the worker with
// SIGBUS. However a session ends, every command the worker took is answered by exactly
// one post of the done event, and the worker ends by itself with 2 (or 0 after STOP).
// Each case is a loop of fresh sessions bounded in time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "app_worker_trust.h"

namespace quorrel::test::trust {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto race_time = std::chrono::milliseconds(2500);
constexpr int answer_wait_ms = 5000;

// Cuts an object to nothing and gives it its size back, as fast as it can, until stopped.
class Cutter {
public:
    Cutter(const std::string& name, std::size_t size)
        : fd_(shm_open(("/" + name).c_str(), O_RDWR, 0)), size_(static_cast<off_t>(size)) {}
    Cutter(const Cutter&) = delete;
    Cutter& operator=(const Cutter&) = delete;
    ~Cutter() {
        stop();
        if (fd_ >= 0) close(fd_);
    }
    bool opened() const { return fd_ >= 0; }
    // The host's descriptor of the object: its own view would fault past a cut as well.
    int fd() const { return fd_; }
    void start() {
        running_ = true;
        thread_ = std::thread([this] {
            while (running_.load(std::memory_order_relaxed))
                if (ftruncate(fd_, 0) != 0 || ftruncate(fd_, size_) != 0) break;
        });
    }
    // Stops cutting and leaves the object whole (zero-filled where it was cut).
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0 && ftruncate(fd_, size_) != 0) ADD_FAILURE() << "the object was left cut";
    }

private:
    int fd_;
    off_t size_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// The host's fields of a command, written through a descriptor of the command object.
bool put_command(int fd, int sequence, int command) {
    unsigned char fields[block::ack_sequence] = {};
    const std::int32_t head[3] = {1, sequence, command};  // version, sequence, command
    std::memcpy(fields, head, sizeof head);
    return pwrite(fd, fields, sizeof fields, 0) == static_cast<ssize_t>(sizeof fields);
}

// A force header of `count` records the export never named, through a descriptor of the
// data object.
bool put_force_header(int fd, std::int32_t count) {
    const std::int32_t fields[3] = {1, 4096, count};  // version, capacity, count
    return pwrite(fd, fields, sizeof fields, static_cast<off_t>(data::force_header)) ==
           static_cast<ssize_t>(sizeof fields);
}

struct Tally {
    int sessions = 0, answered = 0;
};

// Posts the command already written and waits for its answer or for the worker's end.
// True when answered; false when the worker ended first, which it may only do without
// having taken the command; a failure when it took it and never answered, or died of a
// signal.
::testing::AssertionResult answer_or_end(Host& h, Worker& w, bool& answered) {
    h.post_command();
    const auto until = Clock::now() + std::chrono::milliseconds(answer_wait_ms);
    for (;;) {
        if (h.await_done(5)) {
            answered = true;
            return ::testing::AssertionSuccess();
        }
        if (!w.running()) break;
        if (Clock::now() > until) return ::testing::AssertionFailure() << "a command was never answered";
    }
    answered = h.await_done(0);  // posted just before it ended
    if (w.signal() != 0) return ::testing::AssertionFailure() << "the worker died of signal " << w.signal();
    if (!answered && h.command_posts() != 1)
        return ::testing::AssertionFailure() << "the worker took a command and ended without posting done";
    return ::testing::AssertionSuccess();
}

// One session on fresh objects: READY (and, when the data object is cut, the model
// built), then commands while the cutter runs until the session ends or the time is up;
// then STOP on whole objects to a worker still serving. No post may be left over.
void serve_while_cutting(const fs::path& dir, bool cut_data, Clock::time_point until, Tally& tally) {
    Host h(unique_ipc_name("_cut"));
    ASSERT_TRUE(h.create());
    Args a = args_for(h, dir);
    a.timeout_ms = answer_wait_ms;
    Worker w(dir, a.list());
    ASSERT_TRUE(ready(w, h));
    int sequence = 0;
    if (cut_data) {
        for (const int command : {cmd::init, cmd::read_input, cmd::build_model}) {
            ++sequence;
            ASSERT_TRUE(answered(ask(h, sequence, command), sequence));
        }
    }
    Cutter cutter(cut_data ? h.data_name() : h.command_name(),
                  cut_data ? data_block_bytes : static_cast<std::size_t>(block::bytes));
    const int command_fd = shm_open(("/" + h.command_name()).c_str(), O_RDWR, 0);
    ASSERT_TRUE(cutter.opened());
    ASSERT_GE(command_fd, 0);
    ++tally.sessions;
    cutter.start();
    bool serving = true;
    while (serving && Clock::now() < until) {
        const int command = !cut_data ? cmd::init : sequence % 2 == 0 ? cmd::export_interface : cmd::import_loads;
        ++sequence;
        if (command == cmd::import_loads) {
            ASSERT_TRUE(put_force_header(cutter.fd(), 3));
        }
        ASSERT_TRUE(put_command(command_fd, sequence, command));
        EXPECT_TRUE(answer_or_end(h, w, serving)) << "command " << sequence;
        tally.answered += serving ? 1 : 0;
    }
    cutter.stop();
    if (serving && w.running()) {
        ASSERT_TRUE(put_command(command_fd, ++sequence, cmd::stop));
        EXPECT_TRUE(answer_or_end(h, w, serving)) << "STOP";
    }
    close(command_fd);
    const int status = w.exit_status(answer_wait_ms);
    EXPECT_TRUE(status == 0 || status == 2) << "exit status " << status;
    EXPECT_EQ(h.done_posts(), 0) << "more than one post for an answer";
}

TEST_F(WorkerTrust, CuttingAnObjectWhileTheWorkerServesNeverKillsIt) {
    const struct {
        const char* what;
        bool data;
    } cases[] = {
        {"the command object, serving INIT", false},
        {"the data object, serving EXPORT_INTERFACE and IMPORT_LOADS", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = directory(c.data ? "data" : "command");
        Tally tally;
        const auto until = Clock::now() + race_time;
        while (Clock::now() < until && !HasFailure()) serve_while_cutting(dir, c.data, until, tally);
        EXPECT_GT(tally.answered, 0);
        RecordProperty(c.data ? "data_sessions" : "command_sessions", tally.sessions);
        RecordProperty(c.data ? "data_answers" : "command_answers", tally.answered);
    }
}

}  // namespace
}  // namespace quorrel::test::trust

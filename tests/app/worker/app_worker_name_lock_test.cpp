// One worker per IPC name: the two semaphores carry only the base name, so the worker
// holds a lock object named after it for the whole session. A second worker on the name
// fails its attach whatever objects it names, and nothing planted at the lock's name is
// taken for the lock. Each worker is a child process on objects a test host made; every
// wait is bounded.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_worker_trust.h"

namespace quorrel::test::trust {
namespace {

// A second worker on the same --ipc-name would open the same two semaphores and answer
// the first one's host, whatever objects it was given. It fails its attach with the
// fourteen lines even with blocks of its own under both options, posts nothing and writes
// nothing, and a failed attach leaves the name held; the first goes on serving. The lock
// ends with the first worker: the name then takes a worker again, and nothing of the
// lock is left in /dev/shm.
TEST_F(WorkerTrust, ASecondWorkerOnTheSameIpcNameFailsItsAttach) {
    Host& h = host();
    const fs::path first_dir = directory("first");
    const Args a = args_for(h, first_dir);
    Worker w(first_dir, a.list());
    ASSERT_TRUE(ready(w, h));
    ASSERT_TRUE(answered(ask(h, 1, cmd::init), 1));

    // Blocks of its own under other names; the semaphores are the first's.
    Host::Layout own = layout_with(true, true, false, false);
    own.command_name = h.base() + "_c2";
    own.data_name = h.base() + "_d2";
    Host& other = host(own);
    Args b;
    b.ipc_name = h.base();
    b.command_block = own.command_name;
    b.data_prefix = own.data_name;
    b.timeout_ms = 200;  // should it attach after all, it ends soon
    for (const char* intruder_name : {"second", "third"}) {
        SCOPED_TRACE(intruder_name);
        const fs::path dir = directory(intruder_name);
        b.log = (dir / "worker.log").string();
        Worker intruder(dir, b.list());
        ASSERT_TRUE(intruder.started());
        EXPECT_EQ(intruder.exit_status(), 2);
        EXPECT_EQ(intruder.out(), attach_failure_lines(b, own.command_name, own.data_name));
        EXPECT_EQ(intruder.err(), "");
        EXPECT_EQ(h.done_posts(), 0);  // no READY for the first's host
        EXPECT_EQ(h.command_posts(), 0);
        EXPECT_EQ(other.i32(block::worker_state), 0);  // no READY in its own block either
    }
    EXPECT_TRUE(answered(ask(h, 2, cmd::read_input), 2));
    EXPECT_TRUE(answered(ask(h, 3, cmd::stop), 3, state_stopped));
    EXPECT_EQ(w.exit_status(), 0);
    EXPECT_EQ(shm_entries_with(h.base() + ".lock"), std::vector<std::string>{});

    // Now the name is free: a worker on it and the other blocks attaches, answers READY
    // in its own block and, left without a command, ends at its time-out.
    const fs::path later_dir = directory("later");
    b.log = (later_dir / "worker.log").string();
    Worker later(later_dir, b.list());
    ASSERT_TRUE(ready(later, h));
    EXPECT_EQ(other.i32(block::worker_state), 1);
    EXPECT_TRUE(h.await_done(host_wait_ms)) << "the time-out's answer";
    EXPECT_EQ(later.exit_status(), 2);
    EXPECT_EQ(later.out(), "");
    EXPECT_EQ(shm_entries_with(h.base() + ".lock"), std::vector<std::string>{});
}

// What someone leaves at the lock's name beforehand is never taken for the lock: a link
// is not followed (its target is neither created nor written), and a FIFO or an object
// with content is no empty lock object. The attach fails with the fourteen lines and the
// thing at the name stays as it was.
TEST_F(WorkerTrust, SomethingPlantedAtTheLockNameFailsTheAttach) {
    enum class Planted { dangling_link, link_to_a_file, fifo, object_with_content };
    const struct {
        const char* what;
        Planted planted;
    } cases[] = {
        {"a link to a name that does not exist", Planted::dangling_link},
        {"a link to a file of ours", Planted::link_to_a_file},
        {"a FIFO", Planted::fifo},
        {"an object of 16 bytes", Planted::object_with_content},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host& h = host();
        const fs::path dir = directory("planted" + std::to_string(static_cast<int>(c.planted)));
        const fs::path lock = fs::path("/dev/shm") / (h.base() + ".lock");
        const fs::path target = dir / "target";
        if (c.planted == Planted::link_to_a_file) std::ofstream(target, std::ios::binary) << "kept";
        switch (c.planted) {
            case Planted::dangling_link:
            case Planted::link_to_a_file: fs::create_symlink(target, lock); break;
            case Planted::fifo: ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); break;
            case Planted::object_with_content: std::ofstream(lock, std::ios::binary) << std::string(16, 'x'); break;
        }
        const Args a = args_for(h, dir);
        Worker w(dir, a.list());
        ASSERT_TRUE(w.started());
        EXPECT_EQ(w.exit_status(), 2);
        EXPECT_EQ(w.out(), attach_failure_lines(a, h.command_name(), h.data_name()));
        EXPECT_EQ(h.done_posts(), 0);
        const fs::file_status status = fs::symlink_status(lock);
        switch (c.planted) {
            case Planted::dangling_link:
                EXPECT_TRUE(fs::is_symlink(status));
                EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
                break;
            case Planted::link_to_a_file:
                EXPECT_TRUE(fs::is_symlink(status));
                EXPECT_EQ(slurp(target), "kept");
                break;
            case Planted::fifo: EXPECT_TRUE(fs::is_fifo(status)); break;
            case Planted::object_with_content:
                EXPECT_TRUE(fs::is_regular_file(status));
                EXPECT_EQ(slurp(lock), std::string(16, 'x'));
                break;
        }
        fs::remove(lock);
    }
}

}  // namespace
}  // namespace quorrel::test::trust

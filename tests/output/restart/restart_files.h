// What the restart file tests share: a small built model to write, the files and names a
// write leaves, and child processes whose outcome comes back as an exit status.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "interface/sph_api.h"
#include "quorrel_interface_test.h"

namespace quorrel::test {

inline std::string slurp_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spill_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The names in a directory, sorted: what a write leaves behind.
inline std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The exit status of the child `pid`, or 128 plus the signal that ended it.
inline int wait_child(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What a child process that ran `body` ended with: its exit status, or 128 plus the
// signal that ended it. An alarm of `seconds` ends a body that waits for good.
inline int in_child(const std::function<int()>& body, unsigned seconds = 20) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::alarm(seconds);
        ::_exit(body());
    }
    return wait_child(pid);
}

// out_fall.inp built (two water particles), with step output off; `reference_` holds the
// bytes of its restart file.
class RestartFileTest : public ApiDeckTest {
protected:
    void SetUp() override {
        ApiDeckTest::SetUp();
        ASSERT_EQ(sph_read_inp(std::string(QUORREL_TEST_DECKS) + "/out_fall.inp"), 0);
        ASSERT_EQ(sph_build_model(), 0);
        ASSERT_EQ(sph_set_output_interval(1000000), 0);
        ASSERT_EQ(sph_write_restart(path("reference.rst")), 0);
        reference_ = slurp_file(path("reference.rst"));
        std::filesystem::remove(path("reference.rst"));
        ASSERT_FALSE(reference_.empty());
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::string reference_;
};

}  // namespace quorrel::test

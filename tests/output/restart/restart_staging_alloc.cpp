// What a restart read asks of the allocator when a file declares far more particles than
// it holds. Resident memory cannot show it (an allocation never touched costs none), so
// this program replaces the global operator new and counts what is requested while the
// read runs: every block, and the largest.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "core/sph_error.h"
#include "restart_files.h"

namespace {

struct Requests {
    std::atomic<bool> counting{false};
    std::atomic<std::size_t> total{0}, largest{0}, blocks{0};
};

Requests requests;

void note(std::size_t size) {
    if (!requests.counting.load(std::memory_order_relaxed)) return;
    requests.total.fetch_add(size, std::memory_order_relaxed);
    requests.blocks.fetch_add(1, std::memory_order_relaxed);
    std::size_t seen = requests.largest.load(std::memory_order_relaxed);
    while (size > seen && !requests.largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

void* allocate(std::size_t size) {
    note(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* allocate_nothrow(std::size_t size) noexcept {
    note(size);
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace quorrel::test {
namespace {

using RestartStaging = RestartFileTest;

// out_fall.inp's restart file with its second record declaring 10^7 particles, cut after
// the two it holds (records 1 to 19, then three lines per particle) and extended, sparse,
// to 60 MB so that its size allows the count (6 bytes per particle at least). The read
// fails at the third particle, whose line is zeros without end, and asks for less than
// 4 MiB in all and no block over 2 MiB: a line buffer and staging for a few thousand
// particles, where a store or staging of the declared count would ask for gigabytes
// (22 reals and 5 integers per particle, 1.96 GB).
TEST_F(RestartStaging, DeclaredCountIsNotAskedFor) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < reference_.size();) {
        const std::size_t end = reference_.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(reference_.substr(start, end - start));
        start = end + 2;
    }
    std::istringstream counts(lines.at(1));
    std::string time, step, n;
    counts >> time >> step >> n;
    ASSERT_EQ(n, "2");
    lines[1] = time + " " + step + " 10000000";
    constexpr std::size_t kept = 19 + 3 * 2;
    std::string text;
    for (std::size_t k = 0; k < kept; ++k) text += lines.at(k) + "\r\n";
    const std::string sparse = path("sparse.rst");
    spill_file(sparse, text);
    ASSERT_EQ(::truncate(sparse.c_str(), 60'000'000), 0);

    requests.total = requests.largest = requests.blocks = 0;
    requests.counting = true;
    const int st = sph_read_restart(sparse);
    requests.counting = false;
    EXPECT_EQ(st, sph_error_input);
    EXPECT_EQ(sph_error_message(), "restart file ended unexpectedly");
    EXPECT_GT(requests.blocks.load(), 0u);
    EXPECT_LT(requests.largest.load(), std::size_t{2} << 20);
    EXPECT_LT(requests.total.load(), std::size_t{4} << 20);
    RecordProperty("largest", std::to_string(requests.largest.load()));
    RecordProperty("total", std::to_string(requests.total.load()));
}

}  // namespace
}  // namespace quorrel::test

// The bytes are points and smoothing lengths. The neighbour search, at the vector level
// the input picks, must list what testing every pair lists, in the order of its cells,
// into fresh storage and again into the storage it filled; allowed one link fewer than it
// finds, it must fail keeping what it found up to there. Only a model beyond the double
// range's reach (coordinates near the largest double, or supports whose square passes it)
// may be refused, and then with a recorded reason.
//
// The points sit on a lattice, so that the fuzzer reaches cell faces, supports met
// exactly, coincident points and wide sparse boxes by small changes; all of it scaled by a
// power of two (which rounds nothing), then moved by a few ulps. Short inputs read as
// zero-padded.
//   header, 16 bytes:
//     0     bits 0-1 vector level (0 scalar, 1 AVX2, else AVX-512); bit 2 a subset takes
//           part; bit 3 the capacity check; bits 4-6 the lattice spacing in units of 2 h0
//     1-2   h0 = 1 + m / 65536 (little-endian m)
//     3     scale: below 224, 2^(b mod 32 - 16); else 2^(25 (b - 224) - 256)
//     4     far points lie 2^(b mod 64) spacings off
//     5-10  origin, three int16 in thirds of a spacing
//     11-13 smoothing lengths 1 to 3: h0 (1 + b/256), h0 (1/4 + b/128), h0 (1 + b)
//     14    h0 moved by this many ulps (int8)
//   then 8 bytes a point, at most 256 points:
//     0-5   lattice indices x, y, z (int16)
//     6     bits 0-1 which smoothing length; bit 2 takes part (with a subset); bit 3 far;
//           bits 4-5 far along x, y, z or all three; bit 6 far on the negative side
//     7     two bits an axis: as is, an ulp up, an ulp down, two ulps up
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "../particle/neighbor_reference.h"
#include "core/sph_simd.h"
#include "fuzz_support.h"
#include "particle/sph_neighbor.h"

namespace {

constexpr std::size_t header_size = 16, point_size = 8, most_points = 256;
constexpr double infinity = std::numeric_limits<double>::infinity();

int16_t int16_at(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }

double ulps(double v, int count) {
    for (; count > 0; --count) v = std::nextafter(v, infinity);
    for (; count < 0; ++count) v = std::nextafter(v, -infinity);
    return v;
}

struct Header {
    uint8_t flags = 0;
    int scale = 0;
    double spacing = 0.0, far = 0.0, origin[3] = {0.0, 0.0, 0.0}, h[4] = {0.0, 0.0, 0.0, 0.0};
};

Header read_header(const uint8_t* b) {
    static constexpr double spacing_of_2h0[8] = {1.0, 0.5, 0.25, 1.5, 0.1, 1.0 / 3.0, 0.7, 3.0};
    Header hd;
    hd.flags = b[0];
    const double h0 = 1.0 + (b[1] | (b[2] << 8)) / 65536.0;
    hd.scale = b[3] < 224 ? b[3] % 32 - 16 : 25 * (b[3] - 224) - 256;
    hd.spacing = 2.0 * h0 * spacing_of_2h0[(b[0] >> 4) & 7];
    hd.far = std::ldexp(hd.spacing, b[4] % 64);
    for (int k = 0; k < 3; ++k) hd.origin[k] = int16_at(b + 5 + 2 * k) * (hd.spacing / 3.0);
    const double h[4] = {h0, h0 * (1.0 + b[11] / 256.0), h0 * (0.25 + b[12] / 128.0), h0 * (1.0 + b[13])};
    for (int k = 0; k < 4; ++k) hd.h[k] = std::ldexp(h[k], hd.scale);
    hd.h[0] = ulps(hd.h[0], static_cast<int8_t>(b[14]));
    return hd;
}

// The points; false when one of them is not finite.
bool read_points(const Header& hd, const uint8_t* b, std::size_t n, quorrel::test::NeighborCloud& c) {
    const bool subset = (hd.flags & 4) != 0;
    for (std::size_t i = 0; i < n; ++i, b += point_size) {
        double p[3];
        for (int k = 0; k < 3; ++k) p[k] = hd.origin[k] + int16_at(b + 2 * k) * hd.spacing;
        if (b[6] & 8) {
            const int axis = (b[6] >> 4) & 3;
            for (int k = 0; k < 3; ++k)
                if (axis == 3 || axis == k) p[k] += (b[6] & 64) ? -hd.far : hd.far;
        }
        static constexpr int nudge[4] = {0, 1, -1, 2};
        for (int k = 0; k < 3; ++k) p[k] = ulps(std::ldexp(p[k], hd.scale), nudge[(b[7] >> (2 * k)) & 3]);
        const double h = hd.h[b[6] & 3];
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) || !std::isfinite(h) || !(h > 0.0))
            return false;
        c.add(p[0], p[1], p[2], h);
        if (subset) c.part.push_back((b[6] & 4) != 0);
    }
    return true;
}

// A model the search may refuse: coordinates whose padded grid passes the double range,
// or a support whose square does.
bool beyond_reach(const quorrel::test::NeighborCloud& c) {
    double lo = infinity, hi = -infinity, largest = 0.0, hmax = 0.0;
    for (int32_t i = 0; i < c.count(); ++i) {
        if (!c.takes_part(i)) continue;
        for (int k = 0; k < 3; ++k) {
            const double v = c.x[3 * static_cast<std::size_t>(i) + k];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            largest = std::max(largest, std::fabs(v));
        }
        hmax = std::max(hmax, c.h[static_cast<std::size_t>(i)]);
    }
    return hmax > 1e150 || !(largest + 8.0 * std::max(hi - lo, 2.0 * hmax) < 1e307);
}

void expect(const std::string& fault, const char* what) {
    if (fault.empty()) return;
    std::fprintf(stderr, "fuzz fault: %s: %s\n", what, fault.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorrel;
    uint8_t header[header_size] = {};
    std::memcpy(header, data, std::min(size, header_size));
    const Header hd = read_header(header);
    const std::size_t n = size > header_size ? std::min((size - header_size) / point_size, most_points) : 0;
    test::NeighborCloud c;
    if (!read_points(hd, data + header_size, n, c)) return 0;
    const int level = hd.flags & 3;
    sph_simd_set_cap(level == 0 ? SphSimd::scalar : level == 1 ? SphSimd::avx2 : SphSimd::avx512);
    // Each input from released scratch, so that it runs alike alone and in a long run.
    sph_neighbor_release_scratch();
    SphNeighborList list;
    if (int st = fuzz::checked(sph_neighbor_search(c.points(), INT64_MAX, list), "search")) {
        if (!beyond_reach(c)) fuzz::fault("a model within reach was refused", st);
        return 0;
    }
    const auto expected = test::all_pairs(c);
    expect(test::check_lists(c, expected, list), "fresh storage");
    if (int st = fuzz::checked(sph_neighbor_search(c.points(), INT64_MAX, list), "search again"))
        fuzz::fault("a second search of the same points failed", st);
    expect(test::check_lists(c, expected, list), "storage of the first search");
    if ((hd.flags & 8) != 0 && list.total_links > 0) {
        SphNeighborList capped;
        const int64_t max_links = list.total_links - 1;
        if (fuzz::checked(sph_neighbor_search(c.points(), max_links, capped), "capped search") != 1)
            fuzz::fault("a search past its capacity did not fail", 0);
        expect(test::check_capped(c, list, capped, max_links), "capacity");
    }
    return 0;
}

// What a neighbour search must list, stated by testing every pair, and checks of a
// search's lists against it: the same sets, the run layout, the order within a run (by
// the lists' own cells, each cell's points from the highest index down), the chains of
// the cells, and what a search stopped by its capacity keeps. Shared by the differential
// test and the fuzz harness, so each check returns a description of the first fault it
// finds (empty when there is none) instead of reporting it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "particle/sph_neighbor.h"

namespace quorrel::test {

// The points of one search: 3 coordinates a point, a smoothing length each, and which
// take part (empty: all of them).
struct NeighborCloud {
    std::vector<double> x, h;
    std::vector<uint8_t> part;

    int32_t count() const { return static_cast<int32_t>(h.size()); }
    bool takes_part(int32_t i) const { return part.empty() || part[static_cast<std::size_t>(i)] != 0; }
    SphNeighborPoints points() const {
        return {x.data(), h.data(), count(), part.empty() ? nullptr : part.data(), nullptr};
    }
    void add(double px, double py, double pz, double ph) {
        x.insert(x.end(), {px, py, pz});
        h.push_back(ph);
    }
};

// |a - b| <= 2 max(ha, hb), the distance evaluated in double precision from the squares
// of the differences summed x, y, z (the bits every result depends on). A square past the
// double range is summed at 2^-600 of the scale, where it is finite and rounds alike.
inline bool within_support(const double* a, const double* b, double ha, double hb) {
    const double reach = 2.0 * std::max(ha, hb);
    double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (!std::isinf(d2)) return std::sqrt(d2) <= reach;
    for (double& c : d) c = std::ldexp(c, -600);
    d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    return std::sqrt(d2) <= std::ldexp(reach, -600);
}

// Every pair tested: the neighbours of each point in ascending index order.
inline std::vector<std::vector<int32_t>> all_pairs(const NeighborCloud& c) {
    const int32_t n = c.count();
    std::vector<std::vector<int32_t>> out(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        if (!c.takes_part(i)) continue;
        const double* xi = &c.x[3 * static_cast<std::size_t>(i)];
        for (int32_t j = i + 1; j < n; ++j) {
            if (!c.takes_part(j)) continue;
            if (!within_support(xi, &c.x[3 * static_cast<std::size_t>(j)], c.h[static_cast<std::size_t>(i)],
                                c.h[static_cast<std::size_t>(j)]))
                continue;
            out[static_cast<std::size_t>(i)].push_back(j);
            out[static_cast<std::size_t>(j)].push_back(i);
        }
    }
    return out;
}

inline std::string describe_pair(const NeighborCloud& c, int32_t i, int32_t j, const char* what) {
    const auto u = static_cast<std::size_t>(i), v = static_cast<std::size_t>(j);
    char text[400];
    std::snprintf(text, sizeof text, "point %d %s %d: (%.17g, %.17g, %.17g) h %.17g and (%.17g, %.17g, %.17g) h %.17g",
                  i, what, j, c.x[3 * u], c.x[3 * u + 1], c.x[3 * u + 2], c.h[u], c.x[3 * v], c.x[3 * v + 1],
                  c.x[3 * v + 2], c.h[v]);
    return text;
}

// The run of point i as the search left it, after the bounds of its storage are checked.
inline std::string run_of(const SphNeighborList& l, int32_t i, std::vector<int32_t>& run) {
    const auto u = static_cast<std::size_t>(i);
    const int64_t b = l.neighbor_offset[u], n = l.neighbor_count[u];
    if (n < 0 || b < 0 || b + n > static_cast<int64_t>(l.neighbor_list.size()))
        return "point " + std::to_string(i) + ": run " + std::to_string(b) + " + " + std::to_string(n) +
               " outside the storage";
    run.assign(l.neighbor_list.begin() + b, l.neighbor_list.begin() + b + n);
    return "";
}

// Whether b lies at the rim of a's support: a cell is at least a support wide, so a
// neighbour two cells away is one that rounding moved across a face, at the support's
// distance to within rounding.
inline bool at_rim(const NeighborCloud& c, int32_t a, int32_t b) {
    const auto u = static_cast<std::size_t>(a), v = static_cast<std::size_t>(b);
    const double reach = 2.0 * std::max(c.h[u], c.h[v]);
    double d[3] = {c.x[3 * u] - c.x[3 * v], c.x[3 * u + 1] - c.x[3 * v + 1], c.x[3 * u + 2] - c.x[3 * v + 2]};
    const int scale = std::isinf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) ? -600 : 0;
    for (double& e : d) e = std::ldexp(e, scale);
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) >= std::ldexp(reach, scale) * (1.0 - 0x1p-30);
}

// The same set as every pair, and in the order of the cells the lists give their points:
// ascending cell (the scan goes dz, dy, dx, which is the cells' grid order) and within
// one cell from the highest index down; then, in the same order, the neighbours that
// rounding put two cells away, each at the rim of the support.
inline std::string check_run(const NeighborCloud& c, const SphNeighborList& l, int32_t i,
                             const std::vector<int32_t>& run, const std::vector<int32_t>& expected) {
    std::vector<int32_t> set = run;
    std::sort(set.begin(), set.end());
    if (set != expected) {
        std::vector<int32_t> missing, extra;
        std::set_difference(expected.begin(), expected.end(), set.begin(), set.end(), std::back_inserter(missing));
        std::set_difference(set.begin(), set.end(), expected.begin(), expected.end(), std::back_inserter(extra));
        if (!missing.empty()) return describe_pair(c, i, missing[0], "misses");
        if (!extra.empty() && extra[0] >= 0 && extra[0] < c.count()) return describe_pair(c, i, extra[0], "lists");
        return "point " + std::to_string(i) + ": a neighbour listed twice or out of range";
    }
    std::size_t second = 0;  // where the neighbours two cells away start, 0: none
    for (std::size_t k = 1; k < run.size(); ++k) {
        const int32_t a = run[k - 1], b = run[k];
        const int32_t ca = l.particle_cell_id[static_cast<std::size_t>(a)];
        const int32_t cb = l.particle_cell_id[static_cast<std::size_t>(b)];
        if (ca < cb || (ca == cb && a > b)) continue;
        if (second == 0) {
            second = k;
            continue;
        }
        return "point " + std::to_string(i) + ": " + std::to_string(a) + " (cell " + std::to_string(ca) +
               ") before " + std::to_string(b) + " (cell " + std::to_string(cb) + ")";
    }
    for (std::size_t k = second; second != 0 && k < run.size(); ++k)
        if (!at_rim(c, i, run[k]))
            return "point " + std::to_string(i) + ": " + std::to_string(run[k]) +
                   " out of cell order but not at the rim of the support";
    return "";
}

// Each point taking part in one cell's chain, a cell's from the highest index down; the
// others in none.
inline std::string check_chains(const NeighborCloud& c, const SphNeighborList& l) {
    const int32_t n = c.count();
    const int64_t heads = static_cast<int64_t>(l.cell_head.size());
    int64_t members = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t id = l.particle_cell_id[static_cast<std::size_t>(i)];
        if (!c.takes_part(i) ? id != -1 : id < 0 || id >= heads)
            return "point " + std::to_string(i) + " has cell " + std::to_string(id);
        members += c.takes_part(i) ? 1 : 0;
    }
    std::vector<uint8_t> seen(static_cast<std::size_t>(n), 0);
    int64_t chained = 0;
    for (int64_t cell = 0; cell < heads; ++cell) {
        for (int32_t j = l.cell_head[static_cast<std::size_t>(cell)], prev = n; j != -1;
             prev = j, j = l.cell_next[static_cast<std::size_t>(j)]) {
            if (j < 0 || j >= prev || seen[static_cast<std::size_t>(j)] ||
                l.particle_cell_id[static_cast<std::size_t>(j)] != cell)
                return "the chain of cell " + std::to_string(cell) + " reaches " + std::to_string(j);
            seen[static_cast<std::size_t>(j)] = 1;
            ++chained;
        }
    }
    if (chained != members) return std::to_string(chained) + " points chained of " + std::to_string(members);
    return "";
}

// A successful search's lists against every pair.
inline std::string check_lists(const NeighborCloud& c, const std::vector<std::vector<int32_t>>& expected,
                               const SphNeighborList& l) {
    const auto n = static_cast<std::size_t>(c.count());
    if (l.neighbor_count.size() < n || l.neighbor_offset.size() < n || l.particle_cell_id.size() < n ||
        l.cell_next.size() < n)
        return "per-point arrays shorter than the points";
    int64_t offset = 0;
    std::vector<int32_t> run;
    for (int32_t i = 0; i < c.count(); ++i) {
        if (l.neighbor_offset[static_cast<std::size_t>(i)] != offset)
            return "point " + std::to_string(i) + ": run at " +
                   std::to_string(l.neighbor_offset[static_cast<std::size_t>(i)]) + ", not " + std::to_string(offset);
        if (std::string fault = run_of(l, i, run); !fault.empty()) return fault;
        if (std::string fault = check_run(c, l, i, run, expected[static_cast<std::size_t>(i)]); !fault.empty())
            return fault;
        offset += static_cast<int64_t>(run.size());
    }
    if (l.total_links != offset)
        return "total links " + std::to_string(l.total_links) + ", runs " + std::to_string(offset);
    return check_chains(c, l);
}

// A search stopped at `max_links` keeps the runs of the points before the failing one as
// the full search `full` gives them, and the failing point's run up to the capacity.
inline std::string check_capped(const NeighborCloud& c, const SphNeighborList& full, const SphNeighborList& l,
                                int64_t max_links) {
    if (l.total_links != max_links)
        return "total links " + std::to_string(l.total_links) + " after failing at " + std::to_string(max_links);
    std::vector<int32_t> want, got;
    for (int32_t i = 0; i < c.count(); ++i) {
        const auto u = static_cast<std::size_t>(i);
        if (full.neighbor_offset[u] >= max_links) break;
        const int64_t kept = std::min<int64_t>(full.neighbor_count[u], max_links - full.neighbor_offset[u]);
        if (l.neighbor_offset[u] != full.neighbor_offset[u] || l.neighbor_count[u] != kept)
            return "point " + std::to_string(i) + ": run " + std::to_string(l.neighbor_offset[u]) + " + " +
                   std::to_string(l.neighbor_count[u]) + " kept, not " + std::to_string(full.neighbor_offset[u]) +
                   " + " + std::to_string(kept);
        if (std::string fault = run_of(full, i, want) + run_of(l, i, got); !fault.empty()) return fault;
        if (!std::equal(got.begin(), got.end(), want.begin()))
            return "point " + std::to_string(i) + ": the run kept differs from the full search's";
    }
    return "";
}

}  // namespace quorrel::test

#include "particle/neighbor/sph_neighbor_sort.h"

#include <algorithm>
#include <vector>

#include "core/sph_error.h"
#include "particle/neighbor/sph_neighbor_frame.h"

namespace quorrel::neighbor_detail {
namespace {

// The sort is a stable radix sort, most significant digit first: one pass over all the
// keys splits them into buckets of a few hundred or less, which are then split again in
// cache, down to runs of a few that insertion sorts. (A pass per 11-bit digit over all of
// them, least significant first, goes out to memory six times for the widest grids.)
constexpr int sort_digit_bits = 11;
constexpr std::size_t sort_run = 16;
// Count blocks, one a level: a split takes at least 3 bits past the first.
constexpr std::size_t sort_levels = 64 / 3 + 1;

int floor_log2(std::size_t n) { return 63 - __builtin_clzll(static_cast<unsigned long long>(n)); }

// Stable: equal keys keep their order.
void insertion_sort(int64_t* key, int32_t* idx, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const int64_t k = key[i];
        const int32_t x = idx[i];
        std::size_t j = i;
        for (; j > 0 && key[j - 1] > k; --j) {
            key[j] = key[j - 1];
            idx[j] = idx[j - 1];
        }
        key[j] = k;
        idx[j] = x;
    }
}

// Sorts n keys and their indices on the keys' low `bits` bits (the higher ones are equal),
// with key_buf and idx_buf as room for n more; `count` holds a block of
// 2^sort_digit_bits + 1 for this level and each below it. The result is in place, or, where
// `may_stay` allows it and true is returned, in the room.
bool sort_range(int64_t* key, int32_t* idx, int64_t* key_buf, int32_t* idx_buf, std::size_t n, int bits,
                int64_t* count, bool may_stay = false) {
    while (n > sort_run && bits > 0) {
        // Buckets of about four keys where there are few.
        const int d = std::clamp(floor_log2(n) - 1, 1, std::min(bits, sort_digit_bits));
        const int shift = bits - d;
        const std::size_t buckets = std::size_t{1} << d;
        const int64_t mask = static_cast<int64_t>(buckets - 1);
        std::fill(count, count + buckets + 1, 0);
        for (std::size_t s = 0; s < n; ++s) ++count[((key[s] >> shift) & mask) + 1];
        bits = shift;
        // All in one bucket: nothing moves; the next digit splits them.
        if (count[((key[0] >> shift) & mask) + 1] == static_cast<int64_t>(n)) continue;
        for (std::size_t b = 0; b < buckets; ++b) count[b + 1] += count[b];
        for (std::size_t s = 0; s < n; ++s) {
            const int64_t at = count[(key[s] >> shift) & mask]++;
            key_buf[at] = key[s];
            idx_buf[at] = idx[s];
        }
        // Each bucket sorted where it landed, with its span of the keys as room, then all
        // moved back.
        for (std::size_t b = 0, lo = 0; b < buckets; ++b) {
            const std::size_t hi = static_cast<std::size_t>(count[b]);
            if (hi - lo > 1)
                sort_range(key_buf + lo, idx_buf + lo, key + lo, idx + lo, hi - lo, bits, count + buckets + 1);
            lo = hi;
        }
        if (may_stay) return true;
        std::copy(key_buf, key_buf + n, key);
        std::copy(idx_buf, idx_buf + n, idx);
        return false;
    }
    insertion_sort(key, idx, n);
    return false;
}

// The points of a whole grid counted into its cells: the occupied cells from the counts,
// in key order, and each cell filled from its end with ascending indices, which leaves
// them in descending order, as the sort would. The chains are linked as the points are
// placed: each point heads its cell, ahead of the lower indices placed before it.
void count_into_cells(const SphNeighborPoints& pts, const Frame& f, SphNeighborList& list, SortedPoints& sorted,
                      CellTable& cells) {
    std::vector<int32_t>& count = cells.grid_rank;
    count.assign(static_cast<std::size_t>(f.num_cells) + 1, 0);
    const int32_t* id = list.particle_cell_id.data();
    for (int32_t i = 0; i < pts.count; ++i)
        if (id[i] >= 0) ++count[static_cast<std::size_t>(id[i]) + 1];
    cells.cell_key.clear();
    cells.cell_start.clear();
    cells.grid_start.resize(static_cast<std::size_t>(f.num_cells) + 1);
    int32_t* grid_start = cells.grid_start.data();
    for (int64_t c = 0; c < f.num_cells; ++c) {
        const std::size_t u = static_cast<std::size_t>(c);
        grid_start[u] = static_cast<int32_t>(count[u]);
        if (count[u + 1] > 0) {
            cells.cell_key.push_back(c);
            cells.cell_start.push_back(count[u]);
        }
        count[u + 1] += count[u];
    }
    grid_start[f.num_cells] = static_cast<int32_t>(count[static_cast<std::size_t>(f.num_cells)]);
    list.cell_head.assign(static_cast<std::size_t>(f.num_cells), -1);
    int32_t* order = sorted.sorted_index.data();
    int32_t* slot = sorted.slot_of.data();
    int32_t* head = list.cell_head.data();
    int32_t* next = list.cell_next.data();
    for (int32_t i = 0; i < pts.count; ++i) {
        if (id[i] < 0) continue;
        const int32_t s = --count[static_cast<std::size_t>(id[i]) + 1];
        order[s] = i;
        slot[i] = s;
        next[i] = head[id[i]];
        head[id[i]] = i;
    }
    // The counts are done with: each cell's rank among the occupied cells instead.
    std::fill(count.begin(), count.end(), -1);
    for (std::size_t c = 0; c < cells.cell_key.size(); ++c)
        count[static_cast<std::size_t>(cells.cell_key[c])] = static_cast<int32_t>(c);
}

}  // namespace

// Sorting the keys of a grid past the cell limit (more than 65,536 cells, keys of up to
// 62 bits).
void sort_keys(const Frame& f, SortedPoints& sorted) {
    const int bits = 64 - __builtin_clzll(static_cast<unsigned long long>(f.num_cells - 1));
    const std::size_t m = static_cast<std::size_t>(f.members);
    sorted.radix_count.resize(sort_levels * ((std::size_t{1} << sort_digit_bits) + 1));
    sorted.sort_key_tmp.resize(m);
    // The room may become the sorted order, slack and all (see key_points).
    sorted.sorted_tmp.resize(sorted.sorted_index.size());
    std::fill(sorted.sorted_tmp.begin() + f.members, sorted.sorted_tmp.end(), 0);
    if (sort_range(sorted.sort_key.data(), sorted.sorted_index.data(), sorted.sort_key_tmp.data(),
                   sorted.sorted_tmp.data(), m, bits, sorted.radix_count.data(), true)) {
        sorted.sort_key.swap(sorted.sort_key_tmp);
        sorted.sorted_index.swap(sorted.sorted_tmp);
    }
}

// The occupied cells, in key order, and each point's sorted position.
void find_cells(const SphNeighborPoints& pts, Frame& f, SphNeighborList& list, SortedPoints& sorted, CellTable& cells) {
    const std::size_t m = static_cast<std::size_t>(f.members);
    sorted.slot_of.resize(static_cast<std::size_t>(pts.count));
    f.cell_rank = nullptr;
    if (whole_grid(f)) {
        count_into_cells(pts, f, list, sorted, cells);
        f.cell_rank = cells.grid_rank.data();
    } else {
        cells.cell_key.clear();
        cells.cell_start.clear();
        const int64_t* key = sorted.sort_key.data();
        // The sorted positions of the points that can have a neighbour are taken as they
        // are gathered: a lone point's is never read.
        for (std::size_t s = 0; s < m; ++s) {
            if (s == 0 || key[s] != key[s - 1]) {
                cells.cell_key.push_back(key[s]);
                cells.cell_start.push_back(static_cast<int64_t>(s));
            }
        }
    }
    f.cells = static_cast<int64_t>(cells.cell_key.size());
    cells.cell_key.push_back(INT64_MAX);
    cells.cell_start.push_back(static_cast<int64_t>(m));
}

// The chains of the lists: each cell's points from the highest index down, headed by the
// first of its sorted run. A grid of at most the cell limit keeps a head for each of its
// cells and gives each point its cell's grid index (both done as its points were counted
// in); a larger one keeps a head for each occupied cell, in key order, and gives each
// point that cell's rank. The grid's number of cells is the number of heads.
int write_chains(const Frame& f, const SortedPoints& sorted, const CellTable& cells, SphNeighborList& list) {
    if (whole_grid(f)) {
        list.grid.neighbor_num_cells = static_cast<int32_t>(list.cell_head.size());
        return sph_success;
    }
    try {
        list.cell_head.assign(static_cast<std::size_t>(f.cells), -1);
        list.grid.neighbor_num_cells = static_cast<int32_t>(list.cell_head.size());
    } catch (const std::exception&) {
        return sph_fail(sph_error_database, "failed to allocate neighbor storage");
    }
    const int32_t* order = sorted.sorted_index.data();
    const int64_t members = f.members;
    for (int64_t c = 0; c < f.cells; ++c) {
        const int64_t b = cells.cell_start[static_cast<std::size_t>(c)];
        const int64_t e = cells.cell_start[static_cast<std::size_t>(c) + 1];
        list.cell_head[static_cast<std::size_t>(c)] = order[b];
        for (int64_t s = b; s < e; ++s) {
            // The points come in cell order, scattered over the lists: the lines of those a
            // little ahead are fetched early.
            if (s + 16 < members) __builtin_prefetch(&list.particle_cell_id[static_cast<std::size_t>(order[s + 16])], 1);
            const std::size_t i = static_cast<std::size_t>(order[s]);
            list.particle_cell_id[i] = static_cast<int32_t>(c);
            if (s + 1 < e) list.cell_next[i] = order[s + 1];
        }
    }
    return sph_success;
}

}  // namespace quorrel::neighbor_detail

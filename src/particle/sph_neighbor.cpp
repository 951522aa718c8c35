// The neighbour search's operations, as an outline of its rooms (src/particle/neighbor/):
// the frame (bounds, cell size, keys), the sort (points in cell order, occupied cells),
// the rows (lone cells, gather and prefilter, row tables, cells two away) and the links
// (the walk, counting, storing, capacity). Each room is handed the scratch it works on.
#include "particle/sph_neighbor.h"

#include <algorithm>
#include <vector>

#include "core/sph_error.h"
#include "database/sph_database.h"
#include "particle/neighbor/sph_neighbor_frame.h"
#include "particle/neighbor/sph_neighbor_links.h"
#include "particle/neighbor/sph_neighbor_rows.h"
#include "particle/neighbor/sph_neighbor_scratch.h"
#include "particle/neighbor/sph_neighbor_sort.h"

namespace quorrel {

SphNeighbor sph_neighbor;

namespace {

using namespace neighbor_detail;

// The scratch of every search, reused from search to search, and the database's lists
// while a rebuild holds them.
NeighborScratch search_scratch;
SphNeighborList database_lists;

// Every run empty and every point out of every cell: nothing takes part.
void empty_lists(SphNeighborList& list) {
    list.cell_head.clear();
    std::fill(list.neighbor_count.begin(), list.neighbor_count.end(), 0);
    std::fill(list.neighbor_offset.begin(), list.neighbor_offset.end(), 0);
    std::fill(list.particle_cell_id.begin(), list.particle_cell_id.end(), -1);
    std::fill(list.cell_next.begin(), list.cell_next.end(), -1);
}

// The points in cell order, the cells that can hold a pair with their points gathered,
// and the rows each scans.
void prepare_cells(const SphNeighborPoints& points, Frame& f, NeighborScratch& s, SphNeighborList& list) {
    key_points(points, f, list, s.sorted, s.cells);
    if (!whole_grid(f)) sort_keys(f, s.sorted);
    find_cells(points, f, list, s.sorted, s.cells);
    mark_lone_cells(points, f, s.sorted, s.cells, s.rows);
    prefilter_before_gather(f, s.gathered);
    gather_points(points, f, s.sorted, s.cells, s.rows, s.gathered);
    build_rows(f, s.cells, s.gathered, s.rows);
    find_face_pairs(f, s.cells, s.rows);
    prefilter_after_gather(f, s.cells, s.rows, s.gathered);
}

// The database's lists lend their storage to the search and take it back, so a rebuild
// neither copies nor reallocates them.
void exchange_database_lists(SphDatabase& d, SphNeighborList& list) {
    d.neighbor_count.swap(list.neighbor_count);
    d.neighbor_offset.swap(list.neighbor_offset);
    d.neighbor_list.swap(list.neighbor_list);
    d.particle_cell_id.swap(list.particle_cell_id);
    d.cell_next.swap(list.cell_next);
    d.cell_head.swap(list.cell_head);
}

}  // namespace

void sph_neighbor_reset() {
    sph_neighbor = SphNeighbor{};
    sph_neighbor_release_scratch();
}

void sph_neighbor_release_scratch() {
    search_scratch = NeighborScratch{};
    database_lists = SphNeighborList{};
}

int sph_neighbor_search(const SphNeighborPoints& points, int64_t max_links, SphNeighborList& list) {
    list.total_links = 0;
    if (points.count <= 0) {
        list.cell_head.clear();
        return sph_success;
    }
    if (max_links < 0) return sph_fail(sph_error_argument, "neighbor capacity must be non-negative");
    Frame f;
    if (int st = find_bounds(points, f)) return st;
    if (int st = size_list_arrays(points.count, list)) return st;
    if (f.members == 0) {
        // The grid stays as it was.
        empty_lists(list);
        return sph_success;
    }
    size_grid(f, list.grid);
    try {
        prepare_cells(points, f, search_scratch, list);
    } catch (const std::exception&) {
        return sph_fail(sph_error_database, "failed to allocate neighbor storage");
    }
    if (int st = write_chains(f, search_scratch.sorted, search_scratch.cells, list)) return st;
    return link_points(points, max_links, sph_neighbor.neighbor_memory_limit, f, search_scratch, list);
}

int sph_neighbor_rebuild() { return sph_neighbor_rebuild_with_capacity(INT64_MAX); }

int sph_neighbor_rebuild_with_capacity(int64_t max_links) {
    SphDatabase& d = sph_database;
    SphNeighborList& list = database_lists;
    exchange_database_lists(d, list);
    list.grid = sph_neighbor;
    const SphNeighborPoints points{d.x.data(), d.h.data(), d.npart, nullptr, d.particle_id_ext.data()};
    const int st = sph_neighbor_search(points, max_links, list);
    exchange_database_lists(d, list);
    static_cast<SphNeighborGrid&>(sph_neighbor) = list.grid;
    sph_neighbor.neighbor_total_links = list.total_links;
    return st;
}

int sph_neighbor_get_stats(int32_t& max_neighbors, double& average_neighbors) {
    max_neighbors = 0;
    average_neighbors = 0.0;
    const SphDatabase& d = sph_database;
    if (d.npart <= 0) return sph_success;
    int64_t sum = 0;
    for (int32_t i = 0; i < d.npart; ++i) {
        max_neighbors = std::max(max_neighbors, d.neighbor_count[static_cast<std::size_t>(i)]);
        sum += d.neighbor_count[static_cast<std::size_t>(i)];
    }
    average_neighbors = static_cast<double>(sum) / static_cast<double>(d.npart);
    return sph_success;
}

}  // namespace quorrel

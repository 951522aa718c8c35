#include "particle/neighbor/sph_neighbor_rows.h"

#include <algorithm>
#include <limits>

namespace quorrel::neighbor_detail {
namespace {

// The rows and planes of a sparse grid's keys.
struct KeyRuns {
    int64_t row, plane;
};

// The whole number of units nearest to d, from -Span to Span, and what is left; without
// branches.
template <int Span>
inline int64_t nearest_units(int64_t d, int64_t unit, int64_t& rest) {
    const int64_t half = unit / 2;
    int64_t n = static_cast<int64_t>(d > half) - static_cast<int64_t>(d < -half);
    if constexpr (Span > 1) n += static_cast<int64_t>(d > unit + half) - static_cast<int64_t>(d < -(unit + half));
    rest = d - n * unit;
    return n;
}

// Whether key offset d is that of a cell within Span of the cell along every axis: its
// plane and row are the nearest ones. With 2 Span + 1 cells or more along x and y, a
// plane is wider than 2 Span rows and a row than 2 Span cells, so the nearest is the only
// one.
template <int Span>
inline bool in_runs(const KeyRuns& r, int64_t d) {
    int64_t in_plane, in_row;
    nearest_units<Span>(d, r.plane, in_plane);
    nearest_units<Span>(in_plane, r.row, in_row);
    return (in_row >= -Span) & (in_row <= Span);
}

// Whether the one point of sparse-grid cell c is certainly lone, from the keys nearest its
// own: the cells within Span of it along every axis (those around it, and where points
// lie near faces those two away, see face_band) lie within that many planes and rows of it
// either way, in runs of 2 Span + 1 keys. When the few keys nearest it within that reach
// are in none of those runs, no such cell is occupied (a spread cloud's points are nearly
// all such); else, or when there are more than a few, row_cells and the faces decide. The
// nearest key on each side is tested without branches: whether it lies within reach is
// what a branch could not predict in a dense cloud.
template <int Span>
bool clearly_lone(const Frame& f, const CellTable& cells, const KeyRuns& runs, int64_t c) {
    constexpr int most = 8;
    const int64_t* key = cells.cell_key.data();
    const int64_t reach = Span * (runs.plane + runs.row + 1), k = key[c];
    // A key's offset from the cell's; beyond reach where there is none (the sentinel past
    // the last key lies beyond it too).
    auto offset = [&](int64_t j) { return j >= 0 && j <= f.cells ? key[j] - k : reach + 1; };
    auto within = [&](int64_t d) { return (d >= -reach) & (d <= reach); };
    const int64_t before = offset(c - 1), after = offset(c + 1);
    if ((within(before) & in_runs<Span>(runs, before)) | (within(after) & in_runs<Span>(runs, after))) return false;
    if (!(within(offset(c - 2)) | within(offset(c + 2)))) return true;
    // Both walks stay within the occupied cells: the last cell's c + 2 lies past the sentinel.
    int seen = 0;
    for (int64_t j = c - 2; j >= 0 && key[j] >= k - reach; --j)
        if (++seen > most || in_runs<Span>(runs, key[j] - k)) return false;
    for (int64_t j = c + 2; j < f.cells && key[j] <= k + reach; ++j)
        if (++seen > most || in_runs<Span>(runs, key[j] - k)) return false;
    return true;
}

// Where the row's cells x-1, x and x+1 begin, and where x+1 ends, in the sorted order.
void row_starts(const CellTable& cells, const int64_t cell_at[9][3], CellRows& t) {
    const int64_t* start = cells.cell_start.data();
    for (int r = 0; r < 9; ++r) {
        int64_t first = 0;
        while (first < 3 && cell_at[r][first] < 0) ++first;
        int32_t* at = t.at[r];
        at[0] = first < 3 ? static_cast<int32_t>(start[cell_at[r][first]]) : 0;
        for (int w = 0; w < 3; ++w)
            at[w + 1] = cell_at[r][w] >= 0 ? static_cast<int32_t>(start[cell_at[r][w] + 1]) : at[w];
    }
}

// The slab bounds from the extents of the cells around (empty cells read the sentinel
// past the last, whose extent is empty).
void slab_bounds(const Frame& f, const double* extent, const int64_t cell_at[9][3], CellRows& t) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        t.below_hi[k] = -infinity;
        t.above_lo[k] = infinity;
    }
    const double* e[9][3];
    for (int r = 0; r < 9; ++r)
        for (int w = 0; w < 3; ++w) e[r][w] = extent + 6 * (cell_at[r][w] < 0 ? f.cells : cell_at[r][w]);
    // Along each axis, the cells one below and one above.
    for (int r = 0; r < 9; ++r) {
        t.below_hi[0] = std::max(t.below_hi[0], e[r][0][3]);
        t.above_lo[0] = std::min(t.above_lo[0], e[r][2][0]);
    }
    for (int q = 0; q < 3; ++q) {
        for (int w = 0; w < 3; ++w) {
            t.below_hi[1] = std::max(t.below_hi[1], e[3 * q][w][4]);
            t.above_lo[1] = std::min(t.above_lo[1], e[3 * q + 2][w][1]);
            t.below_hi[2] = std::max(t.below_hi[2], e[q][w][5]);
            t.above_lo[2] = std::min(t.above_lo[2], e[6 + q][w][2]);
        }
    }
}

}  // namespace

// Cells run in key order, and so do the first cells of their rows: one cursor per row
// walks the occupied cells once over all calls in key order; a whole grid looks them up.
bool row_cells(const Frame& f, const CellTable& cells, int64_t c, int64_t cursor[9], int64_t cell_at[9][3],
               int64_t coord[3]) {
    const int64_t dimx = f.dims[0], dimy = f.dims[1], dimz = f.dims[2];
    const int64_t* key = cells.cell_key.data();
    int64_t plane, iz;
    if (f.cell_rank != nullptr) {
        // A whole grid's keys are below 2^31: 32-bit divisions, several times faster.
        const uint32_t k32 = static_cast<uint32_t>(key[c]), plane32 = k32 / static_cast<uint32_t>(dimx);
        plane = plane32;
        iz = plane32 / static_cast<uint32_t>(dimy);
    } else {
        plane = key[c] / dimx;
        iz = plane / dimy;
    }
    const int64_t ix = key[c] - plane * dimx, iy = plane - iz * dimy;
    coord[0] = ix;
    coord[1] = iy;
    coord[2] = iz;
    if (f.cell_rank != nullptr && ix > 0 && iy > 0 && iz > 0 && ix + 1 < dimx && iy + 1 < dimy && iz + 1 < dimz) {
        // All 27 cells exist (the grid's padding keeps nearly every cell here).
        const int32_t* rank = f.cell_rank + key[c];
        for (int r = 0; r < 9; ++r) {
            const int32_t* row = rank + dimx * ((r / 3 - 1) * dimy + r % 3 - 1);
            for (int dx = -1; dx <= 1; ++dx) cell_at[r][dx + 1] = row[dx];
        }
        return true;
    }
    // Which neighbours along each axis lie in the grid (index 0: one below, 2: one above).
    const bool x_in[3] = {ix > 0, true, ix + 1 < dimx};
    const bool y_in[3] = {iy > 0, true, iy + 1 < dimy};
    const bool z_in[3] = {iz > 0, true, iz + 1 < dimz};
    for (int dz = 0; dz < 3; ++dz) {
        for (int dy = 0; dy < 3; ++dy) {
            int64_t* at = cell_at[3 * dz + dy];
            at[0] = at[1] = at[2] = -1;
            if (!z_in[dz] || !y_in[dy]) continue;
            const int64_t row = dimx * ((iz + dz - 1) * dimy + iy + dy - 1) + ix - 1;  // its cell x-1
            if (f.cell_rank != nullptr) {
                // A whole grid looks its cells up.
                for (int w = 0; w < 3; ++w)
                    if (x_in[w]) at[w] = f.cell_rank[row + w];
                continue;
            }
            // A cursor mostly moves a step or two a cell (further past cells decided without
            // it): the first two without branches, which are hard to predict here (the
            // sentinel past the last key stops it).
            const int64_t first = row + static_cast<int64_t>(!x_in[0]);
            int64_t* cur = &cursor[3 * dz + dy];
            int64_t j = *cur;
            j += static_cast<int64_t>(key[j] < first);
            j += static_cast<int64_t>(key[j] < first);
            while (key[j] < first) ++j;
            *cur = j;
            for (int w = 0; w < 3; ++w)
                if (x_in[w] && key[j] == row + w) at[w] = j++;
        }
    }
    return false;
}

// Marks the cells that can hold a pair 0 in rows_of (build_rows numbers their tables or
// opens them), the lone lone_cell.
void mark_lone_cells(const SphNeighborPoints& pts, Frame& f, const SortedPoints& sorted, const CellTable& cells,
                     RowTables& rows) {
    const int64_t* start = cells.cell_start.data();
    f.open_rows = f.cell_rank != nullptr && 4 * f.cells > f.members;
    const std::size_t slots = static_cast<std::size_t>(f.cell_rank != nullptr && !f.open_rows ? f.num_cells : f.cells);
    rows.rows_of.resize(slots);
    rows.can_pair.assign(slots / 64 + 1, 0);
    int64_t cursor[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    const int64_t span = f.near_faces ? 2 : 1;
    // A box narrower than 2 span + 1 cells along x or y is left to row_cells.
    const bool keyed = f.cell_rank == nullptr && f.dims[0] > 2 * span && f.dims[1] > 2 * span;
    const KeyRuns runs{f.dims[0], f.dims[0] * f.dims[1]};
    f.lone = 0;
    for (int64_t c = 0; c < f.cells; ++c) {
        bool others = start[c + 1] - start[c] > 1;
        const bool lone =
            !others && keyed && (span > 1 ? clearly_lone<2>(f, cells, runs, c) : clearly_lone<1>(f, cells, runs, c));
        if (!others && !lone) {
            // Occupied cells around it besides its own.
            int64_t cell_at[9][3], coord[3];
            row_cells(f, cells, c, cursor, cell_at, coord);
            int occupied = 0;
            for (int r = 0; r < 9; ++r)
                for (int w = 0; w < 3; ++w) occupied += static_cast<int>(cell_at[r][w] >= 0);
            others = occupied > 1;
            // A point near a face may have a neighbour two cells away.
            if (!others && f.near_faces) others = occupied_two_away(pts, f, sorted, cells, c);
        }
        const std::size_t slot = rows_slot(f, cells, c);
        rows.rows_of[slot] = others ? 0 : lone_cell;
        rows.can_pair[slot / 64] |= static_cast<uint64_t>(others) << (slot % 64);
        f.lone += static_cast<int64_t>(!others);
    }
}

// The coordinates of a whole grid's cell, and whether its 27 cells all lie in the grid.
bool interior_of_grid(const Frame& f, int64_t key, int64_t coord[3]) {
    // A whole grid's keys are below 2^31: 32-bit divisions, several times faster.
    const uint32_t k32 = static_cast<uint32_t>(key), plane = k32 / static_cast<uint32_t>(f.dims[0]);
    coord[2] = plane / static_cast<uint32_t>(f.dims[1]);
    coord[1] = plane - coord[2] * f.dims[1];
    coord[0] = key - plane * f.dims[0];
    bool inside = true;
    for (int k = 0; k < 3; ++k) inside = inside && coord[k] > 0 && coord[k] + 1 < f.dims[k];
    return inside;
}

// The rows of a cell that can hold a pair in its own table.
void table_rows(const Frame& f, const CellTable& cells, const Gathered& gathered, int64_t c, int64_t cursor[9],
                int64_t coord[3], CellRows& t) {
    int64_t cell_at[9][3];
    if (row_cells(f, cells, c, cursor, cell_at, coord)) {
        // An empty cell takes no room in the sorted order, so the grid's starts give
        // the row whatever its cells hold (an empty row reads as an empty range).
        const int32_t* grid_start = cells.grid_start.data() + cells.cell_key[static_cast<std::size_t>(c)];
        for (int r = 0; r < 9; ++r) {
            const int32_t* row = grid_start + f.dims[0] * ((r / 3 - 1) * f.dims[1] + r % 3 - 1);
            for (int w = 0; w < 4; ++w) t.at[r][w] = row[w - 1];
        }
    } else {
        row_starts(cells, cell_at, t);
    }
    slab_bounds(f, gathered.cell_extent.data(), cell_at, t);
}

// The rows of every cell that can hold a pair, and its slab bounds from the extents of
// the cells around it (which can hold a pair too, so their extents are there); and the
// faces its points lie near. An open grid's cells whose 27 cells all lie in it keep no
// table.
void build_rows(const Frame& f, const CellTable& cells, const Gathered& gathered, RowTables& rows) {
    rows.tables.resize(f.open_rows ? 0 : static_cast<std::size_t>(f.cells - f.lone));
    int64_t cursor[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    int32_t next = 0;
    start_faces(f, rows);
    for (int64_t c = 0; c < f.cells; ++c) {
        int32_t& table = rows.rows_of[rows_slot(f, cells, c)];
        if (table == lone_cell) continue;
        int64_t coord[3];
        if (f.open_rows && interior_of_grid(f, cells.cell_key[static_cast<std::size_t>(c)], coord)) {
            table = open_cell;
        } else {
            if (f.open_rows) rows.tables.emplace_back();
            table = next++;
            table_rows(f, cells, gathered, c, cursor, coord, rows.tables[static_cast<std::size_t>(table)]);
        }
        if (f.near_faces) note_faces(f, c, coord, &gathered.cell_extent[6 * static_cast<std::size_t>(c)], rows);
    }
}

}  // namespace quorrel::neighbor_detail

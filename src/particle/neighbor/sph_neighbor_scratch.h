// What the rooms of the neighbour search hand on to each other: the frame of one search
// and the scratch it fills, reused from search to search. The search (sph_neighbor.cpp)
// owns one of each and passes every room the parts it reads and writes; none is global
// to the rooms. Not for other modules.
#pragma once

#include <cstdint>
#include <vector>

#include "particle/neighbor_scans/sph_neighbor_scan.h"

namespace quorrel::neighbor_detail {

inline constexpr int64_t scan_slack = sph_neighbor_scan_slack;

using Range = SphNeighborRange;

// One search's grid and what its stages found out about it.
struct Frame {
    int32_t members = 0;  // points taking part
    double lo[3] = {0.0, 0.0, 0.0}, hi[3] = {0.0, 0.0, 0.0};
    double max_support = 0.0;
    double cell = 0.0, inverse_cell = 0.0;
    const double* corner = nullptr;  // the grid's lower corner
    // The axes along which points may lie two cells apart (see face_band), bit k for axis k;
    // whether some point may lie near a face of its cell along one of them (else none is
    // two cells from a neighbour).
    unsigned wide_axes = 0;
    bool near_faces = false;
    int64_t dims[3] = {1, 1, 1};
    int64_t num_cells = 1;
    int64_t cells = 0;  // occupied cells
    int64_t lone = 0;   // of which a lone point each (see mark_lone_cells)
    const int32_t* cell_rank = nullptr;  // a whole grid's: each cell's rank among the occupied, or -1
    bool face_pairs = false;             // some cells scan cells two away (find_face_pairs)
    // A whole grid whose occupied cells hold few points each (a line of points, a thin
    // cloud): pruning its rows would save less than their tables cost, so those of its
    // cells whose 27 cells all lie in it read their rows from the grid's starts, and its
    // rows are kept by rank; a denser whole grid keeps them by key.
    bool open_rows = false;
    double max_r2 = 0.0;                 // largest (2h)^2
    // Single-precision prefilter: on, its centre and the rounding bound of a distance.
    bool prefilter = false;
    double centre[3] = {0.0, 0.0, 0.0};
    double error_a = 0.0;
};

// The points taking part in cell order, each cell's in descending index order: their
// indices with the slack the vector loads read, a larger grid's cell keys and the sort's
// room, and each point's sorted position.
struct SortedPoints {
    std::vector<int64_t> sort_key, sort_key_tmp;  // cell key of each sorted point
    std::vector<int32_t> sorted_index, sorted_tmp;
    std::vector<int64_t> radix_count;
    std::vector<int32_t> slot_of;  // sorted position of each point
};

// The occupied cells only, in key order, so that empty space costs nothing: key (a
// sentinel past the last) and first sorted position (members past the last); a whole
// grid's also, for each of its cells, where it begins in the sorted order (an empty one
// where the next occupied begins; one more for the end), and its rank among the occupied
// (-1 where empty; its points are counted there first, see Frame::cell_rank).
struct CellTable {
    std::vector<int64_t> cell_key;
    std::vector<int64_t> cell_start;
    std::vector<int32_t> grid_start;
    std::vector<int32_t> grid_rank;
};

// The points that can have a neighbour, by sorted position: position and (2h)^2 in
// separate arrays, so the scan reads contiguous memory and can load several candidates at
// once; single-precision copies relative to a centre for the prefilter; and the extent of
// each cell's points (6 per cell: lowest x, y, z, highest x, y, z; one more, empty).
struct Gathered {
    std::vector<double> sx, sy, sz, sr2;
    std::vector<float> fx, fy, fz, fr2;
    std::vector<double> cell_extent;
};

// The rows a point of one cell scans: for each of the nine (dz, dy) rows, dz outer, the
// sorted positions where its cells x-1, x and x+1 begin and where x+1 ends (equal where a
// cell is empty), and the slab bounds: for each axis the highest coordinate along it in
// the 3 x 3 cells below the cell and the lowest in those above (-inf and +inf when empty).
// A point is at least as far from those slabs as these bounds say, so rows beyond reach
// are pruned without reading them.
struct CellRows {
    int32_t at[9][4];
    double below_hi[3], above_lo[3];
};

// Where a cell's rows are (RowTables::rows_of): a lone cell has none; an open cell (see
// Frame::open_rows) reads them from the whole grid's starts, unpruned.
inline constexpr int32_t lone_cell = -1, open_cell = -2;

// The coordinates along one axis of the cells near their lower faces and of those near
// their upper faces, as bits (see clear_axis).
struct FaceCoords {
    std::vector<uint64_t> low_bits, high_bits;
};

// The rows of each occupied cell, by its slot (see rows_slot): the index of its table, or
// lone_cell or open_cell; where some points are lone, one bit per slot, set for a cell
// that can hold a pair (far smaller than rows_of, so the walk's look-up of a lone point
// stays in cache). Pairs across two cells (see find_face_pairs): the faces each occupied
// cell's points lie near, by rank, and the extra ranges of each slot, from extra_at[slot]
// to extra_at[slot + 1].
struct RowTables {
    std::vector<int32_t> rows_of;
    std::vector<CellRows> tables;
    std::vector<uint64_t> can_pair;
    std::vector<uint8_t> face_mask;
    bool near_faces = false;  // some cell's
    FaceCoords face_axes[3];
    std::vector<int32_t> extra_at;
    std::vector<Range> extra_ranges;
};

struct NeighborScratch {
    SortedPoints sorted;
    CellTable cells;
    Gathered gathered;
    RowTables rows;
};

}  // namespace quorrel::neighbor_detail

// The rows of the neighbour search: the cells around a cell, which cells hold a lone point,
// the gather of the others' positions with the single-precision prefilter, the row tables
// a point scans, and the cells two away that rounding can leave a neighbour in (faces).
// Not for other modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "particle/neighbor/sph_neighbor_scratch.h"
#include "particle/sph_neighbor.h"

namespace quorrel::neighbor_detail {

// Single-precision prefilter, where the CPU has AVX-512: positions relative to a centre,
// so their rounding error is at most u X (u = 2^-24, X the largest offset). With A = 4 u X
// bounding that error in a distance (both ends, three components) and R = 2h the probe's
// support, widening the bound by eps = 4 A / R + 16 u (+1e-8) covers it and the
// single-precision arithmetic; when that exceeds 1e-3 (a model far larger than its
// smoothing lengths) the prefilter would settle little, and is off. Only the points that
// can have a neighbour are scanned or listed, so only they set the centre and X: one far
// lone point leaves the prefilter on for the rest.
inline constexpr double float_unit = 0x1p-24;

// Where the rows of occupied cell c are kept: by the cell's id in the lists, so that a
// point's is one load away, in a denser whole grid (its key) and a larger grid (its rank);
// by its rank in an open whole grid (whose keys far outnumber its occupied cells).
inline std::size_t rows_slot(const Frame& f, const CellTable& cells, int64_t c) {
    return static_cast<std::size_t>(f.cell_rank != nullptr && !f.open_rows ? cells.cell_key[static_cast<std::size_t>(c)] : c);
}

// The occupied cells x-1, x and x+1 of each of cell c's nine rows (-1 where empty), dz
// outer, for cells c taken in key order with one cursor per row, and the cell's
// coordinates; true where all 27 cells are in a whole grid.
bool row_cells(const Frame& f, const CellTable& cells, int64_t c, int64_t cursor[9], int64_t cell_at[9][3],
               int64_t coord[3]);

// Which cells can hold a pair: one whose own cell holds another point, or with an
// occupied cell around it (or two away, see find_face_pairs). The others are a lone point
// each, which lists nothing and is listed by none (the relation is symmetric), so its
// position is not gathered.
void mark_lone_cells(const SphNeighborPoints& pts, Frame& f, const SortedPoints& sorted, const CellTable& cells,
                     RowTables& rows);
// Whether the one point of cell c lies near a face with an occupied cell beyond the next.
bool occupied_two_away(const SphNeighborPoints& pts, const Frame& f, const SortedPoints& sorted,
                       const CellTable& cells, int64_t c);

// The prefilter chosen before the gather, where every point can have a neighbour.
void prefilter_before_gather(Frame& f, Gathered& gathered);
// The sorted positions and (2h)^2 of the points that can have a neighbour, and the
// extent of their cells.
void gather_points(const SphNeighborPoints& pts, Frame& f, SortedPoints& sorted, const CellTable& cells,
                   const RowTables& rows, Gathered& gathered);
// The prefilter chosen after the gather, where some points are lone.
void prefilter_after_gather(Frame& f, const CellTable& cells, const RowTables& rows, Gathered& gathered);

// The row tables of the cells that can hold a pair.
void build_rows(const Frame& f, const CellTable& cells, const Gathered& gathered, RowTables& rows);
// The faces the points of each cell that can hold a pair lie near, noted as build_rows
// comes to the cell (at `coord`, its extent e), after start_faces.
void start_faces(const Frame& f, RowTables& rows);
void note_faces(const Frame& f, int64_t c, const int64_t coord[3], const double e[6], RowTables& rows);
// The extra ranges of the row tables whose points may have a neighbour two cells away.
void find_face_pairs(Frame& f, const CellTable& cells, RowTables& rows);

}  // namespace quorrel::neighbor_detail

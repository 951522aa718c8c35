// The frame of one neighbour search: the box of the points taking part and their largest
// support, the grid's cell size and counts, the key of a point's cell, and how near a
// point lies to the faces of its cell. Not for other modules.
#pragma once

#include <cstdint>

#include "particle/neighbor/sph_neighbor_scratch.h"
#include "particle/sph_neighbor.h"

namespace quorrel::neighbor_detail {

inline bool takes_part(const SphNeighborPoints& pts, int32_t i) {
    return pts.takes_part == nullptr || pts.takes_part[i] != 0;
}

// The box and largest support of the points taking part, and their number; fails on a
// point whose position is not finite, a smoothing length the kernel refuses, and values
// the grid cannot hold.
[[nodiscard]] int find_bounds(const SphNeighborPoints& pts, Frame& f);
// The cell size and counts, into the frame and the list's grid.
void size_grid(Frame& f, SphNeighborGrid& grid);
[[nodiscard]] int size_list_arrays(int32_t n, SphNeighborList& list);
// Whether the lists keep a chain head for every cell of the grid, or for the occupied only.
bool whole_grid(const Frame& f);
// Every point's cell key: a whole grid's into the lists' cell ids, a larger one's into the
// sort keys, with the points taking part in descending index order.
void key_points(const SphNeighborPoints& pts, const Frame& f, SphNeighborList& list, SortedPoints& sorted,
                CellTable& cells);

// The faces of its cell near which points of extent e (lowest x, y, z, highest x, y, z)
// lie (see face_band): bit 2k for the lower face along axis k, 2k + 1 for the upper.
unsigned face_mask(const Frame& f, const double e[6]);
// The coordinates of the cell of `key` along each axis.
void cell_coords(const Frame& f, int64_t key, int64_t coord[3]);

}  // namespace quorrel::neighbor_detail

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
// sort keys, with the points taking part in descending index order; and whether some
// point of a larger grid lies near a face of its cell (Frame::near_faces; a whole grid's
// may).
void key_points(const SphNeighborPoints& pts, Frame& f, SphNeighborList& list, SortedPoints& sorted,
                CellTable& cells);

// A point's cell coordinate along an axis, (x - corner) / cell, is rounded twice, so a
// point within a few units in its last place of a cell's face may be put on the wrong side
// of it; and the pair test rounds too. Two such points, one just below a face and one just
// above the face two cells further, can then be within reach yet two cells apart, beyond
// the 27 cells scanned. Within this band (in cells) of a face, with ample margin over
// both roundings, a point is near that face; a pair two cells apart along an axis has both
// points near the faces that part them, so only those cells need to scan each other.
inline double face_band(double t) { return 0x1p-40 + 0x1p-50 * t; }

// The faces of its cell near which points of extent e (lowest x, y, z, highest x, y, z)
// lie, in the cell at `coord`: bit 2k for the lower face along axis k, 2k + 1 for the
// upper; none along an axis too narrow for points two cells apart. Multiplying by the
// inverse of the cell rounds once more than the keys' division: within a few units in the
// last place of their coordinates, far inside the band.
inline unsigned face_mask(const Frame& f, const double e[6], const int64_t coord[3]) {
    unsigned mask = 0;
    for (int k = 0; k < 3; ++k) {
        if (!((f.wide_axes >> k) & 1u)) continue;
        const double low = (e[k] - f.corner[k]) * f.inverse_cell, high = (e[3 + k] - f.corner[k]) * f.inverse_cell;
        const double at = static_cast<double>(coord[k]);
        mask |= static_cast<unsigned>(low - at < face_band(low)) << (2 * k);
        mask |= static_cast<unsigned>(at + 1.0 - high <= face_band(high)) << (2 * k + 1);
    }
    return mask;
}

// The coordinates of the cell of `key` along each axis.
void cell_coords(const Frame& f, int64_t key, int64_t coord[3]);

}  // namespace quorrel::neighbor_detail

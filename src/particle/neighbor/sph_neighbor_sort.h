// The sort of the neighbour search: the points taking part in cell order (a radix sort of
// a larger grid's keys, a count of a whole grid's), the occupied cells they fill, and the
// chains of the lists. Not for other modules.
#pragma once

#include "particle/neighbor/sph_neighbor_scratch.h"
#include "particle/sph_neighbor.h"

namespace quorrel::neighbor_detail {

// Sorts the keys of a grid past the cell limit, with the points' indices.
void sort_keys(const Frame& f, SortedPoints& sorted);
// The occupied cells, in key order, and each point's sorted position; a whole grid's
// points are counted into its cells here, its chains linked and its cells ranked.
void find_cells(const SphNeighborPoints& pts, Frame& f, SphNeighborList& list, SortedPoints& sorted, CellTable& cells);
// The chain heads of the lists and each point's cell id and next point.
[[nodiscard]] int write_chains(const Frame& f, const SortedPoints& sorted, const CellTable& cells,
                               SphNeighborList& list);

}  // namespace quorrel::neighbor_detail

// The links of the neighbour search: the walk over the points in index order, each
// point's rows pruned and scanned, the links counted or stored into the list, and the
// list's capacity against the caller's cap and the memory limit. Not for other modules.
#pragma once

#include <cstdint>

#include "particle/neighbor/sph_neighbor_scratch.h"
#include "particle/sph_neighbor.h"

namespace quorrel::neighbor_detail {

// Every point's links into the list, in point order. Fails once more than `max_links`
// would be stored (keeping those so far), or when they would not fit in `memory_limit`
// bytes (0: the machine's physical memory) before any is stored.
[[nodiscard]] int link_points(const SphNeighborPoints& pts, int64_t max_links, uint64_t memory_limit, const Frame& f,
                              NeighborScratch& s, SphNeighborList& list);

}  // namespace quorrel::neighbor_detail

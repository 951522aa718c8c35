#include "particle/neighbor/sph_neighbor_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/sph_error.h"
#include "particle/sph_particle.h"

namespace quorrel::neighbor_detail {
namespace {

// Grids of up to this many cells keep one chain head per cell of the grid in the lists;
// larger ones keep one per occupied cell.
int64_t cell_limit(int32_t points) { return std::max<int64_t>(int64_t{8} * points, int64_t{1} << 16); }

// A cell key is the cell's index in the grid, in 64 bits. A box whose grid would not fit
// gets larger cells, as does one with more cells along an axis than its binning resolves:
// up to 2^49, a coordinate's rounding stays below a quarter of a cell, within what the
// scan of the cells two away covers (see face_band).
constexpr double key_cells = 0x1p62;
constexpr double axis_cells = 0x1p49;

double span_of(const Frame& f) { return std::max({f.hi[0] - f.lo[0], f.hi[1] - f.lo[1], f.hi[2] - f.lo[2]}); }

// The grid's cells grow to at most the larger of the box and the support, and the box is
// padded by one cell each side: all of it must stay finite, or the cell counts are NaN.
// The pair test compares squares: an infinite (2h)^2 would pass every pair.
int check_range(const Frame& f) {
    const double reach = 4.0 * std::max(span_of(f), f.max_support);
    bool fits = std::isfinite(reach) && std::isfinite(f.max_support * f.max_support);
    for (int k = 0; k < 3; ++k)
        fits = fits && std::isfinite(std::fabs(f.lo[k]) + reach) && std::isfinite(std::fabs(f.hi[k]) + reach);
    if (!fits)
        return sph_fail(sph_error_argument, "particle coordinates or smoothing lengths are too large for the neighbor search");
    return sph_success;
}

// Whether cells of this edge fit the keys; if not, by how much to widen them (from
// logarithms: a box far wider than its cells gives cell counts past the double range).
bool cells_fit(Frame& f, double edge, double& growth) {
    double total = 1.0, widest = 1.0, log_total = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double span = (f.hi[k] + edge) - (f.lo[k] - edge);
        const double c = std::max(1.0, std::floor(span / edge) + 1.0);
        f.dims[k] = c > axis_cells ? static_cast<int64_t>(axis_cells) : static_cast<int64_t>(c);
        total *= c;
        widest = std::max(widest, c);
        log_total += std::max(0.0, std::log2(span) - std::log2(edge));
    }
    if (total <= key_cells && widest <= axis_cells) return true;
    growth = std::max({1.0, std::exp2((log_total - std::log2(key_cells)) / 3.0),
                       std::exp2(std::log2(span_of(f)) - std::log2(edge) - std::log2(axis_cells))});
    return false;
}

// Keys: each point's cell index in the grid, ix + dimx (iz dimy + iy); with `Parts`, also
// along each axis the least and the greatest part of a cell its points lie into it, whose
// nearness to 0 and 1 tells whether some point lies near a lower and some near an upper
// face.
template <bool Parts>
int64_t cell_key_of(const double* xi, const Frame& f, double least[3], double most[3]) {
    int64_t c[3];
    for (std::size_t k = 0; k < 3; ++k) {
        const double t = (xi[k] - f.corner[k]) / f.cell;
        const int64_t ic = t < 0.0 ? 0 : static_cast<int64_t>(t);
        c[k] = std::clamp<int64_t>(ic, 0, f.dims[k] - 1);
        if constexpr (Parts) {
            const double part = t - static_cast<double>(ic);
            least[k] = std::min(least[k], part);
            most[k] = std::max(most[k], part);
        }
    }
    return c[0] + f.dims[0] * (c[2] * f.dims[1] + c[1]);
}

// An unused point is in no cell and ends no chain.
inline bool skip_point(const SphNeighborPoints& pts, int32_t i, SphNeighborList& list) {
    const std::size_t u = static_cast<std::size_t>(i);
    list.neighbor_count[u] = 0;
    list.neighbor_offset[u] = 0;
    if (takes_part(pts, i)) return false;
    list.particle_cell_id[u] = -1;
    list.cell_next[u] = -1;
    return true;
}

// A whole grid's keys, into the lists' cell ids.
void key_whole_grid(const SphNeighborPoints& pts, const Frame& f, SphNeighborList& list) {
    for (int32_t i = pts.count - 1; i >= 0; --i) {
        if (skip_point(pts, i, list)) continue;
        const double* xi = &pts.x[3 * static_cast<std::size_t>(i)];
        list.particle_cell_id[static_cast<std::size_t>(i)] = static_cast<int32_t>(cell_key_of<false>(xi, f, nullptr, nullptr));
    }
}

// A larger grid's keys, into the sort keys; a point alone in its cell ends its chain here,
// in point order (write_chains links the others). A pair two cells apart along a wide axis
// has one point near a lower face and one near an upper, within the band of the farthest
// cell (see face_band); the lowest point alone sits on a face of its cell, being a cell
// from the grid's corner.
void key_sparse_grid(const SphNeighborPoints& pts, Frame& f, SphNeighborList& list, SortedPoints& sorted) {
    double least[3] = {1.0, 1.0, 1.0}, most[3] = {0.0, 0.0, 0.0};
    std::size_t s = 0;
    for (int32_t i = pts.count - 1; i >= 0; --i) {
        if (skip_point(pts, i, list)) continue;
        const std::size_t u = static_cast<std::size_t>(i);
        list.cell_next[u] = -1;
        sorted.sort_key[s] = cell_key_of<true>(&pts.x[3 * u], f, least, most);
        sorted.sorted_index[s] = i;
        ++s;
    }
    f.near_faces = false;
    for (int k = 0; k < 3; ++k) {
        const double band = face_band(static_cast<double>(f.dims[k]));
        f.near_faces = f.near_faces || (least[k] < band && 1.0 - most[k] <= band && ((f.wide_axes >> k) & 1u));
    }
}

}  // namespace

// Bounds and cell size: the box of the points taking part and their largest support.
int find_bounds(const SphNeighborPoints& pts, Frame& f) {
    bool first = true;
    double last_h = std::numeric_limits<double>::quiet_NaN(), last_support = 0.0;
    for (int32_t i = 0; i < pts.count; ++i) {
        if (!takes_part(pts, i)) continue;
        ++f.members;
        const double* xi = &pts.x[3 * static_cast<std::size_t>(i)];
        if (!std::isfinite(xi[0]) || !std::isfinite(xi[1]) || !std::isfinite(xi[2])) {
            const int32_t id = pts.ids != nullptr ? pts.ids[i] : i + 1;
            return sph_fail(sph_error_argument, "particle position is not finite (node " + std::to_string(id) + ")");
        }
        for (int k = 0; k < 3; ++k) {
            f.lo[k] = first ? xi[k] : std::min(f.lo[k], xi[k]);
            f.hi[k] = first ? xi[k] : std::max(f.hi[k], xi[k]);
        }
        first = false;
        // Most models have few distinct smoothing lengths: the support of the last one is kept.
        const double h = pts.h[static_cast<std::size_t>(i)];
        if (!(h == last_h)) {
            if (int st = sph_kernel_support_radius(sph_kernel_wendland_c2, h, last_support)) return st;
            last_h = h;
        }
        f.max_support = std::max(f.max_support, last_support);
    }
    if (f.members == 0) return sph_success;
    if (!(f.max_support > 0.0)) return sph_fail(sph_error_argument, "neighbor support radius must be positive");
    return check_range(f);
}

// Cells of the largest support, the box padded by one cell on every side; larger cells
// only where the keys could not number them.
void size_grid(Frame& f, SphNeighborGrid& grid) {
    double cell = f.max_support;
    for (double growth = 1.0; !cells_fit(f, cell, growth);) cell *= growth * 1.01;
    f.num_cells = f.dims[0] * f.dims[1] * f.dims[2];
    for (std::size_t k = 0; k < 3; ++k) {
        grid.neighbor_min_corner[k] = f.lo[k] - cell;
        grid.neighbor_max_corner[k] = f.hi[k] + cell;
        grid.neighbor_cell_dims[k] = static_cast<int32_t>(std::min<int64_t>(f.dims[k], INT32_MAX));
    }
    // The counts saturate where a sparse model's grid outgrows 32 bits; the number of cells
    // is that of the chain heads the lists keep (see write_chains).
    grid.neighbor_cell_size = cell;
    f.cell = cell;
    f.inverse_cell = 1.0 / cell;
    // Points two cells apart along an axis lie more than half a cell apart along it.
    f.wide_axes = 0;
    for (int k = 0; k < 3; ++k) f.wide_axes |= static_cast<unsigned>(f.hi[k] - f.lo[k] >= 0.25 * cell) << k;
    f.corner = grid.neighbor_min_corner.data();
}

int size_list_arrays(int32_t n, SphNeighborList& list) {
    try {
        const std::size_t count = static_cast<std::size_t>(n);
        list.neighbor_count.resize(count);
        list.neighbor_offset.resize(count);
        list.particle_cell_id.resize(count);
        list.cell_next.resize(count);
    } catch (const std::exception&) {
        return sph_fail(sph_error_database, "failed to allocate neighbor storage");
    }
    return sph_success;
}

bool whole_grid(const Frame& f) { return f.num_cells <= std::min<int64_t>(cell_limit(f.members), INT32_MAX); }

// The points are taken from the highest index down, so that a stable sort leaves each
// cell's in descending order. A grid of at most the cell limit keeps its keys in the
// lists' cell ids (its cells are numbered in 32 bits), to be counted into the cells
// directly; a larger one in the sort keys.
void key_points(const SphNeighborPoints& pts, Frame& f, SphNeighborList& list, SortedPoints& sorted,
                CellTable& cells) {
    const std::size_t padded = static_cast<std::size_t>(f.members + scan_slack);
    sorted.sorted_index.resize(padded);
    // The vector loads read the slack, and its indices must stay valid.
    std::fill(sorted.sorted_index.begin() + f.members, sorted.sorted_index.end(), 0);
    if (whole_grid(f)) {
        // The sort's buffers of an earlier, sparser model are not kept beside the lists.
        std::vector<int64_t>().swap(sorted.sort_key);
        std::vector<int64_t>().swap(sorted.sort_key_tmp);
        std::vector<int32_t>().swap(sorted.sorted_tmp);
        std::vector<int64_t>().swap(sorted.radix_count);
        key_whole_grid(pts, f, list);
        // At most a few cells a point: their faces are noted as their rows are built.
        f.near_faces = true;
    } else {
        std::vector<int32_t>().swap(cells.grid_start);
        std::vector<int32_t>().swap(cells.grid_rank);
        sorted.sort_key.resize(static_cast<std::size_t>(f.members));
        key_sparse_grid(pts, f, list, sorted);
    }
}

void cell_coords(const Frame& f, int64_t key, int64_t coord[3]) {
    const int64_t plane = key / f.dims[0];
    coord[0] = key - plane * f.dims[0];
    coord[1] = plane % f.dims[1];
    coord[2] = plane / f.dims[1];
}

}  // namespace quorrel::neighbor_detail

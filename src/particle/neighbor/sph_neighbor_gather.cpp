// The gather of the points that can have a neighbour into the sorted candidate arrays,
// with the extent of each cell, and the choice of the single-precision prefilter.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/sph_simd.h"
#include "particle/neighbor/sph_neighbor_rows.h"

namespace quorrel::neighbor_detail {
namespace {

// The gather proper, cell by cell, skipping lone points; with `Floats` it also writes
// the prefilter's single-precision copies, whose centre is then known.
template <bool Floats>
void gather_cells(const SphNeighborPoints& pts, Frame& f, SortedPoints& sorted, const CellTable& cells,
                  const RowTables& rows, Gathered& gathered) {
    // Through locals: stores to the arrays could otherwise alias the frame's maximum,
    // which would then make a chain through memory from one point to the next.
    const int32_t* __restrict order = sorted.sorted_index.data();
    const int64_t* __restrict start = cells.cell_start.data();
    const double* __restrict x = pts.x;
    const double* __restrict h = pts.h;
    double* __restrict sx = gathered.sx.data();
    double* __restrict sy = gathered.sy.data();
    double* __restrict sz = gathered.sz.data();
    double* __restrict sr2 = gathered.sr2.data();
    float* __restrict fx = gathered.fx.data();
    float* __restrict fy = gathered.fy.data();
    float* __restrict fz = gathered.fz.data();
    float* __restrict fr2 = gathered.fr2.data();
    int32_t* __restrict slot = sorted.slot_of.data();
    // A whole grid's points have theirs from the count.
    const bool slots = f.cell_rank == nullptr;
    const double centre[3] = {f.centre[0], f.centre[1], f.centre[2]};
    double max_r2 = f.max_r2;
    for (int64_t c = 0; c < f.cells; ++c) {
        if (rows.rows_of[rows_slot(f, cells, c)] == lone_cell) continue;
        double lo[3] = {x[3 * order[start[c]]], x[3 * order[start[c]] + 1], x[3 * order[start[c]] + 2]};
        double hi[3] = {lo[0], lo[1], lo[2]};
        for (int64_t s = start[c]; s < start[c + 1]; ++s) {
            const std::size_t j = static_cast<std::size_t>(order[s]);
            if (slots) slot[j] = static_cast<int32_t>(s);
            const double p[3] = {x[3 * j], x[3 * j + 1], x[3 * j + 2]};
            sx[s] = p[0];
            sy[s] = p[1];
            sz[s] = p[2];
            const double r2 = (2.0 * h[j]) * (2.0 * h[j]);
            sr2[s] = r2;
            if constexpr (Floats) {
                fx[s] = static_cast<float>(p[0] - centre[0]);
                fy[s] = static_cast<float>(p[1] - centre[1]);
                fz[s] = static_cast<float>(p[2] - centre[2]);
                fr2[s] = static_cast<float>(r2);
            }
            max_r2 = std::max(max_r2, r2);
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
        double* e = &gathered.cell_extent[6 * static_cast<std::size_t>(c)];
        for (int k = 0; k < 3; ++k) {
            e[k] = lo[k];
            e[3 + k] = hi[k];
        }
    }
    f.max_r2 = max_r2;
}

// Chooses the prefilter for points within the box lo..hi and sizes its arrays; the
// slack past the points reads as zero.
void choose_prefilter(Frame& f, const double lo[3], const double hi[3], Gathered& gathered) {
    f.prefilter = false;
    if (sph_simd_level() != SphSimd::avx512) return;
    double offset = 0.0;
    for (int k = 0; k < 3; ++k) {
        f.centre[k] = 0.5 * lo[k] + 0.5 * hi[k];
        offset = std::max({offset, std::fabs(lo[k] - f.centre[k]), std::fabs(hi[k] - f.centre[k])});
    }
    f.error_a = 4.0 * float_unit * offset;
    // The squared supports must stay well within the single-precision range.
    f.prefilter = offset < 1e30 && f.max_support < 1e18;
    if (!f.prefilter) return;
    const std::size_t padded = static_cast<std::size_t>(f.members + scan_slack);
    for (auto* a : {&gathered.fx, &gathered.fy, &gathered.fz, &gathered.fr2}) {
        a->resize(padded);
        std::fill(a->begin() + f.members, a->end(), 0.0f);
    }
}

}  // namespace

void gather_points(const SphNeighborPoints& pts, Frame& f, SortedPoints& sorted, const CellTable& cells,
                   const RowTables& rows, Gathered& gathered) {
    const std::size_t m = static_cast<std::size_t>(f.members), padded = m + scan_slack;
    for (auto* a : {&gathered.sx, &gathered.sy, &gathered.sz, &gathered.sr2}) {
        a->resize(padded);
        std::fill(a->begin() + static_cast<std::ptrdiff_t>(m), a->end(), 0.0);
    }
    // One more, empty: the sentinel the slab bounds read for an empty cell.
    gathered.cell_extent.resize(6 * static_cast<std::size_t>(f.cells + 1));
    {
        constexpr double infinity = std::numeric_limits<double>::infinity();
        double* sentinel = &gathered.cell_extent[6 * static_cast<std::size_t>(f.cells)];
        for (int k = 0; k < 3; ++k) {
            sentinel[k] = infinity;
            sentinel[3 + k] = -infinity;
        }
    }
    if (f.prefilter)
        gather_cells<true>(pts, f, sorted, cells, rows, gathered);
    else
        gather_cells<false>(pts, f, sorted, cells, rows, gathered);
}

// Before the gather: with no lone point, the points that can have a neighbour are all of
// them, whose box the frame holds, so the gather writes the copies as it goes.
void prefilter_before_gather(Frame& f, Gathered& gathered) {
    f.prefilter = false;
    if (f.lone == 0) choose_prefilter(f, f.lo, f.hi, gathered);
}

// After the gather, where some points are lone: the box of the cells that can hold a
// pair, and the copies of their points.
void prefilter_after_gather(Frame& f, const CellTable& cells, const RowTables& rows, Gathered& gathered) {
    if (f.lone == 0) return;
    double lo[3], hi[3];
    bool any = false;
    for (int64_t c = 0; c < f.cells; ++c) {
        if (rows.rows_of[rows_slot(f, cells, c)] == lone_cell) continue;
        const double* e = &gathered.cell_extent[6 * static_cast<std::size_t>(c)];
        for (int k = 0; k < 3; ++k) {
            lo[k] = any ? std::min(lo[k], e[k]) : e[k];
            hi[k] = any ? std::max(hi[k], e[3 + k]) : e[3 + k];
        }
        any = true;
    }
    if (!any) return;
    choose_prefilter(f, lo, hi, gathered);
    if (!f.prefilter) return;
    for (int64_t c = 0; c < f.cells; ++c) {
        if (rows.rows_of[rows_slot(f, cells, c)] == lone_cell) continue;
        for (int64_t s = cells.cell_start[static_cast<std::size_t>(c)]; s < cells.cell_start[static_cast<std::size_t>(c) + 1]; ++s) {
            gathered.fx[s] = static_cast<float>(gathered.sx[s] - f.centre[0]);
            gathered.fy[s] = static_cast<float>(gathered.sy[s] - f.centre[1]);
            gathered.fz[s] = static_cast<float>(gathered.sz[s] - f.centre[2]);
            gathered.fr2[s] = static_cast<float>(gathered.sr2[s]);
        }
    }
}

}  // namespace quorrel::neighbor_detail

#include "particle/neighbor/sph_neighbor_links.h"

#include <algorithm>
#include <cmath>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/sph_error.h"
#include "core/sph_platform.h"
#include "core/sph_simd.h"
#include "particle/neighbor/sph_neighbor_frame.h"
#include "particle/neighbor/sph_neighbor_rows.h"

namespace quorrel::neighbor_detail {
namespace {

using Probe = SphNeighborProbe;
using ScanFn = int64_t (*)(const SphNeighborCandidates&, const SphNeighborProbe&, const SphNeighborRange*, int,
                           SphNeighborScanMode, int32_t*);

// The fastest scan this CPU runs; all of them give the same list.
ScanFn pick_scan() {
#ifdef QUORREL_X86_KERNELS
    const SphSimd level = sph_simd_level();
    if (level == SphSimd::avx512) return sph_neighbor_scan_avx512;
    if (level == SphSimd::avx2) return sph_neighbor_scan_avx2;
#endif
    return sph_neighbor_scan_scalar;
}

// The float nearest to v on the side of `toward`.
float float_toward(double v, float toward) {
    float f = static_cast<float>(v);
    if ((toward < f) ? (f > v) : (f < v)) f = std::nextafter(f, toward);
    return f;
}

inline double positive_part(double d) {
#if defined(__SSE2__)
    // A max instruction, not a branch: which rows are pruned is hard to predict.
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(d), _mm_setzero_pd()));
#else
    return d > 0.0 ? d : 0.0;
#endif
}

// What one link takes: its list entry.
constexpr uint64_t bytes_per_link = sizeof(int32_t);

// Links a memory limit of `bytes` allows (0: the machine's physical memory).
int64_t memory_link_limit(uint64_t bytes) {
    if (bytes == 0) bytes = sph_platform_physical_memory();
    if (bytes == 0) return INT64_MAX;  // unknown: the allocation itself decides
    return static_cast<int64_t>(std::min<uint64_t>(bytes / bytes_per_link, INT64_MAX));
}

int storage_failure() { return sph_fail(sph_error_database, "failed to allocate neighbor storage"); }

// Grows the list keeping what it holds.
int grow_list(SphNeighborLinks& list, int64_t needed) {
    const int64_t cap = static_cast<int64_t>(list.size());
    const int64_t want = std::max<int64_t>(needed, cap + cap / 2 + 1024);
    try {
        list.resize(static_cast<std::size_t>(want));
    } catch (const std::exception&) {
        return storage_failure();
    }
    return sph_success;
}

// Links certainly present, a lower bound: every pair of a cell whose box lies well within
// the smallest support of its points.
int64_t certain_links(const Frame& f, const CellTable& cells, const Gathered& gathered) {
    int64_t total = 0;
    for (int64_t cid = 0; cid < f.cells; ++cid) {
        const std::size_t b = static_cast<std::size_t>(cells.cell_start[static_cast<std::size_t>(cid)]);
        const std::size_t e = static_cast<std::size_t>(cells.cell_start[static_cast<std::size_t>(cid) + 1]);
        if (e - b < 2) continue;
        const double* x = &gathered.cell_extent[6 * static_cast<std::size_t>(cid)];
        double min_r2 = gathered.sr2[b];
        for (std::size_t s = b + 1; s < e; ++s) min_r2 = std::min(min_r2, gathered.sr2[s]);
        const double ex = x[3] - x[0], ey = x[4] - x[1], ez = x[5] - x[2];
        if (!(ex * ex + ey * ey + ez * ez <= 0.5 * min_r2)) continue;
        const int64_t m = static_cast<int64_t>(e - b);
        total = total > INT64_MAX - m * (m - 1) ? INT64_MAX : total + m * (m - 1);
    }
    return total;
}

// Room for `needed` links, what the list held dropped first so that the two never
// stand side by side: exactly that many the first time, a little more when a later search
// outgrows it, so that slowly growing lists do not reallocate step after step. The new
// entries are not zero-filled.
int fresh_links(SphNeighborLinks& v, int64_t needed, int64_t most) {
    const int64_t have = static_cast<int64_t>(v.size());
    const int64_t want = have == 0 ? needed : std::max(needed, std::min(have + have / 32, most));
    try {
        SphNeighborLinks().swap(v);
        v.resize(static_cast<std::size_t>(want));
    } catch (const std::exception&) {
        return storage_failure();
    }
    return sph_success;
}

// What every walk over the points of one search reads, and the prefilter factors of the
// last smoothing length seen (most models have few distinct ones).
struct Walk {
    const SphNeighborPoints& pts;
    const Frame& f;
    SphNeighborList& list;
    const RowTables& rows;
    const SortedPoints& sorted;
    Gathered& gathered;
    // Where a row's starts lie from the first row's: in a whole grid's starts (from the
    // cell's key, one before its cell x-1), or in a cell's own table; and the bounds of an
    // open cell, which prune nothing.
    const int32_t* grid_start;
    int64_t grid_rows[9];
    CellRows open_bounds;
    int64_t max_links;
    int64_t limit;  // links the memory allows
    ScanFn scan;
    SphNeighborCandidates cand;
    // A row farther from the point than the larger of the support and the largest pair
    // reach cannot hold a neighbour; the slack covers the rounding of the gaps
    // (differences of stored coordinates, so their error is relative).
    double prune_limit;
    double factors_h = std::numeric_limits<double>::quiet_NaN();
    bool factors_ok = false;
    float in_factor = 0.0f, out_factor = 0.0f;
};

Walk make_walk(const SphNeighborPoints& pts, const Frame& f, NeighborScratch& s, SphNeighborList& list,
               int64_t max_links, uint64_t memory_limit) {
    Gathered& gathered = s.gathered;
    const SphNeighborCandidates cand{gathered.sx.data(),  gathered.sy.data(), gathered.sz.data(),
                                     gathered.sr2.data(), s.sorted.sorted_index.data(), pts.h,
                                     gathered.fx.data(),  gathered.fy.data(), gathered.fz.data(),
                                     gathered.fr2.data()};
    const double prune_limit = std::max(f.max_support * f.max_support, f.max_r2) * (1.0 + 1e-9);
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Slabs on every side reach the point.
    const CellRows open{{}, {infinity, infinity, infinity}, {-infinity, -infinity, -infinity}};
    Walk w{pts, f, list, s.rows, s.sorted, gathered, s.cells.grid_start.data(), {}, open, max_links,
           memory_link_limit(memory_limit), pick_scan(), cand, prune_limit};
    for (int r = 0; r < 9; ++r) w.grid_rows[r] = f.dims[0] * ((r / 3 - 1) * f.dims[1] + r % 3 - 1) - 1;
    return w;
}

// The most cells two away a cell can scan: those of its 5 x 5 x 5 block outside the 27.
constexpr int most_face_ranges = 125 - 27;

// One point's scan: its probe, its rows within reach (dz outer, dy inner; the three dx
// cells of a row are adjacent in the sorted order, so a row is one range) and then the
// cells two away it scans, how many candidates they hold, and its own sorted position.
struct PointScan {
    Probe probe;
    SphNeighborScanMode mode;
    Range ranges[9 + most_face_ranges];
    int nranges = 0;
    int64_t candidates = 0;
    std::size_t self = 0;
};

// The cells two away that the points of the cell in `slot` scan, after their rows.
void add_face_ranges(const RowTables& rows, std::size_t slot, PointScan& ps) {
    const int32_t* at = &rows.extra_at[slot];
    for (int32_t r = at[0]; r < at[1]; ++r) {
        const Range range = rows.extra_ranges[static_cast<std::size_t>(r)];
        ps.ranges[ps.nranges++] = range;
        ps.candidates += range.e - range.b;
    }
}

// The probe's single-precision copy and the prefilter's factors for its smoothing length.
[[gnu::always_inline]] inline bool filter_probe(Walk& w, const double* xi, double h, Probe& probe) {
    if (w.f.prefilter && !(h == w.factors_h)) {
        const double eps = 4.0 * w.f.error_a / (2.0 * h) + 16.0 * float_unit + 1e-8;
        w.factors_h = h;
        // Squares of distances near a support below about 2^-90 would reach single
        // precision's subnormal range, where the factors no longer bound the rounding.
        w.factors_ok = eps <= 1e-3 && (2.0 * h) * (2.0 * h) >= 0x1p-90;
        w.in_factor = float_toward((1.0 - eps) * (1.0 - eps) * (1.0 - 8.0 * float_unit), 0.0f);
        w.out_factor = float_toward((1.0 + eps) * (1.0 + eps) * (1.0 + 8.0 * float_unit), 2.0f);
    }
    const bool filtered = w.f.prefilter && w.factors_ok;
    if (filtered) {
        probe.fx = static_cast<float>(xi[0] - w.f.centre[0]);
        probe.fy = static_cast<float>(xi[1] - w.f.centre[1]);
        probe.fz = static_cast<float>(xi[2] - w.f.centre[2]);
        probe.freach2 = static_cast<float>(probe.reach2);
        probe.in_factor = w.in_factor;
        probe.out_factor = w.out_factor;
    }
    return filtered;
}

// Where a row of a table lies from its first.
constexpr int64_t table_row_at[9] = {0, 4, 8, 12, 16, 20, 24, 28, 32};

// The range pruning, inlined into each walk (a call per point costs), for an `Open` grid's
// cells or the others'. A lone point has no rows.
template <bool Open>
[[gnu::always_inline]] inline void prepare_point(Walk& w, int32_t i, PointScan& ps) {
    const std::size_t u = static_cast<std::size_t>(i);
    ps.nranges = 0;
    ps.candidates = 0;
    // The lists' cell id: a whole grid's key, or the rank of an occupied cell.
    const int64_t id = w.list.particle_cell_id[u];
    const std::size_t slot = static_cast<std::size_t>(Open ? w.f.cell_rank[id] : id);
    if (w.f.lone > 0 && !((w.rows.can_pair[slot / 64] >> (slot % 64)) & 1)) return;
    const int32_t table = w.rows.rows_of[slot];
    if (table == lone_cell) return;
    const bool open = Open && table == open_cell;
    const CellRows& bounds = open ? w.open_bounds : w.rows.tables[static_cast<std::size_t>(table)];
    const int32_t* first_row = open ? w.grid_start + id : bounds.at[0];
    const int64_t* row_at = open ? w.grid_rows : table_row_at;
    const double* xi = &w.pts.x[3 * u];
    const double h = w.pts.h[u];
    ps.probe = Probe{xi[0], xi[1], xi[2], (2.0 * h) * (2.0 * h), h, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const bool filtered = filter_probe(w, xi, h, ps.probe);
    ps.mode = SphNeighborScanMode{ps.probe.reach2 >= w.f.max_r2, filtered};
    ps.self = static_cast<std::size_t>(w.sorted.slot_of[u]);
    // Squared gap from the point to the slabs below, beside and above it along each axis.
    double gap2[3][3];
    for (std::size_t k = 0; k < 3; ++k) {
        const double below = positive_part(xi[k] - bounds.below_hi[k]);
        const double above = positive_part(bounds.above_lo[k] - xi[k]);
        gap2[k][0] = below * below;
        gap2[k][1] = 0.0;
        gap2[k][2] = above * above;
    }
    // Each row read whether or not it is pruned: which are is hard to predict.
    const double limit = w.prune_limit;
    for (int dz = 0; dz < 3; ++dz) {
        for (int dy = 0; dy < 3; ++dy) {
            const double gyz = gap2[2][dz] + gap2[1][dy];
            const int32_t* at = first_row + row_at[3 * dz + dy];
            const int64_t b = at[static_cast<int>(gyz + gap2[0][0] > limit)];
            const int64_t e = at[3 - static_cast<int>(gyz + gap2[0][2] > limit)];
            const int64_t keep = static_cast<int64_t>(!(gyz > limit)) & static_cast<int64_t>(b < e);
            ps.ranges[ps.nranges] = {b, e};
            ps.nranges += static_cast<int>(keep);
            ps.candidates += keep * (e - b);
        }
    }
    if (w.f.face_pairs) [[unlikely]]
        add_face_ranges(w.rows, slot, ps);
}

// Scans `n` of the point's ranges into `out` (null: only counts). The point's own entry
// fails every test while its x is NaN (d2 is NaN), so its row needs no split around it.
int64_t scan_point(const Walk& w, const PointScan& ps, const Range* ranges, int n, int32_t* out) {
    if (n == 0) return 0;
    double* const self_x = &w.gathered.sx[ps.self];
    *self_x = std::numeric_limits<double>::quiet_NaN();
    float self_fx = 0.0f;
    if (ps.mode.prefilter) {
        self_fx = w.gathered.fx[ps.self];
        w.gathered.fx[ps.self] = std::numeric_limits<float>::quiet_NaN();
    }
    const int64_t k = w.scan(w.cand, ps.probe, ranges, n, ps.mode, out);
    *self_x = ps.probe.x;
    if (ps.mode.prefilter) w.gathered.fx[ps.self] = self_fx;
    return k;
}

// The links of points `from` .. n-1, counted without storing them; the count stops just
// past `stop_after`.
template <bool Open>
int64_t count_links(Walk& w, int32_t from, int64_t stop_after) {
    int64_t links = 0;
    PointScan ps;
    for (int32_t i = from; i < w.pts.count && links <= stop_after; ++i) {
        if (!takes_part(w.pts, i)) continue;
        prepare_point<Open>(w, i, ps);
        links += scan_point(w, ps, ps.ranges, ps.nranges, nullptr);
    }
    return links;
}

// On a failure the links and counts so far stay, both clamped to max_links.
int capacity_failure(Walk& w, int32_t i, int64_t total, int64_t count) {
    count -= total - w.max_links;
    w.list.total_links = w.max_links;
    w.list.neighbor_count[static_cast<std::size_t>(i)] = static_cast<int32_t>(count);
    return sph_fail(sph_error_argument, "neighbor table capacity is too small");
}

// The store loop: links point by point in point order into the list's room. Where the
// room runs out, `short_at` is the point whose links do not fit and `total` the links
// stored before it; else `short_at` is -1. A room `sized` by a count must hold them all.
template <bool Open>
int store_links(Walk& w, bool sized, int32_t& short_at, int64_t& total) {
    SphNeighborList& list = w.list;
    const int64_t cap = static_cast<int64_t>(list.neighbor_list.size());
    total = 0;
    short_at = -1;
    PointScan ps;
    for (int32_t i = 0; i < w.pts.count; ++i) {
        list.neighbor_offset[static_cast<std::size_t>(i)] = total;
        if (!takes_part(w.pts, i)) continue;
        prepare_point<Open>(w, i, ps);
        // Near the end of the room the exact count decides (the stores write up to the
        // slack past the last link).
        if (total + ps.candidates + scan_slack > cap &&
            total + scan_point(w, ps, ps.ranges, ps.nranges, nullptr) + scan_slack > cap) [[unlikely]] {
            if (sized) return storage_failure();  // the count said they fit
            short_at = i;
            return sph_success;
        }
        const int64_t count = scan_point(w, ps, ps.ranges, ps.nranges, list.neighbor_list.data() + total);
        total += count;
        if (total > w.max_links) return capacity_failure(w, i, total, count);
        list.neighbor_count[static_cast<std::size_t>(i)] = static_cast<int32_t>(count);
    }
    list.total_links = total;
    return sph_success;
}

// The capped loop: the same links, range by range into storage grown as it goes, so
// that a search that passes max_links within the memory limit stops at the failing point
// with the links so far stored.
template <bool Open>
int store_links_capped(Walk& w) {
    SphNeighborList& list = w.list;
    int64_t total = 0;
    PointScan ps;
    for (int32_t i = 0; i < w.pts.count; ++i) {
        list.neighbor_offset[static_cast<std::size_t>(i)] = total;
        if (!takes_part(w.pts, i)) continue;
        prepare_point<Open>(w, i, ps);
        int64_t count = 0;
        for (int r = 0; r < ps.nranges && total + count <= w.max_links; ++r) {
            const int64_t room = ps.ranges[r].e - ps.ranges[r].b + scan_slack;
            if (total + count + room > static_cast<int64_t>(list.neighbor_list.size())) {
                if (int st = grow_list(list.neighbor_list, total + count + room)) {
                    list.total_links = total + count;
                    list.neighbor_count[static_cast<std::size_t>(i)] = static_cast<int32_t>(count);
                    return st;
                }
            }
            count += scan_point(w, ps, ps.ranges + r, 1, list.neighbor_list.data() + total + count);
        }
        total += count;
        if (total > w.max_links) return capacity_failure(w, i, total, count);
        list.neighbor_count[static_cast<std::size_t>(i)] = static_cast<int32_t>(count);
    }
    list.total_links = total;
    return sph_success;
}

// The storage policy. The links are stored into the room the list has; when it runs out,
// the links of the remaining points are counted (the same scan without the stores) and
// the list is allocated once, empty, for all of them, and the stores start again from the
// first point. A count past the memory limit fails (code 5) before anything more is
// stored; one past max_links within the limit goes to the capped loop, which stops at the
// failing point.
template <bool Open>
int link_walk(Walk& w, const NeighborScratch& s) {
    SphNeighborList& list = w.list;
    int32_t short_at = -1;
    int64_t total = 0;
    if (int st = store_links<Open>(w, false, short_at, total)) return st;
    if (short_at < 0) return sph_success;
    const int64_t stop_after = std::min(w.limit, w.max_links);
    int64_t rest = INT64_MAX;
    // Coincident points whose certain pairs alone pass it are refused before the count.
    if (!(short_at == 0 && certain_links(w.f, s.cells, s.gathered) > stop_after))
        rest = count_links<Open>(w, short_at, stop_after - total);
    if (rest > stop_after - total) {
        if (w.max_links > w.limit) return storage_failure();
        std::fill(list.neighbor_count.begin(), list.neighbor_count.end(), 0);
        return store_links_capped<Open>(w);
    }
    if (int st = fresh_links(list.neighbor_list, total + rest + scan_slack, w.limit + scan_slack)) return st;
    return store_links<Open>(w, true, short_at, total);
}

}  // namespace

int link_points(const SphNeighborPoints& pts, int64_t max_links, uint64_t memory_limit, const Frame& f,
                NeighborScratch& s, SphNeighborList& list) {
    Walk w = make_walk(pts, f, s, list, max_links, memory_limit);
    return f.open_rows ? link_walk<true>(w, s) : link_walk<false>(w, s);
}

}  // namespace quorrel::neighbor_detail

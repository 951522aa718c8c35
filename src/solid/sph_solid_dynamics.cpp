/*
 * Runs the solid phase of a particle simulation on the shared particle database and solid state:
 * reference state, velocity gradients, material advance, internal forces, step limits and summary
 * diagnostics. `sph_solid_build_pairs` makes a cached list of partners for each active solid
 * particle, sorted by index, and every per-particle sum walks that list. The reference pass
 * inverts each particle's volume-weighted moment matrix to get a correction matrix. The gradient
 * pass multiplies summed velocity differences by that matrix and derives the strain rate that the
 * material update and the deformation gradient consume. Forces run over each pair once, from its
 * lower index, and are cached until the pairs or forces are invalidated. A vector path can replace
 * the scalar loops for gradients and forces; the pair records it reads live in the same cache.
 */
#include "solid/sph_solid_dynamics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "core/sph_error.h"
#include "core/sph_numeric.h"
#include "core/sph_simd.h"
#include "core/sph_sums.h"
#include "database/sph_database.h"
#include "particle/pair_kernels/sph_pair_kernel.h"
#include "particle/sph_neighbor.h"
#include "solid/sph_solid.h"

namespace quorrel {

// The one pair cache that every function here reads and writes: partner offsets, partner lists,
// each particle's count of partners at or below its own index, the vector kernels' records and the
// flags saying whether pairs and forces are current.
SphSolidDynamics sph_solid_dynamics;

namespace {

// Only particles that are both in the solid phase and active take part in any sum, force or
// diagnostic total here.
inline bool active_at(const SphDatabase& d, std::size_t i) {
    return d.particle_phase[i] == sph_phase_solid && d.particle_status[i] == sph_status_active;
}

// False for n = 0, so an empty database looks like unsized state: each caller that checks this
// returns success and does nothing.
bool sized(const std::vector<double>& values, std::size_t n, std::size_t components) {
    return n > 0 && values.size() == n * components;
}

// Column-by-column 3 x 3 entry (k, l), 0-based.
inline double& at(double* m, int k, int l) { return m[k + 3 * l]; }
// Column-major order: entry (1, 2) sits at index 1 + 3·2 = 7, and the diagonal sits at indices 0,
// 4 and 8.
inline double at(const double* m, int k, int l) { return m[k + 3 * l]; }

int allocation_failure() { return sph_fail(sph_error_input, "failed to allocate Solid state"); }

// The vector kernels serve CPUs with AVX2 or AVX-512; the loops here are the reference.
bool vector_kernels() {
#ifdef QUORREL_X86_KERNELS
    // The kernels address records by 32-bit offsets.
    return sph_simd_level() != SphSimd::scalar && npart_of(sph_database) < UINT32_MAX / sph_solid_force_record;
#else
    // Without the x86 kernels, every gradient and force pass takes the scalar loops below.
    return false;
#endif
}

// Pairs are rebuilt only after something cleared `solid_pairs_current`. Otherwise the cached lists
// are reused as they stand.
int ensure_pairs() {
    if (sph_solid_dynamics.solid_pairs_current) return sph_success;
    return sph_solid_build_pairs();
}

}  // namespace

// ---- Helpers ----

int sph_solid_table_index(int32_t mat_number) { return sph_solid_table_index_by_material_id(mat_number); }

// A negative index or one at or past npart gives false before any array is read.
bool sph_solid_is_active(int32_t index) {
    const SphDatabase& d = sph_database;
    return index >= 0 && index < d.npart && active_at(d, static_cast<std::size_t>(index));
}

// A particle counts as failed if either its phase or its status says so, whatever the other field
// holds. It can never also pass `active_at`, which needs the solid phase and the active status.
bool sph_solid_is_failed(int32_t index) {
    const SphDatabase& d = sph_database;
    if (index < 0 || index >= d.npart) return false;
    const std::size_t i = static_cast<std::size_t>(index);
    return d.particle_phase[i] == sph_phase_solid_failed || d.particle_status[i] == sph_status_failed;
}

// The two tests are independent, and a NaN fails both, so a NaN value leaves the range unchanged.
void sph_solid_update_range(double value, double& min_value, double& max_value) {
    if (value < min_value) min_value = value;
    if (value > max_value) max_value = value;
}

void sph_solid_set_identity(double* matrix) {
    std::fill(matrix, matrix + 9, 0.0);
    // Indices 0, 4 and 8 are the diagonal in the column-major layout used by `at`.
    matrix[0] = matrix[4] = matrix[8] = 1.0;
}

bool sph_solid_matrix_is_finite(const double* matrix) {
    return std::all_of(matrix, matrix + 9, sph_within_half_max);
}

namespace {

// A matrix counts as singular when its determinant is at most 1000 epsilon of its largest
// entry cubed: the rounding of the determinant's products and sums grows with that size,
// and the adjugate's entries are of the same size. The cube is taken as at least the
// smallest normal double, so that a determinant that underflowed is never trusted.
constexpr double singular_det_tolerance = 1000.0 * std::numeric_limits<double>::epsilon();
constexpr double smallest_normal = std::numeric_limits<double>::min();
static_assert(singular_det_tolerance == 2.220446049250313e-13 && smallest_normal == 2.2250738585072014e-308);

}  // namespace

// Cofactor expansion along row 0. The layout does not matter for the result, since a matrix and
// its transpose have the same determinant.
double sph_solid_det3(const double* m) {
    return at(m, 0, 0) * (at(m, 1, 1) * at(m, 2, 2) - at(m, 1, 2) * at(m, 2, 1)) -
           at(m, 0, 1) * (at(m, 1, 0) * at(m, 2, 2) - at(m, 1, 2) * at(m, 2, 0)) +
           at(m, 0, 2) * (at(m, 1, 0) * at(m, 2, 1) - at(m, 1, 1) * at(m, 2, 0));
}

// Computes the inverse as adjugate over determinant. The inverse and the flag are reset first, so
// each early return leaves a zero inverse and invertible false, while `det_value` still carries
// the computed determinant for the caller to record.
void sph_solid_invert_3x3(const double* m, double* inverse, double& det_value, bool& invertible) {
    std::fill(inverse, inverse + 9, 0.0);
    invertible = false;
    det_value = sph_solid_det3(m);
    if (!sph_solid_matrix_is_finite(m) || std::isnan(det_value)) return;
    double s = 0.0;
    for (int k = 0; k < 9; ++k) s = std::max(s, std::fabs(m[k]));
    // An all-zero matrix gives s = 0 and is rejected here, before the relative test could compare
    // 0 with 0.
    if (!(s > 0.0)) return;
    // Example: if the largest entry is 2, the cube is 8 and the tolerance is about 1.78e-12. A
    // determinant of 1e-12 is then treated as singular, even though it is not zero.
    if (std::fabs(det_value) <= singular_det_tolerance * std::max(smallest_normal, s * s * s)) return;
    const double det = det_value;
    double adj[9];
    at(adj, 0, 0) = at(m, 1, 1) * at(m, 2, 2) - at(m, 1, 2) * at(m, 2, 1);
    at(adj, 0, 1) = at(m, 0, 2) * at(m, 2, 1) - at(m, 0, 1) * at(m, 2, 2);
    at(adj, 0, 2) = at(m, 0, 1) * at(m, 1, 2) - at(m, 0, 2) * at(m, 1, 1);
    at(adj, 1, 0) = at(m, 1, 2) * at(m, 2, 0) - at(m, 1, 0) * at(m, 2, 2);
    at(adj, 1, 1) = at(m, 0, 0) * at(m, 2, 2) - at(m, 0, 2) * at(m, 2, 0);
    at(adj, 1, 2) = at(m, 0, 2) * at(m, 1, 0) - at(m, 0, 0) * at(m, 1, 2);
    at(adj, 2, 0) = at(m, 1, 0) * at(m, 2, 1) - at(m, 1, 1) * at(m, 2, 0);
    at(adj, 2, 1) = at(m, 0, 1) * at(m, 2, 0) - at(m, 0, 0) * at(m, 2, 1);
    at(adj, 2, 2) = at(m, 0, 0) * at(m, 1, 1) - at(m, 0, 1) * at(m, 1, 0);
    for (int k = 0; k < 9; ++k) inverse[k] = adj[k] / det;
    // The division can still overflow for a determinant just above the tolerance, so finiteness of
    // the result has the final say.
    invertible = std::all_of(inverse, inverse + 9, [](double v) { return std::isfinite(v); });
}

// ---- Caches ----

void sph_solid_invalidate_pairs() {
    sph_solid_dynamics.solid_pairs_current = false;
    sph_solid_dynamics.solid_forces_current = false;
}

void sph_solid_invalidate_forces() { sph_solid_dynamics.solid_forces_current = false; }

// Assigning a default object drops the lists and records and clears both flags, so the next use
// has to rebuild from scratch.
void sph_solid_release_pairs() { sph_solid_dynamics = SphSolidDynamics{}; }

// Builds a compressed partner list over all particles: partners of i occupy positions `offset[i]`
// to `offset[i+1]` of `solid_pair_list`, built from reference positions x0.
int sph_solid_build_pairs() {
    SphSolidDynamics& dyn = sph_solid_dynamics;
    const SphDatabase& d = sph_database;
    const std::size_t n = npart_of(d);
    // Both flags are cleared before any work, so a failed build leaves the cache marked stale and
    // the next caller tries again.
    dyn.solid_pairs_current = false;
    dyn.solid_forces_current = false;
    std::vector<uint8_t> takes_part;
    std::size_t active = 0;
    try {
        // Offsets have n + 1 entries, so offset[i+1] − offset[i] is the partner count even for the
        // last particle.
        dyn.solid_pair_offset.assign(n + 1, 0);
        dyn.solid_pair_lower.assign(n, 0);
        dyn.solid_pair_list.clear();
        takes_part.assign(n, 0);
    } catch (const std::exception&) {
        sph_solid_release_pairs();
        return allocation_failure();
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Only active solid particles are marked, so the neighbour search finds partners among
        // them alone.
        takes_part[i] = active_at(d, i) ? 1 : 0;
        active += takes_part[i];
    }
    if (active > 0) {
        SphNeighborList found;
        SphNeighborPoints points;
        points.x = d.x0.data();
        points.h = d.h.data();
        points.count = d.npart;
        points.takes_part = takes_part.data();
        points.ids = d.particle_id_ext.data();
        // The largest int32 is passed as the search's limit argument.
        if (int st = sph_neighbor_search(points, std::numeric_limits<int32_t>::max(), found)) {
            sph_solid_release_pairs();
            // A database error from the search is reported as this module's allocation failure;
            // other errors pass through unchanged.
            return st == sph_error_database ? allocation_failure() : st;
        }
        // Coincident particles are no pair; the partners go in ascending order, so the
        // sums over them run as a loop over all particles would.
        try {
            // `total_links` bounds the list, so the push_back calls below do not reallocate.
            dyn.solid_pair_list.reserve(static_cast<std::size_t>(found.total_links));
        } catch (const std::exception&) {
            sph_solid_release_pairs();
            return allocation_failure();
        }
        const double* x0 = d.x0.data();
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t begin = dyn.solid_pair_list.size();
            if (takes_part[i]) {
                const int32_t* links = found.neighbor_list.data() + found.neighbor_offset[i];
                for (int32_t k = 0; k < found.neighbor_count[i]; ++k) {
                    const std::size_t j = static_cast<std::size_t>(links[k]);
                    const double rx = x0[3 * j] - x0[3 * i], ry = x0[3 * j + 1] - x0[3 * i + 1],
                                 rz = x0[3 * j + 2] - x0[3 * i + 2];
                    if (std::sqrt(rx * rx + ry * ry + rz * rz) > 0.0) dyn.solid_pair_list.push_back(links[k]);
                }
                // Sorting each particle's own slice gives ascending partner indices. The force
                // loop depends on this to split partners into those below i and those above it.
                std::sort(dyn.solid_pair_list.begin() + static_cast<std::ptrdiff_t>(begin), dyn.solid_pair_list.end());
                // Example: if i = 4 has partners {1, 3, 7, 8}, the first one above 4 is 7.
                // `solid_pair_lower[4]` becomes 2, and the force loop for 4 starts at 7. Particle
                // i itself is never in its own list, because its distance to itself is zero.
                const auto first_above =
                    std::upper_bound(dyn.solid_pair_list.begin() + static_cast<std::ptrdiff_t>(begin),
                                     dyn.solid_pair_list.end(), static_cast<int32_t>(i));
                dyn.solid_pair_lower[i] = static_cast<int32_t>(
                    first_above - (dyn.solid_pair_list.begin() + static_cast<std::ptrdiff_t>(begin)));
            }
            // Written for every particle, including those that do not take part, so their range is
            // empty rather than undefined.
            dyn.solid_pair_offset[i + 1] = static_cast<int64_t>(dyn.solid_pair_list.size());
        }
    }
    dyn.solid_pairs_current = true;
    return sph_success;
}

// ---- Reference state ----

void sph_solid_clear_reference_state() {
    // Zeroes the reference quantities in place without resizing, and marks the pairs stale, so the
    // next pass rebuilds them from the current particle set.
    SphSolidState& s = sph_solid_state;
    for (auto* values : {&s.solid_reference_volume, &s.solid_deformation_gradient, &s.solid_correction_matrix,
                         &s.solid_correction_determinant})
        std::fill(values->begin(), values->end(), 0.0);
    for (auto* values : {&s.solid_reference_neighbor_count, &s.solid_reference_degenerate, &s.solid_correction_status})
        std::fill(values->begin(), values->end(), 0);
    sph_solid_invalidate_pairs();
}

// Validates h and the reference volume of every active particle before building pairs. A bad
// particle fails the whole build with nothing else computed. Missing or unsized solid state is a
// silent success.
int sph_solid_build_reference_state() {
    SphDatabase& d = sph_database;
    SphSolidState& s = sph_solid_state;
    const std::size_t n = npart_of(d);
    // The state is cleared after the size check, so an unsized or absent state is left untouched.
    if (!sized(s.solid_correction_matrix, n, 9) || !sph_solid_state_present()) return sph_success;
    sph_solid_clear_reference_state();
    for (std::size_t i = 0; i < n; ++i) {
        if (!active_at(d, i)) continue;
        // NaN and infinity are no usable length or volume either.
        if (!(d.h[i] > 0.0) || !std::isfinite(d.h[i]))
            return sph_fail(sph_error_argument, "Solid reference state requires positive h");
        double v0 = d.volume[i];
        // A missing volume falls back to mass over density. Example: mass 2 and rho 4 give a
        // reference volume of 0.5.
        if (!(v0 > 0.0) && d.rho[i] > 0.0) v0 = d.mass[i] / d.rho[i];
        if (!(v0 > 0.0) || !std::isfinite(v0))
            return sph_fail(sph_error_argument, "Solid reference state requires positive volume");
        s.solid_reference_volume[i] = v0;
        // The deformation gradient restarts at the identity: the reference configuration is the
        // current x0.
        sph_solid_set_identity(&s.solid_deformation_gradient[9 * i]);
    }
    // Pairs are built after every volume is set, and the per-particle pass runs only after that.
    // It sums the partners' reference volumes, so every volume must exist first.
    if (int st = sph_solid_build_pairs()) return st;
    for (std::size_t i = 0; i < n; ++i)
        if (active_at(d, i))
            if (int st = sph_solid_build_particle_reference(static_cast<int32_t>(i))) return st;
    return sph_success;
}

// Builds M = Σ V0_j r rᵀ over the active partners, with r = x0_j − x0_i. Its inverse becomes the
// correction matrix C, which turns summed velocity differences into a velocity gradient.
int sph_solid_build_particle_reference(int32_t index) {
    const SphDatabase& d = sph_database;
    SphSolidState& s = sph_solid_state;
    const SphSolidDynamics& dyn = sph_solid_dynamics;
    if (!sph_solid_is_active(index)) return sph_success;
    if (int st = ensure_pairs()) return st;
    const std::size_t i = static_cast<std::size_t>(index);
    const double* x0 = d.x0.data();
    const double* v0 = s.solid_reference_volume.data();
    double m[9] = {};
    int32_t count = 0;
    for (int64_t p = dyn.solid_pair_offset[i]; p < dyn.solid_pair_offset[i + 1]; ++p) {
        const std::size_t j = static_cast<std::size_t>(dyn.solid_pair_list[static_cast<std::size_t>(p)]);
        // A partner can have stopped being active since the pairs were built, so activity is
        // checked again for each partner.
        if (!active_at(d, j)) continue;
        const double r[3] = {x0[3 * j] - x0[3 * i], x0[3 * j + 1] - x0[3 * i + 1], x0[3 * j + 2] - x0[3 * i + 2]};
        ++count;
        for (int l = 0; l < 3; ++l)
            for (int k = 0; k < 3; ++k) at(m, k, l) += v0[j] * r[k] * r[l];
    }
    // The count is stored before the fallback test, so the diagnostics also see the counts of
    // particles that fell back.
    s.solid_reference_neighbor_count[i] = count;
    // Two neighbours, not three, are still too few to span the space.
    if (count <= 2) {
        sph_solid_reference_fallback(index, sph_solid_correction_underconstrained, 0.0);
        return sph_success;
    }
    double inverse[9];
    double det = 0.0;
    bool invertible = false;
    sph_solid_invert_3x3(m, inverse, det, invertible);
    // Stored before the test, so a singular particle also records the determinant that rejected
    // it.
    s.solid_correction_determinant[i] = det;
    if (!invertible) {
        sph_solid_reference_fallback(index, sph_solid_correction_singular, det);
        return sph_success;
    }
    std::copy(inverse, inverse + 9, &s.solid_correction_matrix[9 * i]);
    s.solid_correction_status[i] = sph_solid_correction_ok;
    s.solid_reference_degenerate[i] = 0;
    return sph_success;
}

// Sets C to the identity and marks the particle degenerate, with the given status. The gradient
// passes skip any particle whose status is not `ok`, so such a particle keeps L = 0 rather than
// using this identity.
void sph_solid_reference_fallback(int32_t index, int32_t status, double det_value) {
    SphSolidState& s = sph_solid_state;
    const std::size_t i = static_cast<std::size_t>(index);
    sph_solid_set_identity(&s.solid_correction_matrix[9 * i]);
    s.solid_correction_determinant[i] = det_value;
    s.solid_correction_status[i] = status;
    s.solid_reference_degenerate[i] = sph_solid_reference_degenerate;
}

// ---- Kinematics and material advance ----

namespace {

// L = G C of particle i, then its strain rate.
void store_gradient(std::size_t i, const double* g) {
    SphSolidState& s = sph_solid_state;
    const double* c = &s.solid_correction_matrix[9 * i];
    double* lgrad = &s.solid_velocity_gradient[9 * i];
    for (int l = 0; l < 3; ++l)
        for (int k = 0; k < 3; ++k)
            at(lgrad, k, l) = at(g, k, 0) * at(c, 0, l) + at(g, k, 1) * at(c, 1, l) + at(g, k, 2) * at(c, 2, l);
    // The strain rate is derived at once, so L and the strain rate of a particle never disagree
    // after a store.
    sph_solid_store_strain_rate(static_cast<int32_t>(i));
}

// The pair records the vector kernels read: one per particle and a blank one after them,
// kept from step to step (the first pass allocates, later ones reuse).
int size_records(std::size_t n) {
    try {
        sph_solid_dynamics.solid_pair_records.resize((n + 1) * sph_solid_force_record + 8);
    } catch (const std::exception&) {
        return allocation_failure();
    }
    return sph_success;
}

// The records start on a cache line, so that a gradient record is one line.
double* records_base() {
    double* p = sph_solid_dynamics.solid_pair_records.data();
    // Example: if the data starts 40 bytes past a 64-byte line, the start moves (64 − 40) / 8 = 3
    // doubles forward.
    const std::uintptr_t misalign = reinterpret_cast<std::uintptr_t>(p) % 64;
    return misalign == 0 ? p : p + (64 - misalign) / sizeof(double);
}

// Runs `kernel` over the particles that `takes` accepts, in groups of eight, each over
// its full partner list; `fill` sets a lane's own values and `store` takes its results.
template <class Takes, class Fill, class Kernel, class Store>
void solid_groups(Takes takes, Fill fill, Kernel kernel, Store store) {
    const SphSolidDynamics& dyn = sph_solid_dynamics;
    const std::size_t n = npart_of(sph_database);
    // Lanes collect particles until a full group of `sph_pair_max_lanes` is ready, or the
    // particles run out.
    SphSolidLane lanes[sph_pair_max_lanes];
    std::size_t index[sph_pair_max_lanes];
    int waiting = 0;
    auto flush = [&]() {
        // The kernel writes component c of lane l to out[c][l]. The loop below gathers each lane's
        // 9 values back into one particle's result.
        double out[9][sph_pair_max_lanes];
        kernel(lanes, waiting, out);
        for (int l = 0; l < waiting; ++l) {
            double values[9];
            for (int c = 0; c < 9; ++c) values[c] = out[c][l];
            store(index[l], values);
        }
        waiting = 0;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (!takes(i)) continue;
        SphSolidLane& lane = lanes[waiting];
        const int64_t begin = dyn.solid_pair_offset[i];
        lane.partners = dyn.solid_pair_list.data() + begin;
        lane.count = static_cast<int32_t>(dyn.solid_pair_offset[i + 1] - begin);
        fill(i, lane);
        index[waiting++] = i;
        // A full group is run at once, and a partial last group is flushed after the loop with its
        // actual count.
        if (waiting == sph_pair_max_lanes) flush();
    }
    if (waiting > 0) flush();
}

// Lays out position, reference volume, velocity and an active flag for every particle in gradient
// records, then runs the kernel only on particles with an `ok` correction.
int vector_velocity_gradient() {
    const SphDatabase& d = sph_database;
    SphSolidState& s = sph_solid_state;
    const std::size_t n = npart_of(d);
    double* rec = records_base();
    for (std::size_t i = 0; i < n; ++i, rec += sph_solid_gradient_record) {
        std::copy_n(&d.x0[3 * i], 3, rec);
        rec[3] = s.solid_reference_volume[i];
        std::copy_n(&d.v[3 * i], 3, rec + 4);
        rec[7] = active_at(d, i) ? 1.0 : 0.0;
        // Particles without a summed gradient (not active, or fallen back to the identity).
        if (!active_at(d, i) || s.solid_correction_status[i] != sph_solid_correction_ok) {
            std::fill_n(&s.solid_velocity_gradient[9 * i], 9, 0.0);
            std::fill_n(&s.solid_strain_rate[6 * i], 6, 0.0);
            s.solid_strain_rate_eq[i] = 0.0;
        }
    }
    // A zeroed record after the last particle, at index n.
    std::fill_n(rec, sph_solid_gradient_record, 0.0);  // the blank record
    const double* records = records_base();
    auto* const kernel =
        sph_simd_level() == SphSimd::avx512 ? sph_solid_gradient_group_avx512 : sph_solid_gradient_group_avx2;
    solid_groups(
        [&](std::size_t i) { return active_at(d, i) && s.solid_correction_status[i] == sph_solid_correction_ok; },
        [&](std::size_t i, SphSolidLane& lane) {
            std::copy_n(&d.x0[3 * i], 3, lane.x);
            std::copy_n(&d.v[3 * i], 3, lane.v);
        },
        [&](const SphSolidLane* lanes, int count, double out[9][sph_pair_max_lanes]) {
            kernel(records, n, lanes, count, out);
        },
        [](std::size_t i, const double* g) { store_gradient(i, g); });
    return sph_success;
}

// Lays out position, reference volume, stress, softening and an active flag per particle, then
// runs the force kernel over all active particles. Each lane's first three outputs become its
// internal acceleration.
int vector_internal_acceleration() {
    const SphDatabase& d = sph_database;
    SphSolidState& s = sph_solid_state;
    const std::size_t n = npart_of(d);
    if (int st = size_records(n)) return st;
    double* rec = records_base();
    for (std::size_t i = 0; i < n; ++i, rec += sph_solid_force_record) {
        std::copy_n(&d.x0[3 * i], 3, rec);
        rec[3] = s.solid_reference_volume[i];
        std::copy_n(&s.solid_stress[6 * i], 6, rec + 4);
        rec[10] = s.solid_softening[i];
        rec[11] = active_at(d, i) ? 1.0 : 0.0;
    }
    std::fill_n(rec, sph_solid_force_record, 0.0);  // the blank record
    const double* records = records_base();
    auto* const kernel = sph_simd_level() == SphSimd::avx512 ? sph_solid_force_group_avx512 : sph_solid_force_group_avx2;
    solid_groups([&](std::size_t i) { return active_at(d, i); },
                 [&](std::size_t i, SphSolidLane& lane) {
                     std::copy_n(&d.x0[3 * i], 3, lane.x);
                     std::copy_n(&s.solid_stress[6 * i], 6, lane.stress);
                     lane.softening = s.solid_softening[i];
                     lane.volume = s.solid_reference_volume[i];
                     lane.mass = d.mass[i];
                 },
                 [&](const SphSolidLane* lanes, int count, double out[9][sph_pair_max_lanes]) {
                     kernel(records, n, lanes, count, out);
                 },
                 [&](std::size_t i, const double* a) { std::copy_n(a, 3, &s.solid_acc_internal[3 * i]); });
    return sph_success;
}

}  // namespace

// Chooses the vector or the scalar path. Either way, each particle ends with L and a strain rate
// that are either summed or zero.
int sph_solid_compute_velocity_gradient() {
    const SphDatabase& d = sph_database;
    SphSolidState& s = sph_solid_state;
    const std::size_t n = npart_of(d);
    // Unsized gradient storage makes this a no-op, leaving earlier values in place.
    if (!sized(s.solid_velocity_gradient, n, 9)) return sph_success;
    auto clear_all = [&]() {
        std::fill(s.solid_velocity_gradient.begin(), s.solid_velocity_gradient.end(), 0.0);
        std::fill(s.solid_strain_rate.begin(), s.solid_strain_rate.end(), 0.0);
        std::fill(s.solid_strain_rate_eq.begin(), s.solid_strain_rate_eq.end(), 0.0);
    };
    // The vector path writes every particle itself, zero where no gradient is summed.
    if (vector_kernels()) {
        int st = ensure_pairs();
        if (st == sph_success) st = size_records(n);
        if (st == sph_success) return vector_velocity_gradient();
        // On a pair or record failure, every gradient is zeroed so no stale value from an earlier
        // step survives the error.
        clear_all();
        return st;
    }
    clear_all();
    if (int st = ensure_pairs()) return st;
    const SphSolidDynamics& dyn = sph_solid_dynamics;
    const double* x0 = d.x0.data();
    const double* v = d.v.data();
    const double* v0 = s.solid_reference_volume.data();
    for (std::size_t i = 0; i < n; ++i) {
        // Particles that fell back to the identity keep L = 0.
        if (!active_at(d, i) || s.solid_correction_status[i] != sph_solid_correction_ok) continue;
        // G = Σ V0_j (v_j − v_i) r_jᵀ over active partners. `store_gradient` then multiplies it by
        // the correction matrix.
        double g[9] = {};
        for (int64_t p = dyn.solid_pair_offset[i]; p < dyn.solid_pair_offset[i + 1]; ++p) {
            const std::size_t j = static_cast<std::size_t>(dyn.solid_pair_list[static_cast<std::size_t>(p)]);
            if (!active_at(d, j)) continue;
            const double r[3] = {x0[3 * j] - x0[3 * i], x0[3 * j + 1] - x0[3 * i + 1], x0[3 * j + 2] - x0[3 * i + 2]};
            const double dv[3] = {v[3 * j] - v[3 * i], v[3 * j + 1] - v[3 * i + 1], v[3 * j + 2] - v[3 * i + 2]};
            for (int l = 0; l < 3; ++l)
                for (int k = 0; k < 3; ++k) at(g, k, l) += v0[j] * dv[k] * r[l];
        }
        store_gradient(i, g);
    }
    return sph_success;
}

// Stores the symmetric part of L in the order xx, yy, zz, xy, yz, xz, then the equivalent rate
// sqrt(2/3 · d:d) of its deviator. Shear terms are doubled because each appears twice in the full
// tensor.
void sph_solid_store_strain_rate(int32_t index) {
    SphSolidState& s = sph_solid_state;
    const std::size_t i = static_cast<std::size_t>(index);
    const double* l = &s.solid_velocity_gradient[9 * i];
    double* rate = &s.solid_strain_rate[6 * i];
    rate[0] = at(l, 0, 0);
    rate[1] = at(l, 1, 1);
    rate[2] = at(l, 2, 2);
    rate[3] = 0.5 * (at(l, 0, 1) + at(l, 1, 0));
    rate[4] = 0.5 * (at(l, 1, 2) + at(l, 2, 1));
    rate[5] = 0.5 * (at(l, 0, 2) + at(l, 2, 0));
    // Example: with only rate[0] = 1, the mean is 1/3, the deviator diagonal is (2/3, −1/3, −1/3)
    // and sum = 6/9. The equivalent rate is sqrt(4/9) = 2/3.
    const double mean = (rate[0] + rate[1] + rate[2]) / 3.0;
    const double d1 = rate[0] - mean, d2 = rate[1] - mean, d3 = rate[2] - mean;
    const double sum = d1 * d1 + d2 * d2 + d3 * d3 + 2.0 * (rate[3] * rate[3] + rate[4] * rate[4] + rate[5] * rate[5]);
    // The max with 0 keeps rounding from putting a tiny negative value under the square root.
    s.solid_strain_rate_eq[i] = std::sqrt(std::max(0.0, (2.0 / 3.0) * sum));
}

int sph_solid_compute_particle_strain_increment(int32_t index, double dt, SphSymTensor& strain_inc) {
    // Zeroed first, so each return, error or skip, leaves a defined zero increment.
    strain_inc.fill(0.0);
    const SphDatabase& d = sph_database;
    const SphSolidState& s = sph_solid_state;
    if (index < 0 || index >= d.npart) return sph_fail(sph_error_argument, "Solid strain particle index is out of range");
    if (!(dt > 0.0)) return sph_fail(sph_error_argument, "Solid strain update requires positive dt");
    // Unsized state or an inactive particle gives a zero increment with success, not an error.
    if (!sized(s.solid_strain_rate, npart_of(d), 6) || !sph_solid_is_active(index)) return sph_success;
    const double* rate = &s.solid_strain_rate[6 * static_cast<std::size_t>(index)];
    for (std::size_t c = 0; c < 6; ++c) strain_inc[c] = rate[c] * dt;
    return sph_success;
}

// Explicit update F ← (I + dt L) F. Example: F = I, dt = 0.1 and L with only L_xx = 1 give F_xx =
// 1.1. The index and dt are not checked here beyond activity, so callers validate them.
int sph_solid_update_deformation_gradient(int32_t index, double dt) {
    SphSolidState& s = sph_solid_state;
    const std::size_t n = npart_of(sph_database);
    if (!sized(s.solid_deformation_gradient, n, 9) || !sized(s.solid_velocity_gradient, n, 9) ||
        !sph_solid_is_active(index))
        return sph_success;
    const std::size_t i = static_cast<std::size_t>(index);
    const double* l = &s.solid_velocity_gradient[9 * i];
    double* f = &s.solid_deformation_gradient[9 * i];
    double step[9];  // I + dt L
    for (int q = 0; q < 9; ++q) step[q] = dt * l[q];
    for (int k = 0; k < 3; ++k) at(step, k, k) += 1.0;
    double updated[9];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
            at(updated, k, c) = at(step, k, 0) * at(f, 0, c) + at(step, k, 1) * at(f, 1, c) + at(step, k, 2) * at(f, 2, c);
    std::copy(updated, updated + 9, f);
    return sph_success;
}

// The gradient is computed for all particles before the loop, because each particle's strain
// increment and F update read the L stored there. The material update then runs last for each
// particle. The first error stops the loop, and particles already advanced keep their new state.
int sph_solid_advance_material(double dt) {
    const SphDatabase& d = sph_database;
    if (!sized(sph_solid_state.solid_stress, npart_of(d), 6)) return sph_success;
    if (int st = sph_solid_compute_velocity_gradient()) return st;
    for (int32_t i = 0; i < d.npart; ++i) {
        if (!active_at(d, static_cast<std::size_t>(i))) continue;
        SphSymTensor strain_inc{};
        if (int st = sph_solid_compute_particle_strain_increment(i, dt, strain_inc)) return st;
        if (int st = sph_solid_update_deformation_gradient(i, dt)) return st;
        if (int st = sph_solid_update_particle_material(i, strain_inc, dt)) return st;
    }
    return sph_success;
}

// ---- Forces ----

int sph_solid_compute_internal_acceleration() {
    const SphDatabase& d = sph_database;
    SphSolidState& s = sph_solid_state;
    SphSolidDynamics& dyn = sph_solid_dynamics;
    const std::size_t n = npart_of(d);
    if (!sized(s.solid_acc_internal, n, 3)) return sph_success;
    if (dyn.solid_forces_current) return sph_success;
    // Zeroed before summing, because a particle receives contributions from lower particles before
    // its own turn in the loop.
    std::fill(s.solid_acc_internal.begin(), s.solid_acc_internal.end(), 0.0);
    if (int st = ensure_pairs()) return st;
    if (vector_kernels()) {
        if (int st = vector_internal_acceleration()) return st;
        dyn.solid_forces_current = true;
        return sph_success;
    }
    const double* x0 = d.x0.data();
    const double* mass = d.mass.data();
    const double* stress = s.solid_stress.data();
    const double* soft = s.solid_softening.data();
    const double* v0 = s.solid_reference_volume.data();
    double* acc = s.solid_acc_internal.data();
    for (std::size_t i = 0; i < n; ++i) {
        if (!active_at(d, i)) continue;
        const int64_t end = dyn.solid_pair_offset[i + 1];
        // Particle i's values in registers: the writes to acc could alias them otherwise.
        const double xi[3] = {x0[3 * i], x0[3 * i + 1], x0[3 * i + 2]};
        double si[6];
        std::copy_n(&stress[6 * i], 6, si);
        const double soft_i = soft[i], v0_i = v0[i], mass_i = mass[i];
        // Partners lie above i, so nothing else writes acc_i while its pairs run: it can
        // stay in registers, summed in the same order.
        double acc_i[3] = {acc[3 * i], acc[3 * i + 1], acc[3 * i + 2]};
        // Starting past the `solid_pair_lower[i]` partners skips those at or below i. Those pairs
        // were already handled from the other side.
        for (int64_t p = dyn.solid_pair_offset[i] + dyn.solid_pair_lower[i]; p < end; ++p) {
            const std::size_t j = static_cast<std::size_t>(dyn.solid_pair_list[static_cast<std::size_t>(p)]);
            if (!active_at(d, j)) continue;
            const double r[3] = {x0[3 * j] - xi[0], x0[3 * j + 1] - xi[1], x0[3 * j + 2] - xi[2]};
            const double dist = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            // The distance is positive, because coincident particles were left out when the pairs
            // were built from the same x0.
            const double e[3] = {r[0] / dist, r[1] / dist, r[2] / dist};
            double mean[6];
            for (std::size_t c = 0; c < 6; ++c) mean[c] = 0.5 * (si[c] + stress[6 * j + c]);
            const double soft_mean = 0.5 * (soft_i + soft[j]);
            double t[3];
            sph_solid_stress_times_vector(mean, e, t);
            // f = t V0_i V0_j s / d, no kernel: the reference volumes, the mean softening and 1/d.
            const double weight = v0_i * v0[j] * soft_mean / dist;
            const double f[3] = {t[0] * weight, t[1] * weight, t[2] * weight};
            // A particle with zero mass gets no acceleration from this pair, but its partner still
            // does.
            if (mass_i > 0.0)
                for (std::size_t k = 0; k < 3; ++k) acc_i[k] += f[k] / mass_i;
            const double mass_j = mass[j];
            if (mass_j > 0.0)
                for (std::size_t k = 0; k < 3; ++k) acc[3 * j + k] -= f[k] / mass_j;
        }
        std::copy_n(acc_i, 3, &acc[3 * i]);
    }
    dyn.solid_forces_current = true;
    return sph_success;
}

// Writes the internal acceleration plus the uniform body force into the database's acceleration
// for active particles only. Other particles' accelerations are left as they were.
int sph_solid_compute_acceleration() {
    SphDatabase& d = sph_database;
    const SphSolidState& s = sph_solid_state;
    if (int st = sph_solid_compute_internal_acceleration()) return st;
    const std::size_t n = npart_of(d);
    if (!sized(s.solid_acc_internal, n, 3)) return sph_success;
    for (std::size_t i = 0; i < n; ++i) {
        if (!active_at(d, i)) continue;
        for (std::size_t k = 0; k < 3; ++k) d.a[3 * i + k] = s.solid_acc_internal[3 * i + k] + s.solid_body_force[k];
    }
    return sph_success;
}

int sph_solid_set_body_force(const double force[3]) {
    // Half the largest double, as every solid value: an acceleration of 1e308 would give
    // an infinite largest acceleration.
    if (!sph_solid_vector_is_finite(force, 3))
        return sph_fail(sph_error_argument, "Solid body force must be finite");
    // The vector is copied only after every component passes, so a rejected force leaves the old
    // one in place.
    for (std::size_t k = 0; k < 3; ++k) sph_solid_state.solid_body_force[k] = force[k];
    return sph_success;
}

// ---- Step limits and diagnostics ----

int sph_solid_estimate_dt_limits(double& dt_cfl, double& dt_accel, double& dt_limit) {
    dt_cfl = dt_accel = sph_max_double;
    dt_limit = 0.0;
    const SphDatabase& d = sph_database;
    const SphSolidState& s = sph_solid_state;
    const std::size_t n = npart_of(d);
    if (!sized(s.solid_stress, n, 6)) {
        // With unsized state, the stored limits are zeroed too, not just the outputs.
        sph_solid_store_dt(0.0, 0.0, 0.0);
        return sph_success;
    }
    // Accelerations are recomputed first, so the acceleration limit uses current forces and body
    // force.
    if (int st = sph_solid_compute_acceleration()) return st;
    for (std::size_t i = 0; i < n; ++i) {
        if (!active_at(d, i)) continue;
        const int k = sph_solid_table_index(d.material_id[i]);
        // Particles whose material has no table entry add no limit.
        if (k < 0) continue;
        const double c = s.solid_wave_speed[static_cast<std::size_t>(k)];
        const double h = d.h[i];
        if (!(h > 0.0) || !(c > 0.0)) return sph_fail(sph_error_argument, "invalid Solid state for dt estimate");
        // A limit of 0 would read as "no solid limit" and drop dt_accel with it: one that
        // rounds to zero fails the estimate instead.
        const double cfl = sph_speed_step(h, c, &d.v[3 * i]);
        if (cfl == 0.0) return sph_fail(sph_error_argument, "Solid CFL step limit rounds to zero");
        dt_cfl = std::min(dt_cfl, cfl);
        const double* ai = &d.a[3 * i];
        const double a = sph_norm3(ai);
        if (a > 0.0) {
            const double accel = sph_acceleration_step3(h, ai, a);
            if (accel == 0.0) return sph_fail(sph_error_argument, "Solid acceleration step limit rounds to zero");
            dt_accel = std::min(dt_accel, accel);
        }
    }
    // Example: no contributing particle leaves dt_cfl = 0. If none had acceleration, dt_accel
    // takes dt_cfl. With cfl 1e-4 and accel 5e-5, the limit becomes 5e-5.
    if (dt_cfl == sph_max_double) dt_cfl = 0.0;
    if (dt_accel == sph_max_double) dt_accel = dt_cfl;
    dt_limit = dt_cfl;
    if (dt_accel > 0.0 && dt_accel < dt_cfl) dt_limit = dt_accel;
    sph_solid_store_dt(dt_cfl, dt_accel, dt_limit);
    return sph_success;
}

// The database keeps the last limits, which `sph_solid_update_diagnostics` carries across its
// clear.
void sph_solid_store_dt(double dt_cfl, double dt_accel, double dt_limit) {
    SphDatabase& d = sph_database;
    d.solid_dt_cfl = dt_cfl;
    d.solid_dt_accel = dt_accel;
    d.solid_dtcrit = dt_limit;
}

namespace {

int diagnostics_overflow(const char* quantity) {
    return sph_fail(sph_error_argument, std::string("Solid diagnostics overflow: ") + quantity + " is not finite");
}

// After the plain sums of a refresh. The mass and the kinetic energy have positive terms:
// an overflowed total is not representable, unless only a speed's square overflowed, so
// the energy is summed again with each term as (m/2 |v|) |v|. Momentum, internal energy
// and the residual are summed again where opposite terms cancel. A total still out of
// range fails the refresh. Whatever summed plainly to a finite value keeps that value.
int solid_totals_in_range(double residual[3]) {
    SphDatabase& d = sph_database;
    const SphSolidState& s = sph_solid_state;
    const std::size_t n = npart_of(d);
    const auto active = [](std::size_t i) { return active_at(sph_database, i); };
    if (!std::isfinite(d.solid_mass)) return diagnostics_overflow("total mass");
    if (!std::isfinite(d.solid_momentum[0]) || !std::isfinite(d.solid_momentum[1]) ||
        !std::isfinite(d.solid_momentum[2])) {
        double momentum[3];
        sph_scaled_momentum(n, d.mass.data(), d.v.data(), active, momentum);
        for (std::size_t k = 0; k < 3; ++k) {
            if (!std::isfinite(d.solid_momentum[k])) d.solid_momentum[k] = momentum[k];
            if (!std::isfinite(d.solid_momentum[k])) return diagnostics_overflow("total momentum");
        }
    }
    if (!std::isfinite(d.solid_kinetic_energy) || !std::isfinite(d.solid_internal_energy_total)) {
        double kinetic = 0.0;
        SphScaledSum internal;
        for (std::size_t i = 0; i < n; ++i) {
            if (!active(i)) continue;
            const double speed = sph_norm3(&d.v[3 * i]);
            kinetic += 0.5 * d.mass[i] * speed * speed;
            internal.add(d.mass[i], s.solid_internal_energy[i]);
        }
        if (!std::isfinite(d.solid_kinetic_energy)) d.solid_kinetic_energy = kinetic;
        if (!std::isfinite(d.solid_kinetic_energy)) return diagnostics_overflow("total kinetic energy");
        if (!std::isfinite(d.solid_internal_energy_total)) d.solid_internal_energy_total = internal.value();
        if (!std::isfinite(d.solid_internal_energy_total)) return diagnostics_overflow("total internal energy");
    }
    if (!std::isfinite(residual[0]) || !std::isfinite(residual[1]) || !std::isfinite(residual[2])) {
        double again[3];
        // The residual is Σ m a_internal, which the pairwise forces make cancel. It is summed
        // again from the internal accelerations where the plain sum overflowed.
        sph_scaled_momentum(n, d.mass.data(), s.solid_acc_internal.data(), active, again);
        for (std::size_t k = 0; k < 3; ++k)
            if (!std::isfinite(residual[k])) residual[k] = again[k];
    }
    // The norm is taken even when no component was summed again, so the residual field is set on
    // every successful refresh.
    d.solid_internal_force_residual = sph_norm3(residual);
    if (!std::isfinite(d.solid_internal_force_residual)) return diagnostics_overflow("internal force residual");
    return sph_success;
}

}  // namespace

// Clears the solid diagnostics, then rebuilds counts, totals, maxima and min/max ranges from the
// current state in one pass. The totals are then checked, and summed again where needed, by
// `solid_totals_in_range`.
int sph_solid_update_diagnostics() {
    SphDatabase& d = sph_database;
    const SphSolidState& s = sph_solid_state;
    // The step limits are copied before the clear and written back after it. Unsized state returns
    // before the write-back.
    const double kept[3] = {d.solid_dt_cfl, d.solid_dt_accel, d.solid_dtcrit};
    sph_db_clear_solid_diagnostics();
    const std::size_t n = npart_of(d);
    if (!sized(s.solid_stress, n, 6)) return sph_success;
    sph_solid_store_dt(kept[0], kept[1], kept[2]);
    double residual[3] = {0.0, 0.0, 0.0};
    // The first active particle sets each min/max pair directly. Later particles widen the ranges,
    // so the ranges never include a cleared starting value.
    bool seeded = false;
    for (std::size_t i = 0; i < n; ++i) {
        const int32_t index = static_cast<int32_t>(i);
        // Failed particles are counted before the activity check, since a failed particle is never
        // active.
        if (sph_solid_is_failed(index)) d.solid_failed_count += 1;
        if (!active_at(d, i)) continue;
        const double m = d.mass[i];
        const double* v = &d.v[3 * i];
        d.solid_particle_count += 1;
        d.solid_mass += m;
        for (std::size_t k = 0; k < 3; ++k) d.solid_momentum[k] += m * v[k];
        d.solid_kinetic_energy += 0.5 * m * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        d.solid_internal_energy_total += m * s.solid_internal_energy[i];
        d.solid_max_acceleration = std::max(d.solid_max_acceleration, sph_norm3(&d.a[3 * i]));
        d.solid_max_strain_rate = std::max(d.solid_max_strain_rate, s.solid_strain_rate_eq[i]);
        for (std::size_t k = 0; k < 3; ++k) residual[k] += m * s.solid_acc_internal[3 * i + k];
        SphSymTensor stress{};
        std::copy_n(&s.solid_stress[6 * i], 6, stress.begin());
        const double q = sph_solid_von_mises(stress);
        if (!seeded) {
            seeded = true;
            d.solid_max_von_mises = q;
            d.solid_min_plastic_strain = d.solid_max_plastic_strain = s.solid_plastic_strain[i];
            d.solid_min_damage = d.solid_max_damage = s.solid_damage[i];
            d.solid_min_softening = d.solid_max_softening = s.solid_softening[i];
            sph_solid_set_reference_diagnostics(index);
        } else {
            d.solid_max_von_mises = std::max(d.solid_max_von_mises, q);
            sph_solid_update_range(s.solid_plastic_strain[i], d.solid_min_plastic_strain, d.solid_max_plastic_strain);
            sph_solid_update_range(s.solid_damage[i], d.solid_min_damage, d.solid_max_damage);
            sph_solid_update_range(s.solid_softening[i], d.solid_min_softening, d.solid_max_softening);
            sph_solid_update_reference_diagnostics(index);
        }
    }
    return solid_totals_in_range(residual);
}

// Starts the reference ranges from one particle. It must come before any
// `sph_solid_update_reference_diagnostics` in the same refresh.
void sph_solid_set_reference_diagnostics(int32_t index) {
    SphDatabase& d = sph_database;
    const SphSolidState& s = sph_solid_state;
    const std::size_t i = static_cast<std::size_t>(index);
    d.solid_reference_neighbor_min = s.solid_reference_neighbor_count[i];
    d.solid_correction_det_min = s.solid_correction_determinant[i];
    d.solid_correction_status_max = s.solid_correction_status[i];
}

// Widens the reference ranges: smallest neighbour count, smallest determinant and largest status
// code.
void sph_solid_update_reference_diagnostics(int32_t index) {
    SphDatabase& d = sph_database;
    const SphSolidState& s = sph_solid_state;
    const std::size_t i = static_cast<std::size_t>(index);
    d.solid_reference_neighbor_min = std::min(d.solid_reference_neighbor_min, s.solid_reference_neighbor_count[i]);
    d.solid_correction_det_min = std::min(d.solid_correction_det_min, s.solid_correction_determinant[i]);
    d.solid_correction_status_max = std::max(d.solid_correction_status_max, s.solid_correction_status[i]);
}

// ---- Queries ----

int sph_solid_get_summary(int32_t& active_count, int32_t& failed_count, double& mass_out, double momentum_out[3],
                          double energy_out[2], double& max_von_mises_out, double plastic_range_out[2],
                          double damage_range_out[2], double softening_range_out[2], double dt_limits_out[3]) {
    // All outputs are zeroed first, so a failed refresh or estimate returns zeros and not stale
    // values.
    active_count = failed_count = 0;
    mass_out = max_von_mises_out = 0.0;
    std::fill(momentum_out, momentum_out + 3, 0.0);
    std::fill(dt_limits_out, dt_limits_out + 3, 0.0);
    for (double* pair : {energy_out, plastic_range_out, damage_range_out, softening_range_out})
        std::fill(pair, pair + 2, 0.0);
    // Diagnostics run before the step estimate, and the estimate stores its own limits after them.
    // The database therefore holds the fresh limits after the call.
    if (int st = sph_solid_update_diagnostics()) return st;
    // Accelerations recomputed now, not those of the last step.
    if (int st = sph_solid_estimate_dt_limits(dt_limits_out[0], dt_limits_out[1], dt_limits_out[2])) return st;
    const SphDatabase& d = sph_database;
    active_count = d.solid_particle_count;
    failed_count = d.solid_failed_count;
    mass_out = d.solid_mass;
    std::copy(d.solid_momentum.begin(), d.solid_momentum.end(), momentum_out);
    energy_out[0] = d.solid_kinetic_energy;
    energy_out[1] = d.solid_internal_energy_total;
    max_von_mises_out = d.solid_max_von_mises;
    plastic_range_out[0] = d.solid_min_plastic_strain;
    plastic_range_out[1] = d.solid_max_plastic_strain;
    damage_range_out[0] = d.solid_min_damage;
    damage_range_out[1] = d.solid_max_damage;
    softening_range_out[0] = d.solid_min_softening;
    softening_range_out[1] = d.solid_max_softening;
    return sph_success;
}

// Counts directly from phase and status, with no diagnostics refresh and no totals.
void sph_solid_get_counts(int32_t& active_count, int32_t& failed_count) {
    active_count = failed_count = 0;
    const SphDatabase& d = sph_database;
    for (int32_t i = 0; i < d.npart; ++i) {
        if (sph_solid_is_active(i)) ++active_count;
        if (sph_solid_is_failed(i)) ++failed_count;
    }
}

}  // namespace quorrel

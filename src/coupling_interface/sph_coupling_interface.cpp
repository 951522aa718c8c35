// The module's state: the import buffers, the totals and counters, and their allocation,
// zeroing, clearing, release and reset; with the numeric helpers every coupling file uses.
#include "coupling_interface/sph_coupling_interface.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "core/sph_error.h"
#include "coupling_interface/sph_coupling_internal.h"
#include "database/sph_database.h"

namespace quorrel {

// The single coupling state that every coupling file reads and changes; the functions below keep
// its buffers either all sized for the current particle count or all empty.
SphCouplingInterface sph_coupling;

namespace {

// Visits each per-particle array with the number of values it holds per particle. Allocation and
// release both go through this list, so an array added here is sized and freed with the others.
template <typename Visit>
void for_each_buffer(SphCouplingInterface& c, Visit&& visit) {
    visit(c.coupling_external_force, std::size_t{3});
    visit(c.coupling_motion_velocity, std::size_t{3});
    visit(c.coupling_motion_position, std::size_t{3});
    visit(c.coupling_motion_flag, std::size_t{1});
    visit(c.coupling_motion_mode, std::size_t{1});
    visit(c.coupling_contact_flag, std::size_t{1});
    visit(c.coupling_contact_normal, std::size_t{3});
    visit(c.coupling_contact_gap, std::size_t{1});
    visit(c.coupling_contact_penetration, std::size_t{1});
    visit(c.coupling_contact_pressure, std::size_t{1});
    // Bookkeeping sized with the buffers.
    visit(c.coupling_touched_mark, std::size_t{1});
    // Sized with the buffers so that a facet id, which is a particle index, can index the stamp
    // directly.
    visit(c.coupling_facet_stamp, std::size_t{1});
}

void zero3(SphCouplingVec& v) { v = {0.0, 0.0, 0.0}; }

// The epoch after `epoch`: past the largest 32-bit value it wraps to the smallest, which
// no valid (non-negative) host step equals.
int32_t next_epoch(int32_t epoch) {
    // Wraps explicitly to avoid signed overflow: 2147483647 becomes -2147483648, and 5 becomes 6.
    return epoch == std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::min() : epoch + 1;
}

}  // namespace

namespace coupling_detail {

// Scans only the touched list, so the cost is O(touched particles) rather than O(npart).
bool any_force_buffered() {
    for (int32_t p : sph_coupling.coupling_touched)
        if (force_present(static_cast<std::size_t>(p))) return true;
    return false;
}

// `flags` is indexed by particle number. Only particles on the touched list are tested.
bool any_positive(const int32_t* flags) {
    for (int32_t p : sph_coupling.coupling_touched)
        if (flags[p] > 0) return true;
    return false;
}

int buffers_for_reading() {
    // With no particles, allocate releases the buffers. With buffers present, it keeps them or
    // rebuilds them at the right size. When buffers are absent but particles exist, they are left
    // absent and success is returned.
    if (npart_of() == 0 || buffers_present()) return sph_coupling_allocate_imports();
    return sph_success;
}

void sort_touched() {
    auto& t = sph_coupling.coupling_touched;
    // is_sorted is a linear check, so the O(n log n) sort runs only when an import appended out of
    // order.
    if (!std::is_sorted(t.begin(), t.end())) std::sort(t.begin(), t.end());
}

int record_nonfinite(std::string_view message) {
    // The counter is bumped before the failure is recorded; the caller gets sph_fail's status.
    sph_coupling.coupling_nonfinite_import_count += 1;
    return sph_fail(sph_error_argument, std::string(message));
}

int record_invalid_weight(std::string_view message) {
    sph_coupling.coupling_invalid_weight_count += 1;
    return sph_fail(sph_error_argument, std::string(message));
}

int record_nonpositive_mass() {
    // Unlike the two helpers above, this failure bumps no counter.
    return sph_fail(sph_error_argument, "coupling force particle mass must be positive");
}

}  // namespace coupling_detail

using namespace coupling_detail;

// ---- Numeric helpers ----

bool sph_coupling_vector_is_degenerate(const double* v) {
    // Written as a negated comparison so that a NaN length counts as degenerate: NaN > 1e-12 is
    // false, so the result is true.
    return !(sph_coupling_vector_norm(v) > sph_coupling_degenerate_length);
}

bool sph_coupling_particle_should_skip(int32_t index) {
    const SphDatabase& d = sph_database;
    // An index outside the model is always skipped.
    if (index < 0 || index >= d.npart) return true;
    const std::size_t i = static_cast<std::size_t>(index);
    const int32_t phase = d.particle_phase[i];
    // A particle is skipped when it is not active, has failed as a solid, or has phase 9.
    return d.particle_status[i] != sph_status_active || phase == sph_phase_solid_failed || phase == 9;
}

bool sph_coupling_particle_state_is_finite(int32_t index) {
    const SphDatabase& d = sph_database;
    if (index < 0 || index >= d.npart) return false;
    const std::size_t i = static_cast<std::size_t>(index);
    // Every scalar must pass sph_below_max_double, and so must position, velocity and
    // acceleration. An out-of-range index gives false rather than skip.
    for (double value : {d.mass[i], d.volume[i], d.rho[i], d.pressure[i], d.internal_energy[i], d.temperature[i], d.h[i]})
        if (!sph_below_max_double(value)) return false;
    return sph_coupling_vector_is_finite(&d.x[3 * i]) && sph_coupling_vector_is_finite(&d.v[3 * i]) &&
           sph_coupling_vector_is_finite(&d.a[3 * i]);
}

// ---- Queries ----

int sph_coupling_get_region_buffered_forces(int region_index, int32_t capacity, int32_t& count, double* forces) {
    // Count is set to 0 first, so every failure and every empty region leave it at 0.
    count = 0;
    if (!region_in_range(region_index)) return sph_fail(sph_error_argument, "coupling region index is invalid");
    const SphCouplingRegionRecord& rec = region_record(region_index);
    // The regions the particle export gives nothing for.
    if (rec.coupling_region_enabled == 0 || rec.coupling_region_export_mode == sph_coupling_export_facet)
        return sph_success;
    const std::vector<int32_t>& particles = rec.coupling_region_particles;
    // The capacity is compared with the region's whole particle list. For example, 4 particles and
    // capacity 3 fail. A null `forces` is accepted only when the list is empty.
    if (capacity < 0 || static_cast<std::size_t>(capacity) < particles.size() || (!particles.empty() && !forces))
        return sph_fail(sph_error_argument, "coupling buffered force capacity is too small");
    const std::vector<double>& buffer = sph_coupling.coupling_external_force;
    for (std::size_t k = 0; k < particles.size(); ++k) {
        const int32_t p = particles[k];
        // A particle past the buffer's end gives zeros, which covers buffers that were never
        // allocated (size 0).
        const bool held = p >= 0 && static_cast<std::size_t>(p) < buffer.size() / 3;
        for (std::size_t j = 0; j < 3; ++j) forces[3 * k + j] = held ? buffer[3 * static_cast<std::size_t>(p) + j] : 0.0;
    }
    count = static_cast<int32_t>(particles.size());
    return sph_success;
}

// ---- State ----

int sph_coupling_allocate_imports() {
    SphCouplingInterface& c = sph_coupling;
    const std::size_t n = npart_of();
    // No particles: the buffers are emptied to keep the all-sized-or-all-empty rule.
    if (n == 0) {
        sph_coupling_release_imports();
        return sph_success;
    }
    if (buffers_present()) {
        // Checked on every import and step call: plain comparisons.
        const bool all = c.coupling_external_force.size() == 3 * n && c.coupling_motion_velocity.size() == 3 * n &&
                         c.coupling_motion_position.size() == 3 * n && c.coupling_motion_flag.size() == n &&
                         c.coupling_motion_mode.size() == n && c.coupling_contact_flag.size() == n &&
                         c.coupling_contact_normal.size() == 3 * n && c.coupling_contact_gap.size() == n &&
                         c.coupling_contact_penetration.size() == n && c.coupling_contact_pressure.size() == n &&
                         c.coupling_touched_mark.size() == n && c.coupling_facet_stamp.size() == n;
        // Right sizes already: the buffers and their data stay as they are.
        if (all) return sph_success;
        // Any size mismatch frees everything, so no array keeps a stale size next to resized ones.
        sph_coupling_release_imports();
    }
    try {
        // Each array is refilled with zeros at components × n; for n = 100 the force buffer holds
        // 300 values.
        for_each_buffer(c, [n](auto& values, std::size_t components) { values.assign(components * n, {}); });
        c.coupling_touched.clear();
        // Capacity is reserved up front, capped at 4096 entries for large models.
        c.coupling_touched.reserve(std::min<std::size_t>(n, 4096));
    } catch (const std::exception&) {
        // A throw partway through would leave some arrays sized and others not; releasing them all
        // restores the rule.
        sph_coupling_release_imports();
        return sph_fail(sph_error_argument, "failed to allocate coupling imports");
    }
    // The stamps are all zero again, so the call counter restarts with them.
    c.coupling_facet_call = 0;
    // The touched list is empty here, so this call only resets the counts and the maximum
    // penetration.
    sph_coupling_zero_import_buffers();
    return sph_success;
}

// Only the particles on the touched list hold data, so only they are zeroed.
void sph_coupling_zero_import_buffers() {
    SphCouplingInterface& c = sph_coupling;
    if (buffers_present()) {
        // Only touched particles can hold data. Their mark bits say which groups (force, motion,
        // contact) to zero, so untouched groups are not rewritten.
        for (int32_t p : c.coupling_touched) {
            const std::size_t i = static_cast<std::size_t>(p);
            const uint8_t kinds = c.coupling_touched_mark[i];
            if (kinds & touched_force) std::fill_n(&c.coupling_external_force[3 * i], 3, 0.0);
            if (kinds & touched_motion) {
                std::fill_n(&c.coupling_motion_velocity[3 * i], 3, 0.0);
                std::fill_n(&c.coupling_motion_position[3 * i], 3, 0.0);
                c.coupling_motion_flag[i] = c.coupling_motion_mode[i] = 0;
            }
            if (kinds & touched_contact) {
                std::fill_n(&c.coupling_contact_normal[3 * i], 3, 0.0);
                c.coupling_contact_flag[i] = 0;
                c.coupling_contact_gap[i] = c.coupling_contact_penetration[i] = c.coupling_contact_pressure[i] = 0.0;
            }
            // The mark is cleared last, so the particle can be listed again by the next import.
            c.coupling_touched_mark[i] = 0;
        }
    }
    // The list and the counts are reset even when the buffers are absent.
    c.coupling_touched.clear();
    c.coupling_imported_force_count = 0;
    c.coupling_active_contact_count = 0;
    c.coupling_max_penetration = 0.0;
}

void sph_coupling_rebuild_touched() {
    SphCouplingInterface& c = sph_coupling;
    c.coupling_touched.clear();
    if (!buffers_present()) return;
    const auto any3 = [](const std::vector<double>& v, std::size_t i) {
        return v[3 * i] != 0.0 || v[3 * i + 1] != 0.0 || v[3 * i + 2] != 0.0;
    };
    // A full O(npart) scan, used only after the buffers were filled from a file. Particles are
    // pushed in ascending order, so the list comes out sorted.
    for (std::size_t i = 0; i < npart_of(); ++i) {
        uint8_t kinds = 0;
        if (any3(c.coupling_external_force, i)) kinds |= touched_force;
        if (c.coupling_motion_flag[i] != 0 || c.coupling_motion_mode[i] != 0 || any3(c.coupling_motion_velocity, i) ||
            any3(c.coupling_motion_position, i))
            kinds |= touched_motion;
        if (c.coupling_contact_flag[i] != 0 || c.coupling_contact_gap[i] != 0.0 ||
            c.coupling_contact_penetration[i] != 0.0 || c.coupling_contact_pressure[i] != 0.0 ||
            any3(c.coupling_contact_normal, i))
            kinds |= touched_contact;
        // Every particle's mark is rewritten, clearing bits left from earlier data.
        c.coupling_touched_mark[i] = kinds;
        if (kinds != 0) c.coupling_touched.push_back(static_cast<int32_t>(i));
    }
}

void sph_coupling_reset_load_balance() {
    SphCouplingInterface& c = sph_coupling;
    // Resets the facet load balance, the maxima of pressure, traction and penetration, and none of
    // the counters.
    zero3(c.coupling_facet_input_force);
    zero3(c.coupling_facet_distributed_force);
    zero3(c.coupling_facet_input_moment);
    zero3(c.coupling_facet_distributed_moment);
    c.coupling_facet_force_error = c.coupling_facet_moment_error = 0.0;
    c.coupling_max_pressure = c.coupling_max_traction = c.coupling_max_penetration = 0.0;
}

void sph_coupling_reset_step_diagnostics() {
    SphCouplingInterface& c = sph_coupling;
    zero3(c.coupling_current_force);
    zero3(c.coupling_current_moment);
    zero3(c.coupling_current_impulse);
    c.coupling_current_work = c.coupling_max_external_force = c.coupling_max_acceleration = 0.0;
    c.coupling_max_velocity_error = c.coupling_max_position_error = 0.0;
}

int sph_coupling_clear_imports() {
    SphCouplingInterface& c = sph_coupling;
    // A nonzero status from the allocation is passed back unchanged.
    if (int st = buffers_for_reading()) return st;
    if (buffers_present()) {
        // Data still present when the buffers are cleared counts as a stale load: a buffered
        // force, or a positive motion or contact flag, adds one per call.
        if (any_force_buffered() || any_positive(c.coupling_motion_flag.data()))
            c.coupling_stale_load_count += 1;
        else if (any_positive(c.coupling_contact_flag.data()))
            c.coupling_stale_load_count += 1;
    }
    sph_coupling_zero_import_buffers();
    sph_coupling_reset_load_balance();
    // The epoch advances after the buffers are emptied; past the 32-bit maximum it wraps.
    c.coupling_epoch = next_epoch(c.coupling_epoch);
    return sph_success;
}

void sph_coupling_release_imports() {
    SphCouplingInterface& c = sph_coupling;
    // Frees every buffer and the touched list, then sets every counter, the epoch included, back
    // to zero.
    for_each_buffer(c, [](auto& values, std::size_t) { free_vector(values); });
    free_vector(c.coupling_touched);
    c.coupling_facet_call = 0;
    c.coupling_epoch = c.coupling_step_load_consumed = c.coupling_stale_load_count = 0;
    c.coupling_skipped_particle_count = c.coupling_nonfinite_import_count = c.coupling_imported_force_count = 0;
    c.coupling_repeated_import_count = c.coupling_duplicate_facet_count = c.coupling_invalid_weight_count = 0;
    c.coupling_active_contact_count = c.coupling_skipped_contact_count = c.coupling_nonfinite_contact_count = 0;
    c.coupling_bad_facet_area_count = 0;
    // The step and cumulative totals go too; the basic totals are left for sph_coupling_reset.
    sph_coupling_reset_step_diagnostics();
    sph_coupling_reset_load_balance();
    zero3(c.coupling_cumulative_impulse);
    zero3(c.coupling_momentum_exchange);
    c.coupling_cumulative_work = c.coupling_energy_exchange = 0.0;
}

void sph_coupling_reset() {
    SphCouplingInterface& c = sph_coupling;
    // The basic totals are zeroed only here, not by a release of the imports.
    c.coupling_work = c.coupling_energy = 0.0;
    zero3(c.coupling_momentum);
    c.coupling_step_load_consumed = 0;
    sph_coupling_release_imports();
    free_vector(c.coupling_region_bits);
    // The region bits are emptied, and their revision is set to -1.
    c.coupling_region_bits_revision = -1;
}

}  // namespace quorrel

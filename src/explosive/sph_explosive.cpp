/*
 * Advances the reaction of explosive particles by one step and hands the reacted mass, momentum
 * and energy to gas. SOURCE materials spread each release as source rates over the active gas
 * particles of their product. Other materials turn a particle into product gas once it has fully
 * reacted. sph_explosive_advance clears the gas sources, opens the file-wide batch, walks the
 * particles and then closes the batch, which writes the summed rates. It then rebuilds the release
 * balance, which the summary and balance getters also rebuild and range-check before reporting.
 */
#include "explosive/sph_explosive.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "core/sph_error.h"
#include "core/sph_numeric.h"
#include "core/sph_sums.h"
#include "database/sph_database.h"
#include "explosive/sph_explosive_helpers.h"
#include "explosive/sph_explosive_state.h"
#include "gas/sph_gas.h"
#include "gas/sph_gas_source.h"

namespace quorrel {

namespace {

// The SOURCE releases of one advance, product by product. Every active gas particle of a
// product receives the same sequence of rates, so they are summed per product in reacting
// order and added to each target once; the targets' rates start at zero (the advance
// clears the sources first), which makes the result the one of adding every release to
// every target in turn, to the bit, at a cost of O(particles + targets) instead of
// O(releases x particles). A particle that becomes gas of a product during the advance
// receives only the releases after it: it starts a group of its own with its own running
// sum (particles joining between the same two releases share one), since splitting an
// earlier group's sum would change its rounding.
struct TargetGroup {
    std::size_t begin = 0;  // its targets run to the next group's begin, or the end
    // Sums of the per-target rates of every release since the group started, added in reacting
    // order.
    double mass_rate = 0.0, energy_rate = 0.0;
    std::array<double, 3> momentum_rate{};
    bool fresh = true;  // no release since it started
};

// One entry per distinct product of the SOURCE materials; open_batch gives it one group starting
// at target 0, so groups is never empty while the batch is open.
struct ProductTargets {
    int32_t product = 0;
    std::vector<int32_t> targets;  // active gas particles of the product
    std::vector<TargetGroup> groups;
};

// Kept between advances so its vectors reuse their storage; open tells a release to wait for
// close_batch instead of being handed out at once.
struct SourceBatch {
    std::vector<ProductTargets> products;
    std::array<int, sph_explosive_max_materials + 1> entry_of{};  // product number -> entry + 1, 0 none
    bool open = false;
};
// Shared by the advance, the SOURCE release and the gas conversion; sph_explosive_release_scratch
// empties it.
SourceBatch batch;

// The range check comes before indexing entry_of; an entry_of value of 2 for product 3 returns
// products[1].
ProductTargets* entry_for(int32_t product) {
    if (product < 1 || product > sph_explosive_max_materials) return nullptr;
    const int e = batch.entry_of[static_cast<std::size_t>(product)];
    return e == 0 ? nullptr : &batch.products[static_cast<std::size_t>(e - 1)];
}

// Adds each group's sums once to every target in its range. With groups beginning at 0 and 4 over
// 6 targets, the first feeds targets 0..3 and the second 4..5. Fresh groups have nothing to add.
void flush(ProductTargets& p) {
    SphGasSource& g = sph_gas_source;
    for (std::size_t k = 0; k < p.groups.size(); ++k) {
        TargetGroup& group = p.groups[k];
        const std::size_t end = k + 1 < p.groups.size() ? p.groups[k + 1].begin : p.targets.size();
        if (!group.fresh)
            for (std::size_t j = group.begin; j < end; ++j) {
                const std::size_t u = static_cast<std::size_t>(p.targets[j]);
                g.gas_mass_source[u] += group.mass_rate;
                for (std::size_t c = 0; c < 3; ++c) g.gas_momentum_source[3 * u + c] += group.momentum_rate[c];
                g.gas_energy_source[u] += group.energy_rate;
            }
        // The reset keeps begin and marks the group fresh, so flushing again adds nothing.
        group = TargetGroup{group.begin};
    }
}

// After this, releases outside an advance open and close a batch of their own.
void close_batch() {
    for (ProductTargets& p : batch.products) flush(p);
    batch.open = false;
}

// The products of the SOURCE materials and their active gas particles, in index order.
int open_batch() {
    // Sources must be allocated before close_batch writes into them.
    if (int st = sph_gas_allocate_sources()) return st;
    const SphExplosiveState& s = sph_explosive_state;
    // Entries are rebuilt from scratch; the products vector is reused.
    batch.entry_of.fill(0);
    std::size_t used = 0;
    try {
        for (int k = 0; k < s.explosive_material_count; ++k) {
            const SphExplosiveMaterial& slot = s.explosive_materials[static_cast<std::size_t>(k)];
            const int32_t p = slot.explosive_product_material_id;
            // Materials that share a product share one entry, so its particles receive every one
            // of their releases.
            if (slot.explosive_conversion_mode != explosive_conversion_source || entry_for(p) != nullptr) continue;
            // A product outside the table gets no entry, and its releases then find no target.
            if (p < 1 || p > sph_explosive_max_materials) continue;
            // Grows only past the entries kept from an earlier batch.
            if (used == batch.products.size()) batch.products.emplace_back();
            ProductTargets& e = batch.products[used++];
            e.product = p;
            e.targets.clear();
            e.groups.assign(1, TargetGroup{});
            // Stores the position plus one, so 0 keeps meaning "no entry".
            batch.entry_of[static_cast<std::size_t>(p)] = static_cast<int>(used);
        }
        // Drops entries left over from an earlier batch that had more products.
        batch.products.resize(used);
        if (used > 0) {
            const SphDatabase& d = sph_database;
            for (int i = 0; i < d.npart; ++i) {
                const std::size_t u = static_cast<std::size_t>(i);
                if (d.particle_phase[u] != sph_phase_gas || d.particle_status[u] != sph_status_active) continue;
                // Targets are pushed in particle index order; particles of other materials are
                // ignored.
                if (ProductTargets* e = entry_for(d.material_id[u])) e->targets.push_back(i);
            }
        }
    } catch (const std::exception&) {
        // Allocation failures become an error code, and the batch is not marked open.
        return sph_fail(sph_error_database, "failed to allocate Explosive release targets");
    }
    batch.open = true;
    return sph_success;
}

// Table slot of each database material number (-1 none), looked up once per pass instead
// of once per particle.
std::array<int, sph_explosive_max_materials + 1> slot_by_material() {
    std::array<int, sph_explosive_max_materials + 1> slots;
    slots.fill(-1);
    const SphExplosiveState& s = sph_explosive_state;
    // Walking from the last slot down lets a lower slot overwrite a higher one holding the same
    // material.
    for (int k = s.explosive_material_count - 1; k >= 0; --k) {
        const int32_t m = s.explosive_materials[static_cast<std::size_t>(k)].explosive_material_id;
        if (m >= 1 && m <= sph_explosive_max_materials) slots[static_cast<std::size_t>(m)] = k;  // first slot wins
    }
    return slots;
}

// An out-of-range material number reads as a missing slot.
int slot_of(const std::array<int, sph_explosive_max_materials + 1>& slots, int32_t m) {
    return m >= 1 && m <= sph_explosive_max_materials ? slots[static_cast<std::size_t>(m)] : -1;
}

// A failure inside the advance hands out what was accumulated before it.
int fail_after_flush(int st) {
    // Also marks the batch closed, so a later release outside an advance is handed out at once; st
    // passes through unchanged.
    close_batch();
    return st;
}

// The density a converted particle takes: its product's *DENSITY, or, when the database
// no longer holds the material (a resumed run), the density its gas slot was built with.
double product_density(int32_t product) {
    const auto& mats = sph_database.materials;
    if (product >= 1 && product <= static_cast<int32_t>(mats.size()))
        return mats[static_cast<std::size_t>(product - 1)].material_density;
    const int slot = sph_gas_table_index_by_material_id(product);
    // 0.0 when neither source knows the product; the conversion then keeps the particle's density.
    return slot < 0 ? 0.0 : sph_gas.gas_materials[static_cast<std::size_t>(slot)].gas_material_density_default;
}

}  // namespace

// Before the particle's detonation time it returns the current progress, so the advance leaves the
// particle unchanged. A burn time that is not positive, NaN included, completes the reaction at
// once. Otherwise progress grows linearly: detonation 2, burn 4 gives 0.25 at time 3 and is
// clamped to 1 from time 6.
double sph_explosive_reaction_target(int index, int explosive_index, double time) {
    const SphExplosiveState& s = sph_explosive_state;
    const std::size_t u = static_cast<std::size_t>(index);
    const double detonation = s.explosive_detonation_time[u];
    if (time < detonation) return s.explosive_reaction_progress[u];
    const double burn = s.explosive_materials[static_cast<std::size_t>(explosive_index)].explosive_burn_time;
    if (!(burn > 0.0)) return 1.0;
    return std::clamp((time - detonation) / burn, 0.0, 1.0);
}

int sph_explosive_advance(double dt, double time) {
    SphExplosiveState& s = sph_explosive_state;
    // Without any explosive material the step does nothing and leaves the gas sources as they are.
    if (!s.explosive_material_seen) return sph_success;
    if (!(dt > 0.0) || !sph_below_max_double(dt)) return sph_fail(sph_error_argument, "Explosive time step must be positive");
    if (int st = sph_explosive_allocate_state()) return st;
    // The sources of the previous step end here.
    if (int st = sph_gas_clear_sources()) return st;
    // Opened after the clear, so the flushed sums land on zeroed sources.
    if (int st = open_batch()) return st;
    SphDatabase& d = sph_database;
    const auto slots = slot_by_material();
    for (int i = 0; i < d.npart; ++i) {
        const std::size_t u = static_cast<std::size_t>(i);
        // Only active particles still in the explosive phase react; converted particles are gas
        // and are skipped.
        if (d.particle_phase[u] != sph_phase_explosive || d.particle_status[u] != sph_status_active) continue;
        const int k = slot_of(slots, d.material_id[u]);
        // Releases of particles handled before this one are still handed out.
        if (k < 0) return fail_after_flush(sph_fail(sph_error_input, "Explosive particle material has no control"));
        const SphExplosiveMaterial& slot = s.explosive_materials[static_cast<std::size_t>(k)];
        const double lambda0 = s.explosive_reaction_progress[u];
        // Progress never goes back and never passes 1.
        const double lambda1 = std::min(1.0, std::max(lambda0, sph_explosive_reaction_target(i, k, time)));
        // Also skips a NaN difference.
        if (!(lambda1 - lambda0 > 0.0)) continue;
        // Initial mass 2 going from 0.3 to 0.5 releases 0.4, carrying that share of energy and,
        // through the particle's velocity, momentum.
        const double dm = s.explosive_initial_mass[u] * (lambda1 - lambda0);
        const double de = dm * slot.explosive_energy_per_mass;
        const double dp[3] = {dm * d.v[3 * u], dm * d.v[3 * u + 1], dm * d.v[3 * u + 2]};
        s.explosive_reaction_progress[u] = lambda1;
        // Computed from the initial mass rather than decremented, and kept non-negative.
        s.explosive_remaining_mass[u] = std::max(0.0, (1.0 - lambda1) * s.explosive_initial_mass[u]);
        s.explosive_released_mass[u] += dm;
        s.explosive_released_energy[u] += de;
        for (std::size_t c = 0; c < 3; ++c) s.explosive_released_momentum[3 * u + c] += dp[c];
        if (slot.explosive_conversion_mode == explosive_conversion_source) {
            // A failing release has already closed the batch itself, so st is returned as it is.
            if (int st = sph_explosive_apply_source_release(k, dm, dp, de, dt)) return st;
        } else if (lambda1 >= 1.0) {
            if (int st = sph_explosive_convert_particle_to_gas(i, k)) return fail_after_flush(st);
        }
    }
    close_batch();
    sph_explosive_update_release_balance();
    // The step's result is the range check of the rebuilt balance.
    return sph_explosive_release_balance_in_range();
}

int sph_explosive_apply_source_release(int explosive_index, double release_mass, const double release_momentum[3],
                                       double release_energy, double dt) {
    // Outside an advance a release is handed out at once.
    const bool own_batch = !batch.open;
    if (own_batch)
        if (int st = open_batch()) return st;
    SphExplosiveState& s = sph_explosive_state;
    const int32_t p = s.explosive_materials[static_cast<std::size_t>(explosive_index)].explosive_product_material_id;
    ProductTargets* e = entry_for(p);
    // n is 0 both when the product has no entry and when it has no active gas particle.
    const std::size_t n = e == nullptr ? 0 : e->targets.size();
    if (n == 0)
        return fail_after_flush(sph_fail(sph_error_input, "Explosive SOURCE conversion has no active product Gas target"));
    // The count grows by n for every release, not once per target.
    s.explosive_source_target_count += static_cast<int32_t>(n);
    s.explosive_source_mass_total += release_mass;
    s.explosive_source_energy_total += release_energy;
    for (std::size_t c = 0; c < 3; ++c) s.explosive_source_momentum_total[c] += release_momentum[c];
    // The release is split evenly over n targets and dt: dm 0.4 over 4 targets with dt 0.1 gives a
    // mass rate of 1.0 each, and 4 x 1.0 x 0.1 returns 0.4.
    const double share = static_cast<double>(n) * dt;
    const double rates[5] = {release_mass / share, release_energy / share, release_momentum[0] / share,
                             release_momentum[1] / share, release_momentum[2] / share};
    // A rejected rate ends the call before any group sum changes.
    if (!std::all_of(rates, rates + 5, sph_below_max_double))
        return fail_after_flush(sph_fail(sph_error_argument, "Gas source value is not finite"));
    // Only groups existing now take this release; particles converted later start a fresh group.
    for (TargetGroup& group : e->groups) {
        group.mass_rate += rates[0];
        group.energy_rate += rates[1];
        for (std::size_t c = 0; c < 3; ++c) group.momentum_rate[c] += rates[2 + c];
        group.fresh = false;
    }
    // Outside an advance, this writes the rates into the sources at once.
    if (own_batch) close_batch();
    return sph_success;
}

int sph_explosive_convert_particle_to_gas(int index, int explosive_index) {
    SphExplosiveState& s = sph_explosive_state;
    SphDatabase& d = sph_database;
    const SphExplosiveMaterial& slot = s.explosive_materials[static_cast<std::size_t>(explosive_index)];
    const int32_t p = slot.explosive_product_material_id;
    const bool in_database = p >= 1 && p <= static_cast<int32_t>(d.materials.size());
    // The product must be in the table range and be known either to the database or to the gas
    // table.
    if (p < 1 || p > sph_explosive_max_materials || (!in_database && sph_gas_table_index_by_material_id(p) < 0))
        return sph_fail(sph_error_input, "Explosive product material is invalid");
    const std::size_t u = static_cast<std::size_t>(index);
    // Counted only on a particle's first conversion, so converting it again does not count twice.
    if (d.particle_phase[u] != sph_phase_gas) ++s.explosive_converted_count;
    d.particle_phase[u] = sph_phase_gas;
    d.material_id[u] = p;
    const double density = product_density(p);
    if (density > 0.0) d.rho[u] = density;
    // Keeps the particle's mass and derives its volume from the new density; a non-positive
    // density leaves the volume as it was.
    if (d.rho[u] > 0.0) d.volume[u] = d.mass[u] / d.rho[u];
    // The gas starts with the charge's energy per unit mass.
    d.internal_energy[u] = slot.explosive_energy_per_mass;
    // Product gas falls like the gas set up at build.
    for (std::size_t c = 0; c < 3; ++c) d.acc_body[3 * u + c] = sph_gas.gas_body_force[c];
    if (int st = sph_gas_compute_pressure_for_material(p, d.rho[u], d.internal_energy[u], d.pressure[u])) return st;
    // New gas of a SOURCE product shares the releases from here on.
    if (batch.open && d.particle_status[u] == sph_status_active)
        if (ProductTargets* e = entry_for(p)) {
            try {
                // Joins the last group while that group is still fresh. Otherwise it starts a new
                // group at the current target count: with targets [5, 9] after a release,
                // converting 12 adds a group at begin 2.
                if (!e->groups.back().fresh) e->groups.push_back(TargetGroup{e->targets.size()});
                e->targets.push_back(index);
            } catch (const std::exception&) {
                return sph_fail(sph_error_database, "failed to allocate Explosive release targets");
            }
        }
    return sph_success;
}

int sph_explosive_estimate_dt_limit(double& dt_reaction) {
    SphExplosiveState& s = sph_explosive_state;
    dt_reaction = 0.0;
    if (s.explosive_material_seen) {
        for (int k = 0; k < s.explosive_material_count; ++k) {
            const double burn = s.explosive_materials[static_cast<std::size_t>(k)].explosive_burn_time;
            if (!(burn > 0.0)) continue;
            // A limit of 0 would read as "no limit" and let the charge burn in one step: a
            // quarter burn time below the double range fails the estimate instead.
            const double limit = burn / 4.0;
            if (limit == 0.0) {
                dt_reaction = 0.0;
                return sph_fail(sph_error_argument, "Explosive reaction step limit rounds to zero");
            }
            // 0 doubles as "not set yet".
            if (dt_reaction == 0.0 || limit < dt_reaction) dt_reaction = limit;
        }
    }
    // Stored only on success; a failure returns before this line.
    s.explosive_dt_reaction = dt_reaction;
    return sph_success;
}

// Mass slots are initial, released, remaining and their difference. Energy slots are released
// energy and its excess over released mass times the energy per mass. Everything reads 0 when
// there is no explosive state.
void sph_explosive_update_release_balance() {
    SphExplosiveState& s = sph_explosive_state;
    s.explosive_release_mass_balance = {};
    s.explosive_release_energy_balance = {};
    s.explosive_release_momentum_balance = {};
    if (!sph_explosive_state_present()) return;
    const auto slots = slot_by_material();
    double expected = 0.0;
    for (std::size_t u = 0; u < static_cast<std::size_t>(sph_database.npart); ++u) {
        // Tracked: a detonation time was assigned, or the particle has reacted.
        if (s.explosive_ignition_status[u] != 1 && !(s.explosive_reaction_progress[u] > 0.0)) continue;
        s.explosive_release_mass_balance[0] += s.explosive_initial_mass[u];
        s.explosive_release_mass_balance[1] += s.explosive_released_mass[u];
        s.explosive_release_mass_balance[2] += s.explosive_remaining_mass[u];
        s.explosive_release_energy_balance[0] += s.explosive_released_energy[u];
        for (std::size_t c = 0; c < 3; ++c) s.explosive_release_momentum_balance[c] += s.explosive_released_momentum[3 * u + c];
        // Uses the initial material, since a converted particle's material number is its product.
        const int k = slot_of(slots, s.explosive_initial_material_id[u]);
        // A material without a slot adds no error.
        expected += k < 0 ? s.explosive_released_energy[u]
                          : s.explosive_released_mass[u] *
                                s.explosive_materials[static_cast<std::size_t>(k)].explosive_energy_per_mass;
    }
    auto& m = s.explosive_release_mass_balance;
    // Initial 2, released 0.4 and remaining 1.6 give an error of 0 up to rounding.
    m[3] = m[0] - m[1] - m[2];
    s.explosive_release_energy_balance[1] = s.explosive_release_energy_balance[0] - expected;
}

int sph_explosive_release_balance_in_range() {
    SphExplosiveState& s = sph_explosive_state;
    auto& momentum = s.explosive_release_momentum_balance;
    if (!std::isfinite(momentum[0]) || !std::isfinite(momentum[1]) || !std::isfinite(momentum[2])) {
        // Released momenta of either sign: summed again where opposite terms cancel.
        SphScaledSum again[3];
        // Only components that overflowed are replaced by the new sums; finite ones keep the
        // balance's value.
        for (int i = 0; i < sph_database.npart; ++i)
            if (sph_explosive_is_tracked_particle(i))
                for (std::size_t c = 0; c < 3; ++c)
                    again[c].add(s.explosive_released_momentum[3 * static_cast<std::size_t>(i) + c]);
        for (std::size_t c = 0; c < 3; ++c)
            if (!std::isfinite(momentum[c])) momentum[c] = again[c].value();
    }
    // Masses and energies are sums of terms >= 0: an overflow is a total out of range.
    const struct {
        double value;
        const char* quantity;
    } totals[] = {{s.explosive_release_mass_balance[0], "total initial mass"},
                  {s.explosive_release_mass_balance[1], "total released mass"},
                  {s.explosive_release_mass_balance[2], "total remaining mass"},
                  {s.explosive_release_mass_balance[3], "release mass error"},
                  {s.explosive_release_energy_balance[0], "total released energy"},
                  {s.explosive_release_energy_balance[1], "release energy error"},
                  {momentum[0], "total released momentum"},
                  {momentum[1], "total released momentum"},
                  {momentum[2], "total released momentum"}};
    // The first non-finite total names itself in the error; a momentum still not finite after
    // summing again also fails here.
    for (const auto& t : totals)
        if (!std::isfinite(t.value))
            return sph_fail(sph_error_argument,
                            std::string("Explosive diagnostics overflow: ") + t.quantity + " is not finite");
    return sph_success;
}

// Outputs of 4, 2 and 3 values; on a failed range check they are left untouched.
int sph_explosive_get_release_balance(double mass_values[4], double energy_values[2], double momentum_values[3]) {
    sph_explosive_update_release_balance();
    if (int st = sph_explosive_release_balance_in_range()) return st;
    const SphExplosiveState& s = sph_explosive_state;
    std::copy(s.explosive_release_mass_balance.begin(), s.explosive_release_mass_balance.end(), mass_values);
    std::copy(s.explosive_release_energy_balance.begin(), s.explosive_release_energy_balance.end(), energy_values);
    std::copy(s.explosive_release_momentum_balance.begin(), s.explosive_release_momentum_balance.end(),
              momentum_values);
    return sph_success;
}

// lambda_range holds the minimum, maximum and mean progress. released_totals holds mass, energy
// and the three momentum components.
int sph_explosive_get_summary(int32_t& particle_count, int32_t& reacted_count, double lambda_range[3],
                              double released_totals[5], double detonation_time_range[2]) {
    particle_count = reacted_count = 0;
    std::fill(lambda_range, lambda_range + 3, 0.0);
    std::fill(released_totals, released_totals + 5, 0.0);
    std::fill(detonation_time_range, detonation_time_range + 2, 0.0);
    // The zeroed outputs are also what a failed balance check leaves.
    if (!sph_explosive_state_present()) return sph_success;
    sph_explosive_update_release_balance();
    if (int st = sph_explosive_release_balance_in_range()) return st;
    const SphExplosiveState& s = sph_explosive_state;
    double lambda_sum = 0.0;
    for (int i = 0; i < sph_database.npart; ++i) {
        if (!sph_explosive_is_tracked_particle(i)) continue;
        const std::size_t u = static_cast<std::size_t>(i);
        const double lambda = s.explosive_reaction_progress[u];
        const double detonation = s.explosive_detonation_time[u];
        // The first tracked particle seeds both minimum and maximum.
        if (particle_count == 0) {
            lambda_range[0] = lambda_range[1] = lambda;
            detonation_time_range[0] = detonation_time_range[1] = detonation;
        } else {
            if (lambda < lambda_range[0]) lambda_range[0] = lambda;
            if (lambda > lambda_range[1]) lambda_range[1] = lambda;
            if (detonation < detonation_time_range[0]) detonation_time_range[0] = detonation;
            if (detonation > detonation_time_range[1]) detonation_time_range[1] = detonation;
        }
        ++particle_count;
        if (lambda > 0.0) ++reacted_count;
        lambda_sum += lambda;
        released_totals[0] += s.explosive_released_mass[u];
        released_totals[1] += s.explosive_released_energy[u];
        for (std::size_t c = 0; c < 3; ++c) released_totals[2 + c] += s.explosive_released_momentum[3 * u + c];
    }
    // Progress values 0, 0.5 and 1 give a mean of 0.5; it stays 0 with no tracked particle.
    if (particle_count > 0) lambda_range[2] = lambda_sum / particle_count;
    // The same sums as the balance's, which has taken an overflowed momentum again.
    for (std::size_t c = 0; c < 3; ++c)
        if (!std::isfinite(released_totals[2 + c])) released_totals[2 + c] = s.explosive_release_momentum_balance[c];
    return sph_success;
}

int sph_explosive_set_default_ignition_point(const double ignition_x[3], double ignition_time) {
    const SphExplosiveState& s = sph_explosive_state;
    if (s.explosive_material_count <= 0) return sph_fail(sph_error_input, "no Explosive material is available");
    // Ignites the first material in the table, which must exist.
    if (int st = sph_explosive_set_ignition(s.explosive_materials[0].explosive_material_name, ignition_x, ignition_time))
        return st;
    // An earlier arrival replaces a later one; progress already made stays.
    if (sph_explosive_state_present()) return sph_explosive_compute_detonation_times();
    return sph_success;
}

// Both bounds stay 0 when there is no state or no particle passes the active check.
int sph_explosive_get_detonation_time_range(double& time_min, double& time_max) {
    time_min = time_max = 0.0;
    if (!sph_explosive_state_present()) return sph_success;
    const SphExplosiveState& s = sph_explosive_state;
    bool first = true;
    for (int i = 0; i < sph_database.npart; ++i) {
        if (!sph_explosive_is_active_particle(i)) continue;
        const double t = s.explosive_detonation_time[static_cast<std::size_t>(i)];
        time_min = first ? t : std::min(time_min, t);
        time_max = first ? t : std::max(time_max, t);
        first = false;
    }
    return sph_success;
}

// Replaces the batch with an empty, closed one, dropping its entries and their storage.
void sph_explosive_release_scratch() { batch = SourceBatch{}; }

}  // namespace quorrel

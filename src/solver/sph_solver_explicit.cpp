#include "solver/sph_solver_explicit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "blast/sph_blast_load.h"
#include "core/sph_control.h"
#include "core/sph_error.h"
#include "coupling_interface/sph_coupling_interface.h"
#include "database/sph_database.h"
#include "explosive/sph_explosive.h"
#include "gas/sph_gas.h"
#include "output/sph_output.h"
#include "particle/sph_neighbor.h"
#include "particle/sph_pair_pass.h"
#include "solid/sph_solid_dynamics.h"
#include "solid/sph_solid_state.h"
#include "water/sph_water.h"

namespace quorrel {

namespace {

// A phase limit replaces the running one when it is positive and smaller: the result is
// the smallest positive limit, or 0 when none is.
void fold_limit(double& dtcrit, double limit) {
    if (limit > 0.0 && (dtcrit <= 0.0 || dtcrit > limit)) dtcrit = limit;
}

// Leapfrog (kick, drift, kick) of every particle, whatever its phase and status; both
// half kicks use the acceleration the particle holds after the loads are added.
void leapfrog_update(double dt) {
    SphDatabase& d = sph_database;
    const std::size_t n3 = 3 * static_cast<std::size_t>(d.npart);
    const double half = dt * 0.5;
    double* x = d.x.data();
    double* v = d.v.data();
    double* vh = d.vhalf.data();
    const double* a = d.a.data();
    for (std::size_t c = 0; c < n3; ++c) {
        const double vhalf = v[c] + half * a[c];
        vh[c] = vhalf;
        x[c] = x[c] + dt * vhalf;
        v[c] = vhalf + half * a[c];
    }
    const std::size_t n = static_cast<std::size_t>(d.npart);
    for (std::size_t i = 0; i < n; ++i) d.rho[i] = d.rho[i] + dt * d.drho_dt[i];
}

// Accelerations are rebuilt from scratch every step, so loads added to particles that no
// phase assigns act for one step only.
void clear_accelerations() {
    SphDatabase& d = sph_database;
    std::fill(d.a.begin(), d.a.end(), 0.0);
}

// The pair passes of the density-rate and acceleration rows share one pack of what they
// read; it is dropped when those rows are done or one of them fails.
class SharedPairPack {
public:
    SharedPairPack() = default;
    SharedPairPack(const SharedPairPack&) = delete;
    SharedPairPack& operator=(const SharedPairPack&) = delete;
    ~SharedPairPack() { sph_pair_pass_release_pack(); }
    [[nodiscard]] int hold() { return sph_pair_pass_hold_pack(); }
};

// 1 for an infinity or a NaN (the exponent field all ones), else 0: integer operations
// only, so that a pass over an array is vectorised.
inline uint64_t not_finite_bit(double value) {
    return (((std::bit_cast<uint64_t>(value) >> 52) & 0x7ff) + 1) >> 11;
}

// What a step integrates, per particle: a value of any of them that left the double range
// fails the step that produced it, with the node of the first such particle, before the
// diagnostics sum it; the next step would otherwise meet it only as a symptom (a refused
// position, a density that is not positive), after a step reported as a success.
struct StepField {
    const char* name;
    const std::vector<double>* values;
    std::size_t width;
};

// In the order the first particle concerned is searched: the particle store's fields,
// then the solid state when the model has one.
constexpr std::size_t particle_fields = 5;
std::array<StepField, particle_fields + 9> step_fields(const SphDatabase& d, const SphSolidState& s) {
    return {{{"particle position", &d.x, 3},
             {"particle velocity", &d.v, 3},
             {"particle density", &d.rho, 1},
             {"particle internal energy", &d.internal_energy, 1},
             {"particle mass", &d.mass, 1},
             {"Solid stress", &s.solid_stress, 6},
             {"Solid strain", &s.solid_strain, 6},
             {"Solid plastic strain", &s.solid_plastic_strain, 1},
             {"Solid plastic strain rate", &s.solid_plastic_strain_rate, 1},
             {"Solid temperature", &s.solid_temperature, 1},
             {"Solid damage", &s.solid_damage, 1},
             {"Solid softening", &s.solid_softening, 1},
             {"Solid internal energy", &s.solid_internal_energy, 1},
             {"Solid deformation gradient", &s.solid_deformation_gradient, 9}}};
}

// 1 when any of particle i's `width` values at `values` is an infinity or a NaN.
template <std::size_t width>
inline uint64_t not_finite_bits(const double* values, std::size_t i) {
    uint64_t bits = 0;
    for (std::size_t c = 0; c < width; ++c) bits |= not_finite_bit(values[width * i + c]);
    return bits;
}

// One branch-free pass over the particles, each particle's values read once.
template <bool with_solid>
uint64_t any_not_finite(const SphDatabase& d, const SphSolidState& s, std::size_t n) {
    const double *x = d.x.data(), *v = d.v.data(), *rho = d.rho.data(), *e = d.internal_energy.data(),
                 *m = d.mass.data();
    const double *stress = s.solid_stress.data(), *strain = s.solid_strain.data(),
                 *ep = s.solid_plastic_strain.data(), *rate = s.solid_plastic_strain_rate.data(),
                 *temp = s.solid_temperature.data(), *damage = s.solid_damage.data(),
                 *soft = s.solid_softening.data(), *energy = s.solid_internal_energy.data(),
                 *f = s.solid_deformation_gradient.data();
    uint64_t out_of_range = 0;
    for (std::size_t i = 0; i < n; ++i) {
        out_of_range |= not_finite_bits<3>(x, i) | not_finite_bits<3>(v, i) | not_finite_bit(rho[i]) |
                        not_finite_bit(e[i]) | not_finite_bit(m[i]);
        if constexpr (with_solid)
            out_of_range |= not_finite_bits<6>(stress, i) | not_finite_bits<6>(strain, i) | not_finite_bit(ep[i]) |
                            not_finite_bit(rate[i]) | not_finite_bit(temp[i]) | not_finite_bit(damage[i]) |
                            not_finite_bit(soft[i]) | not_finite_bit(energy[i]) | not_finite_bits<9>(f, i);
    }
    return out_of_range;
}

int check_step_finite(const SphDatabase& d, const SphSolidState& s) {
    const std::size_t n = static_cast<std::size_t>(d.npart);
    const bool with_solid = sph_solid_state_present();
    if ((with_solid ? any_not_finite<true>(d, s, n) : any_not_finite<false>(d, s, n)) == 0) return sph_success;
    // The particle is looked for only now.
    const auto fields = step_fields(d, s);
    const std::size_t count = with_solid ? fields.size() : particle_fields;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < count; ++k) {
            const StepField& field = fields[k];
            const double* values = field.values->data() + field.width * i;
            if (std::all_of(values, values + field.width, [](double value) { return std::isfinite(value); }))
                continue;
            return sph_fail(sph_error_argument, std::string(field.name) + " is not finite (node " +
                                                    std::to_string(d.particle_id_ext[i]) + ")");
        }
    return sph_success;
}

// One step's calls, in their order.
int advance_particles(double dt) {
    const double t = sph_control.current_time;
    if (int st = sph_blast_load_clear()) return st;
    if (int st = sph_neighbor_rebuild()) return st;
    if (int st = sph_water_update_pressure()) return st;
    if (int st = sph_gas_update_pressure()) return st;
    if (int st = sph_blast_load_compute_at(t)) return st;
    clear_accelerations();
    {
        // The density-rate and acceleration rows read positions, velocities, masses,
        // densities, smoothing lengths and pressures and write none of them.
        SharedPairPack pack;
        if (int st = pack.hold()) return st;
        // Each phase's density rate and acceleration in one pass over each neighbour list:
        // legal while no row between the two changes what they read. The results are those
        // of the rows one by one; a model failing in both phases reports water's failure.
        if (int st = sph_water_compute_density_rate_and_acceleration()) return st;
        if (int st = sph_gas_compute_density_rate_and_acceleration()) return st;
    }
    if (int st = sph_solid_compute_acceleration()) return st;
    if (int st = sph_blast_load_apply_to_acceleration()) return st;
    if (int st = sph_coupling_apply_imports_to_acceleration(dt)) return st;
    if (int st = sph_coupling_apply_motion_before_step()) return st;
    leapfrog_update(dt);
    if (int st = sph_coupling_apply_motion_after_step()) return st;
    if (int st = sph_coupling_finalize_step_imports()) return st;
    if (int st = sph_explosive_advance(dt, t + dt)) return st;
    if (int st = sph_gas_apply_sources_explicit(dt)) return st;
    if (int st = sph_blast_load_compute_at(t + dt)) return st;
    if (int st = sph_solid_advance_material(dt)) return st;
    if (int st = check_step_finite(sph_database, sph_solid_state)) return st;
    if (int st = sph_water_update_diagnostics()) return st;
    if (int st = sph_gas_update_diagnostics()) return st;
    if (int st = sph_solid_update_diagnostics()) return st;
    return sph_success;
}

}  // namespace

int sph_solver_phase_dt(double& dtcrit) {
    dtcrit = 0.0;
    const double safety = sph_control.safety_factor;
    if (!(safety > 0.0)) return sph_fail(sph_error_argument, "time step safety factor must be positive");
    double cfl = 0.0, accel = 0.0, viscous = 0.0;
    if (int st = sph_water_estimate_dt_limits(cfl, accel, viscous)) return st;
    const double w = std::min(cfl, std::min(accel, viscous));
    dtcrit = w > 0.0 ? w : 0.0;
    double gas_cfl = 0.0, gas_accel = 0.0, gas_limit = 0.0;
    if (int st = sph_gas_estimate_dt_limits(gas_cfl, gas_accel, gas_limit)) return st;
    fold_limit(dtcrit, gas_limit);
    double reaction_limit = 0.0;
    if (int st = sph_explosive_estimate_dt_limit(reaction_limit)) return st;
    fold_limit(dtcrit, reaction_limit);
    double solid_cfl = 0.0, solid_accel = 0.0, solid_limit = 0.0;
    if (int st = sph_solid_estimate_dt_limits(solid_cfl, solid_accel, solid_limit)) return st;
    fold_limit(dtcrit, solid_limit);
    // As for each phase's limit: a product of 0 would read as "no limit" and give the
    // default step.
    const double limit = dtcrit;
    dtcrit = safety * limit;
    if (limit > 0.0 && dtcrit == 0.0)
        return sph_fail(sph_error_argument, "time step limit times the safety factor rounds to zero");
    return sph_success;
}

int sph_solver_estimate_stable_dt(double& dtcrit) {
    dtcrit = sph_control.dt_default;
    if (sph_database.npart < 1) return sph_success;
    if (int st = sph_solver_phase_dt(dtcrit)) return st;
    // NaN counts as "no positive limit".
    if (!(dtcrit > 0.0) || dtcrit > sph_control.dt_default) dtcrit = sph_control.dt_default;
    return sph_success;
}

int sph_solver_advance_explicit(double dt) {
    if (!(dt > 0.0) || !std::isfinite(dt)) return sph_fail(sph_error_argument, "time step must be positive");
    // These refusals leave time, step and particles as they were.
    if (sph_control.current_step == std::numeric_limits<int32_t>::max())
        return sph_fail(sph_error_argument, "step counter is at its largest value");
    const double time_after = sph_control.current_time + dt;
    if (!std::isfinite(time_after)) return sph_fail(sph_error_argument, "time after the step is not finite");
    // A step below the spacing of doubles at the current time would move the particles and
    // count a step while the clock stands still.
    if (time_after == sph_control.current_time)
        return sph_fail(sph_error_argument, "time step is too small to change the current time");
    if (sph_database.npart > 0)
        if (int st = advance_particles(dt)) return st;
    sph_control.current_time += dt;
    sph_control.current_step += 1;
    if (sph_control.output_enabled && sph_control.output_interval > 0 &&
        sph_control.current_step % sph_control.output_interval == 0) {
        if (int st = sph_output_write_step(sph_control.current_step, sph_control.current_time)) return st;
    }
    return sph_success;
}

int sph_solver_run_explicit() {
    int32_t taken = 0;
    while (sph_control.current_time < sph_control.end_time && taken < sph_control.max_steps) {
        double dt = 0.0;
        if (int st = sph_solver_estimate_stable_dt(dt)) return st;
        if (sph_control.current_time + dt > sph_control.end_time) dt = sph_control.end_time - sph_control.current_time;
        if (!(dt > 0.0)) return sph_success;
        if (int st = sph_solver_advance_explicit(dt)) return st;
        ++taken;
    }
    return sph_success;
}

}  // namespace quorrel

/*
 * Keeps the Solid phase of the SPH model: a table of Solid materials drawn from the shared
 * material database, the elastic constants derived for each, and per-particle stress, strain,
 * plasticity, damage and softening arrays. Deck setters pass parameters through solid_params,
 * which registers a material the first time it is named. sph_solid_build_state validates materials
 * and particle sections, computes per-material constants, allocates and zeroes the per-particle
 * arrays, then seeds the active Solid particles from the database. Each step,
 * sph_solid_update_particle_material advances one particle's stress by Johnson-Cook return mapping
 * or an elastic trial, adds its internal energy, and applies damage, softening and failure. The
 * lifecycle calls clear the table and free the state so that a later model starts empty.
 */
#include "solid/sph_solid.h"

#include <algorithm>
#include <exception>
#include <string>
#include <type_traits>

#include "core/sph_error.h"
#include "core/sph_table.h"
#include "core/sph_numeric.h"
#include "core/sph_text.h"
#include "database/sph_database.h"
#include "solid/sph_solid_arrays.h"
#include "solid/sph_solid_dynamics.h"

namespace quorrel {

// Global instance that every function here reads and writes; slot() indexes its material table.
SphSolid sph_solid;

namespace {

// Material numbers are 1-based, so number 1 maps to mats[0], and any number outside 1..size gives
// nullptr rather than an out-of-range read.
const SphMaterialRecord* material_record(int32_t mat_number) {
    const auto& mats = sph_database.materials;
    if (mat_number < 1 || mat_number > static_cast<int32_t>(mats.size())) return nullptr;
    return &mats[static_cast<std::size_t>(mat_number - 1)];
}

// Both tests are needed: a failed particle has its status and its phase changed, so from then on
// it drops out of every loop guarded by this check.
inline bool active_solid(const SphDatabase& d, std::size_t i) {
    return d.particle_phase[i] == sph_phase_solid && d.particle_status[i] == sph_status_active;
}

// No bounds check: k must come from a search or a registration, which keep it below
// solid_material_count.
SphSolidMaterial& slot(int k) { return sph_solid.solid_materials[static_cast<std::size_t>(k)]; }

// The 3x3 matrices are stored nine doubles per particle, so particle i owns entries 9*i to 9*i+8.
void set_identity(std::vector<double>& matrices, std::size_t particle) {
    double* m = &matrices[9 * particle];
    std::fill(m, m + 9, 0.0);
    m[0] = m[4] = m[8] = 1.0;  // column by column: (1,1), (2,2), (3,3)
}

// Callback for the generic parameter setters. It resolves or registers the named Solid material
// and hands back its params; on failure params is left untouched and the error status is returned.
int prepare_params(std::string_view name, SphMaterialParams*& params) {
    int k = -1;
    if (int st = sph_solid_prepare_material(name, k)) return st;
    params = &slot(k).params;
    return sph_success;
}

// Descriptor passed to every sph_material_params_* call here, tying the label "Solid" to the
// prepare callback above.
constexpr SphMaterialParamsPhase solid_params{"Solid", prepare_params};

}  // namespace

// ---- Lifecycle ----

void sph_solid_clear_material_table() {
    // Resets only the material table and the derived per-material values; the per-particle arrays
    // are freed separately by the callers below.
    SphSolid& s = sph_solid;
    s.solid_material_seen = false;
    sph_clear_used_slots(s.solid_materials, s.solid_material_count);
    s.solid_material_count = 0;
    SphSolidState& st = sph_solid_state;
    for (auto* derived : {&st.solid_density, &st.solid_shear_modulus, &st.solid_bulk_modulus, &st.solid_wave_speed,
                          &st.solid_temperature_rise_factor})
        derived->fill(0.0);
    st.solid_body_force = {0.0, 0.0, 0.0};
}

// Initialise frees the per-particle state as well: a later model must never read the
// earlier one's.
void sph_solid_initialize() {
    // The three lifecycle calls differ only in this flag: initialise sets it, reset clears it, and
    // reset_deck_settings leaves it as it is.
    sph_solid.solid_module_initialized = true;
    sph_solid_clear_material_table();
    sph_solid_deallocate_state();
}

void sph_solid_reset() {
    sph_solid.solid_module_initialized = false;
    sph_solid_clear_material_table();
    sph_solid_deallocate_state();
}

void sph_solid_reset_deck_settings() {
    sph_solid_clear_material_table();
    sph_solid_deallocate_state();
}

// ---- Lookups ----

std::string sph_solid_upper(std::string_view text) { return sph_upper(text); }

// Each of the count values must pass sph_within_half_max; a count of zero gives true.
bool sph_solid_vector_is_finite(const double* values, std::size_t count) {
    return std::all_of(values, values + count, sph_within_half_max);
}

// Converts the database's 0-based index to the 1-based material number used by material_record;
// callers treat any result of zero or below as unknown.
int32_t sph_solid_find_material(std::string_view name) { return sph_db_find_material(name) + 1; }

// Linear search by name; returns the 0-based slot, or -1 if the name is not registered.
int sph_solid_find_solid_material(std::string_view name) {
    for (int k = 0; k < sph_solid.solid_material_count; ++k)
        if (sph_db_name_equal(slot(k).solid_material_names, name)) return k;
    return -1;
}

// Returns the first slot holding this material number, or -1 if there is none.
int sph_solid_table_index_by_material_id(int32_t mat_number) {
    for (int k = 0; k < sph_solid.solid_material_count; ++k)
        if (slot(k).solid_material_ids == mat_number) return k;
    return -1;
}

// Scans every particle, so callers that loop over materials pay materials times npart. Numbers of
// zero or below return false at once.
bool sph_solid_has_active_particle(int32_t mat_number) {
    if (mat_number <= 0) return false;
    const SphDatabase& d = sph_database;
    for (std::size_t i = 0; i < static_cast<std::size_t>(d.npart); ++i)
        if (d.material_id[i] == mat_number && active_solid(d, i)) return true;
    return false;
}

// Registration is idempotent: a name already present returns its slot. It returns -1 when the
// table is full or the name is not in the database. The stored name is taken from the database
// record, not the caller's spelling, and the material type is not checked here.
int sph_solid_register_material(std::string_view name) {
    if (int k = sph_solid_find_solid_material(name); k >= 0) return k;
    SphSolid& s = sph_solid;
    if (s.solid_material_count >= sph_solid_max_materials) return -1;
    const int32_t m = sph_solid_find_material(name);
    if (m <= 0) return -1;
    const int k = s.solid_material_count++;
    slot(k) = SphSolidMaterial{};
    slot(k).solid_material_ids = m;
    slot(k).solid_material_names = material_record(m)->material_name;
    return k;
}

// A name already in the table succeeds without the type check. A new name must exist in the
// database and have a type containing SOLID (compared in upper case) before it is registered.
int sph_solid_prepare_material(std::string_view name, int& solid_index) {
    solid_index = sph_solid_find_solid_material(name);
    if (solid_index >= 0) return sph_success;
    const int32_t m = sph_solid_find_material(name);
    if (m <= 0) return sph_fail(sph_error_input, "Solid material is unknown");
    if (!sph_contains_upper(material_record(m)->material_type, "SOLID"))
        return sph_fail(sph_error_input, "Solid data references non-Solid material");
    solid_index = sph_solid_register_material(name);
    if (solid_index < 0) return sph_fail(sph_error_input, "failed to register Solid material");
    return sph_success;
}

// ---- Deck setters ----

void sph_solid_note_material(std::string_view name, std::string_view material_type_in) {
    // Non-Solid types are ignored; the seen flag is what makes sph_solid_build_state do any work.
    if (!sph_contains_upper(material_type_in, "SOLID")) return;
    sph_solid.solid_material_seen = true;
    (void)sph_solid_register_material(name);  // a full table is ignored here
}

int sph_solid_set_elastic(std::string_view material_name_in, double e_value, double nu_value) {
    return sph_material_params_set_elastic(solid_params, material_name_in, e_value, nu_value);
}

int sph_solid_set_johnson_cook(std::string_view material_name_in, double a_value, double b_value, double n_value,
                               double c_value, double m_value, double epsdot0_value, double troom_value,
                               double tmelt_value) {
    // The order of this array is the order the Johnson-Cook setter reads its eight values in.
    const double values[8] = {a_value, b_value, n_value, c_value, m_value, epsdot0_value, troom_value, tmelt_value};
    return sph_material_params_set_johnson_cook(solid_params, material_name_in, values);
}

int sph_solid_set_failure(std::string_view material_name_in, const double d_values[5]) {
    return sph_material_params_set_failure(solid_params, material_name_in, d_values);
}

int sph_solid_set_control(std::string_view material_name_in, std::string_view softening_name,
                          double softening_width_value) {
    return sph_material_params_set_control(solid_params, material_name_in, softening_name, softening_width_value);
}

// ---- Build ----

int sph_solid_validate_input() {
    // Only materials that have active particles are checked; a missing record is passed as density
    // 0.0.
    for (int k = 0; k < sph_solid.solid_material_count; ++k) {
        const SphSolidMaterial& s = slot(k);
        // A material without active particles needs no density and no elastic data.
        if (!sph_solid_has_active_particle(s.solid_material_ids)) continue;
        const SphMaterialRecord* rec = material_record(s.solid_material_ids);
        if (int st = sph_material_params_check_active(solid_params, s.params, rec ? rec->material_density : 0.0))
            return st;
    }
    return sph_success;
}

int sph_solid_validate_particle_sections() {
    const SphDatabase& d = sph_database;
    // Section numbers are 1-based. The first particle that breaks a rule (section out of range,
    // non-Solid section, or a section material that differs from the particle's) stops the scan
    // with an error.
    for (std::size_t i = 0; i < static_cast<std::size_t>(d.npart); ++i) {
        if (!active_solid(d, i)) continue;
        const int32_t section = d.section_id[i];
        // Named by its node number: a node that no section covers is otherwise hard to find.
        if (section < 1 || section > static_cast<int32_t>(d.sections.size()))
            return sph_fail(sph_error_input, "active Solid particle is missing Solid section: node " +
                                                 std::to_string(d.particle_id_ext[i]));
        const SphSectionRecord& rec = d.sections[static_cast<std::size_t>(section - 1)];
        if (!sph_contains_upper(rec.section_type, "SOLID"))
            return sph_fail(sph_error_input, "active Solid particle is not bound to Solid section");
        if (rec.section_material_id != d.material_id[i])
            return sph_fail(sph_error_input, "active Solid particle section material mismatch");
    }
    return sph_success;
}

// Derived values are zeroed first. A slot without elastic data, or with density of zero or below,
// keeps zero moduli and wave speed; the temperature rise factor is only zeroed here.
int sph_solid_update_material_state() {
    SphSolidState& st = sph_solid_state;
    for (auto* derived : {&st.solid_density, &st.solid_shear_modulus, &st.solid_bulk_modulus, &st.solid_wave_speed,
                          &st.solid_temperature_rise_factor})
        derived->fill(0.0);
    for (int k = 0; k < sph_solid.solid_material_count; ++k) {
        const SphSolidMaterial& s = slot(k);
        const SphMaterialRecord* rec = material_record(s.solid_material_ids);
        if (rec == nullptr) return sph_fail(sph_error_input, "Solid material table is invalid");
        const std::size_t u = static_cast<std::size_t>(k);
        st.solid_density[u] = rec->material_density;
        if (s.params.elastic_defined && st.solid_density[u] > 0.0)
            if (int e = sph_solid_elastic_constants(s.params.elastic_e, s.params.elastic_nu, st.solid_density[u],
                                                    st.solid_shear_modulus[u], st.solid_bulk_modulus[u],
                                                    st.solid_wave_speed[u]))
                return e;
    }
    return sph_success;
}

// The existing arrays are reused when the stress array already holds six components per particle
// and sph_solid_state_present reports state. Otherwise every array is freed and resized to
// components*npart zero-initialised values. An allocation failure frees whatever was allocated so
// far. npart below 1 simply frees the state.
int sph_solid_allocate_state() {
    const int32_t npart = sph_database.npart;
    if (npart < 1) {
        sph_solid_deallocate_state();
        return sph_success;
    }
    const std::size_t n = static_cast<std::size_t>(npart);
    SphSolidState& st = sph_solid_state;
    if (st.solid_stress.size() == 6 * n && sph_solid_state_present()) return sph_success;
    sph_solid_deallocate_state();
    try {
        sph_solid_for_each_array(st, [n](auto& values, std::size_t components) { values.assign(components * n, {}); });
    } catch (const std::exception&) {
        sph_solid_deallocate_state();
        return sph_fail(sph_error_input, "failed to allocate Solid state");
    }
    return sph_success;
}

void sph_solid_deallocate_state() {
    // Pairs are released before the arrays they may refer to are freed.
    sph_solid_release_pairs();
    sph_solid_for_each_array(sph_solid_state, [](auto& values, std::size_t) {
        using Vector = std::remove_reference_t<decltype(values)>;
        // Swapping with an empty vector gives the capacity back as well, which clear() would keep.
        Vector().swap(values);
    });
}

void sph_solid_clear_particle_state() {
    // Sizes are kept and every value becomes zero; pair data is marked stale because the stresses
    // it depends on are reset.
    sph_solid_invalidate_pairs();
    sph_solid_for_each_array(sph_solid_state,
                             [](auto& values, std::size_t) { std::fill(values.begin(), values.end(), 0); });
}

// For each active Solid particle, the database density is overwritten with the material density,
// temperature and energy are copied in, softening starts at 1 (stress fully kept), and both
// matrices become identity. Every other particle keeps the zeros left by the clear.
int sph_solid_initialize_particle_state() {
    SphDatabase& d = sph_database;
    SphSolidState& st = sph_solid_state;
    for (std::size_t i = 0; i < static_cast<std::size_t>(d.npart); ++i) {
        if (!active_solid(d, i)) continue;
        const int k = sph_solid_table_index_by_material_id(d.material_id[i]);
        if (k < 0) return sph_fail(sph_error_input, "active Solid particle has no Solid material state");
        d.rho[i] = st.solid_density[static_cast<std::size_t>(k)];
        st.solid_temperature[i] = d.temperature[i];
        st.solid_internal_energy[i] = d.internal_energy[i];
        st.solid_softening[i] = 1.0;
        set_identity(st.solid_deformation_gradient, i);
        set_identity(st.solid_correction_matrix, i);
    }
    return sph_success;
}

// The order matters: validation comes before allocation, and clearing comes before seeding so that
// inactive particles stay zero. If no Solid material was seen, any old state is freed.
int sph_solid_build_state() {
    if (!sph_solid.solid_material_seen) {
        sph_solid_deallocate_state();
        return sph_success;
    }
    if (int st = sph_solid_validate_input()) return st;
    if (int st = sph_solid_validate_particle_sections()) return st;
    if (int st = sph_solid_update_material_state()) return st;
    if (int st = sph_solid_allocate_state()) return st;
    sph_solid_clear_particle_state();
    return sph_solid_initialize_particle_state();
}

// Counts the registered materials that no active Solid particle uses.
int32_t sph_solid_count_unbound_materials() {
    int32_t count = 0;
    for (int k = 0; k < sph_solid.solid_material_count; ++k)
        if (!sph_solid_has_active_particle(slot(k).solid_material_ids)) ++count;
    return count;
}

// ---- Per step ----

int sph_solid_update_particle_material(int32_t index, const SphSymTensor& strain_inc, double dt) {
    SphDatabase& d = sph_database;
    SphSolidState& st = sph_solid_state;
    if (index < 0 || index >= d.npart) return sph_fail(sph_error_argument, "Solid particle index is out of range");
    if (!sph_solid_state_present()) return sph_fail(sph_error_input, "Solid state is not allocated");
    const std::size_t i = static_cast<std::size_t>(index);
    // Failed, non-Solid and inactive particles are skipped without error and left unchanged.
    if (!active_solid(d, i)) return sph_success;  // failed, not solid or not active
    sph_solid_invalidate_forces();  // the stored stress and softening change below
    const int k = sph_solid_table_index_by_material_id(d.material_id[i]);
    if (k < 0) return sph_fail(sph_error_input, "Solid particle material has no state");
    const SphSolidMaterial& mat = slot(k);
    const std::size_t u = static_cast<std::size_t>(k);
    const double shear = st.solid_shear_modulus[u], bulk = st.solid_bulk_modulus[u];

    SphSymTensor stress_old{};
    // The old stress is the six symmetric components stored at 6*index.
    std::copy_n(&st.solid_stress[6 * i], 6, stress_old.begin());
    const double ep_old = st.solid_plastic_strain[i];
    const double temp_old = st.solid_temperature[i];
    SphSymTensor stress_new{};
    double ep_new = ep_old, ep_rate = 0.0, plastic_work = 0.0, plastic_delta = 0.0, temp_new = temp_old;
    // Johnson-Cook gives plastic strain, rate, work, temperature and plastic increment. The
    // elastic path leaves ep_new equal to ep_old, rate 0, temperature unchanged and plastic_delta
    // 0, so the damage block below is skipped.
    if (mat.params.johnson_cook_defined) {
        const SphJcParams jc{mat.params.jc_a, mat.params.jc_b, mat.params.jc_n, mat.params.jc_c, mat.params.jc_m};
        const SphJcRefs refs{mat.params.jc_epsdot0, mat.params.jc_troom, mat.params.jc_tmelt};
        if (int e = sph_solid_jc_return_mapping(stress_old, strain_inc, shear, bulk, dt, jc, refs, temp_old, ep_old,
                                                st.solid_temperature_rise_factor[u], stress_new, ep_new, ep_rate,
                                                plastic_work, temp_new, plastic_delta))
            return e;
    } else {
        if (int e = sph_solid_elastic_trial(stress_old, strain_inc, shear, bulk, stress_new)) return e;
    }
    // Falls back to the material density when the particle's own density is not positive.
    const double density = d.rho[i] > 0.0 ? d.rho[i] : st.solid_density[u];
    double delta_energy = 0.0;
    // From the stored (softened) old stress and the new stress before its softening.
    if (int e = sph_solid_internal_energy_increment(stress_old, stress_new, strain_inc, density, delta_energy)) return e;

    // Damage grows only when plastic strain grew in this step and failure data was given.
    if (plastic_delta > 0.0 && mat.params.failure_defined) {
        const double q = sph_solid_von_mises(stress_new);
        // Triaxiality is mean stress over von Mises stress; a zero von Mises stress gives 0
        // instead of dividing by zero.
        const double triaxiality = q > 0.0 ? sph_solid_mean_stress(stress_new) / q : 0.0;
        double failure_strain = 0.0;
        if (int e = sph_solid_jc_failure_strain(mat.params.failure_d, triaxiality, ep_rate, mat.params.jc_epsdot0,
                                                temp_new, mat.params.jc_troom, mat.params.jc_tmelt, failure_strain))
            return e;
        double damage = 0.0;
        int32_t status = 0;
        if (int e = sph_solid_damage_update(st.solid_damage[i], plastic_delta, failure_strain, damage, status)) return e;
        st.solid_damage[i] = damage;
        // A softening width of zero or below falls back to 1.0.
        const double width = mat.params.softening_width > 0.0 ? mat.params.softening_width : 1.0;
        if (int e = sph_solid_linear_softening(st.solid_damage[i], width, st.solid_softening[i])) return e;
        // After marking, softening is 0, so the loop below stores a zero stress for the failed
        // particle.
        if (status == sph_status_failed)
            if (int e = sph_solid_mark_particle_failed(index)) return e;
    }
    // The stored stress is the softened one, and the next trial starts from it.
    for (std::size_t c = 0; c < 6; ++c) {
        // For example, a new stress component of 100 with softening 0.4 is stored as 40.
        st.solid_stress[6 * i + c] = stress_new[c] * st.solid_softening[i];
        // Strain adds the full increment, without softening.
        st.solid_strain[6 * i + c] += strain_inc[c];
    }
    st.solid_plastic_strain[i] = ep_new;
    st.solid_plastic_strain_rate[i] = ep_rate;
    st.solid_temperature[i] = temp_new;
    st.solid_internal_energy[i] += delta_energy;
    return sph_success;
}

int sph_solid_mark_particle_failed(int32_t index) {
    SphDatabase& d = sph_database;
    SphSolidState& st = sph_solid_state;
    if (index < 0 || index >= d.npart) return sph_fail(sph_error_argument, "Solid failed particle index is out of range");
    // The three arrays written below must each hold exactly npart entries; otherwise the call
    // fails before changing anything.
    if (st.solid_failure_status.size() != static_cast<std::size_t>(d.npart) ||
        st.solid_damage.size() != static_cast<std::size_t>(d.npart) ||
        st.solid_softening.size() != static_cast<std::size_t>(d.npart))
        return sph_fail(sph_error_input, "Solid failure state is not allocated");
    const std::size_t i = static_cast<std::size_t>(index);
    sph_solid_invalidate_forces();
    st.solid_failure_status[i] = sph_status_failed;
    st.solid_damage[i] = 1.0;
    st.solid_softening[i] = 0.0;
    // Changing both status and phase makes active_solid false, so later updates skip this
    // particle.
    d.particle_status[i] = sph_status_failed;
    d.particle_phase[i] = sph_phase_solid_failed;
    return sph_success;
}

}  // namespace quorrel

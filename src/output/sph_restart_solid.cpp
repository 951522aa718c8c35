// The solid section of the restart file: the material table with its derived values, the
// body force, the diagnostics and, when it exists, the per-particle state.
#include <algorithm>

#include "core/sph_error.h"
#include "core/sph_restart_io.h"
#include "core/sph_text.h"
#include "database/sph_database.h"
#include "output/sph_restart_sections.h"
#include "solid/sph_solid.h"
#include "solid/sph_solid_dynamics.h"

namespace quorrel {

// Always writes the newest layout, in the order read_solid_records expects: a header, six records
// per material, the body force, six diagnostic records, the presence flag and, only when state
// exists, nine records per particle.
int sph_solid_restart_write(SphRestartWriter& out) {
    const SphSolid& s = sph_solid;
    const SphSolidState& st = sph_solid_state;
    const SphDatabase& d = sph_database;
    out.put_bool(s.solid_material_seen);
    out.put_int(s.solid_material_count);
    out.end_record();
    for (int32_t m = 0; m < s.solid_material_count; ++m) {
        const SphSolidMaterial& mat = s.solid_materials[static_cast<std::size_t>(m)];
        // u indexes the derived arrays of sph_solid_state by material slot, so solid_density and
        // the values beside it hold one entry per material here, not per particle.
        const std::size_t u = static_cast<std::size_t>(m);
        out.put_int(mat.solid_material_ids);
        out.put_text(mat.solid_material_names);
        // The four flags go out in this order as fields 2 to 5, the positions the reader expects.
        for (bool b : {mat.params.elastic_defined, mat.params.johnson_cook_defined, mat.params.failure_defined,
                       mat.params.control_defined})
            out.put_bool(b);
        out.end_record();
        put_reals(out, {mat.params.elastic_e, mat.params.elastic_nu});
        out.end_record();
        put_reals(out, {mat.params.jc_a, mat.params.jc_b, mat.params.jc_n, mat.params.jc_c, mat.params.jc_m,
                        mat.params.jc_epsdot0, mat.params.jc_troom, mat.params.jc_tmelt});
        out.end_record();
        // The five failure reals sit on a record of their own and are read back with a fixed
        // length of 5.
        put_reals(out, mat.params.failure_d.data(), 5);
        out.end_record();
        // The softening type and width share one record; on read, the type is brought to the fixed
        // name length.
        out.put_text(mat.params.softening_type);
        out.put_real(mat.params.softening_width);
        out.end_record();
        put_reals(out, {st.solid_density[u], st.solid_shear_modulus[u], st.solid_bulk_modulus[u], st.solid_wave_speed[u],
                        st.solid_temperature_rise_factor[u]});
        out.end_record();
    }
    put_reals(out, st.solid_body_force.data(), 3);
    out.end_record();
    out.put_int(d.solid_particle_count);
    out.put_int(d.solid_failed_count);
    out.put_real(d.solid_mass);
    out.end_record();
    // The three momentum components fill fields 0 to 2; the three reals after them are fields 3 to
    // 5 for the reader.
    put_reals(out, d.solid_momentum.data(), 3);
    put_reals(out, {d.solid_kinetic_energy, d.solid_internal_energy_total, d.solid_max_von_mises});
    out.end_record();
    put_reals(out, {d.solid_min_plastic_strain, d.solid_max_plastic_strain, d.solid_min_damage, d.solid_max_damage,
                    d.solid_min_softening, d.solid_max_softening});
    out.end_record();
    put_reals(out, {d.solid_dt_cfl, d.solid_dt_accel, d.solid_dtcrit});
    out.end_record();
    // These two records are the v0_5_1 additions. A reader of an older file does not look for
    // them, and the seed step sets their values to 0.
    out.put_int(d.solid_reference_neighbor_min);
    out.put_real(d.solid_correction_det_min);
    out.put_int(d.solid_correction_status_max);
    out.end_record();
    put_reals(out, {d.solid_max_strain_rate, d.solid_max_acceleration, d.solid_internal_force_residual});
    out.end_record();
    // The flag tells the reader whether the per-particle block follows; when it is false, the
    // reader deallocates the solid state and the section ends.
    const bool present = sph_solid_state_present();
    out.put_bool(present);
    out.end_record();
    if (!present) return sph_success;
    // Arrays are flat: six entries per particle for stress, strain and strain rate, nine for the
    // gradients and correction matrix, three for internal acceleration. Particle 4 therefore
    // starts at 24, 36 and 12 respectively.
    for (std::size_t i = 0; i < npart_of(); ++i) {
        put_reals(out, &st.solid_stress[6 * i], 6);
        out.end_record();
        put_reals(out, &st.solid_strain[6 * i], 6);
        out.end_record();
        // The failure status follows the seven reals on the same record, as field 7.
        put_reals(out, {st.solid_plastic_strain[i], st.solid_plastic_strain_rate[i], st.solid_temperature[i],
                        st.solid_damage[i], st.solid_softening[i], st.solid_internal_energy[i],
                        st.solid_reference_volume[i]});
        out.put_int(st.solid_failure_status[i]);
        out.end_record();
        put_reals(out, &st.solid_deformation_gradient[9 * i], 9);
        out.end_record();
        put_reals(out, &st.solid_correction_matrix[9 * i], 9);
        out.end_record();
        // Two reals at fields 0 and 1, then three integers at 2 to 4. This record and the two
        // after it are the v0_5_1 additions; the internal acceleration record is in every layout.
        put_reals(out, {st.solid_correction_determinant[i], st.solid_strain_rate_eq[i]});
        for (int32_t v : {st.solid_reference_neighbor_count[i], st.solid_reference_degenerate[i],
                          st.solid_correction_status[i]})
            out.put_int(v);
        out.end_record();
        put_reals(out, &st.solid_velocity_gradient[9 * i], 9);
        out.end_record();
        put_reals(out, &st.solid_strain_rate[6 * i], 6);
        out.end_record();
        put_reals(out, &st.solid_acc_internal[3 * i], 3);
        out.end_record();
    }
    return sph_success;
}

// What the older layout lacks: the correction and rate summaries and, of the allocated
// arrays, the reference and rate state.
void sph_solid_restart_seed_051_defaults() {
    SphDatabase& d = sph_database;
    SphSolidState& st = sph_solid_state;
    d.solid_reference_neighbor_min = d.solid_correction_status_max = 0;
    d.solid_correction_det_min = d.solid_max_strain_rate = d.solid_max_acceleration = 0.0;
    d.solid_internal_force_residual = 0.0;
    // std::fill covers each array at its current length, so the zeroing follows whatever size
    // allocation gave it and does nothing to an empty array.
    for (auto* values : {&st.solid_correction_determinant, &st.solid_velocity_gradient, &st.solid_strain_rate,
                         &st.solid_strain_rate_eq})
        std::fill(values->begin(), values->end(), 0.0);
    for (auto* values : {&st.solid_reference_neighbor_count, &st.solid_reference_degenerate, &st.solid_correction_status})
        std::fill(values->begin(), values->end(), 0);
}

namespace {

// Returns false on the first bad or missing record without recording anything;
// sph_solid_restart_read turns that into one message. The material table is cleared before the
// count is read, so a failure can leave it partly filled.
bool read_solid_records(SphRestartReader& in, SphRestartVersion version) {
    const bool extended = sph_restart_at_least(version, SphRestartVersion::v0_5_1);
    SphSolid& s = sph_solid;
    SphSolidState& st = sph_solid_state;
    SphDatabase& d = sph_database;
    SphRestartRecord r;
    sph_solid_clear_material_table();
    int32_t count = 0;
    // The checks short-circuit in order, so an out-of-range count is rejected before it indexes
    // solid_materials.
    if (!in.read_record(r) || !r.get(0, s.solid_material_seen) || !r.get(1, count) || count < 0 ||
        count > sph_solid_max_materials)
        return false;
    s.solid_material_count = count;
    for (int32_t m = 0; m < count; ++m) {
        SphSolidMaterial& mat = s.solid_materials[static_cast<std::size_t>(m)];
        const std::size_t u = static_cast<std::size_t>(m);
        if (!in.read_record(r) || !r.get(0, mat.solid_material_ids) || !r.get(1, mat.solid_material_names) ||
            !r.get(2, mat.params.elastic_defined) || !r.get(3, mat.params.johnson_cook_defined) ||
            !r.get(4, mat.params.failure_defined) || !r.get(5, mat.params.control_defined))
            return false;
        mat.solid_material_names = sph_fixed(mat.solid_material_names, sph_name_len);
        // The elastic, jc and failure records are read in the writer's order, with lengths 2, 8
        // and 5.
        if (!read_reals(in, r, {&mat.params.elastic_e, &mat.params.elastic_nu}) ||
            !read_reals(in, r, {&mat.params.jc_a, &mat.params.jc_b, &mat.params.jc_n, &mat.params.jc_c, &mat.params.jc_m,
                                &mat.params.jc_epsdot0, &mat.params.jc_troom, &mat.params.jc_tmelt}) ||
            !read_real_array(in, r, mat.params.failure_d.data(), 5))
            return false;
        // The softening row mixes text and a real, so its fields are taken one by one with get
        // instead of read_reals.
        if (!in.read_record(r) || !r.get(0, mat.params.softening_type) || !r.get(1, mat.params.softening_width))
            return false;
        mat.params.softening_type = sph_fixed(mat.params.softening_type, sph_name_len);
        if (!read_reals(in, r, {&st.solid_density[u], &st.solid_shear_modulus[u], &st.solid_bulk_modulus[u],
                                &st.solid_wave_speed[u], &st.solid_temperature_rise_factor[u]}))
            return false;
    }
    if (!read_real_array(in, r, st.solid_body_force.data(), 3)) return false;
    if (!in.read_record(r) || !r.get(0, d.solid_particle_count) || !r.get(1, d.solid_failed_count) ||
        !r.get(2, d.solid_mass))
        return false;
    // Momentum fills fields 0 to 2 with get_all, which puts the three scalars after it at fields 3
    // to 5.
    if (!in.read_record(r) || !r.get_all(0, d.solid_momentum.data(), 3) || !r.get(3, d.solid_kinetic_energy) ||
        !r.get(4, d.solid_internal_energy_total) || !r.get(5, d.solid_max_von_mises))
        return false;
    if (!read_reals(in, r, {&d.solid_min_plastic_strain, &d.solid_max_plastic_strain, &d.solid_min_damage,
                            &d.solid_max_damage, &d.solid_min_softening, &d.solid_max_softening}) ||
        !read_reals(in, r, {&d.solid_dt_cfl, &d.solid_dt_accel, &d.solid_dtcrit}))
        return false;
    // For an older file these summaries are not read; they keep their earlier values until the
    // seed step sets them to 0.
    if (extended) {
        if (!in.read_record(r) || !r.get(0, d.solid_reference_neighbor_min) || !r.get(1, d.solid_correction_det_min) ||
            !r.get(2, d.solid_correction_status_max))
            return false;
        if (!read_reals(in, r, {&d.solid_max_strain_rate, &d.solid_max_acceleration, &d.solid_internal_force_residual}))
            return false;
    }
    bool present = false;
    if (!in.read_record(r) || !r.get(0, present)) return false;
    if (!present) {
        // With no per-particle state, the file holds nothing more for this section, so dropping
        // the arrays completes the read.
        sph_solid_deallocate_state();
        return true;
    }
    // Arrays are allocated at the present particle count before any row is read; a failed
    // allocation is reported as the same invalid solid state.
    if (sph_solid_allocate_state() != 0) return false;
    for (std::size_t i = 0; i < npart_of(); ++i) {
        if (!read_real_array(in, r, &st.solid_stress[6 * i], 6) || !read_real_array(in, r, &st.solid_strain[6 * i], 6)) return false;
        // read_reals leaves its record in r, so field 7 of that same row supplies the failure
        // status.
        if (!read_reals(in, r, {&st.solid_plastic_strain[i], &st.solid_plastic_strain_rate[i], &st.solid_temperature[i],
                                &st.solid_damage[i], &st.solid_softening[i], &st.solid_internal_energy[i],
                                &st.solid_reference_volume[i]}) ||
            !r.get(7, st.solid_failure_status[i]))
            return false;
        if (!read_real_array(in, r, &st.solid_deformation_gradient[9 * i], 9) ||
            !read_real_array(in, r, &st.solid_correction_matrix[9 * i], 9))
            return false;
        // An older file has none of these per-particle records; the arrays keep what allocation
        // gave them until the seed step zeroes them.
        if (extended) {
            if (!in.read_record(r) || !r.get(0, st.solid_correction_determinant[i]) ||
                !r.get(1, st.solid_strain_rate_eq[i]) || !r.get(2, st.solid_reference_neighbor_count[i]) ||
                !r.get(3, st.solid_reference_degenerate[i]) || !r.get(4, st.solid_correction_status[i]))
                return false;
            if (!read_real_array(in, r, &st.solid_velocity_gradient[9 * i], 9) ||
                !read_real_array(in, r, &st.solid_strain_rate[6 * i], 6))
                return false;
        }
        // The internal acceleration is the last record of each particle in both layouts.
        if (!read_real_array(in, r, &st.solid_acc_internal[3 * i], 3)) return false;
    }
    return true;
}

}  // namespace

// Every failure inside read_solid_records collapses into this one message.
int sph_solid_restart_read(SphRestartReader& in, SphRestartVersion version) {
    return read_solid_records(in, version) ? sph_success : sph_restart_input_failure("invalid restart Solid state");
}

void sph_restart_seed_solid_state(SphRestartVersion version) {
    // Older files get their missing summaries and arrays zeroed first, before the pair
    // invalidation that follows.
    if (!sph_restart_at_least(version, SphRestartVersion::v0_5_1)) sph_solid_restart_seed_051_defaults();
    // The pairs follow the restored reference positions and smoothing lengths; the kept
    // force is found anew from the restored stresses.
    if (sph_solid_state_present()) sph_solid_invalidate_pairs();
}

// Used when the file predates the solid section. The table is emptied and the per-particle state
// dropped, then the diagnostics are updated and their result code is returned.
int sph_solid_restart_clear() {
    sph_solid_clear_material_table();
    sph_solid_deallocate_state();
    return sph_solid_update_diagnostics();
}

}  // namespace quorrel

// The restart sections' own operations, each called by its name: the solid section written
// and read back, its clear and the seeds of the older layouts (solid summaries, an explosive
// row's initial and remaining mass, a coupling region's missing modes).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/sph_error.h"
#include "core/sph_restart_io.h"
#include "core/sph_text.h"
#include "database/sph_database.h"
#include "explosive/sph_explosive_state.h"
#include "interface/sph_api.h"
#include "output/sph_restart_sections.h"
#include "quorrel_interface_test.h"
#include "solid/sph_solid.h"
#include "solid/sph_solid_state.h"

namespace {

using namespace quorrel;

class RestartNames : public test::ApiDeckTest {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // The 3 x 2 x 2 steel block of the restart decks, built.
    void build_block() {
        ASSERT_EQ(sph_read_inp(std::string(QUORREL_TEST_DECKS) + "/restart_solid.inp"), 0) << sph_error_message();
        ASSERT_EQ(sph_build_model(), 0) << sph_error_message();
        ASSERT_TRUE(sph_solid_state_present());
    }
};

// Values no shorter form than 17 digits gives back: the section's reals must return bit
// for bit.
double odd(std::size_t k) { return (static_cast<double>(k) + 1.0) / 3.0; }

// The block's state written through the section's writer, wiped by its clear (an empty
// table, no per-particle state, no solid summary), and read back whole by its reader; a
// file that ends inside the section fails with the section's message.
TEST_F(RestartNames, SolidSectionWrittenClearedAndReadBack) {
    build_block();
    SphSolidState& st = sph_solid_state;
    for (std::size_t k = 0; k < st.solid_stress.size(); ++k) st.solid_stress[k] = odd(k);
    for (std::size_t k = 0; k < st.solid_plastic_strain.size(); ++k) st.solid_plastic_strain[k] = odd(k) * 1e-3;
    st.solid_failure_status[5] = 1;
    const std::vector<double> stress = st.solid_stress, plastic = st.solid_plastic_strain;
    const std::vector<double> correction = st.solid_correction_matrix;
    {
        SphRestartWriter out;
        ASSERT_TRUE(out.open(path("solid.sec")));
        ASSERT_EQ(sph_solid_restart_write(out), 0);
        ASSERT_TRUE(out.commit());
    }

    ASSERT_EQ(sph_solid_restart_clear(), 0);
    EXPECT_EQ(sph_solid.solid_material_count, 0);
    EXPECT_FALSE(sph_solid_state_present());
    EXPECT_EQ(sph_database.solid_particle_count, 0);
    EXPECT_EQ(sph_database.solid_mass, 0.0);

    SphRestartReader in;
    ASSERT_TRUE(in.open(path("solid.sec")));
    ASSERT_EQ(sph_solid_restart_read(in, SphRestartVersion::v0_8_1), 0) << sph_error_message();
    ASSERT_EQ(sph_solid.solid_material_count, 1);
    EXPECT_EQ(sph_trim_right(sph_solid.solid_materials[0].solid_material_names), "STEEL");
    EXPECT_EQ(sph_solid.solid_materials[0].params.jc_c, 0.014);
    ASSERT_TRUE(sph_solid_state_present());
    EXPECT_EQ(st.solid_stress, stress);
    EXPECT_EQ(st.solid_plastic_strain, plastic);
    EXPECT_EQ(st.solid_correction_matrix, correction);
    EXPECT_EQ(st.solid_failure_status[5], 1);
    EXPECT_EQ(st.solid_failure_status[4], 0);

    // The same section without its last particle's last record.
    std::ifstream whole(path("solid.sec"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    text.erase(text.rfind("\r\n", text.size() - 3) + 2);
    std::ofstream(path("cut.sec"), std::ios::binary) << text;
    SphRestartReader cut;
    ASSERT_TRUE(cut.open(path("cut.sec")));
    EXPECT_EQ(sph_solid_restart_read(cut, SphRestartVersion::v0_8_1), sph_error_input);
    EXPECT_EQ(sph_error_message(), "invalid restart Solid state");
}

// The seed of the older solid layout zeroes the six summaries and, of the allocated
// arrays, the reference and rate state; it leaves the stress alone. With no per-particle
// state it zeroes the summaries only.
TEST_F(RestartNames, SolidSeedZeroesWhatTheOlderLayoutLacks) {
    build_block();
    SphDatabase& d = sph_database;
    SphSolidState& st = sph_solid_state;
    const auto plant = [&] {
        d.solid_reference_neighbor_min = d.solid_correction_status_max = 7;
        d.solid_correction_det_min = d.solid_max_strain_rate = d.solid_max_acceleration = 7.0;
        d.solid_internal_force_residual = 7.0;
    };
    const auto expect_summaries_zero = [&] {
        EXPECT_EQ(d.solid_reference_neighbor_min, 0);
        EXPECT_EQ(d.solid_correction_status_max, 0);
        for (double v : {d.solid_correction_det_min, d.solid_max_strain_rate, d.solid_max_acceleration,
                         d.solid_internal_force_residual})
            EXPECT_EQ(v, 0.0);
    };
    plant();
    for (auto* values : {&st.solid_correction_determinant, &st.solid_velocity_gradient, &st.solid_strain_rate,
                         &st.solid_strain_rate_eq, &st.solid_stress})
        std::fill(values->begin(), values->end(), 7.0);
    for (auto* values : {&st.solid_reference_neighbor_count, &st.solid_reference_degenerate, &st.solid_correction_status})
        std::fill(values->begin(), values->end(), 7);

    sph_solid_restart_seed_051_defaults();
    expect_summaries_zero();
    for (const auto* values : {&st.solid_correction_determinant, &st.solid_velocity_gradient, &st.solid_strain_rate,
                               &st.solid_strain_rate_eq})
        EXPECT_EQ(*values, std::vector<double>(values->size(), 0.0));
    for (const auto* values :
         {&st.solid_reference_neighbor_count, &st.solid_reference_degenerate, &st.solid_correction_status})
        EXPECT_EQ(*values, std::vector<int32_t>(values->size(), 0));
    EXPECT_EQ(st.solid_stress, std::vector<double>(st.solid_stress.size(), 7.0));

    sph_solid_deallocate_state();
    plant();
    sph_solid_restart_seed_051_defaults();
    expect_summaries_zero();
}

// A short explosive row seeded at one particle: initial material from the particle, initial
// mass released / progress when both are positive, else the particle's mass; remaining mass
// initial less released, never below 0. The other particles are left alone.
TEST_F(RestartNames, ExplosiveSeedOfOneShortRow) {
    struct Row {
        double mass, released, progress, initial, remaining;
    };
    const std::vector<Row> rows = {
        {1.0, 2.0, 0.5, 4.0, 2.0},    // released over progress
        {3.0, 2.0, 0.0, 3.0, 1.0},    // no progress: the particle's mass
        {3.0, 5.0, 0.0, 3.0, 0.0},    // more released than the mass: none remains
        {3.0, 0.0, 0.25, 3.0, 3.0},   // nothing released yet
        {9.0, 1.5, 1.0, 1.5, 0.0},    // burnt whole
        {2.0, -1.0, 0.5, 2.0, 3.0},   // a negative release is no release
    };
    const int32_t n = static_cast<int32_t>(rows.size());
    ASSERT_EQ(sph_db_allocate(n), 0);
    ASSERT_EQ(sph_explosive_allocate_state(), 0);
    SphDatabase& d = sph_database;
    SphExplosiveState& e = sph_explosive_state;
    for (int32_t seeded = 0; seeded < n; ++seeded) {
        SCOPED_TRACE(seeded);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            d.mass[i] = rows[i].mass;
            d.material_id[i] = 5 + static_cast<int32_t>(i);
            e.explosive_released_mass[i] = rows[i].released;
            e.explosive_reaction_progress[i] = rows[i].progress;
            e.explosive_initial_material_id[i] = -1;
            e.explosive_initial_mass[i] = e.explosive_remaining_mass[i] = -1.0;
        }
        sph_restart_seed_explosive_041_defaults(seeded);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (static_cast<int32_t>(i) == seeded) {
                EXPECT_EQ(e.explosive_initial_material_id[i], 5 + seeded);
                EXPECT_EQ(e.explosive_initial_mass[i], rows[i].initial);
                EXPECT_EQ(e.explosive_remaining_mass[i], rows[i].remaining);
            } else {
                EXPECT_EQ(e.explosive_initial_material_id[i], -1);
                EXPECT_EQ(e.explosive_initial_mass[i], -1.0);
                EXPECT_EQ(e.explosive_remaining_mass[i], -1.0);
            }
        }
    }
}

// The modes an older coupling region lacks, set for one region at a time from its import
// mode: load mode 2 (facet force) for import mode 2 (facet load), else 1 (particle force);
// distribution 1 (uniform); contact state 0 (none). The other regions are left alone.
TEST_F(RestartNames, LegacyCouplingModesOfOneRegion) {
    const int32_t imports[3] = {1, 2, 3}, loads[3] = {1, 2, 1};
    SphDatabase& d = sph_database;
    d.coupling_regions.resize(3);
    for (int32_t region = 0; region < 3; ++region) {
        SCOPED_TRACE(region);
        for (std::size_t r = 0; r < 3; ++r) {
            SphCouplingRegionRecord& rec = d.coupling_regions[r];
            rec.coupling_region_import_mode = imports[r];
            rec.coupling_region_load_mode = rec.coupling_region_distribution_mode =
                rec.coupling_region_contact_state_mode = 9;
        }
        sph_restart_set_legacy_coupling_modes(region);
        for (int32_t r = 0; r < 3; ++r) {
            const SphCouplingRegionRecord& rec = d.coupling_regions[static_cast<std::size_t>(r)];
            EXPECT_EQ(rec.coupling_region_import_mode, imports[r]);
            EXPECT_EQ(rec.coupling_region_load_mode, r == region ? loads[r] : 9);
            EXPECT_EQ(rec.coupling_region_distribution_mode, r == region ? 1 : 9);
            EXPECT_EQ(rec.coupling_region_contact_state_mode, r == region ? 0 : 9);
        }
    }
}

}  // namespace

// Nodes that no section covers: they keep material 1, section 0 and the solid phase, and
// what becomes of them then depends on which materials the deck defines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sph_error.h"
#include "database/sph_database.h"
#include "input/sph_input_reader.h"
#include "quorrel_test.h"
#include "solver/sph_solver_explicit.h"

using namespace quorrel;

namespace {

// Material cards by the name the cases use, each with what its phase needs.
struct Material {
    const char* name;
    std::vector<std::string> cards;  // *MATERIAL and its data
    std::vector<std::string> setup;  // *QUORREL cards, after the time control
};

const Material water{"W",
                     {"*MATERIAL, NAME=W, TYPE=WATER", "*DENSITY", "1000.0"},
                     {"*QUORREL, EOS, TYPE=TAIT, MATERIAL=W, RHO0=1000.0, C0=10.0, GAMMA=7.0",
                      "*QUORREL, VISCOSITY, TYPE=MONAGHAN, MATERIAL=W, ALPHA=0.1, BETA=0.0, ETA2=0.01"}};
const Material gas{"G", {"*MATERIAL, NAME=G, TYPE=GAS", "*DENSITY", "1.2"},
                   {"*QUORREL, EOS, TYPE=IDEAL_GAS, MATERIAL=G, GAMMA=1.4, E0=2.5e5"}};
const Material steel{"S", {"*MATERIAL, NAME=S, TYPE=SOLID", "*DENSITY", "1.0", "*ELASTIC", "30.0, 0.25"}, {}};
const Material air{"A", {"*MATERIAL, NAME=A, TYPE=air", "*DENSITY", "1.0"}, {}};
const Material charge{"X",
                      {"*MATERIAL, NAME=X, TYPE=EXPLOSIVE", "*DENSITY", "1630.0"},
                      {"*QUORREL, EXPLOSIVE, MATERIAL=X, TYPE=PROGRAMMED_BURN, PRODUCT_MATERIAL=G, "
                       "DETONATION_VELOCITY=6930.0, ENERGY=4.3e6, BURN_TIME=1.0e-6"}};

// Three nodes, listed 21, 13, 12; only node 21 is in a section (set ONE). The first node
// outside every section in deck order is 13, not the lowest number, 12.
std::vector<std::string> deck(const std::vector<const Material*>& materials, const std::string& section) {
    std::vector<std::string> lines = {"*NODE", "21, 0.0, 0.0, 0.0", "13, 5.0, 0.0, 0.0", "12, 10.0, 0.0, 0.0",
                                      "*NSET, NSET=ONE", "21"};
    for (const Material* m : materials) lines.insert(lines.end(), m->cards.begin(), m->cards.end());
    lines.push_back(section);
    lines.push_back("*QUORREL, TIME CONTROL, DT=0.001, TIME=0.002, STEPS=2");
    // The explosive card names its product gas, whose EOS card must come before it.
    for (const bool explosive : {false, true})
        for (const Material* m : materials)
            if ((m == &charge) == explosive) lines.insert(lines.end(), m->setup.begin(), m->setup.end());
    lines.push_back("*QUORREL, PARTICLE CONTROL, H=0.1, MASS=2.0, VOLUME=0.002");
    lines.push_back("*QUORREL, BODY FORCE, X=0.0, Y=0.0, Z=-8.0");
    return lines;
}

class UnboundNodes : public test::DeckTest {};

// Any solid material makes the solid build check every phase-4 particle, so the unbound
// nodes fail it whichever material comes first, and the message names the first of them.
TEST_F(UnboundNodes, AnySolidMaterialFailsTheBuildNamingTheFirstUnboundNode) {
    const struct {
        const char* what;
        std::vector<const Material*> materials;
        std::string section;
    } cases[] = {
        {"gas first, solid section", {&gas, &steel}, "*SOLID SECTION, NSET=ONE, MATERIAL=S"},
        {"gas first, fluid section", {&gas, &steel}, "*FLUID SECTION, NSET=ONE, MATERIAL=G"},
        {"water first, solid section", {&water, &steel}, "*SOLID SECTION, NSET=ONE, MATERIAL=S"},
        {"solid first, fluid section", {&steel, &water}, "*FLUID SECTION, NSET=ONE, MATERIAL=W"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_EQ(sph_input_read(write_deck(deck(c.materials, c.section))), 0) << sph_error_message();
        EXPECT_EQ(sph_input_build_model(), sph_error_input);
        EXPECT_EQ(sph_error_message(), "active Solid particle is missing Solid section: node 13");
    }
}

// Without a solid material, the water and gas set-ups take every particle of their
// material, bound or not; any other material 1 leaves the unbound nodes as phase-4
// particles that no phase moves: after two steps under the body force, water and gas
// have fallen, and the others sit where they started, at rest.
TEST_F(UnboundNodes, WithoutSolidMaterialMaterialOneDecides) {
    const struct {
        const char* what;
        std::vector<const Material*> materials;
        std::string section;
        int bound_phase, unbound_phase;
    } cases[] = {
        {"water first", {&water}, "*FLUID SECTION, NSET=ONE, MATERIAL=W", sph_phase_water, sph_phase_water},
        {"gas first", {&gas}, "*FLUID SECTION, NSET=ONE, MATERIAL=G", sph_phase_gas, sph_phase_gas},
        {"a type of no phase first", {&air, &water}, "*FLUID SECTION, NSET=ONE, MATERIAL=W", sph_phase_water,
         sph_phase_solid},
        {"explosive first", {&charge, &gas}, "*FLUID SECTION, NSET=ONE, MATERIAL=G", sph_phase_gas, sph_phase_solid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_EQ(sph_input_read(write_deck(deck(c.materials, c.section))), 0) << sph_error_message();
        ASSERT_EQ(sph_input_build_model(), 0) << sph_error_message();
        const SphDatabase& d = sph_database;
        ASSERT_EQ(d.npart, 3);
        EXPECT_EQ(d.particle_phase[0], c.bound_phase);
        EXPECT_EQ(d.section_id[0], 1);
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(d.particle_phase[i], c.unbound_phase) << "node " << d.particle_id_ext[i];
            EXPECT_EQ(d.material_id[i], 1) << "node " << d.particle_id_ext[i];
            EXPECT_EQ(d.section_id[i], 0) << "node " << d.particle_id_ext[i];
        }
        ASSERT_EQ(sph_solver_run_explicit(), 0) << sph_error_message();
        for (int i = 0; i < 3; ++i) {
            const bool moves = (i == 0 ? c.bound_phase : c.unbound_phase) != sph_phase_solid;
            const std::size_t z = 3 * static_cast<std::size_t>(i) + 2;
            if (moves) {
                EXPECT_LT(d.x[z], 0.0) << "node " << d.particle_id_ext[i];
            } else {
                EXPECT_EQ(d.x[z], 0.0) << "node " << d.particle_id_ext[i];
                EXPECT_EQ(d.v[z], 0.0) << "node " << d.particle_id_ext[i];
            }
        }
    }
}

}  // namespace

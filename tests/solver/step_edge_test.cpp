// One step at the edge of the double range: a step whose integrated state leaves the range
// fails itself, a step that cannot move the clock is refused, and the step counter stops
// exactly at its largest value.
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/sph_control.h"
#include "core/sph_error.h"
#include "database/sph_database.h"
#include "gas/sph_gas.h"
#include "interface/sph_api.h"
#include "quorrel.h"
#include "quorrel_interface_test.h"
#include "quorrel_test.h"
#include "solid/sph_solid_state.h"

namespace quorrel {
namespace {

using Lines = std::vector<std::string>;
using Clock = std::pair<double, int32_t>;

Clock clock_now() {
    Clock c{-1.0, -1};
    EXPECT_EQ(sph_get_current_time(c.first, c.second), 0);
    return c;
}

// The restart file with one value of a particle's real record replaced: the record after
// the particle's integer record "<node> <phase> 0 1 1" holds x0, x, v, a and vhalf.
Lines with_real_replaced(Lines lines, const std::string& integers, std::size_t field, const std::string& value) {
    for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
        if (lines[k] != integers && lines[k] != integers + "\r") continue;
        std::istringstream in(lines[k + 1]);
        std::vector<std::string> fields;
        for (std::string f; in >> f;) fields.push_back(f);
        EXPECT_EQ(fields.size(), 15u) << lines[k + 1];
        if (fields.size() != 15u) return lines;
        fields[field] = value;
        std::string joined;
        for (const std::string& f : fields) joined += (joined.empty() ? "" : " ") + f;
        lines[k + 1] = joined + (lines[k + 1].ends_with("\r") ? "\r" : "");
        return lines;
    }
    ADD_FAILURE() << "no particle record " << integers;
    return lines;
}

class StepEdge : public test::DeckTest {
protected:
    void SetUp() override {
        test::DeckTest::SetUp();
        sph_initialize();
    }
    void TearDown() override {
        sph_finalize();
        test::DeckTest::TearDown();
    }
    bool build(const std::string& path) {
        const int status = sph_read_inp(path) != 0 ? 1 : sph_build_model();
        EXPECT_EQ(status, 0) << sph_error_message();
        return status == 0;
    }
};

// A 2 x 2 x 2 steel cube of spacing 1 (h 1: every pair within reach 2) at rest.
Lines solid_cube() {
    Lines lines = {"*NODE"};
    for (int k = 0; k < 8; ++k)
        lines.push_back(std::to_string(k + 1) + ", " + std::to_string(k & 1) + ".0, " + std::to_string((k >> 1) & 1) +
                        ".0, " + std::to_string((k >> 2) & 1) + ".0");
    const Lines rest = {"*NSET, NSET=BLOCK",
                        "1, 2, 3, 4, 5, 6, 7, 8",
                        "*MATERIAL, NAME=STEEL, TYPE=SOLID",
                        "*DENSITY",
                        "8000.0",
                        "*ELASTIC",
                        "2.0e11, 0.25",
                        "*SOLID SECTION, NSET=BLOCK, MATERIAL=STEEL",
                        "*QUORREL, TIME CONTROL, DT=1.0e-7, TIME=1.0e-6, STEPS=10"};
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

// One ideal gas particle (gamma 2, E0 1) of mass 1 at rest.
Lines gas_one() {
    return {"*NODE",
            "1, 0.0, 0.0, 0.0",
            "*NSET, NSET=BUBBLE",
            "1",
            "*MATERIAL, NAME=AIR, TYPE=GAS",
            "*DENSITY",
            "1.0",
            "*FLUID SECTION, NSET=BUBBLE, MATERIAL=AIR",
            "*QUORREL, TIME CONTROL, DT=1.0, TIME=4.0, STEPS=10",
            "*QUORREL, EOS, TYPE=IDEAL_GAS, MATERIAL=AIR, GAMMA=2.0, E0=1.0",
            "*QUORREL, PARTICLE CONTROL, H=0.5, MASS=1.0, VOLUME=1.0"};
}

// The step's own fields beyond the range: each fails the step with the first particle
// concerned, before the diagnostics sum it, and leaves time and step as they were (what
// the step already changed stays, as after any failing step).
TEST_F(StepEdge, AnIntegratedFieldBeyondTheRangeFailsItsStep) {
    struct Case {
        const char* name;
        std::function<bool()> prepare;  // builds the model and sets up the step
        double dt;                      // 0: the stable step
        std::string message;
        std::function<void()> check;  // what the failed step left
    };
    const double source[3] = {0.0, 0.0, 0.0};
    const std::vector<Case> cases = {
        // The water lattice three steps on, written and read back with node 1 moving down
        // at 1e308 and the clock at 0 (at the file's time, about 1e-6, the stable step of
        // about 5e-312 would not move the clock and is refused before it runs). Nodes 5 to
        // 8 lie about 1 mm above node 1, within its support, so each of their terms
        // m_j (v_1 - v_j) . grad W in its density rate is about 1e-6 * 1e308 * 2.6e11
        // (|dW/dr| at q = 1, h = 1 mm): beyond the range (of either sign, or NaN where
        // they meet the terms of nodes 2 to 4, which lie a little off its level by now).
        // Node 1 moves away from nodes 5 to 8 (no viscous term), and the stable step
        // h / (c0 + |v|) moves it by 0.5 mm: positions and velocities stay finite.
        {"water density after a restart",
         [this] {
             if (!build(std::string(QUORREL_TEST_DECKS) + "/restart_water.inp")) return false;
             if (sph_set_output_directory(dir_.string()) != 0) return false;  // step 3 writes
             for (int k = 0; k < 3; ++k) {
                 double dt = 0.0;
                 if (sph_estimate_stable_dt(dt) != 0 || sph_advance_explicit(dt) != 0) return false;
             }
             const std::string written = (dir_ / "written.rst").string();
             if (sph_write_restart(written) != 0) return false;
             Lines edited = with_real_replaced(test::read_lines(written), "1 1 0 1 1", 8, "-1.0e308");
             edited.at(1) = "0.0" + edited.at(1).substr(edited.at(1).find(' '));  // time, step, count
             return sph_read_restart(write_deck(edited, "\n", "edited.rst")) == 0 && sph_database.v[2] == -1e308;
         },
         0.0, "particle density is not finite (node 1)", [] { EXPECT_FALSE(std::isfinite(sph_database.rho[0])); }},
        // A source of mass 1e308 per unit time over a step of 2: m = 1 + 2e308.
        {"gas mass",
         [&] { return build(write_deck(gas_one())) && sph_gas_add_source_by_particle(0, 1e308, source, 0.0) == 0; },
         2.0, "particle mass is not finite (node 1)", [] { EXPECT_EQ(sph_database.mass[0], HUGE_VAL); }},
        // Node 2 (x = 1) moves away from node 1 at 1e307: node 1's velocity gradient is of
        // that order, its strain increment over 1e-7 of 1e300, and its stress of the wave
        // modulus (2.4e11) times that. The positions move by 1e300 at most.
        {"solid stress",
         [this] {
             if (!build(write_deck(solid_cube()))) return false;
             sph_database.v[3] = 1e307;
             return true;
         },
         1e-7, "Solid stress is not finite (node 1)",
         [] { EXPECT_FALSE(std::isfinite(sph_solid_state.solid_stress[0])); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool ready = c.prepare();
        EXPECT_TRUE(ready) << sph_error_message();
        if (ready) {
            double dt = c.dt;
            if (dt == 0.0) {
                ASSERT_EQ(sph_estimate_stable_dt(dt), 0) << sph_error_message();
            }
            const Clock before = clock_now();
            EXPECT_EQ(sph_advance_explicit(dt), 1);
            EXPECT_EQ(sph_error_code(), 1);
            EXPECT_EQ(sph_error_message(), c.message);
            EXPECT_EQ(clock_now(), before);
            c.check();
        }
        sph_initialize();
    }
}

// The reaction limit is a quarter of the burn time: for the smallest subnormal burn time
// 2^-1074 (4.9e-324) the quarter is below the double range and would read as "no limit",
// the deck's step 0.125 burning the charge at once; it fails instead. Three times that
// (1.5e-323) gives 0.75 * 2^-1074, which rounds to 2^-1074: the limit and, with SAFETY 1,
// the step. With SAFETY 0.5 that step is again below the range.
TEST_F(StepEdge, AReactionLimitBelowTheRangeFailsTheStableStep) {
    struct Case {
        const char* name;
        const char* burn_time;
        const char* safety;
        double step;  // 0: the estimate fails
        const char* message;
    };
    const Case cases[] = {
        {"burn time 4.9e-324", "4.9e-324", "1.0", 0.0, "Explosive reaction step limit rounds to zero"},
        {"burn time 1.5e-323", "1.5e-323", "1.0", 0x1p-1074, ""},
        {"burn time 1.5e-323 at SAFETY 0.5", "1.5e-323", "0.5", 0.0,
         "time step limit times the safety factor rounds to zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string deck =
            edited("explosive_one.inp",
                   {{15, std::string("*QUORREL, TIME CONTROL, DT=0.125, TIME=2.0, STEPS=100, SAFETY=") + c.safety},
                    {17, std::string("*QUORREL, EXPLOSIVE, MATERIAL=TNT, TYPE=PROGRAMMED_BURN, DETONATION_VELOCITY=4.0, "
                                     "ENERGY=5.0, BURN_TIME=") +
                             c.burn_time + ", PRODUCT_MATERIAL=FUMES, CONVERSION=PHASE"}});
        if (!build(deck)) continue;
        double dt = -1.0;
        if (c.step > 0.0) {
            EXPECT_EQ(sph_estimate_stable_dt(dt), 0) << sph_error_message();
            EXPECT_EQ(dt, c.step);
        } else {
            EXPECT_EQ(sph_estimate_stable_dt(dt), 1);
            EXPECT_EQ(sph_error_message(), c.message);
            // The run stops at its first stable step, before any step is taken.
            EXPECT_EQ(sph_run_explicit(), 1);
            EXPECT_EQ(sph_error_message(), c.message);
            EXPECT_EQ(clock_now(), (Clock{0.0, 0}));
        }
        sph_initialize();
    }
}

// Through the C interface, as a host drives it: a step below the spacing of the doubles at
// the current time is refused and changes nothing. After time 1.0 the spacing is 2^-52:
// 1 + 1e-17 and 1 + 2^-53 (a tie, to even) round to 1; 1 + 2^-52 does not.
class StepEdgeInterface : public test::DeckTest {
protected:
    void SetUp() override {
        test::DeckTest::SetUp();
        (void)quorrel_finalize();
    }
    void TearDown() override {
        (void)quorrel_finalize();
        test::DeckTest::TearDown();
    }
};

TEST_F(StepEdgeInterface, AStepThatDoesNotMoveTheClockIsRefused) {
    // One water particle falling under a pull of 8 (tests/app/worker/app_worker_drop.inp).
    const std::string drop = std::string(QUORREL_TEST_DATA) + "/app/worker/app_worker_drop.inp";
    const auto state = [] {
        std::vector<double> values(sph_database.x);
        values.insert(values.end(), sph_database.v.begin(), sph_database.v.end());
        values.insert(values.end(), sph_database.rho.begin(), sph_database.rho.end());
        return values;
    };
    const auto clock = [] {
        double time = -1.0;
        int step = -1;
        EXPECT_EQ(quorrel_get_current_time(&time, &step), 0);
        return std::pair<double, int>{time, step};
    };
    ASSERT_EQ(quorrel_initialize(), 0);
    ASSERT_EQ(quorrel_read_inp(drop.c_str()), 0) << test::last_error();
    ASSERT_EQ(quorrel_build_model(), 0) << test::last_error();
    ASSERT_EQ(quorrel_advance_explicit(1.0), 0) << test::last_error();
    for (const double dt : {1e-17, 1e-17, 0x1p-53}) {
        SCOPED_TRACE(dt);
        const std::vector<double> before = state();
        EXPECT_EQ(quorrel_advance_explicit(dt), 1);
        EXPECT_EQ(test::last_error(), (test::LastError{1, "time step is too small to change the current time"}));
        EXPECT_EQ(clock(), (std::pair<double, int>{1.0, 1}));
        EXPECT_EQ(state(), before) << "no motion";
    }
    EXPECT_EQ(quorrel_advance_explicit(0x1p-52), 0) << test::last_error();
    EXPECT_EQ(clock(), (std::pair<double, int>{1.0 + 0x1p-52, 2}));
}

}  // namespace
}  // namespace quorrel

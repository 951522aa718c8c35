/*
 * Tests the particle CSV writer: the header's 52 column names and its length, the file for an
 * empty database, the exact text of each particle line, the last column's coupling region lookup,
 * failures to open, and replacing an older file. Each test writes through sph_output_write_csv
 * into the fixture's directory and compares what read_file gives back, byte for byte. Lines end in
 * CRLF; reals are 24 characters wide with 16 digits after the point, and integer columns are
 * plain.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/sph_output.h"
#include "output_test_support.h"

namespace quorrel::test {
namespace {

// Zero as the writer prints a real: a leading blank in place of the sign, 16 fractional digits, a
// two-digit exponent.
constexpr const char* zero_real = "  0.0000000000000000E+00";

// A line of the particle CSV from its 52 fields, in column order.
std::string csv_line(const std::vector<std::string>& fields) {
    std::string line;
    // Commas go only between fields, so {"a", "b"} gives "a,b\r\n", with no trailing comma.
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) line += ',';
        line += fields[k];
    }
    return line + "\r\n";
}

class OutputCsvTest : public OutputTest {};

TEST_F(OutputCsvTest, HeaderHasTheFiftyTwoColumnsInOrder) {
    const std::string header(sph_output_csv_header());
    // The bare header, without its CRLF: 52 names joined by 51 commas.
    EXPECT_EQ(header.size(), 764u);
    const std::vector<std::string> names = test::csv_fields(header);
    ASSERT_EQ(names.size(), 52u);
    const struct {
        std::size_t column;  // 1-based
        const char* name;
    } spots[] = {{1, "id"},           {5, "section"},
                 {6, "x"},            {15, "h"},
                 {16, "explosive_detonation_time"}, {17, "explosive_lambda"},
                 {27, "solid_stress_zx"},           {32, "solid_acceleration_norm"},
                 {41, "blast_shell_mz"},            {46, "coupling_penetration"},
                 {47, "coupling_contact_flag"},     {51, "coupling_motion_flag"},
                 {52, "coupling_region_id"}};
    // column is 1-based, hence the index column - 1.
    for (const auto& s : spots) EXPECT_EQ(names[s.column - 1], s.name) << "column " << s.column;
    // No blank anywhere, so the names are split by commas alone.
    EXPECT_EQ(header.find(' '), std::string::npos);
}

TEST_F(OutputCsvTest, NoParticlesGivesTheHeaderAlone) {
    // Nothing is allocated, so only the header and its CRLF are written.
    ASSERT_EQ(sph_output_write_csv(path("empty.csv")), 0);
    EXPECT_EQ(read_file(path("empty.csv")), std::string(sph_output_csv_header()) + "\r\n");
}

TEST_F(OutputCsvTest, ParticleLinesCarryTheParticleState) {
    ASSERT_EQ(sph_db_allocate(2), 0);
    const double c0[3] = {1.5, -2.0, 0.25};
    const double c1[3] = {0.0, 0.0, 0.0};
    // The ids 41 and 7 passed here are what column 1 shows, not the slot indices 0 and 1.
    ASSERT_EQ(sph_db_set_node(0, 41, c0), 0);
    ASSERT_EQ(sph_db_set_node(1, 7, c1), 0);
    SphDatabase& d = sph_database;
    d.particle_phase[0] = 1;
    d.particle_status[0] = 2;
    d.material_id[0] = 3;
    d.section_id[0] = 2;
    d.v[0] = -1.0;
    d.v[1] = 0.5;
    d.v[2] = 4.0;
    d.rho[0] = 998.5;
    d.pressure[0] = -2.5;
    d.h[0] = 0.125;
    // Column 32 takes the norm of a: sqrt(9 + 16 + 144) = 13.
    d.a[0] = 3.0;  // |(3, -4, 12)| = 13
    d.a[1] = -4.0;
    d.a[2] = 12.0;
    // Scratch path with a trailing blank: the blank is not part of the name.
    ASSERT_EQ(sph_output_write_csv(path("p.csv") + "  "), 0);

    // Columns 1 to 15. Column 14 is never set by the test, and both particles print it as
    // 2.9314999999999998E+02.
    std::vector<std::string> first = {"41", "1", "2", "3", "2",
                                      "  1.5000000000000000E+00", " -2.0000000000000000E+00",
                                      "  2.5000000000000000E-01", " -1.0000000000000000E+00",
                                      "  5.0000000000000000E-01", "  4.0000000000000000E+00",
                                      "  9.9850000000000000E+02", " -2.5000000000000000E+00",
                                      "  2.9314999999999998E+02", "  1.2500000000000000E-01"};
    // With column 32 pushed between them, the zero runs for 16 to 31 and 33 to 46 fill out the
    // real columns; 47 to 52 print as integers.
    for (int c = 16; c <= 31; ++c) first.push_back(zero_real);
    first.push_back("  1.3000000000000000E+01");
    for (int c = 33; c <= 46; ++c) first.push_back(zero_real);
    for (int c = 47; c <= 52; ++c) first.push_back("0");
    ASSERT_EQ(first.size(), 52u);

    // The second particle keeps the defaults of a new particle.
    std::vector<std::string> second = {"7", "4", "0", "1", "0"};
    for (int c = 6; c <= 11; ++c) second.push_back(zero_real);
    // Columns 12 and 15, rho and h, are nonzero by default (1000 and 1); column 13 stays zero.
    second.push_back("  1.0000000000000000E+03");
    second.push_back(zero_real);
    second.push_back("  2.9314999999999998E+02");
    second.push_back("  1.0000000000000000E+00");
    for (int c = 16; c <= 46; ++c) second.push_back(zero_real);
    for (int c = 47; c <= 52; ++c) second.push_back("0");

    EXPECT_EQ(read_file(path("p.csv")),
              std::string(sph_output_csv_header()) + "\r\n" + csv_line(first) + csv_line(second));
}

TEST_F(OutputCsvTest, CouplingRegionIdIsTheFirstEnabledRegionHoldingTheParticle) {
    ASSERT_EQ(sph_db_allocate(5), 0);
    struct Region {
        int32_t enabled;
        std::vector<int32_t> particles;  // 0-based
    };
    const std::vector<Region> regions = {
        {0, {0, 1}},     // region 1, disabled: particle 0 is in it alone
        {1, {1, 2}},     // region 2
        {1, {2, 3, 1}},  // region 3: 1 and 2 already belong to region 2
        {1, {99, -1}},   // region 4: indices of no particle are ignored
    };
    for (const Region& r : regions) {
        SphCouplingRegionRecord rec;
        rec.coupling_region_enabled = r.enabled;
        rec.coupling_region_particles = r.particles;
        sph_database.coupling_regions.push_back(rec);
    }
    ASSERT_EQ(sph_output_write_csv(path("r.csv")), 0);
    const std::string text = read_file(path("r.csv"));
    std::vector<std::string> last_fields;
    // Skips the header line; for each particle line, the text after its last comma is
    // coupling_region_id.
    std::size_t pos = text.find("\r\n") + 2;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        const std::string line = text.substr(pos, end - pos);
        last_fields.push_back(line.substr(line.rfind(',') + 1));
        pos = end + 2;
    }
    // Regions count from 1 in list order. Particle 0 lies only in the disabled region: 0.
    // Particles 1 and 2 meet region 2 first: 2. Particle 3 appears only in region 3: 3. Particle 4
    // is in no region: 0.
    EXPECT_EQ(last_fields, (std::vector<std::string>{"0", "2", "2", "3", "0"}));
    // The single-particle query gives the same column; 99 sits in region 4's list but is no
    // particle, and neither is -1 or 5.
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(std::to_string(sph_output_coupling_region_id(i)), last_fields[static_cast<std::size_t>(i)]) << i;
    // An index outside 0 to 4 gives 0 and not an error.
    for (int32_t i : {-1, 5, 99}) EXPECT_EQ(sph_output_coupling_region_id(i), 0) << i;
}

// The message names the file, and says so when a directory is in the way.
TEST_F(OutputCsvTest, FileThatCannotBeOpenedFails) {
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {path("missing/p.csv"), "failed to open CSV output file: " + path("missing/p.csv")},
        {dir_.string(), "failed to open CSV output file: " + dir_.string() + " is a directory"},
        {"", "failed to open CSV output file"},
    };
    for (const auto& c : cases) {
        // Cleared before every case, so the code and message checked come from this call alone.
        sph_error_clear();
        EXPECT_EQ(sph_output_write_csv(c.path), sph_error_io) << c.path;
        EXPECT_EQ(sph_error_code(), sph_error_io);
        EXPECT_EQ(sph_error_message(), c.message);
    }
}

TEST_F(OutputCsvTest, OldContentIsReplaced) {
    {
        std::ofstream old(path("p.csv"), std::ios::binary);
        // 5000 bytes is longer than the header line, so any leftover tail would show in the
        // comparison.
        old << std::string(5000, 'x');
    }
    ASSERT_EQ(sph_output_write_csv(path("p.csv")), 0);
    EXPECT_EQ(read_file(path("p.csv")), std::string(sph_output_csv_header()) + "\r\n");
}

}  // namespace
}  // namespace quorrel::test

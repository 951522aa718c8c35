// A deck saved with a UTF-8 byte-order mark reads as the same deck without it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sph_error.h"
#include "database/sph_database.h"
#include "input/sph_input_reader.h"
#include "quorrel_test.h"

using namespace quorrel;

namespace {

const std::string bom = "\xEF\xBB\xBF";

class DeckByteOrderMark : public test::DeckTest {
protected:
    // input_water.inp without its comment line, so that the mark stands before *NODE.
    std::vector<std::string> water() const {
        std::vector<std::string> lines = test::read_lines(std::string(QUORREL_TEST_DECKS) + "/input_water.inp");
        lines.erase(lines.begin());
        return lines;
    }
};

TEST_F(DeckByteOrderMark, MarkAtTheStartIsSkipped) {
    for (const char* eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol[0] == '\n' ? "LF" : "CR LF");
        SetUp();
        std::vector<std::string> lines = water();
        lines[0] = bom + lines[0];
        ASSERT_EQ(sph_input_read(write_deck(lines, eol)), 0) << sph_error_message();
        ASSERT_EQ(sph_input_build_model(), 0) << sph_error_message();
        const SphDatabase& d = sph_database;
        ASSERT_EQ(d.npart, 2);
        EXPECT_EQ(d.particle_id_ext[0], 1);
        EXPECT_EQ(d.x[3], 1.0);  // node 2 at (1, 0, 0)
        EXPECT_EQ(d.particle_phase[1], sph_phase_water);
    }
}

// The mark is not a line of its own: a failure on the density line (line 12 here) is
// located at the same line number as in the deck without it.
TEST_F(DeckByteOrderMark, LineNumbersAreThoseOfTheFile) {
    std::vector<std::string> lines = water();
    lines[0] = bom + lines[0];
    lines[11] = "heavy";
    const std::string path = write_deck(lines);
    EXPECT_EQ(sph_input_read(path), sph_error_input);
    EXPECT_EQ(sph_error_message(), path + ":12: invalid density value");
}

// Only one mark, and only at the very start of the file: anywhere else it is text, so a
// keyword behind it is no keyword.
TEST_F(DeckByteOrderMark, MarkElsewhereIsText) {
    const struct {
        const char* what;
        std::string first_line_prefix;
    } cases[] = {
        {"two marks", bom + bom},
        {"a blank before the mark", " " + bom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::vector<std::string> lines = water();
        lines[0] = c.first_line_prefix + lines[0];
        ASSERT_EQ(sph_input_read(write_deck(lines)), 0) << sph_error_message();
        EXPECT_EQ(sph_database.npart, 0);
        EXPECT_EQ(sph_input_build_model(), sph_error_input);
        EXPECT_EQ(sph_error_message(), "input is missing *NODE particle data");
    }
    // A mark before a later keyword leaves that line a data line of the block above it.
    SetUp();
    std::vector<std::string> lines = water();
    lines[9] = bom + lines[9];  // *MATERIAL, under *ELSET: an element-set member
    const std::string path = write_deck(lines);
    EXPECT_EQ(sph_input_read(path), sph_error_input);
    EXPECT_EQ(sph_error_message(), path + ":10: invalid set member id");
}

}  // namespace

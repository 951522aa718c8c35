// The neighbour search held against every pair on seeded random models of the shapes that
// reach each of its paths, at every vector level: grids held whole and grids of occupied
// cells only (sorted by insertion or by radix), lone cells, the single-precision
// prefilter on and off, storage found, grown, sized by a count, capped and refused.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/sph_error.h"
#include "database/sph_database.h"
#include "neighbor_reference.h"
#include "particle/sph_neighbor.h"
#include "quorrel_test.h"

using namespace quorrel;
using test::NeighborCloud;

namespace {

using Rng = std::mt19937_64;
constexpr double infinity = std::numeric_limits<double>::infinity();

double uniform(Rng& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
int between(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

struct Shape {
    std::string what;
    NeighborCloud cloud;
};

// Every other model of a family has about a third of its points taking no part.
void take_part_alternately(std::vector<Shape>& shapes, Rng& rng) {
    for (std::size_t m = 1; m < shapes.size(); m += 2) {
        NeighborCloud& c = shapes[m].cloud;
        c.part.resize(static_cast<std::size_t>(c.count()));
        for (uint8_t& p : c.part) p = between(rng, 0, 2) != 0;
        shapes[m].what += ", a subset";
    }
}

// A few points spread over a box of hundreds of cells a side, mostly flat: the grid keeps
// only the occupied cells, and nearly every point is alone around its cell. With 3, 7, 15
// or 31 points each in a cell of its own, the cells and the end mark fill their storage
// exactly (from a released scratch), so a read past them leaves the allocation.
std::vector<Shape> sparse_boxes() {
    std::vector<Shape> shapes(1);
    shapes[0].what = "three water nodes of a wide flat box";
    shapes[0].cloud.add(0.0, 0.0, 0.0, 0.5);
    shapes[0].cloud.add(297.0, 297.0, 0.0, 0.5);
    shapes[0].cloud.add(292.0, 297.0, 0.0, 0.5);
    Rng rng(4701);
    for (int m = 0; m < 240; ++m) {
        Shape s{"few points, model " + std::to_string(m), {}};
        const int n = (4 << (m % 4)) - 1;
        const double h = uniform(rng, 0.3, 1.0), width = 2.0 * h * between(rng, 40, 400);
        const double depth = m % 3 == 0 ? 0.0 : 2.0 * h * between(rng, 0, 6);
        const double at = uniform(rng, -1e4, 1e4);
        for (int i = 0; i < n; ++i)
            s.cloud.add(at + uniform(rng, 0.0, width), at - uniform(rng, 0.0, width), at + uniform(rng, 0.0, depth), h);
        // Now and then a last point within reach of the one before it.
        if (m % 5 == 0) {
            const double* prev = &s.cloud.x[3 * static_cast<std::size_t>(n - 2)];
            for (int k = 0; k < 3; ++k) s.cloud.x[3 * static_cast<std::size_t>(n - 1) + k] = prev[k] + 0.9 * h;
        }
        shapes.push_back(std::move(s));
    }
    take_part_alternately(shapes, rng);
    return shapes;
}

// Lattices of spacing 2h, so that the points lie on cell faces, with h and the origin of
// random bits (the quotients by the cell then round either way) and some points moved an
// ulp along one axis; a far point makes every fourth grid one of occupied cells.
std::vector<Shape> face_lattices() {
    std::vector<Shape> shapes(1);
    shapes[0].what = "three points on y, two of them a hair within 2h";
    for (const double y : {0.0, 6.547566807605092, 9.821350211407637}) shapes[0].cloud.add(0.0, y, 0.0, 1.636891701901273);
    Rng rng(4702);
    for (int m = 0; m < 36; ++m) {
        const int kind = m % 3;  // a line, a sheet, a cube
        const int nx = kind == 0 ? 60 : kind == 1 ? 14 : 7, ny = kind == 0 ? 1 : nx, nz = kind == 2 ? nx : 1;
        const double h = std::exp(uniform(rng, std::log(0.01), std::log(100.0))), s = 2.0 * h;
        const double o[3] = {uniform(rng, -1e3, 1e3), uniform(rng, -1e3, 1e3), m % 2 == 0 ? 0.0 : uniform(rng, -50.0, 0.0)};
        Shape shape{"lattice of spacing 2h " + std::to_string(nx) + "x" + std::to_string(ny) + "x" + std::to_string(nz) +
                        ", model " + std::to_string(m),
                    {}};
        NeighborCloud& c = shape.cloud;
        for (int k = 0; k < nx * ny * nz; ++k) c.add(o[0] + (k % nx) * s, o[1] + (k / nx % ny) * s, o[2] + (k / nx / ny) * s, h);
        for (std::size_t i = 0; i < c.h.size(); ++i) {
            if (between(rng, 0, 2) != 0) continue;
            double& v = c.x[3 * i + static_cast<std::size_t>(between(rng, 0, 2))];
            v = std::nextafter(v, between(rng, 0, 1) != 0 ? infinity : -infinity);
        }
        if (m % 4 == 3) c.add(o[0] + 1e6 * s, o[1], o[2], h);
        shapes.push_back(std::move(shape));
    }
    take_part_alternately(shapes, rng);
    return shapes;
}

// Isolated pairs 2 max(h) apart along an axis or a Pythagorean direction, exactly (t a
// power of two, so every coordinate and square is exact) or one ulp nearer or farther, the
// larger h on either point; anchors on integer multiples of t, or on an offset of random
// bits where the differences round.
std::vector<Shape> support_pairs() {
    struct Direction {
        int a, b, c, length;
    };
    const Direction directions[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {3, 4, 0, 5}, {0, 3, 4, 5},
                                    {1, 2, 2, 3}, {2, 3, 6, 7}, {2, 6, 9, 11}, {-3, 0, -4, 5}};
    std::vector<Shape> shapes;
    Rng rng(4703);
    for (int m = 0; m < 16; ++m) {
        const double t = std::ldexp(1.0, between(rng, -20, 20));
        const bool exact_anchor = m % 4 != 3;
        const double base = exact_anchor ? t * between(rng, -1000000, 1000000) : uniform(rng, -1e6, 1e6) * t;
        Shape s{"pairs at the support, model " + std::to_string(m), {}};
        for (int k = 0; k < 216; ++k) {
            const Direction& d = directions[k % 9];
            const double reach = d.length * t, anchor[3] = {base + 40.0 * reach * (k % 6), base - 40.0 * reach * (k / 6 % 6),
                                                            base + 40.0 * reach * (k / 36)};
            double q[3] = {anchor[0] + d.a * t, anchor[1] + d.b * t, anchor[2] + d.c * t};
            const int nudge = k / 9 % 3;  // 0: as is, 1: an ulp nearer, 2: an ulp farther
            const int axis = d.a != 0 ? 0 : 1;
            if (nudge != 0) q[axis] = std::nextafter(q[axis], (nudge == 1) == (q[axis] > anchor[axis]) ? -infinity : infinity);
            const double small = 0.5 * reach * uniform(rng, 0.25, 1.0);
            const bool first_larger = k % 2 == 0;
            s.cloud.add(anchor[0], anchor[1], anchor[2], first_larger ? 0.5 * reach : small);
            s.cloud.add(q[0], q[1], q[2], first_larger ? small : 0.5 * reach);
        }
        shapes.push_back(std::move(s));
    }
    take_part_alternately(shapes, rng);
    return shapes;
}

// A cluster of mixed h with far points (a thousand to 1e15 supports off, along one axis or
// all, on either side, sometimes as a pair), two clusters far apart, or pairs at +-1e31.
std::vector<Shape> clusters_and_far_points() {
    std::vector<Shape> shapes;
    Rng rng(4704);
    for (int m = 0; m < 40; ++m) {
        Shape s{"cluster, model " + std::to_string(m), {}};
        NeighborCloud& c = s.cloud;
        const double h = uniform(rng, 0.001, 2.0), at = uniform(rng, -1e4, 1e4), radius = 2.0 * h * uniform(rng, 2.0, 6.0);
        const int n = between(rng, 30, 300);
        for (int i = 0; i < n; ++i)
            c.add(at + uniform(rng, -radius, radius), at + uniform(rng, -radius, radius), -at + uniform(rng, -radius, radius),
                  h * uniform(rng, 1.0, 3.0));
        const int kind = m % 4;
        if (kind == 0 || kind == 1) {
            for (int k = between(rng, 1, 3); k > 0; --k) {
                const double far = (between(rng, 0, 1) != 0 ? 2.0 : -2.0) * h * std::pow(10.0, between(rng, 3, 15));
                const bool all_axes = kind == 1;
                const double p[3] = {at + far, at + (all_axes ? far * 0.7 : 0.0), -at + (all_axes ? -far * 0.3 : 0.0)};
                c.add(p[0], p[1], p[2], h);
                if (k == 1 && m % 8 < 4) c.add(p[0] + 1.5 * h, p[1], p[2], h);
            }
        } else if (kind == 2) {
            const double apart = 2.0 * h * std::pow(10.0, between(rng, 3, 6));
            for (int i = 0; i < n; ++i) c.add(c.x[3 * i] + apart, c.x[3 * i + 1], c.x[3 * i + 2] - apart, c.h[static_cast<std::size_t>(i)]);
        } else {
            for (const double side : {-1e31, 1e31}) {
                c.add(side, side, 0.0, h);
                c.add(side, side + 1.9 * h, 0.0, h);
            }
        }
        shapes.push_back(std::move(s));
    }
    take_part_alternately(shapes, rng);
    return shapes;
}

// Clouds from many points a cell to about one in a hundred cells (past the cell limit,
// where the radix sort orders them), lines and sheets along every axis, and coincident
// points; h mixed up to fourfold, coordinates offset either way.
std::vector<Shape> clouds_lines_and_sheets() {
    std::vector<Shape> shapes;
    Rng rng(4705);
    for (int m = 0; m < 36; ++m) {
        const int kind = m % 3;
        const int n = between(rng, 150, 1200);
        const double h = uniform(rng, 0.01, 1.0), at = uniform(rng, -1e5, 1e5);
        Shape s{(kind == 0 ? "cloud" : kind == 1 ? "line" : "sheet") + std::string(", model ") + std::to_string(m), {}};
        NeighborCloud& c = s.cloud;
        // Cells a point (of a sheet's plane): from about a third up to 200.
        const double cells = n * std::exp2(uniform(rng, -1.5, 7.7));
        const double width = 2.0 * h * (kind == 2 ? std::sqrt(cells) : std::cbrt(cells));
        const int axis = between(rng, 0, 2);
        for (int i = 0; i < n; ++i) {
            double p[3];
            for (int k = 0; k < 3; ++k) p[k] = at + uniform(rng, 0.0, width);
            if (kind == 1) {
                p[axis] = at + 2.0 * h * 0.6 * i + uniform(rng, -0.1, 0.1) * h;
                p[(axis + 1) % 3] = p[(axis + 2) % 3] = at;
            } else if (kind == 2) {
                p[axis] = -at;
            }
            c.add(p[0], p[1], p[2], h * uniform(rng, 1.0, 4.0));
        }
        // Copies of some points, and in every fourth model a block of forty at one point.
        for (int k = between(rng, 0, 20); k > 0; --k) {
            const std::size_t i = static_cast<std::size_t>(between(rng, 0, n - 1));
            c.add(c.x[3 * i], c.x[3 * i + 1], c.x[3 * i + 2], h * uniform(rng, 1.0, 4.0));
        }
        for (int k = m % 4 == 0 ? 40 : 0; k > 0; --k) c.add(c.x[0], c.x[1], c.x[2], c.h[0]);
        shapes.push_back(std::move(s));
    }
    take_part_alternately(shapes, rng);
    return shapes;
}

// One model's search, into fresh storage (sized by a count, as a first search is) and into
// the storage the models before it left (too small or large enough), against every pair.
void expect_all_pairs(const std::vector<Shape>& shapes, bool release_scratch) {
    SphNeighborList reused;
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.what);
        const auto expected = test::all_pairs(s.cloud);
        if (release_scratch) sph_neighbor_release_scratch();
        SphNeighborList fresh;
        ASSERT_EQ(sph_neighbor_search(s.cloud.points(), INT64_MAX, fresh), 0) << sph_error_message();
        EXPECT_EQ(test::check_lists(s.cloud, expected, fresh), "");
        if (release_scratch) sph_neighbor_release_scratch();
        ASSERT_EQ(sph_neighbor_search(s.cloud.points(), INT64_MAX, reused), 0) << sph_error_message();
        EXPECT_EQ(test::check_lists(s.cloud, expected, reused), "");
    }
}

}  // namespace

class NeighborDifferential : public test::AtEveryLevel<test::QuorrelTest> {};

TEST_P(NeighborDifferential, SparseBoxesOfAFewPoints) { expect_all_pairs(sparse_boxes(), true); }
TEST_P(NeighborDifferential, PointsOnCellFacesAndAnUlpAside) { expect_all_pairs(face_lattices(), false); }
TEST_P(NeighborDifferential, PairsAtTheSupportAndAnUlpAside) { expect_all_pairs(support_pairs(), false); }
TEST_P(NeighborDifferential, ClustersWithFarPoints) { expect_all_pairs(clusters_and_far_points(), false); }
TEST_P(NeighborDifferential, CloudsLinesSheetsAndCoincidentPoints) { expect_all_pairs(clouds_lines_and_sheets(), false); }

TEST_P(NeighborDifferential, CapacityAndMemoryLimits) {
    // One model of each family. A search allowed one link fewer than it finds fails, keeping
    // the runs before the failing point and that point's up to the capacity, whether its
    // storage grows as it goes (fresh) or already holds them all (reused); allowed exactly
    // its links it passes. Beyond the memory limit it fails before storing.
    const std::vector<Shape> shapes = {sparse_boxes()[16], face_lattices()[3], support_pairs()[1],
                                       clusters_and_far_points()[2], clouds_lines_and_sheets()[4]};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.what);
        const auto expected = test::all_pairs(s.cloud);
        SphNeighborList full;
        ASSERT_EQ(sph_neighbor_search(s.cloud.points(), INT64_MAX, full), 0);
        ASSERT_EQ(test::check_lists(s.cloud, expected, full), "");
        const int64_t links = full.total_links;
        ASSERT_GT(links, 1);
        SphNeighborList fresh, reused = full;
        for (SphNeighborList* list : {&fresh, &reused}) {
            EXPECT_EQ(sph_neighbor_search(s.cloud.points(), links - 1, *list), 1);
            EXPECT_EQ(sph_error_message(), "neighbor table capacity is too small");
            EXPECT_EQ(test::check_capped(s.cloud, full, *list, links - 1), "");
            EXPECT_EQ(sph_neighbor_search(s.cloud.points(), links, *list), 0);
            EXPECT_EQ(test::check_lists(s.cloud, expected, *list), "");
        }
        sph_neighbor.neighbor_memory_limit = static_cast<uint64_t>(links) * sizeof(int32_t) / 2;
        SphNeighborList limited;
        EXPECT_EQ(sph_neighbor_search(s.cloud.points(), INT64_MAX, limited), 5);
        EXPECT_EQ(sph_error_message(), "failed to allocate neighbor storage");
        sph_neighbor.neighbor_memory_limit = static_cast<uint64_t>(links) * sizeof(int32_t) + 4096;
        EXPECT_EQ(sph_neighbor_search(s.cloud.points(), INT64_MAX, limited), 0);
        EXPECT_EQ(test::check_lists(s.cloud, expected, limited), "");
        sph_neighbor.neighbor_memory_limit = 0;
    }
}

TEST_P(NeighborDifferential, DatabaseRebuildAndNoPointTakingPart) {
    // The database's rebuild searches every particle into its own lists.
    for (const Shape& s : {face_lattices()[0], clusters_and_far_points()[4]}) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(sph_db_allocate(s.cloud.count()), 0);
        for (int32_t i = 0; i < s.cloud.count(); ++i) {
            ASSERT_EQ(sph_db_set_node(i, i + 1, &s.cloud.x[3 * static_cast<std::size_t>(i)]), 0);
            sph_database.h[static_cast<std::size_t>(i)] = s.cloud.h[static_cast<std::size_t>(i)];
        }
        ASSERT_EQ(sph_neighbor_rebuild(), 0);
        SphNeighborList view;
        view.neighbor_count = sph_database.neighbor_count;
        view.neighbor_offset = sph_database.neighbor_offset;
        view.neighbor_list = sph_database.neighbor_list;
        view.particle_cell_id = sph_database.particle_cell_id;
        view.cell_next = sph_database.cell_next;
        view.cell_head = sph_database.cell_head;
        view.total_links = sph_neighbor.neighbor_total_links;
        EXPECT_EQ(test::check_lists(s.cloud, test::all_pairs(s.cloud), view), "");
    }
    // No point taking part: every run empty, in storage that held a model before.
    Shape none = clouds_lines_and_sheets()[0];
    SphNeighborList list;
    ASSERT_EQ(sph_neighbor_search(none.cloud.points(), INT64_MAX, list), 0);
    none.cloud.part.assign(static_cast<std::size_t>(none.cloud.count()), 0);
    ASSERT_EQ(sph_neighbor_search(none.cloud.points(), INT64_MAX, list), 0);
    EXPECT_EQ(test::check_lists(none.cloud, test::all_pairs(none.cloud), list), "");
    EXPECT_EQ(list.total_links, 0);
}

TEST_P(NeighborDifferential, SupportsWhoseSquaresLeaveTheSingleOrDoubleRange) {
    // Points at multiples of h. At h = 2^-256 the squared supports (about 3e-154) lie below
    // the single-precision range, where every distance would round to zero: of three points
    // 1.4h apart, the two 2.8h apart are not within 2h. At h = 1e154 the squared support
    // (4e308) passes the largest double: of a pair h apart and one 3h apart only the first
    // is within it, and the search may refuse such lengths instead; at 1e153 it may not.
    struct Row {
        const char* what;
        double h;
        std::vector<std::array<double, 4>> points;  // x, y, z and h in units of h
        bool may_refuse;
        int64_t links;
    };
    const std::vector<std::array<double, 4>> apart = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 3, 0, 1}, {-3, -3, 0, 0.6}};
    const std::vector<Row> rows = {
        {"h 2^-256", std::ldexp(1.0, -256), {{0, 0, 0, 1}, {1.4, 0, 0, 1}, {2.8, 0, 0, 1}}, false, 4},
        {"h 1e153", 1e153, apart, false, 2},
        {"h 1e154", 1e154, apart, true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        NeighborCloud c;
        for (const auto& p : row.points) c.add(p[0] * row.h, p[1] * row.h, p[2] * row.h, p[3] * row.h);
        SphNeighborList list;
        const int status = sph_neighbor_search(c.points(), INT64_MAX, list);
        if (row.may_refuse && status == 1) {
            EXPECT_NE(sph_error_message(), "OK");
            continue;
        }
        ASSERT_EQ(status, 0) << sph_error_message();
        EXPECT_EQ(test::check_lists(c, test::all_pairs(c), list), "");
        EXPECT_EQ(list.total_links, row.links);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, NeighborDifferential, test::every_level, test::level_name);

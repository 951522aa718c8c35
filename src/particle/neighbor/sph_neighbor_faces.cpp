// Pairs that rounding put two cells apart (see face_band in the frame): the cells near a
// face that face each other across the cell between them scan each other too.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "particle/neighbor/sph_neighbor_frame.h"
#include "particle/neighbor/sph_neighbor_rows.h"

namespace quorrel::neighbor_detail {
namespace {

// The rank of the occupied cell at `coord`, or -1 where there is none.
int64_t find_cell(const Frame& f, const CellTable& cells, const int64_t coord[3]) {
    for (int k = 0; k < 3; ++k)
        if (coord[k] < 0 || coord[k] >= f.dims[k]) return -1;
    const int64_t key = coord[0] + f.dims[0] * (coord[2] * f.dims[1] + coord[1]);
    if (f.cell_rank != nullptr) return f.cell_rank[key];
    const int64_t* first = cells.cell_key.data();
    const int64_t* at = std::lower_bound(first, first + f.cells, key);
    return at != first + f.cells && *at == key ? at - first : -1;
}

// Empties the face coordinates of an axis of `dim` cells, kept modulo a whole number of
// 64-bit words: the axis's own length where it is short beside the occupied cells, else
// about a bit an occupied cell. Coordinates that fall together only make the test below
// say yes where it need not, never no where a pair may be.
void clear_axis(FaceCoords& fc, int64_t dim, int64_t cells) {
    const std::size_t words = static_cast<std::size_t>(std::min(dim, cells + 4096) / 64 + 1);
    fc.low_bits.assign(words, 0);
    fc.high_bits.assign(words, 0);
}

void note_axis(FaceCoords& fc, int64_t coord, bool low, bool high) {
    const std::size_t a = static_cast<std::size_t>(coord) % (64 * fc.low_bits.size());
    fc.low_bits[a / 64] |= static_cast<uint64_t>(low) << (a % 64);
    fc.high_bits[a / 64] |= static_cast<uint64_t>(high) << (a % 64);
}

// Whether some cell near its upper face along the axis has one two further near its lower
// face: else no pair is two cells apart along it. Bit a of the upper set against bit a + 2
// of the lower, around the end.
bool axis_may_pair(const FaceCoords& fc) {
    const std::size_t n = fc.low_bits.size();
    for (std::size_t w = 0; w < n; ++w) {
        const uint64_t above = (fc.low_bits[w] >> 2) | (fc.low_bits[(w + 1) % n] << 62);
        if (fc.high_bits[w] & above) return true;
    }
    return false;
}

// Visits the occupied cells two away from the cell at `coord` along some axis, in scan
// order (dz, dy, dx from -2 to 2), that lie beyond the faces of `mask`: visit(d, e) with
// the offset and the rank, until it returns true.
template <class Visit>
bool visit_two_away(const Frame& f, const CellTable& cells, const int64_t coord[3], unsigned mask, Visit visit) {
    int64_t from[3], to[3];
    for (int k = 0; k < 3; ++k) {
        from[k] = -1 - static_cast<int64_t>((mask >> (2 * k)) & 1);
        to[k] = 1 + static_cast<int64_t>((mask >> (2 * k + 1)) & 1);
    }
    for (int64_t dz = from[2]; dz <= to[2]; ++dz)
        for (int64_t dy = from[1]; dy <= to[1]; ++dy)
            for (int64_t dx = from[0]; dx <= to[0]; ++dx) {
                if (std::max({std::abs(dx), std::abs(dy), std::abs(dz)}) < 2) continue;
                const int64_t d[3] = {dx, dy, dz}, at[3] = {coord[0] + dx, coord[1] + dy, coord[2] + dz};
                const int64_t e = find_cell(f, cells, at);
                if (e >= 0 && visit(d, e)) return true;
            }
    return false;
}

// The cells two away from cell c (rank) that may hold a neighbour of its points, as ranges
// of sorted positions: along each axis where c's points lie near a face, the cell beyond
// the next, when its own points lie near the facing face.
void face_ranges_of(const Frame& f, const CellTable& cells, int64_t c, unsigned mask, RowTables& rows) {
    int64_t coord[3];
    cell_coords(f, cells.cell_key[static_cast<std::size_t>(c)], coord);
    visit_two_away(f, cells, coord, mask, [&](const int64_t d[3], int64_t e) {
        // Its points must lie near the faces facing c along every axis it is two away.
        unsigned facing = 0;
        for (int k = 0; k < 3; ++k)
            if (std::abs(d[k]) == 2) facing |= 1u << (2 * k + (d[k] < 0 ? 1 : 0));
        if ((rows.face_mask[static_cast<std::size_t>(e)] & facing) == facing)
            rows.extra_ranges.push_back({cells.cell_start[static_cast<std::size_t>(e)],
                                         cells.cell_start[static_cast<std::size_t>(e) + 1]});
        return false;
    });
}

}  // namespace

// The axes along which two cells near faces face each other two apart, and along those,
// the cells two away that each cell's points must scan.
void start_faces(const Frame& f, RowTables& rows) {
    rows.near_faces = false;
    if (!f.near_faces) return;
    rows.face_mask.assign(static_cast<std::size_t>(f.cells), 0);
    for (int k = 0; k < 3; ++k) clear_axis(rows.face_axes[k], f.dims[k], f.cells);
}

// A lone cell's stays 0: its point lies near none.
void note_faces(const Frame& f, int64_t c, const int64_t coord[3], const double e[6], RowTables& rows) {
    const unsigned mask = face_mask(f, e, coord);
    if (mask == 0) return;
    rows.face_mask[static_cast<std::size_t>(c)] = static_cast<uint8_t>(mask);
    rows.near_faces = true;
    for (int k = 0; k < 3; ++k)
        if ((mask >> (2 * k)) & 3u) note_axis(rows.face_axes[k], coord[k], (mask >> (2 * k)) & 1u, (mask >> (2 * k + 1)) & 1u);
}

void find_face_pairs(Frame& f, const CellTable& cells, RowTables& rows) {
    f.face_pairs = false;
    if (!rows.near_faces) return;
    uint8_t live = 0;  // the faces of axes along which a pair can be two cells apart
    for (int k = 0; k < 3; ++k)
        if (axis_may_pair(rows.face_axes[k])) live |= static_cast<uint8_t>(3u << (2 * k));
    if (live == 0) return;
    for (uint8_t& m : rows.face_mask) m &= live;
    rows.extra_ranges.clear();
    rows.extra_at.assign(rows.rows_of.size() + 1, 0);
    // Each slot's ranges end where the next slot's begin: slots run in key order.
    for (int64_t c = 0; c < f.cells; ++c) {
        const std::size_t slot = rows_slot(f, cells, c);
        rows.extra_at[slot] = static_cast<int32_t>(rows.extra_ranges.size());
        const unsigned mask = rows.face_mask[static_cast<std::size_t>(c)];
        if (mask != 0) face_ranges_of(f, cells, c, mask, rows);
        rows.extra_at[slot + 1] = static_cast<int32_t>(rows.extra_ranges.size());
    }
    f.face_pairs = !rows.extra_ranges.empty();
}

bool occupied_two_away(const SphNeighborPoints& pts, const Frame& f, const SortedPoints& sorted,
                       const CellTable& cells, int64_t c) {
    const int64_t first = cells.cell_start[static_cast<std::size_t>(c)];
    const std::size_t i = static_cast<std::size_t>(sorted.sorted_index[static_cast<std::size_t>(first)]);
    const double* xi = &pts.x[3 * i];
    const double e[6] = {xi[0], xi[1], xi[2], xi[0], xi[1], xi[2]};
    int64_t coord[3];
    cell_coords(f, cells.cell_key[static_cast<std::size_t>(c)], coord);
    const unsigned mask = face_mask(f, e, coord);
    if (mask == 0) return false;
    return visit_two_away(f, cells, coord, mask, [](const int64_t*, int64_t) { return true; });
}

}  // namespace quorrel::neighbor_detail

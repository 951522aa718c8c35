/*
 * Binds each restart section to its write, read, seed and clear functions in one fixed table,
 * handed out as a span.
 */
#include "output/sph_restart_sections.h"

#include <array>

namespace quorrel {

namespace {

// Entries run in file order with ascending since versions: explosive from v0_4, solid from v0_5,
// coupling from v0_8.
constexpr std::array<SphRestartSection, 3> sections = {{
    {SphRestartVersion::v0_4, sph_restart_write_explosive_state, sph_restart_read_explosive_state,
     sph_restart_seed_explosive_state, sph_restart_clear_explosive_state},
    {SphRestartVersion::v0_5, sph_solid_restart_write, sph_solid_restart_read, sph_restart_seed_solid_state,
     sph_solid_restart_clear},
    {SphRestartVersion::v0_8, sph_restart_write_coupling_state, sph_restart_read_coupling_state,
     sph_restart_seed_coupling_state, sph_restart_clear_coupling_state},
}};

}  // namespace

std::span<const SphRestartSection> sph_restart_sections() { return sections; }

}  // namespace quorrel

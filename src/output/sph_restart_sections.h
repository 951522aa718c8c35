// The sections of the restart file that follow the main records, as one fixed table. Each
// section lives in this room and reads and writes the state of its phase; every section
// uses the record helpers of core/sph_restart_io.h.
#pragma once

#include <cstdint>
#include <span>

#include "core/sph_restart_io.h"
#include "output/sph_restart.h"

namespace quorrel {

// One section: what the write, the read and a file that predates it do with it. Every
// function returns 0 or a failure it has recorded (a read: code 4 with the section's
// message).
struct SphRestartSection {
    // The first layout that holds the section.
    SphRestartVersion since;
    // Writes the section in the newest layout.
    int (*write)(SphRestartWriter& out);
    // Reads the section as `version` lays it out.
    int (*read)(SphRestartReader& in, SphRestartVersion version);
    // After a read: what the section's layout in `version` lacks, and what follows from
    // the records once all are in.
    void (*seed)(SphRestartVersion version);
    // For a file that predates the section: the state a deck read leaves.
    int (*clear)();
};

// The sections in the file's order.
std::span<const SphRestartSection> sph_restart_sections();

int sph_restart_write_explosive_state(SphRestartWriter& out);
int sph_restart_read_explosive_state(SphRestartReader& in, SphRestartVersion version);
// A particle row of the short explosive layout (0-based `index`): its initial material and
// mass, and the mass that remains, from its material, mass, release and progress.
void sph_restart_seed_explosive_041_defaults(int32_t index);
void sph_restart_seed_explosive_state(SphRestartVersion version);
int sph_restart_clear_explosive_state();

int sph_solid_restart_write(SphRestartWriter& out);
// Any failure records "invalid restart Solid state" and returns its code.
int sph_solid_restart_read(SphRestartReader& in, SphRestartVersion version);
// What a solid section of the older layout lacks: the correction and rate summaries to 0
// and, of the per-particle arrays allocated now, the reference and rate state to 0.
void sph_solid_restart_seed_051_defaults();
void sph_restart_seed_solid_state(SphRestartVersion version);
int sph_solid_restart_clear();

int sph_restart_write_coupling_state(SphRestartWriter& out);
int sph_restart_read_coupling_state(SphRestartReader& in, SphRestartVersion version);
// The modes a region of the older coupling layout lacks (0-based `region`), from its
// import mode: load mode facet force for a facet-load import, else particle force;
// distribution uniform; no contact state.
void sph_restart_set_legacy_coupling_modes(int32_t region);
void sph_restart_seed_coupling_state(SphRestartVersion version);
int sph_restart_clear_coupling_state();

}  // namespace quorrel

/*
 * Keeps the worker's three report files (a log, a particle report and a force report) and appends
 * one formatted line to one of them per call. Init builds the three paths from the options' log
 * path and enables reporting only when all three are built; prepare then opens them, and each
 * writer returns quietly when reporting is off or its file is not open. A log row takes its block
 * columns either from a record the caller filled earlier or, when none is given, from the data
 * block's two headers read at that moment. Flush and close hand all three files on to the report
 * functions.
 */
#include "sph_worker_runtime_reports.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "sph_worker_runtime_exchange.h"

namespace quorrel {

void quorrel_worker_runtime_reports_init(quorrel_worker_runtime_reports_t* reports,
                                         const quorrel_worker_options_t* options) {
    if (reports == nullptr) return;
    std::memset(reports, 0, sizeof *reports);
    // Descriptors start at -1, not the 0 the memset left, because 0 is a valid descriptor; every
    // writer's fd < 0 check then treats a file as unopened until prepare opens it.
    reports->log.fd = reports->particle.fd = reports->force.fd = -1;
    const char* log_path = options != nullptr ? options->log_path : nullptr;
    // The chain stops at the first path that cannot be built, and any such failure disables all
    // three reports, so prepare opens none of them.
    const bool built =
        quorrel_worker_report_path(reports->log_path, sizeof reports->log_path, log_path, QUORREL_WORKER_REPORT_LOG) ==
            0 &&
        quorrel_worker_report_path(reports->particle_path, sizeof reports->particle_path, log_path,
                                   QUORREL_WORKER_REPORT_PARTICLE) == 0 &&
        quorrel_worker_report_path(reports->force_path, sizeof reports->force_path, log_path,
                                   QUORREL_WORKER_REPORT_FORCE) == 0;
    reports->enabled = built ? 1 : 0;
}

void quorrel_worker_runtime_reports_prepare(quorrel_worker_runtime_reports_t* reports) {
    if (reports == nullptr || reports->enabled == 0) return;
    // One row per report pairs its file, path and kind, so the loop below opens all three the same
    // way.
    const struct {
        quorrel_worker_report_file_t* file;
        const char* path;
        int kind;
    } files[] = {{&reports->log, reports->log_path, QUORREL_WORKER_REPORT_LOG},
                 {&reports->particle, reports->particle_path, QUORREL_WORKER_REPORT_PARTICLE},
                 {&reports->force, reports->force_path, QUORREL_WORKER_REPORT_FORCE}};
    for (const auto& f : files) {
        // A file that cannot be opened is skipped; it never fails the run. Only a file
        // another worker holds is worth a word: two sessions share one log directory.
        SphFileOutcome outcome = SphFileOutcome::ok;
        // A failed open with any other outcome passes without a message; the run goes on with that
        // report left out.
        if (quorrel_worker_report_open(f.file, f.path, f.kind, &outcome) != 0 && outcome == SphFileOutcome::locked)
            std::fprintf(stderr, "warning: worker report left out, another worker holds it: %s\n", f.path);
    }
}

// Clears every block column first, so a missing or unreadable block yields a row of zeros rather
// than values left from an earlier record.
void quorrel_worker_runtime_block_columns(const quorrel_worker_ipc_t* ipc, quorrel_worker_log_record_t* record) {
    if (record == nullptr) return;
    record->exported_particles = 0;
    record->received_forces = 0;
    record->nonfinite_particles = 0;
    for (int k = 0; k < 3; ++k) record->total_force[k] = record->total_moment[k] = 0.0;
    // Both headers as the block holds them now, each read once; a data object cut since
    // the attach reads as none.
    if (!quorrel_worker_ipc_has_data(ipc)) return;
    quorrel_worker_block_header_t particles, forces;
    // Both peeks must succeed before any column is set: if the force header cannot be read after
    // the particle header was, the record keeps all zeros instead of half a block.
    if (quorrel_worker_ipc_data_peek(ipc, offsetof(quorrel_worker_data_exchange_t, particle_header), sizeof particles,
                                     &particles) != 0 ||
        quorrel_worker_ipc_data_peek(ipc, offsetof(quorrel_worker_data_exchange_t, force_header), sizeof forces,
                                     &forces) != 0)
        return;
    record->exported_particles = particles.count;
    record->received_forces = forces.count;
    record->nonfinite_particles = particles.nonfinite_count;
    for (int k = 0; k < 3; ++k) {
        record->total_force[k] = forces.total_force[k];
        record->total_moment[k] = forces.total_moment[k];
    }
}

// Copies exactly the columns quorrel_worker_runtime_block_columns fills, so columns taken at one
// moment can be logged later unchanged.
void quorrel_worker_runtime_copy_block_columns(const quorrel_worker_log_record_t* from,
                                               quorrel_worker_log_record_t* to) {
    if (from == nullptr || to == nullptr) return;
    to->exported_particles = from->exported_particles;
    to->received_forces = from->received_forces;
    to->nonfinite_particles = from->nonfinite_particles;
    for (int k = 0; k < 3; ++k) {
        to->total_force[k] = from->total_force[k];
        to->total_moment[k] = from->total_moment[k];
    }
}

void quorrel_worker_runtime_reports_log(quorrel_worker_runtime_reports_t* reports,
                                        const quorrel_worker_options_t* options, const quorrel_worker_ipc_t* ipc,
                                        int command_id, int step_id, int ack_sequence, int worker_state,
                                        int exported_facets, int error_code, const char* error_message,
                                        const quorrel_worker_log_record_t* block_columns) {
    // Nothing is formatted when reporting is off or the log did not open.
    if (reports == nullptr || reports->enabled == 0 || reports->log.fd < 0) return;
    quorrel_worker_log_record_t record;
    quorrel_worker_log_record_clear(&record);
    // Without options or a transport, those fields keep the values the clear gave them.
    if (options != nullptr) {
        record.solver_id = options->solver_id;
        record.case_file = options->case_file;
        record.ipc_name = options->ipc_name;
        record.worker_id = options->worker_id;
        record.timeout_ms = options->timeout_ms;
    }
    if (ipc != nullptr) {
        record.command_block = ipc->command_block;
        record.data_prefix = ipc->data_prefix;
        record.command_event = ipc->command_event;
        record.done_event = ipc->done_event;
    }
    record.command_id = command_id;
    record.step_id = step_id;
    record.ack_sequence = ack_sequence;
    record.worker_state = worker_state;
    record.exported_facets = exported_facets;
    record.error_code = error_code;
    record.error_message = error_message;
    // Columns the caller captured earlier take precedence; only when none are given is the block
    // read now, at logging time.
    if (block_columns != nullptr)
        quorrel_worker_runtime_copy_block_columns(block_columns, &record);
    else
        quorrel_worker_runtime_block_columns(ipc, &record);
    quorrel_worker_line_t line;
    // A record that fails to format is dropped without a message.
    if (quorrel_worker_format_log_record(&record, &line) == 0) quorrel_worker_report_append_line(&reports->log, &line);
}

void quorrel_worker_runtime_reports_particle(quorrel_worker_runtime_reports_t* reports, int step_id,
                                             int region_index, const quorrel_worker_particle_record_t* record) {
    // Same pattern as the log: silent when reporting is off or the particle report is not open.
    if (reports == nullptr || reports->enabled == 0 || reports->particle.fd < 0) return;
    quorrel_worker_line_t line;
    if (quorrel_worker_format_particle_record(step_id, region_index, record, &line) == 0)
        quorrel_worker_report_append_line(&reports->particle, &line);
}

void quorrel_worker_runtime_reports_force(quorrel_worker_runtime_reports_t* reports, int step_id, int region_index,
                                          const quorrel_worker_force_record_t* record) {
    if (reports == nullptr || reports->enabled == 0 || reports->force.fd < 0) return;
    quorrel_worker_line_t line;
    if (quorrel_worker_format_force_record(step_id, region_index, record, &line) == 0)
        quorrel_worker_report_append_line(&reports->force, &line);
}

// No enabled check here: each file is passed on whether or not it was ever opened.
void quorrel_worker_runtime_reports_flush(quorrel_worker_runtime_reports_t* reports) {
    if (reports == nullptr) return;
    quorrel_worker_report_flush(&reports->log);
    quorrel_worker_report_flush(&reports->particle);
    quorrel_worker_report_flush(&reports->force);
}

// Closes all three regardless of how many prepare managed to open.
void quorrel_worker_runtime_reports_close(quorrel_worker_runtime_reports_t* reports) {
    if (reports == nullptr) return;
    quorrel_worker_report_close(&reports->log);
    quorrel_worker_report_close(&reports->particle);
    quorrel_worker_report_close(&reports->force);
}

}  // namespace quorrel

#include "sph_worker_ipc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sph_worker_protocol.h"

namespace quorrel {

namespace {

constexpr std::size_t name_limit = quorrel_worker_ipc_name_capacity - 1;

bool usable_name(const char* text) {
    return text != nullptr && text[0] != '\0' && std::strlen(text) <= name_limit && std::strchr(text, '/') == nullptr;
}

// `base` "." `suffix` into `out`; false when it needs more than 127 characters.
bool derived_name(char (&out)[quorrel_worker_ipc_name_capacity], const char* base, const char* suffix) {
    const int n = std::snprintf(out, sizeof out, "%s.%s", base, suffix);
    return n > 0 && static_cast<std::size_t>(n) <= name_limit;
}

bool copy_name(char (&out)[quorrel_worker_ipc_name_capacity], const char* text) {
    if (!usable_name(text)) return false;
    std::memcpy(out, text, std::strlen(text) + 1);
    return true;
}

void clear_handles(quorrel_worker_ipc_t* ipc) {
    quorrel_worker_posix_name_lock_clear(&ipc->name_lock_held);
    quorrel_worker_posix_mapping_clear(&ipc->command_mapping);
    quorrel_worker_posix_mapping_clear(&ipc->data_mapping);
    ipc->command_view = nullptr;
    ipc->data_view = nullptr;
    ipc->command_event_handle = nullptr;
    ipc->done_event_handle = nullptr;
}

// The acknowledged error's name, zero-padded over the whole field.
void write_message(quorrel_worker_command_block_t* block, const char* text) {
    std::memset(block->message, 0, sizeof block->message);
    const std::size_t n = std::min(std::strlen(text), sizeof block->message - 1);
    std::memcpy(block->message, text, n);
}

// The host's objects are reached only once attached to them: a record set up by hand with
// a block of the worker's own memory never touches a descriptor, whatever its fields say.
bool command_object(const quorrel_worker_ipc_t* ipc) {
    return ipc->platform == QUORREL_WORKER_IPC_PLATFORM_WINDOWS && ipc->command_mapping.fd >= 0;
}
bool data_object(const quorrel_worker_ipc_t* ipc) {
    return ipc->platform == QUORREL_WORKER_IPC_PLATFORM_WINDOWS && ipc->data_mapping.fd >= 0;
}

bool has_command(const quorrel_worker_ipc_t* ipc) { return ipc->command_view != nullptr || command_object(ipc); }

// The whole command block, copied once: through the descriptor when attached, where a
// cut object gives a short read instead of a fault.
int read_command_block(quorrel_worker_ipc_t* ipc, quorrel_worker_command_block_t* block) {
    if (!command_object(ipc)) {
        std::memcpy(block, ipc->command_view, sizeof *block);
        return 0;
    }
    if (quorrel_worker_posix_mapping_read(&ipc->command_mapping, 0, sizeof *block, block) == 0) return 0;
    ipc->command_short = 1;
    return -1;
}

// The bytes [begin, end) of `fields` into the same bytes of the command block.
int write_command_fields(quorrel_worker_ipc_t* ipc, const quorrel_worker_command_block_t& fields, std::size_t begin,
                         std::size_t end) {
    const unsigned char* from = reinterpret_cast<const unsigned char*>(&fields) + begin;
    if (!command_object(ipc)) {
        std::memcpy(reinterpret_cast<unsigned char*>(ipc->command_view) + begin, from, end - begin);
        return 0;
    }
    if (quorrel_worker_posix_mapping_write(&ipc->command_mapping, begin, end - begin, from) == 0) return 0;
    ipc->command_short = 1;
    return -1;
}

constexpr std::size_t worker_fields_begin = offsetof(quorrel_worker_command_block_t, ack_sequence);
constexpr std::size_t worker_fields_end = offsetof(quorrel_worker_command_block_t, padding);
constexpr std::size_t version_end = offsetof(quorrel_worker_command_block_t, sequence);
constexpr std::size_t state_begin = offsetof(quorrel_worker_command_block_t, worker_state);

// Whether `bytes` at `offset` lie within what the worker uses of an attached object.
bool in_object(const quorrel_worker_posix_mapping_t& mapping, std::size_t offset, std::size_t bytes) {
    return offset <= mapping.size && bytes <= mapping.size - offset;
}

// A data block of the worker's own memory holds exactly the block.
bool in_own_data(std::size_t offset, std::size_t bytes) {
    return offset <= quorrel_worker_data_block_bytes && bytes <= quorrel_worker_data_block_bytes - offset;
}

void set(int* error_code, int value) {
    if (error_code != nullptr) *error_code = value;
}

}  // namespace

int quorrel_worker_ipc_init(quorrel_worker_ipc_t* ipc, const char* ipc_name, const char* command_block,
                            const char* data_prefix) {
    if (ipc == nullptr) return -1;
    std::memset(ipc, 0, sizeof *ipc);
    clear_handles(ipc);
    ipc->platform = QUORREL_WORKER_IPC_PLATFORM_UNSUPPORTED;
    if (!copy_name(ipc->ipc_name, ipc_name)) return -1;
    const bool own_command = command_block != nullptr && command_block[0] != '\0';
    const bool own_data = data_prefix != nullptr && data_prefix[0] != '\0';
    if (!(own_command ? copy_name(ipc->command_block, command_block)
                      : derived_name(ipc->command_block, ipc_name, "command")))
        return -1;
    if (!(own_data ? copy_name(ipc->data_prefix, data_prefix) : derived_name(ipc->data_prefix, ipc_name, "data")))
        return -1;
    // The events always take the base name.
    if (!derived_name(ipc->command_event, ipc_name, "command_event")) return -1;
    if (!derived_name(ipc->done_event, ipc_name, "done_event")) return -1;
    if (!derived_name(ipc->name_lock, ipc_name, "lock")) return -1;
    return 0;
}

int quorrel_worker_ipc_open(quorrel_worker_ipc_t* ipc, int use_mock, int* error_code) {
    set(error_code, QUORREL_WORKER_ERROR_IPC);
    if (ipc == nullptr) return -1;
    if (use_mock != 0) {
        ipc->platform = QUORREL_WORKER_IPC_PLATFORM_MOCK;
        ipc->opened = 1;
        set(error_code, QUORREL_WORKER_ERROR_OK);
        return 0;
    }
    ipc->platform = QUORREL_WORKER_IPC_PLATFORM_WINDOWS;
    // The name first: the semaphores carry only the IPC name, so a second worker on it
    // would answer our host, whatever objects it was given. Then the locks keep every
    // other worker off both of our blocks for the whole session, whichever names it was
    // given: a worker whose data name, or whose command name, is one of our objects fails
    // its attach instead of writing into our block. The command and data blocks must be
    // two objects, or each write would land in both.
    bool ok = quorrel_worker_posix_name_lock(ipc->name_lock, &ipc->name_lock_held) == 0;
    ok = ok &&
         quorrel_worker_posix_mapping_open(ipc->command_block, quorrel_worker_command_block_bytes, false,
                                           &ipc->command_mapping) == 0 &&
         quorrel_worker_posix_mapping_lock(&ipc->command_mapping) == 0;
    ok = ok && quorrel_worker_posix_mapping_open(ipc->data_prefix, quorrel_worker_data_block_bytes, true,
                                                 &ipc->data_mapping) == 0 &&
         quorrel_worker_posix_mapping_lock(&ipc->data_mapping) == 0;
    ok = ok && !quorrel_worker_posix_same_object(&ipc->command_mapping, &ipc->data_mapping);
    if (ok) ok = (ipc->command_event_handle = quorrel_worker_posix_event_open(ipc->command_event)) != nullptr;
    if (ok) ok = (ipc->done_event_handle = quorrel_worker_posix_event_open(ipc->done_event)) != nullptr;
    if (!ok) {
        (void)quorrel_worker_ipc_close(ipc);
        return -1;
    }
    ipc->opened = 1;
    set(error_code, QUORREL_WORKER_ERROR_OK);
    return 0;
}

bool quorrel_worker_ipc_has_data(const quorrel_worker_ipc_t* ipc) {
    return ipc != nullptr && (ipc->data_view != nullptr || data_object(ipc));
}

bool quorrel_worker_ipc_data_intact(const quorrel_worker_ipc_t* ipc) {
    if (ipc == nullptr) return false;
    if (data_object(ipc)) return quorrel_worker_posix_mapping_intact(&ipc->data_mapping);
    return ipc->data_view != nullptr;
}

int quorrel_worker_ipc_data_peek(const quorrel_worker_ipc_t* ipc, std::size_t offset, std::size_t bytes, void* out) {
    if (ipc == nullptr) return -1;
    if (data_object(ipc)) return quorrel_worker_posix_mapping_read(&ipc->data_mapping, offset, bytes, out);
    if (ipc->data_view == nullptr || !in_own_data(offset, bytes)) return -1;
    std::memcpy(out, static_cast<const unsigned char*>(ipc->data_view) + offset, bytes);
    return 0;
}

int quorrel_worker_ipc_data_read(quorrel_worker_ipc_t* ipc, std::size_t offset, std::size_t bytes, void* out) {
    if (quorrel_worker_ipc_data_peek(ipc, offset, bytes, out) == 0) return 0;
    if (ipc != nullptr && data_object(ipc) && in_object(ipc->data_mapping, offset, bytes)) ipc->data_short = 1;
    return -1;
}

int quorrel_worker_ipc_data_write(quorrel_worker_ipc_t* ipc, std::size_t offset, std::size_t bytes, const void* in) {
    if (ipc == nullptr) return -1;
    if (data_object(ipc)) {
        if (!in_object(ipc->data_mapping, offset, bytes)) return -1;
        if (quorrel_worker_posix_mapping_write(&ipc->data_mapping, offset, bytes, in) == 0) return 0;
        ipc->data_short = 1;
        return -1;
    }
    if (ipc->data_view == nullptr || !in_own_data(offset, bytes)) return -1;
    std::memcpy(static_cast<unsigned char*>(ipc->data_view) + offset, in, bytes);
    return 0;
}

int quorrel_worker_ipc_close(quorrel_worker_ipc_t* ipc) {
    if (ipc == nullptr) return -1;
    quorrel_worker_posix_mapping_close(&ipc->command_mapping);
    quorrel_worker_posix_mapping_close(&ipc->data_mapping);
    quorrel_worker_posix_event_close(ipc->command_event_handle);
    quorrel_worker_posix_event_close(ipc->done_event_handle);
    // Last, once nothing of the session is held: a worker that takes the name next finds
    // the objects free.
    quorrel_worker_posix_name_unlock(&ipc->name_lock_held);
    clear_handles(ipc);
    ipc->opened = 0;
    return 0;
}

int quorrel_worker_ipc_write_ready(quorrel_worker_ipc_t* ipc, int* error_code) {
    if (ipc == nullptr || ipc->opened == 0) {
        set(error_code, QUORREL_WORKER_ERROR_IPC);
        return -1;
    }
    ++ipc->ready_written;
    if (has_command(ipc)) {
        // ack_sequence stays as the host wrote it: the version, then the state onwards.
        quorrel_worker_command_block_t fields{};
        fields.version = quorrel_worker_command_block_version;
        fields.worker_state = QUORREL_WORKER_STATE_READY;
        fields.error_code = QUORREL_WORKER_ERROR_OK;
        write_message(&fields, "READY");
        if (write_command_fields(ipc, fields, 0, version_end) != 0 ||
            write_command_fields(ipc, fields, state_begin, worker_fields_end) != 0) {
            set(error_code, QUORREL_WORKER_ERROR_IPC);
            return -1;
        }
    }
    set(error_code, QUORREL_WORKER_ERROR_OK);
    return 0;
}

int quorrel_worker_ipc_write_done(quorrel_worker_ipc_t* ipc, int ack_sequence, int state, int error_code) {
    if (ipc == nullptr || ipc->opened == 0) return -1;
    ++ipc->done_written;
    ipc->command_sequence = ack_sequence;
    ipc->command_id = state;
    ipc->timed_out = error_code == QUORREL_WORKER_ERROR_TIMEOUT ? 1 : 0;
    if (!has_command(ipc)) return 0;
    quorrel_worker_command_block_t fields{};
    fields.ack_sequence = ack_sequence;
    fields.worker_state = state;
    fields.error_code = error_code;
    write_message(&fields, quorrel_worker_error_name(error_code));
    return write_command_fields(ipc, fields, worker_fields_begin, worker_fields_end);
}

int quorrel_worker_ipc_read_command(quorrel_worker_ipc_t* ipc, int* sequence, int* command, double* dt, int* step_id,
                                    int* error_code) {
    if (error_code == nullptr) return -1;
    if (ipc == nullptr || sequence == nullptr || command == nullptr || dt == nullptr || step_id == nullptr ||
        ipc->opened == 0) {
        *error_code = QUORREL_WORKER_ERROR_IPC;
        return -1;
    }
    if (!has_command(ipc)) {
        *error_code = QUORREL_WORKER_ERROR_UNSUPPORTED;
        return -1;
    }
    // One copy of the block, taken after the wait that ordered the host's writes. A host
    // that cut the object since gives a short copy, never a fault or zeros it never wrote.
    quorrel_worker_command_block_t fields;
    if (read_command_block(ipc, &fields) != 0) {
        *error_code = QUORREL_WORKER_ERROR_IPC;
        return -1;
    }
    if (fields.version != quorrel_worker_command_block_version) {
        *error_code = QUORREL_WORKER_ERROR_CONFLICT;
        return -1;
    }
    *sequence = fields.sequence;
    *command = fields.command;
    *dt = fields.dt;
    *step_id = fields.step_id;
    *error_code = QUORREL_WORKER_ERROR_OK;
    return 0;
}

int quorrel_worker_ipc_wait_command(quorrel_worker_ipc_t* ipc, int timeout_ms, int* error_code) {
    if (ipc == nullptr || ipc->opened == 0) {
        set(error_code, QUORREL_WORKER_ERROR_IPC);
        return -1;
    }
    if (timeout_ms <= 0 || ipc->timed_out != 0) {
        ipc->timed_out = 1;
        set(error_code, QUORREL_WORKER_ERROR_TIMEOUT);
        return -1;
    }
    if (ipc->platform == QUORREL_WORKER_IPC_PLATFORM_WINDOWS) {
        if (ipc->command_event_handle == nullptr) {
            set(error_code, QUORREL_WORKER_ERROR_IPC);
            return -1;
        }
        const int result = quorrel_worker_posix_event_wait(ipc->command_event_handle, timeout_ms);
        if (result == quorrel_worker_posix_wait_timeout) {
            ipc->timed_out = 1;
            set(error_code, QUORREL_WORKER_ERROR_TIMEOUT);
            return -1;
        }
        if (result != quorrel_worker_posix_wait_signalled) {
            set(error_code, QUORREL_WORKER_ERROR_IPC);
            return -1;
        }
    }
    ++ipc->command_event_waits;
    set(error_code, QUORREL_WORKER_ERROR_OK);
    return 0;
}

int quorrel_worker_ipc_signal_done(quorrel_worker_ipc_t* ipc, int* error_code) {
    if (ipc == nullptr || ipc->opened == 0) {
        set(error_code, QUORREL_WORKER_ERROR_IPC);
        return -1;
    }
    if (ipc->platform == QUORREL_WORKER_IPC_PLATFORM_WINDOWS &&
        quorrel_worker_posix_event_set(ipc->done_event_handle) != 0) {
        set(error_code, QUORREL_WORKER_ERROR_IPC);
        return -1;
    }
    ++ipc->done_event_signals;
    set(error_code, QUORREL_WORKER_ERROR_OK);
    return 0;
}

int quorrel_worker_ipc_reset_event(quorrel_worker_ipc_t* ipc, int* error_code) {
    if (ipc != nullptr) ++ipc->reset_attempts;
    set(error_code, QUORREL_WORKER_ERROR_CONFLICT);
    return -1;
}

const char* quorrel_worker_ipc_platform_name(int platform) {
    switch (platform) {
        case QUORREL_WORKER_IPC_PLATFORM_WINDOWS: return "WINDOWS";
        case QUORREL_WORKER_IPC_PLATFORM_MOCK: return "MOCK";
        default: return "UNSUPPORTED";
    }
}

}  // namespace quorrel

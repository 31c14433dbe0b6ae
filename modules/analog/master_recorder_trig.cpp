// `master_recorder_trig` (recorded as "start_stop_send"): forwards the gate
// on input 1 to a recorder's trigger buffer, attached under kind 5. Inputs 2
// and 3 exist for older patches and are not read. Every chunk is written from
// the buffer's first element.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <istream>
#include <new>
#include <string>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/analog/analog_factories.h"

namespace {

constexpr char kFactory[] = "create_master_recorder_trig";

struct RecorderTrigState {
    float sample_rate;
    // Null until something is attached, and tick and process then write nothing. The buffer must
    // hold at least as many floats as the largest block, because process copies the whole block.
    float* trigger_out;  // not owned
};

RecorderTrigState& StateOf(t_module* m) { return *module_state_as<RecorderTrigState>(m); }

void TrigTick(t_module* m) {
    float* out = StateOf(m).trigger_out;
    if (out) out[0] = m->buffer_table[0].buffer[0];
}

void TrigProcess(t_module* m, int32_t frames) {
    float* out = StateOf(m).trigger_out;
    // The test for a positive count also protects the cast: a negative count would turn into a
    // huge size. A block of 64 frames copies 256 bytes, and the two buffers must not overlap, as
    // memcpy requires.
    if (out && frames > 0) std::memcpy(out, m->buffer_table[0].buffer, static_cast<size_t>(frames) * sizeof(float));
}

int32_t TrigSetParameter(t_module*, param_message* msg) {
    record_message_value(msg);  // releases what the message owns
    return 0;
}

// There is nothing to read back, so any id is answered with 0 and a return of 1.
int32_t TrigGetParameter(t_module* m, int32_t id, param_message* out) {
    record_answer(m, id, 0, out);
    return 1;
}

// Applies the same test as the attach callback; the two must change together.
int32_t TrigAccepts(t_module*, int32_t kind) { return kind == ATTACH_RECORDER_TRIGGER; }

// The kind is checked before the variable argument is read, so an argument of another kind is
// never taken for a buffer. Callers must pass the address as an intptr_t; a zero address detaches,
// and a later call replaces the earlier buffer.
int32_t TrigAttach(t_module* m, int32_t kind, ...) {
    if (kind != ATTACH_RECORDER_TRIGGER) return 0;
    va_list args;
    va_start(args, kind);
    StateOf(m).trigger_out = reinterpret_cast<float*>(va_arg(args, intptr_t));
    va_end(args);
    return 1;
}

// Only records the rate; forwarding copies samples one for one and does not depend on it.
void TrigSetSampleRate(t_module* m, int32_t rate) { StateOf(m).sample_rate = static_cast<float>(rate); }

}  // namespace

t_module* create_master_recorder_trig(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, false, text)) return nullptr;
    // With no outputs registered, the attached buffer is the one way the gate leaves this module.
    // It starts out null, so a new module runs silently until it is attached.
    return qvn::NewRecord<RecorderTrigState>({.factory = kFactory,
                                              .type_key = "start_stop_send",
                                              .inputs = 3,
                                              .outputs = 0,
                                              .name = text.name,
                                              .callbacks = {.process = TrigProcess,
                                                            .tick = TrigTick,
                                                            .set_parameter = TrigSetParameter,
                                                            .save_state = record_save_nothing,
                                                            .load_state = record_load_nothing,
                                                            .get_parameter = TrigGetParameter,
                                                            .attach = TrigAttach,
                                                            .accepts = TrigAccepts,
                                                            .set_sample_rate = TrigSetSampleRate}},
                                             text.sample_rate, nullptr);
}

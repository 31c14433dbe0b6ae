/*
 * Copies the selected input buffer to the output, unchanged. The choice is an index held in
 * SelectorState, and both audio paths use it to address the buffer table without a check. Each
 * place that stores a new index therefore limits it to the number of inputs first, whether it
 * comes from a parameter message or from saved state. Construction starts it at 0, the first
 * input.
 */
#include <cstdio>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/analog/analog_factories.h"

// Connects one of its n inputs to its output, chosen by parameter 1. The
// record's type text is "selector" followed by n, so a selector of any size
// finds its own block in the state text.
namespace {

constexpr char kFactory[] = "create_selector";
constexpr int32_t kPosition = 1;

struct SelectorState {
    float sample_rate;
    int32_t n_choices;
    // Counts from 0. With four inputs the range is 0 to 3; a 4 would address the output buffer
    // itself.
    int32_t selection;
};

SelectorState& StateOf(t_module* m) { return *module_state_as<SelectorState>(m); }

void SelectorTick(t_module* m) {
    m->buffer_table[m->n_inputs].buffer[0] = m->buffer_table[StateOf(m).selection].buffer[0];
}

void SelectorProcess(t_module* m, int32_t frames) {
    // Looked up once per block, so a new selection takes effect at a block's start, as a hard
    // switch without a crossfade.
    const float* in = m->buffer_table[StateOf(m).selection].buffer;
    float* out = m->buffer_table[m->n_inputs].buffer;
    for (int32_t j = 0; j < frames; ++j) out[j] = in[j];
}

int32_t SelectorSetParameter(t_module* m, param_message* msg) {
    if (msg->param_id != kPosition) {
        record_message_value(msg);  // releases what the message owns
        return 0;
    }
    // An internal message carries its number directly in as_float; other kinds are converted by
    // record_message_value.
    const float x = msg->kind == PARAM_INTERNAL ? msg->value.as_float : record_message_value(msg);
    SelectorState& s = StateOf(m);
    // Fractions are dropped and the ends are limits: with four inputs, 2.9 selects input 2 and 9
    // selects input 3.
    s.selection = record_truncate(x, 0, s.n_choices - 1);
    return 0;
}

int32_t SelectorGetParameter(t_module* m, int32_t id, param_message* out) {
    if (id != kPosition) {
        record_answer(m, id, 0, out);
        return 1;
    }
    // The answer stops at 127 even if a larger selector has a higher index selected.
    return record_answer(m, id, record_truncate(StateOf(m).selection, 0, 127), out);
}

int32_t SelectorSaveState(t_module* m, std::ostream& out, const char* indent) {
    record_write_int(out, indent, "state", 10, StateOf(m).selection);
    return 0;
}

int32_t SelectorLoadState(t_module* m, std::istream& in) {
    SelectorState& s = StateOf(m);
    record_read_pairs(in, [&s](const std::string& key, const std::string& value) {
        // Limited just like a parameter value, because the text could hold an index this record
        // has no input for. Other keys are skipped, and without a "state" pair the selection
        // stays.
        if (key == "state") s.selection = record_truncate(record_parse_int(value), 0, s.n_choices - 1);
    });
    record_post(m, kPosition);
    return 0;
}

void SelectorSetSampleRate(t_module* m, int32_t rate) { StateOf(m).sample_rate = static_cast<float>(rate); }

}  // namespace

t_module* create_selector(const char* construction) {
    ConstructionText text;
    int32_t inputs = 0;
    if (!read_mixer_construction(kFactory, construction, text, inputs)) return nullptr;
    char type_text[24];
    // Four inputs give "selector4". The 24 bytes suffice for any count: 8 letters, at most 11
    // characters for a 32-bit number and the terminator make 20.
    snprintf(type_text, sizeof type_text, "selector%d", static_cast<int>(inputs));
    return qvn::NewRecord<SelectorState>({.factory = kFactory,
                                          .type_key = type_text,
                                          .inputs = inputs,
                                          .outputs = 1,
                                          .name = text.name,
                                          .callbacks = {.process = SelectorProcess,
                                                        .tick = SelectorTick,
                                                        .set_parameter = SelectorSetParameter,
                                                        .save_state = SelectorSaveState,
                                                        .load_state = SelectorLoadState,
                                                        .get_parameter = SelectorGetParameter,
                                                        .set_sample_rate = SelectorSetSampleRate}},
                                         text.sample_rate, inputs, 0);
}

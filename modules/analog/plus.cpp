/*
 * Adds a variable number of input buffers, sample by sample, into one output buffer. PlusProcess
 * picks one of two paths for each block by the list pointer in PlusState: null sums every input,
 * otherwise an input counts only while its list entry is active. The pointer starts null and
 * changes only through PlusAttach. The single-frame path, PlusTick, sums every input in either
 * case. The construction reader near the end also serves the selector.
 */
#include <cstdarg>
#include <cstdio>
#include <istream>
#include <new>
#include <string>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/time_saver.h"
#include "modules/analog/analog_factories.h"

// The summing mixer behind `plus`, `mix2`..`mix5` and `polymixer`: every one
// records itself as "plus". With the synth's voice time-saver list attached
// it adds only the voices that list marks active.
namespace {

constexpr char kFactory[] = "create_plus";
constexpr float kDenormalGuard = 1e-22f;  // keeps a silent sum off denormals

struct PlusState {
    float sample_rate;
    time_saver_set* voice_groups;  // not owned; lives as long as the synth
};

PlusState& StateOf(t_module* m) { return *module_state_as<PlusState>(m); }

void PlusTick(t_module* m) {
    float sum = 0.0f;
    // Inputs fill the table from 0 and the output follows them: with three inputs, entries 0 to 2
    // are read and entry 3 is written.
    for (int32_t i = 0; i < m->n_inputs; ++i) sum += m->buffer_table[i].buffer[0];
    m->buffer_table[m->n_inputs].buffer[0] = sum;
}

void Add(float* out, const float* in, int32_t frames) {
    for (int32_t j = 0; j < frames; ++j) out[j] += in[j];
}

void PlusProcess(t_module* m, int32_t frames) {
    if (frames <= 0) return;
    float* out = m->buffer_table[m->n_inputs].buffer;
    const time_saver_set* groups = StateOf(m).voice_groups;
    if (!groups) {
        const float* first = m->buffer_table[0].buffer;
        // Copying the first input instead of adding it saves clearing the output, and applies the
        // guard once per sample however many inputs follow.
        for (int32_t j = 0; j < frames; ++j) out[j] = first[j] + kDenormalGuard;
        for (int32_t i = 1; i < m->n_inputs; ++i) Add(out, m->buffer_table[i].buffer, frames);
        return;
    }
    // Any input may be skipped here, so the sum has to start from zero; with no active voice the
    // block stays silent.
    for (int32_t j = 0; j < frames; ++j) out[j] = 0.0f;
    // Entry k of the list governs input k. Both counts bound the loop: four inputs with a list of
    // two entries add inputs 0 and 1 at most.
    for (int32_t k = 0; k < m->n_inputs && k < groups->group_count; ++k)
        if (groups->groups[k].active) Add(out, m->buffer_table[k].buffer, frames);
}

int32_t PlusAccepts(t_module*, int32_t kind) { return kind == ATTACH_POLY_TIME_SAVERS; }

int32_t PlusAttach(t_module* m, int32_t kind, ...) {
    // Tested before the variable arguments are touched, because va_arg with the wrong type is
    // undefined and only this kind is known to carry a list pointer.
    if (kind != ATTACH_POLY_TIME_SAVERS) return 0;
    va_list args;
    va_start(args, kind);
    StateOf(m).voice_groups = va_arg(args, time_saver_set*);
    va_end(args);
    return 1;
}

int32_t PlusSetParameter(t_module*, param_message* msg) {
    record_message_value(msg);  // releases what the message owns
    return 0;
}

}  // namespace

bool read_mixer_construction(const char* factory, const char* construction, ConstructionText& text, int32_t& n) {
    if (!read_construction_text(factory, construction, 1, false, text)) return false;
    const float count = text.arguments[0];
    // Checked before the cast, since converting a float outside the int32_t range is undefined. On
    // failure n keeps the caller's value.
    if (!check_taken(factory, kMixerInputsWord, count)) return false;
    n = static_cast<int32_t>(count);
    return true;
}

t_module* create_plus(const char* construction) {
    ConstructionText text;
    int32_t n = 0;
    if (!read_mixer_construction(kFactory, construction, text, n)) return nullptr;
    return qvn::NewRecord<PlusState>({.factory = kFactory,
                                      .type_key = "plus",
                                      .inputs = n,
                                      .outputs = 1,
                                      .name = text.name,
                                      .callbacks = {.process = PlusProcess,
                                                    .tick = PlusTick,
                                                    .set_parameter = PlusSetParameter,
                                                    .save_state = record_save_nothing,
                                                    .load_state = record_load_nothing,
                                                    .attach = PlusAttach,
                                                    .accepts = PlusAccepts}},
                                     text.sample_rate, nullptr);
}

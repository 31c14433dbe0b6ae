/*
 * Multiplies two input buffers sample by sample into one output buffer, either as a whole block or
 * for a single sample. The factory parses the construction text first and builds the record only
 * when that succeeds. The process and tick callbacks then work on the buffer table alone and keep
 * nothing between calls.
 */
#include <istream>
#include <new>
#include <string>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/analog_records.h"

// "vca": the product of its two inputs (a signal and a gain, either way
// round). No settings; its state block is empty.
namespace {

constexpr char kFactory[] = "create_vca";

struct VcaState {
    float sample_rate;
};

void VcaProcess(t_module* m, int32_t frames) {
    const float* a = m->buffer_table[0].buffer;
    const float* b = m->buffer_table[1].buffer;
    float* out = m->buffer_table[2].buffer;
    // Both inputs are read before the sample is written, so an output buffer that doubles as an
    // input still gives the right product. With a zero on either input the result is the guard
    // constant, not exactly 0.
    for (int32_t j = 0; j < frames; ++j) out[j] = b[j] * a[j] + kRecordDenormalGuard;
}

void VcaTick(t_module* m) {
    m->buffer_table[2].buffer[0] = m->buffer_table[1].buffer[0] * m->buffer_table[0].buffer[0];
}

int32_t VcaSetParameter(t_module*, param_message* msg) {
    record_message_value(msg);  // releases what the message owns
    return 0;
}

}  // namespace

t_module* create_vca(const char* construction) {
    ConstructionText text;
    // Returns before a record exists, so there is nothing to free on this path.
    if (!read_construction_text(kFactory, construction, 0, false, text)) return nullptr;
    return qvn::NewRecord<VcaState>({.factory = kFactory,
                                     .type_key = "vca",
                                     .inputs = 2,
                                     .outputs = 1,
                                     .name = text.name,
                                     .callbacks = {.process = VcaProcess,
                                                   .tick = VcaTick,
                                                   .set_parameter = VcaSetParameter,
                                                   .save_state = record_save_nothing,
                                                   .load_state = record_load_nothing}},
                                    text.sample_rate);
}

// `toggle`: a flip-flop on gate signals. Input 1 flips it on each leading
// edge, input 2 clears it on its own leading edge. The flip-flop lives only
// in memory: the state text keeps nothing of it.
#include <cstdint>
#include <new>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/dsp/logic_kernels.h"

namespace {

constexpr char kFactory[] = "create_toggle";

struct ToggleState {
    float sample_rate;
    qvn::analog::ToggleLatch latch;
};

ToggleState& StateOf(t_module* m) { return *module_state_as<ToggleState>(m); }

void ToggleTick(t_module* m) {
    m->buffer_table[2].buffer[0] = StateOf(m).latch.Step(m->buffer_table[0].buffer[0], m->buffer_table[1].buffer[0]);
}

void ToggleProcess(t_module* m, int32_t frames) {
    qvn::analog::ToggleLatch& latch = StateOf(m).latch;
    const float* trigger = m->buffer_table[0].buffer;
    const float* reset = m->buffer_table[1].buffer;
    float* out = m->buffer_table[2].buffer;
    for (int32_t j = 0; j < frames; ++j) out[j] = latch.Step(trigger[j], reset[j]);
}

int32_t ToggleSetParameter(t_module*, param_message* msg) {
    record_message_value(msg);  // releases what the message owns
    return 0;
}

}  // namespace

t_module* create_toggle(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, false, text)) return nullptr;
    return qvn::NewRecord<ToggleState>(
        {.factory = kFactory,
         .type_key = "toggle",
         .inputs = 2,
         .outputs = 1,
         .name = text.name,
         .callbacks = {.process = ToggleProcess, .tick = ToggleTick, .set_parameter = ToggleSetParameter}},
        ToggleState{text.sample_rate, {}});
}

#include "modules/wave_guide/constant.h"

#include <new>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"

namespace qvn::wave_guide {

namespace {

constexpr char kFactory[] = "create_constant";

ConstantState& StateOf(t_module* m) { return *module_state_as<ConstantState>(m); }

void ConstantTick(t_module* m) { m->buffer_table[0].buffer[0] = StateOf(m).value; }

void ConstantProcess(t_module* m, int32_t frames) {
    ConstantState& s = StateOf(m);
    float* out = m->buffer_table[0].buffer;
    const bool first_holds_value = out[0] == s.value;
    if (s.filled_count >= frames && first_holds_value) return;
    // Sample 0 changed means another writer touched the buffer: rewrite all.
    for (int32_t i = first_holds_value ? s.filled_count : 0; i < frames; ++i) out[i] = s.value;
    s.filled_count = frames;
}

}  // namespace

}  // namespace qvn::wave_guide

t_module* create_constant(const char* construction) {
    using namespace qvn::wave_guide;
    // The catalog lists the first word as "Number of Const", but it is the
    // sample rate, which the type never uses: any number is accepted.
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 1, false, text)) return nullptr;
    return qvn::NewRecord<ConstantState>({.factory = kFactory,
                                          .type_key = "constant",
                                          .inputs = 0,
                                          .outputs = 1,
                                          .name = text.name,
                                          .callbacks = {.process = ConstantProcess, .tick = ConstantTick}},
                                         text.sample_rate, text.arguments[0], 0);
}

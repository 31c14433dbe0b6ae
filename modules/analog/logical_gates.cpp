// The stateless logic modules `not`, `and`, `nand`, `or`, `nor`, `xor` and
// `less`: one output, computed sample by sample from one or two inputs.
// They have no parameters and no state body.
#include <cstdint>
#include <new>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/dsp/logic_kernels.h"

namespace {

using qvn::analog::LogicHigh;
using qvn::analog::LogicLevel;
using qvn::analog::LogicLow;

struct GateState {
    float sample_rate;
};

// Each gate type supplies its input count and a two-argument Of, which lets the templates below
// serve them alike; Not leaves its second argument unnamed.
struct Not {
    static constexpr int32_t kInputs = 1;
    static float Of(float a, float) noexcept { return LogicLevel(!LogicHigh(a)); }
};
struct And {
    static constexpr int32_t kInputs = 2;
    static float Of(float a, float b) noexcept { return LogicLevel(LogicHigh(a) && LogicHigh(b)); }
};
struct Nand {
    static constexpr int32_t kInputs = 2;
    static float Of(float a, float b) noexcept { return LogicLevel(!(LogicHigh(a) && LogicHigh(b))); }
};
struct Or {
    static constexpr int32_t kInputs = 2;
    static float Of(float a, float b) noexcept { return LogicLevel(LogicHigh(a) || LogicHigh(b)); }
};
struct Nor {
    static constexpr int32_t kInputs = 2;
    // Tests for not high rather than for low, so an input of exactly 0.1 counts as false here: two
    // inputs of 0.1 give 1.
    static float Of(float a, float b) noexcept { return LogicLevel(!LogicHigh(a) && !LogicHigh(b)); }
};
// An input of exactly 0.1 is neither true nor false, so it never matches the
// other input and the output is 1.
struct Xor {
    static constexpr int32_t kInputs = 2;
    static float Of(float a, float b) noexcept {
        // Inputs 1 and 1 are both high, so same holds and the output is false; 1 and 0 satisfy
        // neither pair, so it is true.
        const bool same = (LogicHigh(a) && LogicHigh(b)) || (LogicLow(a) && LogicLow(b));
        return LogicLevel(!same);
    }
};
// Compares the raw values, without threshold.
struct Less {
    static constexpr int32_t kInputs = 2;
    // Strict, so equal inputs give false, as does a NaN on either side.
    static float Of(float a, float b) noexcept { return LogicLevel(a < b); }
};

// Input 2 of a one-input gate reads input 1 again; the gate ignores it.
template <class Gate>
const float* SecondInput(t_module* m) {
    // Index 0 for Not and 1 for the two-input gates. A fixed index 1 would make Not read its own
    // output, which follows the inputs in the table.
    return m->buffer_table[Gate::kInputs - 1].buffer;
}

// The one-sample form. kInputs doubles as the index of the output: buffer 1 for Not, buffer 2 for
// the two-input gates.
template <class Gate>
void GateTick(t_module* m) {
    m->buffer_table[Gate::kInputs].buffer[0] = Gate::Of(m->buffer_table[0].buffer[0], SecondInput<Gate>(m)[0]);
}

// Both inputs are read at j before out[j] is written, so an output that is the same buffer as an
// input still gives the right values. A frame count of 0 or less writes nothing.
template <class Gate>
void GateProcess(t_module* m, int32_t frames) {
    const float* a = m->buffer_table[0].buffer;
    const float* b = SecondInput<Gate>(m);
    float* out = m->buffer_table[Gate::kInputs].buffer;
    for (int32_t j = 0; j < frames; ++j) out[j] = Gate::Of(a[j], b[j]);
}

// Shared body of the factories below. It asks for no numeric arguments and returns null when the
// text cannot be read. The input count it registers is the constant by which the callbacks index
// the buffer table, so the two cannot drift apart.
template <class Gate>
t_module* CreateGate(const char* factory, const char* type_text, const char* construction) {
    ConstructionText text;
    if (!read_construction_text(factory, construction, 0, false, text)) return nullptr;
    return qvn::NewRecord<GateState>({.factory = factory,
                                      .type_key = type_text,
                                      .inputs = Gate::kInputs,
                                      .outputs = 1,
                                      .name = text.name,
                                      .callbacks = {.process = GateProcess<Gate>, .tick = GateTick<Gate>}},
                                     text.sample_rate);
}

}  // namespace

t_module* create_logical_not(const char* construction) {
    return CreateGate<Not>("create_logical_not", "logical_not", construction);
}
t_module* create_logical_and(const char* construction) {
    return CreateGate<And>("create_logical_and", "logical_and", construction);
}
t_module* create_logical_nand(const char* construction) {
    return CreateGate<Nand>("create_logical_nand", "logical_nand", construction);
}
t_module* create_logical_or(const char* construction) {
    return CreateGate<Or>("create_logical_or", "logical_or", construction);
}
t_module* create_logical_nor(const char* construction) {
    return CreateGate<Nor>("create_logical_nor", "logical_nor", construction);
}
t_module* create_logical_xor(const char* construction) {
    return CreateGate<Xor>("create_logical_xor", "logical_xor", construction);
}
// The order of the connections matters here: the output is true while input 1 is below input 2.
t_module* create_logical_less(const char* construction) {
    return CreateGate<Less>("create_logical_less", "logical_less", construction);
}

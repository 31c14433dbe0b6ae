#pragma once
// What the library's record types share on top of the record adapter
// (modular/record_install.h): the factory that reads "rate block name" and
// builds the record with a state whose set-up may allocate, and the ports of
// the mono, controlled and stereo types.
#include <cstdint>

#include "modular/record_install.h"
#include "modular/wires.h"

namespace qvn::effect_library {

// The record of Type with a default State and the given callbacks,
// `set_up(state, rate)` run on it (NewRecord's set-up: it may throw, or
// return false once it has said why); null, with nothing leaked, when the
// text, the rate, memory or the set-up fail.
template <class Type, class State, class F>
t_module* NewLibraryRecord(const char* who, const char* construction, const RecordCallbacks& callbacks, F&& set_up) {
    float rate = 0.0f;
    return NewRecordFromText<State>(construction,
                                    {.factory = who,
                                     .type_key = Type::kTypeKey,
                                     .inputs = Type::kInputs,
                                     .outputs = Type::kOutputs,
                                     .callbacks = callbacks},
                                    rate, SetUp{[&](State& s) { return set_up(s, rate); }});
}

// Input 1 and output 1 of a mono type; `ok` when both are bound.
struct MonoPorts {
    const float* in;
    float* out;
    bool ok;
};

inline MonoPorts MonoPortsOf(t_module* m, int32_t frames) noexcept {
    MonoPorts p{module_input_buffer(m, 1), module_output_buffer(m, 1), false};
    p.ok = p.in && p.out && frames > 0;
    return p;
}

// A control input (a gate or a trigger) on input 1 before the signal on
// input 2, and output 1; `ok` when all three are bound.
struct ControlledPorts {
    const float* control;
    const float* in;
    float* out;
    bool ok;
};

inline ControlledPorts ControlledPortsOf(t_module* m, int32_t frames) noexcept {
    ControlledPorts p{module_input_buffer(m, 1), module_input_buffer(m, 2), module_output_buffer(m, 1), false};
    p.ok = p.control && p.in && p.out && frames > 0;
    return p;
}

// A stereo pair of inputs from `first_input` on (a clock input before them
// when first_input is 2) and outputs 1 and 2; `ok` when the audio is bound.
struct StereoPorts {
    const float* clock;
    const float* in_l;
    const float* in_r;
    float* out_l;
    float* out_r;
    bool ok;
};

inline StereoPorts StereoPortsOf(t_module* m, int32_t first_input, int32_t frames) noexcept {
    StereoPorts p{first_input > 1 ? module_input_buffer(m, 1) : nullptr, module_input_buffer(m, first_input),
                  module_input_buffer(m, first_input + 1), module_output_buffer(m, 1), module_output_buffer(m, 2),
                  false};
    p.ok = p.in_l && p.in_r && p.out_l && p.out_r && frames > 0;
    return p;
}

}  // namespace qvn::effect_library

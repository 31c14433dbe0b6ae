/*
 * Wraps a SampleHold kernel as a module with a gate input and a signal input. Process and Tick
 * step the kernel sample by sample, while the Hold message acts on the same kernel between blocks,
 * so both routes share one held state. Nothing is saved or loaded.
 */
#include "modules/effect_library/hold.h"

#include <climits>

#include "modular/record_protocol.h"
#include "modules/effect_library/dsp/sample_hold.h"
#include "modules/effect_library/library_record.h"

namespace qvn::effect_library {
namespace {

constexpr int32_t kHold = 1;

struct State {
    SampleHold kernel;
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

void Process(t_module* m, int32_t frames) {
    const ControlledPorts p = ControlledPortsOf(m, frames);  // the gate, the signal
    if (!p.ok) return;
    SampleHold& k = S(m).kernel;
    for (int32_t i = 0; i < frames; ++i) p.out[i] = k.Step(p.control[i], p.in[i]);
}

// Runs a block of one frame, so ticking and block processing follow the same path and keep the
// same gate state.
void Tick(t_module* m) { Process(m, 1); }

int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    const int32_t id = msg->param_id;
    const float v = record_message_value(msg);
    // The fraction is dropped before the kernel sees the value, so 0.7 counts as 0.
    if (id == kHold) S(m).kernel.Hold(record_truncate(v, INT32_MIN, INT32_MAX));
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    if (id != kHold) {
        // An unknown id still gets a 0 written as its answer, but the return value 1 marks it as
        // unknown.
        if (out) record_answer(m, id, 0, out);
        return 1;
    }
    // Reports the kernel's held state, not the last message value, so it can also reflect what the
    // gate did.
    return out ? record_answer(m, id, S(m).kernel.held() ? 1 : 0, out) : 0;
}

}  // namespace

const SampleHold& HoldOf(t_module* m) noexcept { return S(m).kernel; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_hold(const char* construction) {
    return NewLibraryRecord<HoldType, State>("create_hold", construction,
                                             {.process = Process,
                                              .tick = Tick,
                                              .set_parameter = SetParameter,
                                              .save_state = record_save_nothing,
                                              .load_state = record_load_nothing,
                                              .get_parameter = GetParameter},
                                             [](State&, float) {});
}

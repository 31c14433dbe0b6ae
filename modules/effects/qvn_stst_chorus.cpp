/*
 * Puts one record around the StereoChorus kernel and offers it through two factories that differ
 * in output gain. Both go through NewChorus, which creates the state, initialises the kernel with
 * the gain choice and registers five parameters. For a block, StereoChorusProcess collects the
 * current settings into a target struct and passes it to the kernel with the buffers. Parameter
 * changes just mark the kernel, which then meets the new values in the next block's targets.
 */
#include "modules/effects/qvn_stst_chorus.h"

#include <memory>

#include "modular/modulated_value.h"
#include "modular/record_events.h"
#include "modular/record_install.h"
#include "modular/wires.h"
#include "modules/effects/dsp/stereo_chorus.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::effects {
namespace {

using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;

struct StereoChorusState {
    // The two delay lines make the kernel large: it lives on the heap.
    std::unique_ptr<StereoChorus> kernel = std::make_unique<StereoChorus>();
    // Delay and two_four have no modulator and are read directly; the three controls below carry
    // one, whose offset is added for each block.
    Parameter_T<ExponentialDriver, ParameterFloatValue> delay;
    Parameter_T<LinearDriver, ParameterIntValue> two_four;
    ModulatableParameter<LinearFloat> depth;
    ModulatableParameter<LinearFloat> spread;
    ModulatableParameter<LinearFloat> mix;
};

StereoChorusState& State(t_module* m) noexcept { return qvn::RecordState<StereoChorusState>(m); }

void StereoChorusProcess(t_module* m, int32_t frames) {
    StereoChorusState& s = State(m);
    const float* left = module_input_buffer(m, 1);
    const float* right = module_input_buffer(m, 2);
    const float* modulation = module_input_buffer(m, 3);
    float* out_left = module_output_buffer(m, 1);
    float* out_right = module_output_buffer(m, 2);
    // The modulation buffer is left out of this check on purpose of the call below: it is handed
    // to the kernel even when null, while a missing audio buffer skips the block.
    if (frames <= 0 || !left || !right || !out_left || !out_right) return;
    const StereoChorusTargets t{s.delay.InternalValue(), s.two_four.OldSchoolIntValue(), PlusOffset(s.depth),
                                PlusOffset(s.spread), PlusOffset(s.mix)};
    RecordEvents events(m);
    s.kernel->Process(left, right, modulation, out_left, out_right, frames, t, events);
}

// Which parameter changed does not matter here; the kernel learns just that something did, and
// whether a load caused it.
void StereoChorusParameterChanged(t_module* m, int32_t, int32_t cause) {
    State(m).kernel->MarkChanged(cause == PARAM_CHANGED_LOADED);
}

void StereoChorusReset(t_module* m) { State(m).kernel->Reset(); }

// Shared by both factories. The caller's name goes into the record as its factory, but the type
// key is the same for both, so their state blocks carry the same heading. The gain choice is
// passed to the kernel and is not a parameter. Returns null if the record could not be made.
t_module* NewChorus(const char* who, const char* construction, bool unity_gain) {
    float rate = 0.0f;
    t_module* m =
        qvn::NewRecordFromText<StereoChorusState>(construction,
                                                  {.factory = who,
                                                   .type_key = "qvn_stereo_chorus",
                                                   .inputs = StereoChorusType::kInputs,
                                                   .outputs = StereoChorusType::kOutputs,
                                                   .callbacks = {.process = StereoChorusProcess,
                                                                 .reset = StereoChorusReset,
                                                                 .parameter_changed = StereoChorusParameterChanged}},
                                                  rate);
    if (!m) return nullptr;
    StereoChorusState& s = State(m);
    s.kernel->Init(rate, unity_gain);
    s.delay.Init(kChorusDelayId, 7.0f, 30.0f, 10.0f, "delay", 1);
    s.two_four.Init(kChorusTwoFourId, 0.0f, 1.0f, 0.0f, "two_four", 1);
    s.depth.Init(kChorusDepthId, 0.0f, 1.0f, 0.0f, "depth", 1);
    s.spread.Init(kChorusSpreadId, 0.0f, 1.0f, 0.0f, "spread", 1);
    s.mix.Init(kChorusMixId, 0.0f, 1.0f, 0.0f, "mix", 1);
    // The registered parameters are members of the record's state, so they last as long as the
    // record does.
    Parameter* params[] = {&s.delay, &s.two_four, &s.depth, &s.spread, &s.mix};
    for (Parameter* p : params) module_register_parameter(m, p, 0);
    return m;
}

}  // namespace

// The kernel is owned by the record; do not keep this reference beyond it.
StereoChorus& StereoChorusKernelOf(t_module* m) noexcept { return *State(m).kernel; }

}  // namespace qvn::effects

using namespace qvn::effects;

t_module* create_qvn_stst_chorus(const char* construction) {
    return NewChorus("create_qvn_stst_chorus", construction, false);
}

t_module* create_qvn_stst_chorus_unity_gain(const char* construction) {
    return NewChorus("create_qvn_stst_chorus_unity_gain", construction, true);
}

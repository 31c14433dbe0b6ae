/*
 * Builds the mono and the stereo chorus from one State and one set of callbacks. NewChorus is
 * given the record type and a stereo flag, which picks the kernel kind, the id of mix and whether
 * spread is registered. In each block Process gathers the parameter values and passes them to the
 * kernel with the audio and modulation buffers.
 */
#include "modules/effect_library/qvn_chorus.h"

#include "modular/record_events.h"
#include "modules/effect_library/dsp/chorus_family.h"
#include "modules/effect_library/library_record.h"
#include "parameters/parameter_t.h"

namespace qvn::effect_library {
namespace {

using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;

struct State {
    ChorusFamily kernel;
    Parameter_T<ExponentialDriver, ParameterFloatValue> delay;
    Parameter_T<LinearDriver, ParameterIntValue> two_four;
    Linear depth, spread, mix;
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

void Process(t_module* m, int32_t frames) {
    const float* in = module_input_buffer(m, 1);
    const float* modulation = module_input_buffer(m, 2);
    float* out_l = module_output_buffer(m, 1);
    // The mono chorus has a single output, so the kernel gets a null right channel.
    float* out_r = m->n_outputs > 1 ? module_output_buffer(m, 2) : nullptr;
    if (!in || !out_l || frames <= 0) return;
    State& s = S(m);
    // The fields are positional. The fixed 0 in second place has no parameter behind it.
    const ChorusFamily::Settings settings{s.delay.InternalValue(),  0.0f, s.depth.InternalValue(),
                                          s.spread.InternalValue(), s.mix.InternalValue(),
                                          s.two_four.OldSchoolIntValue()};
    qvn::RecordEvents events(m);
    s.kernel.Process(in, modulation, out_l, out_r, frames, settings, events);
}

void ParameterChanged(t_module* m, int32_t, int32_t cause) {
    S(m).kernel.MarkChanged(cause == PARAM_CHANGED_LOADED);
}

void Reset(t_module* m) { S(m).kernel.Reset(); }

// The flag must agree with Type, which sets the number of outputs; the two create functions keep
// them paired.
template <class Type>
t_module* NewChorus(const char* who, const char* construction, bool stereo) {
    t_module* m = NewLibraryRecord<Type, State>(
        who, construction, {.process = Process, .reset = Reset, .parameter_changed = ParameterChanged},
        [stereo](State& s, float rate) {
            s.kernel.Init(rate, stereo ? ChorusFamily::Kind::kStereoChorus : ChorusFamily::Kind::kChorus);
        });
    if (!m) return nullptr;
    State& s = S(m);
    s.delay.Init(1, 7.0f, 30.0f, 10.0f, "delay", 1);
    s.two_four.Init(2, 0.0f, 1.0f, 0.0f, "two_four", 1);
    s.depth.Init(3, 0.0f, 1.0f, 0.0f, "depth", 1);
    // Initialised for both kinds because Process reads it in both; in the mono chorus it stays at
    // its default of 0.
    s.spread.Init(4, 0.0f, 1.0f, 0.0f, "spread", 1);
    // Id 4 is mix in the mono chorus and spread in the stereo one. They do not clash, since spread
    // is registered only when mix has moved to 5.
    s.mix.Init(stereo ? 5 : 4, 0.0f, 1.0f, 0.0f, "mix", 1);
    module_register_parameter(m, &s.delay, 0);
    module_register_parameter(m, &s.two_four, 0);
    module_register_parameter(m, &s.depth, 0);
    if (stereo) module_register_parameter(m, &s.spread, 0);
    module_register_parameter(m, &s.mix, 0);
    return m;
}

}  // namespace

ChorusFamily& QvnChorusKernelOf(t_module* m) noexcept { return S(m).kernel; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_qvn_chorus(const char* construction) {
    return NewChorus<QvnChorusType>("create_qvn_chorus", construction, false);
}

t_module* create_qvn_stereo_chorus(const char* construction) {
    return NewChorus<QvnStereoChorusType>("create_qvn_stereo_chorus", construction, true);
}

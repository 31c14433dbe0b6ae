/*
 * Runs a mono flanger on the shared chorus kernel. The factory builds the record, then initialises
 * and registers the modulatable parameters held in its state. A parameter change only marks the
 * kernel; the next Process call turns the parameters into fresh settings and hands them over with
 * the audio, the modulation input and an event sink.
 */
#include "modules/effect_library/qvn_flanger.h"

#include <algorithm>

#include "modular/modulated_value.h"
#include "modular/record_events.h"
#include "modules/effect_library/dsp/chorus_family.h"
#include "modules/effect_library/library_record.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::effect_library {
namespace {

using ModExponential = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;
using ModLinear = ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;

struct State {
    ChorusFamily kernel;
    ModExponential delay;
    ModLinear feedback, depth, mix;
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

void Process(t_module* m, int32_t frames) {
    const float* in = module_input_buffer(m, 1);
    const float* modulation = module_input_buffer(m, 2);
    float* out = module_output_buffer(m, 1);
    if (!in || !out || frames <= 0) return;
    State& s = S(m);
    // Stays zeroed while nothing has changed, so real values reach the kernel only in a block
    // where Changed() is true. Feedback that modulation pushes to 1.1 is held to 0.95, below 1, so
    // that the recirculating signal dies away.
    ChorusFamily::Settings settings{};
    // The modulated delay is not held to the knob's range; the tap holds it
    // inside the line.
    if (s.kernel.Changed())
        settings = {TimesOctaves(s.delay),
                    std::clamp<float>(PlusOffset(s.feedback), 0.0f, 0.95f),
                    std::clamp<float>(PlusOffset(s.depth), 0.0f, 1.0f),
                    0.0f,
                    std::clamp<float>(PlusOffset(s.mix), 0.0f, 1.0f),
                    0};
    qvn::RecordEvents events(m);
    s.kernel.Process(in, modulation, out, nullptr, frames, settings, events);
}

// Treats a change of any parameter alike; the flag tells the kernel whether a state load caused
// it.
void ParameterChanged(t_module* m, int32_t, int32_t cause) {
    S(m).kernel.MarkChanged(cause == PARAM_CHANGED_LOADED);
}

void Reset(t_module* m) { S(m).kernel.Reset(); }

}  // namespace

ChorusFamily& QvnFlangerKernelOf(t_module* m) noexcept { return S(m).kernel; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_qvn_flanger(const char* construction) {
    t_module* m = NewLibraryRecord<QvnFlangerType, State>(
        "create_qvn_flanger", construction, {.process = Process, .reset = Reset, .parameter_changed = ParameterChanged},
        [](State& s, float rate) { s.kernel.Init(rate, ChorusFamily::Kind::kFlanger); });
    if (!m) return nullptr;
    State& s = S(m);
    // The exponential scale needs a lower end above zero, while the linear ones below can start at
    // 0.
    s.delay.Init(1, 0.2f, 5.0f, 1.0f, "delay", 1);
    s.feedback.Init(2, 0.0f, 0.95f, 0.0f, "feedback", 1);
    s.depth.Init(3, 0.0f, 1.0f, 0.0f, "depth", 1);
    s.mix.Init(4, 0.0f, 1.0f, 0.0f, "mix", 1);
    // The casts give the list one element type, since delay has a different driver from the
    // others. The pointers lead into the record's state, which must therefore outlive the
    // registration.
    for (Parameter* p : {static_cast<Parameter*>(&s.delay), static_cast<Parameter*>(&s.feedback),
                         static_cast<Parameter*>(&s.depth), static_cast<Parameter*>(&s.mix)})
        module_register_parameter(m, p, 0);
    return m;
}

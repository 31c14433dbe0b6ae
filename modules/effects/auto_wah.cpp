/*
 * Runs one audio channel through an AutoWah kernel and keeps that kernel in step with the record's
 * parameters. Filter type and depth are passed in with each block, while cutoff, resonance and
 * follow frequency are pushed into the kernel when their change callback arrives. Two factories
 * share one creation function and differ in cutoff range, default and a mode flag.
 */
#include "modules/effects/auto_wah.h"

#include "modular/modulated_value.h"
#include "modular/record_install.h"
#include "modular/wires.h"
#include "modules/effects/dsp/auto_wah.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::effects {
namespace {

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
constexpr int32_t kOffset = ModulatableParameterInterface::kAutoModulatorIdOffset;

struct AutoWahState {
    AutoWah kernel;
    IntParameter on_off;
    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> cutoff;
    Parameter_T<ExponentialDriver, ParameterFloatValue> resonance;
    ModulatableParameter<Parameter_T<CubeDriver, ParameterFloatValue>> depth;
    ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>> env_follow_freq;
    IntParameter filter_selector;

    bool On() const noexcept { return on_off.OldSchoolIntValue() != 0; }
    int32_t Type() const noexcept { return static_cast<int32_t>(filter_selector.InternalValue()); }
    float FollowHz() const noexcept { return TimesOctaves(env_follow_freq); }
    // Hands the kernel the current switch state, type and follow frequency, so a reset does not
    // fall back to the creation defaults.
    void Reset() noexcept { kernel.Reset(On(), Type(), FollowHz()); }
};

AutoWahState& State(t_module* m) noexcept { return qvn::RecordState<AutoWahState>(m); }

void AutoWahProcess(t_module* m, int32_t frames) {
    AutoWahState& s = State(m);
    const float* in = module_input_buffer(m, 1);
    float* out = module_output_buffer(m, 1);
    if (frames <= 0 || !in || !out) return;
    // The switch is not tested here: the kernel is run either way, which lets a fade begun by
    // SwitchOn or SwitchOff play out. Depth is read afresh for each block, so its id needs no case
    // in AutoWahParameterChanged.
    s.kernel.Process(in, out, frames, s.Type(), PlusOffset(s.depth));
}

void AutoWahParameterChanged(t_module* m, int32_t id, int32_t cause) {
    AutoWahState& s = State(m);
    switch (id) {
        case kAutoWahCutoffId:
        // The effective cutoff combines the parameter with its modulator, so a change of either id
        // recomputes it.
        case kAutoWahCutoffId + kOffset:
            s.kernel.SetCutoff(TimesOctaves(s.cutoff));
            break;
        case kAutoWahResonanceId:
            s.kernel.SetResonance(s.resonance.InternalValue());
            break;
        case kAutoWahFollowId:
        case kAutoWahFollowId + kOffset:
            s.kernel.SetFollowFrequency(s.FollowHz());
            break;
        case kAutoWahTypeId:
            // No type is passed, because Process gives the kernel the selected one with each
            // block.
            s.kernel.Redesign();
            break;
        case kAutoWahOnOffId: {
            // A value that comes from loading takes effect without a fade; other causes fade.
            const bool fade = cause != PARAM_CHANGED_LOADED;
            if (s.On()) {
                // The reset comes before the switch-on, so the effect starts from fresh state.
                // Switching off does not reset, as the kernel's state is still needed while it
                // fades out.
                s.Reset();
                s.kernel.SwitchOn(fade);
            } else {
                s.kernel.SwitchOff(fade);
            }
            break;
        }
        default:
            break;
    }
}

void AutoWahReset(t_module* m) { State(m).Reset(); }

}  // namespace

AutoWah& AutoWahKernelOf(t_module* m) noexcept { return State(m).kernel; }

}  // namespace qvn::effects

using namespace qvn::effects;

t_module* create_auto_wah_record(const char* construction, float cutoff_min, float cutoff_max, float cutoff_default,
                                 bool minus_20_db) {
    float rate = 0.0f;
    t_module* m = qvn::NewRecordFromText<AutoWahState>(
        construction,
        {.factory = minus_20_db ? "create_auto_wah_minus_20_db" : "create_auto_wah",
         .type_key = "auto_wah",
         .inputs = AutoWahType::kInputs,
         .outputs = AutoWahType::kOutputs,
         .callbacks = {.process = AutoWahProcess, .reset = AutoWahReset, .parameter_changed = AutoWahParameterChanged}},
        rate);
    if (!m) return nullptr;
    AutoWahState& s = State(m);
    s.on_off.Init(kAutoWahOnOffId, 0.0f, 1.0f, 1.0f, "on_off", param_display::kOffOn);
    s.cutoff.Init(kAutoWahCutoffId, cutoff_min, cutoff_max, cutoff_default, "cutoff", param_display::kHertz);
    s.resonance.Init(kAutoWahResonanceId, 0.1f, 120.0f, 5.0f, "resonance", param_display::kPercent);
    s.depth.Init(kAutoWahDepthId, 0.0f, 20.0f, 3.0f, "depth", param_display::kPlain);
    s.env_follow_freq.Init(kAutoWahFollowId, 4.0f, 40.0f, 10.0f, "env_follow_freq", 20);
    // The top value is the last type index, one less than the number of types.
    s.filter_selector.Init(kAutoWahTypeId, 0.0f, AutoWah::kFilterTypes - 1.0f, 0.0f, "filter_selector",
                           param_display::kPlain);
    // The kernel must be ready before the parameters are registered, since their change callback
    // calls into it.
    s.kernel.Init(rate, cutoff_default, minus_20_db, 0);
    // Registering the switch (on) resets and starts the fade in from dry.
    Parameter* params[] = {&s.on_off, &s.cutoff, &s.resonance, &s.depth, &s.env_follow_freq, &s.filter_selector};
    // The switch goes first, and its reset reads the type and follow frequency, so those need
    // their Init before this loop even though they are registered after it.
    for (Parameter* p : params) module_register_parameter(m, p, 0);
    return m;
}

t_module* create_auto_wah(const char* construction) {
    return create_auto_wah_record(construction, 215.0f, 2200.0f, 976.0f, false);
}

t_module* create_auto_wah_minus_20_db(const char* construction) {
    // The range starts an octave higher than in the other variant (430 against 215 Hz) and ends at
    // the same 2200 Hz; the default serves both the parameter and the kernel's Init.
    return create_auto_wah_record(construction, 430.0f, 2200.0f, 972.6253f, true);
}

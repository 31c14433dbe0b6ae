/*
 * Runs the Wah kernel as a module record, with parameters reaching it by two routes. Cutoff,
 * resonance, speed, sync and on/off are pushed into the kernel when they change, while depth, the
 * selector and the speed modulation are read at each block and passed to its Process. Cutoff,
 * depth and speed also have a modulator: it adds to depth, but scales cutoff and speed as a power
 * of two.
 */
#include "modules/effect_library/wah.h"

#include <initializer_list>

#include "modular/dsp/fast_exp2.h"
#include "modular/record_install.h"
#include "modular/sync/sync_clock.h"
#include "modular/wires.h"
#include "modules/effect_library/dsp/wah.h"
#include "modules/effect_library/library_record.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::effect_library {
namespace {

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using ModExponential = ModulatableParameter<Exponential>;
using ModCube = ModulatableParameter<Parameter_T<CubeDriver, ParameterFloatValue>>;

enum : int32_t { kOnOff = 65535, kCutoff = 1, kResonance = 2, kDepth = 3, kSync = 4, kSpeed = 5, kSelector = 6 };
// A modulator's id is its parameter's id plus this offset, which is why cutoff and speed have two
// case labels each in ParameterChanged.
constexpr int32_t kOffset = ModulatableParameterInterface::kAutoModulatorIdOffset;

struct State {
    Wah kernel;
    IntParameter on_off;
    ModExponential cutoff;
    Exponential resonance;
    ModCube depth;
    IntParameter sync_index;
    ModExponential speed;
    IntParameter selector;

    bool On() const { return on_off.OldSchoolIntValue() != 0; }
    int32_t Selector() const { return selector.OldSchoolIntValue(); }
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

void Process(t_module* m, int32_t frames) {
    const float* clock = module_input_buffer(m, 1);
    const float* in = module_input_buffer(m, 3);
    float* out = module_output_buffer(m, 1);
    if (!in || !out || frames <= 0) return;
    State& s = S(m);
    // Depth has no case in ParameterChanged because it is picked up here. The sum is not limited,
    // so modulation can take it past the parameter's own top of 1.17.
    const float depth = s.depth.InternalValue() + s.depth.AutoModulator().ramp.current;
    // A factor on the speed set by SetSpeed: modulation 0 leaves it alone, 1 doubles it and -1
    // halves it.
    s.kernel.Process(clock, in, out, frames, depth, s.Selector(), fast_exp2(s.speed.AutoModulator().ramp.current));
}

void ParameterChanged(t_module* m, int32_t id, int32_t cause) {
    State& s = S(m);
    switch (id) {
        case kCutoff:
        case kCutoff + kOffset:
            // The modulator counts in octaves: a cutoff of 976 Hz with modulation 1 becomes about
            // 1952 Hz.
            s.kernel.SetCutoff(s.cutoff.InternalValue() * fast_exp2(s.cutoff.AutoModulator().ramp.current));
            break;
        case kResonance: s.kernel.SetResonance(s.resonance.InternalValue()); break;
        case kSpeed:
        case kSpeed + kOffset: s.kernel.SetSpeed(s.speed.InternalValue()); break;
        case kSync: s.kernel.SetSync(s.sync_index.OldSchoolIntValue()); break;
        case kSelector: s.kernel.RedesignNow(); break;
        case kOnOff:
            // Process is not told the on/off state, so the kernel learns it only here and in
            // Reset. A loaded state resets the kernel to it, and other changes go through the
            // fading switch.
            if (cause == PARAM_CHANGED_LOADED)
                s.kernel.Reset(s.On(), s.Selector());
            else
                s.kernel.SwitchFading(s.On(), s.Selector());
            break;
        default: break;
    }
}

void Reset(t_module* m) {
    State& s = S(m);
    s.kernel.Reset(s.On(), s.Selector());
}

void Tick(t_module*) {}

}  // namespace

Wah& WahOf(t_module* m) noexcept { return S(m).kernel; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_wah(const char* construction) {
    t_module* m = NewLibraryRecord<WahType, State>(
        "create_wah", construction,
        {.process = Process, .tick = Tick, .reset = Reset, .parameter_changed = ParameterChanged},
        [](State& s, float rate) { s.kernel.Init(rate); });
    if (!m) return nullptr;
    State& s = S(m);
    s.on_off.Init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", param_display::kOffOn);
    s.cutoff.Init(kCutoff, 430.0f, 2200.0f, 976.0f, "cutoff", param_display::kHertz);
    s.resonance.Init(kResonance, 0.1f, 120.0f, 5.0f, "resonance", param_display::kPercent);
    s.depth.Init(kDepth, 0.0f, 1.17f, 1.17f, "depth", param_display::kPlain);
    // The top is the last index of the sync table, hence the count minus one.
    s.sync_index.Init(kSync, 0.0f, get_sync_value_count() - 1.0f, 0.0f, "sync_index", param_display::kInteger);
    s.speed.Init(kSpeed, 5.0f, 500.0f, 120.0f, "speed", param_display::kPerMinuteHertz);
    s.selector.Init(kSelector, 0.0f, 5.0f, 0.0f, "filter_selector", param_display::kPlain);
    for (Parameter* p : {static_cast<Parameter*>(&s.on_off), static_cast<Parameter*>(&s.cutoff),
                         static_cast<Parameter*>(&s.resonance), static_cast<Parameter*>(&s.depth),
                         static_cast<Parameter*>(&s.sync_index), static_cast<Parameter*>(&s.speed),
                         static_cast<Parameter*>(&s.selector)})
        module_register_parameter(m, p, 0);
    return m;
}

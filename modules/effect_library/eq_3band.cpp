/*
 * Runs mono audio through a ThreeBandEq and scales the result by a gliding output level. Parameter
 * changes arrive in ParameterChanged, which converts them into band coefficients or a new level
 * target; Process then uses only that prepared state, plus the on/off switch, which it reads
 * afresh for each block. create_eq_3band has to initialise every parameter before it replays them
 * through ParameterChanged, because designing one band reads several parameters.
 */
#include "modules/effect_library/eq_3band.h"

#include <algorithm>
#include <initializer_list>

#include "modular/record_install.h"
#include "modules/effect_library/dsp/three_band_eq.h"
#include "modules/effect_library/library_record.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_var.h"

namespace qvn::effect_library {
namespace {

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Square = Parameter_T<SquareDriver, ParameterFloatValue>;

enum : int32_t { kOnOff = 65535, kLowCutoff = 2, kLowGain = 3, kPeakCutoff = 4, kPeakGain = 5, kPeakQ = 6,
                 kHighCutoff = 7, kHighGain = 8, kAmplitude = 9 };
constexpr int32_t kAmplitudeRamp = 4000;

struct State {
    float rate = 44100.0f;
    ThreeBandEq eq;
    IntParameter on_off;
    Exponential low_cutoff, low_gain, peak_cutoff, peak_gain, peak_q, high_cutoff, high_gain;
    Square amplitude;
    t_smooth_var level{1.0f, 1.0f, 0.0f, 0, kAmplitudeRamp};
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

// While the switch is off neither the filter nor the level moves, so a level glide interrupted by
// switching off continues from the same point once the module is on again.
void Process(t_module* m, int32_t frames) {
    const MonoPorts p = MonoPortsOf(m, frames);
    if (!p.ok) return;
    State& s = S(m);
    if (s.on_off.OldSchoolIntValue() == 0) {
        std::copy(p.in, p.in + frames, p.out);
        return;
    }
    s.eq.Process(p.in, p.out, frames);
    for (int32_t i = 0; i < frames; ++i) {
        // The level is applied before it advances, so the first sample after a change still has
        // the old gain and the glide starts without a step.
        p.out[i] *= s.level.current;
        s.level.Advance();
    }
}

// SetBand takes a band's complete description, so a change to any one parameter sends its siblings
// again too. The shelves pass a constant 1.0 where the peak passes its Q. The switch has no case
// here because Process polls it.
void ParameterChanged(t_module* m, int32_t id, int32_t cause) {
    State& s = S(m);
    // Coefficients glide whatever the cause: the set-up fades in from silence.
    switch (id) {
        case kLowCutoff:
        case kLowGain:
            s.eq.SetBand(ThreeBandEq::kLow, s.low_cutoff.InternalValue(), s.low_gain.InternalValue(), 1.0f, true);
            break;
        case kPeakCutoff:
        case kPeakGain:
        case kPeakQ:
            s.eq.SetBand(ThreeBandEq::kMid, s.peak_cutoff.InternalValue(), s.peak_gain.InternalValue(),
                         s.peak_q.InternalValue(), true);
            break;
        case kHighCutoff:
        case kHighGain:
            s.eq.SetBand(ThreeBandEq::kHigh, s.high_cutoff.InternalValue(), s.high_gain.InternalValue(), 1.0f, true);
            break;
        case kAmplitude:
            // A load takes effect at once; any other cause moves the level gradually, which avoids
            // a click while audio is running.
            if (cause == PARAM_CHANGED_LOADED) {
                s.level.length = kAmplitudeRamp;
                s.level.Jump(s.amplitude.InternalValue());
            } else {
                s.level.SetTarget(s.amplitude.InternalValue());
            }
            break;
        default: break;
    }
}

void Reset(t_module* m) { S(m).eq.ClearHistory(); }

}  // namespace

const ThreeBandEq& Eq3BandOf(t_module* m) noexcept { return S(m).eq; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_eq_3band(const char* construction) {
    t_module* m = NewLibraryRecord<Eq3BandType, State>(
        "create_eq_3band", construction, {.process = Process, .reset = Reset, .parameter_changed = ParameterChanged},
        [](State& s, float rate) {
            s.rate = rate;
            s.eq.Init(rate, ThreeBandEq::Peak::kNumerator);
            s.eq.StartSilent();
        });
    if (!m) return nullptr;
    State& s = S(m);
    s.on_off.Init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", param_display::kOffOn);
    s.low_cutoff.Init(kLowCutoff, 30.0f, 400.0f, 200.0f, "low_cutoff", param_display::kHertz);
    // Gains are stored as linear factors: 20·log10(31.6228) is +30 dB, 0.0334 is about -29.5 dB,
    // and the default 1.0 leaves the band flat.
    s.low_gain.Init(kLowGain, 0.0334f, 31.6228f, 1.0f, "low_gain", param_display::kGainDecibels);
    s.peak_cutoff.Init(kPeakCutoff, 220.0f, 4000.0f, 400.0f, "peak_cutoff", param_display::kHertz);
    s.peak_gain.Init(kPeakGain, 0.0334f, 31.6228f, 1.0f, "peak_gain", param_display::kGainDecibels);
    s.peak_q.Init(kPeakQ, 0.4f, 8.0f, 1.0f, "peak_Q", param_display::kPercent);
    s.high_cutoff.Init(kHighCutoff, 1000.0f, 8000.0f, 2000.0f, "high_cutoff", param_display::kHertz);
    s.high_gain.Init(kHighGain, 0.0334f, 31.6228f, 1.0f, "high_gain", param_display::kGainDecibels);
    s.amplitude.Init(kAmplitude, 0.0f, 2.0f, 1.0f, "amplitude", param_display::kGainDecibels);
    Parameter* order[] = {&s.on_off,    &s.low_cutoff, &s.low_gain,  &s.peak_cutoff, &s.peak_gain,
                          &s.peak_q,    &s.high_cutoff, &s.high_gain, &s.amplitude};
    for (Parameter* p : order) module_register_parameter(m, p, 0);
    // Derived values start at their targets (the amplitude without a glide).
    for (Parameter* p : order) ParameterChanged(m, p->GetId(), PARAM_CHANGED_LOADED);
    return m;
}

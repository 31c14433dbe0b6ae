/*
 * Connects the equaliser kernel to the module record: the callbacks fetch the state from the
 * record, the parameters hold the settings and the kernel does the filtering. Settings reach the
 * kernel by two routes. Process gathers the band values afresh for each block, while
 * ParameterChanged redesigns the compatibility filter of the band that was touched. The create
 * function therefore sets up the kernel and all parameters before it runs the first designs.
 */
#include "modules/effects/harpell_equalizer.h"

#include "modular/record_install.h"
#include "modular/wires.h"
#include "modules/effects/dsp/harpell_equalizer.h"
#include "parameters/parameter_t.h"

namespace qvn::effects {
namespace {

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using ExponentialFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;

// Parameters are registered with the module by address, so this state must stay in place for as
// long as the module uses them.
struct HarpellEqualizerState {
    HarpellEqualizer kernel;
    LinearFloat low_gain;
    ExponentialFloat low_freq;
    LinearFloat high_gain;
    ExponentialFloat high_freq;
    LinearFloat mid1_gain;
    ExponentialFloat mid1_freq;
    ExponentialFloat mid1_q;
    LinearFloat mid2_gain;
    ExponentialFloat mid2_freq;
    ExponentialFloat mid2_q;
    IntParameter rms_on;
    IntParameter soft_knee_on;
    IntParameter on_off;
    IntParameter wk1_compat;
};

HarpellEqualizerState& State(t_module* m) noexcept { return qvn::RecordState<HarpellEqualizerState>(m); }

void HarpellEqualizerProcess(t_module* m, int32_t frames) {
    HarpellEqualizerState& s = State(m);
    const float* in = module_input_buffer(m, 1);
    float* out = module_output_buffer(m, 1);
    if (frames <= 0 || !in || !out) return;
    // The values are matched to the fields by position and are all floats, so two swapped entries
    // would still compile. The switch travels as a target of 1 or 0 and not as an early return:
    // the kernel is run when the equaliser is off, too.
    const HarpellEqualizerTargets t{s.low_gain.InternalValue(),  s.low_freq.InternalValue(),
                                    s.high_gain.InternalValue(), s.high_freq.InternalValue(),
                                    s.mid1_gain.InternalValue(), s.mid1_freq.InternalValue(),
                                    s.mid1_q.InternalValue(),    s.mid2_gain.InternalValue(),
                                    s.mid2_freq.InternalValue(), s.mid2_q.InternalValue(),
                                    s.on_off.OldSchoolIntValue() != 0 ? 1.0f : 0.0f};
    s.kernel.Process(in, out, frames, t, s.wk1_compat.OldSchoolIntValue() >= 1);
}

void HarpellEqualizerParameterChanged(t_module* m, int32_t id, int32_t cause) {
    HarpellEqualizerState& s = State(m);
    // Done for every id, also those without a design below, and the kernel is told whether the
    // value came from loading.
    s.kernel.MarkChanged(cause == PARAM_CHANGED_LOADED);
    switch (id) {
        case kEqLowGainId:
        case kEqLowFreqId:
            // A shelf depends on frequency and gain together, so a change of either designs it
            // again from the current values of both.
            s.kernel.DesignCompatShelf(HarpellEqualizer::kLow, s.low_freq.InternalValue(), s.low_gain.InternalValue());
            break;
        case kEqHighGainId:
        case kEqHighFreqId:
            s.kernel.DesignCompatShelf(HarpellEqualizer::kHigh, s.high_freq.InternalValue(),
                                       s.high_gain.InternalValue());
            break;
        case kEqMid1GainId:
        case kEqMid1FreqId:
        case kEqMid1QId:
            s.kernel.DesignCompatPeak(HarpellEqualizer::kMid1, s.mid1_freq.InternalValue(),
                                      s.mid1_gain.InternalValue(), s.mid1_q.InternalValue());
            break;
        case kEqMid2GainId:
        case kEqMid2FreqId:
        case kEqMid2QId:
            s.kernel.DesignCompatPeak(HarpellEqualizer::kMid2, s.mid2_freq.InternalValue(),
                                      s.mid2_gain.InternalValue(), s.mid2_q.InternalValue());
            break;
        // The switch and the compatibility choice need no design; Process reads them at the next
        // block.
        default:
            break;
    }
}

void HarpellEqualizerReset(t_module* m) { State(m).kernel.Reset(); }

}  // namespace

// The reference points into the module's record and must not outlive it.
HarpellEqualizer& HarpellEqualizerKernelOf(t_module* m) noexcept { return State(m).kernel; }

}  // namespace qvn::effects

using namespace qvn::effects;

t_module* create_harpell_equalizer(const char* construction) {
    float rate = 0.0f;
    t_module* m = qvn::NewRecordFromText<HarpellEqualizerState>(
        construction,
        {.factory = "create_harpell_equalizer",
         .type_key = "harpell_equalizer",
         .inputs = HarpellEqualizerType::kInputs,
         .outputs = HarpellEqualizerType::kOutputs,
         .callbacks = {.process = HarpellEqualizerProcess,
                       .reset = HarpellEqualizerReset,
                       .parameter_changed = HarpellEqualizerParameterChanged}},
        rate);
    // Without a record there is no state to reach, so this comes before State().
    if (!m) return nullptr;
    HarpellEqualizerState& s = State(m);
    // Comes before the parameters because the designs at the end already call into the kernel.
    s.kernel.Init(rate);
    s.low_gain.Init(kEqLowGainId, -15.0f, 15.0f, 0.0f, "low_gain", 1);
    s.low_freq.Init(kEqLowFreqId, 40.0f, 400.0f, 80.0f, "low_freq", 1);
    s.high_gain.Init(kEqHighGainId, -15.0f, 15.0f, 0.0f, "high_gain", 1);
    s.high_freq.Init(kEqHighFreqId, 4000.0f, 18000.0f, 12000.0f, "high_freq", 1);
    s.mid1_gain.Init(kEqMid1GainId, -15.0f, 15.0f, 0.0f, "mid1_gain", 1);
    s.mid1_freq.Init(kEqMid1FreqId, 100.0f, 10000.0f, 1000.0f, "mid1_freq", 1);
    // The default is the geometric middle of the range: 0.175 times 4 is 0.7, and 0.7 times 4 is
    // 2.8. The mid frequencies follow the same pattern, with 1000 between 100 and 10000.
    s.mid1_q.Init(kEqMid1QId, 0.175f, 2.8f, 0.7f, "mid1_Q", 1);
    s.mid2_gain.Init(kEqMid2GainId, -15.0f, 15.0f, 0.0f, "mid2_gain", 1);
    s.mid2_freq.Init(kEqMid2FreqId, 100.0f, 10000.0f, 1000.0f, "mid2_freq", 1);
    s.mid2_q.Init(kEqMid2QId, 0.175f, 2.8f, 0.7f, "mid2_Q", 1);
    s.rms_on.Init(kEqRmsOnId, 0.0f, 1.0f, 0.0f, "rms_on", 1);
    s.soft_knee_on.Init(kEqSoftKneeOnId, 0.0f, 1.0f, 0.0f, "soft_knee_on", 1);
    s.on_off.Init(kEqOnOffId, 0.0f, 1.0f, 1.0f, "on_off", 1);
    s.wk1_compat.Init(kEqCompatId, 0.0f, 1.0f, 0.0f, "wk1_compat", 1);
    // One list serves both registering and the first designs. The designs need a pass of their own
    // after every Init, since a single band reads up to three parameters.
    Parameter* params[] = {&s.low_gain,  &s.low_freq,  &s.high_gain, &s.high_freq,    &s.mid1_gain,
                           &s.mid1_freq, &s.mid1_q,    &s.mid2_gain, &s.mid2_freq,    &s.mid2_q,
                           &s.rms_on,    &s.soft_knee_on, &s.on_off, &s.wk1_compat};
    for (Parameter* p : params) module_register_parameter(m, p, 0);
    // As if loaded: the compatibility biquads start designed for the defaults.
    for (Parameter* p : params) HarpellEqualizerParameterChanged(m, p->GetId(), PARAM_CHANGED_LOADED);
    return m;
}

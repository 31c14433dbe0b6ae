/*
 * Builds the record around the EqComp kernel and supplies the callbacks it runs on. For a block,
 * EqCompProcess turns the parameters and their modulation into two plain target structs and hands
 * them to the kernel with the buffers, the routing flags and the mix ramp; the kernel does the
 * signal work. Parameter changes come in separately and mark the equaliser or the compressor as
 * changed, chosen by id range. The factory creates the state first, then sets up parameters and
 * kernel, and registers the parameters last.
 */
#include "modules/effects/qvn_eq_comp.h"

#include <algorithm>
#include <memory>

#include "modular/modulated_value.h"
#include "modular/record_events.h"
#include "modular/record_install.h"
#include "modular/six_band_parameters.h"
#include "modular/wires.h"
#include "modules/effects/dsp/eq_comp.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"

namespace qvn::effects {
namespace {

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using LinearControl = ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;
using ExponentialControl = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;

// Distance from a control's own id to the id of its automatic modulator. InRange adds it so that
// both ids count as the same section.
constexpr int32_t kOffset = ModulatableParameterInterface::kAutoModulatorIdOffset;
// Decibel meter ids first, then the LED step ids. The entries are positional, so swapping two
// would post a reading under the wrong id.
constexpr CompressorEventIds kEventIds{240, 242, 244, 215, 220, 231};

// Everything the record owns; the callbacks reach it from the module pointer through State. The
// kernel is a separate heap object that is freed together with this state.
struct EqCompState {
    std::unique_ptr<EqComp> kernel = std::make_unique<EqComp>();
    // Equaliser
    SixBandParameters eq;
    IntParameter eq_on_off;
    LinearControl eq_gain;
    // Compressor
    LinearControl side_chain_gain, threshold;
    ExponentialControl ratio, attack, release;
    LinearControl output_gain;
    IntParameter rms_on, soft_knee_on;
    // Both smoothed and modulatable, so it has two ramps: its own and its modulator's. They go to
    // the kernel separately and are not summed here.
    ModulatableParameter<SmoothParameter_T<LinearDriver>> mix;
    IntParameter comp_on_off;
    // Routing
    DirectParameter pre, side_chain;
};

EqCompState& State(t_module* m) noexcept { return qvn::RecordState<EqCompState>(m); }

// A modulated target limited to its parameter's range.
template <class P>
float Within(float v, const P& p) noexcept {
    // Both ends are allowed values. A threshold that modulation pushes to 15 comes back as 12, and
    // a ratio pulled down to 0.5 comes back as 1.
    return std::clamp(v, p.LowerBound(), p.UpperBound());
}

// The on/off switch travels along as a flag: a switched-off equaliser still gets its targets, and
// EqCompProcess needs no branch for it.
SixBandTargets EqTargets(EqCompState& s) noexcept {
    return s.eq.Targets(s.eq_gain, s.eq_on_off.OldSchoolIntValue() != 0);
}

// Modulation is applied first and the limit second, so an offset cannot carry a control out of its
// range. Linear controls add their offset, while ratio, attack and release are scaled in octaves.
// The initialiser is positional and has to follow the field order of CompressorTargets; the on
// switch goes in as 1.0 or 0.0.
CompressorTargets CompTargets(EqCompState& s) noexcept {
    return CompressorTargets{Within(PlusOffset(s.side_chain_gain), s.side_chain_gain),
                             Within(PlusOffset(s.threshold), s.threshold),
                             Within(TimesOctaves(s.ratio), s.ratio),
                             Within(TimesOctaves(s.attack), s.attack),
                             Within(TimesOctaves(s.release), s.release),
                             Within(PlusOffset(s.output_gain), s.output_gain),
                             s.comp_on_off.OldSchoolIntValue() != 0 ? 1.0f : 0.0f,
                             s.rms_on.OldSchoolIntValue(),
                             s.soft_knee_on.OldSchoolIntValue()};
}

void EqCompProcess(t_module* m, int32_t frames) {
    EqCompState& s = State(m);
    const float* left = module_input_buffer(m, 1);
    const float* right = module_input_buffer(m, 2);
    float* out_left = module_output_buffer(m, 1);
    float* out_right = module_output_buffer(m, 2);
    // An empty block or a missing buffer ends the call before the kernel or the mix ramp is
    // touched, and the outputs keep what they held.
    if (frames <= 0 || !left || !right || !out_left || !out_right) return;
    const SixBandTargets eq = EqTargets(s);
    const CompressorTargets comp = CompTargets(s);
    RecordEvents events(m);
    // The two routing switches are stored as floats, so they are read against the midpoint: 0.6
    // counts as on, exactly 0.5 as off.
    s.kernel->Process(left, right, out_left, out_right, frames, {s.pre.value > 0.5f, s.side_chain.value > 0.5f}, eq,
                      comp, s.mix.Ramp(), &s.mix.AutoModulator().ramp, events);
}

bool InRange(int32_t id, int32_t lo, int32_t hi) noexcept {
    return (id >= lo && id <= hi) || (id >= lo + kOffset && id <= hi + kOffset);
}

// Ids 100 to 199 belong to the equaliser and 200 to 299 to the compressor, including their on/off
// switches at 199 and 299. The routing ids 10 and 11 match neither range and need no mark, because
// EqCompProcess reads them afresh for every block it handles.
void EqCompParameterChanged(t_module* m, int32_t id, int32_t cause) {
    EqComp& k = *State(m).kernel;
    const bool loaded = cause == PARAM_CHANGED_LOADED;
    if (InRange(id, 100, 199)) {
        k.Equalizer().MarkChanged(loaded);
        // The new value is not looked at, so switching the band on and switching it off both clear
        // it.
        if (id == kEqCompHighpassOnId) k.Equalizer().ClearBand(SixBandEqualizer::kHighpass);
        if (id == kEqCompLowpassOnId) k.Equalizer().ClearBand(SixBandEqualizer::kLowpass);
    } else if (InRange(id, 200, 299)) {
        k.Compressor().MarkChanged(loaded);
    }
}

void EqCompReset(t_module* m) { State(m).kernel->Reset(); }

}  // namespace

// The record keeps ownership, so the reference must not be used after the record is gone.
EqComp& EqCompKernelOf(t_module* m) noexcept { return *State(m).kernel; }

}  // namespace qvn::effects

using namespace qvn::effects;

t_module* create_qvn_eq_comp(const char* construction) {
    float rate = 0.0f;
    t_module* m = qvn::NewRecordFromText<EqCompState>(
        construction,
        {.factory = "create_qvn_eq_comp",
         .type_key = "qvn_eq_comp",
         .inputs = EqCompType::kInputs,
         .outputs = EqCompType::kOutputs,
         .callbacks = {.process = EqCompProcess, .reset = EqCompReset, .parameter_changed = EqCompParameterChanged}},
        rate);
    // The rate is read from the construction text and may be used only past this check.
    if (!m) return nullptr;
    EqCompState& s = State(m);
    s.eq.lowpass_on.Init(kEqCompLowpassOnId, 0.0f, 1.0f, 0.0f, "eq_lowpass_on");
    s.eq.lowpass_freq.Init(108, 40.0f, 400.0f, 80.0f, "eq_lowpass_freq", 1);
    s.eq.lowpass_q.Init(109, 0.175f, 5.0f, 0.7f, "eq_lowpass_Q", 1);
    s.eq.low_gain.Init(110, -15.0f, 15.0f, 0.0f, "eq_low_gain", 1);
    s.eq.low_freq.Init(114, 40.0f, 400.0f, 80.0f, "eq_low_freq", 1);
    s.eq.low_q.Init(115, 0.175f, 2.8f, 0.7f, "eq_low_Q", 1);
    s.eq.high_gain.Init(140, -15.0f, 15.0f, 0.0f, "eq_high_gain", 1);
    s.eq.high_freq.Init(144, 4000.0f, 18000.0f, 12000.0f, "eq_high_freq", 1);
    s.eq.high_q.Init(145, 0.175f, 2.8f, 0.7f, "eq_high_Q", 1);
    s.eq.mid1_gain.Init(120, -15.0f, 15.0f, 0.0f, "eq_mid1_gain", 1);
    s.eq.mid1_freq.Init(122, 100.0f, 10000.0f, 1000.0f, "eq_mid1_freq", 1);
    s.eq.mid1_q.Init(124, 0.175f, 2.8f, 0.7f, "eq_mid1_Q", 1);
    s.eq.mid2_gain.Init(130, -15.0f, 15.0f, 0.0f, "eq_mid2_gain", 1);
    s.eq.mid2_freq.Init(132, 100.0f, 10000.0f, 1000.0f, "eq_mid2_freq", 1);
    s.eq.mid2_q.Init(134, 0.175f, 2.8f, 0.7f, "eq_mid2_Q", 1);
    s.eq.highpass_on.Init(kEqCompHighpassOnId, 0.0f, 1.0f, 0.0f, "eq_highpass_on");
    s.eq.highpass_freq.Init(161, 10000.0f, 200000.0f, 20000.0f, "eq_highpass_freq", 1);
    s.eq.highpass_q.Init(162, 0.175f, 5.0f, 0.7f, "eq_highpass_Q", 1);
    s.eq_on_off.Init(kEqCompEqOnOffId, 0.0f, 1.0f, 1.0f, "eq_on_off", 1);
    s.eq_gain.Init(153, 0.0f, 10.0f, 1.0f, "eq_gain", 1);
    s.side_chain_gain.Init(210, -20.0f, 20.0f, 0.0f, "comp_side_chain_gain", 1);
    s.threshold.Init(211, -12.0f, 12.0f, 0.0f, "comp_threshold", 1);
    s.ratio.Init(212, 1.0f, 16.0f, 1.0f, "comp_ratio", 1);
    s.attack.Init(213, 0.1f, 200.0f, 1.0f, "comp_attack", 1);
    s.release.Init(214, 1.0f, 2000.0f, 100.0f, "comp_release", 1);
    s.output_gain.Init(230, -20.0f, 20.0f, 0.0f, "comp_output_gain", 1);
    s.rms_on.Init(222, 0.0f, 1.0f, 0.0f, "comp_rms_on", 1);
    s.soft_knee_on.Init(224, 0.0f, 1.0f, 0.0f, "comp_soft_knee_on", 1);
    // The ramp length is a hundredth of the rate, cut to a whole number: 480 at 48000, which is 10
    // ms counted in samples.
    s.mix.InitSmooth(232, 0.0f, 1.0f, 1.0f, static_cast<int32_t>(rate * 0.01f), "comp_mix", 0);
    s.comp_on_off.Init(kEqCompCompOnOffId, 0.0f, 1.0f, 1.0f, "comp_on_off", 1);
    s.pre.Init(kEqCompPreId, 0.0f, 1.0f, 0.0f, "pre");
    s.side_chain.Init(kEqCompSideChainId, 0.0f, 1.0f, 0.0f, "side_chain");
    s.kernel->Init(rate, kEventIds, 1.0f);
    // The array is sized by kCount, so that constant has to agree with the number of pointers List
    // writes.
    Parameter* bands[qvn::SixBandParameters::kCount];
    s.eq.List(bands);
    for (Parameter* p : bands) module_register_parameter(m, p, 0);
    // A new control has to be initialised above and also listed here, otherwise it exists in the
    // state but is not registered with the module.
    Parameter* params[] = {&s.eq_on_off, &s.eq_gain,     &s.side_chain_gain, &s.threshold, &s.ratio,
                           &s.attack,    &s.release,     &s.output_gain,     &s.rms_on,    &s.soft_knee_on,
                           &s.mix,       &s.comp_on_off, &s.pre,             &s.side_chain};
    for (Parameter* p : params) module_register_parameter(m, p, 0);
    return m;
}

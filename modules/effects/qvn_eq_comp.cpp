#include "modules/effects/qvn_eq_comp.h"

#include <memory>

#include "modules/effects/dsp/eq_comp.h"
#include "modules/effects/effect_events.h"
#include "modules/effects/effect_record.h"
#include "modules/effects/modulated_value.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"

namespace qvn::effects {
namespace {

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using LinearControl = ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;
using ExponentialControl = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;

constexpr int32_t kOffset = ModulatableParameterInterface::kAutoModulatorIdOffset;
constexpr CompressorEventIds kEventIds{240, 242, 244, 215, 220, 231};

struct EqCompState {
    std::unique_ptr<EqComp> kernel = std::make_unique<EqComp>();
    // Equaliser
    DirectParameter lowpass_on;
    ExponentialControl lowpass_freq, lowpass_q;
    LinearControl low_gain;
    ExponentialControl low_freq, low_q;
    LinearControl high_gain;
    ExponentialControl high_freq, high_q;
    LinearControl mid1_gain;
    ExponentialControl mid1_freq, mid1_q;
    LinearControl mid2_gain;
    ExponentialControl mid2_freq, mid2_q;
    DirectParameter highpass_on;
    ExponentialControl highpass_freq, highpass_q;
    IntParameter eq_on_off;
    LinearControl eq_gain;
    // Compressor
    LinearControl side_chain_gain, threshold;
    ExponentialControl ratio, attack, release;
    LinearControl output_gain;
    IntParameter rms_on, soft_knee_on;
    ModulatableParameter<SmoothParameter_T<LinearDriver>> mix;
    IntParameter comp_on_off;
    // Routing
    DirectParameter pre, side_chain;
};

EqCompState& State(t_module* m) noexcept { return EffectState<EqCompState>(m); }

// A modulated target limited to its parameter's range.
template <class P>
float Within(float v, const P& p) noexcept {
    return Clamp(v, p.LowerBound(), p.UpperBound());
}

SixBandTargets EqTargets(EqCompState& s) noexcept {
    return SixBandTargets{TimesOctaves(s.lowpass_freq),
                          TimesOctaves(s.lowpass_q),
                          PlusOffset(s.low_gain),
                          TimesOctaves(s.low_freq),
                          TimesOctaves(s.low_q),
                          PlusOffset(s.high_gain),
                          TimesOctaves(s.high_freq),
                          TimesOctaves(s.high_q),
                          PlusOffset(s.mid1_gain),
                          TimesOctaves(s.mid1_freq),
                          TimesOctaves(s.mid1_q),
                          PlusOffset(s.mid2_gain),
                          TimesOctaves(s.mid2_freq),
                          TimesOctaves(s.mid2_q),
                          TimesOctaves(s.highpass_freq),
                          TimesOctaves(s.highpass_q),
                          PlusOffset(s.eq_gain),
                          s.eq_on_off.OldSchoolIntValue() != 0 ? 1.0f : 0.0f,
                          s.lowpass_on.value == 1.0f,
                          s.highpass_on.value == 1.0f};
}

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
    if (frames <= 0 || !left || !right || !out_left || !out_right) return;
    const SixBandTargets eq = EqTargets(s);
    const CompressorTargets comp = CompTargets(s);
    RecordEvents events(m);
    s.kernel->Process(left, right, out_left, out_right, frames, {s.pre.value > 0.5f, s.side_chain.value > 0.5f}, eq,
                      comp, s.mix.Ramp(), &s.mix.AutoModulator().ramp, events);
}

bool InRange(int32_t id, int32_t lo, int32_t hi) noexcept {
    return (id >= lo && id <= hi) || (id >= lo + kOffset && id <= hi + kOffset);
}

void EqCompParameterChanged(t_module* m, int32_t id, int32_t cause) {
    EqComp& k = *State(m).kernel;
    const bool loaded = cause == PARAM_CHANGED_LOADED;
    if (InRange(id, 100, 199)) {
        k.Equalizer().MarkChanged(loaded);
        if (id == kEqCompHighpassOnId) k.Equalizer().ClearBand(SixBandEqualizer::kHighpass);
        if (id == kEqCompLowpassOnId) k.Equalizer().ClearBand(SixBandEqualizer::kLowpass);
    } else if (InRange(id, 200, 299)) {
        k.Compressor().MarkChanged(loaded);
    }
}

void EqCompReset(t_module* m) { State(m).kernel->Reset(); }

}  // namespace

EqComp& EqCompKernelOf(t_module* m) noexcept { return *State(m).kernel; }

}  // namespace qvn::effects

using namespace qvn::effects;

t_module* create_qvn_eq_comp(const char* construction) {
    float rate = 0.0f;
    t_module* m = NewEffectRecordFromText<EqCompState>("create_qvn_eq_comp", construction, EqCompType::kInputs,
                                                       EqCompType::kOutputs, "qvn_eq_comp", rate);
    if (!m) return nullptr;
    EqCompState& s = State(m);
    m->process = EqCompProcess;
    m->parameter_changed = EqCompParameterChanged;
    m->reset = EqCompReset;
    s.lowpass_on.Init(kEqCompLowpassOnId, 0.0f, 1.0f, 0.0f, "eq_lowpass_on");
    s.lowpass_freq.Init(108, 40.0f, 400.0f, 80.0f, "eq_lowpass_freq", 1);
    s.lowpass_q.Init(109, 0.175f, 5.0f, 0.7f, "eq_lowpass_Q", 1);
    s.low_gain.Init(110, -15.0f, 15.0f, 0.0f, "eq_low_gain", 1);
    s.low_freq.Init(114, 40.0f, 400.0f, 80.0f, "eq_low_freq", 1);
    s.low_q.Init(115, 0.175f, 2.8f, 0.7f, "eq_low_Q", 1);
    s.high_gain.Init(140, -15.0f, 15.0f, 0.0f, "eq_high_gain", 1);
    s.high_freq.Init(144, 4000.0f, 18000.0f, 12000.0f, "eq_high_freq", 1);
    s.high_q.Init(145, 0.175f, 2.8f, 0.7f, "eq_high_Q", 1);
    s.mid1_gain.Init(120, -15.0f, 15.0f, 0.0f, "eq_mid1_gain", 1);
    s.mid1_freq.Init(122, 100.0f, 10000.0f, 1000.0f, "eq_mid1_freq", 1);
    s.mid1_q.Init(124, 0.175f, 2.8f, 0.7f, "eq_mid1_Q", 1);
    s.mid2_gain.Init(130, -15.0f, 15.0f, 0.0f, "eq_mid2_gain", 1);
    s.mid2_freq.Init(132, 100.0f, 10000.0f, 1000.0f, "eq_mid2_freq", 1);
    s.mid2_q.Init(134, 0.175f, 2.8f, 0.7f, "eq_mid2_Q", 1);
    s.highpass_on.Init(kEqCompHighpassOnId, 0.0f, 1.0f, 0.0f, "eq_highpass_on");
    s.highpass_freq.Init(161, 10000.0f, 200000.0f, 20000.0f, "eq_highpass_freq", 1);
    s.highpass_q.Init(162, 0.175f, 5.0f, 0.7f, "eq_highpass_Q", 1);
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
    s.mix.InitSmooth(232, 0.0f, 1.0f, 1.0f, static_cast<int32_t>(rate * 0.01f), "comp_mix", 0);
    s.comp_on_off.Init(kEqCompCompOnOffId, 0.0f, 1.0f, 1.0f, "comp_on_off", 1);
    s.pre.Init(kEqCompPreId, 0.0f, 1.0f, 0.0f, "pre");
    s.side_chain.Init(kEqCompSideChainId, 0.0f, 1.0f, 0.0f, "side_chain");
    s.kernel->Init(rate, kEventIds, 1.0f);
    Parameter* params[] = {&s.lowpass_on,    &s.lowpass_freq, &s.lowpass_q,   &s.low_gain,        &s.low_freq,
                           &s.low_q,         &s.high_gain,    &s.high_freq,   &s.high_q,          &s.mid1_gain,
                           &s.mid1_freq,     &s.mid1_q,       &s.mid2_gain,   &s.mid2_freq,       &s.mid2_q,
                           &s.highpass_on,   &s.highpass_freq, &s.highpass_q, &s.eq_on_off,       &s.eq_gain,
                           &s.side_chain_gain, &s.threshold,  &s.ratio,       &s.attack,          &s.release,
                           &s.output_gain,   &s.rms_on,       &s.soft_knee_on, &s.mix,            &s.comp_on_off,
                           &s.pre,           &s.side_chain};
    for (Parameter* p : params) module_register_parameter(m, p, 0);
    return m;
}

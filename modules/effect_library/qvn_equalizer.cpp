/*
 * Runs a six-band equaliser kernel, built for two channels, on a mono signal. The band controls
 * sit in a shared SixBandParameters group, which turns them, the gain and the on/off switch into
 * the kernel's targets for each block. Parameter changes mark the kernel, and the lowpass and
 * highpass switches also clear their band. Construction sets up each control before any is
 * registered.
 */
#include "modules/effect_library/qvn_equalizer.h"

#include "modular/record_install.h"
#include "modular/six_band_parameters.h"
#include "modules/effect_library/library_record.h"
#include "modules/effects/dsp/eq_comp.h"
#include "parameters/parameter_t.h"

namespace qvn::effect_library {
namespace {

using effects::SixBandEqualizer;
using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

// ParameterChanged compares ids with kLowpassOn and kHighpassOn, so the Init calls must use the
// same constants or the bands would no longer be cleared.
enum : int32_t { kLowpassOn = 7, kHighpassOn = 60, kRmsOn = 50, kSoftKneeOn = 52, kOnOff = 65535, kGain = 53 };

struct State {
    SixBandEqualizer kernel;
    SixBandParameters bands;
    IntParameter rms_on, soft_knee_on, on_off;
    SixBandParameters::LinearControl gain;
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

void Process(t_module* m, int32_t frames) {
    const MonoPorts p = MonoPortsOf(m, frames);
    if (!p.ok) return;
    State& s = S(m);
    // Switching off does not skip the kernel: it still runs on each block and learns of the switch
    // through the targets.
    s.kernel.Process(p.in, nullptr, p.out, nullptr, frames, s.bands.Targets(s.gain, s.on_off.OldSchoolIntValue() != 0));
}

// The band is cleared when its switch goes either way, and also when a loaded state reports the
// change, because the cause affects only MarkChanged.
void ParameterChanged(t_module* m, int32_t id, int32_t cause) {
    SixBandEqualizer& k = S(m).kernel;
    k.MarkChanged(cause == PARAM_CHANGED_LOADED);
    if (id == kLowpassOn) k.ClearBand(SixBandEqualizer::kLowpass);
    if (id == kHighpassOn) k.ClearBand(SixBandEqualizer::kHighpass);
}

void Reset(t_module* m) { S(m).kernel.Reset(); }

}  // namespace

const SixBandEqualizer& QvnEqualizerOf(t_module* m) noexcept { return S(m).kernel; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_qvn_equalizer(const char* construction) {
    t_module* m = NewLibraryRecord<QvnEqualizerType, State>(
        "create_qvn_equalizer", construction,
        {.process = Process, .reset = Reset, .parameter_changed = ParameterChanged},
        [](State& s, float rate) { s.kernel.Init(rate, false); });
    if (!m) return nullptr;
    State& s = S(m);
    // The lowpass starts at the top of its range, 22000, and the highpass at the bottom of its
    // own, 10, both switched off, so turning one on cuts little until its frequency is moved.
    qvn::SixBandParameters& b = s.bands;
    b.lowpass_on.Init(kLowpassOn, 0.0f, 1.0f, 0.0f, "lowpass_on");
    b.lowpass_freq.Init(8, 40.0f, 22000.0f, 22000.0f, "lowpass_freq", 1);
    b.lowpass_q.Init(9, 0.175f, 5.0f, 0.7f, "lowpass_Q", 1);
    b.low_gain.Init(10, -15.0f, 15.0f, 0.0f, "low_gain", 1);
    b.low_freq.Init(14, 40.0f, 400.0f, 80.0f, "low_freq", 1);
    b.low_q.Init(15, 0.175f, 2.8f, 0.7f, "low_Q", 1);
    b.high_gain.Init(40, -15.0f, 15.0f, 0.0f, "high_gain", 1);
    b.high_freq.Init(44, 4000.0f, 18000.0f, 12000.0f, "high_freq", 1);
    b.high_q.Init(45, 0.175f, 2.8f, 0.7f, "high_Q", 1);
    b.mid1_gain.Init(20, -15.0f, 15.0f, 0.0f, "mid1_gain", 1);
    b.mid1_freq.Init(22, 100.0f, 10000.0f, 1000.0f, "mid1_freq", 1);
    b.mid1_q.Init(24, 0.175f, 2.8f, 0.7f, "mid1_Q", 1);
    b.mid2_gain.Init(30, -15.0f, 15.0f, 0.0f, "mid2_gain", 1);
    b.mid2_freq.Init(32, 100.0f, 10000.0f, 1000.0f, "mid2_freq", 1);
    b.mid2_q.Init(34, 0.175f, 2.8f, 0.7f, "mid2_Q", 1);
    b.highpass_on.Init(kHighpassOn, 0.0f, 1.0f, 0.0f, "highpass_on");
    b.highpass_freq.Init(61, 10.0f, 20000.0f, 10.0f, "highpass_freq", 1);
    b.highpass_q.Init(62, 0.175f, 5.0f, 0.7f, "highpass_Q", 1);
    s.rms_on.Init(kRmsOn, 0.0f, 1.0f, 0.0f, "rms_on", 1);
    s.soft_knee_on.Init(kSoftKneeOn, 0.0f, 1.0f, 0.0f, "soft_knee_on", 1);
    s.on_off.Init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", 1);
    s.gain.Init(kGain, 0.0f, 10.0f, 1.0f, "gain", 1);
    Parameter* bands[qvn::SixBandParameters::kCount];
    // List has to fill all kCount entries, since the array starts uninitialised and the loop
    // registers each one. Its order is the order in which the bands are registered, ahead of the
    // four controls below.
    b.List(bands);
    for (Parameter* p : bands) module_register_parameter(m, p, 0);
    for (Parameter* p : {static_cast<Parameter*>(&s.rms_on), static_cast<Parameter*>(&s.soft_knee_on),
                         static_cast<Parameter*>(&s.on_off), static_cast<Parameter*>(&s.gain)})
        module_register_parameter(m, p, 0);
    return m;
}

/*
 * Wraps the StereoCompressor kernel in a record with separate audio and side chain inputs.
 * Processing a block takes two passes: the kernel first writes the compressed signal to the
 * outputs, then Mix blends it with the untouched inputs along the mix ramp. Parameter changes do
 * not carry values to the kernel; they mark it as changed, and the current values are gathered
 * again for the next block. The factory fills in the state before it registers the parameters.
 */
#include "modules/effects/qvn_st_compressor.h"

#include "modular/modulated_value.h"
#include "modular/record_events.h"
#include "modular/record_install.h"
#include "modular/wires.h"
#include "modules/effects/dsp/stereo_compressor.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"

namespace qvn::effects {
namespace {

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using LinearControl = ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;
using ExponentialControl = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;

// Positional: the three decibel meter ids, then the three LED step ids.
constexpr CompressorEventIds kEventIds{40, 42, 44, 15, 20, 31};

// The kernel is held by value, so it is created and destroyed with the record's state.
struct StereoCompressorState {
    StereoCompressor kernel;
    LinearControl side_chain_gain;
    LinearControl threshold;
    ExponentialControl ratio;
    ExponentialControl attack;
    ExponentialControl release;
    LinearControl output_gain;
    IntParameter rms_on;
    IntParameter soft_knee_on;
    // Smoothed but without a modulator, which is why the call to Mix passes null where a
    // modulation ramp could go.
    SmoothParameter_T<LinearDriver> mix;
    IntParameter on_off;
};

StereoCompressorState& State(t_module* m) noexcept { return qvn::RecordState<StereoCompressorState>(m); }

void StereoCompressorProcess(t_module* m, int32_t frames) {
    StereoCompressorState& s = State(m);
    const float* left = module_input_buffer(m, 1);
    const float* right = module_input_buffer(m, 2);
    const float* sc_left = module_input_buffer(m, 3);
    const float* sc_right = module_input_buffer(m, 4);
    float* out_left = module_output_buffer(m, 1);
    float* out_right = module_output_buffer(m, 2);
    // The side chain buffers are required as much as the audio ones. If one of them is missing the
    // block is skipped, the outputs stay as they were and the mix ramp does not advance.
    if (frames <= 0 || !left || !right || !sc_left || !sc_right || !out_left || !out_right) return;
    // The fields are positional. Ratio, attack and release take their modulation in octaves, the
    // decibel controls as an added offset.
    const CompressorTargets t{PlusOffset(s.side_chain_gain),
                              PlusOffset(s.threshold),
                              TimesOctaves(s.ratio),
                              TimesOctaves(s.attack),
                              TimesOctaves(s.release),
                              PlusOffset(s.output_gain),
                              s.on_off.OldSchoolIntValue() != 0 ? 1.0f : 0.0f,
                              s.rms_on.OldSchoolIntValue(),
                              s.soft_knee_on.OldSchoolIntValue()};
    RecordEvents events(m);
    s.kernel.Process(left, right, sc_left, sc_right, out_left, out_right, frames, t, events);
    // This has to follow the kernel's pass, because it takes the compressed signal from the
    // outputs. It also needs left and right to hold the dry signal still.
    StereoCompressor::Mix(left, right, out_left, out_right, frames, s.mix.Ramp(), nullptr);
}

// The id is ignored: a change to any parameter, the mix included, marks the whole kernel. The flag
// tells it whether the value came from loading a state.
void StereoCompressorParameterChanged(t_module* m, int32_t, int32_t cause) {
    State(m).kernel.MarkChanged(cause == PARAM_CHANGED_LOADED);
}

void StereoCompressorReset(t_module* m) { State(m).kernel.Reset(); }

// A zero or negative rate is ignored, and the kernel keeps the one it has.
void StereoCompressorSetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) State(m).kernel.SetSampleRate(static_cast<float>(rate));
}

}  // namespace

// Refers to a member of the record's state, so it is valid no longer than the record.
StereoCompressor& StereoCompressorKernelOf(t_module* m) noexcept { return State(m).kernel; }

}  // namespace qvn::effects

using namespace qvn::effects;

t_module* create_qvn_st_compressor(const char* construction) {
    float rate = 0.0f;
    t_module* m = qvn::NewRecordFromText<StereoCompressorState>(
        construction,
        {.factory = "create_qvn_st_compressor",
         .type_key = "qvn_st_compressor",
         .inputs = StereoCompressorType::kInputs,
         .outputs = StereoCompressorType::kOutputs,
         .callbacks = {.process = StereoCompressorProcess,
                       .set_sample_rate = StereoCompressorSetSampleRate,
                       .reset = StereoCompressorReset,
                       .parameter_changed = StereoCompressorParameterChanged}},
        rate);
    if (!m) return nullptr;
    StereoCompressorState& s = State(m);
    s.side_chain_gain.Init(kCompSideChainGainId, -20.0f, 20.0f, 0.0f, "side_chain_gain", 1);
    s.threshold.Init(kCompThresholdId, -12.0f, 12.0f, 0.0f, "threshold", 1);
    s.ratio.Init(kCompRatioId, 1.0f, 16.0f, 1.0f, "ratio", 1);
    s.attack.Init(kCompAttackId, 0.1f, 200.0f, 1.0f, "attack", 1);
    s.release.Init(kCompReleaseId, 1.0f, 2000.0f, 100.0f, "release", 1);
    s.output_gain.Init(kCompOutputGainId, -20.0f, 20.0f, 0.0f, "output_gain", 1);
    s.rms_on.Init(kCompRmsOnId, 0.0f, 1.0f, 0.0f, "rms_on", 1);
    s.soft_knee_on.Init(kCompSoftKneeOnId, 0.0f, 1.0f, 0.0f, "soft_knee_on", 1);
    // The ramp length grows with the rate so that its time stays at 10 ms: 960 samples at 96000.
    s.mix.InitSmooth(kCompMixId, 0.0f, 1.0f, 1.0f, static_cast<int32_t>(rate * 0.01f), "mix", 0);
    s.on_off.Init(kCompOnOffId, 0.0f, 1.0f, 1.0f, "on_off", 1);
    s.kernel.Init(rate, kEventIds, 1.0f);
    // These pointers lead into the record's own state. A control that is added to the state but
    // left out here is not registered.
    Parameter* params[] = {&s.side_chain_gain, &s.threshold, &s.ratio,        &s.attack, &s.release,
                           &s.output_gain,     &s.rms_on,    &s.soft_knee_on, &s.mix,    &s.on_off};
    for (Parameter* p : params) module_register_parameter(m, p, 0);
    return m;
}

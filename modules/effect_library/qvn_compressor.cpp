/*
 * Runs the two-channel compressor kernel on one channel, with a second input as the side chain
 * that drives it. Parameter values are collected anew for each block, and the kernel reports its
 * meters and LEDs through a RecordEvents object made for that block. Parameter changes only mark
 * the kernel, which gets the new values with the next block.
 */
#include "modules/effect_library/qvn_compressor.h"

#include "modular/record_events.h"
#include "modular/record_install.h"
#include "modular/wires.h"
#include "modules/effect_library/library_record.h"
#include "modules/effects/dsp/stereo_compressor.h"
#include "parameters/parameter_t.h"

namespace qvn::effect_library {
namespace {

using effects::StereoCompressor;
using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;

// In the order the kernel expects: three meter ids, then three LED ids.
constexpr effects::CompressorEventIds kEventIds{40, 42, 44, 15, 20, 31};

struct State {
    StereoCompressor kernel;
    Linear side_chain_gain, threshold;
    Exponential ratio, attack, release;
    Linear output_gain;
    IntParameter rms_on, soft_knee_on;
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

void Process(t_module* m, int32_t frames) {
    const MonoPorts p = MonoPortsOf(m, frames);
    const float* side = module_input_buffer(m, 2);
    // Both the audio and the side chain are required; if either is missing the block returns
    // before the kernel runs or writes any output.
    if (!p.ok || !side) return;
    State& s = S(m);
    // Filled by position, and the first seven values are all floats, so swapping two would still
    // compile and silently change the sound. The fixed 1.0f has no parameter behind it.
    const effects::CompressorTargets t{s.side_chain_gain.InternalValue(), s.threshold.InternalValue(),
                                       s.ratio.InternalValue(),           s.attack.InternalValue(),
                                       s.release.InternalValue(),         s.output_gain.InternalValue(),
                                       1.0f,                              s.rms_on.OldSchoolIntValue(),
                                       s.soft_knee_on.OldSchoolIntValue()};
    qvn::RecordEvents events(m);
    // The null pointers stand for the second channel of input, side chain and output.
    s.kernel.Process(p.in, nullptr, side, nullptr, p.out, nullptr, frames, t, events);
}

void ParameterChanged(t_module* m, int32_t, int32_t cause) { S(m).kernel.MarkChanged(cause == PARAM_CHANGED_LOADED); }

void Reset(t_module* m) { S(m).kernel.Reset(); }

}  // namespace

const StereoCompressor& QvnCompressorOf(t_module* m) noexcept { return S(m).kernel; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_qvn_compressor(const char* construction) {
    t_module* m = NewLibraryRecord<QvnCompressorType, State>(
        "create_qvn_compressor", construction,
        {.process = Process, .reset = Reset, .parameter_changed = ParameterChanged},
        [](State& s, float rate) { s.kernel.Init(rate, kEventIds, 1.0f, false); });
    if (!m) return nullptr;
    State& s = S(m);
    s.side_chain_gain.Init(10, -20.0f, 20.0f, 0.0f, "side_chain_gain", 1);
    s.threshold.Init(11, -12.0f, 12.0f, 0.0f, "threshold", 1);
    s.ratio.Init(12, 1.0f, 16.0f, 1.0f, "ratio", 1);
    s.attack.Init(13, 0.1f, 200.0f, 1.0f, "attack", 1);
    s.release.Init(14, 1.0f, 2000.0f, 100.0f, "release", 1);
    s.output_gain.Init(30, -20.0f, 20.0f, 0.0f, "output_gain", 1);
    s.rms_on.Init(22, 0.0f, 1.0f, 0.0f, "rms_on", 1);
    s.soft_knee_on.Init(24, 0.0f, 1.0f, 0.0f, "soft_knee_on", 1);
    // The array's declared element type converts each pointer to Parameter*, so no casts are
    // needed. Its order is the order of registration, which does not follow the ids.
    Parameter* params[] = {&s.side_chain_gain, &s.threshold,   &s.ratio,  &s.attack,
                           &s.release,         &s.output_gain, &s.rms_on, &s.soft_knee_on};
    for (Parameter* p : params) module_register_parameter(m, p, 0);
    return m;
}

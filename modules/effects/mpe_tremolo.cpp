/*
 * Builds two module types from shared parameter code: a tremolo steered by expression signals, and
 * a clock that puts out a phase. Each keeps its kernel, the tremolo parameters and the routings in
 * its own record state, and its callbacks must only meet records of that type. The tremolo hands
 * its switches to the kernel before each block, together with pointers to the routing ramps. The
 * phase source passes on speed and sync when they change, and the speed offset with each block.
 * Both create functions set up kernel and parameters first and register afterwards.
 */
#include "modules/effects/mpe_tremolo.h"

#include <initializer_list>

#include "modular/dsp/fast_exp2.h"
#include "modular/record_install.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/effects/dsp/mpe_tremolo.h"
#include "modules/effects/tremolo_parameters.h"
#include "parameters/direct_parameter.h"

namespace qvn::effects {
namespace {

// The six routings; their ramps glide over 20 ms.
struct MpeRouting {
    DirectSmoothParameter e1_to_depth, e2_to_depth, e1_to_rate, e2_to_rate, e1_to_volume, e2_to_volume;

    // The flag selects ranges and names for one of the two types, while the ids stay the same. Id
    // 15, for example, runs from 0 to 1 in the phase source, but is unbounded in both directions
    // in the tremolo. Every routing starts at 0.
    void Init(float sample_rate, bool phase_source) {
        // Ramp length in whole samples, 960 at 48000 Hz.
        const int32_t length = static_cast<int32_t>(sample_rate * 0.02f);
        const float rate_limit = phase_source ? 1.0f : kUnboundedParameter;
        struct Row {
            DirectSmoothParameter* p;
            int32_t id;
            float min, max;
            const char* name;
        } rows[] = {
            {&e1_to_depth, 13, 0.0f, 1.0f, "mpe1_to_depth"},
            {&e2_to_depth, 14, 0.0f, 1.0f, "mpe2_to_depth"},
            {&e1_to_rate, 15, phase_source ? 0.0f : -kUnboundedParameter, rate_limit, "mpe1_to_rate"},
            {&e2_to_rate, 16, phase_source ? 0.0f : -kUnboundedParameter, rate_limit, "mpe2_to_rate"},
            {&e1_to_volume, 17, phase_source ? 0.0f : -1.0f, 1.0f,
             phase_source ? "mpe1_to_volume_unipolar_inv" : "mpe1_to_volume_aftertouch"},
            {&e2_to_volume, 18, 0.0f, 1.0f, phase_source ? "mpe2_to_volume_bipolar" : "mpe2_to_volume_initial_touch"},
        };
        for (const Row& r : rows) r.p->InitSmooth(r.id, r.min, r.max, 0.0f, length, r.name);
    }
    void Register(t_module* m) {
        // This order gives ascending ids, 13 to 18.
        for (DirectSmoothParameter* p : {&e1_to_depth, &e2_to_depth, &e1_to_rate, &e2_to_rate, &e1_to_volume,
                                         &e2_to_volume})
            module_register_parameter(m, p, 0);
    }
    // Hands out pointers to the live ramps, not copies of their values. They are matched by
    // position, so the order must follow the fields of MpeTremoloRouting, and they hold only while
    // this struct exists.
    MpeTremoloRouting Ramps() noexcept {
        return {&e1_to_depth.ramp, &e2_to_depth.ramp, &e1_to_rate.ramp,
                &e2_to_rate.ramp,  &e1_to_volume.ramp, &e2_to_volume.ramp};
    }
};

// Both types start with the tremolo's switch, sync, speed and depth, then the routings.
void RegisterLeading(t_module* m, TremoloParameters& p, MpeRouting& routing) {
    // The parameters have different classes; the casts give the list the single element type it
    // needs.
    for (Parameter* param : {static_cast<Parameter*>(&p.on_off), static_cast<Parameter*>(&p.sync_index),
                             static_cast<Parameter*>(&p.speed), static_cast<Parameter*>(&p.depth)})
        module_register_parameter(m, param, 0);
    routing.Register(m);
}

struct MpeTremoloState {
    MpeTremolo kernel;
    TremoloParameters p;
    MpeRouting routing;
    Parameter_T<LinearDriver, ParameterIntValue> expression_on;
};

struct PhaseSourceState {
    MpeTremoloPhase kernel;
    TremoloParameters p;
    MpeRouting routing;
};

// ---- mpe_tremolo ---------------------------------------------------------------------------------

void MpeProcess(t_module* m, int32_t frames) {
    MpeTremoloState& s = qvn::RecordState<MpeTremoloState>(m);
    const float* in[7];
    // Module inputs count from 1 and the array from 0, so in[2] is the audio of input 3 and in[6]
    // the start phase of input 7.
    for (int k = 0; k < 7; ++k) in[k] = module_input_buffer(m, k + 1);
    float* left = module_output_buffer(m, 1);
    float* right = module_output_buffer(m, 2);
    if (frames <= 0 || !left || !right) return;
    // Inputs 3 to 7 must all be connected or the block is skipped. Clock pulses and reset, in[0]
    // and in[1], may be null and are passed on that way.
    for (int k = 2; k < 7; ++k)
        if (!in[k]) return;
    // Read again before every block, so a change of these settings takes effect at a block border
    // and not within one.
    s.kernel.SetOn(s.p.On());
    s.kernel.SetExpressionOn(s.expression_on.OldSchoolIntValue() != 0);
    s.kernel.SetMix(s.p.EffectiveMix());
    s.kernel.SetStereo(s.p.Stereo());
    s.kernel.SetSpeedOffset(s.p.SpeedOffset());
    const int32_t indicator = s.kernel.Process(in, left, right, frames, s.routing.Ramps());
    // A negative result means there is nothing to show, and a module without a writer has nowhere
    // to send it.
    if (indicator >= 0 && m->gui_writer) m->gui_writer->PostInt(m, kTremoloIndicatorId, indicator);
}

void MpeParameterChanged(t_module* m, int32_t id, int32_t cause) {
    MpeTremoloState& s = qvn::RecordState<MpeTremoloState>(m);
    ApplyTremoloParameter(s.kernel, s.p, id, cause);
}

void MpeReset(t_module* m) {
    MpeTremoloState& s = qvn::RecordState<MpeTremoloState>(m);
    // The kernel gets the present depth, so that it restarts from the parameter's value.
    s.kernel.Reset(s.p.depth.InternalValue());
    // The ramps belong to the parameters and not to the kernel, so its reset does not reach them.
    // Snapping ends any glide, and the next block starts with the routings at their targets.
    for (t_smooth_var* r : {&s.routing.e1_to_depth.ramp, &s.routing.e2_to_depth.ramp, &s.routing.e1_to_rate.ramp,
                            &s.routing.e2_to_rate.ramp, &s.routing.e1_to_volume.ramp, &s.routing.e2_to_volume.ramp})
        r->Snap();
}

void MpeSetSampleRate(t_module* m, int32_t rate) {
    // A rate of zero or less is ignored and the kernel keeps the one it has.
    if (rate > 0) qvn::RecordState<MpeTremoloState>(m).kernel.SetSampleRate(static_cast<float>(rate));
}

// ---- mpe_tremolo_phase_source --------------------------------------------------------------------

void PhaseProcess(t_module* m, int32_t frames) {
    PhaseSourceState& s = qvn::RecordState<PhaseSourceState>(m);
    float* out = module_output_buffer(m, 1);
    if (frames <= 0 || !out) return;
    // The offset counts in octaves of speed: 0 gives a factor of about 1, 1 doubles the speed and
    // -1 halves it. Only the output has to be connected; the clock and reset buffers are handed
    // over as they are, null included.
    s.kernel.Process(module_input_buffer(m, 1), module_input_buffer(m, 2), out, frames, fast_exp2(s.p.SpeedOffset()));
}

void PhaseParameterChanged(t_module* m, int32_t id, int32_t /*cause*/) {
    PhaseSourceState& s = qvn::RecordState<PhaseSourceState>(m);
    if (id == kTremoloSpeedId) s.kernel.SetSpeed(s.p.speed.InternalValue());
    // The index is held as a float, but the kernel takes a whole number.
    if (id == kTremoloSyncId) s.kernel.SetSync(static_cast<int32_t>(s.p.sync_index.InternalValue()));
}

void PhaseSetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) qvn::RecordState<PhaseSourceState>(m).kernel.SetSampleRate(static_cast<float>(rate));
}

}  // namespace

// Only for records from create_mpe_tremolo: a phase source holds a different state type, and
// reading it as this one would be invalid.
MpeTremolo& MpeTremoloKernelOf(t_module* m) noexcept { return qvn::RecordState<MpeTremoloState>(m).kernel; }

}  // namespace qvn::effects

using namespace qvn::effects;

t_module* create_mpe_tremolo(const char* construction) {
    float rate = 0.0f;
    t_module* m = qvn::NewRecordFromText<MpeTremoloState>(construction,
                                                          {.factory = "create_mpe_tremolo",
                                                           .type_key = "tremolo",
                                                           .inputs = MpeTremoloType::kInputs,
                                                           .outputs = MpeTremoloType::kOutputs,
                                                           .callbacks = {.process = MpeProcess,
                                                                         .set_sample_rate = MpeSetSampleRate,
                                                                         .reset = MpeReset,
                                                                         .parameter_changed = MpeParameterChanged}},
                                                          rate);
    if (!m) return nullptr;
    MpeTremoloState& s = qvn::RecordState<MpeTremoloState>(m);
    // The rate was filled in from the construction text, so this can only follow a successful
    // creation.
    s.kernel.Init(rate, 1.0f);
    s.p.Init();
    s.routing.Init(rate, false);
    s.expression_on.Init(kMpeOnOffId, 0.0f, 1.0f, 1.0f, "MPEOnOff", 23);
    // The shared group goes first, and the parameters that only this type registers follow it.
    RegisterLeading(m, s.p, s.routing);
    module_register_parameter(m, &s.p.mono_stereo, 0);
    module_register_parameter(m, &s.expression_on, 0);
    module_register_parameter(m, &s.p.wave_type, 0);
    module_register_parameter(m, &s.p.wave_mix, kHiddenWaveMixFlags);
    return m;
}

t_module* create_mpe_tremolo_phase_source(const char* construction) {
    float rate = 0.0f;
    t_module* m = qvn::NewRecordFromText<PhaseSourceState>(construction,
                                                           {.factory = "create_mpe_tremolo_phase_source",
                                                            .type_key = "tremolo",
                                                            .inputs = MpeTremoloPhaseSourceType::kInputs,
                                                            .outputs = MpeTremoloPhaseSourceType::kOutputs,
                                                            .callbacks = {.process = PhaseProcess,
                                                                          .set_sample_rate = PhaseSetSampleRate,
                                                                          .parameter_changed = PhaseParameterChanged}},
                                                           rate);
    if (!m) return nullptr;
    PhaseSourceState& s = qvn::RecordState<PhaseSourceState>(m);
    module_set_version(m, 2);
    s.kernel.Init(rate);
    s.p.Init();
    // True selects the phase source's ranges and names for the routings.
    s.routing.Init(rate, true);
    RegisterLeading(m, s.p, s.routing);
    module_register_parameter(m, &s.p.mono_stereo, 0);
    return m;
}

/*
 * Runs three kinds of tremolo over one kernel and one parameter set. The kind, fixed at creation,
 * decides which inputs are read, which wave the kernel starts with and which parameters are saved.
 * Parameter changes go to the kernel through ApplyTremoloParameter, while switch, mix, stereo mode
 * and rate factor are set again before each processed block. A good part of the code keeps the
 * speed in cycles per minute in step with an older frequency in Hz, so that saved states of either
 * form load correctly.
 */
#include "modules/effects/tremolo.h"

#include "modular/dsp/fast_exp2.h"
#include "modular/record_install.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/effects/dsp/tremolo.h"
#include "modules/effects/tremolo_parameters.h"

namespace qvn::effects {
namespace {

// The kind starts as kTremolo and is replaced by the factory; the callbacks branch on it.
struct TremoloState {
    TremoloKind kind = TremoloKind::kTremolo;
    Tremolo kernel;
    TremoloParameters p;
    RestingExp2 rate_factor;  // of the speed offset, which mostly rests
};

TremoloState& State(t_module* m) noexcept { return qvn::RecordState<TremoloState>(m); }

void TremoloProcess(t_module* m, int32_t frames) {
    TremoloState& s = State(m);
    if (frames <= 0) return;
    const float* clock = nullptr;
    const float* reset = nullptr;
    const float* left = nullptr;
    const float* right = nullptr;
    if (s.kind == TremoloKind::kTremolo) {
        // This kind has one audio input, which feeds both sides. Clock and reset stay null and
        // reach the kernel that way.
        left = right = module_input_buffer(m, 1);
    } else {
        clock = module_input_buffer(m, 1);
        reset = module_input_buffer(m, 2);
        left = right = module_input_buffer(m, 3);
        // The second audio input counts only when something is connected to it; otherwise input 3
        // supplies both sides.
        if (s.kind == TremoloKind::kWaveMix && module_input_connected(m, 4)) right = module_input_buffer(m, 4);
    }
    float* left_out = module_output_buffer(m, 1);
    float* right_out = module_output_buffer(m, 2);
    if (!left || !right || !left_out || !right_out) return;
    // These setters must come before Process so that the block is rendered with the current
    // values.
    s.kernel.SetOn(s.p.On());
    s.kernel.SetMix(s.p.EffectiveMix());
    s.kernel.SetStereo(s.p.Stereo());
    s.kernel.SetRateFactor(s.rate_factor(s.p.SpeedOffset()));
    const int32_t indicator = s.kernel.Process(clock, reset, left, right, left_out, right_out, frames);
    // A negative indicator means there is nothing to post, and a record may have no writer.
    if (indicator >= 0 && m->gui_writer) m->gui_writer->PostInt(m, kTremoloIndicatorId, indicator);
}

// Works in three steps: copy a new speed into the frequency for the catalog kind (120 cycles per
// minute becomes 2 Hz), let ApplyTremoloParameter handle the id, and convert a loaded old
// frequency if it did not.
void TremoloParameterChanged(t_module* m, int32_t id, int32_t cause) {
    TremoloState& s = State(m);
    // The catalog type writes its rate as the legacy frequency too, and reads
    // it back last: kept in step with the speed, a saved speed survives.
    if (id == kTremoloSpeedId && s.kind == TremoloKind::kTremolo)
        s.p.frequency.SetInternalValue(s.p.speed.InternalValue() / 60.0f);
    if (ApplyTremoloParameter(s.kernel, s.p, id, cause)) return;
    // Texts written before the speed existed hold a rate in Hz.
    if (id == kTremoloFrequencyId && cause == PARAM_CHANGED_LOADED && module_get_loaded_version(m) < 2) {
        // The version is the kind number, so this branch serves texts of kind 1, old or new; kinds
        // 2 and 3 do not enter it. A loaded 2.5 Hz becomes a speed of 150. Parameter and kernel
        // are both set so that they agree.
        s.p.speed.SetInternalValue(s.p.frequency.InternalValue() * 60.0f);
        s.kernel.SetSpeed(s.p.speed.InternalValue());
        // Sync is turned off as well, in parameter and kernel, so that the converted speed stands
        // as a free rate.
        s.p.sync_index.SetInternalValue(0.0f);
        s.kernel.SetSync(0);
    }
}

// The kernel gets the stored depth along with the reset, without the caller having to set it
// again.
void TremoloReset(t_module* m) {
    TremoloState& s = State(m);
    s.kernel.Reset(s.p.depth.InternalValue());
}

void TremoloSetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) State(m).kernel.SetSampleRate(static_cast<float>(rate));
}

}  // namespace

Tremolo& TremoloKernelOf(t_module* m) noexcept { return State(m).kernel; }

}  // namespace qvn::effects

using namespace qvn::effects;

t_module* create_tremolo_record(const char* construction, TremoloKind kind) {
    static constexpr const char* kWho[] = {"create_tremolo", "create_velmora_tremolo", "create_tremolo_with_wave_mix"};
    const int k = static_cast<int>(kind);
    // Must come before the lookups below: kind k uses entry k - 1, so 0 or 4 would read outside
    // the tables.
    if (k < 1 || k > 3) return nullptr;
    static constexpr int32_t kInputs[] = {TremoloType::kInputs, VelmoraTremoloType::kInputs,
                                          TremoloWithWaveMixType::kInputs};
    float rate = 0.0f;
    t_module* m = qvn::NewRecordFromText<TremoloState>(construction,
                                                       {.factory = kWho[k - 1],
                                                        .type_key = "tremolo",
                                                        .inputs = kInputs[k - 1],
                                                        .outputs = TremoloType::kOutputs,
                                                        .callbacks = {.process = TremoloProcess,
                                                                      .set_sample_rate = TremoloSetSampleRate,
                                                                      .reset = TremoloReset,
                                                                      .parameter_changed = TremoloParameterChanged}},
                                                       rate);
    if (!m) return nullptr;
    TremoloState& s = State(m);
    // Set before the parameters are registered, because TremoloParameterChanged depends on it.
    s.kind = kind;
    module_set_version(m, k);

    const bool wave_mix_kind = kind == TremoloKind::kWaveMix;
    s.kernel.Init(rate, wave_mix_kind ? Tremolo::Wave::kCentred : Tremolo::Wave::kClassic, 1.0f);
    s.p.Init();

    // The old frequency can be neither read nor set from outside. The catalog kind still saves it;
    // the other two leave it out.
    const int32_t legacy = PARAM_NO_GET | PARAM_NO_SET | (kind == TremoloKind::kTremolo ? 0 : PARAM_NO_SAVE);
    TremoloParameters& p = s.p;
    module_register_parameter(m, &p.on_off, 0);
    module_register_parameter(m, &p.sync_index, 0);
    module_register_parameter(m, &p.speed, 0);
    module_register_parameter(m, &p.depth, 0);
    module_register_parameter(m, &p.mono_stereo, 0);
    module_register_parameter(m, &p.wave_type, wave_mix_kind ? PARAM_NO_SAVE : 0);
    module_register_parameter(m, &p.wave_mix, wave_mix_kind ? 0 : kHiddenWaveMixFlags);
    // Registered last so that the catalog kind reads its saved frequency after the speed and sync
    // index, which the conversion overwrites.
    module_register_parameter(m, &p.frequency, legacy);
    return m;
}

t_module* create_tremolo(const char* construction) {
    return create_tremolo_record(construction, TremoloKind::kTremolo);
}
t_module* create_velmora_tremolo(const char* construction) {
    return create_tremolo_record(construction, TremoloKind::kVelmora);
}
t_module* create_tremolo_with_wave_mix(const char* construction) {
    return create_tremolo_record(construction, TremoloKind::kWaveMix);
}

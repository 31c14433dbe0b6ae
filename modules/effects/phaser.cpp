/*
 * Builds the plain phaser (kind 1) and the clocked one (kind 2) over one state and one set of
 * callbacks. The on/off switch, speed, sync and centre frequency reach the kernel when they
 * change; the other settings are read before each block, and the gliding ones go along as pointers
 * to their ramps. The three text constructors all end in create_phaser_record, which checks its
 * numbers, makes the record and only then sets up the kernel and parameters.
 */
#include "modules/effects/phaser.h"

#include <cstdio>
#include <initializer_list>

#include "modular/catalog_construction.h"
#include "modular/dsp/fast_exp2.h"
#include "modular/record_install.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/effects/dsp/phaser.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"

namespace qvn::effects {
namespace {

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using SmoothControl = ModulatableParameter<SmoothParameter_T<LinearDriver>>;
using ExponentialControl = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;

// A control's automatic modulator has the control's own id plus this offset.
constexpr int32_t kOffset = ModulatableParameterInterface::kAutoModulatorIdOffset;

struct PhaserState {
    // 1 is the plain phaser, 2 the one with clock and reset inputs; PhaserProcess chooses its
    // inputs by it.
    int kind = 1;
    Phaser kernel;
    IntParameter on_off;
    SmoothControl modulation;
    SmoothControl depth;
    IntParameter inverter;
    SmoothControl feedback;
    ExponentialControl frequency;
    IntParameter sync_index;
    ExponentialControl speed;
    IntParameter external_lfo;
    DirectParameter has_volume_compensation;

    // Gives each control's own ramp followed by its modulator's ramp, in the order modulation,
    // feedback, depth. That is not the order of the members above, and since the match is by
    // position, sorting the list would cross the controls.
    PhaserControls Controls() noexcept {
        return {&modulation.Ramp(), &modulation.AutoModulator().ramp, &feedback.Ramp(), &feedback.AutoModulator().ramp,
                &depth.Ramp(), &depth.AutoModulator().ramp};
    }
};

PhaserState& State(t_module* m) noexcept { return qvn::RecordState<PhaserState>(m); }

void PhaserProcess(t_module* m, int32_t frames) {
    PhaserState& s = State(m);
    if (frames <= 0) return;
    // In kind 2 the clock and reset take inputs 1 and 2, which moves audio to 3 and modulation to
    // 4. In kind 1 audio is input 1, modulation is input 2, and the kernel gets null for clock and
    // reset.
    const bool clocked = s.kind == 2;
    const float* clock = clocked ? module_input_buffer(m, 1) : nullptr;
    const float* reset = clocked ? module_input_buffer(m, 2) : nullptr;
    const float* in = module_input_buffer(m, clocked ? 3 : 1);
    const float* modulation = module_input_buffer(m, clocked ? 4 : 2);
    float* out = module_output_buffer(m, 1);
    // Only audio and output are required; the modulation buffer is passed on even if it is null.
    if (!in || !out) return;
    s.kernel.SetExternalModulation(s.external_lfo.OldSchoolIntValue() == 1);
    s.kernel.SetInverted(s.inverter.OldSchoolIntValue() == 1);
    // This parameter holds a plain float, so the halfway point decides between off and on.
    s.kernel.SetVolumeCompensation(s.has_volume_compensation.value > 0.5f);
    // The modulator's value is in octaves: 1 doubles the rate, -1 halves it and 0 leaves it about
    // as it is. It is read once, so the factor holds for the whole block.
    s.kernel.SetRateFactor(fast_exp2(s.speed.AutoModulator().ramp.current));
    s.kernel.Process(clock, reset, in, modulation, out, frames, s.Controls());
}

void PostIfSaved(t_module* m, int32_t id) {
    if (m->saved && m->gui_writer) m->gui_writer->PostParameter(m, id);
}

void PhaserParameterChanged(t_module* m, int32_t id, int32_t cause) {
    PhaserState& s = State(m);
    switch (id) {
        case kPhaserOnOffId:
            // The second argument is false for a loaded value, which lets the kernel tell it from
            // a switch made while running.
            s.kernel.SwitchAt(s.on_off.OldSchoolIntValue() != 0, cause != PARAM_CHANGED_LOADED);
            break;
        case kPhaserSpeedId:
            s.kernel.SetSpeed(s.speed.InternalValue());
            break;
        case kPhaserSyncId:
            s.kernel.SetSync(static_cast<int32_t>(s.sync_index.InternalValue()));
            break;
        case kPhaserFrequencyId:
        // The centre is made from the frequency and its modulator together, so a change of either
        // sends both and refreshes the displayed number.
        case kPhaserFrequencyId + kOffset:
            s.kernel.SetCentre(s.frequency.InternalValue(), s.frequency.AutoModulator().ramp.current);
            PostIfSaved(m, kPhaserCentreDisplayId);
            // Texts written before the internal LFO existed meant the external input.
            if (cause == PARAM_CHANGED_LOADED && module_get_loaded_version(m) < 2 &&
                s.external_lfo.OldSchoolIntValue() == 0) {
                // Process compares this value with 1 to choose the external input. Only a loaded 0
                // from a version below 2 is turned round; the writer is then told, so that its
                // display follows.
                s.external_lfo.SetInternalValue(1.0f);
                if (m->gui_writer) m->gui_writer->PostParameter(m, kPhaserExternalId);
            }
            break;
        default:
            break;
    }
}

// The centre display is not among the registered parameters, so its value is made up here from the
// frequency, with the fraction cut off: 1234.7 is reported as 1234. The result is 1 if there is no
// message to fill and 0 on success. Other ids go to the default handler.
int32_t PhaserGetParameter(t_module* m, int32_t id, param_message* out) {
    if (id == kPhaserCentreDisplayId) {
        if (!out) return 1;
        out->kind = PARAM_OLD_SCHOOL_INT;
        out->param_id = kPhaserCentreDisplayId;
        out->module_id = m->module_id;
        out->value.as_int = static_cast<int32_t>(State(m).frequency.InternalValue());
        return 0;
    }
    // A request for the frequency also sends the displayed centre, which keeps the two numbers
    // together.
    if (id == kPhaserFrequencyId && m->gui_writer) m->gui_writer->PostParameter(m, kPhaserCentreDisplayId);
    return module_default_get_parameter(m, id, out);
}

void PhaserReset(t_module* m) {
    PhaserState& s = State(m);
    // The kernel is told the switch position, so a reset leaves the phaser on or off as the
    // parameter has it.
    s.kernel.Reset(s.on_off.OldSchoolIntValue() != 0);
}

void PhaserSetSampleRate(t_module* m, int32_t rate) {
    PhaserState& s = State(m);
    // The centre frequency goes along because the coefficients depend on it as well as on the
    // rate.
    if (rate > 0) s.kernel.SetSampleRate(static_cast<float>(rate), s.frequency.InternalValue());
}

// "rate block frequency feedback modulation depth name"
t_module* FromSettingsText(const char* who, const char* text, int kind) {
    float rate = 0.0f;
    int block = 0;
    PhaserSettings p{};
    char name[64] = {0};
    // All seven fields must be read, or no module is made. The width of 63 leaves room in name for
    // the closing zero. The block size only takes up its place in the text and is not passed on.
    if (!construction_scan(who, text, 7, "%f %d %f %f %f %f %63s", &rate, &block, &p.frequency, &p.feedback,
                           &p.modulation, &p.depth, name))
        return nullptr;
    return create_phaser_record(kind, rate, p, name);
}

}  // namespace

Phaser& PhaserKernelOf(t_module* m) noexcept { return State(m).kernel; }

}  // namespace qvn::effects

using namespace qvn::effects;

t_module* create_phaser_record(int kind, float rate, const PhaserSettings& p, const char* name) {
    // Kind, rate and frequency are checked before a record exists, so a refusal has nothing to
    // undo.
    if (kind != 1 && kind != 2) return nullptr;
    if (!qvn::RecordRateUsable("create_phaser_record", rate)) return nullptr;
    // The coefficients divide by the centre frequency.
    if (!check_taken("create_phaser_record", kPhaserFrequency, p.frequency)) return nullptr;
    t_module* m = qvn::NewRecord<PhaserState>({.factory = "phaser",
                                               .type_key = "phaser",
                                               .inputs = kind == 1 ? PhaserType::kInputs : SyncPhaserType::kInputs,
                                               .outputs = PhaserType::kOutputs,
                                               .name = name,
                                               .callbacks = {.process = PhaserProcess,
                                                             .get_parameter = PhaserGetParameter,
                                                             .set_sample_rate = PhaserSetSampleRate,
                                                             .reset = PhaserReset,
                                                             .parameter_changed = PhaserParameterChanged}});
    if (!m) return nullptr;
    PhaserState& s = State(m);
    s.kind = kind;
    // The version equals the kind: 1 for the plain phaser, 2 for the clocked one.
    module_set_version(m, kind);

    s.kernel.Init(rate, p.frequency);
    s.on_off.Init(kPhaserOnOffId, 0.0f, 1.0f, 1.0f, "on_off", param_display::kOffOn);
    // The controls that glide take their ramp length from the kernel's own constant, so parameter
    // and kernel agree on the number of steps.
    s.modulation.InitSmooth(kPhaserModulationId, 0.0f, 4.0f, p.modulation, Phaser::kRatioRampSteps, "modulation",
                            param_display::kPlain);
    s.depth.InitSmooth(kPhaserDepthId, 0.0f, 1.0f, p.depth, Phaser::kRatioRampSteps, "depth", param_display::kPercent);
    s.inverter.Init(kPhaserInverterId, 0.0f, 1.0f, 0.0f, "inverter", param_display::kInteger);
    s.feedback.InitSmooth(kPhaserFeedbackId, 0.0f, Phaser::kMaxFeedback, p.feedback, Phaser::kRatioRampSteps,
                          "feedback", param_display::kPercent);
    s.frequency.Init(kPhaserFrequencyId, 32.0f, 4096.0f, p.frequency, "frequency", param_display::kHertz);
    // The parameter is an index into the sync values, so it ends one below their count: 20 values
    // would give 0 to 19.
    s.sync_index.Init(kPhaserSyncId, 0.0f, get_sync_value_count() - 1.0f, 0.0f, "sync_index", param_display::kInteger);
    s.speed.Init(kPhaserSpeedId, 9.0f, 360.0f, 60.0f, "speed", param_display::kPerMinuteHertz);
    // Starts at 1, so a new phaser follows the modulation input until this is set to 0.
    s.external_lfo.Init(kPhaserExternalId, 0.0f, 1.0f, 1.0f, "external_lfo", 19);
    s.has_volume_compensation.Init(kPhaserCompensationId, 0.0f, 1.0f, 0.0f, "has_volume_compensation");

    for (Parameter* param : {static_cast<Parameter*>(&s.on_off), static_cast<Parameter*>(&s.modulation),
                             static_cast<Parameter*>(&s.depth), static_cast<Parameter*>(&s.inverter),
                             static_cast<Parameter*>(&s.feedback), static_cast<Parameter*>(&s.frequency),
                             static_cast<Parameter*>(&s.sync_index), static_cast<Parameter*>(&s.speed),
                             static_cast<Parameter*>(&s.external_lfo),
                             static_cast<Parameter*>(&s.has_volume_compensation)})
        module_register_parameter(m, param, 0);
    return m;
}

t_module* create_phaser(const char* construction) { return FromSettingsText("create_phaser", construction, 1); }

t_module* create_sync_phaser(const char* construction) {
    float rate = 0.0f;
    char name[64] = {0};
    if (!qvn::ReadRateBlockName("create_sync_phaser", construction, rate, name)) return nullptr;
    // This text has no settings, so fixed ones are used; their frequency of 1000 lies inside the
    // parameter's range of 32 to 4096.
    return create_phaser_record(2, rate, PhaserSettings{1000.0f, 0.5f, 1.0f, 0.25f}, name);
}

t_module* create_sync_phaser_with_settings(const char* construction) {
    return FromSettingsText("create_sync_phaser_with_settings", construction, 2);
}

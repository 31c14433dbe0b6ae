/*
 * Wraps the distortion kernel in a module record whose state holds the kernel and its parameters
 * side by side. Drive and level are handed to the kernel at every block, while the switch, tone
 * and voicing reach it only through the parameter callback. Creation therefore initialises the
 * kernel, then the parameters, and finally runs the callback once for each parameter. The second
 * factory builds the same record and only sets a flag that changes how a new voicing is handled.
 */
#include "modules/effects/distortion.h"

#include "modular/record_install.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/effects/dsp/distortion.h"
#include "parameters/parameter_t.h"

namespace qvn::effects {
namespace {

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

struct DistortionState {
    Distortion kernel;
    // When set, a voicing change leaves drive, tone and level as they are and posts nothing.
    bool harpell = false;
    IntParameter on_off;
    Parameter_T<ExponentialDriver, ParameterFloatValue> drive;
    Parameter_T<ExponentialDriver, ParameterFloatValue> tone;
    Parameter_T<SquareDriver, ParameterFloatValue> level;
    IntParameter distortion_type;
    IntParameter bank;
};

DistortionState& State(t_module* m) noexcept { return qvn::RecordState<DistortionState>(m); }

void DistortionProcess(t_module* m, int32_t frames) {
    DistortionState& s = State(m);
    const float* in = module_input_buffer(m, 1);
    float* out = module_output_buffer(m, 1);
    if (frames <= 0 || !in || !out) return;
    // Read afresh for each block, which is why the parameter callback has no case for drive or
    // level.
    s.kernel.SetDrive(s.drive.InternalValue());
    s.kernel.SetLevel(s.level.InternalValue());
    s.kernel.Process(in, out, frames);
}

void DistortionParameterChanged(t_module* m, int32_t id, int32_t cause) {
    DistortionState& s = State(m);
    switch (id) {
        case kDistortionOnOffId:
            // A loaded value puts the switch at rest at once; other causes let it fade.
            s.kernel.SwitchAt(s.on_off.OldSchoolIntValue() != 0, cause != PARAM_CHANGED_LOADED);
            break;
        case kDistortionToneId:
            s.kernel.SetTone(s.tone.InternalValue());
            break;
        case kDistortionTypeId:
        // Both ids lead here, but only the type picks the voicing; the bank's value is not read.
        case kDistortionBankId: {
            const int32_t type = static_cast<int32_t>(s.distortion_type.InternalValue());
            // The voicing is set whatever the cause, but only a message goes on to load its
            // values, so loading a state does not overwrite the stored drive, tone and level.
            if (!s.kernel.SetVoicing(type) || cause != PARAM_CHANGED_MESSAGE) break;
            const DistortionVoicing* v = DistortionVoicingOf(type);
            if (!s.harpell) {
                s.drive.SetInternalValue(v->drive);
                s.tone.SetInternalValue(v->tone);
                s.level.SetInternalValue(v->level);
            }
            // Process does not pass the tone on, so it is handed over here, whether the voicing
            // has just replaced it or it was kept.
            s.kernel.SetTone(s.tone.InternalValue());
            // These three values changed without a message of their own, so the interface has to
            // be told. The writer may be null.
            if (!s.harpell && m->saved && m->gui_writer) {
                for (int32_t posted : {kDistortionDriveId, kDistortionToneId, kDistortionLevelId})
                    m->gui_writer->PostParameter(m, posted);
            }
            break;
        }
        default:
            break;
    }
}

void DistortionReset(t_module* m) {
    DistortionState& s = State(m);
    // The switch goes straight to its current setting, with no fade after a reset.
    s.kernel.SwitchAt(s.on_off.OldSchoolIntValue() != 0, false);
}

}  // namespace

Distortion& DistortionKernelOf(t_module* m) noexcept { return State(m).kernel; }

}  // namespace qvn::effects

using namespace qvn::effects;

t_module* create_distortion(const char* construction) {
    float rate = 0.0f;
    t_module* m = qvn::NewRecordFromText<DistortionState>(
        construction,
        {.factory = "create_distortion",
         .type_key = "distortion",
         .inputs = DistortionType::kInputs,
         .outputs = DistortionType::kOutputs,
         .callbacks = {
             .process = DistortionProcess, .reset = DistortionReset, .parameter_changed = DistortionParameterChanged}},
        rate);
    if (!m) return nullptr;
    DistortionState& s = State(m);
    // The rate was filled in while the record was made. The kernel has to be ready before the
    // callbacks below use it.
    s.kernel.Init(rate);
    s.on_off.Init(kDistortionOnOffId, 0.0f, 1.0f, 1.0f, "on_off", param_display::kOffOn);
    s.drive.Init(kDistortionDriveId, 0.1f, 400.0f, 1.0f, "drive", param_display::kGainDecibels);
    s.tone.Init(kDistortionToneId, 0.316228f, 3.16228f, 1.0f, "tone", param_display::kPercent);
    s.level.Init(kDistortionLevelId, 0.0f, 2.0f, 1.0f, "level", param_display::kGainDecibelsOrOff);
    s.distortion_type.Init(kDistortionTypeId, 0.0f, 6.0f, 0.0f, "distortion_type", param_display::kInteger);
    s.bank.Init(kDistortionBankId, 0.0f, 4.0f, 0.0f, "bank", param_display::kInteger);
    Parameter* params[] = {&s.on_off, &s.drive, &s.tone, &s.level, &s.distortion_type, &s.bank};
    for (Parameter* p : params) module_register_parameter(m, p, 0);
    // As if loaded: the switch rests, the tone and the first voicing are designed.
    for (Parameter* p : params) DistortionParameterChanged(m, p->GetId(), PARAM_CHANGED_LOADED);
    return m;
}

t_module* create_harpell_distortion(const char* construction) {
    t_module* m = create_distortion(construction);
    // The flag is set after the initial callbacks, which is early enough: they run with the loaded
    // cause and stop before it is looked at.
    if (m) State(m).harpell = true;
    return m;
}

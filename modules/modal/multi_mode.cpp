/*
 * Wraps a MultiModeResonator in a module record and supplies the callbacks that play, control,
 * save and load it. create_multi_mode turns the construction text into projected modes, then
 * builds a record whose state holds the kernel, the extras and the high-pass parameter. Messages
 * are offered to the kernel first, and the ids it does not take are handled here. The object
 * factories at the end reach the same engine by passing create_multi_mode to create_modal_object.
 */
#include "modules/modal/multi_mode.h"

#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/modal/dsp/multi_mode_resonator.h"
#include "modules/modal/modal_engine_record.h"
#include "modules/modal/modal_objects.h"
#include "modules/modal/modal_system_handle.h"
#include "parameters/parameter_t.h"

namespace qvn::modal {

namespace {

constexpr char kFactory[] = "create_multi_mode";
enum Id : int { kFreqDev = 7, kAmpFreq = 8, kAmpHighPass = 9 };

struct MultiModeState {
    MultiModeResonator kernel;
    EngineExtras extras;
    // Not registered: only this type's own messages reach it.
    Parameter_T<SquareDriver, ParameterFloatValue> amp_highpass;
};

MultiModeState& StateOf(t_module* m) { return RecordState<MultiModeState>(m); }

// The kernel is handed plain values, so this has to follow each change of amp_highpass. The switch
// is decided by the integer message value, the weight is the internal one.
void TakeHighPass(MultiModeState& s) {
    s.kernel.SetHighPass(s.amp_highpass.GetOldSchoolIntValue() > 0, s.amp_highpass.GetInternalValue());
}

void Tick(t_module* m) {
    const float* damper = module_input_buffer(m, 1);
    const float* force = module_input_buffer(m, 2);
    const float* pitch = module_input_buffer(m, 3);
    float* out = module_output_buffer(m, 1);
    // One sample per call, at index 0 of each buffer; with a port missing the output is left as it
    // was.
    if (!damper || !force || !pitch || !out) return;
    out[0] = StateOf(m).kernel.Tick(damper[0], force[0], pitch[0]);
}

int32_t SetParameter(t_module* m, param_message* msg) {
    MultiModeState& s = StateOf(m);
    const float v = record_message_value(msg);
    // NaN and infinity are dropped before they can reach the kernel or the saved extras.
    if (!std::isfinite(v)) return 0;
    if (set_engine_message(s.kernel, msg->param_id, v)) return 0;
    switch (msg->param_id) {
        case kFreqDev: s.extras.freq_dev = depth_from_scale(v); break;
        case kAmpFreq: s.extras.amp_freq = amp_freq_from_scale(v); break;
        case kAmpHighPass:
            s.amp_highpass.SetOldSchoolValue(v);
            TakeHighPass(s);
            break;
        default: break;
    }
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    MultiModeState& s = StateOf(m);
    double v = 0.0;
    if (!get_engine_message(s.kernel, id, v)) {
        switch (id) {
            case kFreqDev: v = depth_to_scale(s.extras.freq_dev); break;
            case kAmpFreq: v = amp_freq_to_scale(s.extras.amp_freq); break;
            case kAmpHighPass: v = s.amp_highpass.GetOldSchoolIntValue(); break;
            // An unknown id is still answered, with 0, and told apart by the return value 1.
            default: record_answer(m, id, 0, out); return 1;
        }
    }
    return record_answer(m, id, record_truncate(v, 0, 127), out);
}

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    MultiModeState& s = StateOf(m);
    save_engine_lines(out, indent, s.kernel, s.extras, 11);  // amp_freq one blank short, as files have it
    return 0;
}

int32_t LoadState(t_module* m, std::istream& in) {
    MultiModeState& s = StateOf(m);
    // Cleared first, so a state without an amp_freq line loads as 0 instead of keeping the earlier
    // value.
    s.extras.amp_freq = 0.0f;
    record_read_pairs(in, [&s](const std::string& key, const std::string& word) {
        load_engine_line(s.kernel, s.extras, key, record_parse_float(word));
    });
    // Posting waits until the whole text has been read.
    for (int32_t id : {int32_t{kDamping}, int32_t{kDampFreq}, int32_t{kAmpFreq}, int32_t{kAmplitude}, int32_t{kModulation}})
        record_post(m, id);
    return 0;
}

}  // namespace

MultiModeResonator& multi_mode_kernel(t_module* m) noexcept { return StateOf(m).kernel; }

}  // namespace qvn::modal

using namespace qvn::modal;

t_module* create_multi_mode(const char* construction) {
    ModalEngineText text;
    if (!read_modal_engine_text(kFactory, construction, text)) return nullptr;
    // Captures text by reference, so it may run only while create_multi_mode is still active.
    const auto init = [&text](MultiModeState& s) {
        s.kernel.Init(text.sample_rate, text.modes);
        s.amp_highpass.Init(kAmpHighPass, 0.0f, 4.0f, 0.0f, "amp_highpass", 0);
        // Carries the start value 0 over, so that kernel and parameter agree before the first
        // tick.
        TakeHighPass(s);
    };
    return new_engine_record<MultiModeType, MultiModeState>(
        kFactory, text.name, init,
        {.tick = Tick,
         .set_parameter = SetParameter,
         .save_state = SaveState,
         .load_state = LoadState,
         .get_parameter = GetParameter,
         .set_sample_rate = engine_set_sample_rate<MultiModeState>});
}

// This factory and the four after it differ in the names and the ModalObject kind they pass. All
// five name create_multi_mode as the engine factory, so a change to the engine reaches each of
// them.
t_module* create_string(const char* construction) {
    return create_modal_object("create_string", "string", ModalObject::kString, false, construction, create_multi_mode);
}
t_module* create_beam(const char* construction) {
    return create_modal_object("create_beam", "beam", ModalObject::kBeam, false, construction, create_multi_mode);
}
t_module* create_marimba(const char* construction) {
    return create_modal_object("create_marimba", "marimba", ModalObject::kMarimba, false, construction,
                               create_multi_mode);
}
t_module* create_membrane(const char* construction) {
    return create_modal_object("create_membrane", "membrane", ModalObject::kMembrane, false, construction,
                               create_multi_mode);
}
t_module* create_plate(const char* construction) {
    return create_modal_object("create_plate", "plate", ModalObject::kPlate, false, construction, create_multi_mode);
}

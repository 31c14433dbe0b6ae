#include "modules/modal/multi_mode.h"

#include <cmath>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/modal/dsp/multi_mode_resonator.h"
#include "modules/modal/modal_engine_settings.h"
#include "modules/modal/modal_objects.h"
#include "modules/modal/modal_system_handle.h"
#include "parameters/parameter_t.h"

namespace qvn::modal {

namespace {

constexpr char kFactory[] = "create_multi_mode";
constexpr int kKeyWidth = 12;
enum Id : int { kFreqDev = 7, kAmpFreq = 8, kAmpHighPass = 9 };

struct MultiModeState {
    MultiModeResonator kernel;
    float sample_rate = 44100.0f;
    float amp_freq = 0.0f;  // kept and saved only
    float freq_dev = 0.2f;  // kept and saved only
    // Not registered: only this type's own messages reach it.
    Parameter_T<SquareDriver, ParameterFloatValue> amp_highpass;
};

MultiModeState& StateOf(t_module* m) { return *module_state_as<MultiModeState>(m); }

void TakeHighPass(MultiModeState& s) {
    s.kernel.SetHighPass(s.amp_highpass.GetOldSchoolIntValue() > 0, s.amp_highpass.GetInternalValue());
}

void Process(t_module* m, int32_t frames) {
    const float* damper = module_input_buffer(m, 1);
    const float* force = module_input_buffer(m, 2);
    const float* pitch = module_input_buffer(m, 3);
    float* out = module_output_buffer(m, 1);
    if (!damper || !force || !pitch || !out || frames < 0) return;
    StateOf(m).kernel.Process(damper, force, pitch, out, frames);
}

void Tick(t_module* m) {
    const float* damper = module_input_buffer(m, 1);
    const float* force = module_input_buffer(m, 2);
    const float* pitch = module_input_buffer(m, 3);
    float* out = module_output_buffer(m, 1);
    if (!damper || !force || !pitch || !out) return;
    out[0] = StateOf(m).kernel.Tick(damper[0], force[0], pitch[0]);
}

int32_t SetParameter(t_module* m, param_message* msg) {
    MultiModeState& s = StateOf(m);
    const float v = record_message_value(msg);
    if (!std::isfinite(v)) return 0;
    if (set_engine_message(s.kernel, msg->param_id, v)) return 0;
    switch (msg->param_id) {
        case kFreqDev: s.freq_dev = depth_from_scale(v); break;
        case kAmpFreq: s.amp_freq = amp_freq_from_scale(v); break;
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
            case kFreqDev: v = depth_to_scale(s.freq_dev); break;
            case kAmpFreq: v = amp_freq_to_scale(s.amp_freq); break;
            case kAmpHighPass: v = s.amp_highpass.GetOldSchoolIntValue(); break;
            default: record_answer(m, id, 0, out); return 1;
        }
    }
    return record_answer(m, id, record_truncate(v, 0, 127), out);
}

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    MultiModeState& s = StateOf(m);
    record_write_float(out, indent, "damping", kKeyWidth, s.kernel.bank().first_damping());
    record_write_float(out, indent, "damp_freq", kKeyWidth, s.kernel.bank().damp_freq());
    record_write_float(out, indent, "amp_freq", kKeyWidth - 1, s.amp_freq);  // one blank fewer, as files have it
    record_write_float(out, indent, "amplitude", kKeyWidth, s.kernel.amplitude());
    record_write_float(out, indent, "modulation", kKeyWidth, s.kernel.modulation_depth());
    record_write_float(out, indent, "freq_dev", kKeyWidth, s.freq_dev);
    return 0;
}

int32_t LoadState(t_module* m, std::istream& in) {
    MultiModeState& s = StateOf(m);
    s.amp_freq = 0.0f;
    record_read_pairs(in, [&s](const std::string& key, const std::string& word) {
        const float value = record_parse_float(word);
        if (key == "damping") {
            s.kernel.SetDamping(value);
            s.kernel.RequestRecompute();
        } else if (key == "damp_freq") {
            s.kernel.SetDampFreq(value);
            s.kernel.RequestRecompute();
        } else if (key == "amp_freq") {
            s.amp_freq = value;
        } else if (key == "amplitude") {
            s.kernel.SetAmplitude(value);
        } else if (key == "modulation") {
            s.kernel.SetModulationDepth(value);
        } else if (key == "freq_dev") {
            s.freq_dev = value;
        }
    });
    for (int32_t id : {int32_t{kDamping}, int32_t{kDampFreq}, int32_t{kAmpFreq}, int32_t{kAmplitude}, int32_t{kModulation}})
        record_post(m, id);
    return 0;
}

void SetSampleRate(t_module* m, int32_t rate) {
    if (rate <= 0) return;
    MultiModeState& s = StateOf(m);
    s.kernel.SetSampleRate(static_cast<float>(rate));
    s.sample_rate = static_cast<float>(rate);
}

void Destroy(t_module* m) { StateOf(m).~MultiModeState(); }

}  // namespace

MultiModeResonator& multi_mode_kernel(t_module* m) noexcept { return StateOf(m).kernel; }

}  // namespace qvn::modal

using namespace qvn::modal;

t_module* create_multi_mode(const char* construction) {
    ModalEngineText text;
    if (!read_modal_engine_text(kFactory, construction, text)) return nullptr;
    t_module* m = record_new(kFactory, sizeof(MultiModeState), MultiModeType::kInputs, MultiModeType::kOutputs,
                             MultiModeType::kTypeKey, text.name);
    if (!m) return nullptr;
    MultiModeState* s = new (module_state(m)) MultiModeState();
    m->destroy = Destroy;
    try {
        s->kernel.Init(text.sample_rate, text.modes);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "ERROR %s: out of memory for %zu modes\n", kFactory, text.modes.size());
        module_free(m);
        return nullptr;
    }
    s->sample_rate = text.sample_rate;
    s->amp_highpass.Init(kAmpHighPass, 0.0f, 4.0f, 0.0f, "amp_highpass", 0);
    TakeHighPass(*s);
    m->process = Process;
    m->tick = Tick;
    m->set_parameter = SetParameter;
    m->get_parameter = GetParameter;
    m->save_state = SaveState;
    m->load_state = LoadState;
    m->set_sample_rate = SetSampleRate;
    return m;
}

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

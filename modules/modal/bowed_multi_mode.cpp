#include "modules/modal/bowed_multi_mode.h"

#include <cmath>
#include <cstdio>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/dsp/name_seed.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/modal/dsp/bowed_mode_resonator.h"
#include "modules/modal/modal_engine_settings.h"
#include "modules/modal/modal_objects.h"
#include "modules/modal/modal_system_handle.h"

namespace qvn::modal {

namespace {

constexpr char kFactory[] = "create_bowed_multi_mode";
constexpr int kKeyWidth = 12;
enum Id : int { kForce = 7, kVelocity = 8, kNoise = 9, kAmpFreq = 10, kFreqDev = 32 };

struct BowedState {
    BowedModeResonator kernel;
    float sample_rate = 44100.0f;
    float amp_freq = 0.0f;  // kept and saved only
    float freq_dev = 0.2f;  // kept and saved only
};

BowedState& StateOf(t_module* m) { return *module_state_as<BowedState>(m); }

void Process(t_module* m, int32_t frames) {
    const float* velocity = module_input_buffer(m, 1);
    const float* force = module_input_buffer(m, 2);
    const float* pitch = module_input_buffer(m, 3);
    float* out = module_output_buffer(m, 1);
    if (!velocity || !force || !pitch || !out || frames < 0) return;
    StateOf(m).kernel.Process(velocity, force, pitch, out, frames);
}

void Tick(t_module*) {}

int32_t SetParameter(t_module* m, param_message* msg) {
    BowedState& s = StateOf(m);
    const float v = record_message_value(msg);
    if (!std::isfinite(v)) return 0;
    if (set_engine_message(s.kernel, msg->param_id, v)) return 0;
    switch (msg->param_id) {
        case kForce: s.kernel.SetForce(v * 4.6875f); break;
        case kVelocity: s.kernel.SetVelocity(v * 0.0055555557f); break;
        case kNoise: s.kernel.SetNoise(v * 4.6875f); break;
        case kAmpFreq: s.amp_freq = amp_freq_from_scale(v); break;
        case kFreqDev: s.freq_dev = depth_from_scale(v); break;
        default: break;
    }
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    BowedState& s = StateOf(m);
    double v = 0.0;
    if (!get_engine_message(s.kernel, id, v)) {
        switch (id) {
            case kForce: v = s.kernel.force() * 0.21333334 + 0.5; break;
            case kVelocity: v = s.kernel.velocity() * 180.0 + 0.5; break;
            case kNoise: v = s.kernel.noise() * 0.21333334 + 0.5; break;
            case kAmpFreq: v = amp_freq_to_scale(s.amp_freq); break;
            case kFreqDev: v = depth_to_scale(s.freq_dev); break;
            default: record_answer(m, id, 0, out); return 1;
        }
    }
    return record_answer(m, id, record_truncate(v, 0, 127), out);
}

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    BowedState& s = StateOf(m);
    const BowedModeResonator& k = s.kernel;
    record_write_float(out, indent, "damping", kKeyWidth, k.bank().first_damping());
    record_write_float(out, indent, "damp_freq", kKeyWidth, k.bank().damp_freq());
    record_write_float(out, indent, "amp_freq", kKeyWidth, s.amp_freq);
    record_write_float(out, indent, "amplitude", kKeyWidth, k.amplitude());
    record_write_float(out, indent, "modulation", kKeyWidth, k.modulation_depth());
    record_write_float(out, indent, "freq_dev", kKeyWidth, s.freq_dev);
    record_write_float(out, indent, "force", kKeyWidth, k.force());
    record_write_float(out, indent, "velocity", kKeyWidth, k.velocity());
    record_write_float(out, indent, "noise", kKeyWidth, k.noise());
    return 0;
}

int32_t LoadState(t_module* m, std::istream& in) {
    BowedState& s = StateOf(m);
    BowedModeResonator& k = s.kernel;
    record_read_pairs(in, [&s, &k](const std::string& key, const std::string& word) {
        const float value = record_parse_float(word);
        if (key == "damping") {
            k.SetDamping(value);
            k.RequestRecompute();
        } else if (key == "damp_freq") {
            k.SetDampFreq(value);
            k.RequestRecompute();
        } else if (key == "amp_freq") {
            s.amp_freq = value;
        } else if (key == "amplitude") {
            k.SetAmplitude(value);
        } else if (key == "modulation") {
            k.SetModulationDepth(value);
        } else if (key == "freq_dev") {
            s.freq_dev = value;
        } else if (key == "force") {
            k.SetForce(value);
        } else if (key == "velocity") {
            k.SetVelocity(value);
        } else if (key == "noise") {
            k.SetNoise(value);
        }
    });
    for (int32_t id : {int32_t{kDamping}, int32_t{kDampFreq}, int32_t{kAmpFreq}, int32_t{kAmplitude},
                       int32_t{kModulation}, int32_t{kForce}, int32_t{kVelocity}, int32_t{kNoise}})
        record_post(m, id);
    return 0;
}

void SetSampleRate(t_module* m, int32_t rate) {
    if (rate <= 0) return;
    BowedState& s = StateOf(m);
    s.kernel.SetSampleRate(static_cast<float>(rate));
    s.sample_rate = static_cast<float>(rate);
}

void Destroy(t_module* m) { StateOf(m).~BowedState(); }

}  // namespace

BowedModeResonator& bowed_multi_mode_kernel(t_module* m) noexcept { return StateOf(m).kernel; }

}  // namespace qvn::modal

using namespace qvn::modal;

t_module* create_bowed_multi_mode(const char* construction) {
    ModalEngineText text;
    if (!read_modal_engine_text(kFactory, construction, text)) return nullptr;
    t_module* m = record_new(kFactory, sizeof(BowedState), BowedMultiModeType::kInputs, BowedMultiModeType::kOutputs,
                             BowedMultiModeType::kTypeKey, text.name);
    if (!m) return nullptr;
    BowedState* s = new (module_state(m)) BowedState();
    m->destroy = Destroy;
    try {
        s->kernel.Init(text.sample_rate, text.modes);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "ERROR %s: out of memory for %zu modes\n", kFactory, text.modes.size());
        module_free(m);
        return nullptr;
    }
    s->kernel.Seed(seed_from_name(text.name));
    s->sample_rate = text.sample_rate;
    m->process = Process;
    m->tick = Tick;
    m->set_parameter = SetParameter;
    m->get_parameter = GetParameter;
    m->save_state = SaveState;
    m->load_state = LoadState;
    m->set_sample_rate = SetSampleRate;
    return m;
}

t_module* create_bowed_string(const char* construction) {
    return create_modal_object("create_bowed_string", "bowed_string", ModalObject::kString, false, construction,
                               create_bowed_multi_mode);
}
t_module* create_bowed_beam(const char* construction) {
    return create_modal_object("create_bowed_beam", "bowed_beam", ModalObject::kBowedBeam, false, construction,
                               create_bowed_multi_mode);
}
t_module* create_bowed_marimba(const char* construction) {
    return create_modal_object("create_bowed_marimba", "bowed_marimba", ModalObject::kMarimba, false, construction,
                               create_bowed_multi_mode);
}
t_module* create_bowed_membrane(const char* construction) {
    return create_modal_object("create_bowed_membrane", "bowed_membrane", ModalObject::kMembrane, true, construction,
                               create_bowed_multi_mode);
}
t_module* create_bowed_plate(const char* construction) {
    return create_modal_object("create_bowed_plate", "bowed_plate", ModalObject::kPlate, false, construction,
                               create_bowed_multi_mode);
}

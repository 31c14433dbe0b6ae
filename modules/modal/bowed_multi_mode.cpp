/*
 * Wraps a bowed resonator kernel as a module record through a table of plain functions. Messages,
 * queries, saving and loading first go through helpers shared by the modal engines, and this code
 * adds force, velocity and noise, which belong to bowing. Messages arrive on a control scale and
 * are converted to kernel units, whereas saved state holds kernel units directly. The named bowed
 * objects at the end are built through the same factory.
 */
#include "modules/modal/bowed_multi_mode.h"

#include <cmath>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/name_seed.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/modal/dsp/bowed_mode_resonator.h"
#include "modules/modal/modal_engine_record.h"
#include "modules/modal/modal_objects.h"
#include "modules/modal/modal_system_handle.h"

namespace qvn::modal {

namespace {

constexpr char kFactory[] = "create_bowed_multi_mode";
constexpr int kKeyWidth = 12;
enum Id : int { kForce = 7, kVelocity = 8, kNoise = 9, kAmpFreq = 10, kFreqDev = 32 };

// The state kept in each record: the kernel makes the sound, while extras holds values that are
// stored and reported but not passed to the kernel here.
struct BowedState {
    BowedModeResonator kernel;
    EngineExtras extras;
};

BowedState& StateOf(t_module* m) { return RecordState<BowedState>(m); }

void Tick(t_module*) {}

int32_t SetParameter(t_module* m, param_message* msg) {
    BowedState& s = StateOf(m);
    const float v = record_message_value(msg);
    // NaN or infinity is dropped before it can reach the kernel's state.
    if (!std::isfinite(v)) return 0;
    // True means that the shared engine code has taken the id, so the switch sees just the
    // remaining ones.
    if (set_engine_message(s.kernel, msg->param_id, v)) return 0;
    switch (msg->param_id) {
        // The full scale of 127 becomes 595.3125; GetParameter multiplies by 0.21333334, which is
        // 1 / 4.6875, to come back.
        case kForce: s.kernel.SetForce(v * 4.6875f); break;
        case kVelocity: s.kernel.SetVelocity(v * 0.0055555557f); break;
        case kNoise: s.kernel.SetNoise(v * 4.6875f); break;
        case kAmpFreq: s.extras.amp_freq = amp_freq_from_scale(v); break;
        case kFreqDev: s.extras.freq_dev = depth_from_scale(v); break;
        default: break;
    }
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    BowedState& s = StateOf(m);
    double v = 0.0;
    if (!get_engine_message(s.kernel, id, v)) {
        switch (id) {
            // The added 0.5 makes the later truncation round to nearest. A message of 64 is stored
            // as 300, gives about 64.5 here and is answered as 64; without it, a product a hair
            // below 64 would read 63.
            case kForce: v = s.kernel.force() * 0.21333334 + 0.5; break;
            case kVelocity: v = s.kernel.velocity() * 180.0 + 0.5; break;
            case kNoise: v = s.kernel.noise() * 0.21333334 + 0.5; break;
            case kAmpFreq: v = amp_freq_to_scale(s.extras.amp_freq); break;
            case kFreqDev: v = depth_to_scale(s.extras.freq_dev); break;
            // An unknown id is still answered, with 0, but returns 1 at once and skips the common
            // return below.
            default: record_answer(m, id, 0, out); return 1;
        }
    }
    return record_answer(m, id, record_truncate(v, 0, 127), out);
}

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    BowedState& s = StateOf(m);
    const BowedModeResonator& k = s.kernel;
    save_engine_lines(out, indent, k, s.extras, kKeyWidth);
    // Written in kernel units, not on the message scale, so that LoadState can hand the value back
    // without conversion and no rounding to whole steps creeps in.
    record_write_float(out, indent, "force", kKeyWidth, k.force());
    record_write_float(out, indent, "velocity", kKeyWidth, k.velocity());
    record_write_float(out, indent, "noise", kKeyWidth, k.noise());
    return 0;
}

int32_t LoadState(t_module* m, std::istream& in) {
    BowedState& s = StateOf(m);
    BowedModeResonator& k = s.kernel;
    // Lines may come in any order, since each pair is applied by its key alone. Unknown keys fall
    // through without effect, and a key that is absent leaves the current value standing.
    record_read_pairs(in, [&s, &k](const std::string& key, const std::string& word) {
        const float value = record_parse_float(word);
        if (load_engine_line(k, s.extras, key, value)) return;
        if (key == "force")
            k.SetForce(value);
        else if (key == "velocity")
            k.SetVelocity(value);
        else if (key == "noise")
            k.SetNoise(value);
    });
    // Posted after the whole text is read, so listeners are told of the final values and not of a
    // half-loaded state.
    for (int32_t id : {int32_t{kDamping}, int32_t{kDampFreq}, int32_t{kAmpFreq}, int32_t{kAmplitude},
                       int32_t{kModulation}, int32_t{kForce}, int32_t{kVelocity}, int32_t{kNoise}})
        record_post(m, id);
    return 0;
}

}  // namespace

// The reference points into the record's own state, so it must not outlive the module.
BowedModeResonator& bowed_multi_mode_kernel(t_module* m) noexcept { return StateOf(m).kernel; }

}  // namespace qvn::modal

using namespace qvn::modal;

t_module* create_bowed_multi_mode(const char* construction) {
    ModalEngineText text;
    if (!read_modal_engine_text(kFactory, construction, text)) return nullptr;
    // Captures text by reference, so it may run only while this factory call is active. The seed
    // comes from the module's name: the same name gives the same seed each time, which keeps the
    // kernel's random part repeatable.
    const auto init = [&text](BowedState& s) {
        s.kernel.Init(text.sample_rate, text.modes);
        s.kernel.Seed(seed_from_name(text.name));
    };
    return new_engine_record<BowedMultiModeType, BowedState>(kFactory, text.name, init,
                                                             {.tick = Tick,
                                                              .set_parameter = SetParameter,
                                                              .save_state = SaveState,
                                                              .load_state = LoadState,
                                                              .get_parameter = GetParameter,
                                                              .set_sample_rate = engine_set_sample_rate<BowedState>});
}

// This and the four factories below differ in name, object kind and one flag. They pass
// create_bowed_multi_mode along as the maker, so their records use the function table above.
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

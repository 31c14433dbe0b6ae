/*
 * Produces the contact force of a pluck as an exponential rise toward a target, cut off shortly
 * before it gets there. Messages and loaded state change only the settings; PlectreState::Process
 * turns these into the coefficients b, c and d when a pluck starts, so a change made during
 * contact is heard at the next pluck. The phase and the last output are kept in the state, which
 * lets a pluck run across block borders. A trigger message leaves a request that the next block
 * takes up and clears.
 */
#include "modules/wave_guide/plectre.h"

#include <cmath>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"

namespace qvn::wave_guide {

namespace {

constexpr char kFactory[] = "create_plectre";
constexpr int kKeyWidth = 12;
// A pluck needs a sample above this value. An input resting at exactly 0.1 neither starts one nor,
// after a release with the trigger high, rearms it.
constexpr float kTriggerThreshold = 0.1f;
constexpr double kTwoPi = 6.283185307179586;

// Below the catalog's minimum of 1 the force would never reach its release
// point (at 0 it never moves), leaving the plectrum stuck in contact.
float UsableStiffness(float stiffness) { return stiffness >= 1.0f ? stiffness : 1.0f; }

PlectreState& StateOf(t_module* m) { return *module_state_as<PlectreState>(m); }

void PlectreProcess(t_module* m, int32_t frames) {
    const t_buffer_entry* b = m->buffer_table;
    StateOf(m).Process(b[0].buffer, b[1].buffer, b[2].buffer, b[3].buffer, b[4].buffer, frames);
}

int32_t PlectreSetParameter(t_module* m, param_message* msg) {
    PlectreState& s = StateOf(m);
    const float v = record_message_value(msg);
    // Applies to the trigger message as well: its value is otherwise ignored, so even 0 plucks,
    // but one that is not finite is dropped.
    if (!std::isfinite(v)) return 0;
    switch (msg->param_id) {
        case PLECTRE_STIFFNESS:
            s.stiffness = plectre_stiffness_from_old_school(v);
            break;
        case PLECTRE_STRENGTH:
            // 64 is unit strength; 127 gives about 1.98.
            s.strength = v / 64.0f;
            break;
        case PLECTRE_TRIGGER:
            // A flag, not a count: several trigger messages before the next block make one pluck.
            s.trigger_request = 1;
            break;
        case PLECTRE_MOD1:
            s.mod1 = plectre_stiffness_weight_from_old_school(v);
            break;
        case PLECTRE_MOD2:
            s.mod2 = plectre_stiffness_weight_from_old_school(v);
            break;
        case PLECTRE_MOD3:
            s.mod3 = plectre_strength_weight_from_old_school(v);
            break;
        default:
            break;
    }
    return 0;
}

// Inverse of plectre_stiffness_weight_from_old_school. Weight 1 gives ln 4 x 46.166 + 0.5 = 64.5,
// half a step above the 64 that set it, so that dropping the fraction gives 64 back despite
// rounding errors.
double StiffnessWeightToOldSchool(double weight) { return std::log(weight * 3.0000000003 + 1.0) * 46.16624131377149 + 0.5; }

int32_t PlectreGetParameter(t_module* m, int32_t id, param_message* out) {
    const PlectreState& s = StateOf(m);
    double v;
    switch (id) {
        case PLECTRE_STIFFNESS:
            // Inverse of the stiffness mapping: 128 gives 8 x 13 - 52 = 52. Stiffness 1, which a
            // message of 0 sets, gives -39 and relies on the lower bound of 0 passed to
            // record_truncate.
            v = std::log2(2.0 * s.stiffness) * 13.0 - 52.0;
            break;
        case PLECTRE_STRENGTH:
            v = static_cast<double>(s.strength) * 64.0;
            break;
        case PLECTRE_MOD1:
            v = StiffnessWeightToOldSchool(s.mod1);
            break;
        case PLECTRE_MOD2:
            v = StiffnessWeightToOldSchool(s.mod2);
            break;
        case PLECTRE_MOD3:
            // The strength weight is mapped without the factor 1/3, so dividing by 3 first lets
            // the same inverse serve: message 64 stores 3, and 3 / 3 leads back to 64.
            v = StiffnessWeightToOldSchool(s.mod3 / 3.0);
            break;
        default:
            return 1;  // including the trigger, which has no value
    }
    return record_answer(m, id, record_truncate(v, 0, 127), out);
}

// The state text's keys (the stiffness under its old name).
constexpr RecordFloatKey<PlectreState> kStateKeys[] = {
    {"cutoff", &PlectreState::stiffness, UsableStiffness},
    {"strength", &PlectreState::strength},
    {"mod1", &PlectreState::mod1},
    {"mod2", &PlectreState::mod2},
    {"mod3", &PlectreState::mod3},
};

int32_t PlectreSaveState(t_module* m, std::ostream& out, const char* indent) {
    record_write_floats(out, indent, kKeyWidth, StateOf(m), kStateKeys);
    return 0;
}

int32_t PlectreLoadState(t_module* m, std::istream& in) {
    record_read_floats(in, StateOf(m), kStateKeys);
    // All five are posted whether or not their keys were in the text. The trigger is left out, as
    // it has no value to report.
    for (int32_t id : {PLECTRE_STIFFNESS, PLECTRE_STRENGTH, PLECTRE_MOD1, PLECTRE_MOD2, PLECTRE_MOD3}) record_post(m, id);
    return 0;
}

void PlectreSetSampleRate(t_module* m, int32_t rate) {
    // Process divides by the rate, so zero and negative rates are ignored.
    if (rate > 0) StateOf(m).sample_rate = static_cast<float>(rate);
}

}  // namespace

// The test is written so that a value that is not a number also gives 1. There is a jump at the
// bottom: 0 gives 1, while 1 already gives about 8.4.
float plectre_stiffness_from_old_school(float v) noexcept {
    // 8 x 2^(v / 13), so that v = 52 gives 128 and every 13 steps an octave.
    if (!(v > 0.1f)) return 1.0f;
    return static_cast<float>(0.5 * std::exp(v * 0.05331901403573844 + 2.7725887298583984));
}

// 0 gives 0, so the input has no effect; 64 gives (4 - 1) / 3 = 1 and 127 about 4.89.
float plectre_stiffness_weight_from_old_school(float v) noexcept {
    return static_cast<float>(std::exp(v * 0.02166084939) * 0.3333333333 - 0.3333333333);
}

// Three times the stiffness weight: 64 gives 3. With Process's factor 5, a modulation of 1 then
// multiplies the strength by 1 + 15 = 16.
float plectre_strength_weight_from_old_school(float v) noexcept {
    return static_cast<float>(std::exp(v * 0.02166084939) * 0.9999999999 - 0.9999999999);
}

void PlectreState::Process(const float* trigger, const float* stiffness_mod, const float* inverse_stiffness_mod,
                           const float* strength_mod, float* out, int32_t n) noexcept {
    // A message-3 pluck reads the first trigger sample as 1 (without writing
    // into the input, which belongs to the module that feeds it).
    const bool requested = trigger_request != 0;
    // A request restarts the pluck even in mid-contact. y is kept, so the force goes on from where
    // it was instead of dropping to 0.
    if (requested) phase = PLECTRE_WAITING;
    for (int32_t i = 0; i < n; ++i) {
        const float x = (requested && i == 0) ? 1.0f : trigger[i];
        switch (phase) {
            case PLECTRE_WAITING:
                // With no strength the phase stays waiting, so raising the strength while the
                // trigger is still high starts a pluck.
                if (x <= kTriggerThreshold || strength <= 0.0f) {
                    y = 0.0f;
                    out[i] = 0.0f;
                    break;
                }
                // The modulation is read once per pluck; b, c and d hold for the contact.
                b = static_cast<float>(stiffness * 4.5323615f *
                                       std::exp(stiffness_mod[i] * mod1 - inverse_stiffness_mod[i] * mod2) / sample_rate);
                // With c = b - 1 the recursion is y + b x (d - y). For d = 1 and b = 0.5 the
                // output runs 0.5, 0.75, 0.875; the last passes 0.8 and ends the contact. At 44100
                // Hz, stiffness 128 without modulation gives b of about 0.0132 and some 122
                // samples of contact.
                c = b - 1.0f;
                d = (strength_mod[i] * 5.0f * mod3 + 1.0f) * strength;
                y = d * b - y * c;
                if (!std::isfinite(y)) {
                    // An extreme modulation overflowed the rise: no pluck.
                    y = 0.0f;
                    out[i] = 0.0f;
                    // Not waiting: with the trigger held high, the same overflow would be computed
                    // again on every sample.
                    phase = PLECTRE_RELEASED;
                    break;
                }
                out[i] = y;
                phase = PLECTRE_CONTACT;
                break;
            // The trigger cannot shorten a contact. It is looked at when the force is released, to
            // decide whether it must still fall before the next pluck.
            case PLECTRE_CONTACT:
                y = d * b - y * c;
                if (!std::isfinite(y)) {
                    // The recursion overflowed (a stiffness far beyond the catalog's range): end the pluck.
                    y = 0.0f;
                    out[i] = 0.0f;
                    phase = x <= kTriggerThreshold ? PLECTRE_WAITING : PLECTRE_RELEASED;
                    break;
                }
                out[i] = y;
                // A target of 0 or below (a strongly negative strength modulation)
                // is never passed from below: such a pluck ends at once.
                if (static_cast<double>(y) > 0.8 * static_cast<double>(d) || !(d > 0.0f))
                    phase = x <= kTriggerThreshold ? PLECTRE_WAITING : PLECTRE_RELEASED;
                break;
            default:  // released: silent until the trigger falls
                y = 0.0f;
                out[i] = 0.0f;
                if (x < kTriggerThreshold) phase = PLECTRE_WAITING;
                break;
        }
    }
    trigger_request = 0;
}

}  // namespace qvn::wave_guide

t_module* create_plectre(const char* construction) {
    using namespace qvn::wave_guide;
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 2, true, text)) return nullptr;
    const float stiffness = UsableStiffness(text.arguments[0]);
    // Only a starting value: contact is entered through the waiting phase, which computes b and c
    // anew before they are used.
    const float b = static_cast<float>(stiffness * kTwoPi / text.sample_rate);
    // The state is filled by position, so the list must follow the field order of PlectreState,
    // with c before b. The three weights start at 0, which leaves inputs 2 to 4 without effect
    // until a message or a loaded state sets them.
    return qvn::NewRecord<PlectreState>({.factory = kFactory,
                                         .type_key = "plectre",
                                         .inputs = 4,
                                         .outputs = 1,
                                         .name = text.name,
                                         .callbacks = {.process = PlectreProcess,
                                                       .set_parameter = PlectreSetParameter,
                                                       .save_state = PlectreSaveState,
                                                       .load_state = PlectreLoadState,
                                                       .get_parameter = PlectreGetParameter,
                                                       .set_sample_rate = PlectreSetSampleRate}},
                                        PlectreState{text.sample_rate, stiffness, text.arguments[1], 0.0f, 0.0f, 0.0f,
                                                     0, PLECTRE_WAITING, b - 1.0f, b, 0.0f, 0.0f});
}

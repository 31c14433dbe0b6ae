/*
 * Turns a trigger rise into a smooth pulse through two equal one-pole low-passes (s1, s2) and
 * multiplies it by positive noise. Block processing and the single-sample tick share the filter
 * state and the active flag, which blocks another strike until the trigger falls, but they scale a
 * strike differently. Messages store parameters or a strike request; coefficients are recomputed
 * at a strike, a rate change or a reset. Only block processing serves the request.
 */
#include "modules/wave_guide/noise_mallet.h"

#include <cmath>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/synth_queues.h"
#include "modules/wave_guide/plectre.h"

namespace qvn::wave_guide {

namespace {

constexpr char kFactory[] = "create_noise_mallet";
constexpr int kKeyWidth = 12;
// Both comparisons with it are strict, so a trigger at exactly the threshold neither strikes nor
// re-arms.
constexpr float kThreshold = 0.1f;
constexpr float kTwoPi = 6.2831853f;
constexpr float kIdle = 1e-22f;  // keeps the decaying stages out of denormal numbers

NoiseMalletState& StateOf(t_module* m) { return *module_state_as<NoiseMalletState>(m); }

// w in radians per sample; a negative one (a negative stiffness) counts as 0.
void Design(NoiseMalletState& s, float w, bool root) noexcept {
    w = w > 0.0f ? w : 0.0f;
    // With the root, the two stages together scale an impulse by w / (1 + w)^2, which for small w
    // makes the pulse peak near strength / e whatever the stiffness. For w = 0.25, a = 0.4 and b =
    // -0.8, and the peak is about 0.33 x strength.
    s.a = (root ? std::sqrt(w) : w) / (1.0f + w);
    s.b = -1.0f / (1.0f + w);
}

void Initialise(NoiseMalletState& s) noexcept {
    // Lets a strike divide by the sample rate inside its exponent, as 2^(mod - log2_rate), without
    // a separate division. It must be refreshed whenever sample_rate changes, or strikes would be
    // tuned for the old rate.
    s.log2_rate = std::log2(s.sample_rate);
    Design(s, s.cutoff * kTwoPi / s.sample_rate, false);
}

inline float Noise(NoiseMalletState& s) noexcept { return 1.0f + static_cast<float>(s.random.Next()) / 32768.0f; }

// One sample without a strike. s2 must read the s1 just computed, as in the strike code, or the
// pulse would shift by a sample.
inline void Decay(NoiseMalletState& s) noexcept {
    s.s1 = kIdle - s.b * s.s1;
    s.s2 = s.a * s.s1 - s.b * s.s2;
}

void MalletProcess(t_module* m, int32_t frames) {
    NoiseMalletState& s = StateOf(m);
    const float* trigger = m->buffer_table[0].buffer;
    const float* stiffness_mod = m->buffer_table[1].buffer;
    const float* strength_mod = m->buffer_table[2].buffer;
    // The three inputs take buffers 0 to 2, so the output is buffer 3.
    float* out = m->buffer_table[3].buffer;
    // A message-3 strike reads the first trigger sample as 1 (the input
    // buffer belongs to the module feeding it).
    const bool requested = s.trigger_request != 0;
    // Clearing the flag lets a requested strike through even while the trigger input is still high
    // from an earlier one.
    if (requested) s.active = 0;
    for (int32_t i = 0; i < frames; ++i) {
        const float x = (requested && i == 0) ? 1.0f : trigger[i];
        if (s.active) {
            Decay(s);
            // The sample that sees the fall only re-arms; the earliest new strike is one sample
            // later.
            if (x < kThreshold) s.active = 0;
        } else if (x > kThreshold) {
            // Both modulation inputs are sampled only at the strike. An input of 1 with mod1 at 1
            // doubles the cutoff for the whole pulse.
            Design(s, s.cutoff * kTwoPi * fast_exp2(stiffness_mod[i] * s.mod1 - s.log2_rate), true);
            // The impulse is added to what remains of the previous pulse, so a quick second strike
            // builds on the first without a jump to zero.
            s.s1 = s.strength * s.a * fast_exp2(strength_mod[i] * s.mod2) - s.b * s.s1;
            s.s2 = s.a * s.s1 - s.b * s.s2;
            s.active = 1;
        } else {
            Decay(s);
        }
        // Without this, a NaN or infinity would circulate in the feedback for good.
        if (!std::isfinite(s.s2)) s.s1 = s.s2 = 0.0f;
        out[i] = Noise(s) * s.s2;
    }
    // Cleared once per block, so several trigger messages before one block give a single strike.
    s.trigger_request = 0;
}

// Advances the same state by one sample, without looking at trigger_request; a pending request
// stays for the next block.
void MalletTick(t_module* m) {
    NoiseMalletState& s = StateOf(m);
    const float x = m->buffer_table[0].buffer[0];
    if (s.active) {
        Decay(s);
        if (x < kThreshold) s.active = 0;
    } else if (x > kThreshold) {
        // Without the root the stage gain falls with the cutoff, so here a softer mallet also
        // gives a lower peak.
        Design(s, s.cutoff * kTwoPi * fast_exp2(m->buffer_table[1].buffer[0] * s.mod1 - s.log2_rate), false);
        // The strength input acts linearly here, not in octaves: an input of 0.2 with mod2 at 1
        // doubles the impulse, where the block version gives about 2^0.2 = 1.15.
        const float impulse = s.strength * 10.0f * s.a * (1.0f + 5.0f * m->buffer_table[2].buffer[0] * s.mod2);
        s.s1 = impulse - s.b * s.s1;
        s.s2 = s.a * s.s1 - s.b * s.s2;
        s.active = 1;
    } else {
        Decay(s);
    }
    if (!std::isfinite(s.s2)) s.s1 = s.s2 = 0.0f;
    m->buffer_table[3].buffer[0] = Noise(s) * s.s2;
}

int32_t MalletSetParameter(t_module* m, param_message* msg) {
    NoiseMalletState& s = StateOf(m);
    const float v = record_message_value(msg);
    if (!std::isfinite(v)) return 0;
    switch (msg->param_id) {
        // Value 78 gives 16 x 2^4 = 256 Hz, heard from the next strike on.
        case NOISE_MALLET_STIFFNESS:
            // 16 x 2^(v / 19.5) Hz
            s.cutoff = static_cast<float>(std::exp(v * 0.6666667 * 0.05331901403573844 + 2.7725887298583984));
            break;
        case NOISE_MALLET_STRENGTH:
            // 64 is unity and 127 gives about 1.98.
            s.strength = v / 64.0f;
            break;
        case NOISE_MALLET_TRIGGER:
            // Only sets a flag; the strike happens on the first sample of the next processed
            // block.
            if (v != 0.0f) s.trigger_request = 1;
            break;
        case NOISE_MALLET_MOD1:
            s.mod1 = plectre_stiffness_weight_from_old_school(v);
            break;
        case NOISE_MALLET_MOD2:
            s.mod2 = plectre_stiffness_weight_from_old_school(v);
            break;
        default:
            break;
    }
    return 0;
}

// A weight of 0 gives 0 and a weight of 1 gives ln(4) x 46.166 = 64. A weight of 5 gives 128,
// which the caller limits to 127.
double WeightToOldSchool(float weight) { return std::log(weight * 3.0000000003 + 1.0) * 46.16624131377149; }

int32_t MalletGetParameter(t_module* m, int32_t id, param_message* out) {
    const NoiseMalletState& s = StateOf(m);
    double v;
    switch (id) {
        case NOISE_MALLET_STIFFNESS:
            // 256 Hz gives 8 x 13 - 52 = 52, then 52 x 1.5 = 78. The wide limits leave the clamp
            // to 0..127 to the last step, after the scaling.
            v = record_truncate(std::log2(static_cast<double>(s.cutoff)) * 13.0 - 52.0, INT32_MIN / 2, INT32_MAX / 2) * 1.5;
            break;
        case NOISE_MALLET_STRENGTH:
            v = std::floor(static_cast<double>(s.strength) * 64.0 + 0.5);
            break;
        case NOISE_MALLET_MOD1:
            v = WeightToOldSchool(s.mod1);
            break;
        case NOISE_MALLET_MOD2:
            v = WeightToOldSchool(s.mod2);
            break;
        default:
            return 1;  // including the trigger, which has no value
    }
    return record_answer(m, id, record_truncate(v, 0, 127), out);
}

// The state text's keys.
constexpr RecordFloatKey<NoiseMalletState> kStateKeys[] = {
    {"cutoff", &NoiseMalletState::cutoff},
    {"strength", &NoiseMalletState::strength},
    {"mod1", &NoiseMalletState::mod1},
    {"mod2", &NoiseMalletState::mod2},
};

int32_t MalletSaveState(t_module* m, std::ostream& out, const char* indent) {
    // Saving and loading share kStateKeys, so a field added there is both written and read. The
    // running pulse and a pending strike are not part of the text.
    record_write_floats(out, indent, kKeyWidth, StateOf(m), kStateKeys);
    return 0;
}

int32_t MalletLoadState(t_module* m, std::istream& in) {
    record_read_floats(in, StateOf(m), kStateKeys);
    // Posted whether or not the record is saved.
    if (m->gui_writer)
        for (int32_t id : {NOISE_MALLET_STIFFNESS, NOISE_MALLET_STRENGTH, NOISE_MALLET_MOD1, NOISE_MALLET_MOD2})
            m->gui_writer->PostParameter(m, id);
    return 0;
}

void MalletSetSampleRate(t_module* m, int32_t rate) {
    // A zero or negative rate would break the logarithm and the division in Initialise, so the old
    // rate stays.
    if (rate <= 0) return;
    NoiseMalletState& s = StateOf(m);
    s.sample_rate = static_cast<float>(rate);
    Initialise(s);
}

// Drops the pulse and any pending strike, but keeps the parameters and the generator's position.
void MalletReset(t_module* m) {
    NoiseMalletState& s = StateOf(m);
    Initialise(s);
    s.s1 = s.s2 = 0.0f;
    s.active = 0;
    s.trigger_request = 0;
}

}  // namespace

NoiseMalletState& noise_mallet_state(t_module* mallet) noexcept { return StateOf(mallet); }

}  // namespace qvn::wave_guide

t_module* create_noise_mallet(const char* construction) {
    using namespace qvn::wave_guide;
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 2, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<NoiseMalletState>({.factory = kFactory,
                                                    .type_key = "noise_mallet",
                                                    .inputs = 3,
                                                    .outputs = 1,
                                                    .name = text.name,
                                                    .callbacks = {.process = MalletProcess,
                                                                  .tick = MalletTick,
                                                                  .set_parameter = MalletSetParameter,
                                                                  .save_state = MalletSaveState,
                                                                  .load_state = MalletLoadState,
                                                                  .get_parameter = MalletGetParameter,
                                                                  .set_sample_rate = MalletSetSampleRate,
                                                                  .reset = MalletReset}});
    if (!m) return nullptr;
    NoiseMalletState* s = &qvn::RecordState<NoiseMalletState>(m);
    s->sample_rate = text.sample_rate;
    s->cutoff = text.arguments[0];
    s->strength = text.arguments[1];
    s->random = qvn::Random(seed_from_name(text.name));
    // Has to come after the sample rate and cutoff are set, since it derives log2_rate and the
    // coefficients from them.
    Initialise(*s);
    return m;
}

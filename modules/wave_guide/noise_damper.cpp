/*
 * Turns gate edges into impulses and smooths each through two equal one-pole low-passes (s1, s2a)
 * into a pulse, which then scales random noise filtered by two faster stages (s2b, s3). Messages
 * and loaded state change only cutoff, strength and balance; the filter coefficients follow when
 * Design runs, at a gate rise, a sample rate change or a reset. An attached MIDI input supplies
 * the sustain pedal, which is looked up once per block. Construction has to fill in the sample
 * rate and cutoff before Clear, which divides by one and scales by the other.
 */
#include "modules/wave_guide/noise_damper.h"

#include <cmath>
#include <cstdarg>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/name_seed.h"
#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/synth_queues.h"

namespace qvn::wave_guide {

namespace {

constexpr char kFactory[] = "create_noise_damper";
constexpr int kKeyWidth = 12;
constexpr float kThreshold = 0.1f;
constexpr float kTwoPi = 6.2831853f;
constexpr float kIdle = 1e-22f;  // keeps the decaying stages out of denormal numbers

NoiseDamperState& StateOf(t_module* m) { return *module_state_as<NoiseDamperState>(m); }

// The pulse stage at w (the square root of w as its gain at a strike), the
// noise stages `ratio` times higher.
void Design(NoiseDamperState& s, float w, bool strike) noexcept {
    // The clamp, which also turns a NaN into 0, keeps 1 + w at 1 or more, so the feedback factors
    // -b1 and -b2 stay within 0..1. For w = 0.25 at a strike: a1 = 0.5 / 1.25 = 0.4, b1 = -0.8, a2
    // = 4.75 / 5.75 = 0.826 and b2 = -0.174.
    w = w > 0.0f ? w : 0.0f;
    const float ratio = strike ? 19.0f : 22.0f;
    s.a1 = (strike ? std::sqrt(w) : w) / (1.0f + w);
    s.b1 = -1.0f / (1.0f + w);
    s.a2 = ratio * w / (1.0f + ratio * w);
    s.b2 = -1.0f / (1.0f + ratio * w);
}

// Silences the filters and forgets the gate history, but keeps the parameters and the generator's
// position. The MIDI input is dropped too, so the pedal counts as up until the next attach.
void Clear(NoiseDamperState& s) noexcept {
    Design(s, s.cutoff * kTwoPi / s.sample_rate, false);
    s.s1 = s.s2a = s.s2b = s.s3 = 0.0f;
    s.gate_was_high = s.hold_was_high = s.armed = 0;
    s.channel = kMidiOmniTracker;
    s.midi = nullptr;
}

// A missing input, an out-of-range channel or an absent tracker all count as pedal up. The range
// test must come before the array access.
bool SustainDown(const NoiseDamperState& s) noexcept {
    if (!s.midi || s.channel < 0 || s.channel >= kMidiTrackers) return false;
    const t_midi_channel_state* tracker = s.midi->trackers[s.channel];
    return tracker && tracker->sustain != 0;
}

void DamperProcess(t_module* m, int32_t frames) {
    NoiseDamperState& s = StateOf(m);
    const float* gate_in = m->buffer_table[0].buffer;
    const float* hold_in = m->buffer_table[1].buffer;
    const float* stiffness_mod = m->buffer_table[2].buffer;
    // Outputs follow inputs in the buffer table: four inputs take 0 to 3, so the output is at 4.
    float* out = m->buffer_table[4].buffer;
    const bool sustain = SustainDown(s);
    const float balance = s.balance.InternalValue();
    for (int32_t i = 0; i < frames; ++i) {
        const float g = gate_in[i];
        const float h = hold_in[i];
        const bool gate = g > kThreshold;
        const bool hold = h > kThreshold;
        // Stays set until a release impulse is sent. A release held back by the hold input is
        // therefore still pending, and goes out when the hold falls with the gate low.
        if (gate) s.armed = 1;
        float impulse = kIdle;
        // Only a gate or hold edge gets past this test; a pedal change alone does not.
        if (gate != static_cast<bool>(s.gate_was_high) || hold != static_cast<bool>(s.hold_was_high)) {
            if (gate && !s.gate_was_high) {
                // Runs even when the strike is suppressed, because the later release reuses these
                // coefficients. The stiffness input is sampled only here, so moving it during a
                // pulse changes nothing.
                Design(s, s.cutoff * kTwoPi * fast_exp2(stiffness_mod[i]) / s.sample_rate, true);
                // hold_was_high is the previous sample's level, so a hold that rises together with
                // the gate does not stop the strike. With balance 0.25 and strength 0.8 the strike
                // is a1 x 0.6 and the matching release a1 x 0.2.
                if (!s.hold_was_high && !sustain) impulse = s.a1 * (1.0f - balance) * s.strength;
            } else if (!gate) {
                // The gate fell, or the hold changed while it is low.
                if (s.armed && !sustain && !hold) {
                    impulse = s.a1 * balance * s.strength;
                    // Disarming allows one release per gate: further hold changes while the gate
                    // is low add nothing.
                    s.armed = 0;
                }
            }
        }
        s.gate_was_high = gate;
        s.hold_was_high = hold;
        // b1 and b2 are negative or zero-bound feedback terms, so subtracting them adds a share of
        // the old value. Each second stage reads the first one's new value; swapping the lines
        // would delay it by a sample.
        s.s1 = impulse - s.b1 * s.s1;
        s.s2a = s.a1 * s.s1 - s.b1 * s.s2a;
        // The random term runs from 0 to just under 1 and the stage has unity gain at DC, so the
        // filtered noise hovers around 0.5 instead of swinging about zero.
        s.s2b = s.a2 * static_cast<float>(s.random.Next()) / 32768.0f - s.b2 * s.s2b;
        s.s3 = s.a2 * s.s2b - s.b2 * s.s3;
        const float y = s.s3 * s.s2a;
        // The stages feed back into themselves, so one NaN or infinity would persist in every
        // later sample unless all four were cleared.
        if (!std::isfinite(y)) {
            s.s1 = s.s2a = s.s2b = s.s3 = 0.0f;
            out[i] = 0.0f;
        } else {
            out[i] = y;
        }
    }
}

void DamperTick(t_module*) {}

int32_t DamperSetParameter(t_module* m, param_message* msg) {
    NoiseDamperState& s = StateOf(m);
    // Read before any test, so that even an ignored message is consumed. Non-finite values stop at
    // the next line and never reach the state.
    const float v = record_message_value(msg);
    if (!std::isfinite(v)) return 0;
    switch (msg->param_id) {
        // Value 65 gives 4 x 2^5 = 128 Hz. The running pulse keeps its coefficients; the next gate
        // rise uses the new cutoff.
        case NOISE_DAMPER_STIFFNESS:
            // 4 x 2^(v / 13) Hz
            s.cutoff = static_cast<float>(0.25 * std::exp(v * 0.05331901403573844 + 2.7725887298583984));
            break;
        case NOISE_DAMPER_STRENGTH:
            // Value 0 gives about 0.032 (-30 dB) and 127 about 1.93 (+5.7 dB).
            s.strength = std::exp2(v * 0.046714615f - 4.982892f);
            break;
        case NOISE_DAMPER_BALANCE:
            s.balance.SetOldSchoolIntValue(record_truncate(v, 0, 127));
            break;
        default:
            break;
    }
    return 0;
}

int32_t DamperGetParameter(t_module* m, int32_t id, param_message* out) {
    const NoiseDamperState& s = StateOf(m);
    int32_t value;
    switch (id) {
        case NOISE_DAMPER_STIFFNESS:
            // Inverse of the setter: 128 Hz gives log2(512) x 13 - 52 = 65.
            value = record_truncate(std::log2(4.0 * s.cutoff) * 13.0 - 52.0, 0, 127);
            break;
        case NOISE_DAMPER_STRENGTH:
            // 71.11 is 20 / 0.28125, the steps per decade of gain. The offset is 106.67, where the
            // gain is 1, plus a half that makes the truncation round to the nearest step.
            value = record_truncate(std::log10(static_cast<double>(s.strength)) * 71.111115 + 107.166664, 0, 127);
            break;
        case NOISE_DAMPER_BALANCE:
            value = s.balance.GetOldSchoolIntValue();
            break;
        default:
            return 1;
    }
    return record_answer(m, id, value, out);
}

// Stores the internal values (Hz, linear gain, balance from 0 to 1) rather than the 0..127 steps,
// so a round trip is not quantised to them.
int32_t DamperSaveState(t_module* m, std::ostream& out, const char* indent) {
    const NoiseDamperState& s = StateOf(m);
    record_write_float(out, indent, "cutoff", kKeyWidth, s.cutoff);
    record_write_float(out, indent, "strength", kKeyWidth, s.strength);
    record_write_float(out, indent, "balance", kKeyWidth, s.balance.InternalValue());
    return 0;
}

// Keys may come in any order; unknown ones are ignored and absent ones leave their value as it
// was.
int32_t DamperLoadState(t_module* m, std::istream& in) {
    NoiseDamperState& s = StateOf(m);
    record_read_pairs(in, [&s](const std::string& key, const std::string& value) {
        if (key == "cutoff")
            s.cutoff = record_parse_float(value);
        else if (key == "strength")
            s.strength = record_parse_float(value);
        else if (key == "balance")
            s.balance.SetInternalValue(record_parse_float(value));
    });
    // Posted whether or not the record is saved.
    if (m->gui_writer)
        for (int32_t id : {NOISE_DAMPER_STIFFNESS, NOISE_DAMPER_BALANCE, NOISE_DAMPER_STRENGTH})
            m->gui_writer->PostParameter(m, id);
    return 0;
}

void DamperSetSampleRate(t_module* m, int32_t rate) {
    if (rate <= 0) return;
    NoiseDamperState& s = StateOf(m);
    s.sample_rate = static_cast<float>(rate);
    // Uses the unmodulated cutoff and the non-strike ratio until the next gate rise. The stage
    // values are kept, so a sounding pulse decays on at the new rate.
    Design(s, s.cutoff * kTwoPi / s.sample_rate, false);
}

// The added 1 keeps channel 0 from reading as a refusal: channels 0 to 15 answer 1 to 16.
int32_t DamperAccepts(t_module* m, int32_t kind) { return kind == ATTACH_MIDI_INPUT ? StateOf(m).channel + 1 : 0; }

int32_t DamperAttach(t_module* m, int32_t kind, ...) {
    if (kind != ATTACH_MIDI_INPUT) return 0;
    NoiseDamperState& s = StateOf(m);
    va_list args;
    va_start(args, kind);
    s.midi = va_arg(args, t_midi_input*);
    va_end(args);
    // The channel is copied at attach time, so a later channel change on the input is not followed
    // here. A null input keeps the old channel, and SustainDown then reports the pedal as up.
    if (s.midi) s.channel = midi_input_get_omni(s.midi) ? kMidiOmniTracker : midi_input_get_channel(s.midi);
    return 1;
}

void DamperReset(t_module* m) { Clear(StateOf(m)); }

}  // namespace

NoiseDamperState& noise_damper_state(t_module* damper) noexcept { return StateOf(damper); }

}  // namespace qvn::wave_guide

t_module* create_noise_damper(const char* construction) {
    using namespace qvn::wave_guide;
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 2, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<NoiseDamperState>({.factory = kFactory,
                                                    .type_key = "noise_damper",
                                                    .inputs = 4,
                                                    .outputs = 1,
                                                    .name = text.name,
                                                    .callbacks = {.process = DamperProcess,
                                                                  .tick = DamperTick,
                                                                  .set_parameter = DamperSetParameter,
                                                                  .save_state = DamperSaveState,
                                                                  .load_state = DamperLoadState,
                                                                  .get_parameter = DamperGetParameter,
                                                                  .attach = DamperAttach,
                                                                  .accepts = DamperAccepts,
                                                                  .set_sample_rate = DamperSetSampleRate,
                                                                  .reset = DamperReset}});
    if (!m) return nullptr;
    NoiseDamperState* s = &qvn::RecordState<NoiseDamperState>(m);
    s->sample_rate = text.sample_rate;
    // Both arguments are internal units, Hz and linear gain, not 0..127 steps.
    s->cutoff = text.arguments[0];
    s->strength = text.arguments[1];
    s->balance.Init(NOISE_DAMPER_BALANCE, 0.0f, 1.0f, 0.0f, "balance", 0);
    // Seeding from the name gives a record the same noise each time it is built under that name.
    s->random = qvn::Random(seed_from_name(text.name));
    Clear(*s);
    return m;
}

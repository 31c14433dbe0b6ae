// `keyboard` and `vkeyboard`: monophonic keyboards with high-note priority,
// in the manner of an analog synthesizer keyboard. Up to four held keys of
// one MIDI channel are kept and the highest plays; `vkeyboard` also writes a
// velocity signal. Both run per sample (tick) as well as per block, and take
// note events sample by sample.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <ostream>
#include <string>

#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/midi_keyboard.h"
#include "parameters/smooth_var.h"
#include "platform/random.h"

namespace {

constexpr int32_t kKeyWidth = 17;
// The limit on keys remembered at once; releasing the highest falls back to the next one held.
constexpr int kHeldSlots = 4;
constexpr int32_t kBendRampLength = 500;

// State of both keyboards. TakeNote keeps the held keys, PlayHighest turns them into gate, pitch
// and velocity, and Step writes those values out sample by sample.
struct MonoKeyboardState : MidiChannelBinding {
    float sample_rate = 0.0f;
    bool with_velocity = false;
    // Samples of zero gate written when the played key changes, so that playing legato still gives
    // a new gate edge.
    int32_t gap_length = 16;
    int32_t gap = 0;
    // Scales the distance from key 60: above 1 the octaves are wider than pure, below 1 narrower.
    float stretch = 1.0f;
    // In octaves: the upper end of the random amount added to each new pitch.
    float error = 0.0f;
    float velocity_curve = 1.0f;
    float gate = 0.0f;
    float pitch = 0.0f;
    float velocity = 0.0f;
    // A new wheel position is taken only once the previous ramp has run out.
    t_smooth_var bend{0.0f, 0.0f, 0.0f, 0, kBendRampLength};
    float bend_range = 0.0f;
    // Survives a release, so playing the same key again counts as no change of key.
    int32_t last_key = 0;
    // Key 0 marks an empty slot (so MIDI key 0 cannot be played).
    int16_t held_key[kHeldSlots] = {};
    int16_t held_velocity[kHeldSlots] = {};
    bool reset_pending = false;
    qvn::Random rng;
};

MonoKeyboardState& StateOf(t_module* m) {
    return *static_cast<MonoKeyboardState*>(module_state_as<MidiChannelBinding>(m));
}

void TakeNote(MonoKeyboardState& s, const t_midi_note_record& e) {
    if (e.velocity > 0) {
        for (int i = 0; i < kHeldSlots; ++i) {
            // Takes the first free slot. A key pressed again without a release takes a second one,
            // and each release then frees one.
            if (s.held_key[i] != 0) continue;
            s.held_key[i] = static_cast<int16_t>(e.note);
            s.held_velocity[i] = static_cast<int16_t>(e.velocity);
            return;
        }
        return;  // a fifth key is ignored
    }
    for (int i = 0; i < kHeldSlots; ++i) {
        // The release of a key that is not held, such as an ignored fifth one, finds no slot and
        // changes nothing.
        if (s.held_key[i] != e.note) continue;
        s.held_key[i] = 0;
        s.held_velocity[i] = 0;
        return;
    }
}

void PlayHighest(MonoKeyboardState& s) {
    int32_t high = 0;
    int32_t velocity = 0;
    for (int i = 0; i < kHeldSlots; ++i) {
        // Empty slots hold 0 and can never win. If two slots hold the same key, the earlier one
        // supplies the velocity.
        if (s.held_key[i] > high) {
            high = s.held_key[i];
            velocity = s.held_velocity[i];
        }
    }
    // With nothing held, pitch and velocity keep their last values, so a sound that is still
    // fading does not shift.
    if (high == 0) {
        s.gate = 0.0f;
        s.gap = 0;
        return;
    }
    // Done before the early return below, so a repeated key takes its new velocity.
    if (s.with_velocity) s.velocity = qvn::analog::keyboard_velocity(velocity, s.velocity_curve);
    s.gate = 1.0f;
    // The same key stays on top, for instance when 55 is pressed while 60 is held: no gap and no
    // new random error.
    if (high == s.last_key) return;
    // Octaves from key 60, then the error: key 69 gives 69 / 12 - 5 = 0.75, and with a stretch of
    // 1.01 it gives 0.7575. The random part starts at 0 and goes upwards only.
    s.pitch = s.stretch * (static_cast<float>(high) * (1.0f / 12.0f) - 5.0f) +
              s.error * static_cast<float>(s.rng.Next()) / 32768.0f;
    s.gap = s.gap_length;
    s.last_key = high;
}

// One sample: the outputs' element j.
void Step(MonoKeyboardState& s, const t_midi_channel_state* tracker, bool honour_reset, float* gate, float* pitch,
          float* velocity, int32_t j) {
    // Without a tracker neither the bend, a reset nor the notes are handled, and the last values
    // go on being written.
    if (tracker) {
        if (s.bend.IsRamping()) {
            s.bend.Advance();
        } else {
            // Maps the wheel's 0 .. 16383 to -1 .. just under 1, with 8192 at 0. A position of
            // 12288 gives 0.5, half the bend range.
            const double wheel = static_cast<double>(tracker->pitch_bend) * (1.0 / 8192.0) - 1.0;
            s.bend.SetTarget(static_cast<float>(wheel) * s.bend_range);
        }
        // The tracker's flag stays set for the whole block, so every sample of it is silenced.
        if (tracker->all_notes_off || (honour_reset && s.reset_pending)) {
            s.gate = 0.0f;
            s.gap = 0;
            std::fill_n(s.held_key, kHeldSlots, int16_t{0});
            std::fill_n(s.held_velocity, kHeldSlots, int16_t{0});
            // Cleared here, where the reset takes effect. One that finds no tracker stays pending.
            s.reset_pending = false;
        }
        // The tracker's count is limited to the size of its note array before it is used as an
        // index.
        const int32_t count = std::min(tracker->note_count, kMidiTrackerNotes);
        bool taken = false;
        // At or before the present frame, so events that are already due are caught up at once
        // rather than lost.
        while (s.event_cursor < count && tracker->notes[s.event_cursor].frame_offset <= s.frame_counter) {
            TakeNote(s, tracker->notes[s.event_cursor++]);
            taken = true;
        }
        // Runs once after all events due at this sample, so a chord that arrives together plays
        // just its highest key, with a single gap.
        if (taken) PlayHighest(s);
    }
    if (s.gap > 0) {
        gate[j] = 0.0f;
        --s.gap;
    } else {
        gate[j] = s.gate;
    }
    pitch[j] = s.bend.current + s.pitch;
    // Null for the keyboard without a velocity output.
    if (velocity) velocity[j] = s.velocity;
    ++s.frame_counter;
}

void Run(t_module* m, int32_t n, bool honour_reset) {
    MonoKeyboardState& s = StateOf(m);
    float* gate = module_output_buffer(m, 1);
    float* pitch = module_output_buffer(m, 2);
    // The third output exists in the velocity variant alone, so the other never asks for it.
    float* velocity = s.with_velocity ? module_output_buffer(m, 3) : nullptr;
    if (!gate || !pitch || (s.with_velocity && !velocity)) return;  // not bound into a graph
    const t_midi_channel_state* tracker = s.Tracker();
    for (int32_t j = 0; j < n; ++j) Step(s, tracker, honour_reset, gate, pitch, velocity, j);
}

// A reset is not honoured here; it stays pending until the next block is processed.
void KeyboardTick(t_module* m) { Run(m, 1, false); }
void KeyboardProcess(t_module* m, int32_t n) { Run(m, n, true); }

int32_t KeyboardSetParameter(t_module* m, param_message* msg) {
    MonoKeyboardState& s = StateOf(m);
    if (msg->param_id == 1) {
        // Places the keyboard within the block: the frame its events count from.
        if (msg->kind == PARAM_OLD_SCHOOL_INT) {
            // Read as an integer because a float cannot hold every whole number above 2^24, and a
            // long run passes that.
            s.frame_counter = static_cast<uint32_t>(msg->value.as_int);
        } else {
            s.frame_counter = static_cast<uint32_t>(record_truncate(record_message_value(msg), 0, INT32_MAX));
        }
        return 0;
    }
    const float x = record_message_value(msg);
    if (!std::isfinite(x)) return 0;  // a broken value must not reach the outputs
    switch (msg->param_id) {
        // 64 gives 1, and each step changes it by 1/3200: 0 gives 0.98 and 127 about 1.0197.
        case 2: s.stretch = static_cast<float>((static_cast<double>(x) - 64.0) * 0.0003125 + 1.0); break;
        // 127 gives 0.02 octaves, which is 24 cents.
        case 3: s.error = x / 127.0f * 0.02f; break;
        case 4:
            if (s.with_velocity) s.velocity_curve = x / 64.0f;
            break;
        default: break;
    }
    return 0;
}

int32_t KeyboardGetParameter(t_module* m, int32_t id, param_message* out) {
    const MonoKeyboardState& s = StateOf(m);
    double v;
    switch (id) {
        // Inverse of the setter with 0.5 for rounding: a stretch of 1 gives 3200 - 3135.5 = 64.5,
        // which reads 64.
        case 2: v = static_cast<double>(s.stretch * 3200.0f - 3135.5f); break;
        case 3: v = static_cast<double>(s.error * 6350.0f + 0.5f); break;
        case 4:
            // Without a velocity output this id is answered like an unknown one.
            if (s.with_velocity) {
                v = static_cast<double>(s.velocity_curve * 64.0f + 0.5f);
                break;
            }
            [[fallthrough]];
        default: return record_answer(m, id, 0, out) + 1;
    }
    return record_answer(m, id, record_truncate(v, INT32_MIN + 1, INT32_MAX), out);
}

int32_t KeyboardSaveState(t_module* m, std::ostream& out, const char* indent) {
    const MonoKeyboardState& s = StateOf(m);
    record_write_float(out, indent, "stretch", kKeyWidth, s.stretch);
    record_write_float(out, indent, "error", kKeyWidth, s.error);
    if (s.with_velocity) record_write_float(out, indent, "velocity_curve", kKeyWidth, s.velocity_curve);
    return 0;
}

int32_t KeyboardLoadState(t_module* m, std::istream& in) {
    MonoKeyboardState& s = StateOf(m);
    // Settings missing from the text keep their values, and a velocity curve is ignored by the
    // keyboard that has no use for it.
    record_read_pairs(in, [&](const std::string& key, const std::string& word) {
        if (key == "stretch") {
            s.stretch = record_parse_float(word);
        } else if (key == "error") {
            s.error = record_parse_float(word);
        } else if (key == "velocity_curve" && s.with_velocity) {
            s.velocity_curve = record_parse_float(word);
        }
    });
    record_post(m, 2);
    record_post(m, 3);
    if (s.with_velocity) record_post(m, 4);
    return 0;
}

// Just leaves a mark; Step does the clearing during the next block, at a sample boundary.
void KeyboardReset(t_module* m) { StateOf(m).reset_pending = true; }

t_module* CreateMonoKeyboard(const char* factory, const char* key, bool with_velocity, const char* construction) {
    qvn::analog::KeyboardConstruction text;
    if (!qvn::analog::read_keyboard_construction(factory, construction, false, text)) return nullptr;
    t_module* m = qvn::NewRecord<MonoKeyboardState>({.factory = factory,
                                                     .type_key = key,
                                                     .inputs = 0,
                                                     .outputs = with_velocity ? 3 : 2,
                                                     .name = text.name,
                                                     .callbacks = {.process = KeyboardProcess,
                                                                   .tick = KeyboardTick,
                                                                   .set_parameter = KeyboardSetParameter,
                                                                   .save_state = KeyboardSaveState,
                                                                   .load_state = KeyboardLoadState,
                                                                   .get_parameter = KeyboardGetParameter,
                                                                   .reset = KeyboardReset}});
    if (!m) return nullptr;
    MonoKeyboardState* s = &qvn::RecordState<MonoKeyboardState>(m);
    s->Choose(factory, text.second, text.channel);
    s->sample_rate = text.sample_rate;
    s->with_velocity = with_velocity;
    s->bend_range = text.bend_range;
    // Seeded from the name, so the pitch errors repeat from run to run.
    s->rng.Seed(seed_from_name(text.name));
    midi_channel_binding_install(m);
    return m;
}

}  // namespace

t_module* create_keyboard(const char* construction) {
    return CreateMonoKeyboard("create_keyboard", "keyboard", false, construction);
}

t_module* create_vkeyboard(const char* construction) {
    return CreateMonoKeyboard("create_vkeyboard", "vkeyboard", true, construction);
}

// `polyvkey` and `polykey`: one record serves every voice of a polyphonic
// patch. Note events of one MIDI channel go to voices through the keyboard
// family's least-recently-used allocator; each voice writes a gate, a pitch
// (volts per octave, 0 at key 60) and, for polyvkey, a velocity signal.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "modular/chunk.h"
#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/voice_allocator.h"
#include "modular/wires.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/midi_keyboard.h"
#include "platform/random.h"

namespace {

using qvn::analog::ChunkPitchBend;
using Allocator = qvn::keyboard::t_VoiceAllocator<qvn::keyboard::OptimalVoiceAgeManager>;

constexpr int32_t kMaxVoices = kPolyvkeyMaxVoices;
constexpr int32_t kGap = 16;  // samples of gate 0 that let envelopes restart
constexpr int32_t kKeyWidth = 17;

// What a voice carries from one chunk to the next. Between notes the three outputs are constant,
// which lets RenderConstant skip buffers that are already filled.
struct PolyVoice {
    float gate = 0.0f;
    float pitch = 0.0f;
    float velocity = 0.0f;
    // Samples of the gap still to write. It runs across chunk borders: a note at frame 60 of a
    // 64-frame chunk writes 4 zeros there and leaves 12 for the next chunk.
    int32_t gap = 0;
    bool steady = false;   // the buffers already hold the constant outputs ...
    int32_t filled = 0;    // ... over this many leading samples
};

struct ChunkNote {
    // On the same running scale as frame_counter, not an offset from the start of the chunk.
    uint32_t frame;
    int32_t key;
    int32_t velocity;  // 0: note-off
    int32_t voice;     // -1: a note-off of a key without a voice
};

struct PolyvkeyState : MidiChannelBinding {
    float sample_rate = 0.0f;
    int32_t voice_count = 1;
    int32_t outputs_per_voice = 3;  // 2: polykey, no velocity output
    PolyVoice voice[kMaxVoices];
    float stretch = 1.0f;
    float error = 0.0f;
    float velocity_curve = 1.0f;
    ChunkPitchBend bend;
    std::unique_ptr<Allocator> allocator;
    // Raised by PolyvkeyReset and cleared by the next chunk that has MIDI input.
    bool reset_pending = false;
    qvn::Random rng;
    // The chunk's note events, kept in the record so the audio thread's stack stays small.
    ChunkNote notes[kMidiTrackerNotes];
    int32_t note_count = 0;
    // Voices that need sample-by-sample rendering in this chunk.
    bool touched[kMaxVoices] = {};
    float scratch[kChunkFrames] = {};  // stands in for an output without a buffer
};

PolyvkeyState& StateOf(t_module* m) { return *static_cast<PolyvkeyState*>(module_state_as<MidiChannelBinding>(m)); }

// Outputs are grouped by voice and numbered from 1: with three per voice, the pitch (k = 1) of
// voice 2 is output 2 * 3 + 1 + 1 = 8. The result is never null, so the renderers write without
// checking.
float* Output(t_module* m, PolyvkeyState& s, int32_t v, int32_t k) {
    float* b = module_output_buffer(m, v * s.outputs_per_voice + k + 1);
    return b ? b : s.scratch;
}

void WriteSilence(t_module* m, PolyvkeyState& s, int32_t n) {
    for (int32_t v = 0; v < s.voice_count; ++v) {
        for (int32_t k = 0; k < s.outputs_per_voice; ++k) std::fill_n(Output(m, s, v, k), n, 0.0f);
        // The buffers now hold zeros. Left steady, the voice would make RenderConstant return
        // early later and the silence would remain.
        s.voice[v].steady = false;
    }
}

void ApplyNote(PolyvkeyState& s, PolyVoice& voice, const ChunkNote& e) {
    if (e.velocity > 0) {
        // With stretch 1 and error 0, key 72 gives 12 / 12 = 1 volt. The random error is drawn
        // once per note-on, so the pitch holds still during the note.
        voice.pitch = s.stretch * static_cast<float>(e.key - 60) * (1.0f / 12.0f) +
                      s.error * static_cast<float>(s.rng.Next()) / 32768.0f;
        voice.velocity = qvn::analog::keyboard_velocity(e.velocity, s.velocity_curve);
        voice.gate = 1.0f;
        // Also set when the voice is already sounding, so a retriggered note gets a fresh rising
        // edge. A note released before the gap runs out never raises the gate.
        voice.gap = kGap;
    } else {
        // Pitch and velocity keep their values, so a release phase still sounds at the note's
        // pitch.
        voice.gate = 0.0f;
    }
}

// Renders a chunk in which the voice's outputs may change, applying each note just before the
// sample of its frame is written.
void RenderTouched(t_module* m, PolyvkeyState& s, int32_t v, int32_t n) {
    PolyVoice& voice = s.voice[v];
    float* gate = Output(m, s, v, 0);
    float* pitch = Output(m, s, v, 1);
    float* velocity = s.outputs_per_voice > 2 ? Output(m, s, v, 2) : s.scratch;
    int32_t next = 0;
    for (int32_t j = 0; j < n; ++j) {
        const uint32_t frame = s.frame_counter + static_cast<uint32_t>(j);
        // The walk passes over other voices' notes too. It relies on the notes being in frame
        // order and inside the chunk: one whose frame is never met would hold back all that follow
        // it.
        for (; next < s.note_count && s.notes[next].frame == frame; ++next)
            if (s.notes[next].voice == v) ApplyNote(s, voice, s.notes[next]);
        if (voice.gap > 0) {
            gate[j] = 0.0f;
            --voice.gap;
        } else {
            gate[j] = voice.gate;
        }
        pitch[j] = voice.pitch;
        velocity[j] = voice.velocity;
    }
    voice.steady = false;
}

// Renders a voice without events in this chunk: the rest of a gap, if one is running, then
// constant values. It depends on the output buffers keeping their contents between chunks.
void RenderConstant(t_module* m, PolyvkeyState& s, int32_t v, int32_t n) {
    PolyVoice& voice = s.voice[v];
    if (voice.steady && voice.filled >= n) return;
    // Must read the old steady and filled before the next two lines replace them. If 32 samples
    // are already good and n is 64, only samples 32 to 63 are written.
    int32_t j = voice.steady ? voice.filled : 0;
    // A chunk that starts with gap zeros cannot be reused. With 12 gap samples left and n = 64,
    // this chunk gets 12 zeros and 52 gate values, and the next one fills all 64 and becomes
    // steady.
    voice.steady = voice.gap == 0;
    voice.filled = voice.steady ? n : 0;
    float* gate = Output(m, s, v, 0);
    float* pitch = Output(m, s, v, 1);
    float* velocity = s.outputs_per_voice > 2 ? Output(m, s, v, 2) : s.scratch;
    for (; j < n && voice.gap > 0; ++j, --voice.gap) {
        gate[j] = 0.0f;
        pitch[j] = voice.pitch;
        velocity[j] = voice.velocity;
    }
    std::fill(gate + j, gate + n, voice.gate);
    std::fill(pitch + j, pitch + n, voice.pitch);
    std::fill(velocity + j, velocity + n, voice.velocity);
}

// Runs in a fixed order: close gates if asked, assign the chunk's notes to voices, render each
// voice, bend the pitches, and only then advance the frame counter.
void PolyvkeyProcess(t_module* m, int32_t n) {
    PolyvkeyState& s = StateOf(m);
    if (n <= 0) return;
    // The scratch buffer holds kChunkFrames samples, so a longer request would write past its end.
    n = std::min(n, kChunkFrames);
    if (!s.midi_in) {
        WriteSilence(m, s, n);
        s.frame_counter += static_cast<uint32_t>(n);
        return;
    }
    const t_midi_channel_state* tracker = s.Tracker();
    std::fill_n(s.touched, s.voice_count, false);
    if ((tracker && tracker->all_notes_off) || s.reset_pending) {
        // Every voice is marked so that RenderTouched writes the closed gate. A steady voice would
        // otherwise return early from RenderConstant and leave the old gate standing. Doing this
        // before notes are collected lets notes of the same chunk still start.
        std::fill_n(s.touched, s.voice_count, true);
        for (int32_t v = 0; v < s.voice_count; ++v) s.voice[v].gate = 0.0f;
        s.allocator->AllNotesOff();
        s.reset_pending = false;
    }
    s.note_count = 0;
    if (tracker) {
        qvn::analog::visit_chunk_notes(s, *tracker, n, [&](const t_midi_note_record& e) {
            // Tested before a voice is assigned, so a note that cannot be stored does not change
            // the allocator.
            if (s.note_count >= kMidiTrackerNotes) return;
            const int32_t voice = qvn::analog::keyboard_assign_note(*s.allocator, s, e, s.voice_count);
            if (voice >= 0) s.touched[voice] = true;
            s.notes[s.note_count++] = ChunkNote{e.frame_offset, e.note, e.velocity, voice};
        });
    }
    for (int32_t v = 0; v < s.voice_count; ++v) {
        if (s.touched[v]) {
            RenderTouched(m, s, v, n);
        } else {
            RenderConstant(m, s, v, n);
        }
    }
    // Follows both renderers because they write the pitch buffers it is handed. Without a tracker
    // it uses 8192, the centre of MIDI's 14-bit bend range.
    s.bend.ApplyToVoices(tracker ? tracker->pitch_bend : 8192u, s.voice, s.voice_count, n,
                         [&](int32_t v) { return Output(m, s, v, 1); });
    // Last, because rendering needs the number of the chunk's first frame.
    s.frame_counter += static_cast<uint32_t>(n);
}

void PolyvkeyTick(t_module*) {}

// New settings are heard from the next note-on, since only ApplyNote reads them; sounding notes
// keep their pitch and velocity.
int32_t PolyvkeySetParameter(t_module* m, param_message* msg) {
    const float x = record_message_value(msg);
    if (!std::isfinite(x)) return 0;  // a broken value must not reach the outputs
    PolyvkeyState& s = StateOf(m);
    switch (msg->param_id) {
        // 64 gives 64 * 0.0003125 + 0.98 = 1, exact octaves; 0 gives 0.98, slightly narrow ones.
        case 2: s.stretch = x * 0.0003125f + 0.98f; break;
        // 127 gives an error factor of about 0.02.
        case 3: s.error = x * 0.00015748032f; break;
        case 4:
            if (s.outputs_per_voice > 2) s.velocity_curve = x / 64.0f;
            break;
        default: break;
    }
    return 0;
}

int32_t PolyvkeyGetParameter(t_module* m, int32_t id, param_message* out) {
    const PolyvkeyState& s = StateOf(m);
    double v;
    switch (id) {
        // Inverts the setter, with a half added so truncation rounds: stretch 1 gives 3200 -
        // 3135.5 = 64.5, answered as 64.
        case 2: v = static_cast<double>(s.stretch * 3200.0f - 3135.5f); break;
        case 3: v = static_cast<double>(s.error * 6350.0f + 0.5f); break;
        case 4:
            if (s.outputs_per_voice > 2) {
                v = static_cast<double>(s.velocity_curve * 64.0f + 0.5f);
                break;
            }
            // For polykey, id 4 is an unknown parameter like any other.
            [[fallthrough]];
        default: return record_answer(m, id, 0, out) + 1;
    }
    return record_answer(m, id, record_truncate(v, INT32_MIN + 1, INT32_MAX), out);
}

// Saves the internal factors rather than parameter steps, so values between two steps survive. The
// keys must match those in PolyvkeyLoadState.
int32_t PolyvkeySaveState(t_module* m, std::ostream& out, const char* indent) {
    const PolyvkeyState& s = StateOf(m);
    record_write_float(out, indent, "stretch", kKeyWidth, s.stretch);
    record_write_float(out, indent, "error", kKeyWidth, s.error);
    if (s.outputs_per_voice > 2) record_write_float(out, indent, "velocity_curve", kKeyWidth, s.velocity_curve);
    return 0;
}

// Unknown keys are ignored, and a missing key leaves its setting as it was.
int32_t PolyvkeyLoadState(t_module* m, std::istream& in) {
    PolyvkeyState& s = StateOf(m);
    const bool with_velocity = s.outputs_per_voice > 2;
    record_read_pairs(in, [&](const std::string& key, const std::string& word) {
        if (key == "stretch") {
            s.stretch = record_parse_float(word);
        } else if (key == "error") {
            s.error = record_parse_float(word);
        } else if (key == "velocity_curve" && with_velocity) {
            s.velocity_curve = record_parse_float(word);
        }
    });
    record_post(m, 2);
    record_post(m, 3);
    if (with_velocity) record_post(m, 4);
    return 0;
}

void PolyvkeyReset(t_module* m) { StateOf(m).reset_pending = true; }

t_module* CreatePolyKeyboard(const char* factory, const char* key, int32_t outputs_per_voice,
                             const char* construction) {
    qvn::analog::KeyboardConstruction text;
    if (!qvn::analog::read_keyboard_construction(factory, construction, true, text)) return nullptr;
    // Limited before the record is built, because the output count and the allocator's size follow
    // from it, and the voice array has room for kMaxVoices. Eight voices make 24 outputs for
    // polyvkey and 16 for polykey.
    text.voices = qvn::analog::limit_voice_count(factory, text.voices, VoiceCountWord(kMaxVoices));
    t_module* m = qvn::NewRecord<PolyvkeyState>({.factory = factory,
                                                 .type_key = key,
                                                 .inputs = 0,
                                                 .outputs = outputs_per_voice * text.voices,
                                                 .name = text.name,
                                                 .callbacks = {.process = PolyvkeyProcess,
                                                               .tick = PolyvkeyTick,
                                                               .set_parameter = PolyvkeySetParameter,
                                                               .save_state = PolyvkeySaveState,
                                                               .load_state = PolyvkeyLoadState,
                                                               .get_parameter = PolyvkeyGetParameter,
                                                               .reset = PolyvkeyReset}},
                                                qvn::SetUp{[&](PolyvkeyState& s) {
                                                    // PolyvkeyProcess uses the allocator without a null
                                                    // check, so it is created along with the state.
                                                    s.allocator = std::make_unique<Allocator>(text.voices, text.voices);
                                                }});
    if (!m) return nullptr;
    PolyvkeyState* s = &qvn::RecordState<PolyvkeyState>(m);
    s->Choose(factory, text.second, text.channel);
    s->takes_time_savers = true;
    s->sample_rate = text.sample_rate;
    s->voice_count = text.voices;
    s->outputs_per_voice = outputs_per_voice;
    s->bend = ChunkPitchBend(text.bend_range);
    s->rng.Seed(seed_from_name(text.name));
    // Comes after the channel, voice count and the other fields have been set.
    midi_channel_binding_install(m);
    return m;
}

}  // namespace

t_module* create_polyvkey(const char* construction) {
    return CreatePolyKeyboard("create_polyvkey", "polyvkey", 3, construction);
}

t_module* create_polykey(const char* construction) {
    return CreatePolyKeyboard("create_polykey", "polykey", 2, construction);
}

// `itpolyvkey`: a polyphonic keyboard whose held notes glide towards just
// intervals. Whenever the set of held notes changes, the in-tune allocator
// computes an offset per voice and each sounding voice glides to its tuned
// pitch over the tuning time; a new note starts with a random tuning error
// that glides away the same way. Also: a per-voice vibrato with randomised
// depth, rate and onset delay, an equal-tempered lowest note and a muted
// lowest note. Outputs, channel binding, event timing and pitch bend are
// those of polyvkey.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "modular/chunk.h"
#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/dsp/in_tune_voice_allocator.h"
#include "modules/analog/midi_keyboard.h"
#include "parameters/smooth_var.h"
#include "platform/os.h"
#include "platform/random.h"

namespace {

using qvn::analog::ChunkPitchBend;
using qvn::analog::ITVoiceAllocator;

constexpr char kFactory[] = "create_itpolyvkey";
constexpr int32_t kMaxVoices = kItpolyvkeyMaxVoices;
// Samples for which a new note holds the gate output at 0, so that a voice taken over while its
// gate is still open gives a fresh rising edge.
constexpr int32_t kGap = 16;
constexpr int32_t kKeyWidth = 17;
// One tuning update before the notes, then per note event its slot and its update.
constexpr int32_t kMaxUpdates = 1 + kMidiTrackerNotes;
constexpr int32_t kMaxSlots = 1 + 2 * kMidiTrackerNotes;

// A parameter set on a decibel scale: value = 10^((minimum + range x / 127) / 20).
struct DecibelScale {
    // Both in decibels: minimum is the level at control 0, and minimum + range the level at 127.
    float minimum;
    float range;
    float Value(float x) const {
        const double db = static_cast<double>(minimum) + static_cast<double>(range) * x / 127.0;
        // 0.1660964 is log2(10) / 20, which turns the power of ten into a power of two. On
        // kVibratoSpeed, 0 gives 1 and 127 gives 2^(26.0206 x 0.1660964), about 20.
        return static_cast<float>(std::exp2(db * 0.1660964));
    }
    // A value below the scale (0 included) reads 0.
    int32_t Reading(float value) const {
        // Inverse of Value, rounded to the nearest step by the 0.5. A vibrato speed of 2 is 6.0206
        // dB, so 6.0206 x 127 / 26.0206 + 0.5 = 29.9, which reads 29.
        const double r = (20.0 * std::log10(static_cast<double>(value)) - minimum) * 127.0 / range + 0.5;
        return record_truncate(r, 0, 127);
    }
};

// Spans 1 to 5000 milliseconds.
constexpr DecibelScale kTuningTime{0.0f, 73.9794f};
// Spans 0.1 to 200 cents.
constexpr DecibelScale kTuningError{-20.0f, 66.0206f};
// Spans about 1/4800 of an octave, a quarter of a cent, to one octave.
constexpr DecibelScale kVibratoDepth{-73.62482f, 73.62482f};
constexpr DecibelScale kVibratoSpeed{0.0f, 26.0206f};
// Spans 0.001 to 1, where 1 lets a random factor reach from 0 to 2.
constexpr DecibelScale kVibratoError{-60.0f, 60.0f};
constexpr DecibelScale kVibratoDelay{0.0f, 73.9794f};

// One voice's playing state, carried from chunk to chunk. StartNote sets most of it, and the two
// render functions advance it.
struct ItVoice {
    // Stays at the last note after a release; -1 means that no note has been played yet.
    int32_t key = -1;
    float gate = 0.0f;
    // current: the pitch before vibrato and bend; length: fixed at the note-on.
    t_smooth_var glide{0.0f, 0.0f, 0.0f, 0, 0};
    float velocity = 0.0f;
    // Samples of forced zero gate still to be written.
    int32_t gap = 0;
    float depth_factor = 1.0f;
    float speed_factor = 1.0f;
    float vibrato_step = 0.0f;  // phase per sample: speed_factor * speed / rate
    float vibrato_phase = 0.0f;
    // Samples left before the vibrato may start.
    int32_t vibrato_wait = 0;
    // Set when the output buffers already hold this voice's constant values in their first
    // `filled` samples, which lets RenderQuiet skip them. Whatever changes what the voice should
    // output has to clear it.
    bool steady = false;
    int32_t filled = 0;
};

// One entry in the chunk's list of things to do, in the order they take effect. A note's tuning
// update sits straight after the note and has the same frame.
struct Slot {
    bool tuning;     // a tuning update, else a note event
    uint32_t frame;
    int32_t voice;
    int32_t key;
    int32_t velocity;
    int32_t row;     // tuning updates: their row of per-voice offsets
};

// Everything the callbacks share. Each chunk first turns the MIDI events into slots and then
// renders the voices one after another from that list, so the allocator has seen all of the
// chunk's notes before the first sample is written.
struct ItPolyvkeyState : MidiChannelBinding {
    float sample_rate = 0.0f;
    int32_t voice_count = 1;
    ItVoice voice[kMaxVoices];
    bool tuning_on = false;
    // Scales the allocator's offsets: 0 leaves equal temperament, 1 applies them in full.
    float tuning_depth = 1.0f;
    float tuning_error = 0.0f;   // cents
    float tuning_time = 1000.0f; // milliseconds
    bool lowest_muted = false;
    bool vibrato_on = false;
    // In octaves, like the pitch outputs: 1/120 is 10 cents.
    float vibrato_depth = 0.008333334f;
    float vibrato_speed = 2.0f;
    float vibrato_error = 1.0f;
    float vibrato_delay = 0.0f;
    float velocity_curve = 1.0f;
    // Asks the next chunk to begin with a tuning update for the held notes.
    bool retune_pending = false;
    ChunkPitchBend bend;
    std::unique_ptr<ITVoiceAllocator> allocator;
    qvn::Random rng;
    // The chunk's slots and the offsets of its tuning updates live in the
    // record: at 64 voices they take far more than an audio thread's stack.
    Slot slots[kMaxSlots];
    int32_t slot_count = 0;
    std::unique_ptr<float[]> offsets;  // kMaxUpdates rows of voice_count
    int32_t update_count = 0;
    // Voices that a slot of this chunk may affect; they are rendered sample by sample.
    bool touched[kMaxVoices] = {};
    // Takes the writes meant for outputs that have no buffer; its contents are never read as a
    // signal.
    float scratch[kChunkFrames] = {};

    int32_t GlideLength() const {
        // Milliseconds to samples: 1000 ms at a rate of 48000 gives 48000. The limits keep the
        // result within the integer's range.
        return record_truncate(static_cast<double>(tuning_time) * 0.001 * sample_rate, INT32_MIN + 1, INT32_MAX);
    }
    // Maps r from 0 .. 32767 to 1 - vibrato_error .. 1 + vibrato_error. With an error of 0.5, r =
    // 0 gives 0.5 and r = 32767 gives 1.5.
    float Factor(int r) const { return 1.0f - vibrato_error + vibrato_error * 2.0f * static_cast<float>(r) / 32767.0f; }
    float* Row(int32_t row) { return offsets.get() + static_cast<size_t>(row) * static_cast<size_t>(voice_count); }
};

// The state is fetched as its base and cast down from there, so the compiler can adjust the
// pointer if the base does not sit at the start of the object.
ItPolyvkeyState& StateOf(t_module* m) { return *static_cast<ItPolyvkeyState*>(module_state_as<MidiChannelBinding>(m)); }

// Each voice has three outputs in a row, k = 0 gate, 1 pitch, 2 velocity, numbered from 1. The
// pitch of voice 1 is thus output 3 + 1 + 1 = 5. The result is never null, so the render loops
// need no test.
float* Output(t_module* m, ItPolyvkeyState& s, int32_t v, int32_t k) {
    float* b = module_output_buffer(m, 3 * v + k + 1);
    return b ? b : s.scratch;
}

// The vibrato shape: 0 at 0, 0.5 and 1, peaks of about +1 and -1 at 0.2113 and 0.7887.
float VibratoWave(float x) { return ((20.785267f * x - 31.177902f) * x + 10.392633f) * x; }

// Kept per voice so the per-sample phase advance needs no division; renewed
// when the voice's speed factor, the speed or the rate changes.
void SetVibratoStep(const ItPolyvkeyState& s, ItVoice& voice) {
    // At a speed of 2, a factor of 1 and a rate of 48000 this is about 0.0000417, one cycle in
    // 24000 samples.
    voice.vibrato_step = voice.speed_factor * s.vibrato_speed / s.sample_rate;
}

void SetVibratoSteps(ItPolyvkeyState& s) {
    // Covers the whole array, not just voice_count entries, so it can run before voice_count is
    // set.
    for (ItVoice& v : s.voice) SetVibratoStep(s, v);
}

float VibratoStep(ItPolyvkeyState& s, ItVoice& voice) {
    // The phase moves before the shape is read. It is measured in cycles, and the result is in
    // octaves, to be added to the pitch.
    voice.vibrato_phase += voice.vibrato_step;
    while (voice.vibrato_phase > 1.0f) voice.vibrato_phase -= 1.0f;
    return voice.depth_factor * s.vibrato_depth * VibratoWave(voice.vibrato_phase);
}

bool IsLowestMuted(const ItPolyvkeyState& s, int32_t v) { return s.lowest_muted && v == s.allocator->lowest_voice; }

// A tuning update for the voices whose entries are held.
void AddTuningUpdate(ItPolyvkeyState& s, uint32_t frame, bool build) {
    // Both lists have a fixed size; an update that no longer fits is dropped.
    if (s.slot_count >= kMaxSlots || s.update_count >= kMaxUpdates) return;
    const int32_t row = s.update_count++;
    float* offsets = s.Row(row);
    if (build) {
        s.allocator->BuildTuningChains(offsets);
    } else {
        // With tuning off, zero offsets make the held notes glide back to equal temperament.
        std::fill_n(offsets, s.voice_count, 0.0f);
    }
    // Voice -1 because the update is not for one voice: every voice rendered sample by sample
    // reads its own entry in the row.
    s.slots[s.slot_count++] = Slot{true, frame, -1, 0, 0, row};
    // Held voices may start a glide at this frame, which the quiet path could not place within the
    // chunk.
    for (int32_t v = 0; v < s.voice_count; ++v)
        if (s.allocator->Entry(v).held) s.touched[v] = true;
}

void StartNote(ItPolyvkeyState& s, ItVoice& voice, const Slot& e) {
    // Pitch counts octaves from key 60: key 69 gives 0.75. The jump drops any glide left from the
    // voice's previous note.
    voice.glide.Jump(static_cast<float>(e.key - 60) / 12.0f);
    voice.glide.length = s.GlideLength();
    voice.velocity = qvn::analog::keyboard_velocity(e.velocity, s.velocity_curve);
    voice.key = e.key;
    // Three random draws in a fixed order: speed, depth, delay. Reordering them changes what a
    // given seed produces.
    voice.speed_factor = s.Factor(s.rng.Next());
    SetVibratoStep(s, voice);
    voice.depth_factor = s.Factor(s.rng.Next());
    // The randomised delay is cut to whole milliseconds before it is turned into samples.
    const float delay_ms = std::trunc(s.vibrato_delay * s.Factor(s.rng.Next()));
    voice.vibrato_wait = record_truncate(static_cast<double>(s.sample_rate) * 0.001 * delay_ms, 0, INT32_MAX);
    // The gate opens here, but the output stays at 0 until these samples have been counted down.
    voice.gap = kGap;
    voice.vibrato_phase = 0.0f;
    voice.gate = 1.0f;
}

void Retune(ItPolyvkeyState& s, ItVoice& voice, float offset, bool note_started) {
    if (voice.gate == 0.0f) return;  // a released voice keeps its pitch
    // The offset is in octaves. For key 64 and an offset of -0.0114 at full depth, the target is
    // 0.3333 - 0.0114 = 0.3219.
    const float target = static_cast<float>(voice.key - 60) / 12.0f + s.tuning_depth * offset;
    if (note_started) {
        // A new note starts off its tuned pitch by a random error, then glides in.
        const float r = static_cast<float>(s.rng.Next());
        // The error runs from -tuning_error to +tuning_error cents, as 5.0864184e-8 is 2 / (1200 x
        // 32767). With 20 cents, r = 0 starts 0.0167 octaves flat and r = 32767 the same amount
        // sharp.
        voice.glide.Jump(s.tuning_error * (-1.0f / 1200.0f) + r * 5.0864184e-8f * s.tuning_error + target);
        voice.glide.length = s.GlideLength();
    }
    // A voice that was already sounding leaves from its present pitch and takes the length fixed
    // at its own note-on, so a changed tuning time does not reach it.
    voice.glide.SetTarget(target);
}

// Renders a voice sample by sample, applying the slots at their exact frames. Every touched voice
// walks the whole list itself, since tuning updates concern them all.
void RenderTouched(t_module* m, ItPolyvkeyState& s, int32_t v, int32_t n) {
    ItVoice& voice = s.voice[v];
    float* gate = Output(m, s, v, 0);
    float* pitch = Output(m, s, v, 1);
    float* velocity = Output(m, s, v, 2);
    int32_t next = 0;
    for (int32_t j = 0; j < n; ++j) {
        // The counter is unsigned and may wrap; the slots are matched by equality, which still
        // works across the wrap.
        const uint32_t frame = s.frame_counter + static_cast<uint32_t>(j);
        bool started = false;
        // Needs the slots in frame order: a slot whose frame does not come up would hold back all
        // those behind it. Several slots may share one frame.
        for (; next < s.slot_count && s.slots[next].frame == frame; ++next) {
            const Slot& e = s.slots[next];
            if (e.tuning) {
                Retune(s, voice, s.Row(e.row)[v], started);
                // Just the first update after the note applies the random error; a later one in
                // the same frame glides normally.
                started = false;
            } else if (e.voice == v) {
                if (e.velocity > 0) {
                    StartNote(s, voice, e);
                    started = true;
                } else {
                    // The pitch and any glide under way are left alone, so a sound that is still
                    // fading keeps its note.
                    voice.gate = 0.0f;
                }
            }
        }
        float g;
        if (voice.gap > 0) {
            g = 0.0f;
            // The gap is counted before the gate is looked at, so a note released within the gap
            // gives no gate at all.
            --voice.gap;
        } else {
            g = IsLowestMuted(s, v) ? 0.0f : voice.gate;
        }
        gate[j] = g;
        // Runs during the gap and at zero gate too, so the glide keeps its timing.
        voice.glide.Advance();
        // Vibrato needs an audible gate here, and its phase stands still otherwise. The onset
        // delay below counts down whatever the gate is, so the gap is part of it.
        if (s.vibrato_on && g != 0.0f && voice.vibrato_wait <= 0) {
            pitch[j] = voice.glide.current + VibratoStep(s, voice);
        } else {
            pitch[j] = voice.glide.current;
            if (voice.vibrato_wait > 0) --voice.vibrato_wait;
        }
        velocity[j] = voice.velocity;
    }
    // The buffers now hold this chunk's changing samples, so the next quiet chunk has to write
    // them anew.
    voice.steady = false;
}

// Renders a voice that no slot touches. It writes the gap, then the rest of a glide, then constant
// values, and nothing at all once those are in the buffers.
void RenderQuiet(t_module* m, ItPolyvkeyState& s, int32_t v, int32_t n) {
    ItVoice& voice = s.voice[v];
    if (voice.steady && voice.filled >= n) return;
    // Just the missing tail is written when a chunk is longer than the last: with 64 samples
    // filled and n = 128, writing starts at sample 64.
    int32_t j = voice.steady ? voice.filled : 0;
    // Judged before the gap and glide advance, so a chunk in which a glide ends is not yet steady.
    // An open gate with vibrato on never is, because its pitch changes with every sample.
    voice.steady = voice.gap == 0 && !voice.glide.IsRamping() && (!s.vibrato_on || voice.gate == 0.0f);
    voice.filled = voice.steady ? n : 0;
    float* gate = Output(m, s, v, 0);
    float* pitch = Output(m, s, v, 1);
    float* velocity = Output(m, s, v, 2);
    const auto write = [&](float g) {
        gate[j] = g;
        pitch[j] = voice.glide.current;
        velocity[j] = voice.velocity;
        ++j;
    };
    // A gap longer than the chunk keeps its remainder for the next one.
    for (; j < n && voice.gap > 0; --voice.gap) {
        voice.glide.Advance();
        write(0.0f);
    }
    if (IsLowestMuted(s, v)) {
        // The gate stays shut for the whole chunk, but the glide still advances, so the pitch is
        // right if the voice is unmuted later.
        while (j < n) {
            voice.glide.Advance();
            write(0.0f);
        }
    } else {
        while (j < n && voice.glide.IsRamping()) {
            voice.glide.Advance();
            write(voice.gate);
        }
        // Whatever is left of the chunk no longer changes.
        std::fill(gate + j, gate + n, voice.gate);
        std::fill(pitch + j, pitch + n, voice.glide.current);
        std::fill(velocity + j, velocity + n, voice.velocity);
    }
    // Here the vibrato follows the gate value, so it also sounds during the
    // gap and on a muted lowest voice, riding on the chunk's final pitch.
    if (s.vibrato_on && voice.gate != 0.0f) {
        // The delay is used up across chunks: with a wait of 100 and n = 64, this chunk leaves 36,
        // and the vibrato starts at sample 36 of the next.
        if (voice.vibrato_wait < n) {
            for (int32_t k = std::max(voice.vibrato_wait, 0); k < n; ++k)
                pitch[k] = voice.glide.current + VibratoStep(s, voice);
            voice.vibrato_wait = 0;
        } else {
            voice.vibrato_wait -= n;
        }
    }
}

void ItPolyvkeyProcess(t_module* m, int32_t n) {
    ItPolyvkeyState& s = StateOf(m);
    if (n <= 0) return;
    // The scratch buffer holds kChunkFrames samples, so no more than that may be written.
    n = std::min(n, kChunkFrames);
    if (!s.midi_in) {
        for (int32_t v = 0; v < s.voice_count; ++v) {
            for (int32_t k = 0; k < 3; ++k) std::fill_n(Output(m, s, v, k), n, 0.0f);
            // The buffers now hold zeros rather than the voice's values, so they must be rewritten
            // once MIDI is back.
            s.voice[v].steady = false;
        }
        // Time passes without input too, so the frame count stays in step with the events.
        s.frame_counter += static_cast<uint32_t>(n);
        return;
    }
    const t_midi_channel_state* tracker = s.Tracker();
    std::fill_n(s.touched, s.voice_count, false);
    s.slot_count = 0;
    s.update_count = 0;
    // Comes before this chunk's notes are read, so notes that arrive in the same chunk still
    // start. Closing the gates also keeps later tuning updates from moving these voices.
    if (tracker && tracker->all_notes_off) {
        std::fill_n(s.touched, s.voice_count, true);
        for (int32_t v = 0; v < s.voice_count; ++v) s.voice[v].gate = 0.0f;
        s.allocator->AllNotesOff();
    }
    // Queued ahead of the notes, at the chunk's first frame, to keep the slots in frame order.
    if (s.retune_pending) {
        AddTuningUpdate(s, s.frame_counter, s.tuning_on);
        s.retune_pending = false;
    }
    if (tracker) {
        qvn::analog::visit_chunk_notes(s, *tracker, n, [&](const t_midi_note_record& e) {
            // Room is needed for the note and its tuning update together, so a note is never
            // queued without its update. The test comes before the allocator is told, which keeps
            // it in step with the slots.
            if (s.slot_count + (s.tuning_on ? 2 : 1) > kMaxSlots) return;
            const int32_t voice = qvn::analog::keyboard_assign_note(*s.allocator, s, e, s.voice_count);
            if (voice >= 0) s.touched[voice] = true;
            // A negative voice matches no voice while rendering, so such an event starts and ends
            // nothing.
            s.slots[s.slot_count++] = Slot{false, e.frame_offset, voice, e.note, e.velocity, -1};
            // Releases bring an update as well, since they change the set of held notes and with
            // it the intervals.
            if (s.tuning_on) AddTuningUpdate(s, e.frame_offset, true);
        });
    }
    for (int32_t v = 0; v < s.voice_count; ++v) {
        if (s.touched[v]) {
            RenderTouched(m, s, v, n);
        } else {
            RenderQuiet(m, s, v, n);
        }
    }
    // The renderers write pitch without bend, so the bend has to follow them. 8192 is the centre
    // of the wheel, used when there is no tracker.
    s.bend.ApplyToVoices(tracker ? tracker->pitch_bend : 8192u, s.voice, s.voice_count, n,
                         [&](int32_t v) { return Output(m, s, v, 1); });
    s.frame_counter += static_cast<uint32_t>(n);
}

// Notes are rendered by the chunk alone; a single-sample call leaves the outputs as they are.
void ItPolyvkeyTick(t_module*) {}

int32_t ItPolyvkeySetParameter(t_module* m, param_message* msg) {
    const float x = record_message_value(msg);
    if (!std::isfinite(x)) return 0;  // a broken value must not reach the outputs
    ItPolyvkeyState& s = StateOf(m);
    switch (msg->param_id) {
        case 10:
            s.tuning_depth = x / 127.0f;
            // Depth changes the targets of notes already held, so they need an update even if no
            // key moves.
            s.retune_pending = true;
            break;
        // Heard from a voice's next note-on, where the glide length is fixed.
        case 11: s.tuning_time = kTuningTime.Value(x); break;
        case 12: s.tuning_error = kTuningError.Value(x); break;
        case 13:
            s.tuning_on = x > 0.0f;
            // Switching off needs an update too: it sends the held notes back to equal
            // temperament.
            s.retune_pending = true;
            break;
        case 20: s.allocator->lowest_tempered = x != 0.0f; break;
        // Held voices whose outputs were written once must hear the switch too.
        case 21:
            s.lowest_muted = x != 0.0f;
            for (ItVoice& v : s.voice) v.steady = false;
            break;
        case 30:
            s.vibrato_on = x != 0.0f;
            for (ItVoice& v : s.voice) v.steady = false;
            break;
        case 31: s.vibrato_depth = kVibratoDepth.Value(x); break;
        case 32:
            s.vibrato_speed = kVibratoSpeed.Value(x);
            // The steps are stored per voice, so without this a new speed would wait for each
            // voice's next note.
            SetVibratoSteps(s);
            break;
        // This and the delay are read at a note-on, so voices already sounding keep their values.
        case 33: s.vibrato_error = kVibratoError.Value(x); break;
        case 34: s.vibrato_delay = kVibratoDelay.Value(x); break;
        // 64 gives a curve of 1.
        case 40: s.velocity_curve = x / 64.0f; break;
        default: break;
    }
    return 0;
}

int32_t ItPolyvkeyGetParameter(t_module* m, int32_t id, param_message* out) {
    const ItPolyvkeyState& s = StateOf(m);
    int32_t v;
    switch (id) {
        // Cut, not rounded as the decibel readings are: a control of 1 is stored as slightly less
        // than 1/127 and reads 0.
        case 10: v = record_truncate(static_cast<double>(s.tuning_depth) * 127.0, INT32_MIN + 1, INT32_MAX); break;
        case 11: v = kTuningTime.Reading(s.tuning_time); break;
        case 12: v = kTuningError.Reading(s.tuning_error); break;
        case 13: v = s.tuning_on ? 1 : 0; break;
        case 20: v = s.allocator->lowest_tempered ? 1 : 0; break;
        case 21: v = s.lowest_muted ? 1 : 0; break;
        case 30: v = s.vibrato_on ? 1 : 0; break;
        case 31: v = kVibratoDepth.Reading(s.vibrato_depth); break;
        case 32: v = kVibratoSpeed.Reading(s.vibrato_speed); break;
        case 33: v = kVibratoError.Reading(s.vibrato_error); break;
        case 34: v = kVibratoDelay.Reading(s.vibrato_delay); break;
        case 40: v = record_truncate(s.velocity_curve * 64.0 + 0.5, INT32_MIN + 1, INT32_MAX); break;
        // An unknown id is answered with 0, and the raised return value sets it apart from a known
        // one.
        default: return record_answer(m, id, 0, out) + 1;
    }
    return record_answer(m, id, v, out);
}

int32_t ItPolyvkeySaveState(t_module* m, std::ostream& out, const char* indent) {
    const ItPolyvkeyState& s = StateOf(m);
    // The stored values are written, not their 0 .. 127 readings, so a save and load does not
    // round them to control steps.
    record_write_int(out, indent, "lowest_tempered", kKeyWidth, s.allocator->lowest_tempered ? 1 : 0);
    record_write_int(out, indent, "lowest_muted", kKeyWidth, s.lowest_muted ? 1 : 0);
    record_write_float(out, indent, "tuning_depth", kKeyWidth, s.tuning_depth);
    record_write_float(out, indent, "tuning_time", kKeyWidth, s.tuning_time);
    record_write_float(out, indent, "tuning_error", kKeyWidth, s.tuning_error);
    record_write_int(out, indent, "tuning_on_off", kKeyWidth, s.tuning_on ? 1 : 0);
    record_write_int(out, indent, "vibrato_on_off", kKeyWidth, s.vibrato_on ? 1 : 0);
    record_write_float(out, indent, "vibrato_depth", kKeyWidth, s.vibrato_depth);
    record_write_float(out, indent, "vibrato_speed", kKeyWidth, s.vibrato_speed);
    record_write_float(out, indent, "vibrato_error", kKeyWidth, s.vibrato_error);
    record_write_float(out, indent, "vibrato_delay", kKeyWidth, s.vibrato_delay);
    record_write_float(out, indent, "velocity_curve", kKeyWidth, s.velocity_curve);
    return 0;
}

int32_t ItPolyvkeyLoadState(t_module* m, std::istream& in) {
    ItPolyvkeyState& s = StateOf(m);
    // Keys may come in any order, an unknown one is ignored, and a setting the text does not name
    // keeps its value.
    record_read_pairs(in, [&](const std::string& key, const std::string& word) {
        const float f = record_parse_float(word);
        const bool flag = record_parse_int(word) != 0;
        if (key == "lowest_tempered") {
            s.allocator->lowest_tempered = flag;
        } else if (key == "lowest_muted") {
            s.lowest_muted = flag;
            for (ItVoice& v : s.voice) v.steady = false;
        } else if (key == "tuning_depth") {
            s.tuning_depth = f;
            s.retune_pending = true;
        } else if (key == "tuning_time") {
            s.tuning_time = f;
        } else if (key == "tuning_error") {
            s.tuning_error = f;
        } else if (key == "tuning_on_off") {
            s.tuning_on = flag;
            s.retune_pending = true;
        } else if (key == "vibrato_on_off") {
            s.vibrato_on = flag;
            for (ItVoice& v : s.voice) v.steady = false;
        } else if (key == "vibrato_depth") {
            s.vibrato_depth = f;
        } else if (key == "vibrato_speed") {
            s.vibrato_speed = f;
            // As when the speed is set by message, the stored steps must follow.
            SetVibratoSteps(s);
        } else if (key == "vibrato_error") {
            s.vibrato_error = f;
        } else if (key == "vibrato_delay") {
            s.vibrato_delay = f;
        } else if (key == "velocity_curve") {
            s.velocity_curve = f;
        }
    });
    // Posted for every setting, whether or not the text named it.
    for (int32_t id : {10, 11, 12, 13, 20, 21, 30, 31, 32, 33, 34, 40}) record_post(m, id);
    return 0;
}

}  // namespace

t_module* create_itpolyvkey(const char* construction) {
    qvn::analog::KeyboardConstruction text;
    if (!qvn::analog::read_keyboard_construction(kFactory, construction, true, text)) return nullptr;
    // The rate is a divisor in the vibrato steps. Written as a negation so that a NaN is refused
    // as well.
    if (!(text.sample_rate > 0.0f)) {
        qvn::os::SayProblem("ERROR %s: sample rate %g is not positive\n", kFactory, text.sample_rate);
        return nullptr;
    }
    // Has to come before the record is made, because the output count, the allocator and the
    // offset rows are all sized from it.
    text.voices = qvn::analog::limit_voice_count(kFactory, text.voices, VoiceCountWord(kMaxVoices));
    t_module* m = qvn::NewRecord<ItPolyvkeyState>({.factory = kFactory,
                                                   .type_key = "itpolyvkey",
                                                   .inputs = 0,
                                                   .outputs = 3 * text.voices,
                                                   .name = text.name,
                                                   .callbacks = {.process = ItPolyvkeyProcess,
                                                                 .tick = ItPolyvkeyTick,
                                                                 .set_parameter = ItPolyvkeySetParameter,
                                                                 .save_state = ItPolyvkeySaveState,
                                                                 .load_state = ItPolyvkeyLoadState,
                                                                 .get_parameter = ItPolyvkeyGetParameter}},
                                                  qvn::SetUp{[&](ItPolyvkeyState& s) {
                                                      s.allocator = std::make_unique<ITVoiceAllocator>(text.voices);
                                                      // Each row is text.voices long, which must equal the
                                                      // voice_count that Row uses as its stride.
                                                      s.offsets = std::make_unique<float[]>(
                                                          static_cast<size_t>(kMaxUpdates) *
                                                          static_cast<size_t>(text.voices));
                                                  }});
    if (!m) return nullptr;
    ItPolyvkeyState* s = &qvn::RecordState<ItPolyvkeyState>(m);
    s->Choose(kFactory, text.second, text.channel);
    s->takes_time_savers = true;
    s->sample_rate = text.sample_rate;
    // Needs the rate set just above: dividing by the initial 0 would give infinite steps, and the
    // phase loop in VibratoStep would never end.
    SetVibratoSteps(*s);
    s->voice_count = text.voices;
    s->bend = ChunkPitchBend(text.bend_range);
    // The seed comes from the name, so a module of the same name repeats the same random errors.
    s->rng.Seed(seed_from_name(text.name));
    midi_channel_binding_install(m);
    return m;
}

#pragma once
// Note and voice logic of the polyphonic keyboards: MIDI notes of one channel
// become per-voice gate, pitch and velocity signals.
//
// Per chunk: hold filter (sustain pedal) -> arpeggiator when on -> voice
// assignment (allocator in poly mode, note priority in mono mode) -> per-voice
// rendering with tuning, stretch, random error and velocity curve -> pitch bend
// -> delayed, detuned unison copies. The module records are thin adapters that
// copy their parameters into PolyKeyboardSettings and hand over the channel
// tracker's view of the block.
//
// Everything is allocated at construction; Process, Reset and the setters run
// on the audio thread without allocating.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "modular/chunk.h"
#include "modules/keyboard/dsp/arpeggiator.h"
#include "modules/keyboard/dsp/hold_filter.h"
#include "modules/keyboard/dsp/note_event.h"
#include "modular/voice_allocator.h"
#include "platform/random.h"

namespace qvn::keyboard {

// What differs between the keyboard module types.
struct PolyKeyboardVariant {
    int outputs_per_voice = 4;   // 4: gate, pitch, velocity, fourth; 3: no fourth output
    int max_capacity = 64;       // voice records
    bool keep_ringing = false;   // a re-struck held key moves to a fresh voice
    bool velocity_memory = false;  // bipolar velocity, blended re-strikes, short gap under the pedal
    bool channel_output = false;   // the fourth output carries the note's MIDI channel
    bool honest_gate = false;      // gates rise at the note's frame on a silent voice
    bool pitch_wheel_source = true;  // bend source selectable; else always the pitch wheel
    bool clamp_unison_detune = true;  // detune plus modulation limited to 0.001..1
};

// Parameter values, copied in by the module adapter.
struct PolyKeyboardSettings {
    int tuning_int = 440;
    int tuning_dec = 0;
    int tuning_type = 0;  // 0: stretch and random error apply
    int tuning_note_ref = 69;
    float tuning_fine = 0.0f;
    float tuning_fine_modulation = 0.0f;
    float mixer_tuning_fine = 0.0f;
    float master_tuning_fine = 0.0f;
    float master_tuning_ref = 0.0f;
    int octave_detune = 0;
    int semitone_detune = 0;
    float stretch = 1.0f;
    float error = 0.0f;
    float velocity_curve = 1.0f;
    int mono_poly = 1;
    int voice_mode = 2;  // 0 high-note priority, 1 low-note priority, 2 recency
    int unisson_mode = 0;
    float unisson_detune = 0.005f;
    float unisson_detune_modulation = 0.0f;
    float unisson_delay = 0.005f;
    int do_hold_pedal = 1;
    int polyphony = 0;  // voices in use minus 2
    float pitch_wheel_midi_source = 1.0f;
    float pitch_bend_active = 1.0f;
    float pitch_wheel_midi_source_direction = 1.0f;
    int arp_active = 0;
    ArpeggiatorSettings arp;
};

// One chunk's view of the keyboard's MIDI channel.
struct PolyKeyboardInput {
    bool has_midi = true;              // false: no MIDI input attached
    const NoteEvent* notes = nullptr;  // the channel's note list, frames in the list's base
    int note_count = 0;
    bool sustain = false;
    bool all_notes_off = false;        // controller 123 seen in this block
    int pitch_bend = 8192;             // 14 bits
    const int32_t* controls = nullptr;  // 130 values: controllers 0..127, pressure at 128
    const float* clock = nullptr;      // input 1, the arpeggiator's clock
};

// What the keyboard asks of its host record: CPU time-saver wake-ups and the
// per-voice note-event outputs. The defaults do nothing.
class PolyKeyboardHost {
public:
    virtual void WakeVoice(int /*voice*/) {}
    virtual bool VoiceActive(int /*voice*/) { return false; }
    virtual void NoteOut(int /*voice*/, uint32_t /*frame*/, int /*key*/, int /*velocity*/) {}

protected:
    ~PolyKeyboardHost() = default;
};

class PolyKeyboardCore {
public:
    static constexpr int kMaxChunk = kChunkFrames;  // output buffers hold this many samples
    static constexpr int kRingSize = 131072;
    static constexpr int kMaxEntries = 1024;
    static constexpr int kRetriggerGap = 16;
    static constexpr int kStolenGap = 400;
    static constexpr int kBendRampLength = 800;
    static constexpr float kMaxSampleRate = 1536000.0f;

    // `capacity` is limited to 1..variant.max_capacity (see ClampCapacity).
    PolyKeyboardCore(const PolyKeyboardVariant& variant, float sample_rate, int capacity, float bend_range,
                     int version = 2);
    PolyKeyboardCore(const PolyKeyboardCore&) = delete;
    PolyKeyboardCore& operator=(const PolyKeyboardCore&) = delete;

    static int ClampCapacity(int capacity, int max_capacity) {
        return capacity < 1 ? 1 : (capacity > max_capacity ? max_capacity : capacity);
    }

    PolyKeyboardSettings& Settings() { return settings_; }
    const PolyKeyboardSettings& Settings() const { return settings_; }

    // The start of a MIDI block (attach of the MIDI input): frames of the
    // channel's note list count from `frame_position`.
    void BeginBlock(uint32_t frame_position);
    // A tuning event: key takes (key - 60)/12 + offset octaves. Keys outside
    // 0..127 and non-finite offsets are ignored.
    void RetuneKey(int key, float offset);

    // One chunk of n <= kMaxChunk frames. outputs[v * outputs_per_voice + k] is
    // voice v's output k; every buffer holds kMaxChunk samples and keeps them
    // between calls (constant voices are not rewritten).
    void Process(const PolyKeyboardInput& input, float* const* outputs, int n, PolyKeyboardHost* host);

    // Parameter reactions (parameter messages while running).
    void SetPolyphony(int polyphony);
    void SetBendRange(float octaves) { bend_range_ = std::isfinite(octaves) ? octaves : 0.0f; }
    float BendRange() const { return bend_range_; }
    void ClearArpLatch() { arp_.ClearLatched(); }
    // The reset callback: marks the next chunk to release every active note.
    void Reset();

    // Set when the keyboard changed `unisson_mode` itself (capacity too small);
    // the adapter writes it back to the parameter and posts it. Reading clears it.
    bool TakeUnisonModeChanged() {
        const bool c = unison_mode_changed_;
        unison_mode_changed_ = false;
        return c;
    }

    // 0..15 while the arpeggiator plays, 16 otherwise.
    int ArpDisplayStep() const;

    int Capacity() const { return capacity_; }
    int VoicesInUse() const { return voices_in_use_; }
    int PrimaryVoices() const { return primary_voices_; }
    int OutputsPerVoice() const { return variant_.outputs_per_voice; }
    float KeyPitch(int key) const { return key >= 0 && key < 128 ? key_table_[key] : 0.0f; }
    bool AnyNoteActive() const;
    // The last Process left every output buffer exactly as it found it (a
    // resting chunk with no clear or unison switch before it).
    bool Rested() const { return rested_; }
    Random& Rng() { return rng_; }

    // Reference frequency of the display: whole hertz split into four digits
    // and the tenths digit.
    static void ReferenceDigits(float tuning_fine, float reference_key_pitch, int digits[5]);

    // A state of version 1 stored the reference A as hertz; later versions tune
    // by octaves, semitones and fine octaves around key 60.
    struct Version1Tuning {
        float tuning_fine;
        int semitone_detune;
        int octave_detune;
    };
    static Version1Tuning ConvertVersion1Tuning(int tuning_int, int tuning_dec, int semitone_detune,
                                                int octave_detune);

private:
    struct VoiceRecord {
        int key = -1;
        float gate_level = 0.0f;
        float pitch = 0.0f;
        float velocity = 0.0f;
        float fourth = 0.0f;
        float last_gate = 0.0f;
        int countdown = 0;
        // Frames until the gate closes for a note released while its start
        // was still deferred (0: none pending).
        int release_in = 0;
        uint32_t on_frame = 0;  // the entry frame of the last note-on
        bool constant = false;
        int constant_count = 0;
        bool changed = false;
        // The voice's buffers already hold its values for n frames: nothing to write.
        bool Settled(int n) const noexcept { return !changed && constant && constant_count >= n; }
    };
    struct Entry {
        uint32_t frame;
        int key;
        int velocity;
        int extra;
        int voice;
    };
    struct FreeDeleter {
        void operator()(float* p) const { std::free(p); }
    };

    static int Factor(int unison_mode) { return unison_mode == 2 ? 4 : (unison_mode == 1 ? 2 : 1); }
    VoiceAllocator* AllocatorFor(int unison_mode, int voice_mode);
    int BendValue(const PolyKeyboardInput& input) const;
    void SelectAllocator(int unison_mode, int rule);
    void SelectAllocatorForVoiceMode();
    void ApplyUnisonSwitch(float* const* outputs, int n);
    void LimitVoices();
    void StepDeferredRelease(VoiceRecord& r);
    void AllNotesOff();
    void AssignPoly(const NoteEvent* src, int count, uint32_t base, int n);
    void AssignMono(const NoteEvent* src, int count, uint32_t base, int n);
    void AddEntry(uint32_t frame, int key, int velocity, int extra, int voice);
    // The settings the tuning offset is made of, in one block of bytes.
    struct TuningInputs {
        int octave_detune, semitone_detune, tuning_int, tuning_dec;
        float tuning_fine, tuning_fine_modulation, master_tuning_fine, master_tuning_ref, mixer_tuning_fine;
    };
    TuningInputs CurrentTuningInputs() const;
    float TuningOffset() const;
    float WorkOutTuningOffset() const;
    void UpdateTuningOffset();
    void RecomputeReadIndices();
    void ApplyNoteOn(VoiceRecord& r, int voice, const Entry& e);
    void RenderVoice(int v, float* const* outputs, int n, uint32_t base);
    // Process's steps. The gates a shrunk voice count left, zeroed (whether
    // any were); the arpeggiator and unison switches followed (whether the
    // unison switch wrote outputs);
    // the held notes or the arpeggiator's steps assigned to voices (the
    // frame the entries count from); the assigned notes told to the host;
    // every voice's outputs rendered and bent.
    bool ClearPendingGates(float* const* outputs);
    bool FollowModeSwitches(float* const* outputs, int n);
    uint32_t AssignNotes(const PolyKeyboardInput& in, int n, bool arp_on);
    void ReportNotes(uint32_t base);
    void RenderVoices(float* const* outputs, int n, uint32_t base, int bend_value);
    // True when it moved the voices' pitches.
    bool ApplyBend(int bend_value, float* const* outputs, int n);
    // Nothing to do this chunk: no notes to assign, no bend, tuning or
    // unison work, every voice's buffers already hold its values.
    bool Resting(const PolyKeyboardInput& in, int bend_value, int n) const;
    void ForgetWrittenBuffers();
    void WriteUnisonCopies(float* const* outputs, int n);
    void AdvanceRings(int n);
    void EndChunk(int n);
    float* Out(float* const* outputs, int voice, int k) const {
        return outputs[voice * variant_.outputs_per_voice + k];
    }

    PolyKeyboardVariant variant_;
    PolyKeyboardSettings settings_;
    float sample_rate_;
    float bend_range_;
    int version_;
    int capacity_;
    int voices_in_use_;
    int primary_voices_;
    uint32_t frame_position_ = 0;
    int read_position_ = 0;

    // [rule: 0 high-note, 1 low-note, 2 recency][unison factor index]
    std::unique_ptr<VoiceAllocator> allocators_[3][3];
    VoiceAllocator* current_ = nullptr;
    int current_rule_ = 2;
    int cached_voice_mode_;
    int cached_unison_mode_ = 0;
    int cached_mono_poly_;
    bool cached_arp_active_ = false;
    bool refresh_ = false;
    bool just_reset_ = false;
    bool unison_mode_changed_ = false;
    int pending_gate_clear_from_ = -1;

    std::unique_ptr<VoiceRecord[]> voices_;

    int mono_key_ = -1;
    int mono_counter_ = 0;

    float bend_current_ = 0.0f;
    float bend_target_ = 0.0f;
    float bend_step_ = 0.0f;
    int bend_remaining_ = 0;

    // Unison rings: per primary voice (capacity / 2 of them), masked indices;
    // ring_count_ is also the number of signal outputs per voice.
    // ring_fill_ counts the samples written since the rings were last cleared;
    // older ring positions read as 0, which clears them without touching memory.
    int ring_voices_ = 0;
    int ring_count_ = 3;
    std::unique_ptr<float, FreeDeleter> rings_;
    int write_index_ = 0;
    int read_index_[4] = {};
    int ring_fill_ = 0;
    int unison_delay_samples_ = 0;
    float cached_unison_delay_ = -1.0f;

    float cached_tuning_offset_ = 0.0f;
    // TuningOffset's last answer and what it was worked out from.
    mutable TuningInputs tuning_inputs_{};
    mutable float tuning_offset_ = 0.0f;
    mutable bool tuning_known_ = false;
    // Frames for which every primary voice's buffers hold its values
    // (the least constant_count of them, 0 when one is not constant).
    int settled_frames_ = 0;
    bool rested_ = false;
    bool pedal_ = false;  // hold value of the last hold-filter run

    int entry_count_ = 0;

    PolyKeyboardHost* host_ = nullptr;

    // What a chunk reads of the hold filter is at its start; the tables of
    // the keyboard follow everything a resting chunk reads.
    HoldFilter hold_;
    Arpeggiator arp_;
    Random rng_;
    float key_table_[128];
    int mono_velocity_[128] = {};
    int mono_extra_[128] = {};
    int mono_order_[128] = {};
    float bend_buffer_[kMaxChunk] = {};
    Entry entries_[kMaxEntries];
};

}  // namespace qvn::keyboard

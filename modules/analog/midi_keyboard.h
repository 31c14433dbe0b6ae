#pragma once
// What the MIDI keyboards of this family share: their construction words,
// the velocity response, the note events of one chunk and the pitch bend of
// the polyphonic keyboards. Audio-thread parts allocate nothing.
#include <cmath>
#include <cstdint>

#include "modular/midi_channel_binding.h"
#include "modular/voice_allocator.h"
#include "parameters/smooth_var.h"

namespace qvn::analog {

// "rate second bend-range channel [voices] name"; the second word is the one
// the graph fills with the block size (MidiChannelBinding::Choose).
struct KeyboardConstruction {
    float sample_rate = 0.0f;
    int32_t second = 0;
    float bend_range = 0.0f;
    int32_t channel = 0;
    int32_t voices = 1;
    char name[64] = {};
};

// False, with "ERROR <factory>: malformed construction text …" on stderr,
// when a word is missing or a number does not parse.
bool read_keyboard_construction(const char* factory, const char* text, bool with_voices, KeyboardConstruction& out);

// "rate second channel name" of the controller sources.
bool read_controller_construction(const char* factory, const char* text, KeyboardConstruction& out);

// The velocity output of a note: (velocity / 128) raised to the curve; a
// curve of 0 gives 1 for every velocity.
inline float keyboard_velocity(int32_t velocity, float curve) noexcept {
    return std::pow(static_cast<float>(velocity) * (1.0f / 128.0f), curve);
}

// Visits the tracker's note events that fall in the chunk starting at the
// binding's frame counter, in tracker order, and moves the binding's cursor
// past them. An event before the chunk or at or beyond its end ends the visit.
template <class Visit>
void visit_chunk_notes(MidiChannelBinding& b, const t_midi_channel_state& tracker, int32_t n, Visit visit) {
    const int32_t count = tracker.note_count < kMidiTrackerNotes ? tracker.note_count : kMidiTrackerNotes;
    const uint32_t end = b.frame_counter + static_cast<uint32_t>(n);
    while (b.event_cursor < count) {
        const t_midi_note_record& e = tracker.notes[b.event_cursor];
        if (e.frame_offset < b.frame_counter || e.frame_offset >= end) break;
        ++b.event_cursor;
        visit(e);
    }
}

// Limits a construction's voice count to what `taken` takes, with a message naming `factory`.
int32_t limit_voice_count(const char* factory, int32_t voices, const TakenRange& taken) noexcept;

// Hands a chunk's note event to the allocator: a note-on takes a voice and
// wakes its time-saver group chain, a note-off releases the key's voice.
// Returns the voice, or -1 when the key has none among the first `voices`.
int32_t keyboard_assign_note(keyboard::VoiceAllocator& allocator, const MidiChannelBinding& b,
                             const t_midi_note_record& e, int32_t voices);

// The pitch bend of the polyphonic keyboards: an offset added to every
// voice's pitch output. Each chunk aims the ramp afresh from where the offset
// stands, so a chunk of n samples covers n / 800 of the way still left.
class ChunkPitchBend {
public:
    static constexpr int32_t kRampLength = 800;
    static constexpr int32_t kMaxVoices = 64;

    explicit ChunkPitchBend(float range = 0.0f) noexcept : range_(range) {}

    // Adds the offset to sample 0..n-1 of each pitch buffer, advancing the
    // ramp after each sample. False (nothing added) while the wheel and the
    // offset are at rest.
    bool Apply(uint32_t bend, float* const* pitch, int32_t voices, int32_t n) noexcept {
        const float target = (static_cast<float>(bend) - 8192.0f) * range_ / 8192.0f;
        if (bend == 8192 && std::fabs(ramp_.current) < 1e-10f && ramp_.target == 0.0f) return false;
        ramp_.SetTarget(target);
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t v = 0; v < voices; ++v) pitch[v][j] += ramp_.current;
            ramp_.Advance();
        }
        return true;
    }

    // The same for every voice record of `voice` (which has `steady`) whose
    // pitch output `pitch(v)` gives; a bent buffer is no longer steady.
    template <class Voice, class PitchOutput>
    void ApplyToVoices(uint32_t bend, Voice* voice, int32_t voices, int32_t n, PitchOutput pitch) noexcept {
        float* buffers[kMaxVoices];
        if (voices > kMaxVoices) voices = kMaxVoices;
        for (int32_t v = 0; v < voices; ++v) buffers[v] = pitch(v);
        if (!Apply(bend, buffers, voices, n)) return;
        for (int32_t v = 0; v < voices; ++v) voice[v].steady = false;
    }

    float Offset() const noexcept { return ramp_.current; }

private:
    float range_;
    t_smooth_var ramp_{0.0f, 0.0f, 0.0f, 0, kRampLength};
};

}  // namespace qvn::analog

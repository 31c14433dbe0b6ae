#pragma once
// The voice allocator of the in-tune keyboard: voices are handed out exactly
// as the keyboard family's least-recently-used allocator does, and a table of
// the key each voice holds lets it compute, on request, a pitch offset per
// voice that moves the held notes from equal temperament towards just
// intervals. Each held note is tied to the held note with which it forms the
// cheapest interval; the ties form chains, and a note's offset is its
// partner's plus the just correction of their interval. Offsets are volts at
// one volt per octave.
//
// All storage is made at construction; every operation may run on the audio
// thread.
#include <cstdint>
#include <memory>

#include "modular/voice_allocator.h"

namespace qvn::analog {

struct TuningInterval {
    int32_t cost;      // 100000 and more: taken only when no better partner is held
    float correction;  // volts added to the upper note of the interval
};

// Indexed by the distance in semitones, 0..48; notes further apart never pair.
constexpr int kTuningIntervalCount = 49;
extern const TuningInterval kTuningIntervals[kTuningIntervalCount];

class ITVoiceAllocator final : public keyboard::VoiceAllocator {
public:
    struct TuningEntry {
        bool held = false;
        int32_t key = 0;
        float offset = 0.0f;
        bool linked = false;
        bool root = false;
        int32_t reference = -1;  // the entry whose offset this one builds on
    };

    explicit ITVoiceAllocator(int voice_count);
    ITVoiceAllocator(const ITVoiceAllocator&) = delete;
    ITVoiceAllocator& operator=(const ITVoiceAllocator&) = delete;

    int NoteOn(int key) override;
    int NoteOnAvoidingVoice(int key, int voice_to_avoid) override { return base_.NoteOnAvoidingVoice(key, voice_to_avoid); }
    int NoteOff(int key) override;
    // Releases the voices; the tuning table keeps its held notes until their own note-offs.
    void AllNotesOff() override { base_.AllNotesOff(); }
    void Reset(int voice_count) override { base_.Reset(voice_count); }
    int VoiceOfKey(int key) const override { return base_.VoiceOfKey(key); }
    bool IsKeyActive(int key) const override { return base_.IsKeyActive(key); }
    int VoicesInUse() const override { return base_.VoicesInUse(); }

    // Rebuilds the chains and offsets from the held entries; with `offsets`
    // (room for VoiceCount() values) writes each voice's offset there, the
    // shift that keeps the lowest note tempered included.
    void BuildTuningChains(float* offsets);

    int VoiceCount() const { return voice_count_; }
    const TuningEntry& Entry(int voice) const { return table_[voice]; }

    // Shift the offsets so that the lowest held note keeps its tempered pitch.
    bool lowest_tempered = false;
    // The voice of the lowest held note, found by the last build made with
    // lowest_tempered set.
    int lowest_voice = 0;

private:
    void ChainOffset(int entry, int depth);

    keyboard::t_VoiceAllocator<keyboard::OptimalVoiceAgeManager> base_;
    int voice_count_;
    std::unique_ptr<TuningEntry[]> table_;
};

}  // namespace qvn::analog

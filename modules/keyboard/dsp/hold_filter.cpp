/*
 * Works out, key by key, which note events the voices get while a pedal holds notes. The inline
 * Process handles blocks with no due note and no release, and passes the others to ProcessNotes,
 * which first ends sustained keys on a lift, then walks the notes through the up, down and
 * sustained states. Output lasts only until the next Process, which clears it. Both paths advance
 * clock_ by the block length, so a key's age is a plain difference from its strike time.
 */
#include "modules/keyboard/dsp/hold_filter.h"

#include "modular/dsp/fast_exp2.h"

namespace qvn::keyboard {

void HoldFilter::Init(float sample_rate) {
    // Rates beyond any audio rate would overflow the age counters.
    sample_rate_ = sample_rate > 0.0f && sample_rate <= 1.0e7f ? sample_rate : 44100.0f;
    output_.Clear();
    for (int k = 0; k < 128; ++k) {
        state_[k] = kUp;
        last_velocity_[k] = 0;
    }
    held_count_ = 0;
    pedal_ = false;
    last_key_ = -1;
    age_cap_ = static_cast<int>(10.0f * sample_rate_);
    // Places each strike a full cap in the past, so a key never struck reads as ten seconds old.
    for (int64_t& t : struck_at_) t = clock_ - age_cap_;
}

// Writes no note-offs, so whoever calls this must silence the voices itself.
void HoldFilter::Clear() {
    for (int& s : state_) s = kUp;
    pedal_ = false;
    held_count_ = 0;
}

void HoldFilter::ClearAllButStruck() {
    bool struck[128] = {};
    for (int i = 0; i < output_.Count(); ++i) {
        const NoteEvent& e = output_[i];
        if (InRange(e.note)) struck[e.note] = e.velocity > 0;  // the key's last event decides
    }
    held_count_ = 0;
    for (int k = 0; k < 128; ++k) {
        // Rebuilds the count from keys physically down; a struck key already let go under the
        // pedal keeps its state uncounted.
        if (!struck[k]) state_[k] = kUp;
        else if (state_[k] == kDown) ++held_count_;
    }
    if (!InRange(last_key_) || !struck[last_key_]) last_key_ = -1;
}

// Leaves held_count_ alone, because a sustained key left the count at its note-off.
void HoldFilter::ReleaseKey(int key, uint32_t frame) {
    state_[key] = kUp;
    last_velocity_[key] = 0;
    output_.Add(frame, key, 0, 0);
}

void HoldFilter::ProcessNotes(bool hold, const NoteEvent* notes, int count, int* read_position,
                              uint32_t frame_position, int n, bool force, bool retrigger_off,
                              bool velocity_memory) {
    output_.Clear();
    if ((pedal_ && !hold) || force) {
        // Sustained keys end in key order; the last key struck ends last.
        for (int k = 0; k < 128; ++k) {
            if (k != last_key_ && state_[k] == kSustained) ReleaseKey(k, frame_position);
        }
        if (InRange(last_key_) && state_[last_key_] == kSustained) ReleaseKey(last_key_, frame_position);
        last_key_ = -1;
    }
    pedal_ = hold;

    // Summed in 64 bits, so a block near the top of the 32-bit frame range does not wrap.
    const uint64_t block_end = static_cast<uint64_t>(frame_position) + static_cast<uint64_t>(n > 0 ? n : 0);
    uint64_t previous = frame_position;
    int rp = read_position ? *read_position : 0;
    if (rp < 0) rp = 0;
    while (notes && rp < count && notes[rp].frame_offset < block_end) {
        const NoteEvent& note = notes[rp++];
        if (note.frame_offset > previous) {
            // A block of 512 frames with notes at 100 and 300 adds 100, 200 and finally 212.
            clock_ += static_cast<int64_t>(note.frame_offset - previous);
            previous = note.frame_offset;
        }
        const int key = note.note;
        if (!InRange(key)) continue;  // outside MIDI's key range: nothing to index

        if (note.velocity > 0) {
            if (state_[key] != kDown) {
                ++held_count_;
                if (state_[key] == kUp) {
                    output_.Add(note.frame_offset, key, note.velocity, note.channel);
                    last_velocity_[key] = note.velocity;
                } else if (retrigger_off) {
                    output_.Add(note.frame_offset, key, 0, note.channel);
                    output_.Add(note.frame_offset, key, note.velocity, note.channel);
                    last_velocity_[key] = note.velocity;
                } else {
                    int v = note.velocity;
                    const int previous_velocity = last_velocity_[key];
                    const int age = Age(key);
                    // Only a softer repeat is raised, by a share that halves every two seconds: 40
                    // after 100 gives about 70 at two seconds and 55 at four.
                    if (velocity_memory && age < age_cap_ && v < previous_velocity) {
                        const float w = fast_exp2(-static_cast<float>(age) / (2.0f * sample_rate_));
                        v = static_cast<int>(static_cast<float>(previous_velocity - v) * w + static_cast<float>(v));
                    }
                    output_.Add(note.frame_offset, key, v, note.channel);
                    last_velocity_[key] = v;
                }
                last_key_ = key;
            }
            state_[key] = kDown;
            // Must follow the Age call above, which needs the previous strike.
            struck_at_[key] = clock_;
        } else {
            // A note-off for a key that is not down is absorbed.
            if (state_[key] == kUp) continue;
            if (state_[key] == kDown && held_count_ > 0) --held_count_;
            if (hold) {
                state_[key] = kSustained;
            } else {
                state_[key] = kUp;
                last_velocity_[key] = 0;
                output_.Add(note.frame_offset, key, 0, note.channel);
            }
        }
    }
    if (block_end > previous) clock_ += static_cast<int64_t>(block_end - previous);
    if (read_position) *read_position = rp;
}

}  // namespace qvn::keyboard

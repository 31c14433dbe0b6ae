// MIDI-file sequence and cursor; see midi_sequence.h.
#include "modules/keyboard/dsp/midi_sequence.h"

namespace qvn::keyboard {

void MidiSequence::Clear() {
    tempo_map.clear();
    tracks.clear();
    track_lengths.clear();
    multi_track = 0;
    division = kClearedDivision;
    length = 0;
}

MidiInitialTempo MidiSequence::InitialTempo() const noexcept {
    MidiInitialTempo result;
    for (const MidiMetaRecord& r : tempo_map) {
        if (r.delta != 0) break;
        if (r.kind == MidiMetaRecord::kTempo) {
            // Microseconds per quarter note become beats per minute: 500000 gives 60000000 /
            // 500000 = 120. Of several tempo records at tick 0, the last with a nonzero tempo
            // wins.
            if (r.tempo > 0) result.bpm = static_cast<float>(60000000.0 / static_cast<double>(r.tempo));
        } else {
            result.numerator = r.numerator;
            // A file may claim any power; beyond 2^30 no bar could be counted.
            result.denominator = 1 << (r.denominator_power > 30 ? 30 : r.denominator_power);
        }
    }
    return result;
}

MidiSequenceCursor::MidiSequenceCursor(const MidiSequence& sequence) : sequence_(sequence) {
    // Rewind loops over next_ and writes remaining_, so both need one slot per track before it
    // runs.
    next_.assign(sequence_.tracks.size(), 0);
    remaining_.assign(sequence_.tracks.size(), kExhausted);
    Rewind();
}

void MidiSequenceCursor::Rewind() noexcept {
    for (size_t i = 0; i < next_.size(); ++i) {
        next_[i] = 0;
        const auto& track = sequence_.tracks[i];
        remaining_[i] = track.empty() ? kExhausted : track.front().delta;
    }
    elapsed_ = 0;
}

MidiSequenceCursor::Taken MidiSequenceCursor::NextEvent(uint32_t target) noexcept {
    // Past this test target - elapsed_ cannot wrap below zero.
    if (target < elapsed_ || remaining_.empty()) return {nullptr, -1};
    size_t best = 0;
    for (size_t i = 1; i < remaining_.size(); ++i) {
        if (remaining_[i] < remaining_[best]) best = i;
    }
    const uint32_t wait = remaining_[best];
    // An event lying exactly on target is left for a later call with a larger target.
    if (wait == kExhausted || wait >= target - elapsed_) return {nullptr, -1};

    const auto& track = sequence_.tracks[best];
    const MidiFileEvent* event = &track[next_[best]];
    ++next_[best];
    remaining_[best] = next_[best] < track.size() ? track[next_[best]].delta : kExhausted;
    // The waiting tracks count down by the ticks just passed. With waits of 10 and 4, the second
    // track's event is taken and the first is left with 6. Since wait is the smallest value, the
    // subtraction cannot underflow.
    for (size_t i = 0; i < remaining_.size(); ++i) {
        if (i != best && remaining_[i] != kExhausted) remaining_[i] -= wait;
    }
    elapsed_ += wait;
    return {event, static_cast<int>(best)};
}

}  // namespace qvn::keyboard

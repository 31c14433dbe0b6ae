#pragma once
// The in-memory form of a Standard MIDI File: a tempo map, one list of timed
// events per track list, the division and the length in ticks; and the cursor
// that walks a copy of a sequence in time order across its tracks.
//
// Sequences are built and copied on the thread that loads a file; the MIDI
// file players walk their cursor on the audio thread under their mutex, and
// NextEvent / Rewind allocate nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvn::keyboard {

// One stored event. `delta` counts ticks since the previous event of the same
// track list. The reader keeps no payload; `data` is for events that own one.
struct MidiFileEvent {
    uint32_t delta = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    std::vector<uint8_t> data;  // owned payload (copied with the event)

    void FreeData() noexcept { std::vector<uint8_t>().swap(data); }
};

// A node of the tempo map: a tempo (kind 0) or a time signature (kind 1).
struct MidiMetaRecord {
    enum Kind : int32_t { kTempo = 0, kTimeSignature = 1 };

    int32_t delta = 0;  // ticks since the previous record
    int32_t kind = kTempo;
    uint32_t tempo = 500000;  // microseconds per quarter note
    uint8_t numerator = 4;
    uint8_t denominator_power = 2;
    uint8_t clocks_per_click = 24;
    uint8_t thirty_seconds_per_quarter = 8;
};

struct MidiInitialTempo {
    float bpm = 120.0f;
    int numerator = 4;
    int denominator = 4;
};

class MidiSequence {
   public:
    static constexpr uint16_t kClearedDivision = 384;

    std::vector<MidiMetaRecord> tempo_map;
    std::vector<std::vector<MidiFileEvent>> tracks;  // the track lists
    std::vector<uint32_t> track_lengths;             // one entry per track chunk of the file
    uint8_t multi_track = 0;                         // 0 for format 0, 1 otherwise
    uint16_t division = kClearedDivision;            // ticks per quarter note
    uint32_t length = 0;                             // ticks, rounded up to whole bars

    void Clear();
    uint16_t TrackCount() const noexcept { return static_cast<uint16_t>(tracks.size()); }
    bool Empty() const noexcept { return tracks.empty(); }

    // Tempo (BPM), numerator and denominator in force at tick 0: the records
    // at the start of the map with delta 0; 120 BPM, 4/4 without any. A tempo
    // record of 0 microseconds is no tempo and is passed over.
    MidiInitialTempo InitialTempo() const noexcept;
};

// Walks a private copy of a sequence; one read position per track list.
class MidiSequenceCursor {
   public:
    static constexpr uint32_t kExhausted = 0xFFFFFFFFu;

    struct Taken {
        const MidiFileEvent* event;
        int track;
    };

    explicit MidiSequenceCursor(const MidiSequence& sequence);

    // The next event due before tick `target` (in time order across the
    // tracks, the first track on ties), or {nullptr, -1} when none is due.
    Taken NextEvent(uint32_t target) noexcept;
    void Rewind() noexcept;

    const MidiSequence& Sequence() const noexcept { return sequence_; }
    uint32_t Elapsed() const noexcept { return elapsed_; }

   private:
    MidiSequence sequence_;
    std::vector<size_t> next_;         // index of each track's next event
    std::vector<uint32_t> remaining_;  // ticks until each track's next event
    uint32_t elapsed_ = 0;
};

}  // namespace qvn::keyboard

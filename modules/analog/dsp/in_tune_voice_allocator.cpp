/*
 * Assigns keys to voices and retunes held notes from equal temperament towards just intervals.
 * NoteOn and NoteOff let the base allocator pick the voice and mirror its held state and key in a
 * table indexed by voice. BuildTuningChains works from that table alone: it links each held note
 * to a partner, then sums interval corrections along the links into one offset per voice. Note
 * changes don't update the offsets, so it has to run again after them.
 */
#include "modules/analog/dsp/in_tune_voice_allocator.h"

#include <cstdlib>

namespace qvn::analog {

namespace {

// Just intervals as deviations from equal temperament, in volts (cents / 1200):
// the 9:8 whole tone (3.91 cents), the 5:4 major third (-13.69) and 8:5 minor
// sixth (+13.69), the 3:2 fifth (+1.955) and 4:3 fourth (-1.955).
constexpr float kWholeTone = 0.0032583333f;
constexpr float kThird = 0.011408333f;
constexpr float kFifth = 0.0016291667f;

}  // namespace

// Indexed by distance in semitones. The correction applies to the upper note of the pair and
// repeats every twelve entries. Costs from 100000 up make an interval a last resort: it is still
// linked if nothing cheaper is held.
const TuningInterval kTuningIntervals[kTuningIntervalCount] = {
    {0, 0.0f},            // 0
    {100000, 0.0f},       // 1
    {38, kWholeTone},     // 2
    {100000, 0.0f},       // 3
    {28, -kThird},        // 4
    {24, -kFifth},        // 5
    {100000, 0.0f},       // 6
    {19, kFifth},         // 7
    {36, kThird},         // 8
    {100000, 0.0f},       // 9
    {100000, 0.0f},       // 10
    {100000, 0.0f},       // 11
    {12, 0.0f},           // 12
    {100000, 0.0f},       // 13
    {38, kWholeTone},     // 14
    {100000, 0.0f},       // 15
    {28, -kThird},        // 16
    {36, -kFifth},        // 17
    {100000, 0.0f},       // 18
    {31, kFifth},         // 19
    {48, kThird},         // 20
    {100000, 0.0f},       // 21
    {100000, 0.0f},       // 22
    {100000, 0.0f},       // 23
    {24, 0.0f},           // 24
    {100000, 0.0f},       // 25
    {38, kWholeTone},     // 26
    {100000, 0.0f},       // 27
    {28, -kThird},        // 28
    {48, -kFifth},        // 29
    {100000, 0.0f},       // 30
    {31, kFifth},         // 31
    {100002, kThird},     // 32
    {100003, 0.0f},       // 33
    {100004, 0.0f},       // 34
    {100005, 0.0f},       // 35
    {36, 0.0f},           // 36
    {100006, 0.0f},       // 37
    {100007, kWholeTone}, // 38
    {100008, 0.0f},       // 39
    {100009, -kThird},    // 40
    {100010, -kFifth},    // 41
    {100011, 0.0f},       // 42
    {100012, kFifth},     // 43
    {100013, kThird},     // 44
    {100014, 0.0f},       // 45
    {100015, 0.0f},       // 46
    {100016, 0.0f},       // 47
    {48, 0.0f},           // 48
};

// A negative count becomes zero voices, and the table still gets one entry.
ITVoiceAllocator::ITVoiceAllocator(int voice_count)
    : base_(voice_count, voice_count),
      voice_count_(voice_count > 0 ? voice_count : 0),
      table_(std::make_unique<TuningEntry[]>(static_cast<size_t>(voice_count_ > 0 ? voice_count_ : 1))) {}

int ITVoiceAllocator::NoteOn(int key) {
    const int voice = base_.NoteOn(key);
    if (voice >= 0 && voice < voice_count_) {
        table_[voice].held = true;
        table_[voice].key = key;
    }
    return voice;
}

int ITVoiceAllocator::NoteOff(int key) {
    const int voice = base_.NoteOff(key);
    // The key stays in the entry; clearing held is enough to keep it out of the next build.
    if (voice >= 0 && voice < voice_count_) table_[voice].held = false;
    return voice;
}

// Example: voices 0, 1, 2 hold 60, 64, 67. 60 links to 67 (60 + 19 = 79 beats 60 + 28 = 88), 64
// links to 60, and 67 would link back to 60, so it becomes the root. The offsets are -0.00163,
// -0.01304 and 0.
void ITVoiceAllocator::BuildTuningChains(float* offsets) {
    const int n = voice_count_;
    for (int i = 0; i < n; ++i) {
        TuningEntry& e = table_[i];
        e.offset = 0.0f;
        e.linked = false;
        e.root = false;
        e.reference = -1;
    }
    for (int i = 0; i < n; ++i) {
        TuningEntry& e = table_[i];
        if (!e.held) continue;
        // The cheapest partner: lower pairs and better intervals win, the
        // first in table order on equal costs.
        int partner = -1;
        int best = 0;
        for (int q = 0; q < n; ++q) {
            const TuningEntry& other = table_[q];
            if (q == i || !other.held) continue;
            const int d = std::abs(e.key - other.key);
            if (d >= kTuningIntervalCount) continue;
            const int cost = (e.key < other.key ? e.key : other.key) + kTuningIntervals[d].cost;
            if (partner < 0 || cost < best) {
                partner = q;
                best = cost;
            }
        }
        if (partner < 0) {
            e.root = true;
            continue;
        }
        if (table_[partner].linked) {
            // Linking to a chain that already leads back here would close a loop.
            bool loop = false;
            int steps = 0;
            // Roots and entries not yet linked have reference -1, which ends the walk; the step
            // count bounds it as well.
            for (int r = table_[partner].reference; r >= 0 && steps <= n; r = table_[r].reference, ++steps) {
                if (r == i) {
                    loop = true;
                    break;
                }
            }
            if (loop) {
                e.root = true;
                continue;
            }
        }
        e.linked = true;
        e.reference = partner;
    }
    for (int i = 0; i < n; ++i)
        if (table_[i].held && !table_[i].root) ChainOffset(i, 0);

    float shift = 0.0f;
    // Shifts all voices equally so the lowest held key lands on equal temperament, leaving the
    // intervals intact. In the example above, 0.00163 is added and 60 ends at 0.
    if (lowest_tempered) {
        lowest_voice = 0;
        for (int i = 0; i < n; ++i) {
            if (!table_[i].held) continue;
            // The second test replaces the starting voice 0 when it isn't held, whatever its old
            // key.
            if (table_[i].key < table_[lowest_voice].key || !table_[lowest_voice].held) lowest_voice = i;
        }
        if (n > 0 && table_[lowest_voice].held) shift = -table_[lowest_voice].offset;
    }
    // Voices not held receive the bare shift.
    if (offsets)
        for (int i = 0; i < n; ++i) offsets[i] = table_[i].offset + shift;
}

void ITVoiceAllocator::ChainOffset(int entry, int depth) {
    if (entry < 0 || depth > voice_count_) return;
    TuningEntry& e = table_[entry];
    if (!e.linked || e.root) return;
    // The reference must be final first. Offsets are assigned, not accumulated, so revisiting a
    // shared reference is harmless.
    ChainOffset(e.reference, depth + 1);
    const TuningEntry& r = table_[e.reference];
    const float c = kTuningIntervals[std::abs(e.key - r.key)].correction;
    // The lower note of a pair moves the opposite way.
    e.offset = r.offset + (e.key < r.key ? -c : c);
}

}  // namespace qvn::analog

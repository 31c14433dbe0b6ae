#pragma once
// 16-step arpeggiator between a keyboard's hold filter and its voice logic.
//
// It plays the held (or latched) keys one at a time, or all together in chord
// mode, on a step grid driven by its own rate or by a clock signal, with a
// pattern of on/off steps, octave copies and six note orders. Its output is a
// list of note events with frames relative to the block.
#include <cstdint>

#include "modules/keyboard/dsp/hold_filter.h"
#include "modules/keyboard/dsp/note_event.h"

namespace qvn::keyboard {

struct ArpeggiatorSettings {
    int steps[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    int length = 15;        // index of the last step of the pattern
    int octave_range = 0;   // number of octave copies
    int octave_span = 1;    // 0 below, 1 above, 2 both
    int note_order = 0;     // 0 up, 1 down, 2 up/down, 3 up/down repeating the ends, 4 chord, 5 none
    int sync = 17;          // 0: own rate; else index into the sync value table
    int latch = 0;
    float rate = 5.0f;      // steps per second with the own rate
    int use_long_step = 0;  // notes last the whole step
};

class Arpeggiator {
public:
    enum Order { kUp = 0, kDown = 1, kUpDown = 2, kUpDownRepeat = 3, kChord = 4, kNone = 5 };
    static constexpr int kStepDisplayNone = 16;

    void Init(float sample_rate);

    // One block: reads `notes` (from *read_position, frames in the list's base,
    // block [frame_position, frame_position + n)), the clock signal (input 1,
    // may be null: then it reads as 0) and the sustain pedal state.
    void Process(const ArpeggiatorSettings& s, const NoteEvent* notes, int count, int* read_position,
                 const float* clock, uint32_t frame_position, int n, bool sustain);

    // Releases everything (the keyboard's all-notes-off).
    void Reset();
    // Forgets the held keys when the arpeggiator is switched on or off.
    void ClearKeys();
    // `arp_latch` set to 0.
    void ClearLatched() { latched_ = false; }

    const NoteList& Output() const { return output_; }
    int CurrentStep() const { return current_step_; }
    int HeldCount() const { return held_count_; }
    bool HoldsAnyKey() const;

private:
    int Lookup(const ArpeggiatorSettings& s, int key) const;
    bool SelectNext(const ArpeggiatorSettings& s);
    bool SearchUp(const ArpeggiatorSettings& s, int from);
    bool SearchDown(const ArpeggiatorSettings& s, int from);
    void ReleaseSounding(const ArpeggiatorSettings& s, uint32_t frame);
    void StartChord(const ArpeggiatorSettings& s, uint32_t frame);
    void ApplyNote(const ArpeggiatorSettings& s, const NoteEvent& note, uint32_t frame);

    int key_velocity_[128] = {};
    int held_count_ = 0;
    int key_index_ = 0;
    int selected_velocity_ = 0;
    bool note_found_ = false;
    bool direction_up_ = false;
    int last_key_ = -1;
    bool sounding_[128] = {};
    bool latched_ = false;
    HoldFilter hold_;

    bool clock_state_ = false;
    float samples_per_tick_ = 0.0f;
    float phase_ = 0.0f;
    float countdown_ = 0.0f;
    int current_step_ = 15;

    NoteList output_;
    float sample_rate_ = 44100.0f;
};

}  // namespace qvn::keyboard

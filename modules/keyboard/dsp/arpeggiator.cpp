/*
 * Turns held keys into timed note-on and note-off events. For each block, Process passes the
 * incoming notes through hold_, then at each sample applies the keys that are due, advances the
 * clock, and ends a gate or starts a step. A step asks SelectNext for a key, which searches with
 * Lookup over held keys and their octave copies. key_velocity_ records what is held, while
 * sounding_ and last_key_ record what was sent and still needs a release. Init must run before
 * Process.
 */
#include "modules/keyboard/dsp/arpeggiator.h"

#include "modular/sync/sync_clock.h"

namespace qvn::keyboard {

namespace {

float SamplesPerTick(float sample_rate, float rate) {
    // Written as a negated test so that NaN also falls back to 1. At 48000 Hz and rate 1 the
    // result is 100 samples, half of a full clock cycle.
    if (!(rate > 0.0f)) rate = 1.0f;
    return sample_rate * 30.0f / (rate * 14400.0f);
}

}  // namespace

void Arpeggiator::Init(float sample_rate) {
    sample_rate_ = sample_rate > 0.0f && sample_rate <= 1.0e7f ? sample_rate : 44100.0f;
    for (int k = 0; k < 128; ++k) {
        key_velocity_[k] = 0;
        sounding_[k] = false;
    }
    held_count_ = 0;
    key_index_ = 0;
    selected_velocity_ = 0;
    note_found_ = false;
    direction_up_ = false;
    latched_ = false;
    output_.Clear();
    clock_state_ = false;
    phase_ = 0.0f;
    countdown_ = 0.0f;
    // The first step taken from 15 goes to 0 or 16, and the mask with 15 reads entry 0 in both
    // cases, so the pattern begins at its first step.
    current_step_ = 15;
    last_key_ = -1;
    samples_per_tick_ = SamplesPerTick(sample_rate_, ArpeggiatorSettings{}.rate);
    hold_.Init(sample_rate_);
}

// Forgets the sounding notes without sending releases for them, so the receiver must have silenced
// its voices itself.
void Arpeggiator::Reset() {
    hold_.Clear();
    ClearKeys();
    direction_up_ = false;
    for (bool& s : sounding_) s = false;
    latched_ = false;
    last_key_ = -1;  // the keyboard has released every voice
    output_.Clear();
}

// Leaves sounding_ and last_key_ alone, so notes already sent can still be released.
void Arpeggiator::ClearKeys() {
    for (int& v : key_velocity_) v = 0;
    held_count_ = 0;
    key_index_ = 0;
    selected_velocity_ = 0;
    note_found_ = false;
    hold_.Clear();
}

bool Arpeggiator::HoldsAnyKey() const {
    for (int v : key_velocity_)
        if (v > 0) return true;
    return false;
}

// Returns the velocity with which a key may play, or 0 if it may not. A held key comes before
// copies, and the nearest octave before farther ones. With key 60 held and a range of 1, span 1
// adds 72, span 2 adds 48 and 72, and span 0 adds only 48.
int Arpeggiator::Lookup(const ArpeggiatorSettings& s, int key) const {
    if (key < 0 || key > 127) return 0;
    if (key_velocity_[key] > 0) return key_velocity_[key];
    const int range = s.octave_range;
    if (range <= 0) return 0;
    if (s.octave_span > 0) {  // key may be a copy above a held key
        for (int j = 1; j <= range; ++j) {
            const int k = key - 12 * j;
            if (k < 0) break;
            if (key_velocity_[k] > 0) return key_velocity_[k];
        }
    }
    if (s.octave_span != 1) {  // or a copy below one
        for (int j = 1; j <= range; ++j) {
            const int k = key + 12 * j;
            if (k > 127) break;
            if (key_velocity_[k] > 0) return key_velocity_[k];
        }
    }
    return 0;
}

// Does not wrap around. On failure the current key stays as it was, which SelectNext needs when it
// turns round and searches from the same place.
bool Arpeggiator::SearchUp(const ArpeggiatorSettings& s, int from) {
    for (int k = from < 0 ? 0 : from; k <= 127; ++k) {
        const int v = Lookup(s, k);
        if (v > 0) {
            key_index_ = k;
            selected_velocity_ = v;
            return true;
        }
    }
    return false;
}

bool Arpeggiator::SearchDown(const ArpeggiatorSettings& s, int from) {
    for (int k = from > 127 ? 127 : from; k >= 0; --k) {
        const int v = Lookup(s, k);
        if (v > 0) {
            key_index_ = k;
            selected_velocity_ = v;
            return true;
        }
    }
    return false;
}

bool Arpeggiator::SelectNext(const ArpeggiatorSettings& s) {
    const int order = s.note_order;
    if (order == kUp || order == kChord || order == kDown) {
        const int dir = order == kDown ? -1 : 1;
        for (int j = 1; j <= 128; ++j) {
            // The mask wraps the search around the 128 keys. With 60 and 64 held and 64 current,
            // going up passes 127, restarts at 0 and finds 60. The last try, j = 128, is the
            // current key itself, so a single held key repeats.
            const int k = (key_index_ + dir * j) & 127;
            const int v = Lookup(s, k);
            if (v > 0) {
                key_index_ = k;
                selected_velocity_ = v;
                return true;
            }
        }
        return false;
    }
    if (order != kUpDown && order != kUpDownRepeat) return false;  // kNone: silent

    // Up and down: continue in the current direction; at the end turn around,
    // repeating the end key for the repeating order.
    const int turn_offset = order == kUpDown ? 1 : 0;
    // With 60, 64 and 67 held, kUpDown plays 60 64 67 64 60 64, and kUpDownRepeat plays 60 64 67
    // 67 64 60 60.
    if (!direction_up_) {
        if (SearchDown(s, key_index_ - 1)) return true;
        direction_up_ = true;
        if (SearchUp(s, key_index_ + turn_offset)) return true;
    } else {
        if (SearchUp(s, key_index_ + 1)) return true;
        direction_up_ = false;
        if (SearchDown(s, key_index_ - turn_offset)) return true;
    }
    // When only one key can play, the turn offset steps over it in both directions, so it is tried
    // once more in place.
    if (order == kUpDown) {
        const int v = Lookup(s, key_index_);
        if (v > 0) {
            selected_velocity_ = v;
            return true;
        }
    }
    return false;
}

void Arpeggiator::ReleaseSounding(const ArpeggiatorSettings& /*s*/, uint32_t frame) {
    // Chord notes and the single last note; both are released so that a change
    // of note order while notes sound leaves nothing hanging.
    for (int k = 0; k < 128; ++k) {
        if (sounding_[k]) {
            output_.Add(frame, k, 0, 0);
            sounding_[k] = false;
        }
    }
    if (last_key_ >= 0) output_.Add(frame, last_key_, 0, 0);
    last_key_ = -1;
}

void Arpeggiator::StartChord(const ArpeggiatorSettings& s, uint32_t frame) {
    for (int k = 0; k < 128 && !output_.Full(); ++k) {
        // Keys already sounding are passed over, so a key can join a chord without restarting the
        // others.
        if (sounding_[k]) continue;
        const int v = Lookup(s, k);
        if (v > 0) {
            output_.Add(frame, k, v, 0);
            sounding_[k] = true;
        }
    }
}

void Arpeggiator::ApplyNote(const ArpeggiatorSettings& s, const NoteEvent& note, uint32_t frame) {
    const int key = note.note;
    if (key < 0 || key > 127) return;
    if (note.velocity > 0) {
        // A repeated note-on for a held key changes neither the count nor the stored velocity,
        // which keeps held_count_ in line with key_velocity_.
        if (key_velocity_[key] == 0) {
            ++held_count_;
            key_velocity_[key] = note.velocity;
            if (held_count_ == 1) {
                if (!latched_) {
                    current_step_ = 15;
                    clock_state_ = false;
                    phase_ = 0.0f;
                    // A countdown of 0 falls to -1 on the first tick, so the first step starts
                    // there and not a whole step later.
                    countdown_ = 0.0f;
                }
                switch (s.note_order) {
                    // SelectNext moves before it looks: 127 going up wraps to 0 and finds the
                    // lowest key, and 0 going down wraps to 127 and finds the highest.
                    case kUp: key_index_ = 127; break;
                    case kUpDown:
                    case kUpDownRepeat:
                        key_index_ = 0;
                        direction_up_ = false;
                        break;
                    case kDown: key_index_ = 0; break;
                    default: break;
                }
            }
        }
        // In chord order a new key joins at once, provided the latest step found notes, instead of
        // waiting for the next step.
        if (s.note_order == kChord && note_found_ && !latched_) StartChord(s, frame);
    } else if (key_velocity_[key] > 0) {
        if (held_count_ > 0) --held_count_;
        key_velocity_[key] = 0;
        if (held_count_ == 0 && s.latch == 1) latched_ = true;
    }
}

void Arpeggiator::Process(const ArpeggiatorSettings& s, const NoteEvent* notes, int count, int* read_position,
                          const float* clock, uint32_t frame_position, int n, bool sustain) {
    samples_per_tick_ = SamplesPerTick(sample_rate_, s.rate);
    const bool long_step = s.use_long_step != 0;

    // A new chord after every key was lifted replaces the latched one.
    bool force = false;
    // Looks ahead for a note-on within this block, without moving the read position. It must come
    // before hold_.Process, which takes the result. The 64-bit end keeps the sum from wrapping at
    // high frame positions.
    if (hold_.HeldCount() == 0 && !sustain && notes) {
        const uint64_t end = static_cast<uint64_t>(frame_position) + static_cast<uint64_t>(n > 0 ? n : 0);
        for (int i = read_position ? *read_position : 0; i < count && notes[i].frame_offset < end; ++i) {
            if (i >= 0 && notes[i].velocity > 0) {
                force = true;
                break;
            }
        }
    }
    hold_.Process(s.latch > 0, notes, count, read_position, frame_position, n, force, true, false);
    const NoteList& keys = hold_.Output();

    // Events of the previous call are dropped here, so the caller must have read them by now.
    output_.Clear();
    if (s.note_order == kUp) direction_up_ = true;
    if (s.note_order == kDown) direction_up_ = false;

    // Ticks per step: 240 with the own rate (a tick takes two tick periods, so a
    // step lasts 1/rate seconds), 60 per quarter note of the sync value with the
    // clock input.
    const int sync = s.sync < kSyncValueCount ? s.sync : kSyncValueCount - 1;
    const float step_ticks = sync > 0 ? 60.0f * get_sync_value_beats()[sync] : 240.0f;
    int next_key = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t frame = static_cast<uint32_t>(i);
        // Keys first: a first key restarts the clock, and the restarted clock
        // then runs from this very sample (a clock input already high starts
        // the first step at once).
        while (next_key < keys.Count() && keys[next_key].frame_offset <= frame_position + frame)
            ApplyNote(s, keys[next_key++], frame);

        const bool previous = clock_state_;
        bool state = previous;
        bool tick = false;
        if (sync <= 0) {
            phase_ += 1.0f;
            if (phase_ > samples_per_tick_) {
                // Subtracting the period rather than zeroing the phase keeps the fraction, so the
                // tempo does not drift. Only the rising half of the cycle counts as a tick.
                phase_ -= samples_per_tick_;
                if (!previous) {
                    tick = true;
                    state = true;
                } else {
                    state = false;
                }
            }
        } else {
            // A null clock reads as low, so a synced arpeggiator without a clock input gets no
            // ticks.
            state = clock && clock[i] > 0.1f;
            tick = state && !previous;
        }

        bool gate_end = false;
        bool new_step = false;
        if (tick) {
            countdown_ -= 1.0f;
            if (countdown_ >= 0.0f) {
                // With 240 ticks the countdown runs from 239 to 0. The gate ends when it reaches
                // 1, so the note lasts 238 ticks and leaves a short gap. With long steps the
                // release waits for the next step.
                gate_end = !long_step && countdown_ < 2.0f;
            } else {
                new_step = true;
                // Adding the length instead of assigning it carries a fractional remainder into
                // the next step.
                countdown_ += step_ticks;
            }
        }

        // Read before the step advances, so this is the step now ending.
        const int step_on = s.steps[current_step_ & 15];
        if (gate_end && !long_step && !previous && !output_.Full()) {
            if ((step_on == 1 && note_found_) || last_key_ >= 0) ReleaseSounding(s, frame);
        }

        if (new_step && !previous && !output_.Full()) {
            // Old notes are released before new ones are chosen; otherwise StartChord would skip
            // keys still marked as sounding and not strike them again.
            if ((step_on == 1 && note_found_) || last_key_ >= 0) ReleaseSounding(s, frame);
            note_found_ = false;
            // s.length is the index of the last step, not a count: 7 plays the eight steps 0 to 7.
            current_step_ = current_step_ >= s.length ? 0 : current_step_ + 1;
            if (s.steps[current_step_ & 15] == 1 && !output_.Full()) note_found_ = SelectNext(s);
            if (note_found_) {
                if (s.note_order == kChord) {
                    StartChord(s, frame);
                } else {
                    if (last_key_ >= 0) output_.Add(frame, last_key_, 0, 0);
                    output_.Add(frame, key_index_, selected_velocity_, 0);
                    // Remembered apart from the held keys, so the note can be released even after
                    // its key is lifted.
                    last_key_ = key_index_;
                }
            }
        }
        // Stored last, because the gate and step tests above compare against the state of the
        // previous sample.
        clock_state_ = state;
    }
}

}  // namespace qvn::keyboard

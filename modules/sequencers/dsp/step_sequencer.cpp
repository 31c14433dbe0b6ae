/*
 * Runs a step sequencer one audio frame at a time, driving gates, a stepped or gliding voltage, or
 * pitch with velocity and slide, depending on the family chosen in Init. Process calls Frame,
 * which turns clock edges into ticks; ticks fire the current step, and the end of a step leads to
 * StepAdvance and, at the end of a pattern, to PatternStart or the song. Numbered messages edit
 * the same state that the frames read. Playback uses current_pattern, while editing and display
 * use get_pattern, and the two can differ. Init has to come before Process, since it sets the
 * family and sample rate.
 */
#include "modules/sequencers/dsp/step_sequencer.h"

#include <cmath>

namespace qvn::sequencers {
namespace {

// Truncates toward zero; NaN and values beyond the int range give 0 (no
// undefined conversion).
int32_t Trunc(float v) noexcept {
    // The test is written as a negated range so that NaN, which fails both comparisons, also takes
    // the early return. The limits are the largest float magnitude below 2^31.
    if (!(v > -2147483520.0f && v < 2147483520.0f)) return 0;
    return static_cast<int32_t>(v);
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

// Level from which the sync, run and reset inputs count as high.
constexpr float kHigh = 0.1f;

}  // namespace

// Counts the outputs that follow the three common ones, which are values_[0] clock, values_[1]
// running and values_[2] reset. The family's own values start at values_[3].
int32_t StepSequencer::FamilyOutputs(StepFamily family) noexcept {
    switch (family) {
        case StepFamily::kDualGate: return 2;
        case StepFamily::kMulti: return 4;
        default: return 1;
    }
}

// Gates occupy values_ from index 3 upward. kMulti has one gate there, and its other three outputs
// hold pitch, velocity and slide.
int32_t StepSequencer::GateCount() const noexcept {
    return family_ == StepFamily::kDualGate ? 2 : (family_ == StepFamily::kVoltage ? 0 : 1);
}

void StepSequencer::Init(float sample_rate, StepFamily family, bool has_songs) noexcept {
    family_ = family;
    has_songs_ = has_songs;
    clock_.sample_rate = sample_rate;
    SetTempo(120.0f, 0.0f);
}

// Splits the tempo into whole beats (1 to 999) and tenths (0 to 9) and writes the limited values
// back. A NaN coarse value becomes 0 in Trunc and then 1.
void StepSequencer::SetTempo(float coarse, float fine) noexcept {
    const int32_t whole = Clamp(Trunc(coarse), 1, 999);
    const int32_t tenths = Clamp(Trunc(fine), 0, 9);
    tempo_coarse = static_cast<float>(whole);
    tempo_fine = static_cast<float>(tenths);
    // The clock must be set first because the glide time is worked out from its tempo. At 120 the
    // glide is 15 / 120 = 0.125 seconds.
    clock_.SetTempo(whole, tenths);
    // A glide lasts one step at the tempo.
    glide_time = 15.0f / clock_.tempo;
}

void StepSequencer::ResetSong(Song& song) noexcept { song = Song{}; }

// repeat_counter starts at 0 with a target of 1, so the first SongAdvance takes its repeat branch:
// it raises the counter to 1 and stays on the start entry instead of stepping past it.
void StepSequencer::RewindSong(Song& song) noexcept {
    song.play_position = song.start_position;
    song.loop_count = 1;
    song.loop_counter = 1;
    song.repeat_target = 1;
    song.repeat_counter = 0;
}

// Brings the state back into the ranges that the rest of the code indexes with, for when the
// fields have been filled from elsewhere. Going through SetTempo also recomputes glide_time.
void StepSequencer::Bound() noexcept {
    SetTempo(tempo_coarse, tempo_fine);
    // The playing pattern may be kSilentPattern, which SongAdvance selects for silence. The edited
    // and the next pattern must be user patterns.
    current_pattern = Clamp(current_pattern, 0, kSilentPattern);
    get_pattern = Clamp(get_pattern, 0, kPatterns - 1);
    next_pattern = Clamp(next_pattern, 0, kPatterns - 1);
    if (play_mode < 0 || play_mode > kRandom) play_mode = kForward;
    // An invalid pending mode falls back to play_mode, so play_mode has to be corrected first.
    if (pending_play_mode < 0 || pending_play_mode > kRandom) pending_play_mode = play_mode;
    current_song = Clamp(current_song, 0, kSongs - 1);
    step_ = Clamp(step_, 0, kSteps - 1);
    for (Pattern& p : patterns) {
        p.active_last = Clamp(p.active_last, 0, kSteps - 1);
        p.selected_last = Clamp(p.selected_last, 0, kSteps - 1);
        p.shuffle_length = Clamp(p.shuffle_length, 0, kSteps - 1);
    }
    for (Song& g : songs) {
        g.play_position = Clamp(g.play_position, 0, kSongEntries - 1);
        // The song view shows rows 0 to 8 from edit_position, and this limit keeps all nine inside
        // the song.
        g.edit_position = Clamp(g.edit_position, 0, kSongEntries - 10);
        g.loop_start = Clamp(g.loop_start, 0, kSongEntries - 1);
        g.start_position = Clamp(g.start_position, 0, kSongEntries - 1);
        g.last_used = Clamp(g.last_used, -1, kSongEntries - 1);
        for (SongEntry& e : g.entries) e.pattern = Clamp(e.pattern, 0, kPatterns);
    }
}

// ---- frames ----

void StepSequencer::Process(const float* sync_in, const float* run_in, const float* reset_in, float* const* outputs,
                            int32_t n) noexcept {
    const int32_t count = this->outputs();
    // Outputs are copied frame by frame from values_, which keeps its contents between frames and
    // calls. A missing input reads as 0, and a missing output is skipped while the sequencer still
    // advances.
    for (int32_t k = 0; k < n; ++k) {
        Frame(sync_in ? sync_in[k] : 0.0f, run_in ? run_in[k] : 0.0f, reset_in ? reset_in[k] : 0.0f);
        for (int32_t o = 0; o < count; ++o)
            if (outputs[o]) outputs[o][k] = values_[o];
    }
}

// The order matters: reset first, then the clock, then a run change, then the step logic. A reset
// and a clock edge in the same frame therefore count from the rewound position.
void StepSequencer::Frame(float sync, float run, float reset) noexcept {
    const bool reset_high = reset >= kHigh;
    const bool run_high = run >= kHigh;
    // Only a rising edge of reset asks for a rewind; holding the input high does not repeat it.
    if (!reset_pending_ && reset_high) reset_pending_ = !previous_reset_;
    // The run input acts when its level changes, not by its level, so a steady input does not
    // override play and stop messages.
    if (!run_change_pending_ && run_high != previous_run_) {
        run_change_pending_ = true;
        pending_run_state_ = run_high ? 1 : 0;
        PostInt(kMsgPlay, pending_run_state_);
    }
    // The reset output is 1 for the single frame in which Rewind runs and returns to 0 in the
    // next.
    if (reset_pending_)
        Rewind();
    else
        values_[2] = 0.0f;

    // Source 1 follows the sync input and source 0 the internal clock. With another value the
    // clock bit keeps its last state, so no new edges arise.
    if (clock_source == 1)
        clock_bit_ = sync >= kHigh;
    else if (clock_source == 0)
        clock_bit_ = clock_.Internal() > 0.5f;
    values_[0] = clock_bit_ ? 1.0f : 0.0f;

    // Starting and stopping wait for a rising clock edge. A start can then tick on that same edge,
    // and a stop takes effect before that edge could tick.
    if (run_change_pending_ && clock_bit_ && !previous_clock_bit_) {
        current_state = pending_run_state_;
        run_change_pending_ = false;
    }

    if (current_state == 1) {
        values_[1] = 1.0f;
        // A pattern is started before a step is advanced, and both come before the tick, so
        // Trigger sees the step that has just been chosen.
        if (!pattern_started_) {
            pattern_started_ = true;
            PatternStart();
        }
        if (!step_started_) {
            step_started_ = true;
            StepAdvance();
        }
        // edge_state_ lets a high clock count once; it is cleared when the clock goes low, which
        // arms the next tick.
        if (!clock_bit_) {
            edge_state_ = false;
        } else if (!edge_state_) {
            edge_state_ = true;
            Tick();
        }
    } else {
        // While stopped, the family outputs are held at 0. For the voltage family stepped_ is
        // cleared instead, since values_[3] is derived from it below.
        values_[1] = 0.0f;
        switch (family_) {
            case StepFamily::kDualGate: values_[3] = values_[4] = 0.0f; break;
            case StepFamily::kSingleGate: values_[3] = 0.0f; break;
            case StepFamily::kVoltage: stepped_ = 0.0f; break;
            case StepFamily::kMulti: values_[3] = values_[4] = values_[5] = values_[6] = 0.0f; break;
        }
    }

    if (family_ == StepFamily::kVoltage) {
        // The ramp moves once per frame rather than per tick, so the glide stays smooth between
        // clock edges. The countdown ends it after the planned number of frames.
        if (ramp_frames_ != 0) {
            ramp_value_ += ramp_increment_;
            --ramp_frames_;
        }
        values_[3] = patterns[current_pattern].glide != 0 ? ramp_value_ : stepped_;
    }
    previous_run_ = run_high;
    previous_reset_ = reset_high;
    previous_clock_bit_ = clock_bit_;
}

// Returns the tick count, gates and step to the start. Clearing pattern_started_ makes Frame call
// PatternStart again once the sequencer runs.
void StepSequencer::Rewind() noexcept {
    tick_count_ = 0;
    pattern_started_ = false;
    for (int32_t k = 0; k < 2; ++k) gate_elapsed_[k] = gate_length_[k] = 0.0f;
    if (has_songs_) {
        RewindSong(CurrentSong());
        PostSongView();
    }
    if (family_ == StepFamily::kVoltage) {
        // Must come before step_ is set to 0, because it clears the position mark of the step that
        // was playing.
        PostInt(144 + step_, 0);
        stepped_ = ramp_value_ = ramp_increment_ = 0.0f;
        ramp_frames_ = 0;
    } else {
        // Reposting the whole pattern restores the step light that Trigger inverted.
        PostPatternView();
    }
    values_[2] = 1.0f;
    if (family_ == StepFamily::kDualGate) values_[4] = 0.0f;
    // Drops the gates, and for kMulti the slide as well. Pitch and velocity in values_[4] and
    // values_[5] keep their last values.
    if (family_ != StepFamily::kVoltage) values_[3] = 0.0f;
    if (family_ == StepFamily::kMulti) values_[6] = 0.0f;
    step_ = 0;
    reset_pending_ = false;
}

// Old gates are counted down before Trigger fires new ones. A gate that expires on the tick where
// its step fires again thus ends the frame high, with no gap.
void StepSequencer::Tick() noexcept {
    for (int32_t k = 0; k < GateCount(); ++k) {
        if (gate_elapsed_[k] >= gate_length_[k])
            values_[3 + k] = 0.0f;
        else
            gate_elapsed_[k] += 1.0f;
    }
    Trigger();
    // Trigger has already run with the old count, so a step's first tick is compared as tick 0.
    // After the last tick, clearing step_started_ makes the next frame call StepAdvance.
    if (tick_count_ < kTicksPerStep - 1) {
        ++tick_count_;
    } else {
        tick_count_ = 0;
        step_started_ = false;
        StepEnd();
    }
}

// A gate still running is not cut short: with length 60, 10 elapsed and a minimum of 30, the
// remaining 50 is kept. The elapsed count starts at 1 because the firing tick counts, so a gate of
// 30 falls on the 30th tick after it.
void StepSequencer::FireGate(int32_t k, float minimum) noexcept {
    values_[3 + k] = 1.0f;
    const float left = gate_length_[k] - gate_elapsed_[k];
    gate_length_[k] = left > minimum ? left : minimum;
    gate_elapsed_[k] = 1.0f;
}

// Gives the tick within the step at which it fires, with swing added on odd step indices. With
// delay 0.25 and swing 0.5, step 2 fires on tick 15 and step 3 on tick 45.
int32_t StepSequencer::TriggerTick(float delay) const noexcept {
    const float w = (step_ & 1) ? swing : 0.0f;
    return Trunc(60.0f * (delay + w));
}

void StepSequencer::Trigger() noexcept {
    const int32_t s = step_;
    const Step& p = patterns[current_pattern].steps[s];
    // `p` is the step being played and `g` the same position in the edited pattern. Outputs follow
    // `p`, while the lights posted below follow `g`.
    const Step& g = patterns[get_pattern].steps[s];
    const int32_t c = tick_count_;
    switch (family_) {
        case StepFamily::kDualGate:
            if (c == TriggerTick(p.delay1)) {
                if (p.gate1 == 1) FireGate(0, 30.0f);
                // The light is posted inverted, so the playing position shows on both set and
                // unset steps. StepEnd posts the true state again.
                PostInt(176 + s, g.gate1 != 1 ? 1 : 0);
            }
            if (c == TriggerTick(p.delay2)) {
                if (p.gate2 == 1) FireGate(1, 30.0f);
                PostInt(192 + s, g.gate2 != 1 ? 1 : 0);
            }
            break;
        case StepFamily::kSingleGate:
            if (c == TriggerTick(0.0f)) {
                if (p.gate1 == 1) FireGate(0, 30.0f);
                PostInt(96 + s, g.gate1 != 1 ? 1 : 0);
            }
            break;
        case StepFamily::kVoltage:
            if (c == TriggerTick(0.0f)) {
                const float a = static_cast<float>(p.value) / 64.0f;
                // The glide target is the next step in the array, wrapping from 15 to 0, whatever
                // the play mode or pattern length.
                const float b = static_cast<float>(patterns[current_pattern].steps[(s + 1) & 15].value) / 64.0f;
                // Maps the stored value so that 0 gives -1, 64 gives 0 and 96 gives 0.5.
                stepped_ = a - 1.0f;
                // At 48000 Hz and 0.125 seconds this is 6000 frames. A count of zero or less jumps
                // straight to the target and avoids dividing by zero.
                const int32_t frames = Trunc(clock_.sample_rate * glide_time);
                if (frames <= 0) {
                    ramp_value_ = b - 1.0f;
                    ramp_frames_ = 0;
                } else {
                    ramp_value_ = a - 1.0f;
                    ramp_increment_ = (b - a) / static_cast<float>(frames);
                    ramp_frames_ = frames;
                }
                if (get_pattern == current_pattern) PostInt(144 + s, 1);
            }
            break;
        case StepFamily::kMulti:
            if (c == TriggerTick(p.delay1)) {
                if (p.gate1 == 1) {
                    // One unit is an octave: note 60 with fine 63 gives 0, note 72 gives 1, and
                    // each fine unit adds 1/1200. The 0.0525 offset puts the middle of the fine
                    // range at zero.
                    values_[4] = static_cast<float>(p.fine) * 0.00083333335f - 0.0525f +
                                 static_cast<float>(p.note) * 0.083333336f - 5.0f;
                    values_[5] = p.velocity;
                    values_[6] = p.slide != 0 ? 1.0f : 0.0f;
                    // A slide step holds its gate for 60 ticks instead of 30.
                    FireGate(0, p.slide != 0 ? 60.0f : 30.0f);
                }
                PostInt(96 + s, g.gate1 != 1 ? 1 : 0);
            }
            break;
    }
}

// Puts back the light that Trigger inverted. It relies on step_ still naming the finished step,
// which holds because StepAdvance runs in the next frame.
void StepSequencer::StepEnd() noexcept {
    const int32_t s = step_;
    const Step& g = patterns[get_pattern].steps[s];
    switch (family_) {
        case StepFamily::kDualGate:
            PostInt(176 + s, g.gate1 == 1 ? 1 : 0);
            PostInt(192 + s, g.gate2 == 1 ? 1 : 0);
            break;
        case StepFamily::kVoltage: PostInt(144 + s, 0); break;
        default: PostInt(96 + s, g.gate1 == 1 ? 1 : 0); break;
    }
}

// ---- patterns and play modes ----

void StepSequencer::Redraw(Pattern& p) noexcept {
    // The order is kept from pass to pass until the pattern's length changes or a reshuffle is
    // asked for.
    if (!reshuffle_ && p.shuffle_length == p.active_last) return;
    // The draws are independent, so one step may appear several times and another not at all.
    for (int32_t& k : shuffle_order_) k = random_.Next() % (p.active_last + 1);
    p.shuffle_length = p.active_last;
    reshuffle_ = false;
}

void StepSequencer::ChooseFirstStep() noexcept {
    Pattern& p = patterns[current_pattern];
    switch (play_mode) {
        case kForward:
        case kPingPong: step_ = 0; break;
        case kBackward: step_ = p.selected_last; break;
        case kShuffle:
            Redraw(p);
            shuffle_index_ = 0;
            step_ = shuffle_order_[0];
            break;
        case kRandom:
            step_ = random_.Next() % (p.active_last + 1);
            random_count_ = 0;
            break;
        default: break;
    }
}

// Runs in the first running frame after a rewind or a finished pattern. Changes of pattern and
// play mode made while running wait until here, so they do not cut into a pattern.
void StepSequencer::PatternStart() noexcept {
    // In song mode the song picks the pattern. The step stays where it was left unless the song
    // entry changes the play mode.
    if (has_songs_ && mode == 1) {
        SongAdvance();
        PostSongView();
        return;
    }
    if (has_songs_ && mode != 0) return;
    if (current_pattern != next_pattern) {
        current_pattern = get_pattern = next_pattern;
        PostPatternView();
    }
    if (play_mode != pending_play_mode) play_mode = pending_play_mode;
    ChooseFirstStep();
}

// Moves to the next step and notes whether the pattern has ended. The end does not choose a new
// start here; it clears pattern_started_, and the next frame's PatternStart does the rest.
void StepSequencer::StepAdvance() noexcept {
    Pattern& p = patterns[current_pattern];
    const int32_t last = p.active_last;
    bool end = false;
    switch (play_mode) {
        case kForward: {
            const int32_t old = step_;
            step_ = old + 1;
            // With last 3 the steps run 0, 1, 2, 3 and then wrap. A newly selected last step is
            // adopted here, so it applies from the next pass.
            if (old >= last) step_ = 0, p.active_last = p.selected_last, end = true;
            break;
        }
        case kBackward: {
            const int32_t old = step_;
            step_ = old - 1;
            if (old <= 0) step_ = p.selected_last, end = true;
            break;
        }
        case kPingPong:
            if (direction_down_ == 0) {
                if (step_ >= last)
                    direction_down_ = 1;  // the top step plays twice
                else
                    ++step_;
            } else {
                // The bottom step repeats as well, since PatternStart sets step 0 again. With last
                // 3 the order is 0 1 2 3 3 2 1 0, then 0 1 and so on.
                if (step_ <= 0)
                    direction_down_ = 0, p.active_last = p.selected_last, end = true;
                else
                    --step_;
            }
            break;
        case kShuffle: {
            Redraw(p);
            const int32_t old = Clamp(shuffle_index_, 0, kSteps - 1);
            step_ = shuffle_order_[old];
            shuffle_index_ = old + 1;
            if (old >= last) shuffle_index_ = 0, p.active_last = p.selected_last, end = true;
            break;
        }
        case kRandom:
            step_ = random_.Next() % (last + 1);
            if (random_count_ > last) p.active_last = p.selected_last, end = true, random_count_ = 0;
            ++random_count_;
            break;
        default: break;
    }
    // Keeps the step usable as an index whatever the branch above produced.
    step_ = Clamp(step_, 0, kSteps - 1);
    if (!end) return;
    pattern_started_ = false;
    // In song mode a single play ends with the song, not the pattern, so SongAdvance handles
    // `once`.
    if (has_songs_ && mode != 0) return;
    if (once != 0)
        RequestStop();
    else if (has_songs_ && family_ == StepFamily::kVoltage)
        CurrentSong().play_position = CurrentSong().start_position;
}

// The rewind happens in the next frame, while the stop waits for the next rising clock edge. Both
// go through the pending flags, so the current frame finishes undisturbed.
void StepSequencer::RequestStop() noexcept {
    reset_pending_ = true;
    run_change_pending_ = true;
    pending_run_state_ = 0;
    PostInt(kMsgPlay, 0);
}

// ---- songs ----

void StepSequencer::SongAdvance() noexcept {
    Song& g = CurrentSong();
    int32_t p = Clamp(g.play_position, 0, kSongEntries - 1);
    // An entry with repeat_count 2 plays twice: the counter is 1 on arrival, 2 after one repeat,
    // and then the song moves on. A count of 0 still plays once.
    if (g.repeat_counter < g.repeat_target) {
        ++g.repeat_counter;
    } else if (g.entries[p].loop_mark == 2) {
        // With a loop start at entry 2, a count of 3 and the end mark at entry 4, entries 2 to 4
        // play three times before entry 5. An end mark without a start passes through, as both
        // counters are then 1.
        if (g.loop_counter < g.loop_count) {
            ++g.loop_counter;
            p = Clamp(g.loop_start, 0, kSongEntries - 1);
            g.repeat_counter = 1;
        } else {
            ++p;
            g.loop_counter = g.repeat_counter = g.loop_count = 1;
        }
    } else {
        ++p;
        g.repeat_counter = 1;
    }
    // Past the last entry the song ends as at an empty entry.
    bool silent = false;
    // The bound is tested before the entry is read. At the end of the song, `once` asks for a stop
    // with silence, and otherwise play returns to the start position.
    if (p >= kSongEntries || g.entries[p].pattern <= 0) {
        if (once != 0) {
            RequestStop();
            silent = true;
            if (p >= kSongEntries) p = kSongEntries - 1;
        } else {
            p = Clamp(g.start_position, 0, kSongEntries - 1);
        }
    }
    g.play_position = p;
    const SongEntry& e = g.entries[p];
    g.repeat_target = e.repeat_count;
    // The loop's start and count are remembered here for the end mark to use. loop_counter is left
    // alone, since this entry is reached again on each pass.
    if (e.loop_mark == 1) {
        g.loop_count = e.loop_count;
        g.loop_start = p;
    }
    // The stored value is one above the mode, so 1 selects mode 0 and 4 selects mode 3. Other
    // values leave the mode as it is.
    if (e.play_mode_change >= 1 && e.play_mode_change <= 4) {
        play_mode = pending_play_mode = e.play_mode_change - 1;
        ChooseFirstStep();
        PostInt(kMsgPlayMode, play_mode);
    }
    const int32_t pattern = Clamp(e.pattern, 0, kPatterns);
    if (pattern == 0 || silent) {
        // get_pattern is not touched, so the view stays on the last shown pattern while silence
        // plays.
        current_pattern = kSilentPattern;
    } else {
        current_pattern = get_pattern = pattern - 1;
        PostInt(kMsgPattern, current_pattern);
        PostPatternView();
    }
}

// Does no range check; SongMessage tests row_ok before calling it. The const form returns null for
// a row outside the song.
SongEntry& StepSequencer::Row(int32_t r) noexcept {
    return CurrentSong().entries[CurrentSong().edit_position + r];
}

const SongEntry* StepSequencer::Row(int32_t r) const noexcept {
    const int32_t at = CurrentSong().edit_position + r;
    return at >= 0 && at < kSongEntries ? &CurrentSong().entries[at] : nullptr;
}

// Row messages carry the group in the upper bits and the row in the low four, so 323 is row 3 of
// group 320. Returning false passes the message on to StepMessage.
bool StepSequencer::SongMessage(int32_t id, float v) noexcept {
    Song& g = CurrentSong();
    const int32_t r = id & 15;
    const int32_t at = g.edit_position + r;
    const bool row_ok = r <= 8 && at >= 0 && at < kSongEntries;
    // Keeps last_used at the highest entry edited so far.
    auto extend = [&] {
        if (at > g.last_used) g.last_used = at;
    };
    if (id >= 320 && id < 432 && (id & 15) <= 15) {
        const int32_t base = id - r;
        if (base != 320 && base != 336 && base != 352 && base != 384 && base != 416) return false;
        if (!row_ok) return true;  // a row beyond the song changes nothing
        SongEntry& e = Row(r);
        switch (base) {
            case 320:
                e.pattern = Clamp(Trunc(v), 0, kPatterns);
                extend();
                break;
            case 336:
                // Mark 1 starts a loop and gives it a count of 1, while other marks reset the
                // count to 0. The new count is posted so the interface agrees.
                e.loop_mark = Trunc(v);
                if (e.loop_mark == 1) {
                    e.loop_count = 1;
                    PostInt(352 + r, 1);
                    extend();
                } else {
                    e.loop_count = 0;
                    PostInt(352 + r, 0);
                }
                break;
            case 352:
                // A count is accepted only on an entry that starts a loop, so the mark must be
                // sent first. Otherwise 0 is posted back, and a count below 1 becomes 1.
                if (e.loop_mark == 1) {
                    const int32_t n = Trunc(v);
                    if (n >= 1) {
                        e.loop_count = n;
                    } else {
                        e.loop_count = 1;
                        PostInt(352 + r, 1);
                    }
                } else {
                    PostInt(352 + r, 0);
                }
                break;
            case 384:
                // The message carries the extra repeats and the entry the total number of plays,
                // so 1 is stored as 2. The upper limit keeps the addition from overflowing.
                e.repeat_count = Clamp(Trunc(v), -1, 1 << 20) + 1;
                extend();
                break;
            case 416:
                e.play_mode_change = Trunc(v);
                extend();
                break;
        }
        return true;
    }
    switch (id) {
        case kMsgSongMode: mode = Trunc(v); return true;
        case kMsgPlayFromPosition:
            if (v > 0.0f) {
                g.start_position = g.play_position = g.edit_position;
                PostSongView();
            }
            return true;
        case 1006:
        case 1007:
            // Acts on the press, when the value is 1, and ignores the release.
            if (v == 1.0f) {
                g.edit_position = Clamp(g.edit_position + (id == 1006 ? -1 : 1), 0, kSongEntries - 10);
                PostInt(1010, g.edit_position);
                PostSongView();
            }
            return true;
        case 1008:
            if (v == 1.0f) {
                // Shifts from the end downward so that each entry is copied before it is
                // overwritten. The last entry of the song drops out.
                for (int32_t i = kSongEntries - 1; i > g.edit_position; --i) g.entries[i] = g.entries[i - 1];
                g.entries[g.edit_position] = SongEntry{};
                if (g.last_used < kSongEntries - 1) ++g.last_used;
                PostSongView();
            }
            return true;
        case 1009:
            if (v == 1.0f) {
                // Closes the gap from the deleted entry upward, then leaves an empty entry at the
                // end.
                for (int32_t i = g.edit_position; i < kSongEntries - 1; ++i) g.entries[i] = g.entries[i + 1];
                g.entries[kSongEntries - 1] = SongEntry{};
                PostSongView();
            }
            return true;
        case 1010:
            g.edit_position = Clamp(Trunc(v), 0, kSongEntries - 10);
            PostSongView();
            return true;
        case kMsgSong:
            // The song can be changed only while stopped; a request during play is accepted as
            // handled but has no effect.
            if (current_state == 0) {
                const int32_t n = Trunc(v);
                if (n >= 0 && n < kSongs) {
                    current_song = n;
                    PostSongView();
                }
            }
            return true;
        default: return false;
    }
}

// Mirrors SongMessage. Repeats and loop passes are reported one lower than stored, matching the
// interface's counting from 0, and rows outside the song read as 0.
bool StepSequencer::SongAnswer(int32_t id, int32_t& value) const noexcept {
    const Song& g = CurrentSong();
    const int32_t r = id & 15;
    if (id >= 304 && id < 432) {
        const SongEntry* e = Row(r);
        switch (id - r) {
            case 304: value = g.edit_position + r; return true;
            case 320: value = e ? e->pattern : 0; return true;
            case 336: value = e ? e->loop_mark : 0; return true;
            case 352: value = e ? e->loop_count : 0; return true;
            case 384: value = e ? e->repeat_count - 1 : 0; return true;
            case 416: value = e ? e->play_mode_change : 0; return true;
            default: return false;
        }
    }
    switch (id) {
        case kMsgSongMode: value = mode; return true;
        case 1000: value = g.play_position; return true;
        case 1001: value = g.entries[Clamp(g.play_position, 0, kSongEntries - 1)].pattern; return true;
        case 1002: value = g.repeat_counter - 1; return true;
        case 1003: value = g.repeat_target - 1; return true;
        case 1004: value = g.loop_counter - 1; return true;
        case 1005: value = g.loop_count - 1; return true;
        case kMsgSong: value = current_song; return true;
        default: return false;
    }
}

// ---- messages ----

void StepSequencer::LastStep(int32_t k, float v) noexcept {
    Pattern& g = patterns[get_pattern];
    if (v == 1.0f) {
        g.selected_last = k;
        PostInt(g.lit_button, 0);
        g.lit_button = kMsgLastStep + k;
    } else {
        g.selected_last = 15;
        g.lit_button = 127;
        if ((family_ == StepFamily::kDualGate && !has_songs_) || family_ == StepFamily::kMulti) PostInt(127, 1);
    }
    // While running, only selected_last changes. Playing forward with 16 steps and choosing index
    // 7 during step 10, the pass still runs to 15 and the next one has eight steps.
    if (current_state == 0) {
        g.active_last = g.selected_last;
        PostPatternView();
    }
}

// In song mode this changes only what is shown and edited. In pattern mode a stopped sequencer
// switches at once, and a running one switches at the next PatternStart.
void StepSequencer::SelectPattern(int32_t n) noexcept {
    if (n < 0 || n >= kPatterns) return;  // only the user's patterns are selected
    next_pattern = n;
    if (has_songs_ && mode == 1) {
        get_pattern = n;
        PostPatternView();
    } else if ((!has_songs_ || mode == 0) && current_state == 0) {
        current_pattern = get_pattern = n;
        PostPatternView();
    }
}

// The low four bits give the step and the rest the kind of value, so 195 is step 3 of group 192.
// Edits go to the shown pattern, and false means the family does not know the id.
bool StepSequencer::StepMessage(int32_t id, float v) noexcept {
    Step& st = patterns[get_pattern].steps[id & 15];
    const int32_t base = id & ~15;
    switch (family_) {
        case StepFamily::kDualGate:
            switch (base) {
                case 176: st.gate1 = Trunc(v); return true;
                case 192: st.gate2 = Trunc(v); return true;
                // Dividing by 128 makes 64 a delay of 0.5, which TriggerTick turns into tick 30.
                case 208: st.delay1 = v * 0.0078125f; return true;
                case 224: st.delay2 = v * 0.0078125f; return true;
                default: return false;
            }
        case StepFamily::kSingleGate:
            if (base != 96) return false;
            st.gate1 = Trunc(v);
            return true;
        case StepFamily::kVoltage:
            if (base == 160) {
                st.value = Trunc(v);
                return true;
            }
            // Group 144 is the position mark that the sequencer posts itself, so a message for it
            // is accepted without effect.
            if (base == 144) return true;
            if (id == kMsgGlide) {
                patterns[get_pattern].glide = v > 0.0f ? 1 : 0;
                return true;
            }
            if (id == 0) {
                // Takes a new sample rate, ignoring zero, negative and non-finite values. The
                // tempo is then set again for the new rate.
                if (v > 0.0f && std::isfinite(v)) {
                    clock_.SetSampleRate(v);
                    SetTempo(tempo_coarse, tempo_fine);
                }
                return true;
            }
            return false;
        case StepFamily::kMulti:
            switch (base) {
                case 16: {
                    // Three values share one number: note in bits 0 to 6, fine in bits 7 to 13 and
                    // the display flag in bit 14. For example, 8124 is 63 * 128 + 60, meaning fine
                    // 63 and note 60.
                    const int32_t w = Trunc(v);
                    st.note = w & 127;
                    st.fine = (w >> 7) & 127;
                    pitch_display = (w >> 14) & 1;
                    return true;
                }
                case 32: st.velocity = v * 0.007874016f; return true;
                case 48: st.delay1 = v * 0.0078125f; return true;
                case 80: st.slide = Trunc(v); return true;
                case 96: st.gate1 = Trunc(v); return true;
                default: break;
            }
            if (id == kMsgPitchDisplay) {
                pitch_display = Trunc(v);
                // The packed pitch of every step contains the display flag, so all sixteen are
                // posted again.
                for (int32_t s = 0; s < kSteps; ++s) Post(16 + s);
                return true;
            }
            return false;
    }
    return false;
}

// Undoes the scaling of StepMessage for the shown pattern. The two must change together, or a
// value read back would differ from the one sent.
bool StepSequencer::StepAnswer(int32_t id, int32_t& value) const noexcept {
    const Step& st = patterns[get_pattern].steps[id & 15];
    const int32_t base = id & ~15;
    switch (family_) {
        case StepFamily::kDualGate:
            switch (base) {
                case 176: value = st.gate1; return true;
                case 192: value = st.gate2; return true;
                case 208: value = Trunc(st.delay1 * 128.0f); return true;
                case 224: value = Trunc(st.delay2 * 128.0f); return true;
                default: return false;
            }
        case StepFamily::kSingleGate:
            if (base != 96) return false;
            value = st.gate1;
            return true;
        case StepFamily::kVoltage:
            if (base == 160) return value = st.value, true;
            if (base == 144) return value = 0, true;
            if (id == kMsgGlide) return value = patterns[get_pattern].glide, true;
            return false;
        case StepFamily::kMulti:
            switch (base) {
                case 16: value = (pitch_display << 14) + (st.fine << 7) + st.note; return true;
                case 32: value = Trunc(st.velocity * 127.0f); return true;
                case 48: value = Trunc(st.delay1 * 128.0f); return true;
                case 80: value = st.slide; return true;
                case 96: value = st.gate1; return true;
                default: break;
            }
            if (id == kMsgPitchDisplay) return value = pitch_display, true;
            return false;
    }
    return false;
}

// Common controls are tried first, then the last-step buttons, the song and finally the steps. An
// id that an earlier stage handles does not reach the later ones.
bool StepSequencer::SetMessage(int32_t id, float v) noexcept {
    switch (id) {
        case kMsgPlay:
            // Overrides a change still pending. Like the run input, it takes effect on the next
            // rising clock edge.
            run_change_pending_ = true;
            pending_run_state_ = Trunc(v) != 0 ? 1 : 0;
            return true;
        case kMsgStop:
            if (v == 1.0f) RequestStop();
            return true;
        // The interface counts the coarse tempo from 0, so 119 means 120. Answer subtracts the 1
        // again.
        case kMsgTempoCoarse: SetTempo(v + 1.0f, tempo_fine); return true;
        case kMsgTempoFine: SetTempo(tempo_coarse, v); return true;
        // The full value of 127 gives 0.5, which moves odd steps 30 ticks later.
        case kMsgSwing: swing = v * 0.003937008f; return true;
        case kMsgPlayMode: {
            const int32_t m = Trunc(v);
            if (m < kForward || m > kRandom) return true;  // unknown modes are ignored
            pending_play_mode = m;
            // While running, the new mode stays pending until PatternStart, and a stopped
            // sequencer takes it at once.
            if (current_state == 0) play_mode = m;
            return true;
        }
        case kMsgReshuffle:
            if (v != 0.0f) reshuffle_ = true;
            return true;
        case kMsgClockSource: clock_source = Trunc(v); return true;
        case kMsgOnce: once = v > 0.0f ? 1 : 0; return true;
        case kMsgPattern: SelectPattern(Trunc(v)); return true;
        default: break;
    }
    if (id >= kMsgLastStep && id < kMsgLastStep + kSteps && HasLastStepButtons()) {
        LastStep(id - kMsgLastStep, v);
        return true;
    }
    if (has_songs_ && SongMessage(id, v)) return true;
    return StepMessage(id, v);
}

// Looks an id up in the same order as SetMessage. The return value tells whether the id was known,
// and `value` is meaningful only when it is true.
bool StepSequencer::Answer(int32_t id, int32_t& value) const noexcept {
    switch (id) {
        case kMsgPlay:
        case kMsgStop: value = current_state; return true;
        case kMsgTempoCoarse: value = Trunc(tempo_coarse) - 1; return true;
        case kMsgTempoFine: value = Trunc(tempo_fine); return true;
        case kMsgSwing: value = Trunc(swing * 254.0f); return true;
        case kMsgPlayMode: value = play_mode; return true;
        case kMsgClockSource: value = clock_source; return true;
        case kMsgOnce: value = once; return true;
        case kMsgPattern: value = current_pattern; return true;
        default: break;
    }
    if (id >= kMsgLastStep && id < kMsgLastStep + kSteps && HasLastStepButtons()) {
        // Reports the length in effect, so a last step chosen during play shows here once it has
        // been adopted.
        value = patterns[get_pattern].active_last == id - kMsgLastStep ? 1 : 0;
        return true;
    }
    if (has_songs_ && SongAnswer(id, value)) return true;
    return StepAnswer(id, value);
}

// ---- interface views ----

void StepSequencer::PostPatternView() noexcept {
    for (int32_t s = 0; s < kSteps; ++s) {
        switch (family_) {
            case StepFamily::kDualGate:
                for (int32_t id : {176, 192, 208, 224, 112}) Post(id + s);
                break;
            case StepFamily::kSingleGate: Post(96 + s); break;
            case StepFamily::kVoltage:
                for (int32_t id : {160, 112, 144}) Post(id + s);
                break;
            case StepFamily::kMulti:
                for (int32_t id : {16, 32, 48, 80, 96, 112}) Post(id + s);
                break;
        }
    }
    if (family_ == StepFamily::kVoltage) Post(kMsgGlide);
}

// Posts the six song counters and then nine rows per group, the same rows 0 to 8 that SongMessage
// accepts.
void StepSequencer::PostSongView() noexcept {
    for (int32_t id = 1000; id <= 1005; ++id) Post(id);
    for (int32_t r = 0; r <= 8; ++r)
        for (int32_t id : {304, 320, 336, 352, 368, 384, 400, 416}) Post(id + r);
}

// Posts the common controls first, then the views that suit the family, with the song ids left out
// when there are no songs.
void StepSequencer::PostAll() noexcept {
    for (int32_t id : {1, 10, 4, 5, 6, 7, 10000, 14}) Post(id);
    if (has_songs_) Post(kMsgSong), Post(kMsgSongMode);
    PostPatternView();
    if (family_ == StepFamily::kVoltage) Post(kMsgGlide);
    if (family_ == StepFamily::kMulti) Post(kMsgPitchDisplay);
    if (has_songs_) PostSongView();
}

}  // namespace qvn::sequencers

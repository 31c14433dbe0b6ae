#pragma once
// When an electric-piano voice recomputes its resonator coefficients: on the
// first held sample (note-on), on the first sample after the gate falls
// (release, or a fast cut when the pitch moved, the pedal is down or the
// velocity is 0), and while nothing else happens, on every 21st sample when
// the pitch or the noise frequency changed since the last recompute. The
// expensive coefficient work (sines, tangents, powers) thus runs at note
// events and at most once every 21 samples during a glide.
#include <algorithm>
#include <cstddef>

#include "modules/electric_piano/dsp/mallet_exciter.h"
#include "modules/electric_piano/dsp/pick_up.h"

namespace qvn::electric_piano {

class RecomputeSchedule {
public:
    enum class Action { kNone, kNoteOn, kRelease, kCut };

    RecomputeSchedule() = default;
    RecomputeSchedule(const RecomputeSchedule&) = delete;
    RecomputeSchedule& operator=(const RecomputeSchedule&) = delete;

    // One sample. The note flag is already updated when an action is
    // returned; the caller recomputes, then calls Done.
    Action Step(bool held, float pitch, float velocity, bool sustain, float noise_pitch) noexcept {
        Action action = Action::kNone;
        const bool check = counter_ == 0 && (pitch != last_pitch_ || noise_pitch != last_noise_pitch_);
        if (held) {
            if (!note_) {
                note_ = true;
                action = Action::kNoteOn;
            } else if (check) {
                action = Action::kNoteOn;
            }
        } else if (note_) {
            note_ = false;
            action = (pitch != last_pitch_ || sustain || velocity == 0.0f) ? Action::kCut : Action::kRelease;
        } else if (check) {
            action = Action::kRelease;
        }
        counter_ = counter_ <= 0 ? 20 : counter_ - 1;
        return action;
    }

    // Every recompute ends here: its pitch and noise frequency become the
    // reference of the periodic check.
    void Done(float pitch, float noise_pitch) noexcept {
        last_pitch_ = pitch;
        last_noise_pitch_ = noise_pitch;
    }

    // Note flag and counter cleared: the next sample may recompute.
    void Reset() noexcept {
        note_ = false;
        counter_ = 0;
    }

    // n samples on which Step returns kNone: only the counter moves.
    void Advance(int n) noexcept {
        if (n <= 0) return;
        if (n <= counter_) {
            counter_ -= n;
        } else {
            const int c = counter_ > 0 ? counter_ : 0;
            counter_ = 20 - (n - c - 1) % 21;
        }
    }

    bool note() const noexcept { return note_; }
    float last_pitch() const noexcept { return last_pitch_; }
    float last_noise_pitch() const noexcept { return last_noise_pitch_; }
    // Samples until the next periodic check (0: this sample checks).
    int counter() const noexcept { return counter_; }

private:
    bool note_ = false;
    int counter_ = 0;
    float last_pitch_ = 0.0f;
    float last_noise_pitch_ = 0.0f;
};

// How many samples from the start of a voice's signals pass without an
// event: no gate edge, no strike, no due recompute, no pick-up latch or model
// exchange (0 when the next sample has one). `held` is the gate state of the
// last sample; `noise_pitch` the current noise-frequency parameter.
inline size_t QuietSamples(const ContactDelay& contact, const RecomputeSchedule& schedule, const PickUp& pick_up,
                           const float* gate, const float* pitch, size_t n, bool held, float noise_pitch) noexcept {
    if (held != schedule.note() || held != contact.gate() || !pick_up.Steady() || (held && pick_up.latch_pending()))
        return 0;
    size_t limit = n;
    if (contact.pending()) {
        const int c = contact.countdown();
        if (c <= 0) return 0;
        limit = std::min(limit, static_cast<size_t>(c));
    }
    limit = GateSteadyFor(gate, limit, held);
    const bool noise_moved = noise_pitch != schedule.last_noise_pitch();
    const float last = schedule.last_pitch();
    for (size_t k = static_cast<size_t>(std::max(schedule.counter(), 0)); k < limit; k += 21)
        if (noise_moved || pitch[k] != last) return k;
    return limit;
}

}  // namespace qvn::electric_piano

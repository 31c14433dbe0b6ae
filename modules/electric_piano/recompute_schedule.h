#pragma once
// When an electric-piano voice recomputes its resonator coefficients: on the
// first held sample (note-on), on the first sample after the gate falls
// (release, or a fast cut when the pitch moved, the pedal is down or the
// velocity is 0), and while nothing else happens, on every 21st sample when
// the pitch or the noise frequency changed since the last recompute. The
// expensive coefficient work (sines, tangents, powers) thus runs at note
// events and at most once every 21 samples during a glide.
namespace xj {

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

}  // namespace xj

#pragma once
// Control-rate smoothing of the effect kernels (equalisers, choruses,
// compressors, the amplifier and tone stack of either effect family):
// parameter changes only raise a flag; at the next block start every
// follower jumps (a value loaded from state text, or after a reset) or glides
// towards its target over 400 control ticks, and a tick falls every 10 frames
// however the blocks are cut.
#include <cstdint>

#include "parameters/smooth_var.h"

namespace qvn {

// One smoothed control value and the value the previous tick used.
struct ControlFollower {
    static constexpr int32_t kSteps = 400;

    t_smooth_var ramp{0.0f, 0.0f, 0.0f, 0, kSteps};
    float last = 0.0f;

    float Value() const noexcept { return ramp.current; }
    // Advances one tick; true when the value moved since the previous tick.
    bool Tick() noexcept {
        ramp.Advance();
        const bool moved = ramp.current != last;
        last = ramp.current;
        return moved;
    }
};

// The flags and the tick countdown the followers of one kernel share.
class ControlClock {
public:
    static constexpr int32_t kPeriod = 10;
    enum class Start { kNone, kGlide, kJump };

    // A parameter changed; `loaded` when its value came from the state text.
    void MarkChanged(bool loaded) noexcept {
        changed_ = true;
        if (loaded) snap_ = true;
    }
    bool Changed() const noexcept { return changed_; }

    // At a block start: what the followers must do now. A jump also makes
    // the next frame tick.
    Start BeginBlock() noexcept {
        if (!changed_) return Start::kNone;
        const Start s = snap_ ? Start::kJump : Start::kGlide;
        if (snap_) countdown_ = 0;
        changed_ = snap_ = false;
        return s;
    }

    // At the start of a frame: true when a control tick runs now.
    bool TickDue() noexcept {
        if (countdown_ > 0) return false;
        countdown_ = kPeriod;
        return true;
    }
    void EndFrame() noexcept { --countdown_; }

    // The next frame ticks (a reset that keeps the glides).
    void TickNow() noexcept { countdown_ = 0; }

    // True once, at the first tick after construction.
    bool TakeFirstTick() noexcept {
        const bool first = first_tick_;
        first_tick_ = false;
        return first;
    }
    int32_t Countdown() const noexcept { return countdown_; }

private:
    bool changed_ = true;
    bool snap_ = true;
    bool first_tick_ = true;
    int32_t countdown_ = 0;
};

inline void StartFollower(ControlClock::Start start, ControlFollower& f, float target) noexcept {
    if (start == ControlClock::Start::kJump) {
        f.ramp.length = ControlFollower::kSteps;
        f.ramp.Jump(target);
    } else if (start == ControlClock::Start::kGlide) {
        f.ramp.SetTarget(target);
    }
}

// Where a kernel's meter and display values go (the module posts them to
// the interface queue).
class EffectEvents {
public:
    virtual void PostInt(int32_t id, int32_t value) noexcept = 0;
    virtual void PostFloat(int32_t id, float value) noexcept = 0;

protected:
    ~EffectEvents() = default;
};

}  // namespace qvn

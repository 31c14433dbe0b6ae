#pragma once
// When a VU meter posts while its time-saver group sleeps: the first idle
// block after processing settles a quiet meter (readings snapped to -80 dB,
// posted once, then nothing until processing resumes); a louder one falls,
// posting every idle block.
// Shared by the VU meter modules and the mixer with VU meters.
namespace qvn {

struct MeterSleep {
    static constexpr float kSettledLevel = -80.0f;
    enum Step { kNothing, kSettle, kFall };

    bool fresh = true;   // no idle block since the last processed one
    bool active = true;  // still posting

    void Processed() noexcept { fresh = active = true; }
    // `loudest`: the largest level reading shown now.
    Step Idle(float loudest) noexcept {
        if (!active) return kNothing;
        if (fresh) {
            fresh = false;
            if (loudest <= kSettledLevel) {
                active = false;
                return kSettle;
            }
        }
        return kFall;
    }
};

}  // namespace qvn

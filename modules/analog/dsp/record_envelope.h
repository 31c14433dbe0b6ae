#pragma once
// The segment ramps and stage machines of the gate-driven record envelopes
// ("adsr", "vadsr", "adar", "vadar"). A segment heads for a target over a
// duration in seconds, either by equal steps (linear) or by a one-pole glide
// whose coefficient is 2 pi over the segment's length in frames
// (exponential: it covers all but e^-2pi of the way, and the stage sets the
// target when the count runs out). A duration under one frame jumps.
#include <cmath>
#include <cstdint>

namespace qvn::analog {

inline constexpr float kEnvelopeGate = 0.1f;

// Frames of a segment: the duration in frames truncated, 0 for anything not
// positive (or not a number).
inline int32_t SegmentFrames(float frames) noexcept {
    if (!(frames >= 1.0f)) return 0;
    if (frames >= 2147483520.0f) return 2147483520;
    return static_cast<int32_t>(frames);
}

struct LinearSegmentRamp {
    float value = 0.0f;
    float target = 0.0f;
    float increment = 0.0f;
    int32_t remaining = 0;

    void Start(float to, float seconds, float sample_rate) noexcept {
        remaining = SegmentFrames(sample_rate * seconds);
        target = to;
        if (remaining > 0) {
            increment = (to - value) / static_cast<float>(remaining);
        } else {
            value = to;
        }
    }
    void Step() noexcept {
        value += increment;
        --remaining;
    }
    // A linear segment ends where its steps took it.
    void RunOut() noexcept {}
    void Clear() noexcept { value = target = 0.0f, remaining = 0; }
};

struct ExponentialSegmentRamp {
    float value = 0.0f;
    float target = 0.0f;
    float c_minus_1 = 0.0f;
    float c = 0.0f;
    int32_t remaining = 0;

    void Start(float to, float seconds, float sample_rate) noexcept {
        const float frames = sample_rate * seconds;
        remaining = SegmentFrames(frames);
        if (remaining > 0) {
            c = 6.2831855f / frames;  // over the untruncated length
            c_minus_1 = c - 1.0f;
        } else {
            value = to;
        }
        target = to;
    }
    void Step() noexcept {
        value = target * c - value * c_minus_1;
        --remaining;
    }
    void RunOut() noexcept { value = target; }
    void Clear() noexcept { value = target = 0.0f, remaining = 0; }
};

// The settings a segment takes when it starts. A modulated envelope fixes
// them at every attack start; a plain one reads them live.
struct AdsrTimes {
    float attack = 0.0f;
    float decay = 0.0f;
    float sustain = 0.0f;
    float release = 0.0f;
    float peak = 1.0f;
};

enum EnvelopeStage : int32_t { kStageAttack = 1, kStageDecay = 2, kStageSustain = 3, kStageRelease = 4, kStageRearmed = 5 };

// One frame of the ADSR stage machine. `attack_start` returns the settings
// of the note (and is called only when an attack starts); `live` are the
// settings at this frame; `fixed` chooses whether decay, sustain and release
// take the note's settings (and the sustain stage holds its value) or the
// live ones (and the sustain stage follows the setting).
template <class Ramp, class AttackStart>
void AdsrFrame(int32_t& stage, Ramp& ramp, float sample_rate, float gate, AdsrTimes& note, const AdsrTimes& live,
               bool fixed, AttackStart&& attack_start) noexcept {
    const AdsrTimes& now = fixed ? note : live;
    auto release = [&] {
        ramp.Start(0.0f, now.release, sample_rate);
        stage = kStageRelease;
    };
    switch (stage) {
        case kStageAttack:
            if (gate <= kEnvelopeGate) {
                release();
            } else if (ramp.remaining > 0) {
                ramp.Step();
            } else {
                ramp.RunOut();
                ramp.Start(now.sustain, now.decay, sample_rate);
                stage = kStageDecay;
            }
            break;
        case kStageDecay:
            if (gate <= kEnvelopeGate) {
                release();
            } else if (ramp.remaining > 0) {
                ramp.Step();
            } else {
                ramp.value = ramp.target = now.sustain;
                ramp.remaining = 0;
                stage = kStageSustain;
            }
            break;
        case kStageSustain:
            if (gate < kEnvelopeGate) {
                release();
            } else if (!fixed) {
                ramp.value = ramp.target = live.sustain;
                ramp.remaining = 0;
            }
            break;
        case kStageRelease:
            if (gate >= kEnvelopeGate) {
                note = attack_start();
                ramp.Start(note.peak, note.attack, sample_rate);
                stage = kStageAttack;
            } else if (ramp.remaining > 0) {
                ramp.Step();
            } else {
                ramp.RunOut();
            }
            break;
        default:
            break;
    }
}

// One frame of the attack-release stage machine. With `hold` the peak is
// held while the gate stays up (AR); without, the release follows the
// attack at once (AD). A release started with the gate up must see the gate
// fall (stage 5) before a new attack can start.
template <class Ramp, class AttackStart>
void AdarFrame(int32_t& stage, Ramp& ramp, float sample_rate, float gate, bool hold, float release_time,
               AttackStart&& attack_start) noexcept {
    auto advance = [&ramp] {
        if (ramp.remaining > 0) {
            ramp.Step();
        } else {
            ramp.RunOut();
        }
    };
    auto release = [&] {
        ramp.Start(0.0f, release_time, sample_rate);
        stage = kStageRelease;
    };
    switch (stage) {
        case kStageAttack:
            if (gate <= kEnvelopeGate) {
                release();
            } else if (ramp.remaining > 0) {
                ramp.Step();
            } else {
                ramp.RunOut();
                if (hold) {
                    stage = kStageSustain;
                } else {
                    release();
                }
            }
            break;
        case kStageSustain:
            if (gate < kEnvelopeGate) release();
            break;
        case kStageRelease:
            advance();
            if (gate < kEnvelopeGate) stage = kStageRearmed;
            break;
        case kStageRearmed:
            if (gate >= kEnvelopeGate) {
                ramp.Start(1.0f, attack_start(), sample_rate);
                stage = kStageAttack;
            } else {
                advance();
            }
            break;
        default:
            break;
    }
}

}  // namespace qvn::analog

#pragma once
// A still picture for scope views: passes two signals until a trigger on one
// of them fires, then repeats a short window of both over and over, marking
// the start of each repetition with a frame of 2.0.
#include <array>
#include <cstdint>

namespace qvn::effect_library {

class Repeater {
public:
    static constexpr int32_t kRing = 32767;
    static constexpr float kMark = 2.0f;

    struct Settings {
        bool arm = false;
        int32_t source = 2;  // 0 none (capture at once), 1 input 2, 2 input 1
        float level = 0.5f;  // already negated for an inverted level
        bool rising = true;
        float length = 0.05f;  // seconds
        float offset = 0.0f;   // seconds, relative to the trigger
    };
    struct Outcome {
        bool capture_started;  // "arm" was taken: the caller clears it
        bool repeating_changed;
    };

    void Init(float sample_rate, int32_t source) noexcept {
        rate_ = sample_rate;
        last_source_ = source;
    }
    bool repeating() const noexcept { return repeating_; }

    Outcome Process(const float* in1, const float* in2, float* out1, float* out2, int32_t n,
                    const Settings& s) noexcept;

private:
    static int32_t Wrap(int64_t i) noexcept {
        const int64_t r = i % kRing;
        return static_cast<int32_t>(r < 0 ? r + kRing : r);
    }

    std::array<float, kRing> ring1_{};
    std::array<float, kRing> ring2_{};
    float rate_ = 44100.0f;
    int32_t last_source_ = 2;
    bool repeating_ = false;
    int32_t write_ = 0, read_ = 0, anchor_ = 0;
    float previous_ = 0.0f;
};

}  // namespace qvn::effect_library

#pragma once
// Two guitar pickups on the travelling waves of a plucked-string model: each
// coil sums the two waves read at delays that follow its position along the
// string and the string's fundamental, and a resonant low-pass (the coil's
// resonance) shapes the sum. Single or humbucking coils, a three-way switch
// and a trim on the bridge pickup. Frequencies, Qs and the trim glide over
// 400 control ticks of 10 frames; positions, coil type and switch jump.
#include <array>
#include <cstdint>

#include "modular/dsp/control_followers.h"

namespace qvn::effect_library {

class GuitarPickup {
public:
    static constexpr int32_t kRing = 4096;
    enum Switch : int32_t { kNeck = 0, kBoth = 1, kBridge = 2 };

    struct Settings {
        bool humbucker;
        int32_t selector;  // Switch
        float frequency1, q1, position1;
        float frequency2, q2, position2;
        float trim2_db;
    };

    void Init(float sample_rate) noexcept { rate_ = sample_rate; }
    // 261.625 Hz shifted by `semitones`: the string's fundamental.
    void SetSemitoneOffset(float semitones) noexcept;
    float reference() const noexcept { return f_ref_; }
    void MarkChanged(bool loaded) noexcept { clock_.MarkChanged(loaded); }
    // Clears the rings and filter states; the next block jumps to its settings.
    void Reset() noexcept;

    // a and b: the two travelling waves.
    void Process(const float* a, const float* b, float* out, int32_t n, const Settings& settings) noexcept;

    // The delay of pickup k's tap j behind the write position, in frames.
    int32_t TapDelay(int k, int j) const noexcept { return (write_ - pickups_[k].taps[j]) & (kRing - 1); }
    float trim_gain() const noexcept { return trim_gain_; }
    float frequency(int k) const noexcept { return k == 0 ? frequency1_.Value() : frequency2_.Value(); }

private:
    struct Pickup {
        std::array<int32_t, 4> taps{};
        float g = 1.0f, a1 = 0.0f, a2 = 0.0f, s1 = 0.0f, s2 = 0.0f;
        void Design(float frequency, float q, float rate) noexcept;
        float Run(const float* ring_a, const float* ring_b, bool humbucker) noexcept;
    };
    void PlaceTaps(Pickup& p, float position) noexcept;

    float rate_ = 44100.0f;
    float f_ref_ = 261.625f;
    qvn::ControlClock clock_;
    qvn::ControlFollower frequency1_, q1_, frequency2_, q2_, trim2_;
    // Taken at the block start after a change, and the values the taps were placed for.
    bool humbucker_ = false;
    int32_t selector_ = kNeck;
    float position1_ = 0.0f, position2_ = 0.0f;
    bool placed_humbucker_ = false;
    int32_t placed_selector_ = -1;
    float placed_position1_ = -1.0f, placed_position2_ = -1.0f, placed_reference_ = 0.0f;

    std::array<float, kRing> ring_a_{};
    std::array<float, kRing> ring_b_{};
    int32_t write_ = 0;
    std::array<Pickup, 2> pickups_{};
    float trim_gain_ = 1.0f;
};

}  // namespace qvn::effect_library

#pragma once
// The "level_rms" meter's ballistics: a one-pole mean square over a settable
// integration time, a held and falling peak of the squared input and a clip
// flag, reduced to 0..127 level indexes 20 times a second.
#include <cstddef>
#include <cstdint>

namespace qvn::metering {

class LevelBallistics {
public:
    static constexpr int32_t kPeakHoldUpdates = 100;
    static constexpr int32_t kClipHoldUpdates = 200;

    struct Reading {
        int peak_index;  // 0: below -126 dB; 127: 0 dB and above
        int rms_index;   // the peak scale lifted 3 dB: a full-scale sine reads 127
        bool clipped;    // a sample above 1.0 within the last 200 updates
    };

    void Init(int sample_rate) noexcept;
    // Sets the averaging time and clears the mean square.
    void SetIntegrationTime(float seconds) noexcept;
    // Runs the frames; `on_update(const Reading&)` is called at each update:
    // the first frame after Init, then every sample rate / 20 + 1 frames.
    template <class OnUpdate>
    void Process(const float* x, size_t n, OnUpdate&& on_update) noexcept {
        for (size_t i = 0; i < n; ++i) {
            const float p = x[i] * x[i];
            const float power = p * c_ - power_ * c_minus_one_;
            power_ = power + 1e-23f;
            if (p > peak_) {
                peak_ = p;
                peak_hold_ = kPeakHoldUpdates;
            }
            if (p > 1.0f) clip_pending_ = true;
            if (countdown_-- <= 0) {
                countdown_ = update_period_;
                on_update(Update(power));
            }
        }
        Sanitize();
    }

    static int PeakIndex(float peak_power) noexcept;
    static int RmsIndex(float mean_square) noexcept;

    float power() const noexcept { return power_; }
    float peak() const noexcept { return peak_; }

private:
    Reading Update(float power) noexcept;
    void Sanitize() noexcept;

    int sample_rate_ = 44100;
    int update_period_ = 2205;
    float c_ = 0.0f;
    float c_minus_one_ = -1.0f;
    float power_ = 0.0f;
    float peak_ = 0.0f;
    bool clip_pending_ = false;
    int32_t clip_hold_ = 0;
    int32_t peak_hold_ = 5;
    int32_t countdown_ = 0;
};

}  // namespace qvn::metering

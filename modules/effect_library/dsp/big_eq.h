#pragma once
// Six equaliser bands in series, each with its own on switch and filter type
// (0 flat, 1 low shelf, 2 high-pass, 3 peak, 4 low-pass, 5 high shelf), then
// a main gain. Gains, frequencies, Qs, the main gain and the on/off switch
// glide over 400 control ticks of 10 frames; types, band switches and the
// memory slot take effect at the next tick without a glide, clearing the
// band states they concern. The on/off switch only clears the states when it
// arrives at 0: the bands keep running.
#include <cstdint>

#include "modular/dsp/control_followers.h"
#include "modules/effects/dsp/cookbook_band.h"

namespace qvn::effect_library {

struct BigEqSettings {
    static constexpr int kBands = 6;
    float gain[kBands], freq[kBands], q[kBands];  // dB, Hz
    int32_t type[kBands], on[kBands];
    float main_gain;  // dB
    int32_t memory;
    float on_off;  // 0 or 1
};

class BigEqualizer {
public:
    static constexpr int kBands = BigEqSettings::kBands;

    void Init(float sample_rate) noexcept { rate_ = sample_rate; }
    void MarkChanged(bool loaded) noexcept { clock_.MarkChanged(loaded); }
    // Clears the band states; the next block jumps every glide to its setting.
    void Reset() noexcept;
    // in and out may be the same array.
    void Process(const float* in, float* out, int32_t n, const BigEqSettings& settings) noexcept;

    const effects::CookbookBand& Band(int b) const noexcept { return band_[b]; }
    float MainGain() const noexcept { return main_gain_; }

private:
    enum { kGain, kFreq, kQ };
    void Tick() noexcept;
    void ClearAll() noexcept;
    void Design(int b) noexcept;

    float rate_ = 44100.0f;
    qvn::ControlClock clock_;
    qvn::ControlFollower follower_[kBands][3];
    qvn::ControlFollower main_, on_off_;
    int32_t type_pending_[kBands] = {}, type_used_[kBands] = {};
    int32_t on_pending_[kBands] = {}, on_used_[kBands] = {};
    int32_t memory_pending_ = 0, memory_used_ = 0;
    effects::CookbookBand band_[kBands];
    effects::BandState state_[kBands];
    float main_gain_ = 1.0f;
};

}  // namespace qvn::effect_library

#include "modules/metering/dsp/level_ballistics.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/mean_square.h"

namespace qvn::metering {

namespace {
// -0.4333 dB of power per update once the hold is over.
constexpr float kPeakFall = 0.90503776f;

int RoundedDb(float power) noexcept {
    const float db = std::floor(10.0f * std::log10(power + 1e-10f) + 0.5f);
    // A non-finite input reads as silence or as far above full scale, never
    // as an undefined conversion.
    if (!(db >= -1000.0f)) return -1000;
    return db > 1000.0f ? 1000 : static_cast<int>(db);
}
}  // namespace

void LevelBallistics::Init(int sample_rate) noexcept {
    sample_rate_ = sample_rate > 0 ? sample_rate : 44100;
    update_period_ = sample_rate_ / 20;
    power_ = peak_ = 0.0f;
    clip_pending_ = false;
    clip_hold_ = 0;
    peak_hold_ = 5;
    countdown_ = 0;
}

void LevelBallistics::SetIntegrationTime(float seconds) noexcept {
    c_ = MeanSquareCoefficient(seconds, static_cast<float>(sample_rate_));
    c_minus_one_ = c_ - 1.0f;
    power_ = 0.0f;
}

int LevelBallistics::PeakIndex(float peak_power) noexcept {
    const int db = RoundedDb(peak_power);
    return db < -126 ? 0 : 127 + std::min(db, 0);
}

int LevelBallistics::RmsIndex(float mean_square) noexcept {
    const int db = RoundedDb(mean_square);
    if (db < -130) return 0;
    return db < -2 ? db + 130 : 127;
}

LevelBallistics::Reading LevelBallistics::Update(float power) noexcept {
    Reading r{PeakIndex(peak_), RmsIndex(power), false};
    if (clip_pending_) {
        clip_pending_ = false;
        clip_hold_ = kClipHoldUpdates;
    }
    r.clipped = clip_hold_ != 0;
    if (clip_hold_ > 0) --clip_hold_;
    if (peak_hold_ > 0) --peak_hold_;
    else peak_ *= kPeakFall;
    return r;
}

void LevelBallistics::Sanitize() noexcept {
    // One bad sample must not freeze the meter.
    if (!std::isfinite(power_)) power_ = 0.0f;
    if (!std::isfinite(peak_)) peak_ = 0.0f;
}

}  // namespace qvn::metering

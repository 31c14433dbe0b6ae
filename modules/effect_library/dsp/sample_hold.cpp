/*
 * Records a stretch of a signal around a trigger, then plays part of it in a loop. Process feeds a
 * short ring on each sample, so when Triggered fires the recording can begin with what came before
 * it. Once the recording is full, playback runs between the bounds UpdateLoop derives, with a
 * marker pulse between passes. position_ is shared: it is the write index while recording and the
 * play index afterwards.
 */
#include "modules/effect_library/dsp/sample_hold.h"

#include <algorithm>

namespace qvn::effect_library {
namespace {
// 8 zeros, 8 ones, 16 zeros, read from the end.
constexpr float MarkerValue(int32_t counter) noexcept { return counter > 16 && counter <= 24 ? 1.0f : 0.0f; }
}  // namespace

// Both ends are clamped inside the recording, with the end never before the start. At 44.1 kHz,
// offset 0 and length 0.01 s give 512 to 953; a negative offset moves the start to earlier
// samples.
void SignalHolder::UpdateLoop() noexcept {
    // Products in single precision: 0.01 s at 44.1 kHz is 441 samples, not 440.99.
    const float start = std::max(offset_ * rate_ + static_cast<float>(kRing), 0.0f);
    loop_start_ = static_cast<int32_t>(std::min(start, static_cast<float>(kLength - 1)));
    const float end = std::min(rate_ * length_ + static_cast<float>(loop_start_), static_cast<float>(kLength - 1));
    loop_end_ = static_cast<int32_t>(std::max(end, static_cast<float>(loop_start_)));
}

bool SignalHolder::Triggered(float x) noexcept {
    // Compared in double, so an input of 0.1f, which is slightly above 0.1, counts as high.
    const double v = x, before = previous_;
    switch (mode_) {
        case Mode::kRising: return v > 0.1 && before <= 0.1;
        case Mode::kFalling: return v < 0.1 && before >= 0.1;
        case Mode::kManual:
            if (!manual_) return false;
            manual_ = false;
            return true;
    }
    return false;
}

void SignalHolder::Process(const float* trigger, const float* signal, float* out, int32_t n,
                           qvn::EffectEvents* events) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        if (recording_) {
            out[i] = 0.0f;  // silence while recording, not what the buffer held before
            // read_ runs one slot ahead of write_, so this is the oldest sample in the ring, 511
            // samples back.
            recording_data_[position_] = ring_[read_];
            if (++position_ >= kLength) {
                if (events) events->PostInt(kRecordingPost, 0);
                position_ = loop_start_;
                recording_ = false;
            }
        } else if (armed_ && Triggered(trigger[i])) {
            armed_ = false;
            previous_ = trigger[i];
            if (events) {
                events->PostInt(kRecordingPost, 1);
                events->PostInt(kArmPost, 0);
            }
            armed_display_ = false;
            out[i] = 0.0f;
            position_ = 0;
            recording_ = true;
        } else {
            previous_ = trigger[i];
            if (marker_ > 0) {
                out[i] = MarkerValue(marker_);
                --marker_;
            } else {
                out[i] = recording_data_[position_];
                if (position_ < loop_end_) {
                    ++position_;
                } else {
                    marker_ = kMarker;
                    position_ = loop_start_;
                }
            }
        }
        ring_[write_] = signal[i];
        write_ = (write_ + 1) & (kRing - 1);
        read_ = (read_ + 1) & (kRing - 1);
    }
}

}  // namespace qvn::effect_library

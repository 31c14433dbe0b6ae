#include "modules/extra/stereo_highpass1.h"

#include <algorithm>
#include <istream>

namespace qvn::extra {

namespace {

constexpr float kTwoPi = 6.2831855f;

// The cutoff parameter from the one construction word (the starting cutoff,
// 500 Hz without one).
void InitCutoff(DirectParameter& cutoff, std::istream& in) {
    float start = 500.0f;
    if (!(in >> start)) {
        in.clear();
        start = 500.0f;
    }
    const TakenRange& taken = StereoHighpass1::kCutoffWord;
    start = static_cast<float>(clamp_taken(StereoHighpass1::kTypeKey, taken, start));
    // One word: it is the key in the state text.
    cutoff.Init(1, static_cast<float>(taken.min), static_cast<float>(taken.max), start, "cutoff_frequency");
}

void DesignFilter(t_ramped_biquad& filter, float cutoff, int rate) noexcept {
    // Kept below a quarter of the rate, where the unwarped design still holds.
    const float f = std::min(cutoff, 0.25f * static_cast<float>(rate));
    ramped_biquad_set_one_pole_highpass(filter, kTwoPi * f / static_cast<float>(rate));
}

}  // namespace

void StereoHighpass1::Declare(std::istream& in) {
    InitCutoff(cutoff_, in);
    RegisterParameter(&cutoff_, 0);
    for (t_ramped_biquad& f : filter_) ramped_biquad_init(f, HundredthOfRate(sample_rate_));
    Settle();
}

void StereoHighpass1::Design() noexcept {
    for (t_ramped_biquad& f : filter_) DesignFilter(f, cutoff_.value, sample_rate_);
    cutoff_.changed = false;
}

void StereoHighpass1::Settle() noexcept {
    Design();
    for (int c = 0; c < kSides; ++c) {
        ramped_biquad_snap(filter_[c]);
        history_[c].Clear();
    }
}

void StereoHighpass1::Reset() {
    StandardModule::Reset();
    Settle();
}

void StereoHighpass1::Process(uint32_t frames) {
    const float* in[kSides];
    float* out[kSides];
    for (int c = 0; c < kSides; ++c) {
        in[c] = GetInput(c + 1);
        out[c] = GetOutput(c + 1);
        if (!in[c] || !out[c]) return;
    }
    if (cutoff_.changed) Design();
    ramped_biquad_run_first_order_pair(filter_, history_, in, out, frames);
}

}  // namespace qvn::extra

t_module* create_stereo_highpass1(const char* construction) {
    return create_standard_module<qvn::extra::StereoHighpass1>(construction);
}

/*
 * Runs a first-order high-pass over one channel, or over two that share a cutoff. A cutoff change
 * only marks the parameter; the next Process call redesigns the filter before it runs, and the
 * coefficients then glide to the new design. Declare and Reset also design, but then snap the
 * coefficients and clear the history, so sound starts on the set cutoff with no memory of earlier
 * input.
 */
#include "modules/extra/highpass1.h"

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
        // A failed read leaves the stream in an error state and may have set start to 0, so both
        // are restored.
        in.clear();
        start = 500.0f;
    }
    // Written as a negation so that NaN, which fails every comparison, also becomes 1.
    if (!(start >= 1.0f)) start = 1.0f;
    cutoff.Init(1, 1.0f, 20000.0f, std::min(start, 20000.0f), "cutoff_frequency");  // one word: it is the key in the state text
}

// Only the design is limited, not the parameter: at 48000 Hz a cutoff of 20000 still reads 20000
// but is designed as 12000.
void DesignFilter(t_ramped_biquad& filter, float cutoff, int rate) noexcept {
    // Kept below a quarter of the rate, where the unwarped design still holds.
    const float f = std::min(cutoff, 0.25f * static_cast<float>(rate));
    // The cutoff as an angle per sample: 500 Hz at 48000 Hz gives about 0.0654.
    ramped_biquad_set_one_pole_highpass(filter, kTwoPi * f / static_cast<float>(rate));
}

}  // namespace

void Highpass1::Declare(std::istream& in) {
    InitCutoff(cutoff_, in);
    RegisterParameter(&cutoff_, 0);
    // The glide length has to be set before the design, and the snap has to follow it, or there
    // would be no target to snap to.
    ramped_biquad_init(filter_, HundredthOfRate(sample_rate_));
    Design();
    ramped_biquad_snap(filter_);
    history_.Clear();
}

void Highpass1::Design() noexcept {
    DesignFilter(filter_, cutoff_.value, sample_rate_);
    // Clearing the mark keeps Process from redesigning in every block.
    cutoff_.changed = false;
}

void Highpass1::Reset() {
    StandardModule::Reset();
    Design();
    ramped_biquad_snap(filter_);
    history_.Clear();
}

void Highpass1::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    if (cutoff_.changed) Design();
    ramped_biquad_run_first_order(filter_, history_, in, out, frames);
}

void StereoHighpass1::Declare(std::istream& in) {
    InitCutoff(cutoff_, in);
    RegisterParameter(&cutoff_, 0);
    for (t_ramped_biquad& f : filter_) ramped_biquad_init(f, HundredthOfRate(sample_rate_));
    Design();
    for (int c = 0; c < 2; ++c) {
        ramped_biquad_snap(filter_[c]);
        history_[c].Clear();
    }
}

void StereoHighpass1::Design() noexcept {
    // Both sides are designed before the shared mark is cleared, so neither can stay on the old
    // cutoff.
    for (t_ramped_biquad& f : filter_) DesignFilter(f, cutoff_.value, sample_rate_);
    cutoff_.changed = false;
}

void StereoHighpass1::Reset() {
    StandardModule::Reset();
    Design();
    for (int c = 0; c < 2; ++c) {
        ramped_biquad_snap(filter_[c]);
        history_[c].Clear();
    }
}

void StereoHighpass1::Process(uint32_t frames) {
    const float* in[2] = {GetInput(1), GetInput(2)};
    float* out[2] = {GetOutput(1), GetOutput(2)};
    // One missing buffer leaves both outputs unwritten.
    if (!in[0] || !in[1] || !out[0] || !out[1]) return;
    if (cutoff_.changed) Design();
    ramped_biquad_run_first_order_pair(filter_, history_, in, out, frames);
}

}  // namespace qvn::extra

t_module* create_highpass1(const char* construction) {
    return create_standard_module<qvn::extra::Highpass1>(construction);
}
t_module* create_stereo_highpass1(const char* construction) {
    return create_standard_module<qvn::extra::StereoHighpass1>(construction);
}

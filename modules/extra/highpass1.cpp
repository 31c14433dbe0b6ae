#include "modules/extra/highpass1.h"

#include <algorithm>
#include <istream>

namespace qvn::extra {

namespace {
constexpr float kTwoPi = 6.2831855f;
}

void Highpass1::Declare(std::istream& in) {
    // Its one construction word is the starting cutoff (500 Hz without one).
    float start = 500.0f;
    if (!(in >> start)) {
        in.clear();
        start = 500.0f;
    }
    if (!(start >= 1.0f)) start = 1.0f;
    cutoff_.Init(1, 1.0f, 20000.0f, std::min(start, 20000.0f), "cutoff_frequency");  // one word: it is the key in the state text
    RegisterParameter(&cutoff_, 0);
    ramped_biquad_init(filter_, HundredthOfRate(sample_rate_));
    Design();
    ramped_biquad_snap(filter_);
    history_.Clear();
}

void Highpass1::Design() noexcept {
    // Kept below a quarter of the rate, where the unwarped design still holds.
    const float f = std::min(cutoff_.value, 0.25f * static_cast<float>(sample_rate_));
    ramped_biquad_set_one_pole_highpass(filter_, kTwoPi * f / static_cast<float>(sample_rate_));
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

}  // namespace qvn::extra

t_module* create_highpass1(const char* construction) {
    return create_standard_module<qvn::extra::Highpass1>(construction);
}

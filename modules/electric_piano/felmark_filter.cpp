/*
 * Runs the input through a lowpass and then a highpass whose edges lie half the bandwidth above
 * and below the centre frequency. ParameterChanged drives the rest: a frequency or bandwidth
 * change recomputes both sections in Design, and a switch change moves fade_. Process reads the
 * results, and enabled_ and fading_ together decide whether it filters, crossfades or copies.
 * Declare has to run first, since it sets up the sections and takes the fade length from the
 * sample rate.
 */
#include "modules/electric_piano/felmark_filter.h"

#include <algorithm>

#include "modular/dsp/fast_exp2.h"
#include "modules/electric_piano/mallet_helpers.h"
#include "parameters/display_text.h"

namespace qvn::electric_piano {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr int kOnOffId = 65535;

// Holds an edge within 50 to 18000 Hz, because centre and bandwidth together can go past both
// ends.
float BandEdge(float f) noexcept { return std::max(std::min(f, 18000.0f), 50.0f); }

}  // namespace

void FelmarkFilter::Declare(std::istream&) {
    for (int i = 0; i < 2; ++i) {
        ramped_biquad_init(sections_[i], 30);
        sections_[i].a0.Jump(0.1f);
        history_[i].Clear();
    }
    fade_ = t_smooth_var{1.0f, 1.0f, 0.0f, 0, sample_rate_ / 100};
    enabled_ = true;
    fading_ = false;
    on_off_.Init(kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", param_display::kOffOn);
    mid_freq_.Init(1, 50.0f, 18000.0f, 1000.0f, "mid_freq", param_display::kHertz);
    bandwidth_.Init(2, 0.5f, 9.0f, 1.0f, "bandwidth", param_display::kNumber);
    RegisterParameter(&on_off_, 0);
    RegisterParameter(&mid_freq_, 0);
    RegisterParameter(&bandwidth_, 0);
}

void FelmarkFilter::Design(bool snap) noexcept {
    // Bandwidth is in octaves, half to each side: 1 octave around 1000 Hz gives r = 1.414, so a
    // lowpass at 1414 Hz and a highpass at 707 Hz.
    const float r = fast_exp2(0.5f * bandwidth_.InternalValue());
    const float mid = mid_freq_.InternalValue();
    const float rate = static_cast<float>(sample_rate_);
    ramped_biquad_set_lowpass(sections_[0], kTwoPi * BandEdge(mid * r) / rate, 0.0f, 0.707f, 0.0f);
    // Snapping must follow the new coefficients; it also drops the old history, so nothing
    // filtered earlier rings on.
    if (snap) {
        ramped_biquad_snap(sections_[0]);
        history_[0].Clear();
    }
    ramped_biquad_set_highpass(sections_[1], kTwoPi * BandEdge(mid / r) / rate, 0.0f, 0.707f, 0.0f);
    if (snap) {
        ramped_biquad_snap(sections_[1]);
        history_[1].Clear();
    }
}

void FelmarkFilter::ParameterChanged(int param_id, int cause) {
    const bool message = cause == PARAM_CHANGED_MESSAGE;
    if (param_id == 1 || param_id == 2) {
        // A live message lets the coefficients ramp; any other cause snaps them.
        Design(!message);
    } else if (param_id == kOnOffId) {
        const bool on = on_off_.OldSchoolIntValue() == 1;
        if (message) {
            // Repeating the current state leaves a running fade alone.
            if (on != enabled_) {
                fade_.SetTarget(on ? 1.0f : 0.0f);
                enabled_ = on;
                fading_ = true;
            }
        } else {
            fade_.Jump(on ? 1.0f : 0.0f);
            enabled_ = on;
            fading_ = false;
        }
    }
}

void FelmarkFilter::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    // Being switched off is not enough to bypass: the sections keep running until the fade has
    // reached 0.
    if (!enabled_ && !fading_) {
        std::copy(in, in + frames, out);
        return;
    }
    for (uint32_t i = 0; i < frames; ++i) {
        const float s1 = ramped_biquad_tick(sections_[0], history_[0], in[i]);
        out[i] = ramped_biquad_tick(sections_[1], history_[1], s1);
    }
    if (fading_) {
        for (uint32_t i = 0; i < frames; ++i) {
            // At fade 0.25, an input of 0.8 and a filtered 0.4 give 0.8 - 0.4 * 0.25 = 0.7.
            out[i] = in[i] + (out[i] - in[i]) * fade_.current;
            fade_.Advance();
        }
        if (fade_.current == fade_.target) fading_ = false;
    }
}

}  // namespace qvn::electric_piano

t_module* create_felmark_filter(const char* construction) {
    return create_standard_module<qvn::electric_piano::FelmarkFilter>(construction);
}

/*
 * A four-section equaliser: high-pass, low shelf, peak and high shelf, in that order.
 * ParameterChanged recomputes just the section a parameter belongs to, and Process runs the
 * samples through the filter or copies them when switched off.
 */
#include "modules/chords/plektor_eq.h"

namespace qvn::chords {

void PlektorEq::Declare(std::istream&) {
    on_off_.Init(kOnOff, 0, 1, 1, "on_off", param_display::kOffOn);
    RegisterParameter(&on_off_, 0);
    low_cut_.Init(kLowCut, 16.0f, 1000.0f, 16.0f, "low_cut", param_display::kHertz);
    RegisterParameter(&low_cut_, 0);
    // Gains are linear factors shown in decibels: 0.17 is about -15.4 dB, 1.0 is 0 dB and 5.8
    // about 15.3 dB.
    low_gain_.Init(kLowGain, 0.17f, 5.8f, 1.0f, "low_gain", param_display::kGainDecibels);
    RegisterParameter(&low_gain_, 0);
    mid_gain_.Init(kMidGain, 0.17f, 5.8f, 1.0f, "mid_gain", param_display::kGainDecibels);
    RegisterParameter(&mid_gain_, 0);
    mid_freq_.Init(kMidFreq, 120.0f, 2500.0f, 250.0f, "mid_freq", param_display::kHertz);
    RegisterParameter(&mid_freq_, 0);
    high_gain_.Init(kHighGain, 0.17f, 5.8f, 1.0f, "high_gain", param_display::kGainDecibels);
    RegisterParameter(&high_gain_, 0);
}

void PlektorEq::ParameterChanged(int param_id, int cause) {
    int section = -1;
    switch (param_id) {
        case kLowCut:
            ramped_biquad_set_highpass(filter_.sections[0], Omega(low_cut_.GetInternalValue()), 0.0f, 0.7f, 0.0f);
            section = 0;
            break;
        case kLowGain:
            ramped_biquad_set_low_shelf(filter_.sections[1], Omega(500.0f), low_gain_.GetInternalValue(), 0.6f);
            section = 1;
            break;
        // Gain and frequency shape the same peak, so a change to either rebuilds it from both
        // current values.
        case kMidGain:
        case kMidFreq:
            ramped_biquad_set_peak(filter_.sections[2], Omega(mid_freq_.GetInternalValue()),
                                   mid_gain_.GetInternalValue(), 0.4f);
            section = 2;
            break;
        case kHighGain:
            ramped_biquad_set_high_shelf(filter_.sections[3], Omega(3000.0f), high_gain_.GetInternalValue(), 0.6f);
            section = 3;
            break;
        default:
            // The on/off switch ends here because it has no coefficients; Process reads it each
            // block.
            return;
    }
    // A message glides; registration and a loaded state start clean.
    if (cause != PARAM_CHANGED_MESSAGE) filter_.Snap(section);
}

void PlektorEq::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (in == nullptr || out == nullptr) return;
    // The filter isn't ticked while bypassed, so it resumes from the state it had when it was
    // switched off.
    if (on_off_.GetOldSchoolIntValue() == 0) {
        for (uint32_t i = 0; i < frames; ++i) out[i] = in[i];
        return;
    }
    for (uint32_t i = 0; i < frames; ++i) out[i] = filter_.Tick(in[i]);
}

}  // namespace qvn::chords

t_module* create_plektor_eq(const char* construction) {
    return create_standard_module<qvn::chords::PlektorEq>(construction);
}

/*
 * Connects three gain parameters to a mono equaliser: ParameterChanged turns a parameter change
 * into a redesign of one band, and Process passes the block's buffers on.
 */
#include "modules/effect_library/effect_eq_3.h"

#include "modular/module.h"
#include "parameters/display_text.h"

using namespace qvn::effect_library;

using qvn::effect_library::ThreeBandEq;

void EffectEq3::Declare(std::istream& /*in*/) {
    // Must precede the registration below, which already sets the bands and so needs the sample
    // rate and corners in place.
    eq_.Init(static_cast<float>(GetSampleRate()));
    gain_[ThreeBandEq::kLow].Init(kLowGainId, 0.1f, 10.0f, 1.0f, "low_gain", param_display::kGainDecibels);
    gain_[ThreeBandEq::kMid].Init(kMidGainId, 0.1f, 10.0f, 1.0f, "mid_gain", param_display::kGainDecibels);
    gain_[ThreeBandEq::kHigh].Init(kHighGainId, 0.1f, 10.0f, 1.0f, "high_gain", param_display::kGainDecibels);
    for (GainParameter& g : gain_) RegisterParameter(&g, 0);
}

void EffectEq3::ParameterChanged(int param_id, int cause) {
    if (param_id < kLowGainId || param_id > kHighGainId) return;
    // Ids run from 1 to 3 and bands from 0 to 2, so kHighGainId gives 3 - 1 = 2, which is kHigh.
    const auto band = static_cast<ThreeBandEq::Band>(param_id - kLowGainId);
    eq_.SetGain(band, gain_[band].InternalValue(), cause == PARAM_CHANGED_MESSAGE);
}

void EffectEq3::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out || frames == 0) return;
    eq_.Process(in, out, static_cast<int32_t>(frames));
}

t_module* create_effect_eq3(const char* construction) { return create_standard_module<EffectEq3>(construction); }

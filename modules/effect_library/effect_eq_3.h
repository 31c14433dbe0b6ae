#pragma once
// "effect_eq_3": the mono three-band equaliser of the multi-effect (one per
// channel). Three linear gains, 0.1..10: "low_gain" (shelf at 100 Hz),
// "mid_gain" (peak at 800 Hz), "high_gain" (shelf at 6400 Hz). A change by
// message glides over 30 samples; registration and state loads jump and
// clear the band's history. The type has no catalog entry; scripts may add it
// by key like any extra type.
#include <cstdint>
#include <iosfwd>

#include "modular/standard_module.h"
#include "modules/effect_library/dsp/three_band_eq.h"
#include "parameters/parameter_t.h"

namespace qvn::effect_library {

class EffectEq3 final : public StandardModule {
public:
    static constexpr const char* kTypeKey = "effect_eq_3";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    enum ParameterId : int { kLowGainId = 1, kMidGainId = 2, kHighGainId = 3 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override { eq_.Reset(); }

    const qvn::effect_library::ThreeBandEq& Bands() const noexcept { return eq_; }

private:
    using GainParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;

    GainParameter gain_[qvn::effect_library::ThreeBandEq::kBandCount];
    qvn::effect_library::ThreeBandEq eq_;
};

}  // namespace qvn::effect_library

t_module* create_effect_eq3(const char* construction);

#pragma once
// "plektor_eq": the string equaliser: a high-pass, a low shelf at 500 Hz, a
// peaking band and a high shelf at 3 kHz in series. Gains are linear factors.
#include "modular/standard_module.h"
#include "modules/chords/dsp/ramped_sections.h"
#include "parameters/parameter_t.h"

namespace qvn::chords {

class PlektorEq : public StandardModule {
public:
    static constexpr const char* kTypeKey = "plektor_eq";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    enum ParamId { kOnOff = 65535, kLowCut = 1, kLowGain = 2, kMidGain = 3, kMidFreq = 4, kHighGain = 5 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;

private:
    float Omega(float hz) const { return ramped_biquad_w(hz, static_cast<float>(sample_rate_)); }

    Parameter_T<LinearDriver, ParameterIntValue> on_off_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> low_cut_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> low_gain_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> mid_gain_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> mid_freq_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> high_gain_;
    RampedSections<4> filter_;  // high-pass, low shelf, peak, high shelf
};

}  // namespace qvn::chords

t_module* create_plektor_eq(const char* construction);

#pragma once
// "dunmere_stereo_amp": gain and linear balance of a stereo pair; input 3 is
// added to the balance per frame. The channel gains move in straight 2 ms
// segments: a new balance is taken only once both have arrived.
#include <cstdint>

#include "modular/standard_module.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_var.h"

namespace qvn::electric_piano {

class DunmereStereoAmp : public StandardModule {
public:
    static constexpr const char* kTypeKey = "dunmere_stereo_amp";
    static constexpr int32_t kInputs = 3;
    static constexpr int32_t kOutputs = 2;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;

    const SmoothVar& LeftGain() const noexcept { return left_; }
    const SmoothVar& RightGain() const noexcept { return right_; }

private:
    void AimGains(float balance, float gain) noexcept;

    SmoothVar left_;
    SmoothVar right_;
    float last_modulation_ = 0.0f;
    Parameter_T<SquareDriver, ParameterFloatValue> gain_;
    Parameter_T<LinearDriver, ParameterFloatValue> pan_;
};

}  // namespace qvn::electric_piano

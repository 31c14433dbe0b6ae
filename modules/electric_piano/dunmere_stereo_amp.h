#pragma once
// "dunmere_stereo_amp": gain and linear balance of a stereo pair; input 3 is
// added to the balance per frame (the law and its 2 ms segments:
// dsp/stereo_placement.h).
#include <cstdint>

#include "modular/standard_module.h"
#include "modules/electric_piano/dsp/stereo_placement.h"
#include "parameters/parameter_t.h"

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

    const t_smooth_var& LeftGain() const noexcept { return placement_.left; }
    const t_smooth_var& RightGain() const noexcept { return placement_.right; }

private:
    StereoPlacement placement_;
    Parameter_T<SquareDriver, ParameterFloatValue> gain_;
    Parameter_T<LinearDriver, ParameterFloatValue> pan_;
};

}  // namespace qvn::electric_piano

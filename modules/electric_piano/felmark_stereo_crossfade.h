#pragma once
// "felmark_stereo_crossfade": from the mono sum at 0 to the unchanged pair at 1.
#include "modular/standard_module.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"
#include <cstdint>

namespace qvn::electric_piano {

class FelmarkStereoCrossfade : public StandardModule {
public:
    static constexpr const char* kTypeKey = "felmark_stereo_crossfade";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 2;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

private:
    SmoothParameter_T<LinearDriver> crossfade_;
};

}  // namespace qvn::electric_piano

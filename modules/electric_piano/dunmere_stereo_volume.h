#pragma once
#include <cstdint>

#include "modular/standard_module.h"
#include "parameters/smooth_parameter.h"

namespace qvn::electric_piano {

// A plain stereo gain whose 1 ms ramp is sampled once per block.
class DunmereStereoVolume : public StandardModule {
public:
    static constexpr const char* kTypeKey = "dunmere_stereo_volume";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 2;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

private:
    SmoothParameter_T<SquareDriver> gain_;
};

}  // namespace qvn::electric_piano

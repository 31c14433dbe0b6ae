/*
 * Declares a mixer with two main inputs, two side-chain inputs and two outputs, driven by two
 * smoothed levels.
 */
#pragma once
#include <cstdint>

#include "modular/standard_module.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/smooth_parameter.h"

namespace qvn::electric_piano {

// (main + SideChainGain * side chain) * max(Gain + modulation, 0).
class StereoVolumeWithSideChain : public StandardModule {
public:
    static constexpr const char* kTypeKey = "stereo_volume_with_side_chain";
    static constexpr int32_t kInputs = 4;
    static constexpr int32_t kOutputs = 2;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

private:
    // Carries two ramps, its own and its modulator's; Process adds them before clamping.
    ModulatableParameter<DirectSmoothParameter> gain_;
    DirectSmoothParameter side_chain_gain_;
};

}  // namespace qvn::electric_piano

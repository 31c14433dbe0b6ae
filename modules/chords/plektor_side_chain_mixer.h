#pragma once
// "plektor_side_chain_mixer": adds a side-chain pair (inputs 3, 4) to a
// stereo pair (inputs 1, 2) at `SideChainGain`. Its construction text names
// the largest gain: "rate block largest-gain name".
#include "modular/standard_module.h"
#include "modular/taken_range.h"
#include "parameters/smooth_parameter.h"

namespace qvn::chords {

class PlektorStereoSideChainMixer : public StandardModule {
public:
    static constexpr const char* kTypeKey = "plektor_side_chain_mixer";
    static constexpr int32_t kInputs = 4;
    static constexpr int32_t kOutputs = 2;
    static constexpr const char* kWords =
        "`largest gain` (number, required, 0 or more): the top of `SideChainGain`'s range";
    // The word as Declare checks it.
    static constexpr TakenRange kLargestGainWord{.what = "largest gain", .min = 0};
    enum ParamId { kSideChainGain = 1 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

private:
    SmoothParameter_T<SquareDriver> gain_;
};

}  // namespace qvn::chords

t_module* create_plektor_side_chain_mixer(const char* construction);

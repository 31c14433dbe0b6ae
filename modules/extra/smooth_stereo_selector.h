#pragma once
// "smooth_stereo_selector": ten stereo pairs (inputs 2i+1, 2i+2), one passed
// to the output; "Selector" (id 1) picks the pair whose number it equals
// exactly, and a new choice crossfades over 10 ms. Any other value selects
// no pair and the output fades to silence.
#include "modules/extra/extra_factory.h"
#include "parameters/smooth_var.h"

namespace qvn::extra {

class SmoothStereoSelector : public StandardModule {
public:
    static constexpr const char* kTypeKey = "smooth_stereo_selector";
    static constexpr int32_t kPairs = 10;
    static constexpr int32_t kInputs = 2 * kPairs;
    static constexpr int32_t kOutputs = 2;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;

    DirectParameter& Selector() noexcept { return selector_; }
    const t_smooth_var& PairGain(int pair) const noexcept { return ramps_[pair]; }

private:
    SmoothVar ramps_[kPairs];
    DirectParameter selector_;
};

}  // namespace qvn::extra

t_module* create_smooth_stereo_selector(const char* construction);

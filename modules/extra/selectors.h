#pragma once
// Stereo selectors.
//   "smooth_stereo_selector": ten stereo pairs (inputs 2i+1, 2i+2), one
//       passed to the output; "Selector" (id 1) picks the pair whose number
//       it equals exactly, and a new choice crossfades over 10 ms. Any other
//       value selects no pair and the output fades to silence.
//   "stereo_multi_selector": N pairs, N read from the construction words
//       ("rate block N name"); "choice" (id 1, truncated) picks the pair at
//       once. A choice outside 0..N-1 gives silence.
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

class StereoMultiSelector : public StandardModule {
public:
    static constexpr const char* kTypeKey = "stereo_multi_selector";

    // Reads N: 2N inputs, 2 outputs, announced on the standard output. An N
    // that is negative or too large for the port limit makes the counts
    // unusable, and the factory refuses the text.
    void ReadPortCounts(std::istream& in, int& n_inputs, int& n_outputs) override;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

    DirectParameter& Choice() noexcept { return choice_; }

private:
    DirectParameter choice_;
};

}  // namespace qvn::extra

t_module* create_smooth_stereo_selector(const char* construction);
t_module* create_stereo_multi_selector(const char* construction);

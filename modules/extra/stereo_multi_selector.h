#pragma once
// "stereo_multi_selector": N stereo pairs, N read from the construction words
// ("rate block N name"); "choice" (id 1, truncated) picks the pair at once. A
// choice outside 0..N-1 gives silence.
#include "modular/taken_range.h"
#include "modules/extra/extra_factory.h"
#include "parameters/smooth_var.h"

namespace qvn::extra {

class StereoMultiSelector : public StandardModule {
public:
    static constexpr const char* kTypeKey = "stereo_multi_selector";
    static constexpr const char* kWords =
        "`pairs` (whole number, required, 0 .. 2048): the stereo pairs it chooses among (inputs 1, 2 the first)";
    // Two inputs a pair, within the port limit.
    static constexpr TakenRange kPairs{.what = "number of pairs", .min = 0, .max = kMaxPortCount / 2};

    // Reads N: 2N inputs, 2 outputs. A missing N, or one kPairs does not
    // take, makes no module (with a message naming the word).
    bool ReadPortCounts(std::istream& in, int& n_inputs, int& n_outputs) override;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

    DirectParameter& Choice() noexcept { return choice_; }

private:
    DirectParameter choice_;
};

}  // namespace qvn::extra

t_module* create_stereo_multi_selector(const char* construction);

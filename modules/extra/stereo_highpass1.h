#pragma once
// "highpass1": a one-pole high-pass (6 dB per octave). Construction words:
// "rate block cutoff name"; the cutoff is then the parameter "Cutoff
// Frequency" (id 1, Hz, 1 .. 20000). At a few hertz it
// takes the DC off a signal without touching the lowest notes. A new cutoff
// glides over 10 ms, so it may be moved while a note sounds.
#include "modules/extra/extra_factory.h"
#include "modular/dsp/ramped_biquad.h"

namespace qvn::extra {

// "highpass1" (one side), and "stereo_highpass1": two highpass1 filters
// under one cutoff parameter (the same words, parameter and glide), inputs
// and outputs 1 left and 2 right; the sides give what two highpass1 would,
// their recursions run side by side.
template <int kSides>
class OnePoleHighpass : public StandardModule {
public:
    static_assert(kSides == 1 || kSides == 2);
    static constexpr const char* kTypeKey = kSides == 1 ? "highpass1" : "stereo_highpass1";
    static constexpr int32_t kInputs = kSides;
    static constexpr int32_t kOutputs = kSides;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void Reset() override;

    float Cutoff() const noexcept { return cutoff_.value; }

private:
    void Design() noexcept;
    // The coefficients at their targets and the histories clear.
    void Settle() noexcept;

    DirectParameter cutoff_;
    t_ramped_biquad filter_[kSides]{};
    t_biquad_history history_[kSides]{};
};

using Highpass1 = OnePoleHighpass<1>;
using StereoHighpass1 = OnePoleHighpass<2>;

}  // namespace qvn::extra

t_module* create_highpass1(const char* construction);
t_module* create_stereo_highpass1(const char* construction);

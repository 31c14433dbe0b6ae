#pragma once
// "stereo_highpass1": a one-pole high-pass (6 dB per octave) on each side,
// inputs and outputs 1 left and 2 right, under one cutoff. Construction
// words: "rate block cutoff name"; the cutoff is then the parameter "Cutoff
// Frequency" (id 1, Hz, 1 .. 20000). At a few hertz it takes the DC off a
// signal without touching the lowest notes. A new cutoff glides over 10 ms,
// so it may be moved while a note sounds. The two sides' recursions run side
// by side and give what two separate filters would.
#include "modules/extra/extra_factory.h"
#include "modular/dsp/ramped_biquad.h"
#include "modular/taken_range.h"

namespace qvn::extra {

class StereoHighpass1 : public StandardModule {
public:
    static constexpr int kSides = 2;
    static constexpr const char* kTypeKey = "stereo_highpass1";
    static constexpr int32_t kInputs = kSides;
    static constexpr int32_t kOutputs = kSides;
    // The cutoff word: a corner beyond is taken as the nearer end, with a message.
    static constexpr TakenRange kCutoffWord{.what = "cutoff", .min = 1, .max = 20000, .clamped = true};
    static constexpr const char* kWords =
        "`cutoff` (number, default 500, 1 .. 20000): the corner in Hz, a corner beyond is clamped, with a message";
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

}  // namespace qvn::extra

t_module* create_stereo_highpass1(const char* construction);

#pragma once
// "highpass1": a one-pole high-pass (6 dB per octave). Construction words:
// "rate block cutoff name"; the cutoff is then the parameter "Cutoff
// Frequency" (id 1, Hz, 1 .. 20000). At a few hertz it
// takes the DC off a signal without touching the lowest notes. A new cutoff
// glides over 10 ms, so it may be moved while a note sounds.
#include "modules/extra/extra_factory.h"
#include "modular/dsp/ramped_biquad.h"

namespace qvn::extra {

class Highpass1 : public StandardModule {
public:
    static constexpr const char* kTypeKey = "highpass1";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void Reset() override;

    float Cutoff() const noexcept { return cutoff_.value; }

private:
    void Design() noexcept;

    DirectParameter cutoff_;
    t_ramped_biquad filter_{};
    t_biquad_history history_{};
};

// "stereo_highpass1": two highpass1 filters under one cutoff parameter
// (the same words, parameter and glide), inputs and outputs 1 left and 2
// right; the sides give what two highpass1 would, their recursions run side
// by side.
class StereoHighpass1 : public StandardModule {
public:
    static constexpr const char* kTypeKey = "stereo_highpass1";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 2;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void Reset() override;

    float Cutoff() const noexcept { return cutoff_.value; }

private:
    void Design() noexcept;

    DirectParameter cutoff_;
    t_ramped_biquad filter_[2]{};
    t_biquad_history history_[2]{};
};

}  // namespace qvn::extra

t_module* create_highpass1(const char* construction);
t_module* create_stereo_highpass1(const char* construction);
